#include "app/services/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "core/base/errors.h"
#include "tests/archive/temp_dir.h"

using namespace selvano;
using selvano::testing::PutFile;
using selvano::testing::ReadFile;
using selvano::testing::TempDir;

namespace {

TEST(LogLine, RightAlignsMillisecondsInSeven) {
    EXPECT_EQ(Log::Line(12, "başlıyor"), "[     12 ms] başlıyor");
    EXPECT_EQ(Log::Line(0, ""), "[      0 ms] ");
    EXPECT_EQ(Log::Line(1234567, "x"), "[1234567 ms] x");
    EXPECT_EQ(Log::Line(12345678, "x"), "[12345678 ms] x");
    EXPECT_EQ(Log::Line(5, "a\nb"), "[      5 ms] a\nb");
}

// File names come as the disk holds them: bytes that are not UTF-8 text
// are written as \xNN, so the log stays text; Turkish letters stay as they are.
TEST(LogLine, WritesBytesThatAreNotUtf8AsEscapes) {
    struct Case {
        std::string In, Out;
    };
    const Case cases[] = {
        {"kare_\xFF.jpg", "kare_\\xFF.jpg"},
        {"\xC5\x9F\xC5", "ş\\xC5"},                  // a letter cut short at the end
        {"\xC0\xAF", "\\xC0\\xAF"},                  // an overlong slash
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},       // a surrogate
        {"a\x1B[31mb\tc", "a\\x1B[31mb\tc"},          // a terminal escape
        {"İŞÇĞÜÖ ıi € \xF0\x9F\x93\xB7", "İŞÇĞÜÖ ıi € \xF0\x9F\x93\xB7"},
    };
    for (const Case& c : cases) EXPECT_EQ(Log::Line(1, c.In), "[      1 ms] " + c.Out) << c.Out;
}

// The log is process-wide, so its file behaviour is one sequence.
TEST(LogFile, OpensTruncatesAndKeepsConcurrentLinesWhole) {
    Log::Write("before any file");  // dropped, never fails
    Log::Open(std::nullopt);
    Log::Write("still off");

    TempDir dir;
    const std::string path = dir / "new/folder/selvano.log";
    Log::Open(path);
    Log::Write("ilk çalıştırma");
    EXPECT_TRUE(std::regex_match(ReadFile(path), std::regex(R"(\[ {0,6}\d+ ms\] ilk çalıştırma\n)")))
        << ReadFile(path);

    // A second run with the same path starts an empty file.
    Log::Open(path);
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            std::string text = "iş parçacığı " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) Log::Write(text);
        });
    for (auto& th : threads) th.join();

    std::istringstream in(ReadFile(path));
    const std::regex line(R"(\[ *\d+ ms\] iş parçacığı (\d) ([a-h])\2{199})");
    int count = 0;
    std::vector<int> perThread(kThreads);
    for (std::string l; std::getline(in, l); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << "mixed line: " << l;
        ASSERT_EQ(m[2].str()[0] - 'a', std::stoi(m[1].str()));
        ++perThread[std::stoi(m[1].str())];
    }
    EXPECT_EQ(count, kThreads * kLines);
    for (int n : perThread) EXPECT_EQ(n, kLines);
}

TEST(LogFile, UnopenablePathThrows) {
    TempDir dir;
    PutFile(dir / "file", "x");
    EXPECT_THROW(Log::Open(dir / "file/sub/selvano.log"), IoError);
    EXPECT_THROW(Log::Open(dir.Path().string()), IoError);
}

}  // namespace
