/*
 * Turns a version text into three numbers and a pre-release text, and puts two such texts in
 * order. TryParse removes what does not count, cuts off the pre-release and reads the dotted
 * numbers strictly. Compare parses both sides and lets the first difference decide: the numbers,
 * then the pre-release pieces from left to right.
 */
#include "update/sem_ver.h"

#include <charconv>
#include <limits>
#include <vector>

#include "archive/utf8.h"
#include "core/base/text.h"

namespace selvano {

namespace {

std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        // Empty pieces are kept: "1..2" gives "1", "" and "2", and Number then refuses the empty
        // one.
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

std::optional<std::int32_t> Number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // from_chars alone would accept a minus sign. It does report overflow, so 2147483648 gives
    // none.
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int32_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// A pre-release identifier as a signed 64-bit number: blanks around and one
// leading sign allowed.
std::optional<std::int64_t> Integer(std::string_view s) {
    s = Text::Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Accumulated negatively so that the lowest value fits too.
    std::int64_t v = 0;
    for (char c : s) {
        int d = c - '0';
        // Division truncates towards zero, which makes this the exact limit. With v =
        // -922337203685477580 the digit 8 still fits and gives the lowest value, while for 9 the
        // limit is -922337203685477579 and the result is none.
        if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (negative) return v;
    // The lowest value has no positive counterpart, so an unsigned 9223372036854775808 is no
    // number and Compare treats it as text.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -v;
}

// Ordinal order by UTF-16 code units.
std::u16string Utf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = NextCodePoint(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 leaves 0xF600 and becomes D83D DE00. Such characters therefore sort below
            // U+FF00, unlike in byte order.
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

int Sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::optional<SemVer> SemVer::TryParse(std::string_view text) {
    text = Text::Trim(text);
    if (text.empty()) return std::nullopt;
    if (text.front() == 'v') text.remove_prefix(1);
    // Cut before the search for "-", so that "1.2+a-b" has no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    SemVer v;
    std::string_view core = text;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        v.PreRelease = std::string(text.substr(dash + 1));
        if (v.PreRelease.empty()) return std::nullopt;
    }
    auto pieces = Split(core, '.');
    if (pieces.size() < 2 || pieces.size() > 4) return std::nullopt;
    auto major = Number(pieces[0]), minor = Number(pieces[1]);
    if (!major || !minor) return std::nullopt;
    v.Major = *major;
    v.Minor = *minor;
    if (pieces.size() >= 3) {
        auto patch = Number(pieces[2]);
        if (!patch) return std::nullopt;
        v.Patch = *patch;
    }
    return v;
}

int SemVer::Compare(std::string_view a, std::string_view b) {
    auto x = TryParse(a), y = TryParse(b);
    if (!x || !y) return x ? 1 : (y ? -1 : 0);
    if (x->Major != y->Major) return Sign(x->Major, y->Major);
    if (x->Minor != y->Minor) return Sign(x->Minor, y->Minor);
    if (x->Patch != y->Patch) return Sign(x->Patch, y->Patch);
    if (x->PreRelease.empty() || y->PreRelease.empty()) {
        // A version without pre-release is the higher one: 1.0.0 against 1.0.0-rc gives Sign(1, 0)
        // = 1.
        return Sign(x->PreRelease.empty() ? 1 : 0, y->PreRelease.empty() ? 1 : 0);
    }
    auto ia = Split(x->PreRelease, '.'), ib = Split(y->PreRelease, '.');
    for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
        auto na = Integer(ia[i]), nb = Integer(ib[i]);
        int c;
        if (na && nb) {
            c = Sign(*na, *nb);
        } else if (na || nb) {
            // A number ranks below a text. Two numbers compare by value, so rc.2 comes before
            // rc.10.
            c = na ? -1 : 1;
        } else {
            c = Sign(Utf16(ia[i]), Utf16(ib[i]));
        }
        if (c != 0) return c;
    }
    // With all shared pieces equal the longer list is higher: alpha comes before alpha.1.
    return Sign(ia.size(), ib.size());
}

}  // namespace selvano
