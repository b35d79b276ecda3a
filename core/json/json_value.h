#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvano {

// One parsed JSON value. Numbers keep their literal text so that each
// member type can convert them with its own width and range rules; objects
// keep their members in document order, duplicates included.
struct JsonValue {
    enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };

    Kind Type = Kind::Null;
    // String: the decoded UTF-8 text. Number: the literal as written.
    std::string Text;
    std::vector<JsonValue> Items;
    std::vector<std::pair<std::string, JsonValue>> Members;
    // Where the value starts, 1-based, columns in bytes.
    std::uint32_t Line = 0;
    std::uint32_t Column = 0;

    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    // Greatest nesting of arrays and objects, the root counting as 1.
    static constexpr int MaxDepth = 64;

    // Strict JSON (no comments, no trailing commas, valid UTF-8, nothing but
    // white space after the root). A UTF-8 byte-order mark at the very start
    // is skipped. Throws JsonFormatError.
    static JsonValue Parse(std::string_view text);

    // "(satır L, sütun C)" for failure messages about this value.
    std::string Where() const;
};

}  // namespace selvano
