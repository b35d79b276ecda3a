/*
 * Formats an instant as ISO 8601 text at its own offset, splitting the local reading into a date
 * and a time of day.
 */
#include "core/import/date_time_offset.h"

#include <cstdio>
#include <cstdlib>

namespace selvano {

std::string DateTimeOffset::ToIso() const {
    using namespace std::chrono;
    const auto local = Local();
    // floor rounds down before 1970 too, so the time of day is never negative.
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> tod{local - day};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                          static_cast<int>(tod.seconds().count()));
    std::string out(buf, static_cast<std::size_t>(n));
    // 250,000 microseconds print as .250000 and are trimmed to .25; the nonzero test guarantees a
    // digit that stops the trimming.
    if (auto us = tod.subseconds().count(); us != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    // The sign is printed apart, so -210 minutes gives -03:30.
    const int off = std::abs(OffsetMinutes);
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", OffsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return out + buf;
}

}  // namespace selvano
