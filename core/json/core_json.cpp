/*
 * Holds the checks and number parsing that the JSON codecs share. Kind mismatches and unusable
 * numbers go through Fail, which throws with the value's own location text. ReadFloat and
 * ReadDouble share one template that parses with from_chars and, on a range error, asks
 * LeadingExponent which side of the range was missed.
 */
#include "core/json/core_json.h"

#include <cmath>
#include <limits>

namespace selvano::json_detail {

void Fail(const JsonValue& v, std::string_view what) {
    throw JsonFormatError("JSON biçim hatası: " + std::string(what) + " " + v.Where());
}

void ExpectKind(const JsonValue& v, JsonValue::Kind kind, std::string_view what) {
    // A null found in place of another kind gets its own message.
    if (v.Type != kind) Fail(v, v.Type == JsonValue::Kind::Null ? "null olamaz" : what);
}

std::string_view IntegerText(const JsonValue& v) {
    ExpectKind(v, JsonValue::Kind::Number, "tamsayı bekleniyordu");
    // Judged by spelling, not value: 1.0 and 1e3 are refused although both are whole.
    if (v.Text.find_first_of(".eE") != std::string::npos) Fail(v, "tamsayı bekleniyordu");
    return v.Text;
}

namespace {

// Decimal exponent of the leading non-zero digit of a valid JSON number.
// Tells an underflow (below zero) from an overflow when from_chars reports
// the value out of range.
long LeadingExponent(std::string_view s) {
    std::size_t i = s.front() == '-' ? 1 : 0;
    long intDigits = 0;
    long lead = 0;
    bool found = false;
    long position = 0;  // digits seen before the first non-zero one
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++intDigits) {
        if (!found && s[i] != '0') {
            found = true;
            lead = intDigits;
        }
    }
    long exp10 = 0;
    if (found) {
        exp10 = intDigits - lead - 1;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++position) {
            if (!found && s[i] != '0') {
                found = true;
                // 0.001 reaches its 1 at position 2, giving -3; with e2 appended the function
                // returns -1.
                exp10 = -(position + 1);
            }
        }
    }
    long e = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
        for (; i < s.size(); ++i) {
            // Further digits are dropped once e reaches a million, so a long exponent cannot
            // overflow.
            if (e < 1'000'000) e = e * 10 + (s[i] - '0');
        }
        if (neg) e = -e;
    }
    return exp10 + e;
}

template <class F>
F ReadFloating(const JsonValue& v) {
    if (v.Type == JsonValue::Kind::String) {
        // JSON has no literals for non-finite values, so they are accepted as these exact strings.
        if (v.Text == "NaN") return std::numeric_limits<F>::quiet_NaN();
        if (v.Text == "Infinity") return std::numeric_limits<F>::infinity();
        if (v.Text == "-Infinity") return -std::numeric_limits<F>::infinity();
        Fail(v, "sayı bekleniyordu");
    }
    ExpectKind(v, JsonValue::Kind::Number, "sayı bekleniyordu");
    const std::string& s = v.Text;
    F out{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves out untouched on a range error, so the result is chosen here: read as
        // float, 1e39 has exponent 39 and fails, while -1e-50 becomes -0.
        if (LeadingExponent(s) >= 0) Fail(v, "sayı aralık dışında");
        return s.front() == '-' ? -F(0) : F(0);
    }
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) Fail(v, "sayı bekleniyordu");
    return out;
}

}  // namespace

float ReadFloat(const JsonValue& v) {
    return ReadFloating<float>(v);
}

double ReadDouble(const JsonValue& v) {
    return ReadFloating<double>(v);
}

}  // namespace selvano::json_detail
