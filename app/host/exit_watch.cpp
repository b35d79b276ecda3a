/*
 * Ends the process from a detached timer thread once the bound given to Arm has run out. Arm,
 * SetCode and Stage meet in one lock-guarded state: the first Arm starts the timer, and the other
 * two may change the exit code and the step name right up to the moment the timer reads them.
 */
#include "app/host/exit_watch.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/services/log.h"

namespace selvano {

namespace {

struct WatchState {
    std::mutex Lock;
    bool Armed = false;
    int Code = 0;
    std::string Stage = "pencere kapandı";
};

WatchState& State() {
    // Never destroyed: the watch may fire while the process tears down.
    static auto* state = new WatchState;
    return *state;
}

}  // namespace

void ExitWatch::Arm(std::chrono::milliseconds bound) {
    WatchState& state = State();
    {
        std::lock_guard lock(state.Lock);
        if (state.Armed) return;
        state.Armed = true;
    }
    std::thread([bound, &state] {
        std::this_thread::sleep_for(bound);
        int code = 0;
        std::string stage;
        {
            std::lock_guard lock(state.Lock);
            code = state.Code;
            stage = state.Stage;
        }
        Log::Write("kapanış " + std::to_string(bound.count()) + " ms içinde bitmedi (" + stage +
                   "); kalan iş bırakıldı, program çıkıyor");
        // _exit runs no destructors or atexit handlers and flushes no stdio buffers, so the
        // buffers are written out first.
        std::fflush(nullptr);
        ::_exit(code);
    }).detach();
}

void ExitWatch::SetCode(int code) {
    std::lock_guard lock(State().Lock);
    State().Code = code;
}

void ExitWatch::Stage(const std::string& what) {
    std::lock_guard lock(State().Lock);
    State().Stage = what;
}

}  // namespace selvano
