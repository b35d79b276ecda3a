#pragma once

#include <functional>
#include <mutex>

#include "app/host/app_settings.h"

namespace selvano {

// The program's one settings object, read and changed from the UI thread and
// from background tasks (the job index records the archive identity, outputs
// record the printer).
//
// Thread-safe: readers get a copy; a change runs under the lock and the
// whole file is saved before the lock is released, so two changes never
// interleave and every save holds both.
class SharedSettings {
public:
    SharedSettings() = default;
    explicit SharedSettings(AppSettings settings) : value_(std::move(settings)) {}
    SharedSettings(const SharedSettings&) = delete;
    SharedSettings& operator=(const SharedSettings&) = delete;

    AppSettings Get() const {
        std::lock_guard lock(lock_);
        return value_;
    }
    // Changes the settings and saves them (a failure is logged, never thrown).
    void Change(const std::function<void(AppSettings&)>& change) {
        std::lock_guard lock(lock_);
        change(value_);
        value_.Save();
    }
    // Changes the settings in memory only.
    void ChangeInMemory(const std::function<void(AppSettings&)>& change) {
        std::lock_guard lock(lock_);
        change(value_);
    }

private:
    mutable std::mutex lock_;
    AppSettings value_;
};

}  // namespace selvano
