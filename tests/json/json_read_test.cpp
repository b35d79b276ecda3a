/*
 * Feeds JSON text to CoreJson::Read and checks either the record that comes back or the error
 * thrown. ReadSample unwraps the optional result so that tests can inspect members directly.
 * Documents that must be refused sit in one parameter table and share a single test body, which
 * checks the error type and the start of its message. The records and their member tables come
 * from json_test_records.h, so a changed default there shifts the expectations here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/json/json_test_records.h"

namespace selvano::testing {
namespace {

Sample ReadSample(std::string_view text) {
    auto s = CoreJson::Read<Sample>(text);
    // A root of null reads as an empty optional, so throwing here keeps callers from dereferencing
    // nothing.
    if (!s) throw std::logic_error("null document");
    return *s;
}

TEST(JsonRead, MissingUnknownAndCaseDifferentMembers) {
    Sample plain = ReadSample(R"({"name": "x", "count": 3})");
    EXPECT_EQ(plain.Name, "x");
    EXPECT_EQ(plain.Count, 3);
    EXPECT_FALSE(plain.Note);
    // An absent member leaves the record's own initializer in place. Tags starts as an engaged
    // empty list and stays one, while Note starts empty and stays empty.
    ASSERT_TRUE(plain.Tags);
    EXPECT_TRUE(plain.Tags->empty());

    // Unknown members are skipped whatever they hold; names match with case.
    Sample extra = ReadSample(
        R"({"comment": {"a": [1, {"b": null}]}, "name": "x", "Count": 9, "COUNT": "z", "count": 3,
            "twice": "skipped too"})");
    // Equality of the whole record shows that none of the extra members left a trace. Matching
    // names without case would let "Count" or "COUNT" reach the integer, and the latter holds
    // text. The name "twice" belongs to a member that is only written, so reading skips it even as
    // a string.
    EXPECT_EQ(extra, plain);
}

TEST(JsonRead, NullsAndEmptyContainers) {
    Sample s = ReadSample(R"({"tags": null, "note": null, "range": null, "names": {}})");
    EXPECT_FALSE(s.Tags);  // null drops even a non-empty default
    EXPECT_FALSE(s.Note);
    EXPECT_FALSE(s.Range);
    ASSERT_TRUE(s.Names);
    EXPECT_TRUE(s.Names->empty());

    // Null and [] stay distinct: the first gives no list, the second a list without elements.
    Sample empty = ReadSample(R"({"tags": []})");
    ASSERT_TRUE(empty.Tags);
    EXPECT_TRUE(empty.Tags->empty());

    // Whitespace around the root is allowed, and a null root gives no record at all rather than
    // one full of defaults.
    EXPECT_FALSE(CoreJson::Read<Sample>(" null "));
}

TEST(JsonRead, NumbersPerMemberType) {
    // Underflow is accepted where overflow is an error: 1e-50 lies below the smallest float and
    // -1e-400 below the smallest double, so both become zero. The value of "big" is exactly the
    // lowest 64-bit integer, whose magnitude has no positive counterpart in that type.
    Sample s = ReadSample(R"({"ratio": 50, "gain": 1e-50, "maybe_ratio": -1e-400, "big": -9223372036854775808,
                               "count": -0, "kind": 7})");
    EXPECT_EQ(s.Ratio, 50.0);
    EXPECT_EQ(s.Gain, 0.0f);  // below the smallest float: zero
    ASSERT_TRUE(s.MaybeRatio);
    EXPECT_EQ(*s.MaybeRatio, 0.0);
    // Since -0.0 == 0.0 holds, the comparison above cannot see the sign; signbit shows that
    // underflow kept it.
    EXPECT_TRUE(std::signbit(*s.MaybeRatio));
    EXPECT_EQ(s.Big, INT64_MIN);
    EXPECT_EQ(s.Count, 0);
    EXPECT_EQ(static_cast<int>(s.Kind), 7);  // any integer of the range

    // Text is accepted for a floating-point member only as one of these names in this spelling;
    // the error table refuses "nan", "Inf" and "1.5".
    Sample named = ReadSample(R"({"ratio": "-Infinity", "gain": "NaN", "weights": ["Infinity", 2]})");
    EXPECT_EQ(named.Ratio, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(named.Gain));
    EXPECT_EQ(named.Weights, (std::vector<float>{std::numeric_limits<float>::infinity(), 2.0f}));
}

TEST(JsonRead, DuplicatesLastWinsMapKeepsFirstPosition) {
    // The second "tr" replaces the value "a" in place, so the order is tr, en and not en, tr.
    Sample s = ReadSample(R"({"count": 1, "names": {"tr": "a", "en": "b", "tr": "c"}, "count": 2})");
    EXPECT_EQ(s.Count, 2);
    ASSERT_TRUE(s.Names);
    // Copying the entries into a vector of pairs makes the comparison cover their order as well as
    // their content.
    std::vector<std::pair<std::string, std::string>> entries(s.Names->begin(), s.Names->end());
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"tr", "c"}, {"en", "b"}}));
}

TEST(JsonRead, ByteOrderMarkSkippedAtStartOnly) {
    EXPECT_EQ(ReadSample("\xEF\xBB\xBF{\"count\": 4}").Count, 4);
    std::istringstream stream("\xEF\xBB\xBF{\"count\": 5}");
    EXPECT_EQ(CoreJson::Read<Sample>(stream)->Count, 5);
    // One mark is dropped, and only as the very first bytes. A second mark, or one after a space,
    // counts as ordinary text and is refused.
    EXPECT_THROW(ReadSample("\xEF\xBB\xBF\xEF\xBB\xBF{}"), JsonFormatError);
    EXPECT_THROW(ReadSample(" \xEF\xBB\xBF{}"), JsonFormatError);
}

TEST(JsonRead, DateTimes) {
    Sample s = ReadSample(R"({"when": "2026-11-09T14:03:07.1234567Z"})");
    ASSERT_TRUE(s.When);
    // A trailing Z is read as offset zero, and ToIso writes it back as +00:00. All seven fraction
    // digits survive, down to steps of 100 nanoseconds.
    EXPECT_EQ(s.When->Offset.count(), 0);
    EXPECT_EQ(s.When->ToIso(), "2026-11-09T14:03:07.1234567+00:00");

    // Without an offset the local one applies: the wall-clock time stays.
    auto local = DateTimeOffset::ParseIso("2026-07-01T10:20:30");
    ASSERT_TRUE(local);
    // The first 19 characters end with the seconds. The offset after them depends on the machine's
    // time zone, so it is not compared.
    EXPECT_EQ(local->ToIso().substr(0, 19), "2026-07-01T10:20:30");

    // In order: a day the month lacks, hour 24, a space in place of T, eight fraction digits, a
    // one-digit offset hour, an offset of 15 hours, day-first order and empty text.
    for (const char* bad : {"2026-02-30T00:00:00Z", "2026-11-09T24:00:00Z", "2026-11-09 10:00:00Z",
                            "2026-11-09T10:00:00.12345678Z", "2026-11-09T10:00:00+3:00",
                            "2026-11-09T10:00:00+15:00", "09.11.2026", ""}) {
        EXPECT_FALSE(DateTimeOffset::ParseIso(bad)) << bad;
    }
    // ParseIso reports bad text with an empty optional, but inside a document the same failure
    // must be an error, not an empty When.
    EXPECT_THROW(ReadSample(R"({"when": "yarın"})"), JsonFormatError);
}

// The name becomes the test's suffix through the lambda that closes the table, so it must be
// unique and made of letters, digits or underscores.
struct BadCase {
    const char* name;
    std::string text;
};

class JsonReadErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(JsonReadErrors, FailWithFormatError) {
    try {
        ReadSample(GetParam().text);
        FAIL() << "read without error";
    } catch (const JsonFormatError& e) {
        // With start position 0, rfind can match only at the very beginning, so the result is 0
        // exactly when the message opens with the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("JSON biçim hatası: ", 0), 0u) << e.what();
    }
}

// The outer object counts as the first level, so depth - 1 arrays go inside it: Nested(3) gives
// {"deep": [[]]}. The depth must be at least 1. Sample has no member "deep", so the limit is
// tested on a value that is being skipped.
std::string Nested(int depth) {
    return "{\"deep\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Integer members refuse 300.0 and 3e2 although both are whole numbers. The range cases sit one
// past the limit: 2147483648 for 32 bits and 9223372036854775808 for 64. The value 3.5e38 fits a
// double but not a float, whose largest value is about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonReadErrors,
    ::testing::Values(
        BadCase{"IntegerWithFraction", R"({"count": 300.0})"},
        BadCase{"IntegerWithExponent", R"({"count": 3e2})"},
        BadCase{"IntegerAsString", R"({"count": "300"})"},
        BadCase{"IntegerOutOfRange", R"({"count": 2147483648})"},
        BadCase{"Int64OutOfRange", R"({"big": 9223372036854775808})"},
        BadCase{"OptionalIntegerAsString", R"({"maybe_count": "1"})"},
        BadCase{"FloatAsNumericString", R"({"ratio": "1.5"})"},
        BadCase{"NaNInLowerCase", R"({"ratio": "nan"})"},
        BadCase{"InfinityAbbreviated", R"({"ratio": "Inf"})"},
        BadCase{"DoubleOverflow", R"({"ratio": 1e400})"},
        BadCase{"FloatOverflow", R"({"gain": 3.5e38})"},
        BadCase{"NullForBoolean", R"({"flag": null})"},
        BadCase{"NullForNumber", R"({"count": null})"},
        BadCase{"NullForText", R"({"name": null})"},
        BadCase{"NullListElement", R"({"weights": [1, null]})"},
        BadCase{"BooleanAsNumber", R"({"flag": 1})"},
        BadCase{"TextAsNumber", R"({"name": 5})"},
        BadCase{"ObjectForList", R"({"tags": {}})"},
        BadCase{"ListForRecord", R"({"range": []})"},
        BadCase{"RootOfWrongKind", R"([1, 2])"},
        BadCase{"TrailingCommaInObject", R"({"count": 1,})"},
        BadCase{"TrailingCommaInArray", R"({"tags": ["a",]})"},
        BadCase{"LineComment", "{\"count\": 1 // one\n}"},
        BadCase{"BlockComment", R"({/* c */"count": 1})"},
        BadCase{"TrailingText", R"({"count": 1} x)"},
        BadCase{"TwoRoots", R"({} {})"},
        BadCase{"Empty", ""},
        BadCase{"Unterminated", R"({"count": 1)"},
        BadCase{"UnterminatedString", R"({"name": "abc)"},
        BadCase{"SingleQuotes", R"({'count': 1})"},
        BadCase{"LeadingZero", R"({"count": 01})"},
        BadCase{"LeadingPlus", R"({"count": +1})"},
        BadCase{"BareFraction", R"({"ratio": .5})"},
        BadCase{"NaNLiteral", R"({"ratio": NaN})"},
        BadCase{"RawControlInString", "{\"name\": \"a\tb\"}"},
        BadCase{"BadEscape", R"({"name": "\x41"})"},
        BadCase{"LoneHighSurrogate", R"({"name": "\uD83D"})"},
        BadCase{"LoneLowSurrogate", R"({"name": "\uDE00x"})"},
        BadCase{"InvalidUtf8", "{\"name\": \"\xC3(\"}"},
        BadCase{"EncodedSurrogate", "{\"name\": \"\xED\xA0\x80\"}"},
        BadCase{"DeeperThan64", Nested(65)},
        BadCase{"BadDate", R"({"when": "2026-13-01T00:00:00Z"})"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonRead, DepthOf64IsAccepted) {
    // One object and 63 arrays. Together with the refused depth of 65 this fixes the limit
    // exactly.
    EXPECT_NO_THROW(ReadSample(Nested(64)));
}

TEST(JsonRead, FailureNamesThePlace) {
    try {
        // Lines and columns count from 1. On the third line of the text two spaces, the seven
        // characters of "ratio" with its quotes, a colon and a space fill columns 1 to 11, so the
        // offending value starts at column 12.
        ReadSample("{\n  \"count\": 1,\n  \"ratio\": \"x\"\n}");
        FAIL();
    } catch (const JsonFormatError& e) {
        EXPECT_STREQ(e.what(), "JSON biçim hatası: sayı bekleniyordu (satır 3, sütun 12)");
    }
}

}  // namespace
}  // namespace selvano::testing
