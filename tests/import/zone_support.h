#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace selvano::test {

// Pins this process's time zone (a POSIX TZ text) for a scope, so that a test
// gives the same result on any machine.
class ScopedZone {
public:
    explicit ScopedZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedZone() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace selvano::test
