#include "app/host/fatal_handlers.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/host/task.h"
#include "app/services/log.h"
#include "core/base/errors.h"
#include "tests/archive/temp_dir.h"

namespace selvano {
namespace {

using selvano::testing::ReadFile;
using selvano::testing::TempDir;

TEST(FatalHandlersTest, AnUnretrievedTaskFailureIsLoggedAndTheProcessGoesOn) {
    TempDir dir;
    const std::string log = dir / "log.txt";
    Log::Open(log);
    FatalHandlers::Install();
    {
        auto task = Task<int>::Run([]() -> int {
            throw std::runtime_error("dış");
        });
        ASSERT_TRUE(task.WaitFor(std::chrono::seconds(10)));
    }
    // The last reference may be the worker's, dropped just after it finished.
    bool logged = false;
    for (int i = 0; i < 1000 && !logged; ++i) {
        logged = ReadFile(log).find("gözlenmemiş görev hatası: std::runtime_error: dış") != std::string::npos;
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(logged) << ReadFile(log);

    // A failure that was retrieved is not reported again.
    {
        auto task = Task<int>::Run([]() -> int { throw IoError("alındı"); });
        EXPECT_THROW(task.Get(), IoError);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(log).find("alındı"), std::string::npos);
}

TEST(FatalHandlersTest, DescribesNestedFailures) {
    try {
        try {
            throw IoError("disk dolu");
        } catch (...) {
            std::throw_with_nested(InvalidOperationError("kayıt yazılamadı"));
        }
    } catch (...) {
        const std::string text = TaskFailures::Describe(std::current_exception());
        EXPECT_NE(text.find("InvalidOperationError"), std::string::npos) << text;
        EXPECT_NE(text.find("kayıt yazılamadı ---> selvano::IoError: disk dolu"), std::string::npos) << text;
    }
}

TEST(FatalHandlersDeathTest, AFailureNothingCaughtIsLoggedWithItsStack) {
    TempDir dir;
    const std::string log = dir / "log.txt";
    EXPECT_DEATH(
        {
            Log::Open(log);
            FatalHandlers::Install();
            std::thread([] { throw ArgumentError("kimse yakalamadı"); }).join();
        },
        "");
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("YAKALANMAMIŞ HATA: selvano::ArgumentError: kimse yakalamadı\n   at "), std::string::npos)
        << text;
}

}  // namespace
}  // namespace selvano
