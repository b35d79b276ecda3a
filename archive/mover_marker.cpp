/*
 * Turns a marker into JSON and back and stores it in the job folder. Reading hides the cause of a
 * failure: Read maps an unreadable file to none and Parse does the same for bad content, so a
 * damaged marker looks like a missing one. Write lets its failures through, so the caller knows
 * when no proof was stored.
 */
#include "archive/mover_marker.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "archive/atomic_file.h"
#include "core/json/json_writer.h"
#include "core/base/regular_file.h"

namespace selvano {
namespace {

using Json = nlohmann::json;

// The JSON library stores a whole number without a sign as unsigned and a negative one as signed,
// hence two branches. 9223372036854775807 still fits, one more is refused instead of wrapping to a
// negative, and 5.0 is a float and gives none.
std::optional<std::int64_t> WholeNumber(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// A string, or "" for null; none for any other kind.
std::optional<std::string> TextOrNull(const Json& v) {
    if (v.is_null()) return std::string();
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

}  // namespace

// Parse demands all five of these keys, so a key renamed or dropped here makes new markers
// unreadable.
std::string MoverMarker::ToJson() const {
    JsonWriter w(JsonWriter::Archive(true, JsonWriter::Letters::AsciiEscaped));
    w.BeginObject();
    w.Key("verified_at").String(VerifiedAt.ToIso());
    w.Key("archive_id").String(ArchiveId);
    w.Key("tarif_sha").String(TarifSha);
    w.Key("files").Int(Files);
    w.Key("bytes").Int(Bytes);
    w.EndObject();
    return w.Text();
}

std::optional<MoverMarker> MoverMarker::Read(const std::string& jobFolder) {
    const std::string path = (std::filesystem::path(jobFolder) / FileName).string();
    std::string text;
    try {
        auto bytes = RegularFile::Read(path);
        if (!bytes) return std::nullopt;
        text = std::move(*bytes);
    } catch (const IoError&) {
        return std::nullopt;
    }
    return Parse(text);
}

std::optional<MoverMarker> MoverMarker::Parse(std::string_view json) {
    try {
        // The last argument turns parse exceptions off; broken syntax comes back as a discarded
        // value.
        const Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
        // Only presence is tested here, and null counts as present: a null archive_id later reads
        // as "", while a null files is refused by WholeNumber.
        for (const char* key : {"verified_at", "archive_id", "tarif_sha", "files", "bytes"})
            if (!doc.contains(key)) return std::nullopt;

        MoverMarker m;
        const Json& at = doc.at("verified_at");
        if (!at.is_string()) return std::nullopt;
        const auto verified = TimeStamp::ParseIso(at.get<std::string>());
        if (!verified) return std::nullopt;
        m.VerifiedAt = *verified;
        const auto archiveId = TextOrNull(doc.at("archive_id"));
        const auto tarifSha = TextOrNull(doc.at("tarif_sha"));
        const auto files = WholeNumber(doc.at("files"));
        const auto bytesCount = WholeNumber(doc.at("bytes"));
        if (!archiveId || !tarifSha || !files || !bytesCount) return std::nullopt;
        // Checked before the cast below: 3000000000 is refused, where the cast would turn it into
        // -1294967296.
        if (*files < std::numeric_limits<std::int32_t>::min() ||
            *files > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        m.ArchiveId = *archiveId;
        m.TarifSha = *tarifSha;
        m.Files = static_cast<std::int32_t>(*files);
        m.Bytes = *bytesCount;
        return m;
    } catch (...) {
        return std::nullopt;
    }
}

void MoverMarker::Write(const std::string& jobFolder, const MoverMarker& marker) {
    const std::string path = (std::filesystem::path(jobFolder) / FileName).string();
    // The view points into the temporary string from ToJson, which lives until this call has
    // returned.
    AtomicFile::WriteVerified(path, std::string_view(marker.ToJson()));
}

}  // namespace selvano
