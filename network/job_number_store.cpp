/*
 * Keeps the LAN number table in memory and mirrors it to a JSON file, with the packet counter's
 * ceiling in a small text file beside it. Loading sweeps leftover temporary files, parses the JSON
 * strictly, filters out rows that packets cannot carry and puts the rest into the map of the base
 * class. Saving merges rows into a copy of that map, writes the copy out and adopts it once the
 * write has succeeded. Load has to come before the first Save, because Save rewrites the file from
 * the map alone and would drop rows that were not loaded.
 */
#include "network/job_number_store.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "archive/atomic_file.h"
#include "archive/selvano_paths.h"
#include "core/base/errors.h"
#include "core/json/json_writer.h"
#include "network/wire.h"
#include "core/base/regular_file.h"

namespace selvano {

namespace {

using Json = nlohmann::json;

// The index is the numeric value of the state, so the order must follow the enum. These names are
// what the file holds: if one is renamed, StateNamed no longer recognises it in existing files.
constexpr const char* kStateNames[] = {nullptr, "Ayrildi", "Kaydedildi", "Bosaldi", "Askida"};

// 0 for a name that is none of the states.
network::JobState StateNamed(const std::string& name) {
    // Starts at 1 because slot 0 is a null pointer, which a std::string must not be compared with.
    for (int v = 1; v <= 4; ++v) {
        if (name == kStateNames[v]) return static_cast<network::JobState>(v);
    }
    return static_cast<network::JobState>(0);
}

// Askida has a name and can be read and written, but it fails this test, so Usable refuses its
// row.
bool IsWireState(network::JobState s) {
    return s == network::JobState::Ayrildi || s == network::JobState::Kaydedildi || s == network::JobState::Bosaldi;
}

[[noreturn]] void Malformed(const std::filesystem::path& path, const std::string& why) {
    throw InvalidDataError("malformed LAN number table " + path.string() + ": " + why);
}

// A missing key gives 0, while a null, a fraction or a string makes the whole table malformed.
template <typename T>
T IntegerMember(const Json& obj, const char* key, const std::filesystem::path& path) {
    auto it = obj.find(key);
    if (it == obj.end()) return T{};
    // The parser holds non-negative numbers as unsigned, so they are compared as such: 2147483648
    // for Seq is one above the int32 maximum and is refused here instead of being cast to a
    // negative number.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) Malformed(path, std::string(key) + " out of range");
        return static_cast<T>(v);
    }
    if (!it->is_number_integer()) Malformed(path, std::string(key) + " is not an integer");
    const auto v = it->get<std::int64_t>();
    // For an unsigned T the minimum is 0, so -1 is refused as well.
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        Malformed(path, std::string(key) + " out of range");
    }
    return static_cast<T>(v);
}

// A row and, when its state is not one a packet can carry, that state as
// the file wrote it.
struct ParsedRow {
    JobNumberRow Row;
    std::string BadState;
};

ParsedRow RowFromJson(const Json& obj, const std::filesystem::path& path) {
    if (!obj.is_object()) Malformed(path, "a row is not an object");
    ParsedRow parsed;
    JobNumberRow& row = parsed.Row;
    if (auto it = obj.find("Week"); it != obj.end() && !it->is_null()) {
        if (!it->is_string()) Malformed(path, "Week is not a string");
        row.Week = it->get<std::string>();
    }
    row.Seq = IntegerMember<std::int32_t>(obj, "Seq", path);
    row.Epoch = IntegerMember<std::int32_t>(obj, "Epoch", path);
    row.State = static_cast<network::JobState>(0);
    // The state may be a name or a number. An unknown number such as 7 costs only its own row, but
    // 300 does not fit the byte and makes the whole table malformed. A missing State reads as 0,
    // which also costs the row.
    if (auto it = obj.find("State"); it != obj.end() && it->is_string()) {
        const auto name = it->get<std::string>();
        row.State = StateNamed(name);
        if (!IsWireState(row.State)) parsed.BadState = name;
    } else {
        row.State = static_cast<network::JobState>(IntegerMember<std::uint8_t>(obj, "State", path));
        if (!IsWireState(row.State)) parsed.BadState = std::to_string(static_cast<unsigned>(row.State));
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
    // Any other state leaves Lost empty; the row itself is kept.
    if (auto it = obj.find("Lost"); it != obj.end() && !it->is_null()) {
        const auto lost = it->is_string() ? StateNamed(it->get<std::string>())
                                          : static_cast<network::JobState>(IntegerMember<std::uint8_t>(obj, "Lost", path));
        // Only a reserved or saved number can be lost.
        if (lost == network::JobState::Ayrildi || lost == network::JobState::Kaydedildi) row.Lost = lost;
    }
    return parsed;
}

std::vector<ParsedRow> ParseTable(std::string_view json, const std::filesystem::path& path) {
    // With exceptions switched off, a parse error comes back as a discarded value. A file of zero
    // length ends there too, so it is malformed and not an empty table.
    Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
    if (doc.is_discarded()) Malformed(path, "not JSON");
    std::vector<ParsedRow> rows;
    if (doc.is_null()) return rows;
    if (!doc.is_array()) Malformed(path, "not an array");
    rows.reserve(doc.size());
    for (const auto& obj : doc) rows.push_back(RowFromJson(obj, path));
    return rows;
}

// The rows the node may take. A week that is not a key can only come from a
// hand edit; sending such a row would fail every packet that lists it, and
// so would a state outside the three a packet carries.
std::vector<JobNumberRow> Usable(std::vector<ParsedRow> parsed, const std::function<void(const ParsedRow&)>& refused) {
    std::vector<JobNumberRow> rows;
    rows.reserve(parsed.size());
    for (auto& p : parsed) {
        // The week is tested first, so a row with both a bad week and a bad state is dropped
        // without a report.
        if (!Wire::IsWeek(p.Row.Week)) continue;
        if (!p.BadState.empty()) {
            if (refused) refused(p);
            continue;
        }
        rows.push_back(std::move(p.Row));
    }
    return rows;
}

// Removes what crashed saves of target left beside it: target + ".~sv" and
// target + "." + anything + ".~sv". Other files of the folder are not ours.
int SweepTemps(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    const std::string name = target.filename().string();
    // Errors end the sweep quietly; a folder that does not exist yet counts as nothing removed.
    std::error_code ec;
    int removed = 0;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (!file.ends_with(AtomicFile::TempSuffix) || !file.starts_with(name)) continue;
        // What stands between the name and the suffix decides. For is-no-ag.json, the file
        // is-no-ag.json.7.~sv leaves ".7" and is removed, while is-no-ag.json2.~sv leaves "2" and
        // belongs to another target.
        const std::string_view middle =
            std::string_view(file).substr(name.size(), file.size() - name.size() - AtomicFile::TempSuffix.size());
        if (!middle.empty() && !middle.starts_with('.')) continue;
        std::error_code removeFailed;
        if (it->is_regular_file(removeFailed) && fs::remove(it->path(), removeFailed)) ++removed;
    }
    return removed;
}

}  // namespace

