#pragma once

#include <cstdint>
#include <filesystem>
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
    virtual void Save(std::span<const JobNumberRow> rows) = 0;
};

// One row per (week, sequence); Load returns the rows in the order in which
// their keys first entered.
class InMemoryJobNumberStore : public IJobNumberStore {
public:
    std::vector<JobNumberRow> Load() override;
    // Puts each row under its key, replacing the row stored there.
    void Save(std::span<const JobNumberRow> rows) override;

protected:
    void Clear();
    const std::vector<JobNumberRow>& Rows() const { return rows_; }

private:
    std::vector<JobNumberRow> rows_;
    std::map<std::pair<std::string, std::int32_t>, std::size_t> index_;
};

// The table in the file is-no-ag.json, rewritten whole and crash-safely on
// every save: a reader sees the old or the new table, never a torn one.
class FileJobNumberStore final : public InMemoryJobNumberStore {
public:
    explicit FileJobNumberStore(std::filesystem::path path) : path_(std::move(path)) {}

    // Replaces the map with the file's rows; a missing file or a JSON null is
    // an empty table. Read failures are IoError, a malformed file
    // InvalidDataError. Rows whose week is not a week key are skipped.
    std::vector<JobNumberRow> Load() override;
    // The given rows stay in the map even when writing the file fails; the
    // next successful save writes them.
    void Save(std::span<const JobNumberRow> rows) override;

    const std::filesystem::path& Path() const { return path_; }

    // "dizin/is-no-ag.json" in the settings folder, beside the job index.
    static std::filesystem::path DefaultPath();

    // The compact JSON array of the file.
    static std::string ToJson(std::span<const JobNumberRow> rows);
    static std::vector<JobNumberRow> FromJson(std::string_view json);

private:
    std::filesystem::path path_;
};

}  // namespace selvano
