#pragma once

#include <onnxruntime_cxx_api.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/models/model_store.h"

namespace selvano {

// Session settings shared by every model of one pool.
struct OrtOptions {
    // Intra-op threads per session; 0 or less leaves the runtime's default.
    int Threads = 4;
    // Arena and memory pattern off for every model, not only the heavy ones.
    bool LowMemory = false;

    bool operator==(const OrtOptions&) const = default;
};

// The model file of an id is not in the model folder. Path() is the file
// that was looked for.
class ModelMissingError : public IoError {
public:
    ModelMissingError(const std::string& message, std::string path)
        : IoError(message), path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// One ONNX Runtime session per model id, opened on first use and shared by
// every caller for the life of the pool.
//
// Thread-safe. The first Get of an id opens its session (milliseconds for the
// detector, seconds for a large matting model) while other callers of that id
// wait; callers of other ids are not held up. A failed opening is kept and
// thrown again to every later request of the id. Inference on a session runs
// concurrently, except for heavy ids, which run one at a time each.
class OrtPool {
public:
    using SessionPtr = std::shared_ptr<Ort::Session>;

    explicit OrtPool(ModelStore store, OrtOptions options = {});
    virtual ~OrtPool();
    OrtPool(const OrtPool&) = delete;
    OrtPool& operator=(const OrtPool&) = delete;

    const ModelStore& Store() const { return store_; }
    const OrtOptions& Options() const { return options_; }

    // The session of the id. Throws KeyNotFoundError for an id the manifest
    // lacks, ModelMissingError when its file is absent, Ort::Exception when
    // the runtime refuses it.
    SessionPtr Get(const std::string& id);

    // Calls fn(session) on the caller's thread and returns its result. A
    // heavy id first waits for its gate, which fn's failure releases too.
    template <typename Fn>
    auto Run(const std::string& id, Fn&& fn) -> std::invoke_result_t<Fn&, Ort::Session&> {
        SessionPtr session = Get(id);
        if (!IsHeavy(id)) {
            RunClock clock(runNs_);
            return fn(*session);
        }
        std::lock_guard gate(Gate(id));
        RunClock clock(runNs_);
        return fn(*session);
    }

    // Milliseconds spent inside Run's functions (gate waits excluded), summed
    // over every thread since the pool was made.
    double RunMs() const { return static_cast<double>(runNs_.load(std::memory_order_relaxed)) / 1e6; }

    // Ids beginning with "birefnet" or "vitmatte" (case-sensitive).
    static bool IsHeavy(std::string_view id);

    // Closes every session that was opened; unopened and failed entries are
    // dropped. Gates and LoadMs stay. Sessions still held by a running call
    // close when it returns.
    void Dispose();

    // Closes every session and opens the ids asked for so far again: what
    // their runs kept (the runtime's arena) goes back and the models stay
    // ready. An opening that fails is kept as by Get. Calls still running
    // finish on the session they hold.
    void Reopen();

    // Milliseconds each opening took, by id.
    std::map<std::string, double> LoadMs() const;

    // The runtime environment of the process, created on first use.
    static Ort::Env& Env();
    // The options a session of this id is created with.
    Ort::SessionOptions SessionOptionsFor(std::string_view id) const;

protected:
    // Creates the session; the one place that touches the file.
    virtual SessionPtr Open(const std::string& path, const Ort::SessionOptions& options);

private:
    // Adds the time from its making to its end, normal or by a throw.
    class RunClock {
    public:
        explicit RunClock(std::atomic<std::int64_t>& sum) : sum_(sum), start_(std::chrono::steady_clock::now()) {}
        ~RunClock() {
            sum_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                start_)
                               .count(),
                           std::memory_order_relaxed);
        }
        RunClock(const RunClock&) = delete;
        RunClock& operator=(const RunClock&) = delete;

    private:
        std::atomic<std::int64_t>& sum_;
        std::chrono::steady_clock::time_point start_;
    };

    struct Entry {
        std::once_flag Once;
        SessionPtr Session;
        std::exception_ptr Failure;
    };

    SessionPtr OpenEntry(const std::string& id);
    std::mutex& Gate(const std::string& id);

    ModelStore store_;
    OrtOptions options_;

    std::mutex tableLock_;
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> sessions_;
    std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> gates_;

    mutable std::mutex loadLock_;
    std::map<std::string, double> loadMs_;

    std::atomic<std::int64_t> runNs_{0};
};

// The input and output names of a session in model order, as Session::Run
// takes them. Valid while the object lives.
class OrtNames {
public:
    explicit OrtNames(Ort::Session& session);

    std::vector<const char*> Inputs;
    std::vector<const char*> Outputs;

private:
    std::vector<Ort::AllocatedStringPtr> held_;
};

}  // namespace selvano
