#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// Writes indented JSON text (two spaces per level, LF, "name": value) with
// the escaping and number forms of the core records. Not thread-safe; one
// writer per document.
class JsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The member name of the next value inside an object.
    void Name(std::string_view name);

    void Null();
    void Bool(bool v);
    void Int(std::int64_t v);
    // Shortest text that reads back to the same value of its width; NaN and
    // the infinities as the strings "NaN", "Infinity", "-Infinity".
    void Float(float v);
    void Double(double v);
    void String(std::string_view utf8);
    // A string whose characters need no escaping at all (a date-time keeps
    // its "+" of the offset as it is).
    void PlainString(std::string_view ascii);

    const std::string& Text() const { return out_; }
    std::string Take() { return std::move(out_); }

    // A JSON string literal: quote, apostrophe, ampersand, plus, less-than,
    // greater-than, backtick and everything outside printable ASCII as
    // upper-case \uXXXX (UTF-16 units); backslash and the common controls as
    // two-character escapes. Invalid UTF-8 comes out as \uFFFD.
    static void AppendQuoted(std::string& out, std::string_view utf8);

private:
    void BeforeValue();
    void NewLine();

    std::string out_;
    // Per open container: how many items it holds so far.
    std::vector<int> counts_;
    bool afterName_ = false;
};

}  // namespace selvano
