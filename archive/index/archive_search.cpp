/*
 * Turns job data into search tokens and typed text into an FTS5 expression that finds them. Both
 * sides pass through the same folding, letter-and-digit filter and job number form, so a change to
 * one of these rules must reach the stored tokens as well as the queries. Text is walked by code
 * point, not by byte, and tokens are matched as prefixes, which is why the ends of phone and job
 * numbers get tokens of their own.
 */
#include "archive/index/archive_search.h"

#include <locale.h>
#include <wctype.h>

#include "archive/job_number.h"
#include "archive/utf8.h"

namespace selvano {

namespace {

// Encodes one code point by its range and checks nothing. Dotless ı, U+0131, takes the two-byte
// branch: 0xC0 | 4 and 0x80 | 0x31 give the bytes C4 B1.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Unicode case and class tables of the C.UTF-8 locale, independent of the
// process's own locale.
locale_t Utf8Locale() {
    // Created once, on first use, and kept for the life of the process. It is null where the
    // locale does not exist, so the callers test it before use.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

char32_t FoldCodePoint(char32_t cp) {
    // The Turkish letters come before the general tables, because those would keep ı apart from i
    // and leave the accents on ç, ğ and ş.
    switch (cp) {
    case U'I': case U'i': case U'\u00CE': case U'\u00EE': case U'\u0130': case U'\u0131':
        return U'i';
    case U'\u00C2': case U'\u00E2':
        return U'a';
    case U'\u00C7': case U'\u00E7':
        return U'c';
    case U'\u00D6': case U'\u00F6':
        return U'o';
    case U'\u00DB': case U'\u00DC': case U'\u00FB': case U'\u00FC':
        return U'u';
    case U'\u011E': case U'\u011F':
        return U'g';
    case U'\u015E': case U'\u015F':
        return U's';
    default:
        break;
    }
    if (cp >= U'A' && cp <= U'Z') return cp - U'A' + U'a';
    // Without the locale a non-ASCII letter outside the switch stays as it is, so its upper and
    // lower case then do not match each other.
    if (cp > 127 && Utf8Locale())
        return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), Utf8Locale()));
    return cp;
}

bool IsLetterOrDigit(char32_t cp) {
    if (cp < 128) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return Utf8Locale() && iswalnum_l(static_cast<wint_t>(cp), Utf8Locale()) != 0;
}

// Takes a code point, never a raw byte: 0x85 and 0xA0 also occur as continuation bytes inside
// other UTF-8 characters.
bool IsSpace(char32_t cp) {
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::vector<std::string> SplitSpace(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t cp = NextCodePoint(text, i);
        if (IsSpace(cp)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            // The original bytes are copied rather than encoded again, so a piece keeps exactly
            // what was typed, broken bytes included.
            cur.append(text.substr(start, i - start));
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::string LettersAndDigits(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = NextCodePoint(text, i);
        if (IsLetterOrDigit(cp)) AppendUtf8(out, cp);
    }
    return out;
}

std::string AsciiDigits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

// A set that keeps insertion order. Add drops empty tokens and duplicates, so callers can add
// forms that may coincide without checking them.
class TokenList {
public:
    void Add(std::string token) {
        if (token.empty()) return;
        for (const auto& t : tokens_)
            if (t == token) return;
        tokens_.push_back(std::move(token));
    }
    const std::vector<std::string>& Items() const { return tokens_; }

private:
    std::vector<std::string> tokens_;
};

void AddJobNumberTokens(TokenList& tokens, std::string_view entry) {
    std::string n = ArchiveSearch::JobNumberForm(entry);
    if (n.empty()) return;
    tokens.Add(n);
    // Prefix search finds only the start of a token, so the number is also stored without its
    // first three and its first seven characters: "abc25010a" adds "25010a" and "0a".
    if (n.size() > 8) {
        tokens.Add(n.substr(3));
        tokens.Add(n.substr(7));
    }
    std::size_t start = 0;
    // Each piece between dashes becomes a token too. The bound includes size() so that a trailing
    // dash, which leaves start at the end, finishes through the break with no empty piece added.
    while (start <= entry.size()) {
        std::size_t dash = entry.find('-', start);
        std::size_t end = dash == std::string_view::npos ? entry.size() : dash;
        if (end > start) tokens.Add(ArchiveSearch::JobNumberForm(entry.substr(start, end - start)));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
}

}  // namespace

std::string ArchiveSearch::Fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t cp = NextCodePoint(text, i);
        // A real U+FFFD in the text is three bytes long and is kept; only the one-byte step of a
        // decoding error is dropped.
        if (cp == 0xFFFD && i - start == 1) continue;  // a stray byte of broken UTF-8
        AppendUtf8(out, FoldCodePoint(cp));
    }
    return out;
}

