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

// One parallel loop. Helpers claim row ranges until none is left; a helper
// that starts after the loop has ended finds nothing to claim and never touches
// the body, which lives on the caller's stack.
struct Loop {
    const std::function<void(int, int)>* Body = nullptr;
    int Count = 0;
    // Fixed chunks of PerChunk rows, numbered by Next; or, with PerChunk 0,
    // tapered chunks from row Next on.
    int Chunks = 0;
    int PerChunk = 0;
    int MinRows = 1;
    int Budget = 1;
    std::atomic<int> Next{0};
    std::mutex Mutex;
    std::condition_variable AllDone;
    int FinishedRows = 0;
    std::exception_ptr Failure;

    bool Claim(int& first, int& last) {
        if (PerChunk > 0) {
            int j = Next.fetch_add(1, std::memory_order_relaxed);
            if (j >= Chunks) return false;
            first = std::min(Count, j * PerChunk);
            last = std::min(Count, first + PerChunk);
            return true;
        }
        int at = Next.load(std::memory_order_relaxed);
        for (;;) {
            if (at >= Count) return false;
            int size = std::max(MinRows, (Count - at) / (2 * Budget));
            int end = Count - at <= size ? Count : at + size;
            if (Next.compare_exchange_weak(at, end, std::memory_order_relaxed)) {
                first = at;
                last = end;
                return true;
            }
        }
    }

    void Drain() {
        int first = 0, last = 0;
        while (Claim(first, last)) {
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
            FinishedRows += last - first;
            if (FinishedRows == Count) AllDone.notify_all();
        }
    }
};

void Run(const std::shared_ptr<Loop>& loop, int helpers) {
    for (int i = 0; i < helpers; ++i) {
        Pool::Get().Post([loop] { loop->Drain(); }, loop->Budget - 1);
    }
    loop->Drain();

    std::unique_lock lock(loop->Mutex);
    loop->AllDone.wait(lock, [&] { return loop->FinishedRows == loop->Count; });
    if (loop->Failure) std::rethrow_exception(loop->Failure);
}

// A loop over count rows to be split, or null when the budget or the row
// count has it run serially; it has then run.
std::shared_ptr<Loop> Begin(int count, const std::function<void(int, int)>& body) {
    int budget = Par::Threads.load(std::memory_order_relaxed);
    if (budget <= 1 || count < 64) {
        body(0, count);
        return nullptr;
    }
    auto loop = std::make_shared<Loop>();
    loop->Body = &body;
    loop->Count = count;
    loop->Budget = budget;
    return loop;
}

}  // namespace

void Par::Rows(int count, const std::function<void(int, int)>& body) {
    auto loop = Begin(count, body);
    if (!loop) return;
    loop->Chunks = std::min(4 * loop->Budget, count);
    loop->PerChunk = (count + loop->Chunks - 1) / loop->Chunks;
    Run(loop, std::min(loop->Budget, loop->Chunks) - 1);
}

void Par::RowsTapered(int count, int minRows, const std::function<void(int, int)>& body) {
    auto loop = Begin(count, body);
    if (!loop) return;
    loop->MinRows = std::max(1, minRows);
    Run(loop, std::min(loop->Budget, (count + loop->MinRows - 1) / loop->MinRows) - 1);
}

}  // namespace selvano
