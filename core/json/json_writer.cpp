#include "core/json/json_writer.h"

#include <charconv>
#include <cmath>

namespace selvano {

void JsonWriter::NewLine() {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
    if (afterName_) {
        afterName_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    NewLine();
}

void JsonWriter::Name(std::string_view name) {
    if (counts_.back()++ > 0) out_ += ',';
    NewLine();
    AppendQuoted(out_, name);
    out_ += ": ";
    afterName_ = true;
}

void JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    counts_.push_back(0);
}

void JsonWriter::EndObject() {
    bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) NewLine();
    out_ += '}';
}

void JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    counts_.push_back(0);
}

void JsonWriter::EndArray() {
    bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) NewLine();
    out_ += ']';
}

void JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

void JsonWriter::Bool(bool v) {
    BeforeValue();
    out_ += v ? "true" : "false";
}

void JsonWriter::Int(std::int64_t v) {
    BeforeValue();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

namespace {

template <class F>
void AppendFloat(std::string& out, F v) {
    if (std::isnan(v)) {
        out += "\"NaN\"";
    } else if (std::isinf(v)) {
        out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
}

}  // namespace

void JsonWriter::Float(float v) {
    BeforeValue();
    AppendFloat(out_, v);
}

void JsonWriter::Double(double v) {
    BeforeValue();
    AppendFloat(out_, v);
}

void JsonWriter::String(std::string_view utf8) {
    BeforeValue();
    AppendQuoted(out_, utf8);
}

void JsonWriter::PlainString(std::string_view ascii) {
    BeforeValue();
    out_ += '"';
    out_ += ascii;
    out_ += '"';
}

namespace {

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

}  // namespace

void JsonWriter::AppendQuoted(std::string& out, std::string_view s) {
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
            case '"':
            case '\'':
            case '&':
            case '+':
            case '<':
            case '>':
            case '`':
            case 0x7F:
                AppendU(out, c);
                break;
            default:
                if (c < 0x20) {
                    AppendU(out, c);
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
            AppendU(out, 0xFFFD);
            ++i;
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
