/*
 * Keeps a moment as UTC ticks beside an offset in minutes, and converts between that pair and ISO
 * text. Adding the offset to UTC gives the wall clock that ToIso prints; ParseIso subtracts it
 * again, so text and stamp carry the same moment and offset. The computer's zone matters to Now,
 * InLocalZone and FileStamp, but not to reading or writing ISO text.
 */
#include "archive/time_stamp.h"

#include <ctime>
#include <cstdio>

namespace selvano {

namespace {

using namespace std::chrono;

int LocalOffsetMinutes(sys_time<TimeStamp::Ticks> utc) {
    // Floor rather than truncation, so that a moment before 1970 with a fraction gives the second
    // it lies in.
    std::time_t t = static_cast<std::time_t>(floor<seconds>(utc).time_since_epoch().count());
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int>(tm.tm_gmtoff / 60);
}

bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

TimeStamp TimeStamp::Now() {
    return InLocalZone(time_point_cast<Ticks>(system_clock::now()));
}

TimeStamp TimeStamp::InLocalZone(sys_time<Ticks> utc) {
    return TimeStamp{utc, LocalOffsetMinutes(utc)};
}

local_time<TimeStamp::Ticks> TimeStamp::Local() const {
    return local_time<Ticks>(Utc.time_since_epoch() + minutes(OffsetMinutes));
}

std::string TimeStamp::ToIso() const {
    auto local = Local();
    // Flooring to the day keeps the time of day from going negative before 1970.
    auto day = floor<days>(local);
    year_month_day ymd{day};
    hh_mm_ss<Ticks> tod{local - day};
    int off = OffsetMinutes < 0 ? -OffsetMinutes : OffsetMinutes;
    char buf[64];
    // The sign is taken from the whole offset because -30 / 60 is 0: an offset of -30 prints as
    // "-00:30".
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%07lld%c%02d:%02d",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                  static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                  static_cast<long long>(tod.subseconds().count()), OffsetMinutes < 0 ? '-' : '+',
                  off / 60, off % 60);
    return buf;
}

std::optional<TimeStamp> TimeStamp::ParseIso(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // The length test comes before the direct indexing; 19 characters reach to the end of the
    // seconds.
    if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' ||
        !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, sec))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t fraction = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < 7) {
            fraction = fraction * 10 + (s[pos] - '0');
            ++pos;
            ++n;
        }
        if (n == 0 || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) return std::nullopt;
        // Scales a short fraction to ticks: ".5" is read as 5 and becomes 5000000.
        for (; n < 7; ++n) fraction *= 10;
    }
    int offset = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, om) || oh > 14 || om > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "-03:30" gives -210.
        offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    // The wall-clock reading is held here as if it were UTC; the next line takes the offset off,
    // so 14:03 at +03:00 becomes 11:03.
    auto local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec);
    sys_time<Ticks> utc = time_point_cast<Ticks>(local) + Ticks(fraction) - minutes(offset);
    return TimeStamp{utc, offset};
}

std::string TimeStamp::FileStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace selvano
