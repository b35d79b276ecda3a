/*
 * Builds a JSON document by appending to one string. Value methods first call BeforeValue, which
 * uses the count of the innermost open container to place commas and line breaks. Key does this
 * for its member and sets a flag, so the value that follows goes straight after the colon. The
 * caller supplies a key before each object member's value and closes containers in reverse order
 * with the matching End call.
 */
#include "core/json/json_writer.h"

#include <charconv>
#include <cmath>

#include "core/base/errors.h"

namespace selvano {

// Indents by the number of containers open at this moment, so Close must pop its own level first
// for the bracket to line up with the opening line.
void JsonWriter::NewLine() {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
    // Key has already counted this member and written its comma, so only the flag is cleared.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    // The count is tested before it is raised: the first item sees 0 and gets no comma, later ones
    // do.
    if (counts_.back()++ > 0) out_ += ',';
    if (form_.Indented) NewLine();
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    if (counts_.empty()) throw InvalidOperationError("JSON writer: a name outside an object");
    BeforeValue();
    AppendQuoted(out_, name, form_.Text);
    out_ += form_.Indented ? ": " : ":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    counts_.push_back(0);
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    counts_.push_back(0);
    return *this;
}

void JsonWriter::Close(char bracket) {
    if (counts_.empty()) throw InvalidOperationError("JSON writer: nothing to close");
    // Read before the pop discards it; an empty container keeps its brackets together on one line.
    bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (form_.Indented && !empty) NewLine();
    out_ += bracket;
}

JsonWriter& JsonWriter::EndObject() {
    Close('}');
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Close(']');
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
    BeforeValue();
    out_ += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t v) {
    BeforeValue();
    // The longest value, the minimum of int64, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
}

template <class F>
JsonWriter& JsonWriter::Number(F v) {
    // Refused before BeforeValue runs, so a rejected number leaves no comma or count behind.
    if (!std::isfinite(v) && !form_.NamedNonFinite) throw ArgumentError("JSON cannot hold NaN or infinity");
    BeforeValue();
    if (std::isnan(v)) {
        out_ += "\"NaN\"";
    } else if (std::isinf(v)) {
        out_ += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
        char buf[64];
        // Converting in the argument's own type matters: 0.1f is written as 0.1, whereas widened
        // to double it would show the float's rounding error. The result does not depend on the
        // locale.
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    return *this;
}

JsonWriter& JsonWriter::Float(float v) { return Number(v); }

JsonWriter& JsonWriter::Double(double v) { return Number(v); }

JsonWriter& JsonWriter::String(std::string_view utf8) {
    BeforeValue();
    AppendQuoted(out_, utf8, form_.Text);
    return *this;
}

JsonWriter& JsonWriter::StringOrNull(const std::optional<std::string>& value) {
    return value ? String(*value) : Null();
}

// The text goes out unchecked, so a quote, backslash or control character in it would break the
// document.
JsonWriter& JsonWriter::PlainString(std::string_view ascii) {
    BeforeValue();
    out_ += '"';
    out_ += ascii;
    out_ += '"';
    return *this;
}

namespace {

// Writes one 16-bit unit; code points above 0xFFFF must be split into two by the caller.
void AppendU(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is
// not valid (the caller then takes one byte as U+FFFD).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, unsigned& cp) {
    unsigned c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (s.size() - i < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

bool CoreEscaped(unsigned char c) {
    switch (c) {
    case '"':
    case '\'':
    case '&':
    case '+':
    case '<':
    case '>':
    case '`':
        return true;
    default:
        return false;
    }
}

}  // namespace

void JsonWriter::AppendQuoted(std::string& out, std::string_view s, Letters text) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F || (text == Letters::Core && CoreEscaped(c))) {
                    AppendU(out, c);
                } else if (c == '"') {
                    out += "\\\"";
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        unsigned cp = 0;
        std::size_t n = DecodeUtf8(s, i, cp);
        if (n == 0) {
            // Only one byte is consumed, so decoding resumes at the very next byte and each
            // undecodable byte yields its own replacement character.
            cp = 0xFFFD;
            n = 1;
            if (text == Letters::Utf8) {
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
        } else if (text == Letters::Utf8) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            AppendU(out, 0xD800 + (cp >> 10));
            AppendU(out, 0xDC00 + (cp & 0x3FF));
        } else {
            AppendU(out, cp);
        }
        i += n;
    }
    out += '"';
}

}  // namespace selvano
