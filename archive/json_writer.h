#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// Writes the exact bytes of the archive's JSON files: UTF-8 without escapes
// for non-ASCII letters; quotation mark, reverse solidus and control
// characters escaped. Indented form: two blanks per level, LF, "key": value,
// empty containers as {} and []; compact form without any white space.
//
// Members come in the order the caller writes them. Invalid UTF-8 in a text
// is written as U+FFFD so the output stays readable.
class JsonWriter {
public:
    explicit JsonWriter(bool indented = true) : indented_(indented) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);

    JsonWriter& String(std::string_view value);
    // None is written as null.
    JsonWriter& StringOrNull(const std::optional<std::string>& value);
    JsonWriter& Int(std::int64_t value);
    // Shortest text that reads back to the same double; throws ArgumentError
    // for NaN and infinities, which JSON cannot hold.
    JsonWriter& Double(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // The text written so far.
    const std::string& Text() const { return out_; }

private:
    void BeforeValue();
    void NewLine();
    void Close(char bracket);
    void Quoted(std::string_view text);

    struct Level {
        bool any = false;
    };
    bool indented_;
    bool afterKey_ = false;
    std::vector<Level> levels_;
    std::string out_;
};

}  // namespace selvano
