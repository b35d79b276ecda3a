#include "core/imaging/par.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace selvano {
namespace {

// A process-wide pool that grows to the largest budget asked for. It is never
// destroyed: workers may still be parked when static destructors run.
class Pool {
public:
    static Pool& Get() {
        static Pool* pool = new Pool();
        return *pool;
    }

    void Post(std::function<void()> task, int wantWorkers) {
        std::unique_lock lock(mutex_);
        for (; workers_ < wantWorkers; ++workers_) std::thread([this] { Work(); }).detach();
        queue_.push_back(std::move(task));
        lock.unlock();
        ready_.notify_one();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty(); });
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    int workers_ = 0;
};

// One parallel loop. Helpers claim chunk indices until none is left; a helper
// that starts after the loop has ended finds nothing to claim and never touches
// the body, which lives on the caller's stack.
struct Loop {
    const std::function<void(int, int)>* Body = nullptr;
    int Count = 0;
    int Chunks = 0;
    int PerChunk = 0;
    std::atomic<int> Next{0};
    std::mutex Mutex;
    std::condition_variable AllDone;
    int Finished = 0;
    std::exception_ptr Failure;

    void Drain() {
        for (;;) {
            int j = Next.fetch_add(1, std::memory_order_relaxed);
            if (j >= Chunks) return;
            int first = j * PerChunk;
            int last = std::min(Count, first + PerChunk);
            std::exception_ptr failure;
            if (first < last) {
                try {
                    (*Body)(first, last);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            std::lock_guard lock(Mutex);
            if (failure && !Failure) Failure = failure;
            if (++Finished == Chunks) AllDone.notify_all();
        }
    }
};

}  // namespace

void Par::Rows(int count, const std::function<void(int, int)>& body) {
    int budget = Threads.load(std::memory_order_relaxed);
    if (budget <= 1 || count < 64) {
        body(0, count);
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->Body = &body;
    loop->Count = count;
    loop->Chunks = std::min(4 * budget, count);
    loop->PerChunk = (count + loop->Chunks - 1) / loop->Chunks;

    int helpers = std::min(budget, loop->Chunks) - 1;
    for (int i = 0; i < helpers; ++i) {
        Pool::Get().Post([loop] { loop->Drain(); }, budget - 1);
    }
    loop->Drain();

    std::unique_lock lock(loop->Mutex);
    loop->AllDone.wait(lock, [&] { return loop->Finished == loop->Chunks; });
    if (loop->Failure) std::rethrow_exception(loop->Failure);
}

}  // namespace selvano
