/*
 * Checks that a job number survives the trip to text and back, that dates give the right week
 * part, and that typed text is cleaned up or refused as expected. ToString writes the sequence in
 * base 36 and TryParse must return an equal value; TryParse is lenient about separators and case,
 * while IsCanonical takes just the written form. Normalize goes further than TryParse and folds
 * look-alike letters into digits, so its result serves for comparing, not for reading a sequence
 * back. The last test covers the state words of JobState. No state is kept between tests, so they
 * can run in any order.
 */
#include "archive/job_number.h"

#include <gtest/gtest.h>

#include "archive/job_state.h"
#include "core/base/errors.h"

using namespace selvano;
using namespace std::chrono;

namespace {

struct SeqCase {
    const char* name;
    std::int32_t seq;
    const char* text;
};

class JobNumberText : public ::testing::TestWithParam<SeqCase> {};

// The text is checked before it is parsed back, so a formatter and parser that were wrong in the
// same way would still fail here.
TEST_P(JobNumberText, FormatsAndParsesBack) {
    const auto& c = GetParam();
    JobNumber n{"ABC", "2501", c.seq};
    EXPECT_EQ(n.ToString(), std::string("ABC-2501-") + c.text);
    JobNumber back;
    ASSERT_TRUE(JobNumber::TryParse(n.ToString(), back));
    EXPECT_EQ(back, n);
}

// The sequences sit where the width or the digit set changes. 21 * 36 is 756 and gives L0; 1295 is
// 35 * 36 + 35, the last value in two digits; 1296 is 36 * 36 and needs a third; 46655 is 36 * 36
// * 36 - 1. I, L and O are ordinary digits here, with values 18, 21 and 24.
INSTANTIATE_TEST_SUITE_P(Seq, JobNumberText,
                         ::testing::Values(SeqCase{"Zero", 0, "00"}, SeqCase{"One", 1, "01"},
                                           SeqCase{"LetterI", 18, "0I"}, SeqCase{"LetterZ", 35, "0Z"},
                                           SeqCase{"Carry", 36, "10"}, SeqCase{"LetterL", 21 * 36, "L0"},
                                           SeqCase{"LastTwoDigit", 1295, "ZZ"},
                                           SeqCase{"FirstThreeDigit", 1296, "100"},
                                           SeqCase{"Largest", 46655, "ZZZ"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The studio code holds the letter O, so a parser that folded it to zero would fail on the first
// pass. ASSERT stops at the first bad sequence instead of reporting thousands.
TEST(JobNumberText, EverySequenceRoundTrips) {
    for (std::int32_t seq = 0; seq <= JobNumber::MaxSeq; ++seq) {
        JobNumber n{"Z9O", "2653", seq}, back;
        ASSERT_TRUE(JobNumber::TryParse(n.ToString(), back)) << seq;
        ASSERT_EQ(back, n) << n.ToString();
    }
}

TEST(JobNumberText, OutOfRangeSequencesAreRefused) {
    // The catch is written out because EXPECT_THROW cannot look at the message. FAIL inside the
    // try returns from the test, so a call that does not throw is still reported.
    try {
        (void)JobNumber{"ABC", "2501", 46656}.ToString();
        FAIL() << "46656 formatted";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "sıra hane sayısına sığmıyor");
    }
    EXPECT_THROW((void)(JobNumber{"ABC", "2501", -1}.ToString()), ArgumentError);
    // The second argument is the width: short values are padded with zeros on the left, and 36 is
    // refused at width 1 because it is written 10. A negative value is refused even when its
    // digits would fit.
    EXPECT_EQ(JobNumber::Base36(5, 4), "0005");
    EXPECT_THROW(JobNumber::Base36(36, 1), ArgumentError);
    EXPECT_THROW(JobNumber::Base36(-36, 3), ArgumentError);
}

struct WeekCase {
    const char* name;
    year_month_day date;
    const char* week;
};

class JobNumberWeek : public ::testing::TestWithParam<WeekCase> {};

TEST_P(JobNumberWeek, UsesIsoWeekYear) {
    EXPECT_EQ(JobNumber::WeekOf(GetParam().date), GetParam().week);
}

// An ISO week belongs to the year that holds its Thursday. Monday 30 December 2024 has its
// Thursday on 2 January 2025, hence 2501; Saturday 1 January 2000 has its Thursday on 30 December
// 1999, hence 9952. The year part keeps two digits.
INSTANTIATE_TEST_SUITE_P(
    Dates, JobNumberWeek,
    ::testing::Values(WeekCase{"Dec30_2024InNextYear", 2024y / December / 30, "2501"},
                      WeekCase{"Jan3_2021InPreviousYear", 2021y / January / 3, "2053"},
                      WeekCase{"Jan4_2021FirstWeek", 2021y / January / 4, "2101"},
                      WeekCase{"Dec31_2026Week53", 2026y / December / 31, "2653"},
                      WeekCase{"Jan1_2027StillWeek53", 2027y / January / 1, "2653"},
                      WeekCase{"Jan4_2027", 2027y / January / 4, "2701"},
                      WeekCase{"Dec28_2025", 2025y / December / 28, "2552"},
                      WeekCase{"MidYear", 2025y / June / 15, "2524"},
                      WeekCase{"Year2000", 2000y / January / 1, "9952"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobNumberWeek, TakesTheDateAtTheStampsOwnOffset) {
    // 23:30 on Sunday 29 December at -01:00 is already Monday in UTC.
    auto t = TimeStamp::ParseIso("2024-12-29T23:30:00.0000000-01:00");
    ASSERT_TRUE(t);
    // The 29th closes week 52; converting to UTC first would move the date to the 30th and give
    // 2501.
    EXPECT_EQ(JobNumber::WeekOf(*t), "2452");
}

struct NormalizeCase {
    const char* name;
    const char* text;
    const char* normalized;
};

class JobNumberNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(JobNumberNormalize, Canonical) {
    EXPECT_EQ(JobNumber::Normalize(GetParam().text), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JobNumberNormalize,
    ::testing::Values(NormalizeCase{"SeparatorsAndCase", "  abc-2501_0o \t", "ABC250100"},
                      NormalizeCase{"Dots", "fo.t", "F0T"}, NormalizeCase{"Folding", "oil", "011"},
                      NormalizeCase{"TurkishDottedCapitalI", "\xC4\xB0st", "1ST"},
                      NormalizeCase{"TurkishDotlessI", "k\xC4\xB1z", "K1Z"},
                      NormalizeCase{"OtherTurkishLettersDropped", "\xC5\x9E\xC3\xA7\xC3\xB6\xC3\xBC\xC4\x9F" "9", "9"},
                      NormalizeCase{"InvalidUtf8Dropped", "a\xFF\xC3z", "AZ"},
                      NormalizeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobNumberNormalize, StudioCodeMustBeThreeCharacters) {
    EXPECT_EQ(JobNumber::NormalizeStudio("a-b.c"), "ABC");
    EXPECT_EQ(JobNumber::NormalizeStudio(" o1l "), "011");
    // The length is judged after normalizing: the last entry is three letters, but all of them are
    // dropped. The error message quotes the text as it was typed, not the normalized form.
    for (const char* bad : {"fo", "abcd", "", "ş-ç-ğ"}) {
        try {
            JobNumber::NormalizeStudio(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("stüdyo kodu 3 hane base36 olmalı: ") + bad);
        }
    }
}

struct ParseCase {
    const char* name;
    const char* text;
    bool ok;
    JobNumber expected;
};

class JobNumberParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JobNumberParse, ReadsDigitForDigit) {
    const auto& c = GetParam();
    // The target starts with values no case expects. A refused text must therefore reset it to an
    // empty JobNumber, not leave the old content behind.
    JobNumber n{"XXX", "0000", 99};
    EXPECT_EQ(JobNumber::TryParse(c.text, n), c.ok);
    EXPECT_EQ(n, c.expected);
}

// Letters keep their base 36 value here, so LO is 21 * 36 + 24 = 780. With separators removed, a
// text needs three studio, four week and two or three sequence characters. A sub-job suffix
// therefore reads as a third digit: 0A-2 becomes 0A2, which is 10 * 36 + 2 = 362, so callers
// cannot tell the two apart from the parsed value.
INSTANTIATE_TEST_SUITE_P(
    Texts, JobNumberParse,
    ::testing::Values(
        ParseCase{"Plain", "ABC-2501-0I", true, {"ABC", "2501", 18}},
        ParseCase{"LowerCaseWithBlanks", " abc 2501 0i ", true, {"ABC", "2501", 18}},
        ParseCase{"LettersKeepTheirValue", "OIL-2501-LO", true, {"OIL", "2501", 21 * 36 + 24}},
        ParseCase{"DotlessIIsDigitI", "abc-2501-0\xC4\xB1", true, {"ABC", "2501", 18}},
        ParseCase{"ThreeDigits", "ABC-2501-100", true, {"ABC", "2501", 1296}},
        ParseCase{"ThreeDigitsBelow1296", "ABC-2501-010", true, {"ABC", "2501", 36}},
        ParseCase{"FamilySubJob", "ABC-2501-0A-2", true, {"ABC", "2501", 362}},
        ParseCase{"WeekNotDigits", "ABC-25X1-01", false, {}},
        ParseCase{"TooShort", "ABC-2501-0", false, {}},
        ParseCase{"TooLong", "ABC-2501-0000", false, {}},
        ParseCase{"DroppedLetterShortens", "AB\xC3\x87-2501-01", false, {}},
        ParseCase{"Empty", "", false, {}},
        ParseCase{"OnlySeparators", " - - ", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the exact text form may name a folder or file.
TEST(JobNumberCanonical, OnlyTheWrittenFormAndSubJobs) {
    for (const char* ok : {"ABC-2501-0I", "ABC-2501-100", "ABC-2501-ZZZ", "ABC-2501-0A-2", "ABC-2501-0A-12"})
        EXPECT_TRUE(JobNumber::IsCanonical(ok)) << ok;
    // Several of these would be readable as numbers but are not how the number is written. 010
    // means 36, whose written form is 10, and a sub-job suffix may be neither zero nor start with
    // one.
    for (const char* bad : {"../../abc2501xy", "ABC-2501-01/", "ABC/2501/01", "abc-2501-0i", " ABC-2501-0I",
                            "ABC25010I", "ABC-2501-010", "ABC-2501-0A-0", "ABC-2501-0A-02", "ABC-2501-0A-",
                            "ABC-2501-0A-2/..", "-1", "", "ABC-2501-0A-2-1", "ABC-2501-0Ä±"})
        EXPECT_FALSE(JobNumber::IsCanonical(bad)) << bad;
}

// State words are matched exactly, so a capital letter makes a word unknown. Label returns a word
// it has no other text for unchanged, as with silinecek and Islendi.
TEST(JobStateWords, DoneAndLabels) {
    for (const char* s : {"basildi", "dosyalandi", "gonderildi"}) EXPECT_TRUE(JobState::IsDone(s)) << s;
    for (const char* s : {"taslak", "islendi", "iptal", "silinecek", "silindi", "Basildi", ""})
        EXPECT_FALSE(JobState::IsDone(s)) << s;

    EXPECT_EQ(JobState::Label("taslak"), "taslak");
    EXPECT_EQ(JobState::Label("islendi"), "işlendi");
    EXPECT_EQ(JobState::Label("basildi"), "basıldı");
    EXPECT_EQ(JobState::Label("dosyalandi"), "dosyaya kaydedildi");
    EXPECT_EQ(JobState::Label("gonderildi"), "gönderildi");
    EXPECT_EQ(JobState::Label("silinecek"), "silinecek");
    EXPECT_EQ(JobState::Label("Islendi"), "Islendi");
}

}  // namespace
