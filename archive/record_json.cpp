/*
 * Builds JSON text by appending to one string, while a stack holds one flag per open object
 * telling whether it has a member yet. Inside an object, callers write a key and then exactly one
 * value, which may itself be an object; Key places the comma, so the value writers add no
 * separators. Names and texts both pass through Quote, which decodes UTF-8 and writes pure ASCII.
 */
#include "archive/record_json.h"

#include <charconv>

namespace selvano {
namespace {

void AppendEscape(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD and advances one byte on
// malformed input.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A cut sequence skips just its first byte, so the rest is examined anew: E2 82 at the end of
    // the text gives two U+FFFD.
    if (i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point for each length, indexed by len, to refuse overlong forms: C0 AF decodes
    // to 0x2F, which is below 0x80.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

}  // namespace

std::string JsonOut::Quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = NextCodePoint(text, i);
        // Each continue goes on with the loop's next code point; only the default case reaches the
        // range test below.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '<': case '>': case '&': case '\'': case '`':
                AppendEscape(out, cp);
                continue;
            default: break;
        }
        if (cp < 0x20 || cp >= 0x7F) {
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                AppendEscape(out, 0xD800 + (v >> 10));
                AppendEscape(out, 0xDC00 + (v & 0x3FF));
            } else {
                AppendEscape(out, cp);
            }
        } else {
            out += static_cast<char>(cp);
        }
    }
    out += '"';
    return out;
}

void JsonOut::NewLine() {
    out_ += '\n';
    out_.append(open_.size() * 2, ' ');
}

void JsonOut::BeginObject() {
    out_ += '{';
    open_.push_back(false);
}

// The flag is popped before NewLine so that the brace is indented like the line that opened the
// object. An object without members stays "{}" even when indenting.
void JsonOut::EndObject() {
    const bool hadMembers = open_.back();
    open_.pop_back();
    if (indented_ && hadMembers) NewLine();
    out_ += '}';
}

JsonOut& JsonOut::Key(std::string_view name) {
    if (open_.back()) out_ += ',';
    open_.back() = true;
    if (indented_) NewLine();
    out_ += Quote(name);
    out_ += indented_ ? ": " : ":";
    return *this;
}

void JsonOut::String(std::string_view text) {
    out_ += Quote(text);
}

void JsonOut::Int(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so 24 are enough. to_chars
    // writes no terminator, hence the append up to r.ptr.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
}

void JsonOut::Bool(bool value) {
    out_ += value ? "true" : "false";
}

void JsonOut::Number(std::string_view text) {
    out_ += text;
}

}  // namespace selvano
