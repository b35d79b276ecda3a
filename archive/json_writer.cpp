/*
 * Builds JSON text in one growing string through chained calls. Values and keys first pass through
 * BeforeValue, which uses the stack of open containers and the afterKey_ flag to decide whether a
 * comma and a line break are due. The caller has to write a Key before the value of an object
 * member and to close what it opens.
 */
#include "archive/json_writer.h"

#include <charconv>
#include <cmath>

#include "core/base/errors.h"

namespace selvano {

void JsonWriter::NewLine() {
    out_.push_back('\n');
    out_.append(levels_.size() * 2, ' ');
}

// A key counts as the element of its object, so the value after it adds neither comma nor line
// break. In compact {"a":1,"b":2}, Key a sets any, the 1 only clears afterKey_, and Key b finds
// any set and writes the comma.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    if (levels_.back().any) out_.push_back(',');
    levels_.back().any = true;
    if (indented_) NewLine();
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    out_.push_back('{');
    levels_.push_back({});
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    out_.push_back('[');
    levels_.push_back({});
    return *this;
}

void JsonWriter::Close(char bracket) {
    if (levels_.empty()) throw InvalidOperationError("JSON writer: nothing to close");
    bool any = levels_.back().any;
    levels_.pop_back();
    // The level is already popped, so the bracket is indented like the line that opened it.
    if (indented_ && any) NewLine();
    out_.push_back(bracket);
}

JsonWriter& JsonWriter::EndObject() {
    Close('}');
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Close(']');
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    Quoted(name);
    out_.append(indented_ ? ": " : ":");
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    BeforeValue();
    Quoted(value);
    return *this;
}

JsonWriter& JsonWriter::StringOrNull(const std::optional<std::string>& value) {
    return value ? String(std::string_view(*value)) : Null();
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
    BeforeValue();
    out_.append(std::to_string(value));
    return *this;
}

JsonWriter& JsonWriter::Double(double value) {
    // Checked before BeforeValue, so a throw leaves the text and the flags as they were.
    if (!std::isfinite(value)) throw ArgumentError("JSON cannot hold NaN or infinity");
    BeforeValue();
    char buf[32];
    // The shortest form of a double takes at most 24 characters, so the buffer suffices; to_chars
    // writes no terminator.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    out_.append(value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_.append("null");
    return *this;
}

void JsonWriter::Quoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out_.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out_.append("\\\""); break;
                case '\\': out_.append("\\\\"); break;
                case '\b': out_.append("\\b"); break;
                case '\f': out_.append("\\f"); break;
                case '\n': out_.append("\\n"); break;
                case '\r': out_.append("\\r"); break;
                case '\t': out_.append("\\t"); break;
                default:
                    if (b < 0x20 || b == 0x7F) {
                        out_.append("\\u00");
                        out_.push_back(kHex[b >> 4]);
                        out_.push_back(kHex[b & 15]);
                    } else {
                        out_.push_back(static_cast<char>(b));
                    }
            }
            ++i;
            continue;
        }
        // A complete, shortest-form, non-surrogate sequence is copied as it is.
        std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        // The length is checked first, which keeps the loop below from reading past the end.
        bool ok = len > 0 && i + len <= s.size();
        char32_t cp = len == 4 ? b & 0x07 : len == 3 ? b & 0x0F : b & 0x1F;
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // E0 80 AF, for example, decodes to 0x2F, which is below 0x800 and so not the shortest
        // form.
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (ok) {
            out_.append(s.substr(i, len));
            i += len;
        } else {
            // Only one byte is passed over, so the next is judged afresh: C3 41 gives U+FFFD and
            // then A.
            out_.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    out_.push_back('"');
}

}  // namespace selvano