std::vector<std::string> ArchiveSearch::Words(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& piece : SplitSpace(text)) {
        // Punctuation inside a piece vanishes without splitting it: "ali-can" gives "alican", and
        // a lone dash gives nothing.
        std::string w = LettersAndDigits(piece);
        if (!w.empty()) out.push_back(std::move(w));
    }
    return out;
}

std::string ArchiveSearch::JobNumberForm(std::string_view text) {
    std::string n = JobNumber::Normalize(text);
    for (char& c : n)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return n;
}

std::string ArchiveSearch::ProductKey(const std::optional<JobPackage>& package) {
    if (!package) return {};
    std::string key = package->Name + " " + package->Id + " " + package->Paper;
    for (const auto& item : package->Items) key += " " + item.Spec;
    return Fold(key);
}

std::string ArchiveSearch::SearchKey(std::string_view jobNo, const std::optional<std::string>& customer,
                                     const std::optional<std::string>& phone) {
    // The two blanks are written even when the name or the phone is missing, and the job number is
    // not lowered here as it is in the tokens.
    return Fold(customer.value_or("")) + " " + AsciiDigits(phone.value_or("")) + " " +
           JobNumber::Normalize(jobNo);
}

std::string ArchiveSearch::Tokens(std::string_view jobNo, const std::optional<std::string>& customer,
                                  const std::optional<std::string>& phone, std::string_view product,
                                  std::string_view aliases) {
    TokenList tokens;
    for (auto& w : Words(Fold(customer.value_or("")))) tokens.Add(std::move(w));

    std::string digits = AsciiDigits(phone.value_or(""));
    if (!digits.empty()) {
        tokens.Add(digits);
        std::string national;
        // "905550000012" and "05550000012" both come down to "5550000012", and the form with a
        // leading zero is added for both. Either way of writing the number is then found by the
        // other.
        if (digits.size() == 12 && digits.starts_with("90")) {
            national = digits.substr(2);
        } else {
            std::size_t nz = digits.find_first_not_of('0');
            national = nz == std::string::npos ? std::string() : digits.substr(nz);
        }
        tokens.Add(national);
        tokens.Add("0" + national);
        // The last seven and the last four digits are tokens because people often search by the
        // end of a number.
        if (digits.size() > 6) tokens.Add(digits.substr(digits.size() - 7));
        if (digits.size() > 3) tokens.Add(digits.substr(digits.size() - 4));
    }

    AddJobNumberTokens(tokens, jobNo);
    for (const auto& alias : SplitSpace(aliases)) AddJobNumberTokens(tokens, alias);

    // Words does not fold, so the product must arrive folded, as ProductKey returns it.
    for (auto& w : Words(product)) tokens.Add(std::move(w));

    std::string out;
    for (const auto& t : tokens.Items()) {
        if (!out.empty()) out.push_back(' ');
        out += t;
    }
    return out;
}

std::optional<std::string> ArchiveSearch::MatchExpression(std::string_view text) {
    std::vector<std::string> parts = SplitSpace(text);
    if (parts.empty()) return std::nullopt;

    // The whole text is judged at once: "0555 000 00 12" becomes the single term "05550000012"
    // instead of four short ones. Fewer than three digits, or any other character, leaves the
    // words as separate terms.
    bool phoneLike = true;
    int digitCount = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') ++digitCount;
        else if (c != ' ' && c != '\t' && c != '(' && c != ')' && c != '+' && c != '-' && c != '.')
            phoneLike = false;
    }
    std::vector<std::string> terms;
    if (phoneLike && digitCount >= 3) terms.push_back(AsciiDigits(text));
    else terms = std::move(parts);

    std::string expr;
    for (const auto& term : terms) {
        std::vector<std::string> alternatives;
        auto add = [&](std::string a) {
            if (a.empty()) return;
            for (const auto& x : alternatives)
                if (x == a) return;
            alternatives.push_back(std::move(a));
        };
        // The plain form and the job number form are alternatives of one term, joined by OR, while
        // the terms are joined by AND. "Ayşe dosya" gives ("ayse"*) AND ("dosya"*).
        add(LettersAndDigits(Fold(term)));
        if (term.find_first_of("0123456789-") != std::string::npos) add(JobNumberForm(term));
        // A term with nothing left is skipped, since an empty pair of parentheses would be an FTS5
        // syntax error.
        if (alternatives.empty()) continue;
        std::string group = "(";
        for (std::size_t i = 0; i < alternatives.size(); ++i) {
            if (i) group += " OR ";
            group += "\"" + alternatives[i] + "\"*";
        }
        group += ")";
        if (!expr.empty()) expr += " AND ";
        expr += group;
    }
    if (expr.empty()) return std::nullopt;
    return expr;
}

}  // namespace selvano
