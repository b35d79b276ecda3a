/*
 * Turns a job record into JSON and back, and stores it in a job folder beside a sidecar holding
 * its hash. Save serialises the record, writes it and then writes the sidecar from the returned
 * hash. Load hashes the raw bytes, compares them with the sidecar and only then parses. Parsing is
 * strict about structure, times and counts but lenient about most texts, and the helpers at the
 * top draw that line. A field added to the record has to be handled in both ToJsonBytes and
 * ParseDocument to survive a save and a load.
 */
#include "archive/job_tarif.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "archive/atomic_file.h"
#include "archive/file_bytes.h"
#include "archive/job_state.h"
#include "core/json/json_writer.h"
#include "core/hash/sha256.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

using Json = nlohmann::json;

// The result refers into obj, so the document must outlive it. A member that is present but null
// passes; its kind is for the caller to check.
const Json& Required(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw KeyNotFoundError(std::string("tarif alanı eksik: ") + key);
    return *it;
}

[[noreturn]] void WrongKind(const char* key) {
    throw InvalidDataError(std::string("tarif alanı geçersiz: ") + key);
}

const Json& RequiredArray(const Json& obj, const char* key) {
    const Json& v = Required(obj, key);
    if (!v.is_array()) WrongKind(key);
    return v;
}

// A required text where null stands for fallback.
std::string RequiredText(const Json& obj, const char* key, const std::string& fallback) {
    const Json& v = Required(obj, key);
    if (v.is_null()) return fallback;
    if (!v.is_string()) WrongKind(key);
    return v.get<std::string>();
}

// Optional texts: any kind other than a string counts as absent.
std::optional<std::string> OptText(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing text and one of the wrong kind both become "", so neither stops the record from
// loading.
std::string TextOr(const Json& obj, const char* key) { return OptText(obj, key).value_or(""); }

std::int32_t RequiredInt32(const Json& obj, const char* key) {
    const Json& v = Required(obj, key);
    if (v.is_number_integer()) {
        // Unsigned values are capped before the cast. Without the cap 18446744073709551615 would
        // turn into -1 and pass the range test; capped, it is still too large and is refused.
        std::int64_t n = v.is_number_unsigned()
                             ? static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX))
                             : v.get<std::int64_t>();
        if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
    }
    WrongKind(key);
}

TimeStamp RequiredTime(const Json& obj, const char* key) {
    const Json& v = Required(obj, key);
    if (!v.is_string()) WrongKind(key);
    auto t = TimeStamp::ParseIso(v.get_ref<const std::string&>());
    if (!t) throw InvalidDataError(std::string("tarif tarihi okunamadı: ") + key);
    return *t;
}

const Json& ObjectElement(const Json& v, const char* key) {
    if (!v.is_object()) WrongKind(key);
    return v;
}

}  // namespace

// Updated can copy Created because Created is declared before it; a new record starts with both
// equal.
JobTarif::JobTarif() : State(JobState::Taslak), Created(TimeStamp::Now()), Updated(Created) {}

void JobTarif::AddEvent(const std::string& state, const std::string& detail) {
    // One reading of the clock serves both, so Updated equals the time of the last event.
    TimeStamp now = TimeStamp::Now();
    State = state;
    Updated = now;
    History.push_back({now, state, detail});
}

