/*
 * Turns clock time and ISO text into UTC ticks with an offset, and back, using its own calendar
 * arithmetic. Parse walks the text once with a Cursor, checks the range of the fields, then
 * combines day number, time of day and offset into ticks; ToIso undoes this through CivilFromDays.
 * The computer's zone is asked for by Now and for a text without an offset, so such a text can
 * give different moments on computers in different zones.
 */
#include "archive/zoned_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace selvano {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last, so January and February belong
    // to the year before. 2024-03-05 gives era 5, yoe 24, doy 4 and doe 8770, and so day 19787.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Taking off 146096 first makes the division round down for negative z, so that doe stays
    // within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, 0 to 11; 10 and 11 are January and February, for which the year
    // goes up by one again.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Rounds down where the C++ division rounds toward zero. One tick before 1970 gives day -1 and
// leaves 863999999999 ticks, which ToIso prints as 23:59:59.9999999.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; Parse tests the month before it calls this.
unsigned DaysInMonth(int y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Offset in minutes of local time at the given local wall-clock moment.
std::int32_t LocalOffsetAt(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = static_cast<int>(mo) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether summer time applies at that moment.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    std::tm local{};
    if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &local) == nullptr) return 0;
    return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    // Peek gives NUL at the end as well as for a NUL in the text, so AtEnd is needed to tell them
    // apart.
    bool Take(char c) {
        if (Peek() != c || AtEnd()) return false;
        ++pos_;
        return true;
    }
    // Exactly n decimal digits.
    bool Digits(int n, int& out) {
        // out is set only on success, but the position may have moved on failure, so callers give
        // up when this returns false.
        int value = 0;
        for (int i = 0; i < n; ++i) {
            if (AtEnd() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) return false;
            value = value * 10 + (text_[pos_++] - '0');
        }
        out = value;
        return true;
    }
    bool IsDigit() const { return !AtEnd() && std::isdigit(static_cast<unsigned char>(Peek())); }
    void Skip() { ++pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

ZonedTime ZonedTime::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    ZonedTime t;
    // Nanoseconds divided by 100 are ticks; what is left below 100 ns is dropped.
    t.UtcTicks = static_cast<std::int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
    t.OffsetMinutes = static_cast<std::int32_t>(local.tm_gmtoff / 60);
    return t;
}

std::string ZonedTime::ToIso() const {
    const std::int64_t local = UtcTicks + OffsetMinutes * kTicksPerMinute;
    const std::int64_t days = FloorDiv(local, kTicksPerDay);
    std::int64_t rest = local - days * kTicksPerDay;
    int y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    const auto hour = static_cast<int>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    const auto minute = static_cast<int>(rest / kTicksPerMinute);
    rest %= kTicksPerMinute;
    const auto second = static_cast<int>(rest / kTicksPerSecond);
    const auto fraction = static_cast<int>(rest % kTicksPerSecond);
    const int off = OffsetMinutes < 0 ? -OffsetMinutes : OffsetMinutes;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%07d%c%02d:%02d", y, m, d, hour,
                  minute, second, fraction, OffsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return buf;
}

std::optional<ZonedTime> ZonedTime::Parse(std::string_view text) {
    Cursor c(Trim(text));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::int64_t fraction = 0;
    if (!c.Digits(4, y) || !c.Take('-') || !c.Digits(2, mo) || !c.Take('-') || !c.Digits(2, d))
        return std::nullopt;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(DaysInMonth(y, static_cast<unsigned>(mo))))
        return std::nullopt;
    bool hasTime = false;
    if (c.Take('T') || c.Take(' ')) {
        hasTime = true;
        if (!c.Digits(2, h) || !c.Take(':') || !c.Digits(2, mi)) return std::nullopt;
        if (c.Take(':')) {
            if (!c.Digits(2, s)) return std::nullopt;
            if (c.Take('.')) {
                if (!c.IsDigit()) return std::nullopt;
                // Seven digits are ticks; further digits are dropped.
                int count = 0;
                while (c.IsDigit()) {
                    // ".12" becomes 1200000 through the padding below, while ".123456789" stops
                    // counting at 1234567.
                    if (count < 7) fraction = fraction * 10 + (c.Peek() - '0');
                    ++count;
                    c.Skip();
                }
                for (; count < 7; ++count) fraction *= 10;
            }
        }
        if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    }
    std::optional<std::int32_t> offset;
    // After a bare date a "Z" or a sign is left unread, and the AtEnd test below then refuses the
    // text.
    if (hasTime && c.Take('Z')) {
        offset = 0;
    } else if (hasTime && (c.Peek() == '+' || c.Peek() == '-')) {
        const bool negative = c.Peek() == '-';
        c.Skip();
        int oh = 0, om = 0;
        if (!c.Digits(2, oh)) return std::nullopt;
        if (c.Take(':')) {
            if (!c.Digits(2, om)) return std::nullopt;
        } else if (c.IsDigit()) {
            if (!c.Digits(2, om)) return std::nullopt;
        }
        // The limit is on the total of 840 minutes, so "+14:00" passes and "+14:30", with 870,
        // does not.
        if (om > 59 || oh * 60 + om > 14 * 60) return std::nullopt;
        offset = (negative ? -1 : 1) * (oh * 60 + om);
    }
    if (!c.AtEnd()) return std::nullopt;
    // For a bare date the time fields are still zero, so it counts as local midnight.
    if (!offset)
        offset = LocalOffsetAt(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s);
    const std::int64_t localTicks =
        DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kTicksPerDay +
        (static_cast<std::int64_t>(h) * 3600 + mi * 60 + s) * kTicksPerSecond + fraction;
    ZonedTime t;
    t.OffsetMinutes = *offset;
    // Local time is ahead of UTC for a positive offset, so 14:07:09 at +03:00 is stored as
    // 11:07:09 UTC.
    t.UtcTicks = localTicks - *offset * kTicksPerMinute;
    return t;
}

}  // namespace selvano
