#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/base/errors.h"
#include "core/import/import_queue.h"
#include "core/import/importer.h"
#include "import_test_support.h"

namespace selvano {
namespace {

using namespace std::chrono_literals;

// Real frames on disk, decoded by the real importer; the loader only records
// the order and can hold the first decode until the test has arranged the
// queue behind it.
class Frames {
public:
    explicit Frames(int n) {
        const test::Bytes jpeg = test::EncodeJpegOriented(test::Quadrants(24, 16), 6);
        for (int i = 0; i < n; ++i) {
            std::string name = "f";
            name += std::to_string(i);
            name += ".jpg";
            paths_.push_back(dir_.Write(name, jpeg));
        }
    }
    const std::string& operator[](int i) const { return paths_[static_cast<std::size_t>(i)]; }
    const std::vector<std::string>& All() const { return paths_; }
    std::string Path(const std::string& name) const { return dir_.Path(name); }
    std::string Write(const std::string& name, const test::Bytes& b) const { return dir_.Write(name, b); }

private:
    test::ScratchDir dir_;
    std::vector<std::string> paths_;
};

class Recorder {
public:
    // Blocks the decode of `gate` until Open().
    explicit Recorder(std::string gate = {}) : gate_(std::move(gate)) {}

    ImportQueue::Loader Loader() {
        return [this](const std::string& p, const ImportOptions& o) {
            {
                std::unique_lock lock(m_);
                order_.push_back(p);
                cv_.notify_all();
                if (p == gate_) cv_.wait(lock, [&] { return open_; });
            }
            return Importer::Load(p, o);
        };
    }
    void WaitStarted(std::size_t n) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return order_.size() >= n; });
    }
    void Open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> Order() {
        std::lock_guard lock(m_);
        return order_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::string gate_;
    bool open_ = false;
    std::vector<std::string> order_;
};

void WaitAll(ImportQueue& q, const std::vector<std::string>& paths) {
    for (const auto& p : paths) q.Get(p).Wait();
}

TEST(ImportQueueOrder, ListOrderThenRequests) {
    Frames f(6);
    // f0 holds the single worker; everything else is arranged behind it.
    Recorder rec(f[0]);
    ImportQueue q({f[0], f[1], f[2], f[3]}, {}, 1, rec.Loader());
    rec.WaitStarted(1);
    q.Get(f[4]);            // unknown: ahead of the list
    q.Get(f[5]);            // later request wins
    q.Prioritize(f[3]);     // waiting frame to the very front
    rec.Open();
    WaitAll(q, f.All());
    EXPECT_EQ(rec.Order(), (std::vector<std::string>{f[0], f[3], f[5], f[4], f[1], f[2]}));
}

TEST(ImportQueueOrder, PrioritizeOrderRanksListedFramesFirst) {
    Frames f(5);
    Recorder rec(f[0]);
    ImportQueue q({f[0], f[1], f[2], f[3], f[4]}, {}, 1, rec.Loader());
    rec.WaitStarted(1);
    q.Prioritize(f[4]);                              // an earlier boost ranks below
    q.PrioritizeOrder({f[3], "unknown.jpg", f[1], f[0]});  // f0 is running: ignored
    rec.Open();
    WaitAll(q, f.All());
    // The unknown name was never queued: it is not among the decodes.
    EXPECT_EQ(rec.Order(), (std::vector<std::string>{f[0], f[3], f[1], f[4], f[2]}));
}

TEST(ImportQueueEntries, OneEntryPerPathAndResultsKept) {
    Frames f(2);
    Recorder rec;
    const std::string upper = f.Write("F0.jpg", test::ReadFile(f[0]));
    ImportQueue q({f[0], f[1], f[0], upper}, {}, 2, rec.Loader());
    const ImportTask a = q.Get(f[0]);
    EXPECT_EQ(a, q.Get(f[0]));
    EXPECT_EQ(a.Result().ExifOrientation, 6);
    EXPECT_EQ(a.Result().Image.Width(), 16);
    WaitAll(q, {f[1], upper});
    EXPECT_EQ(rec.Order().size(), 3u) << "duplicate decoded once; case matters";
    // A finished frame is answered from its entry, also after cancellation.
    q.Cancel();
    EXPECT_EQ(q.Get(f[0]).Status(), TaskStatus::Succeeded);
    EXPECT_EQ(&q.Get(f[0]).Result(), &a.Result());
}

// A budget of two frames: frames nobody asked for are decoded ahead only
// while they fit and are never dropped; handed-out frames are dropped, the
// least recently wanted first, and decoded again when asked for.
TEST(ImportQueueMemory, KeepsWithinBudgetAndDecodesDroppedFramesAgain) {
    Frames f(6);
    Recorder rec;
    const std::int64_t frame = 24 * 16 * 4;
    ImportQueue q(f.All(), {}, 2, rec.Loader(), frame * 2 + frame / 2);
    std::vector<ImportTask> first;
    for (const auto& p : f.All()) {
        first.push_back(q.Get(p));
        EXPECT_EQ(first.back().Result().Image.Width(), 16);
        EXPECT_LE(q.KeptBytes(), frame * 2 + frame / 2);
    }
    std::vector<std::string> order = rec.Order();
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 6u);
    EXPECT_EQ(order.size(), 6u) << "a frame was decoded twice while consumed in order";

    // The newest two are kept; the first is decoded anew.
    EXPECT_EQ(q.Get(f[5]), first[5]);
    const ImportTask again = q.Get(f[0]);
    EXPECT_NE(again, first[0]);
    EXPECT_EQ(again.Result().Image.Height(), 24);
    EXPECT_EQ(rec.Order().size(), 7u);
    EXPECT_EQ(rec.Order().back(), f[0]);
    // Holders of a dropped frame keep its pixels.
    EXPECT_EQ(first[1].Result().Image.Width(), 16);
    q.Cancel();
    EXPECT_EQ(q.Get(f[1]).Status(), TaskStatus::Cancelled);
}

