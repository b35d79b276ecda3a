#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "archive/index/job_archive.h"
#include "tests/archive/temp_dir.h"

namespace selvano::testing {

inline TimeStamp At(int y, unsigned m, unsigned d, int h, int mi, int offsetMinutes) {
    using namespace std::chrono;
    auto local = sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi);
    return TimeStamp{time_point_cast<TimeStamp::Ticks>(local - minutes(offsetMinutes)), offsetMinutes};
}

inline DeliveryEntry Entry(TimeStamp ts, std::string kind, std::string detail, std::string status) {
    DeliveryEntry e;
    e.Ts = ts;
    e.Kind = std::move(kind);
    e.Detail = std::move(detail);
    e.Status = std::move(status);
    return e;
}

inline ArchiveOptions OptionsIn(const TempDir& dir) {
    ArchiveOptions o;
    o.IndexDir = dir / "dizin";
    o.BufferDir = dir / "tampon";
    o.Studio = "ABC";
    return o;
}

// A job written straight into the index from a record saved in its own
// folder outside the buffer, with the given creation time.
inline JobTarif IndexJob(JobArchive& archive, const TempDir& dir, const std::string& jobNo,
                         const std::string& state, std::optional<std::string> customer = {},
                         std::optional<std::string> phone = {},
                         std::optional<TimeStamp> created = {}) {
    JobTarif record;
    record.JobNo = jobNo;
    record.CustomerName = std::move(customer);
    record.Phone = std::move(phone);
    if (created) record.Created = *created;
    std::string folder = dir / ("arsiv/" + jobNo);
    std::filesystem::create_directories(folder);
    archive.Update(record, folder, state, "test");
    return record;
}

}  // namespace selvano::testing
