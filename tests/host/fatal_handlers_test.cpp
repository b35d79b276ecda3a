/*
 * Checks what reaches the log when something fails that nobody handles: a task's exception dropped
 * unread, an exception leaving a thread, and a crash by signal. The first is only logged and the
 * process goes on; the other two must still end it. Each logging test opens its own log in a
 * temporary folder, then calls FatalHandlers::Install, and reads the file back afterwards.
 */
#include "app/host/fatal_handlers.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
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
        // Nothing calls Get on this task, so its exception is still unread when the block ends and
        // drops the test's reference.
        auto task = Task<int>::Run([]() -> int {
            throw std::runtime_error("dış");
        });
        ASSERT_TRUE(task.WaitFor(std::chrono::seconds(10)));
    }
    // The last reference may be the worker's, dropped just after it finished.
    bool logged = false;
    // Polls for at least 5 seconds in all, 1000 rounds of 5 ms, and stops at the first hit.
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
            // Must be thrown inside the catch block: throw_with_nested takes the exception being
            // handled, here the IoError, as the inner one.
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
    // The statement runs in a child process, so the log is opened and the handlers are installed
    // there; this process survives to read the file.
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

// Fixed so that the expected message can name the address: the write goes one int past it, 4 bytes
// on, hence the 0x7e5500000004 looked for below.
constexpr std::uintptr_t kPage = 0x7e5500000000;

TEST(FatalHandlersDeathTest, ACrashIsLoggedWithItsThreadAndStackAndStillEndsTheProcess) {
    TempDir dir;
    const std::string log = dir / "log.txt";
    EXPECT_EXIT(
        {
            Log::Open(log);
            Log::Write("önce");
            FatalHandlers::Install();
            // A page nothing may touch, at a known address.
            void* page = ::mmap(reinterpret_cast<void*>(kPage), 4096, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (page != reinterpret_cast<void*>(kPage)) std::_Exit(3);
            std::thread([page] {
                // Linux allows 15 characters for a thread name; this one has 13 and is logged
                // whole.
                pthread_setname_np(pthread_self(), "selvano-bozuk");
                *(static_cast<volatile int*>(page) + 1) = 1;
            }).join();
        },
        ::testing::KilledBySignal(SIGSEGV),
        "ÇÖKME: sinyal 11 \\(SIGSEGV\\), adres 0x7e5500000004, iş parçacığı selvano-bozuk");
    const std::string text = ReadFile(log);
    const auto line = text.find(" ms] ÇÖKME: sinyal 11 (SIGSEGV), adres 0x7e5500000004, iş parçacığı selvano-bozuk\n");
    // The searches below start from this position, so they mean nothing unless the crash line was
    // found.
    ASSERT_NE(line, std::string::npos) << text;
    // The line reads as the log's others, and the stack follows it.
    EXPECT_EQ(text.rfind("\n[", line), text.find('\n')) << text;
    // Searched from the crash line on, so the frame of the test binary has to come after it.
    EXPECT_NE(text.find("host_tests(+0x", line), std::string::npos) << text;
}

}  // namespace
}  // namespace selvano
