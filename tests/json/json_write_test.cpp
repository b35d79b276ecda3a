/*
 * Compares the text that CoreJson::Write produces with complete expected literals, for whole
 * records, lists, strings, numbers and dates. Full builds the record that the byte-exact test and
 * the round trip share, and Local builds dates from wall-clock parts. The number cases also read
 * their own output back, which ties the writer to the reader. Because whole texts are compared,
 * reordering the member table in json_test_records.h breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/json/json_test_records.h"

namespace selvano::testing {
namespace {

using namespace std::chrono;


// Takes the wall-clock time at the given offset and stores the matching UTC instant: 14:03:07 at
// 180 minutes becomes 11:03:07. Ticks are units of 100 nanoseconds, so 2500000 means a quarter of
// a second.
DateTimeOffset Local(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ticks,
                     int offsetMinutes) {
    DateTimeOffset t;
    auto local = sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
    // Must be set before Utc, whose value subtracts it.
    t.Offset = minutes{offsetMinutes};
    t.Utc = time_point_cast<DateTimeOffset::Ticks>(local) + DateTimeOffset::Ticks{ticks} - t.Offset;
    return t;
}

// Note is left empty on purpose of the expected text, which has no "note" member; the other
// optional members are engaged.
Sample Full() {
    Sample s;
    s.Name = "ölçü";
    s.Flag = true;
    s.Count = -7;
    // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would
    // change the last digit.
    s.Big = 9007199254740993;
    // An engaged zero is written, unlike an empty optional.
    s.MaybeCount = 0;
    s.Gain = 1.5f;
    s.Ratio = 1.5;
    s.MaybeRatio = std::numeric_limits<double>::quiet_NaN();
    s.Kind = Mode::On;
    s.Tags = std::vector<std::string>{"a", "b"};
    s.Weights = {0.1f, -std::numeric_limits<float>::infinity()};
    s.Names = OrderedMap<std::string>{{"tr", "Türkiye"}, {"en", "Turkey"}};
    s.Timings.Set("Decode", 12.25);
    s.When = Local(2026, 11, 9, 14, 3, 7, 2500000, 180);
    s.Range = Bounds{28.6, std::nullopt};
    s.Rects = {{1, 2.5}, {}};
    return s;
}

TEST(JsonWrite, FullRecordIsByteExact) {
    const char* expected = R"({
  "name": "\u00F6l\u00E7\u00FC",
  "flag": true,
  "count": -7,
  "big": 9007199254740993,
  "maybe_count": 0,
  "gain": 1.5,
  "ratio": 1.5,
  "maybe_ratio": "NaN",
  "kind": 2,
  "tags": [
    "a",
    "b"
  ],
  "weights": [
    0.1,
    "-Infinity"
  ],
  "names": {
    "tr": "T\u00FCrkiye",
    "en": "Turkey"
  },
  "timings": {
    "Decode": 12.25
  },
  "when": "2026-11-09T14:03:07.25+03:00",
  "range": {
    "min": 28.6
  },
  "rects": [
    [
      1,
      2.5
    ],
    []
  ],
  "twice": 3
})";
    EXPECT_EQ(CoreJson::Write(Full()), expected);
}

TEST(JsonWrite, AbsentMembersLeftOutPlainValuesAlwaysWritten) {
    Sample s;
    // Tags starts as an engaged empty list, which would be written as []; only the reset makes it
    // absent.
    s.Tags.reset();
    const char* expected = R"({
  "name": "",
  "flag": false,
  "count": 0,
  "big": 0,
  "gain": 0,
  "ratio": 0,
  "kind": 0,
  "weights": [],
  "timings": {},
  "rects": [],
  "twice": 0
})";
    EXPECT_EQ(CoreJson::Write(s), expected);
}

TEST(JsonWrite, ListsOfRecordsAndNullElements) {
    // Inside a list an empty optional becomes null, since leaving it out would shift the elements
    // after it. As a member of a record it is left out, so a Bounds without values gives {}.
    std::vector<std::optional<Bounds>> list{Bounds{1, 2}, std::nullopt, Bounds{}};
    EXPECT_EQ(CoreJson::Write(list), "[\n  {\n    \"min\": 1,\n    \"max\": 2\n  },\n  null,\n  {}\n]");
}

struct TextCase {
    const char* name;
    std::string in;
    std::string out;
};

class JsonEscape : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonEscape, WritesExpectedLiteral) {
    EXPECT_EQ(CoreJson::Write(GetParam().in), GetParam().out);
}

// Non-ASCII characters are written as UTF-16 escapes. U+1F600 minus 0x10000 is 0xF600; its upper
// ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00. In the invalid text \xC3 lacks
// its continuation byte, so it alone is replaced and the parenthesis after it survives. The
// overlong pair gives one replacement for each byte. The Controls case builds its zero byte
// separately, because a plain literal would end there.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonEscape,
    ::testing::Values(
        TextCase{"Plain", "abc XYZ 09 #/:;=?@[]{}|~", "\"abc XYZ 09 #/:;=?@[]{}|~\""},
        TextCase{"Turkish", "ölçü ığşİĞŞ", "\"\\u00F6l\\u00E7\\u00FC \\u0131\\u011F\\u015F\\u0130\\u011E\\u015E\""},
        TextCase{"HtmlSensitive", "\"'&+<>`", "\"\\u0022\\u0027\\u0026\\u002B\\u003C\\u003E\\u0060\""},
        TextCase{"ShortEscapes", "\\\n\r\t\b\f", "\"\\\\\\n\\r\\t\\b\\f\""},
        TextCase{"Controls", std::string("\x01\x1F\x7F", 3) + std::string(1, '\0'),
                 "\"\\u0001\\u001F\\u007F\\u0000\""},
        TextCase{"AstralAsSurrogates", "\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},
        TextCase{"EuroSign", "\xE2\x82\xAC", "\"\\u20AC\""},
        TextCase{"InvalidUtf8", "a\xC3(\xFF", "\"a\\uFFFD(\\uFFFD\""},
        TextCase{"Overlong", "\xC0\xAF", "\"\\uFFFD\\uFFFD\""}),
    [](const auto& info) { return info.param.name; });

// The two widths have separate texts because the shortest digits that identify a value depend on
// its width.
struct FloatCase {
    const char* name;
    double d;
    float f;
    std::string doubleText;
    std::string floatText;
};

class JsonNumbers : public ::testing::TestWithParam<FloatCase> {};

TEST_P(JsonNumbers, ShortestPerWidth) {
    EXPECT_EQ(CoreJson::Write(GetParam().d), GetParam().doubleText);
    EXPECT_EQ(CoreJson::Write(GetParam().f), GetParam().floatText);
    // Each text reads back to the very same value of its width.
    double d = *CoreJson::Read<double>(GetParam().doubleText);
    float f = *CoreJson::Read<float>(GetParam().floatText);
    // NaN equals nothing, itself included, so it needs its own check.
    if (std::isnan(GetParam().d)) {
        EXPECT_TRUE(std::isnan(d) && std::isnan(f));
    } else {
        // Without the sign check a -0 read back as 0 would pass, as the two compare equal.
        EXPECT_EQ(std::signbit(d), std::signbit(GetParam().d));
        EXPECT_EQ(d, GetParam().d);
        EXPECT_EQ(f, GetParam().f);
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// Widening 0.1f to double exposes its rounding error, hence the long text beside "0.1". The
// product 25 * 0.55 lands just above 13.75 as a double but on 13.75 as a float. The Tiny values
// are the smallest positive ones of each width, where a single digit is enough.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonNumbers,
    ::testing::Values(
        FloatCase{"Whole", 34.0, 34.0f, "34", "34"},
        FloatCase{"OneAndHalf", 1.5, 1.5f, "1.5", "1.5"},
        FloatCase{"Tenth", 0.1, 0.1f, "0.1", "0.1"},
        FloatCase{"FloatWidenedIsNotTenth", double(0.1f), 0.1f, "0.10000000149011612", "0.1"},
        FloatCase{"LastPlace", 25 * 0.55, 25 * 0.55f, "13.750000000000002", "13.75"},
        FloatCase{"NegativeZero", -0.0, -0.0f, "-0", "-0"},
        FloatCase{"Huge", 1e300, 3e38f, "1e+300", "3e+38"},
        FloatCase{"Tiny", 5e-324, 1e-45f, "5e-324", "1e-45"},
        FloatCase{"NaN", std::nan(""), std::nanf(""), "\"NaN\"", "\"NaN\""},
        FloatCase{"Infinity", kInf, kInfF, "\"Infinity\"", "\"Infinity\""},
        FloatCase{"MinusInfinity", -kInf, -kInfF, "\"-Infinity\"", "\"-Infinity\""}),
    [](const auto& info) { return info.param.name; });

// Whole seconds carry no fraction and trailing zeros are dropped: 1000 ticks give .0001. An offset
// of -330 minutes is written as -05:30, with one sign for hours and minutes.
TEST(JsonWrite, DateTimeForms) {
    EXPECT_EQ(Local(2026, 11, 9, 14, 3, 7, 0, 180).ToIso(), "2026-11-09T14:03:07+03:00");
    EXPECT_EQ(Local(2026, 1, 2, 0, 0, 0, 0, 0).ToIso(), "2026-01-02T00:00:00+00:00");
    EXPECT_EQ(Local(2026, 1, 2, 23, 59, 59, 9999999, -330).ToIso(),
              "2026-01-02T23:59:59.9999999-05:30");
    EXPECT_EQ(Local(2026, 1, 2, 0, 0, 0, 1000, 60).ToIso(), "2026-01-02T00:00:00.0001+01:00");
}

TEST(JsonWrite, RoundTripKeepsEveryMember) {
    Sample s = Full();
    std::string text = CoreJson::Write(s);
    auto back = CoreJson::Read<Sample>(text);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->MaybeRatio && std::isnan(*back->MaybeRatio));
    // The NaN has just been checked on its own. Both sides now get the same ordinary value,
    // because otherwise the record comparison could not succeed.
    back->MaybeRatio = s.MaybeRatio = 0.0;
    EXPECT_EQ(*back, s);
    EXPECT_EQ(CoreJson::Write(*back), CoreJson::Write(s));
}

}  // namespace
}  // namespace selvano::testing