std::vector<JobNumberRow> InMemoryJobNumberStore::Load() { return rows_; }

void InMemoryJobNumberStore::Save(std::span<const JobNumberRow> rows) {
    for (const auto& row : rows) {
        // The size before the push is the position the new row will get. Rows are not erased one
        // by one, so positions hold until Clear. Saving sequences 5, 6 and 5 of one week gives two
        // rows, the third save overwriting position 0.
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
    // Cleared before anything can fail, so a Load that throws leaves an empty map, not the rows of
    // an earlier load.
    Clear();
    if (const int swept = SweepTemps(path_) + SweepTemps(CounterPath()); swept > 0) {
        Report("iş numarası tablosu: yarım kalmış " + std::to_string(swept) + " geçici dosya silindi");
    }
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) {
        // Being unable to look is kept apart from a missing file; taken for an empty table, it
        // would let the next Save overwrite the existing rows.
        if (ec) throw IoError("cannot read " + path_.string() + ": " + ec.message());
        return {};
    }
    const std::string text = *RegularFile::Read(path_.string(), false);

    const auto rows = Usable(ParseTable(text, path_), [&](const ParsedRow& p) {
        Report("iş numarası tablosu: " + p.Row.Week + "/" + std::to_string(p.Row.Seq) +
               " satırı alınmadı, durumu bilinmiyor (" + p.BadState + ")");
    });
    // The qualified call stays in memory, where the override would write the file just read.
    // Refused rows therefore remain in the file until the next Save.
    InMemoryJobNumberStore::Save(rows);
    return InMemoryJobNumberStore::Load();
}

void FileJobNumberStore::Save(std::span<const JobNumberRow> rows) {
    // Copies only the base part, that is the map, so a failed write leaves this object untouched.
    InMemoryJobNumberStore next(*this);
    next.InMemoryJobNumberStore::Save(rows);
    AtomicFile::WriteAllText(path_.string(), ToJson(next.InMemoryJobNumberStore::Load()));
    // Moves the base part alone; the path and the log sink stay.
    InMemoryJobNumberStore::operator=(std::move(next));
}

std::filesystem::path FileJobNumberStore::CounterPath() const {
    return path_.parent_path() / (path_.stem().string() + "-sayac.txt");
}

std::uint64_t FileJobNumberStore::LoadCounterCeiling() {
    const auto path = CounterPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec) throw IoError("cannot read " + path.string() + ": " + ec.message());
        return 0;
    }
    std::string text = *RegularFile::Read(path.string(), false);
    // Only the first line counts. Without a line break, find gives npos and the minimum keeps the
    // whole text.
    text.resize(std::min(text.find('\n'), text.size()));
    std::uint64_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the line: an empty line, a trailing space or a value beyond 64 bits is
    // reported and read as 0.
    if (err != std::errc() || end != text.data() + text.size()) {
        Report("iş numarası tablosu: paket sayacı okunamadı (" + path.string() + "), saatten başlıyor");
        return 0;
    }
    return value;
}

// Goes to the file alone; the base class's ceiling_ plays no part here, since loading reads the
// file each time.
void FileJobNumberStore::SaveCounterCeiling(std::uint64_t ceiling) {
    AtomicFile::WriteAllText(CounterPath().string(), std::to_string(ceiling));
}

void FileJobNumberStore::Report(const std::string& line) const {
    if (log_) log_(line);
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
        // A value without a name is written as a number, which RowFromJson also accepts.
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
        // Only while a renumbering is pending; readers that do not know the
        // key pass over it.
        if (r.Lost) w.Key("Lost").String(kStateNames[static_cast<unsigned>(*r.Lost)]);
        w.EndObject();
    }
    w.EndArray();
    return w.Take();
}

// The file name serves only as a label in error messages. Refused rows are dropped silently, as
// there is no sink to report them to.
std::vector<JobNumberRow> FileJobNumberStore::FromJson(std::string_view json) {
    return Usable(ParseTable(json, "is-no-ag.json"), {});
}

}  // namespace selvano
