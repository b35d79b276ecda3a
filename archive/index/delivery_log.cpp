/*
 * Keeps a job's deliveries in a JSON file that is read as a whole and written again as a whole for
 * each new entry. Read and Append share one parser, but treat a damaged log differently: Read
 * returns no entries, while Append first moves the file aside so that the rewrite cannot destroy
 * it. ToJson must write each field that Parse reads, or the field is lost at the next Append.
 */
#include "archive/index/delivery_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "archive/atomic_file.h"
#include "archive/file_bytes.h"
#include "archive/time_stamp.h"
#include "core/base/errors.h"
#include "core/json/json_writer.h"

namespace selvano {

namespace {

using Json = nlohmann::json;

std::optional<std::string> Text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    // A value of another type counts as absent, so one odd field does not spoil the whole log.
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// False when a present time does not parse.
bool Time(const Json& obj, const char* key, std::optional<TimeStamp>& out) {
    out.reset();
    auto it = obj.find(key);
    // A time that is missing or not a string is accepted as absent; only a string that does not
    // parse makes the log unreadable.
    if (it == obj.end() || !it->is_string()) return true;
    out = TimeStamp::ParseIso(it->get_ref<const std::string&>());
    return out.has_value();
}

// The entries, or none when the bytes are not a readable log.
std::optional<std::vector<DeliveryEntry>> Parse(const std::string& bytes) {
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
    Json doc = Json::parse(bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto entries = doc.find("entries");
    if (entries == doc.end() || !entries->is_array()) return std::nullopt;
    std::vector<DeliveryEntry> out;
    for (const auto& e : *entries) {
        DeliveryEntry d;
        // An element that is not an object still yields an entry with default values, which keeps
        // the number and order of the entries.
        if (e.is_object()) {
            std::optional<TimeStamp> ts;
            if (!Time(e, "ts", ts) || !Time(e, "consent_at", d.ConsentAt) ||
                !Time(e, "expires_at", d.ExpiresAt))
                return std::nullopt;
            if (ts) d.Ts = *ts;
            d.Kind = Text(e, "kind").value_or("");
            d.Detail = Text(e, "detail").value_or("");
            d.Status = Text(e, "status").value_or("tamam");
            d.Quality = Text(e, "quality");
            d.RecipientMasked = Text(e, "recipient");
            d.DeliveryId = Text(e, "delivery_id");
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Renames a damaged log to a free "gonderim.json.bozuk-..." name.
std::string KeepAside(const std::string& folder, const std::string& path) {
    std::string base = PathIn(folder, DeliveryLog::FileName) + std::string(".bozuk-") + TimeStamp::FileStamp();
    std::string target = base;
    // Two damaged logs within the same second get different names, the later ones ending in "-2",
    // "-3" and so on; rename would otherwise replace the earlier file.
    for (int n = 2; ::access(target.c_str(), F_OK) == 0; ++n) target = base + "-" + std::to_string(n);
    if (std::rename(path.c_str(), target.c_str()) != 0)
        throw IoError("bozuk gönderim kaydı kenara alınamadı: " + path + ": " + std::strerror(errno));
    // Makes the rename durable before the caller writes a new log under the old name.
    AtomicFile::FsyncDirectory(folder);
    return target;
}

}  // namespace

TimeStamp DeliveryEntry::ZeroTime() {
    using namespace std::chrono;
    return TimeStamp{time_point_cast<TimeStamp::Ticks>(sys_days(year(1) / January / 1)), 0};
}

std::vector<DeliveryEntry> DeliveryLog::Read(const std::string& jobFolder) {
    auto bytes = ReadFileBytes(PathIn(jobFolder, FileName));
    if (!bytes) return {};
    return Parse(*bytes).value_or(std::vector<DeliveryEntry>{});
}

std::optional<std::string> DeliveryLog::Append(const std::string& jobFolder, const DeliveryEntry& entry) {
    std::string path = PathIn(jobFolder, FileName);
    std::vector<DeliveryEntry> entries;
    std::optional<std::string> kept;
    if (auto bytes = ReadFileBytes(path)) {
        // Only the fields of DeliveryEntry survive this round trip; other keys in the file are
        // gone after the rewrite.
        if (auto parsed = Parse(*bytes)) entries = std::move(*parsed);
        else kept = KeepAside(jobFolder, path);
    }
    entries.push_back(entry);
    // The verified write comes last. If it throws, a damaged log has already been moved and stays
    // under its new name.
    AtomicFile::WriteVerified(path, ToJson(entries));
    return kept;
}

std::string DeliveryLog::ToJson(const std::vector<DeliveryEntry>& entries) {
    JsonWriter w(JsonWriter::Archive());
    w.BeginObject();
    w.Key("schema").String("selvano.gonderim");
    w.Key("schema_version").Int(1);
    w.Key("entries").BeginArray();
    for (const auto& e : entries) {
        w.BeginObject();
        w.Key("ts").PlainString(e.Ts.ToIso());
        w.Key("kind").String(e.Kind);
        w.Key("detail").String(e.Detail);
        w.Key("status").String(e.Status);
        // Optional fields are left out when empty, not written as null, so they read back as none.
        if (e.Quality) w.Key("quality").String(*e.Quality);
        if (e.RecipientMasked) w.Key("recipient").String(*e.RecipientMasked);
        if (e.ConsentAt) w.Key("consent_at").PlainString(e.ConsentAt->ToIso());
        if (e.ExpiresAt) w.Key("expires_at").PlainString(e.ExpiresAt->ToIso());
        if (e.DeliveryId) w.Key("delivery_id").String(*e.DeliveryId);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

std::string DeliveryLog::Kind(std::string_view kind) {
    if (kind == "baski") return "Baskı";
    if (kind == "tekrar-baski") return "Tekrar baskı";
    if (kind == "dosya") return "Dosya";
    if (kind == "dijital") return "Dijital gönder";
    if (kind == "merkez") return "Baskı merkezi";
    return std::string(kind);
}

std::string DeliveryLog::MaskEmail(std::string_view address) {
    static constexpr std::string_view Bullets = "\u2022\u2022\u2022";
    auto at = address.find('@');
    // An address that starts with the at sign has no first character to show, so the bullets stand
    // alone, without the domain.
    if (at == std::string_view::npos || at == 0) return std::string(Bullets);
    // The first character, whole even when it is not ASCII.
    std::size_t first = 1;
    while (first < at && (static_cast<unsigned char>(address[first]) & 0xC0) == 0x80) ++first;
    return std::string(address.substr(0, first)) + std::string(Bullets) + std::string(address.substr(at));
}

}  // namespace selvano
