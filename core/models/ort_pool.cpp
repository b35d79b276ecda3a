/*
 * Opens ONNX Runtime sessions by id and shares them between callers. Get finds or makes the id's
 * entry under the table lock, then opens it outside that lock through OpenEntry, which checks the
 * file, builds the options, calls Open and records the time. Run, in the header, starts with Get
 * and takes the Gate for heavy ids. The table lock guards both sessions_ and gates_, the load lock
 * guards loadMs_, and neither is held while a model loads.
 */
#include "core/models/ort_pool.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace selvano {

namespace {

// Shared by all pools, like the environment: the first opening makes the attempt, and it is not
// repeated even if it threw.
std::atomic<bool> telemetryTried{false};

std::string MissingMessage(const std::string& id, const std::string& path, const std::string& dir) {
    return "model eksik: " + id + " (" + path + ")." +
           " Model klasörü: " + dir +
           " (SELVANO_MODELS ortam değişkeni; boşsa programın yanındaki \"models\" klasörü;"
           " o da yoksa ~/lab-data/selvano/models). Dosyayı bu klasöre model listesindeki"
           " alt yoluyla kopyalayıp programı yeniden başlatın.";
}

}  // namespace

OrtPool::OrtPool(ModelStore store, OrtOptions options)
    : store_(std::move(store)), options_(options) {}

OrtPool::~OrtPool() = default;

Ort::Env& OrtPool::Env() {
    // Never destroyed: a pool that lives until exit closes its sessions after
    // function-local statics are gone, and a session must not outlive the
    // environment it was created in.
    static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "selvano");
    return *env;
}

bool OrtPool::IsHeavy(std::string_view id) {
    return id.starts_with("birefnet") || id.starts_with("vitmatte");
}

Ort::SessionOptions OrtPool::SessionOptionsFor(std::string_view id) const {
    Ort::SessionOptions so;
    so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    so.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
    so.SetInterOpNumThreads(1);
    so.SetLogSeverityLevel(3);
    // The arena holds on to the memory of its largest run; without it buffers are freed after use,
    // at some cost in speed.
    if (options_.LowMemory || IsHeavy(id)) {
        so.DisableCpuMemArena();
        so.DisableMemPattern();
    }
    if (options_.Threads > 0) {
        so.SetIntraOpNumThreads(options_.Threads);
        // Idle workers block instead of busy-waiting for the next operator, which would take CPU
        // from other sessions and threads.
        so.AddConfigEntry("session.intra_op.allow_spinning", "0");
    }
    return so;
}

OrtPool::SessionPtr OrtPool::Open(const std::string& path, const Ort::SessionOptions& options) {
    return std::make_shared<Ort::Session>(Env(), path.c_str(), options);
}

OrtPool::SessionPtr OrtPool::OpenEntry(const std::string& id) {
    std::string path = store_.PathOf(id);
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as absent instead of
    // throwing a filesystem error.
    if (!std::filesystem::is_regular_file(path, ec))
        throw ModelMissingError(MissingMessage(id, path, store_.Dir()), path);

    auto start = std::chrono::steady_clock::now();
    Ort::SessionOptions options = SessionOptionsFor(id);
    if (!telemetryTried.exchange(true)) {
        try {
            Env().DisableTelemetryEvents();
        } catch (...) {
            // Telemetry is only ever turned off as a courtesy.
        }
    }
    SessionPtr session = Open(path, options);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard lock(loadLock_);
        // Reached after a successful opening; a reopening overwrites the earlier time.
        loadMs_[id] = ms;
    }
    return session;
}

OrtPool::SessionPtr OrtPool::Get(const std::string& id) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(tableLock_);
        auto& slot = sessions_[id];
        if (!slot) slot = std::make_shared<Entry>();
        // The shared copy keeps the entry alive if Dispose empties the table while this caller is
        // opening or waiting.
        entry = slot;
    }
    std::call_once(entry->Once, [&] {
        // An exception leaving call_once would keep the flag unset and let the next caller open
        // again. Caught here, it marks the entry as done and is rethrown below to everyone who
        // asks.
        try {
            entry->Session = OpenEntry(id);
        } catch (...) {
            entry->Failure = std::current_exception();
        }
    });
    if (entry->Failure) std::rethrow_exception(entry->Failure);
    return entry->Session;
}

std::mutex& OrtPool::Gate(const std::string& id) {
    std::lock_guard lock(tableLock_);
    auto& gate = gates_[id];
    if (!gate) gate = std::make_unique<std::mutex>();
    // Gates are not erased before the pool ends, so the reference outlives the table lock.
    return *gate;
}

void OrtPool::Dispose() {
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> dropped;
    {
        std::lock_guard lock(tableLock_);
        dropped.swap(sessions_);
    }
    // Sessions are released outside the table lock; an entry still being
    // opened by another caller finishes there and is dropped with it.
    dropped.clear();
}

void OrtPool::Reopen() {
    // Every id asked for so far; one that failed is tried again.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(tableLock_);
        for (const auto& [id, entry] : sessions_) ids.push_back(id);
    }
    Dispose();
    for (const std::string& id : ids) {
        try {
            Get(id);
        } catch (...) {
            // Kept for the id's next caller.
        }
    }
}

std::map<std::string, double> OrtPool::LoadMs() const {
    std::lock_guard lock(loadLock_);
    return loadMs_;
}

OrtNames::OrtNames(Ort::Session& session) {
    Ort::AllocatorWithDefaultOptions allocator;
    const std::size_t inputs = session.GetInputCount(), outputs = session.GetOutputCount();
    held_.reserve(inputs + outputs);
    for (std::size_t i = 0; i < inputs; ++i) {
        held_.push_back(session.GetInputNameAllocated(i, allocator));
        // Points to the string owned by held_, not into the vector's own storage, so a move of the
        // pointers leaves it valid.
        Inputs.push_back(held_.back().get());
    }
    for (std::size_t i = 0; i < outputs; ++i) {
        held_.push_back(session.GetOutputNameAllocated(i, allocator));
        Outputs.push_back(held_.back().get());
    }
}

}  // namespace selvano
