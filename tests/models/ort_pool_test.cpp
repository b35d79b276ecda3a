/*
 * Checks a pool of ONNX Runtime sessions by opening real model files and counting the openings.
 * Requests go in through Get, which hands out a shared session, or Run, which calls a function
 * with one; either opens a model at its first use. A fixture builds a fresh pool over the test
 * model folder for its tests, while the missing-file test works in a temporary folder and the
 * options test uses the plain pool. Results are judged by opening counts, session pointers, time
 * totals and the output of a model that adds one to its input.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/models/ort_pool.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ModelEntry Entry(const char* id, const char* file) {
    ModelEntry e;
    e.Id = id;
    e.File = file;
    return e;
}

// "light" and "vitmatte-s" share one file, so a difference between them comes from how the pool
// treats the id, not from the model. "broken" names a file that the runtime refuses to load.
ModelManifest TestManifest() {
    ModelManifest m;
    m.Models.push_back(Entry("light", "add_one.onnx"));
    m.Models.push_back(Entry("vitmatte-s", "add_one.onnx"));
    m.Models.push_back(Entry("yunet", "yunet/face_detection_yunet_2023mar.onnx"));
    m.Models.push_back(Entry("broken", "gen/broken.onnx"));
    return m;
}

// Counts the openings; the sessions are real.
class CountingPool : public OrtPool {
public:
    using OrtPool::OrtPool;
    // Atomic because openings can be made on the threads of the callers, several at a time.
    std::atomic<int> Opened{0};

protected:
    // Counts before passing the call on, so an opening that throws is counted too. The tests with
    // "broken" depend on this.
    SessionPtr Open(const std::string& path, const Ort::SessionOptions& options) override {
        ++Opened;
        return OrtPool::Open(path, options);
    }
};

// Feeds a row of three equal values and returns the first output, so 2.5 gives 3.5.
float AddOne(Ort::Session& session, float x) {
    std::array<float, 3> in{x, x, x};
    std::array<std::int64_t, 2> shape{1, 3};
    auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    // The tensor borrows the array and does not copy it, so `in` has to stay alive until Run has
    // returned.
    Ort::Value v = Ort::Value::CreateTensor<float>(memory, in.data(), in.size(), shape.data(), shape.size());
    const char* inputs[] = {"x"};
    const char* outputs[] = {"y"};
    auto out = session.Run(Ort::RunOptions{nullptr}, inputs, &v, 1, outputs, 1);
    return out[0].GetTensorData<float>()[0];
}

// GoogleTest builds a new fixture object for each test, so the opening count and the remembered
// sessions start empty.
class OrtPoolTest : public ::testing::Test {
protected:
    CountingPool pool{ModelStore(SELVANO_TEST_MODEL_DIR, TestManifest()), OrtOptions{1, false}};
};

// The id has to begin with a whole heavy prefix in the same case: "birefnet-lite-dc" matches,
// "biref" is too short, "Birefnet-lite" differs in its first letter, and an empty id matches
// nothing.
TEST(OrtPoolHeavy, ByPrefixCaseSensitive) {
    struct Case {
        const char* Id;
        bool Heavy;
    };
    for (Case c : {Case{"birefnet-lite-dc", true}, {"birefnet-lite", true}, {"birefnet", true},
                   {"vitmatte-s", true}, {"vitmatte", true}, {"modnet-int8", false}, {"yunet", false},
                   {"biref", false}, {"Birefnet-lite", false}, {"", false}})
        EXPECT_EQ(OrtPool::IsHeavy(c.Id), c.Heavy) << c.Id;
}

TEST_F(OrtPoolTest, ConcurrentRequestsShareOneOpening) {
    constexpr int n = 8;
    // Holds the threads until all eight have arrived, so their requests meet while the model is
    // still closed.
    std::latch start(n);
    std::vector<OrtPool::SessionPtr> got(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes its own element of a vector that no longer grows, so no lock is
            // needed; the joins make the results visible to the checks.
            got[i] = pool.Get("light");
        });
    for (auto& t : threads) t.join();

    EXPECT_EQ(pool.Opened.load(), 1);
    for (const auto& s : got) EXPECT_EQ(s.get(), got[0].get());
    EXPECT_EQ(AddOne(*got[0], 2.5f), 3.5f);
    auto load = pool.LoadMs();
    ASSERT_EQ(load.size(), 1u);
    EXPECT_GE(load.at("light"), 0.0);
}

TEST_F(OrtPoolTest, LightRunsOverlap) {
    // Each call waits inside until all three are inside: only possible when
    // they run at the same time.
    constexpr int n = 3;
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    auto body = [&](Ort::Session& s) {
        std::unique_lock lock(m);
        ++inside;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the next call come in. The limit turns a pool
        // that runs light calls one by one into a result of -1 and a failed check instead of a
        // hang.
        bool all = cv.wait_for(lock, 10s, [&] { return inside == n; });
        lock.unlock();
        return all ? AddOne(s, 1) : -1.0f;
    };
    std::vector<std::future<float>> results;
    // The async policy forces a thread per call. A deferred call would run inside get(), one after
    // another, and could not overlap.
    for (int i = 0; i < n; ++i)
        results.push_back(std::async(std::launch::async, [&] { return pool.Run("light", body); }));
    for (auto& r : results) EXPECT_EQ(r.get(), 2.0f);
}

TEST_F(OrtPoolTest, HeavyRunsOneAtATime) {
    constexpr int n = 3;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::latch start(n);
    auto body = [&](Ort::Session& s) {
        int now = ++inside;
        int seen = most.load();
        // Raises the maximum without a lock: a failed exchange reloads `seen`, so the loop ends
        // when this value is stored or another thread has stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Long enough for the other callers to reach the gate.
        std::this_thread::sleep_for(50ms);
        float y = AddOne(s, 1);
        // Counts itself out while still inside the gate; done later, the next caller could see 2
        // although the runs do not overlap.
        --inside;
        return y;
    };
    std::vector<std::future<float>> results;
    for (int i = 0; i < n; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return pool.Run("vitmatte-s", body);
        }));
    for (auto& r : results) EXPECT_EQ(r.get(), 2.0f);
    // The three calls start together and stay 50 ms inside, so without a gate this would show 2 or
    // 3.
    EXPECT_EQ(most.load(), 1);
    // Every call's own time is counted.
    EXPECT_GE(pool.RunMs(), 150.0);
}

TEST_F(OrtPoolTest, FailingHeavyFunctionFreesTheGate) {
    EXPECT_THROW(pool.Run("vitmatte-s",
                          [](Ort::Session&) -> int {
                              std::this_thread::sleep_for(20ms);
                              throw std::domain_error("boom");
                          }),
                 std::domain_error);
    // A run that ends in an exception still adds its time, here the 20 ms slept before the throw.
    EXPECT_GE(pool.RunMs(), 20.0);
    // From another thread, so a gate left taken shows as a timeout, not a
    // self-deadlock.
    auto next = std::async(std::launch::async, [&] {
        return pool.Run("vitmatte-s", [](Ort::Session& s) { return AddOne(s, 0); });
    });
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(next.get(), 1.0f);
}

TEST(OrtPoolMissing, FailsEveryTimeUntilDisposed) {
    // The process id keeps test runs side by side out of each other's folder; what an earlier
    // process with the same id left is removed first.
    fs::path dir = fs::temp_directory_path() / ("selvano-pool-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    CountingPool pool{ModelStore(dir.string(), TestManifest()), OrtOptions{1, false}};
    const std::string path = (dir / "yunet" / "face_detection_yunet_2023mar.onnx").string();
    const std::string head = "model eksik: yunet (" + path + ").";

    // The first attempt finds no file. The copy made after it would let the second succeed if the
    // pool looked at the disk again, so both have to fail with the same message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            pool.Run("yunet", [](Ort::Session&) { return 0; });
            ADD_FAILURE() << "no failure";
        } catch (const ModelMissingError& e) {
            std::string message = e.what();
            EXPECT_EQ(message.substr(0, head.size()), head);
            EXPECT_NE(message.find("SELVANO_MODELS"), std::string::npos) << "hint";
            EXPECT_NE(message.find(dir.string()), std::string::npos) << "names the folder";
            EXPECT_EQ(e.Path(), path);
        }
        // A file copied in later is not picked up by this pool.
        fs::create_directories(dir / "yunet");
        // Puts the small adding model under the other model's name, so that a later result shows
        // this file was opened. Overwriting is needed because the loop copies twice.
        fs::copy_file(fs::path(SELVANO_TEST_MODEL_DIR) / "add_one.onnx", path,
                      fs::copy_options::overwrite_existing);
    }
    // The missing file is noticed before Open is reached, so nothing is counted.
    EXPECT_EQ(pool.Opened.load(), 0);

    // Dispose also forgets the remembered failure: the next Get looks at the disk again and opens
    // the copied file.
    pool.Dispose();
    EXPECT_EQ(AddOne(*pool.Get("yunet"), 1), 2.0f);
    EXPECT_EQ(pool.Opened.load(), 1);
    fs::remove_all(dir);
}

TEST_F(OrtPoolTest, OtherFailuresPassThrough) {
    try {
        pool.Get("nope");
        ADD_FAILURE() << "no failure";
    } catch (const KeyNotFoundError& e) {
        EXPECT_STREQ(e.what(), "model yok: nope");
    }
    // A file the runtime refuses keeps failing with the runtime's error.
    EXPECT_THROW(pool.Get("broken"), Ort::Exception);
    EXPECT_THROW(pool.Get("broken"), Ort::Exception);
    // The second request got the remembered error without another opening, and the unknown id did
    // not reach Open at all.
    EXPECT_EQ(pool.Opened.load(), 1);
}

TEST_F(OrtPoolTest, DisposeClosesOnlyOpenedSessions) {
    OrtPool::SessionPtr held = pool.Get("light");
    EXPECT_THROW(pool.Get("broken"), Ort::Exception);
    pool.Dispose();
    // A caller still holding a session may finish with it.
    EXPECT_EQ(AddOne(*held, 1), 2.0f);
    // `held` keeps the old session alive, so its address cannot be reused and different pointers
    // do mean different sessions.
    EXPECT_NE(pool.Get("light").get(), held.get());
    // Light, broken and light again make three openings.
    EXPECT_EQ(pool.Opened.load(), 3);
    EXPECT_EQ(pool.LoadMs().count("light"), 1u);
}

TEST_F(OrtPoolTest, ReopenOpensEveryIdAskedForAgain) {
    OrtPool::SessionPtr held = pool.Get("light");
    EXPECT_THROW(pool.Get("broken"), Ort::Exception);
    // Opens at once the ids asked for so far, including the one that failed, and keeps that new
    // failure for the next Get instead of throwing it here: 2 openings before plus 2 now make 4.
    pool.Reopen();
    EXPECT_EQ(pool.Opened.load(), 4) << "light and broken once more";
    EXPECT_EQ(AddOne(*held, 1), 2.0f) << "a caller's session lives on";
    OrtPool::SessionPtr fresh = pool.Get("light");
    EXPECT_NE(fresh.get(), held.get());
    EXPECT_EQ(AddOne(*fresh, 1), 2.0f);
    EXPECT_THROW(pool.Get("broken"), Ort::Exception);
    EXPECT_EQ(pool.Opened.load(), 4) << "nothing opened on demand after it";
}

TEST(OrtPoolOptions, DefaultThreadsAndLowMemoryOpen) {
    // Each set of options has to serve a light and a heavy id, as the two take different ways
    // through Run.
    for (OrtOptions o : {OrtOptions{0, false}, OrtOptions{2, true}, OrtOptions{}}) {
        OrtPool pool(ModelStore(SELVANO_TEST_MODEL_DIR, TestManifest()), o);
        EXPECT_EQ(pool.Run("light", [](Ort::Session& s) { return AddOne(s, 4); }), 5.0f);
        EXPECT_EQ(pool.Run("vitmatte-s", [](Ort::Session& s) { return AddOne(s, 4); }), 5.0f);
    }
}

}  // namespace
}  // namespace selvano