TEST(ImportQueueEntries, FailuresReachEveryWaiter) {
    Frames f(0);
    const std::string bad = f.Write("bad.jpg", {1, 2, 3});
    const std::string heic = f.Write("x.heic", {1});
    ImportQueue q({bad, heic}, {}, 2);
    for (int i = 0; i < 2; ++i) {
        try {
            q.Get(bad).Result();
            ADD_FAILURE() << "no failure";
        } catch (const InvalidDataError& e) {
            EXPECT_STREQ(e.what(), "çözülemedi: bad.jpg");
        }
    }
    EXPECT_THROW(q.Get(heic).Result(), PlatformNotSupportedError);
    EXPECT_EQ(q.Get(bad).Status(), TaskStatus::Failed);
}

TEST(ImportQueueCancel, WaitingRunningAndUnknownFrames) {
    Frames f(3);
    Recorder rec(f[0]);
    ImportQueue q({f[0], f[1], f[2]}, {}, 1, rec.Loader());
    rec.WaitStarted(1);
    const ImportTask running = q.Get(f[0]);
    const ImportTask waiting = q.Get(f[1]);
    q.Cancel();  // returns while f0 is still held in its decode
    EXPECT_EQ(waiting.Status(), TaskStatus::Cancelled);
    EXPECT_THROW(waiting.Result(), OperationCanceledError);
    EXPECT_EQ(q.Get("new.jpg").Status(), TaskStatus::Cancelled);
    q.Prioritize("other.jpg");
    EXPECT_EQ(q.Get("other.jpg").Status(), TaskStatus::Cancelled) << "nothing queued after cancel";
    rec.Open();
    running.Wait();
    EXPECT_EQ(running.Status(), TaskStatus::Cancelled) << "decode finished after cancel is dropped";
    q.Dispose();
    EXPECT_EQ(rec.Order(), std::vector<std::string>{f[0]});
}

TEST(ImportQueueWorkers, RecommendedConcurrency) {
    constexpr std::int64_t GiB = 1ll << 30;
    struct Case {
        int cpus;
        std::int64_t bytes;
        int want;
    };
    const Case cases[] = {{8, 16 * GiB, 6}, {8, 3 * GiB, 5}, {8, 2 * GiB, 1},          {2, 64 * GiB, 1},
                          {1, 64 * GiB, 1}, {8, 3 * GiB / 2, 1}, {8, GiB, 1},           {64, 256 * GiB, 6},
                          {4, 64 * GiB, 3}, {0, 64 * GiB, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ImportQueue::RecommendedConcurrency(c.cpus, c.bytes), c.want) << c.cpus << " cpus " << c.bytes;
    const int here = ImportQueue::RecommendedConcurrency();
    EXPECT_GE(here, 1);
    EXPECT_LE(here, 6);
}

TEST(ImportQueueWorkers, CountsAndNames) {
    Frames f(1);
    EXPECT_EQ(ImportQueue({}, {}, 0).WorkerCount(), 1);
    EXPECT_EQ(ImportQueue({}, {}, 9).WorkerCount(), 9);
    std::string name;
    ImportQueue q({f[0]}, {}, 1, [&](const std::string& p, const ImportOptions& o) {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        return Importer::Load(p, o);
    });
    q.Get(f[0]).Wait();
    EXPECT_EQ(name, "selvano-dec-0");
}

// 200 frames, four workers, and several threads that request, reprioritise
// and finally cancel at once; every waiter must see a result or cancellation.
TEST(ImportQueueLoad, ManyFramesManyCallers) {
    Frames f(200);
    ImportQueue q(f.All(), {}, 4);
    std::atomic<int> succeeded{0}, cancelled{0}, failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int k = 0; k < 300; ++k) {
                const std::string& p = f[static_cast<int>(rng() % 200)];
                switch (rng() % 4) {
                    case 0: q.Prioritize(p); break;
                    case 1: q.PrioritizeOrder({p, f[static_cast<int>(rng() % 200)]}); break;
                    case 2: q.Get("extra-" + std::to_string(t) + "-" + std::to_string(k % 7) + ".jpg"); break;
                    default: break;
                }
                const ImportTask task = q.Get(p);
                if (k % 10 == 0) task.Wait();
            }
            if (t == 5) q.Cancel();
        });
    for (auto& c : callers) c.join();
    for (int i = 0; i < 200; ++i) {
        const ImportTask task = q.Get(f[i]);
        ASSERT_TRUE(task.WaitFor(60s)) << "frame " << i << " never completed";
        switch (task.Status()) {
            case TaskStatus::Succeeded: ++succeeded; break;
            case TaskStatus::Cancelled: ++cancelled; break;
            default: ++failed; break;
        }
    }
    q.Dispose();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(succeeded + cancelled, 200);
    EXPECT_GT(succeeded.load(), 0);
}

}  // namespace
}  // namespace selvano
