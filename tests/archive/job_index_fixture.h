#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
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

// Sets the time zone (TZ) for one scope, so that day boundaries stay where a
// test writes them also when it runs outside CTest.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> old_;
};

// Runs SQL straight on a database file, past the index.
inline void RawExec(const std::string& db, const char* sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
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
