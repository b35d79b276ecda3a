/*
 * Pins down the exact text of numbers, millimetres, seconds, dates and times as the operator reads
 * them: decimal comma, narrow no-break space between thousands, ties rounded to the even digit.
 * Number formats run from a table of small callables, one test per row. Date and time checks
 * switch the process to a fixed time zone and restore it afterwards.
 */
#include "app/services/fmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "core/base/errors.h"

using namespace selvano;

namespace {

// A std::string rather than a bare literal, so that the table can join it to literals with +.
const std::string N = "\u202F";  // narrow no-break space

// The call is wrapped in a function so that formatters with different arguments share one table,
// and it runs inside the test rather than while the table is built.
struct FmtCase {
    const char* name;
    std::function<std::string()> format;
    std::string expected;
};

class FmtText : public ::testing::TestWithParam<FmtCase> {};

TEST_P(FmtText, Formats) { EXPECT_EQ(GetParam().format(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FmtText,
    ::testing::Values(
        FmtCase{"IntGroupsAndRoundsHalfToEven", [] { return Fmt::Int(1234567.5); }, "1" + N + "234" + N + "568"},
        FmtCase{"IntNegative", [] { return Fmt::Int(-1500); }, "-1" + N + "500"},
        FmtCase{"IntHalfDown", [] { return Fmt::Int(2.5); }, "2"},
        FmtCase{"IntHalfUp", [] { return Fmt::Int(3.5); }, "4"},
        FmtCase{"IntThreeDigits", [] { return Fmt::Int(999.4); }, "999"},
        FmtCase{"IntCarryIntoGroup", [] { return Fmt::Int(999.5); }, "1" + N + "000"},
        FmtCase{"IntLarge", [] { return Fmt::Int(1e15); }, "1" + N + "000" + N + "000" + N + "000" + N + "000" + N + "000"},
        FmtCase{"IntSmallNegativeHasNoSign", [] { return Fmt::Int(-0.4); }, "0"},
        FmtCase{"DecHalfToEven", [] { return Fmt::Dec(2.25, 1); }, "2,2"},
        FmtCase{"DecTwo", [] { return Fmt::Dec(3.14159, 2); }, "3,14"},
        FmtCase{"DecNoGrouping", [] { return Fmt::Dec(1234.5, 1); }, "1234,5"},
        FmtCase{"DecZeroDecimals", [] { return Fmt::Dec(2.5, 0); }, "2"},
        FmtCase{"DecNegative", [] { return Fmt::Dec(-1.25, 1); }, "-1,2"},
        FmtCase{"DecPads", [] { return Fmt::Dec(7, 3); }, "7,000"},
        FmtCase{"DecHuge", [] { return Fmt::Dec(1e16, 2); }, "10000000000000000,00"},
        FmtCase{"DecNegativeZero", [] { return Fmt::Dec(-0.04, 1); }, "0,0"},
        FmtCase{"MmNearWhole", [] { return Fmt::Mm(35.02); }, "35"},
        FmtCase{"MmNearWholeBelow", [] { return Fmt::Mm(34.96); }, "35"},
        FmtCase{"MmFraction", [] { return Fmt::Mm(50.8); }, "50,8"},
        FmtCase{"MmJustOutside", [] { return Fmt::Mm(35.06); }, "35,1"},
        FmtCase{"SecRounds", [] { return Fmt::Sec(1234); }, "1,2 sn"},
        FmtCase{"SecHalfToEven", [] { return Fmt::Sec(1250); }, "1,2 sn"},
        FmtCase{"SecLong", [] { return Fmt::Sec(61000); }, "61,0 sn"}),
    [](const auto& info) { return std::string(info.param.name); });

// Accepted counts run from 0 to 15, with the refusals tested just outside both ends. The table's
// suite is registered as Cases/FmtText, so plain tests can use the name FmtText beside it.
TEST(FmtText, DecimalCountOutsideRangeIsRefused) {
    EXPECT_THROW(Fmt::Dec(1, -1), ArgumentError);
    EXPECT_THROW(Fmt::Dec(1, 16), ArgumentError);
    EXPECT_EQ(Fmt::Dec(0.5, 15), "0,500000000000000");
}

TEST(FmtText, TimesShowInTheComputersZone) {
    const char* old = std::getenv("TZ");
    // Copied before TZ is changed, since setenv may invalidate the text getenv pointed to.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC-3", 1);  // POSIX form: three hours east of UTC
    tzset();
    // Three hours on from 23:30 UTC is 02:30 the next day, so the date must move along with the
    // time.
    auto late = *TimeStamp::ParseIso("2025-01-15T23:30:00Z");
    // 14:03 at +05:00 is 09:03 UTC and 12:03 local; the seconds are cut off, not rounded.
    auto other = *TimeStamp::ParseIso("2025-03-05T14:03:22.9+05:00");
    EXPECT_EQ(Fmt::Time(late), "02:30");
    EXPECT_EQ(Fmt::Date(late), "16.01.2025");
    EXPECT_EQ(Fmt::Time(other), "12:03");
    EXPECT_EQ(Fmt::Date(other), "05.03.2025");
    // A variable that was not set is removed again rather than left defined, and tzset then makes
    // the C library read the restored zone.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
