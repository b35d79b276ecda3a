/*
 * Checks how the argument list becomes an AppArgs record: the defaults, a reading of the options
 * together, and the errors. Parsing goes from left to right, an option with a value consumes the
 * argument after it, and bad input raises an ArgumentError whose message starts with the option
 * concerned.
 */
#include "app/host/app_args.h"

#include <gtest/gtest.h>

#include "core/base/errors.h"

namespace selvano {
namespace {

TEST(AppArgsTest, DefaultsWithoutOptions) {
    const AppArgs a = AppArgs::Parse({});
    EXPECT_EQ(a, AppArgs{});
    EXPECT_EQ(a.Width, 1366);
    EXPECT_EQ(a.Height, 768);
    EXPECT_EQ(a.Output, "pdf");
    EXPECT_FALSE(a.ExtraShots);
}

TEST(AppArgsTest, ReadsEveryOption) {
    // The size tolerates spaces around a number and ignores a third part, so this gives 1920 by
    // 1080; the number for --think may carry a plus sign and a trailing space.
    const AppArgs a = AppArgs::Parse({"--log", "/tmp/l.txt", "--folder", "/kart", "--watch", "/sicak", "--archive",
                                      "/arsiv", "--theme", "dark", "--size", " 1920 x1080x7", "--maximized",
                                      "--headless", "--no-lan", "--no-update", "--check-packages", "--auto",
                                      "--shots", "/shots", "--output", "tiff", "--package", "ves6", "--think",
                                      "+250 ", "--edit-demo", "--extra-shots", "--exit"});
    EXPECT_EQ(a.Log, "/tmp/l.txt");
    EXPECT_EQ(a.Folder, "/kart");
    EXPECT_EQ(a.Watch, "/sicak");
    EXPECT_EQ(a.Archive, "/arsiv");
    EXPECT_EQ(a.Theme, "dark");
    EXPECT_EQ(a.Width, 1920);
    EXPECT_EQ(a.Height, 1080);
    EXPECT_TRUE(a.Maximized && a.Headless && a.NoLan && a.NoUpdate && a.CheckPackages && a.Auto && a.EditDemo &&
                a.Exit);
    EXPECT_EQ(a.Shots, "/shots");
    EXPECT_EQ(a.Output, "tiff");
    EXPECT_EQ(a.Package, "ves6");
    EXPECT_EQ(a.Think, 250);
    // Given without a value it stands for all, and the --exit after it is still read as an option
    // of its own.
    EXPECT_EQ(a.ExtraShots, "all");
}

TEST(AppArgsTest, ValueOptionsTakeTheNextArgumentWhateverItIs) {
    // The theme swallows the next argument, so --headless is not seen as a switch.
    const AppArgs a = AppArgs::Parse({"--theme", "--headless"});
    EXPECT_EQ(a.Theme, "--headless");
    EXPECT_FALSE(a.Headless);

    // A folder option at the end yields an empty text and no error, unlike --log in the table
    // below.
    EXPECT_EQ(AppArgs::Parse({"--folder"}).Folder, "");
    // When an option is repeated the last value wins, and negative numbers are accepted.
    EXPECT_EQ(AppArgs::Parse({"--think", "5", "--think", "-7"}).Think, -7);
    // Plain words and arguments with a single dash are passed over; an unknown name with two
    // dashes is an error.
    EXPECT_EQ(AppArgs::Parse({"foto.jpg", "-platform", "--no-lan"}).NoLan, true);
}

struct BadCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Option;
};

class AppArgsBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(AppArgsBadTest, NamesTheOption) {
    try {
        AppArgs::Parse(GetParam().Args);
        FAIL() << "no error";
    } catch (const ArgumentError& e) {
        // Searching backwards from position 0 can match just at the start, so this tests for a
        // prefix.
        EXPECT_EQ(std::string(e.what()).rfind(GetParam().Option, 0), 0u) << e.what();
    }
}

// The size case with eleven digits covers a number that does not fit an int, which must end in the
// same error as text that is no number.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppArgsBadTest,
    ::testing::Values(BadCase{"SizeWithoutHeight", {"--size", "1920"}, "--size"},
                      BadCase{"SizeNotNumbers", {"--size", "axb"}, "--size"},
                      BadCase{"SizeLast", {"--size"}, "--size"},
                      BadCase{"SizeTooLarge", {"--size", "99999999999x1"}, "--size"},
                      BadCase{"ThinkNotNumber", {"--think", "1.5"}, "--think"},
                      BadCase{"ThinkLast", {"--think"}, "--think"},
                      BadCase{"LogLast", {"--headless", "--log"}, "--log"},
                      BadCase{"LogEmpty", {"--log", ""}, "--log"},
                      BadCase{"UnknownOption", {"--genislik", "5"}, "--genislik"},
                      BadCase{"OptionNamesAreCaseSensitive", {"--Headless"}, "--Headless"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace selvano
