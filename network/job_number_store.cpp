#include "network/job_number_store.h"

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "archive/atomic_file.h"
#include "archive/selvano_paths.h"
#include "core/base/errors.h"
#include "core/json/json_writer.h"
#include "network/wire.h"

namespace selvano {

namespace {

using Json = nlohmann::json;

constexpr const char* kStateNames[] = {nullptr, "Ayrildi", "Kaydedildi", "Bosaldi", "Askida"};

[[noreturn]] void Malformed(const std::filesystem::path& path, const std::string& why) {
    throw InvalidDataError("malformed LAN number table " + path.string() + ": " + why);
}

template <typename T>
T IntegerMember(const Json& obj, const char* key, const std::filesystem::path& path) {
    auto it = obj.find(key);
    if (it == obj.end()) return T{};
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) Malformed(path, std::string(key) + " out of range");
        return static_cast<T>(v);
    }
    if (!it->is_number_integer()) Malformed(path, std::string(key) + " is not an integer");
    const auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        Malformed(path, std::string(key) + " out of range");
    }
    return static_cast<T>(v);
}

JobNumberRow RowFromJson(const Json& obj, const std::filesystem::path& path) {
    if (!obj.is_object()) Malformed(path, "a row is not an object");
    JobNumberRow row;
    if (auto it = obj.find("Week"); it != obj.end() && !it->is_null()) {
        if (!it->is_string()) Malformed(path, "Week is not a string");
        row.Week = it->get<std::string>();
    }
    row.Seq = IntegerMember<std::int32_t>(obj, "Seq", path);
    row.Epoch = IntegerMember<std::int32_t>(obj, "Epoch", path);
    row.State = static_cast<network::JobState>(0);
    if (auto it = obj.find("State"); it != obj.end()) {
        if (it->is_string()) {
            const auto name = it->get<std::string>();
            bool found = false;
            for (int v = 1; v <= 4; ++v) {
                if (name == kStateNames[v]) row.State = static_cast<network::JobState>(v), found = true;
            }
            if (!found) Malformed(path, "unknown State " + name);
        } else {
            row.State = static_cast<network::JobState>(IntegerMember<std::uint8_t>(obj, "State", path));
        }
    }
    if (auto it = obj.find("Owner"); it != obj.end() && !it->is_null()) {
        if (!it->is_string()) Malformed(path, "Owner is not a string");
        auto id = Guid::Parse(it->get<std::string>());
        if (!id) Malformed(path, "Owner is not an identifier");
        row.Owner = *id;
    }
    row.StampMs = IntegerMember<std::int64_t>(obj, "StampMs", path);
    row.LeaseMs = IntegerMember<std::int64_t>(obj, "LeaseMs", path);
    if (auto it = obj.find("Temporary"); it != obj.end()) {
        if (!it->is_boolean()) Malformed(path, "Temporary is not a boolean");
        row.Temporary = it->get<bool>();
    }
    row.OldSeq = IntegerMember<std::int32_t>(obj, "OldSeq", path);
    return row;
}

std::vector<JobNumberRow> ParseTable(std::string_view json, const std::filesystem::path& path) {
    Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
    if (doc.is_discarded()) Malformed(path, "not JSON");
    std::vector<JobNumberRow> rows;
    if (doc.is_null()) return rows;
    if (!doc.is_array()) Malformed(path, "not an array");
    rows.reserve(doc.size());
    for (const auto& obj : doc) rows.push_back(RowFromJson(obj, path));
    return rows;
}

}  // namespace

std::vector<JobNumberRow> InMemoryJobNumberStore::Load() { return rows_; }

void InMemoryJobNumberStore::Save(std::span<const JobNumberRow> rows) {
    for (const auto& row : rows) {
        auto [it, added] = index_.try_emplace({row.Week, row.Seq}, rows_.size());
        if (added) {
            rows_.push_back(row);
        } else {
            rows_[it->second] = row;
        }
    }
}

void InMemoryJobNumberStore::Clear() {
    rows_.clear();
    index_.clear();
}

std::vector<JobNumberRow> FileJobNumberStore::Load() {
    Clear();
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) {
        if (ec) throw IoError("cannot read " + path_.string() + ": " + ec.message());
        return {};
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw IoError("cannot open " + path_.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw IoError("cannot read " + path_.string());

    std::vector<JobNumberRow> rows = ParseTable(text.str(), path_);
    // A week that is not a key can only come from a hand edit; sending such a
    // row would fail every packet that lists it.
    std::erase_if(rows, [](const JobNumberRow& r) { return !Wire::IsWeek(r.Week); });
    InMemoryJobNumberStore::Save(rows);
    return InMemoryJobNumberStore::Load();
}

void FileJobNumberStore::Save(std::span<const JobNumberRow> rows) {
    InMemoryJobNumberStore::Save(rows);
    AtomicFile::WriteAllText(path_.string(), ToJson(Rows()));
}

std::filesystem::path FileJobNumberStore::DefaultPath() {
    return std::filesystem::path(SelvanoPaths::Dir()) / "dizin" / "is-no-ag.json";
}

std::string FileJobNumberStore::ToJson(std::span<const JobNumberRow> rows) {
    JsonWriter w(JsonWriter::Archive(false));
    w.BeginArray();
    for (const JobNumberRow& r : rows) {
        w.BeginObject();
        w.Key("Week");
        if (r.Week.empty()) {
            w.Null();
        } else {
            w.String(r.Week);
        }
        w.Key("Seq").Int(r.Seq);
        w.Key("Epoch").Int(r.Epoch);
        w.Key("State");
        const auto state = static_cast<unsigned>(r.State);
        if (state >= 1 && state <= 4) {
            w.String(kStateNames[state]);
        } else {
            w.Int(state);
        }
        w.Key("Owner").String(r.Owner.ToString());
        w.Key("StampMs").Int(r.StampMs);
        w.Key("LeaseMs").Int(r.LeaseMs);
        w.Key("Temporary").Bool(r.Temporary);
        w.Key("OldSeq").Int(r.OldSeq);
        w.EndObject();
    }
    w.EndArray();
    return w.Take();
}

std::vector<JobNumberRow> FileJobNumberStore::FromJson(std::string_view json) {
    return ParseTable(json, "is-no-ag.json");
}

}  // namespace selvano
