/*
 * Converts an instant with its UTC offset to and from ISO 8601 text and finds the computer's
 * offset through the C library's time zone functions. The stored instant is UTC: ToIso adds the
 * offset to get the wall clock, and ParseIso subtracts it again. ParseIso, when the text names no
 * offset, and LocalOffsetAt share one mktime-based helper, while Now takes its offset from
 * localtime_r. Text that cannot be read gives an empty result, not an exception.
 */
#include "core/json/date_time_offset.h"

#include <cstdio>
#include <ctime>

namespace selvano {

namespace {

using namespace std::chrono;

// The computer's offset for a local wall-clock time (seconds since the epoch
// as if it were UTC).
minutes LocalOffsetForLocal(sys_seconds local) {
    // Rounding down to the day, not toward zero, keeps the time of day non-negative for dates
    // before 1970.
    year_month_day ymd{floor<days>(local)};
    hh_mm_ss<seconds> tod{local - floor<days>(local)};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(tod.hours().count());
    tm.tm_min = static_cast<int>(tod.minutes().count());
    tm.tm_sec = static_cast<int>(tod.seconds().count());
    // A negative flag makes mktime work out itself whether daylight saving applies at this local
    // time.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return minutes{0};
    return duration_cast<minutes>(seconds{tm.tm_gmtoff});
}

// Reads exactly n ASCII digits, with no sign or spaces. The length check comes first so that s[at
// + i] stays in range; value is meaningful only when the result is true.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    if (s.size() < at + n) return false;
    value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

DateTimeOffset DateTimeOffset::Now() {
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    DateTimeOffset d;
    // Both fields come from the one clock reading, so the offset belongs to this very instant;
    // anything finer than 100 ns is dropped.
    d.Utc = time_point_cast<Ticks>(now);
    d.Offset = duration_cast<minutes>(seconds{tm.tm_gmtoff});
    return d;
}

minutes DateTimeOffset::LocalOffsetAt(local_seconds wall) {
    return LocalOffsetForLocal(sys_seconds(wall.time_since_epoch()));
}

std::string DateTimeOffset::ToIso() const {
    auto local = Utc + Offset;
    auto day = floor<days>(local);
    year_month_day ymd{day};
    Ticks tod = local - day;
    auto h = duration_cast<hours>(tod);
    auto m = duration_cast<minutes>(tod - h);
    auto s = duration_cast<seconds>(tod - h - m);
    auto frac = (tod - h - m - s).count();

    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                          static_cast<int>(m.count()), static_cast<int>(s.count()));
    std::string out(buf, static_cast<std::size_t>(n));
    // Padding to seven digits keeps leading zeros: 2500000 ticks become ".2500000" and then ".25".
    // A non-zero fraction guarantees that the trimming stops at a digit.
    if (frac != 0) {
        std::snprintf(buf, sizeof buf, ".%07lld", static_cast<long long>(frac));
        std::string f(buf);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    auto off = Offset.count();
    // The sign is split off before dividing, so -210 minutes gives "-03:30" and not a minus on
    // both parts.
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(off / 60),
                  static_cast<int>(off % 60));
    out += buf;
    return out;
}

std::optional<DateTimeOffset> DateTimeOffset::ParseIso(std::string_view s) {
    int y, mo, d;
    if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) ||
        s[7] != '-' || !Digits(s, 8, 2, d)) {
        return std::nullopt;
    }
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses days such as 30 February; year 0 is valid to chrono and needs its own check.
    if (y < 1 || !ymd.ok()) return std::nullopt;

    std::size_t i = 10;
    int hh = 0, mm = 0, ss = 0;
    std::int64_t frac = 0;
    if (i < s.size() && s[i] == 'T') {
        if (!Digits(s, i + 1, 2, hh) || s.size() < i + 6 || s[i + 3] != ':' ||
            !Digits(s, i + 4, 2, mm)) {
            return std::nullopt;
        }
        i += 6;
        if (i < s.size() && s[i] == ':') {
            if (!Digits(s, i + 1, 2, ss)) return std::nullopt;
            i += 3;
            if (i < s.size() && s[i] == '.') {
                ++i;
                int digits = 0;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    if (++digits > 7) return std::nullopt;
                    frac = frac * 10 + (s[i] - '0');
                    ++i;
                }
                if (digits == 0) return std::nullopt;
                // Scales the digits read to 100 ns ticks: ".25" is 25 after two digits, and five
                // more multiplications give 2500000.
                for (; digits < 7; ++digits) frac *= 10;
            }
        }
        if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    }

    auto local = sys_days{ymd} + hours{hh} + minutes{mm} + seconds{ss};
    std::optional<minutes> offset;
    if (i < s.size() && s[i] == 'Z') {
        offset = minutes{0};
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (!Digits(s, i + 1, 2, oh) || s.size() < i + 6 || s[i + 3] != ':' ||
            !Digits(s, i + 4, 2, om) || om > 59 || oh * 60 + om > 14 * 60) {
            return std::nullopt;
        }
        // The sign covers hours and minutes together, so "-03:30" is -210.
        offset = minutes{(s[i] == '-' ? -1 : 1) * (oh * 60 + om)};
        i += 6;
    }
    // The index must have reached the end, so leftover text after any of the optional parts fails
    // the whole parse.
    if (i != s.size()) return std::nullopt;
    if (!offset) offset = LocalOffsetForLocal(local);

    DateTimeOffset r;
    // Wall clock minus offset is UTC: 14:03:07.25 at +03:00 is stored as 11:03:07.25.
    r.Utc = time_point_cast<Ticks>(local) + Ticks{frac} - *offset;
    r.Offset = *offset;
    return r;
}

}  // namespace selvano