std::string JobTarif::ToJsonBytes() const {
    // The order of the calls below fixes the bytes, and the sidecar hash covers those bytes, so
    // moving a key changes the hash of an unchanged record. Optional members that are unset are
    // left out rather than written as null, and read back as unset.
    JsonWriter w(JsonWriter::Archive());
    w.BeginObject();
    w.Key("schema").String(Schema);
    w.Key("schema_version").Int(1);
    w.Key("job_no").String(JobNo);
    if (ParentJobNo) w.Key("parent_job_no").String(*ParentJobNo);
    w.Key("created").String(Created.ToIso());
    w.Key("updated").String(Updated.ToIso());
    w.Key("state").String(State);
    if (Compliance) w.Key("compliance").String(*Compliance);
    if (!OldJobNos.empty()) {
        w.Key("old_job_nos").BeginArray();
        for (const auto& n : OldJobNos) w.String(n);
        w.EndArray();
    }
    // Written even when name and phone are both unset, as an empty object.
    w.Key("customer").BeginObject();
    if (CustomerName) w.Key("name").String(*CustomerName);
    if (Phone) w.Key("phone").String(*Phone);
    w.EndObject();
    if (Package) {
        w.Key("package").BeginObject();
        w.Key("id").String(Package->Id);
        w.Key("name").String(Package->Name);
        w.Key("paper").String(Package->Paper);
        w.Key("copies").Int(Package->Copies);
        w.Key("items").BeginArray();
        for (const auto& item : Package->Items) {
            w.BeginObject();
            w.Key("spec").String(item.Spec);
            w.Key("count").Int(item.Count);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.Key("frames").BeginArray();
    for (const auto& f : Frames) {
        w.BeginObject();
        w.Key("file").String(f.File);
        w.Key("source_sha256").String(f.SourceSha256);
        if (f.RecipeFile) w.Key("recipe").String(*f.RecipeFile);
        w.EndObject();
    }
    w.EndArray();
    w.Key("outputs").BeginArray();
    for (const auto& o : Outputs) {
        w.BeginObject();
        w.Key("file").String(o.File);
        w.Key("kind").String(o.Kind);
        if (o.Spec) w.Key("spec").String(*o.Spec);
        w.Key("sha256").String(o.Sha256);
        w.EndObject();
    }
    w.EndArray();
    w.Key("history").BeginArray();
    for (const auto& e : History) {
        w.BeginObject();
        w.Key("ts").String(e.Ts.ToIso());
        w.Key("state").String(e.State);
        w.Key("detail").String(e.Detail);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Text();
}

JobTarif JobTarif::Parse(std::string_view bytes) {
    // Any failure of the JSON library (a number out of range, say) is a bad
    // record like a syntax error; callers skip the job on InvalidDataError.
    try {
        return ParseDocument(bytes);
    } catch (const Json::exception& e) {
        throw InvalidDataError(std::string("tarif okunamadı: ") + e.what());
    }
}

JobTarif JobTarif::ParseDocument(std::string_view bytes) {
    const Json root = Json::parse(bytes.begin(), bytes.end());
    // Checked before the first lookup: find on an array or a number finds nothing, so Required
    // would report a missing member instead of a bad document.
    if (!root.is_object()) throw InvalidDataError("tarif okunamadı: kök nesne değil");
    const Json& schema = Required(root, "schema");
    if (!schema.is_string() || schema.get_ref<const std::string&>() != Schema)
        throw InvalidDataError("tarif şeması tanınmadı");

    JobTarif t;
    t.JobNo = RequiredText(root, "job_no", "");
    t.ParentJobNo = OptText(root, "parent_job_no");
    t.Created = RequiredTime(root, "created");
    t.Updated = RequiredTime(root, "updated");
    t.State = RequiredText(root, "state", std::string(JobState::Taslak));
    t.Compliance = OptText(root, "compliance");

    // A value that is not an array is ignored. Inside an array, null and "" are dropped and other
    // non-strings reject the record: ["A", null, ""] gives one entry.
    if (auto it = root.find("old_job_nos"); it != root.end() && it->is_array()) {
        for (const auto& v : *it) {
            if (v.is_null()) continue;
            if (!v.is_string()) WrongKind("old_job_nos");
            if (!v.get_ref<const std::string&>().empty()) t.OldJobNos.push_back(v.get<std::string>());
        }
    }
    // The member may be absent, but if present it must be an object; an explicit null is refused.
    // The same holds for package.
    if (auto it = root.find("customer"); it != root.end()) {
        const Json& c = ObjectElement(*it, "customer");
        t.CustomerName = OptText(c, "name");
        t.Phone = OptText(c, "phone");
    }
    if (auto it = root.find("package"); it != root.end()) {
        const Json& p = ObjectElement(*it, "package");
        // Once a package is present its copies and items are required, while its texts fall back
        // to "".
        JobPackage pkg{TextOr(p, "id"), TextOr(p, "name"), TextOr(p, "paper"), RequiredInt32(p, "copies"), {}};
        for (const auto& item : RequiredArray(p, "items")) {
            const Json& i = ObjectElement(item, "items");
            pkg.Items.push_back({TextOr(i, "spec"), RequiredInt32(i, "count")});
        }
        t.Package = std::move(pkg);
    }
    // frames, outputs and history must be present even when empty, which is why ToJsonBytes writes
    // them unconditionally.
    for (const auto& v : RequiredArray(root, "frames")) {
        const Json& f = ObjectElement(v, "frames");
        t.Frames.push_back({TextOr(f, "file"), TextOr(f, "source_sha256"), OptText(f, "recipe")});
    }
    for (const auto& v : RequiredArray(root, "outputs")) {
        const Json& o = ObjectElement(v, "outputs");
        // Filled by position, so the order here must follow the fields of JobOutput: File, Kind,
        // Spec, Sha256.
        t.Outputs.push_back({TextOr(o, "file"), TextOr(o, "kind"), OptText(o, "spec"), TextOr(o, "sha256")});
    }
    for (const auto& v : RequiredArray(root, "history")) {
        const Json& e = ObjectElement(v, "history");
        t.History.push_back({RequiredTime(e, "ts"), TextOr(e, "state"), TextOr(e, "detail")});
    }
    return t;
}

std::string JobTarif::Save(const std::string& folder) const {
    std::string bytes = ToJsonBytes();
    // The record goes first. A stop between the two writes leaves a changed record with an old
    // sidecar or none, which Load reports as ShaMismatch or ShaMissing while still parsing the
    // record.
    std::string hash = AtomicFile::WriteVerified(PathIn(folder, FileName), bytes);
    AtomicFile::WriteVerified(PathIn(folder, SidecarName), hash + "  " + FileName + "\n");
    return hash;
}

JobTarif::Loaded JobTarif::Load(const std::string& folder) {
    // The dereference relies on this call throwing when the record is missing. The sidecar is read
    // with true instead, and its absence arrives as an empty optional.
    std::string bytes = *ReadFileBytes(PathIn(folder, FileName), false);
    Loaded result;
    result.Hash = Sha256::Hex(bytes);
    auto sidecar = ReadFileBytes(PathIn(folder, SidecarName), true);
    if (!sidecar) {
        result.Check = Integrity::ShaMissing;
    } else {
        // Takes what stands before the first space, or the whole text when there is none; the
        // trimming below then removes a line end after a bare hash. A sidecar that starts with a
        // space gives an empty name and so a mismatch.
        std::string named = sidecar->substr(0, sidecar->find(' '));
        auto first = named.find_first_not_of(" \t\r\n");
        auto last = named.find_last_not_of(" \t\r\n");
        named = first == std::string::npos ? "" : named.substr(first, last - first + 1);
        // Sizes are compared first because std::equal reads as many characters of Hash as named
        // has. Only the sidecar's side is lowered, so an upper-case sidecar matches as long as Hex
        // yields lower case.
        bool same = named.size() == result.Hash.size() &&
                    std::equal(named.begin(), named.end(), result.Hash.begin(),
                               [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
        result.Check = same ? Integrity::Ok : Integrity::ShaMismatch;
    }
    // Runs whatever Check says; if it throws, the caller gets neither the hash nor the check.
    result.Record = Parse(bytes);
    return result;
}

}  // namespace selvano
