/*
 * Builds, cleans and checks job numbers made of a studio code, a week key and a base-36 sequence.
 * Typed text goes through Canonical, which folds look-alike letters into digits for Normalize but
 * keeps them for TryParse, where I, L and O are real base-36 digits. IsCanonical accepts a text by
 * parsing it and comparing it with what ToString writes.
 */
#include "archive/job_number.h"

#include "archive/utf8.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

using namespace std::chrono;

// Upper case, alphabet characters only; with fold, the letters that read
// like digits become those digits.
std::string Canonical(std::string_view text, bool fold) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The loop has no step of its own and relies on this call to move i forward.
        char32_t cp = NextCodePoint(text, i);
        char c;
        if (cp >= 'a' && cp <= 'z') c = static_cast<char>(cp - 'a' + 'A');
        else if ((cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) c = static_cast<char>(cp);
        else if (cp == U'\u0131') c = 'I';  // dotless i upper-cases to I
        else if (cp == U'\u017F') c = 'S';  // long s upper-cases to S
        else if (cp == U'\u0130' && fold) c = '1';
        else continue;
        if (fold && (c == 'I' || c == 'L')) c = '1';
        if (fold && c == 'O') c = '0';
        out.push_back(c);
    }
    return out;
}

// Expects a character of Alphabet in upper case: '7' gives 7, 'A' gives 10, 'Z' gives 35.
int DigitValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

std::string JobNumber::ToString() const {
    // 1296 is 36 * 36, the first value that needs three digits: 18 gives "0I", 1296 gives "100".
    return Studio + "-" + Week + "-" + Base36(Seq, Seq >= 1296 ? 3 : 2);
}

std::string JobNumber::WeekOf(year_month_day date) {
    sys_days d{date};
    unsigned iso = weekday(d).iso_encoding();
    // An ISO week belongs to the year of its Thursday. Monday 2024-12-30 moves to 2025-01-02, one
    // day after 1 January, so 1 / 7 + 1 gives week 1 and the key is "2501".
    sys_days thursday = d + days(4 - static_cast<int>(iso));
    year isoYear = year_month_day(thursday).year();
    int week = static_cast<int>((thursday - sys_days(isoYear / January / 1)).count() / 7 + 1);
    int yy = static_cast<int>(isoYear) % 100;
    char buf[8];
    buf[0] = static_cast<char>('0' + yy / 10);
    buf[1] = static_cast<char>('0' + yy % 10);
    buf[2] = static_cast<char>('0' + week / 10);
    buf[3] = static_cast<char>('0' + week % 10);
    return std::string(buf, 4);
}

std::string JobNumber::WeekOf(const TimeStamp& time) {
    return WeekOf(year_month_day(floor<days>(time.Local())));
}

std::string JobNumber::Base36(std::int32_t value, int digits) {
    if (value < 0) throw ArgumentError("sıra negatif olamaz: " + std::to_string(value));
    if (digits < 0) throw ArgumentError("hane sayısı negatif olamaz");
    std::string out(static_cast<std::size_t>(digits), '0');
    std::int32_t v = value;
    for (int i = digits - 1; i >= 0 && v > 0; --i) {
        out[static_cast<std::size_t>(i)] = Alphabet[static_cast<std::size_t>(v % 36)];
        v /= 36;
    }
    // Anything left did not fit: 1296 in two digits fills "00" and leaves 1.
    if (v > 0) throw ArgumentError("sıra hane sayısına sığmıyor");
    return out;
}

std::string JobNumber::Normalize(std::string_view text) { return Canonical(text, true); }

std::string JobNumber::NormalizeStudio(std::string_view text) {
    std::string code = Normalize(text);
    if (code.size() != 3)
        throw ArgumentError("stüdyo kodu 3 hane base36 olmalı: " + std::string(text));
    return code;
}

bool JobNumber::TryParse(std::string_view text, JobNumber& number) {
    number = JobNumber{};
    std::string s = Canonical(text, false);
    // Three studio, four week and two or three sequence characters; three base-36 digits reach at
    // most 46655, so seq cannot overflow.
    if (s.size() != 9 && s.size() != 10) return false;
    for (std::size_t i = 3; i < 7; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    std::int32_t seq = 0;
    for (std::size_t i = 7; i < s.size(); ++i) seq = seq * 36 + DigitValue(s[i]);
    number = JobNumber{s.substr(0, 3), s.substr(3, 4), seq};
    return true;
}

bool JobNumber::IsCanonical(std::string_view text) {
    const auto exact = [](std::string_view t) {
        JobNumber n;
        // The round trip refuses what TryParse tolerates: "abc25010I" lacks the dashes, and
        // "ABC-2501-00I" would be written "ABC-2501-0I".
        return TryParse(t, n) && n.ToString() == t;
    };
    if (exact(text)) return true;
    const auto dash = text.rfind('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view index = text.substr(dash + 1);
    if (index.empty() || index.size() > 4 || index.front() == '0') return false;
    for (char c : index)
        if (c < '0' || c > '9') return false;
    return exact(text.substr(0, dash));
}

}  // namespace selvano
