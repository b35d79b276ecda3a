/*
 * Turns numbers and times into the text the screens show. The number methods build on Fixed, which
 * rounds and settles the sign, and then add grouping, the decimal comma or a unit to its text;
 * Time and Date share one conversion to local time.
 */
#include "app/services/fmt.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/base/errors.h"

namespace selvano {

namespace {

constexpr const char* kNarrowNoBreakSpace = "\u202F";

// printf rounds the exact binary value, ties to even.
std::string Fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // The largest double has 309 digits before the point, so with a sign, a point and 15 decimals
    // it still fits.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    // A value that rounds to zero shows no sign.
    if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
    return s;
}

std::tm LocalTm(const TimeStamp& time) {
    // Floor, not truncation, keeps times before 1970 right: -0.5 s belongs to second -1, not 0.
    std::time_t t = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(time.Utc).time_since_epoch().count());
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::string Fmt::Int(double value) {
    std::string s = Fixed(value, 0);
    if (!std::isfinite(value)) return s;
    std::size_t first = s[0] == '-' ? 1 : 0;
    std::string out = s.substr(0, first);
    std::size_t digits = s.size() - first;
    for (std::size_t i = 0; i < digits; ++i) {
        // A separator goes in wherever a multiple of three digits remains: for 1234567 before i =
        // 1 (6 left) and i = 4 (3 left).
        if (i > 0 && (digits - i) % 3 == 0) out += kNarrowNoBreakSpace;
        out.push_back(s[first + i]);
    }
    return out;
}

std::string Fmt::Dec(double value, int decimals) {
    if (decimals < 0 || decimals > 15) throw ArgumentError("ondalık hane sayısı 0 ile 15 arasında olmalı");
    std::string s = Fixed(value, decimals);
    if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
    return s;
}

std::string Fmt::Mm(double value) {
    double whole = std::nearbyint(value);
    // 34.96 is 0.04 from 35 and gives "35", while 34.9 gives "34,9". NaN and the infinities fail
    // this comparison and get their text from Dec below.
    if (std::fabs(value - whole) < 0.05) return Dec(whole, 0);
    return Dec(value, 1);
}

std::string Fmt::Sec(double milliseconds) { return Dec(milliseconds / 1000.0, 1) + " sn"; }

std::string Fmt::Time(const TimeStamp& time) {
    std::tm tm = LocalTm(time);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return buf;
}

std::string Fmt::Date(const TimeStamp& time) {
    std::tm tm = LocalTm(time);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return buf;
}

}  // namespace selvano
