/*
 * Drives JsonWriter call by call and checks its text in the indented and the compact Archive form.
 * Unlike the CoreJson output, this form leaves printable non-ASCII characters unescaped. Where
 * escaping matters, nlohmann::json reads the text back as an independent parser.
 */
#include "core/json/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/errors.h"

using namespace selvano;

namespace {

// Each Key is followed by exactly one value or container, and every Begin has its End. The same
// calls serve both forms, so only layout may differ.
void WriteSample(JsonWriter& w) {
    w.BeginObject();
    w.Key("a").Int(-3);
    w.Key("b").BeginArray().Bool(true).Null().Double(0.1).EndArray();
    w.Key("c").BeginObject().EndObject();
    w.Key("d").BeginArray().BeginObject().Key("e").StringOrNull(std::nullopt).EndObject().EndArray();
    w.EndObject();
}

TEST(JsonWriter, IndentedAndCompactForms) {
    JsonWriter indented(JsonWriter::Archive());
    WriteSample(indented);
    EXPECT_EQ(indented.Text(),
              "{\n  \"a\": -3,\n  \"b\": [\n    true,\n    null,\n    0.1\n  ],\n  \"c\": {},\n"
              "  \"d\": [\n    {\n      \"e\": null\n    }\n  ]\n}");
    JsonWriter compact(JsonWriter::Archive(false));
    WriteSample(compact);
    EXPECT_EQ(compact.Text(), R"({"a":-3,"b":[true,null,0.1],"c":{},"d":[{"e":null}]})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
    const std::string text = "\"\\/\b\f\n\r\t\x01\x7f çğıöşü € 𝄞";
    JsonWriter w(JsonWriter::Archive(false));
    w.String(text);
    EXPECT_EQ(w.Text(), "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u007F çğıöşü € 𝄞\"");
    EXPECT_EQ(nlohmann::json::parse(w.Text()).get<std::string>(), text);
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
    // A stray continuation byte, a cut sequence, an overlong form and a
    // UTF-16 surrogate encoded in UTF-8.
    JsonWriter w(JsonWriter::Archive(false));
    // The literal is split because a hex escape swallows any hex digits after it: "\x80b" would
    // not be a byte followed by b.
    w.String("a\x80" "b\xC3" "c\xC0\xAF" "d\xED\xA0\x80" "e");
    auto back = nlohmann::json::parse(w.Text()).get<std::string>();
    EXPECT_EQ(back.find('\x80'), std::string::npos);
    // The check stops at "c", so the number of replacements for the overlong pair stays open.
    EXPECT_TRUE(back.starts_with("a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c")) << back;
    EXPECT_TRUE(back.ends_with("d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "e")) << back;
}

TEST(JsonWriter, RefusesNonFiniteNumbersAndUnbalancedClose) {
    JsonWriter w(JsonWriter::Archive());
    EXPECT_THROW(w.Double(std::numeric_limits<double>::quiet_NaN()), ArgumentError);
    // No object was opened on this writer, so there is nothing to close.
    EXPECT_THROW(w.EndObject(), InvalidOperationError);
}

}  // namespace
