/*
 * Formats doubles as message text, rounding before trimming so leftover zeros or a bare point
 * never show.
 */
#include "core/print/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace selvano {

std::string NumberText::Shortest(double v) {
    if (v == 0) v = 0;  // no "-0"
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string NumberText::UpTo2(double v) {
    double r = std::round(v * 100) / 100;
    // Drops the sign of a rounded -0.001, which would otherwise print as "-0".
    if (r == 0) r = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string NumberText::Mm(double v) {
    const double whole = std::round(v);
    // 49.96 becomes "50"; 101.6 is 0.4 from 102 and becomes "101,6".
    if (std::abs(v - whole) < 0.05) return Shortest(whole);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

}  // namespace selvano
