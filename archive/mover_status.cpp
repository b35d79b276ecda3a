/*
 * Writes a status as one JSON object and reads it back. The writer leaves empty optionals out and
 * adds a level worked out from the other fields; Parse does not read that level, so the receiver
 * gets it by calling Level on the parsed status. Parse tolerates missing counts and texts but
 * rejects a line without its online flag or its time. Both directions spell out the same keys, so
 * they must change together.
 */
#include "archive/mover_status.h"

#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"

namespace selvano {
namespace {

using Json = nlohmann::json;

// Rounded half to even; integral values below 10^15 as plain digits, larger
// ones in the shortest exponent form. Not finite values (a copy timed at zero
// seconds) are written as 0 so the line stays valid JSON.
void WriteSpeed(JsonWriter& w, double value) {
    // Made whole because ReadInt64, which reads it back, refuses fractions: in the default
    // rounding mode 2.5 goes out as 2 and 3.5 as 4.
    const double rounded = std::isfinite(value) ? std::nearbyint(value) : 0.0;
    if (std::fabs(rounded) < 1e15)
        w.Int(static_cast<std::int64_t>(rounded));
    else
        w.Double(rounded);
}

// Whole numbers only: a fraction or exponent, or a value beyond the signed
// 64-bit range, makes the line invalid; any other kind reads as 0.
enum class NumberRead { Ok, Absent, Invalid };

// Sets out to 0 first, so a caller that checks for Invalid alone gets 0 for a missing key, a null
// or a quoted "12".
NumberRead ReadInt64(const Json& object, const char* key, std::int64_t& out) {
    out = 0;
    const auto it = object.find(key);
    if (it == object.end()) return NumberRead::Absent;
    // The library's is_number_integer is true for unsigned values too; they are sent on to the
    // branch with the range check, where 9223372036854775808 is Invalid.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<std::int64_t>();
        return NumberRead::Ok;
    }
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return NumberRead::Invalid;
        out = static_cast<std::int64_t>(u);
        return NumberRead::Ok;
    }
    if (it->is_number_float()) return NumberRead::Invalid;
    return NumberRead::Absent;
}

std::optional<std::string> ReadText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// A new status describes this process at this moment. Parse replaces both values, and the process
// id becomes 0 when the line has none.
MoverStatus::MoverStatus() : Updated(TimeStamp::Now()), Pid(static_cast<std::int32_t>(getpid())) {}

// The order decides: offline is red whatever the queue holds. With three jobs queued, a recorded
// error time gives red and none gives yellow; with an empty queue an old error no longer counts
// and the level is green.
std::string MoverStatus::Level() const {
    if (!TargetOnline) return "red";
    if (LastErrorAt && QueuedJobs > 0) return "red";
    if (QueuedJobs <= 0) return "green";
    return "yellow";
}

std::string MoverStatus::ToJsonLine() const {
    JsonWriter w(JsonWriter::Archive(false, JsonWriter::Letters::AsciiEscaped));
    w.BeginObject();
    w.Key("target_online").Bool(TargetOnline);
    // Absent optionals lose their key instead of being written as null; ReadText would treat both
    // alike.
    if (Target) w.Key("target").String(*Target);
    w.Key("queued_jobs").Int(QueuedJobs);
    w.Key("queued_bytes").Int(QueuedBytes);
    w.Key("verified_jobs").Int(VerifiedJobs);
    w.Key("deleted_local").Int(DeletedLocal);
    if (CurrentJob) w.Key("current_job").String(*CurrentJob);
    w.Key("bytes_per_sec");
    WriteSpeed(w, BytesPerSec);
    if (LastError) w.Key("last_error").String(*LastError);
    if (LastErrorAt) w.Key("last_error_at").String(LastErrorAt->ToIso());
    w.Key("updated").String(Updated.ToIso());
    w.Key("policy").String(Policy);
    w.Key("buffer_bytes").Int(BufferBytes);
    w.Key("pid").Int(Pid);
    w.Key("level").String(Level());
    w.EndObject();
    return w.Text();
}

std::optional<MoverStatus> MoverStatus::Parse(std::string_view line) {
    const Json doc = Json::parse(line.begin(), line.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;

    MoverStatus s;
    // This flag has no default: an object without it, or with another kind of value in it, is not
    // taken for a status.
    const auto online = doc.find("target_online");
    if (online == doc.end() || !online->is_boolean()) return std::nullopt;
    s.TargetOnline = online->get<bool>();

    s.Target = ReadText(doc, "target");
    s.CurrentJob = ReadText(doc, "current_job");
    s.LastError = ReadText(doc, "last_error");
    s.Policy = ReadText(doc, "policy").value_or("");

    std::int64_t v = 0;
    // All numbers share v, which is safe to reuse because ReadInt64 clears it first; a missing key
    // cannot pick up the number before it.
    auto number = [&](const char* key) {
        return ReadInt64(doc, key, v) != NumberRead::Invalid;
    };
    // 32-bit members keep the low 32 bits of the value read.
    if (!number("queued_jobs")) return std::nullopt;
    // For example 4294967301, which is 2^32 + 5, becomes 5.
    s.QueuedJobs = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (!number("verified_jobs")) return std::nullopt;
    s.VerifiedJobs = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (!number("deleted_local")) return std::nullopt;
    s.DeletedLocal = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (!number("pid")) return std::nullopt;
    s.Pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (!number("queued_bytes")) return std::nullopt;
    s.QueuedBytes = v;
    if (!number("buffer_bytes")) return std::nullopt;
    s.BufferBytes = v;
    if (!number("bytes_per_sec")) return std::nullopt;
    s.BytesPerSec = static_cast<double>(v);

    // A missing error time, or one that is not a string, means no error time; a string that is not
    // a time rejects the whole line.
    if (const auto at = ReadText(doc, "last_error_at")) {
        s.LastErrorAt = TimeStamp::ParseIso(*at);
        if (!s.LastErrorAt) return std::nullopt;
    }
    const auto updated = ReadText(doc, "updated");
    // Required, because otherwise the construction time set above would stay and an undated line
    // would look fresh.
    if (!updated) return std::nullopt;
    const auto time = TimeStamp::ParseIso(*updated);
    if (!time) return std::nullopt;
    s.Updated = *time;
    return s;
}

}  // namespace selvano
