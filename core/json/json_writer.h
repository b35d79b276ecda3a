#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// Writes the exact bytes of a JSON document, value by value, in the order the
// caller writes them. Not thread-safe; one writer per document.
//
// The default form is that of the core records: indented (two spaces per
// level, LF, "name": value, empty containers as {} and []), quote, apostrophe,
// ampersand, plus, less-than, greater-than, backtick and everything outside
// printable ASCII as upper-case \uXXXX, NaN and the infinities as the strings
// "NaN", "Infinity" and "-Infinity". The archive's files use Archive(): UTF-8
// as it is (or every non-ASCII character escaped), only what JSON needs
// escaped, optionally compact, and no room for non-finite numbers.
// Invalid UTF-8 is written as U+FFFD in every form, so the output stays
// readable.
class JsonWriter {
public:
    enum class Letters {
        Core,          // the core records' escapes
        Utf8,          // non-ASCII as it is; quote and backslash escaped
        AsciiEscaped,  // as Utf8, but every non-ASCII character as \uXXXX
    };

    struct Form {
        bool Indented = true;
        Letters Text = Letters::Core;
        // NaN and infinities as named strings; otherwise they are refused
        // with an ArgumentError.
        bool NamedNonFinite = true;
    };

    static constexpr Form Archive(bool indented = true, Letters text = Letters::Utf8) {
        return Form{indented, text, false};
    }

    JsonWriter() = default;
    explicit JsonWriter(Form form) : form_(form) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The member name of the next value inside an object.
    JsonWriter& Key(std::string_view name);

    JsonWriter& Null();
    JsonWriter& Bool(bool v);
    JsonWriter& Int(std::int64_t v);
    // Shortest text that reads back to the same value of its width.
    JsonWriter& Float(float v);
    JsonWriter& Double(double v);
    JsonWriter& String(std::string_view utf8);
    // None is written as null.
    JsonWriter& StringOrNull(const std::optional<std::string>& value);
    // A string whose characters need no escaping at all (a date-time keeps
    // the "+" of its offset as it is).
    JsonWriter& PlainString(std::string_view ascii);

    const std::string& Text() const { return out_; }
    std::string Take() { return std::move(out_); }

    // A JSON string literal of the given letters.
    static void AppendQuoted(std::string& out, std::string_view utf8, Letters text = Letters::Core);

private:
    void BeforeValue();
    void NewLine();
    void Close(char bracket);
    template <class F>
    JsonWriter& Number(F v);

    Form form_;
    std::string out_;
    // Per open container: how many items it holds so far.
    std::vector<int> counts_;
    bool afterKey_ = false;
};

}  // namespace selvano
