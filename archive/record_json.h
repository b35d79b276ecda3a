#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// Writes the exact bytes of the archive's small JSON files and lines: compact,
// or indented by two spaces with one member per line and no final line break.
// Texts are escaped the same way in both forms: quote, backslash and control
// characters, the HTML-sensitive characters < > & ' ` and everything outside ASCII
// as \uXXXX (upper-case hex, UTF-16 surrogate pairs); bytes that are not
// UTF-8 become U+FFFD.
//
// Not thread-safe; one writer per document.
class JsonOut {
public:
    explicit JsonOut(bool indented) : indented_(indented) {}

    void BeginObject();
    void EndObject();

    JsonOut& Key(std::string_view name);
    void String(std::string_view text);
    void Int(std::int64_t value);
    void Bool(bool value);
    // A number already in its final text.
    void Number(std::string_view text);

    const std::string& Text() const { return out_; }

    // The quoted, escaped form of a text.
    static std::string Quote(std::string_view text);

private:
    void NewLine();

    bool indented_;
    std::string out_;
    // Per open object: whether it has a member yet.
    std::vector<bool> open_;
};

}  // namespace selvano
