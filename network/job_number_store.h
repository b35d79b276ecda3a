#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "network/job_number_row.h"

namespace selvano {

// Where the node keeps its number table. Not thread-safe: the node calls it
// only under its own lock.
class IJobNumberStore {
public:
    virtual ~IJobNumberStore() = default;
    virtual std::vector<JobNumberRow> Load() = 0;
    // All or nothing: a save that fails stores none of the rows.
    virtual void Save(std::span<const JobNumberRow> rows) = 0;

    // Every packet counter the node sent stays below the last value saved
    // here, so a restart never sends a counter its peers have seen. 0 when
    // none was saved.
    virtual std::uint64_t LoadCounterCeiling() { return 0; }
    virtual void SaveCounterCeiling(std::uint64_t ceiling) { (void)ceiling; }
};

// One row per (week, sequence); Load returns the rows in the order in which
// their keys first entered.
class InMemoryJobNumberStore : public IJobNumberStore {
public:
    std::vector<JobNumberRow> Load() override;
    // Puts each row under its key, replacing the row stored there.
    void Save(std::span<const JobNumberRow> rows) override;

    std::uint64_t LoadCounterCeiling() override { return ceiling_; }
    void SaveCounterCeiling(std::uint64_t ceiling) override { ceiling_ = ceiling; }

protected:
    void Clear();
    const std::vector<JobNumberRow>& Rows() const { return rows_; }

private:
    std::vector<JobNumberRow> rows_;
    std::map<std::pair<std::string, std::int32_t>, std::size_t> index_;
    std::uint64_t ceiling_ = 0;
};

// The table in the file is-no-ag.json, rewritten whole and crash-safely on
// every save: a reader sees the old or the new table, never a torn one. The
// packet counter's ceiling lives beside it in is-no-ag-sayac.txt.
class FileJobNumberStore final : public InMemoryJobNumberStore {
public:
    // Where refused rows and swept files are reported (the process log).
    using LogSink = std::function<void(const std::string&)>;

    explicit FileJobNumberStore(std::filesystem::path path, LogSink log = {})
        : path_(std::move(path)), log_(std::move(log)) {}

    // Sweeps the temporary files a crashed save left beside the table, then
    // replaces the map with the file's rows; a missing file or a JSON null is
    // an empty table. Read failures are IoError, a malformed file
    // InvalidDataError. Rows whose week is not a week key are skipped; rows
    // whose state is not one a packet can carry are refused with a log line.
    std::vector<JobNumberRow> Load() override;
    // When writing the file fails, the map stays as it was.
    void Save(std::span<const JobNumberRow> rows) override;

    // A missing or unreadable-as-a-number file gives 0 (the latter with a log
    // line); read failures are IoError.
    std::uint64_t LoadCounterCeiling() override;
    void SaveCounterCeiling(std::uint64_t ceiling) override;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path CounterPath() const;

    // "dizin/is-no-ag.json" in the settings folder, beside the job index.
    static std::filesystem::path DefaultPath();

    // The compact JSON array of the file.
    static std::string ToJson(std::span<const JobNumberRow> rows);
    static std::vector<JobNumberRow> FromJson(std::string_view json);

private:
    void Report(const std::string& line) const;

    std::filesystem::path path_;
    LogSink log_;
};

}  // namespace selvano
