/*
 * Checks Event where calls overlap. Unsubscribe from a second thread must block until a handler
 * already running has returned, and a handler may remove itself or add another from inside its own
 * call.
 */
#include "app/host/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace selvano {
namespace {

using namespace std::chrono_literals;

TEST(EventTest, UnsubscribeWaitsForACallInFlightAndNoneComesAfter) {
    Event<int> event;
    std::latch entered(1);
    std::atomic<bool> release{false}, left{false}, unsubscribed{false};
    std::atomic<int> calls{0};
    const Event<int>::Id id = event.Subscribe([&](int) {
        ++calls;
        entered.count_down();
        while (!release) std::this_thread::sleep_for(1ms);
        left = true;
    });
    std::thread raiser([&] { event.Raise(1); });
    entered.wait();
    std::thread remover([&] {
        event.Unsubscribe(id);
        // What the handler reached may go from here on.
        EXPECT_TRUE(left.load());
        unsubscribed = true;
    });
    // Gives remover time to block in Unsubscribe while the handler still loops. A remover that
    // starts late weakens the check but cannot fail it.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(unsubscribed.load());
    release = true;
    remover.join();
    raiser.join();
    EXPECT_TRUE(unsubscribed.load());
    event.Raise(2);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(event.Count(), 0u);
}

TEST(EventTest, AHandlerRemovesItselfOrSubscribesAnotherWhileItRuns) {
    Event<> event;
    int own = 0, added = 0;
    Event<>::Id id = 0;
    id = event.Subscribe([&] {
        ++own;
        event.Unsubscribe(id);
        event.Subscribe([&] { ++added; });
    });
    event.Raise();
    event.Raise();
    // The handler added during the first Raise is not called by that same Raise, or added would be
    // 2.
    EXPECT_EQ(own, 1);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(event.Count(), 1u);
}

}  // namespace
}  // namespace selvano
