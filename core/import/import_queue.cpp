/*
 * Decodes frames on a fixed set of worker threads and hands the results out as ImportTasks. Each
 * worker takes the waiting frame with the highest priority that may start, runs the loader without
 * holding the lock, settles the task and then books its bytes. Get and the Prioritize calls change
 * what is decoded next. Trim releases the least recently wanted frames once the kept pixels exceed
 * the limit, and Requeue brings such a frame back. Queue and workers share one State guarded by
 * its mutex, and cancelling it is final.
 */
#include "core/import/import_queue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/base/background_thread.h"
#include "core/import/importer.h"

namespace selvano {
namespace {

constexpr std::int64_t kReservedBytes = 1'610'612'736;  // 1.5 GiB kept free
constexpr std::int64_t kBytesPerWorker = 272'629'760;   // 260 MiB
constexpr int kMaxRecommended = 6;
// Later priorities count up from here, so they outrank those the constructor gives, which run from
// the number of paths down to 1.
constexpr std::int64_t kFirstPriority = (std::int64_t{1} << 62) - 1;
constexpr auto kJoinWait = std::chrono::seconds(10);

int ProcessorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Physical memory, or the cgroup's limit when that is lower.
std::int64_t AvailableMemory() {
    std::int64_t bytes = static_cast<std::int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    std::ifstream cg("/sys/fs/cgroup/memory.max");
    std::int64_t limit = 0;
    // Extraction fails when the file is missing or holds the word "max" (no limit), and the
    // physical size then stands.
    if (cg >> limit && limit > 0) bytes = std::min(bytes, limit);
    return bytes;
}

}  // namespace

// A frame's record, guarded by State::m. It stays in entries when its pixels are dropped, so the
// path remains known and can be queued again.
struct ImportQueue::Item {
    std::string path;
    ImportTask task;
    std::int64_t priority = 0;
    bool started = false;    // taken by a worker, or decoded
    bool done = false;       // its outcome is in task
    bool requested = false;  // handed out by Get
    bool ahead = false;      // being decoded before anyone asked for it
    bool dropped = false;    // pixels released; decoded anew when asked for
    std::int64_t bytes = 0;  // decoded pixels kept for it
    std::int64_t used = 0;   // when last wanted; the least recent is dropped first
};

struct ImportQueue::State {
    std::mutex m;
    std::condition_variable wake;
    std::unordered_map<std::string, std::shared_ptr<Item>> entries;
    std::vector<std::shared_ptr<Item>> waiting;  // in the order added
    std::int64_t counter = kFirstPriority;
    std::int64_t useCounter = 0;
    bool cancelled = false;
    std::atomic<bool> cancelSignal{false};
    ImportOptions options;
    Loader loader;
    std::int64_t keepBytes = 0;
    std::int64_t keptBytes = 0;
    std::int64_t unaskedBytes = 0;  // kept for frames nobody asked for yet
    std::int64_t frameBytes = 0;    // the largest frame so far
    int runningAhead = 0;
    bool runAhead = true;
    // One flag per worker, set as its loop ends, so Dispose can wait with a
    // limit (std::thread has no timed join).
    std::vector<bool> finished;
    std::condition_variable finishedCv;

    // A worker may start a frame nobody asked for while it fits beside the
    // frames decoded ahead, the running ones and itself counted at the
    // largest size seen (unknown for the first frames).
    bool RoomAhead() const { return unaskedBytes + (runningAhead + 1) * frameBytes <= keepBytes; }

    // The waiting frame to decode next, or end() when none may start.
    std::vector<std::shared_ptr<Item>>::iterator Next() {
        // Without room, only requested frames qualify, so a frame somebody waits for is never held
        // back by the memory limit.
        const bool room = runAhead && RoomAhead();
        auto best = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            if ((room || (*it)->requested) && (best == waiting.end() || (*it)->priority > (*best)->priority))
                best = it;
        return best;
    }
};

// Example: 4 GiB and 4 processors give (4294967296 - 1610612736) / 272629760 = 9 by memory, then 3
// by processors, as one is left free. A single processor gives 0, which is raised to 1.
int ImportQueue::RecommendedConcurrency(std::optional<int> cpus, std::optional<std::int64_t> availableBytes) {
    const std::int64_t avail = availableBytes.value_or(AvailableMemory());
    const std::int64_t procs = cpus.value_or(ProcessorCount());
    std::int64_t n = (avail - kReservedBytes) / kBytesPerWorker;
    n = std::max<std::int64_t>(1, n);
    n = std::min<std::int64_t>(n, procs - 1);
    return n <= 0 ? 1 : static_cast<int>(std::min<std::int64_t>(n, kMaxRecommended));
}

ImportQueue::ImportQueue(const std::vector<std::string>& paths, ImportOptions options, int workers, Loader loader,
                         std::int64_t keepBytes, bool runAhead)
    : s_(std::make_shared<State>()) {
    s_->options = options;
    s_->runAhead = runAhead;
    s_->keepBytes = keepBytes;
    s_->loader = loader ? std::move(loader) : Loader([](const std::string& p, const ImportOptions& o) {
        return Importer::Load(p, o);
    });
    {
        std::lock_guard lock(s_->m);
        const auto n = static_cast<std::int64_t>(paths.size());
        for (std::int64_t i = 0; i < n; ++i) {
            const std::string& p = paths[static_cast<std::size_t>(i)];
            // A repeated path keeps its first, higher priority and is decoded once.
            if (s_->entries.contains(p)) continue;
            auto item = std::make_shared<Item>();
            item->path = p;
            item->priority = n - i;
            s_->entries.emplace(p, item);
            s_->waiting.push_back(std::move(item));
        }
    }
    const int count = workers < 2 ? 1 : workers;
    // Must be sized before the first thread starts, since each worker sets its own element when
    // its loop ends.
    s_->finished.assign(static_cast<std::size_t>(count), false);
    workers_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) workers_.emplace_back(WorkerLoop, s_, i);
}

ImportQueue::~ImportQueue() { Dispose(); }

// The caller holds the mutex and has checked that the path is new and the queue is not cancelled.
// The frame counts as requested, so it may start without room ahead.
ImportTask ImportQueue::Enqueue(const std::string& path) {
    auto item = std::make_shared<Item>();
    item->path = path;
    item->priority = ++s_->counter;
    item->requested = true;
    s_->entries.emplace(path, item);
    s_->waiting.push_back(item);
    s_->wake.notify_all();
    return item->task;
}

// For dropped frames only, with the mutex held. Trim has already given the item a fresh task and
// cleared its flags, so it can go through a worker again.
void ImportQueue::Requeue(Item& item, bool requested) {
    item.dropped = false;
    item.requested = requested;
    item.priority = ++s_->counter;
    s_->waiting.push_back(s_->entries.at(item.path));
    s_->wake.notify_all();
}

ImportTask ImportQueue::Get(const std::string& path) {
    std::lock_guard lock(s_->m);
    auto it = s_->entries.find(path);
    // After a cancel no worker would take a new frame, so its task would never settle; a cancelled
    // one is returned instead.
    if (it == s_->entries.end()) return s_->cancelled ? ImportTask::Cancelled() : Enqueue(path);
    Item& item = *it->second;
    if (item.dropped) {
        if (s_->cancelled) return ImportTask::Cancelled();
        Requeue(item, true);
        return item.task;
    }
    if (!item.requested) {
        item.requested = true;
        // Moves the frame from the unasked account to the requested one. While it is still waiting
        // or decoding, bytes is 0 and only the running count changes; either way room may open for
        // another frame ahead.
        s_->unaskedBytes -= item.bytes;
        if (item.ahead) {
            item.ahead = false;
            --s_->runningAhead;
        }
        s_->wake.notify_all();
    }
    item.used = ++s_->useCounter;
    // Copied before Trim, which may pick this very frame and replace item.task with an empty one.
    // The caller then still gets the finished task.
    const ImportTask task = item.task;
    if (item.done) Trim(*s_);
    return task;
}

void ImportQueue::Prioritize(const std::string& path) {
    std::lock_guard lock(s_->m);
    if (auto it = s_->entries.find(path); it != s_->entries.end()) {
        Item& item = *it->second;
        item.used = ++s_->useCounter;
        if (item.dropped) {
            // Queued as not requested, so it counts as decoding ahead and waits for room.
            if (!s_->cancelled) Requeue(item, false);
        } else if (!item.started) {
            item.priority = ++s_->counter;
        }
        return;
    }
    if (!s_->cancelled) Enqueue(path);
}

void ImportQueue::PrioritizeOrder(const std::vector<std::string>& paths) {
    const std::vector<std::string> order = paths;
    std::lock_guard lock(s_->m);
    // Walks backwards so that the first path ends up with the highest priority: for a, b, c the
    // counter goes to c, then b, then a. Unknown paths are skipped, not added.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto e = s_->entries.find(*it);
        if (e == s_->entries.end()) continue;
        e->second->used = ++s_->useCounter;
        if (!e->second->started && !e->second->dropped) e->second->priority = ++s_->counter;
    }
}

void ImportQueue::SetRunAhead(bool on) {
    {
        std::lock_guard lock(s_->m);
        s_->runAhead = on;
    }
    // Switching it on can make waiting frames eligible, so sleeping workers have to look again.
    s_->wake.notify_all();
}

void ImportQueue::SetKeepBytes(std::int64_t bytes) {
    {
        std::lock_guard lock(s_->m);
        s_->keepBytes = bytes;
        Trim(*s_);
    }
    s_->wake.notify_all();
}

std::optional<ImportTask> ImportQueue::Finished(const std::string& path) const {
    std::lock_guard lock(s_->m);
    auto it = s_->entries.find(path);
    if (it == s_->entries.end() || !it->second->done || it->second->dropped) return std::nullopt;
    if (it->second->task.Status() != TaskStatus::Succeeded) return std::nullopt;
    return it->second->task;
}

std::int64_t ImportQueue::KeptBytes() const {
    std::lock_guard lock(s_->m);
    return s_->keptBytes;
}

// Runs under the mutex after the task is settled. Failed and cancelled frames return early with
// bytes at 0, so they never count towards the limits and Trim passes them over.
void ImportQueue::Finish(State& s, Item& item, const ImportTask& task) {
    item.done = true;
    if (item.ahead) {
        item.ahead = false;
        --s.runningAhead;
    }
    if (task.Status() != TaskStatus::Succeeded) return;
    const SourceImage& image = task.Result().Image;
    item.bytes = static_cast<std::int64_t>(image.Rgba8().size() + image.Rgb16().size_bytes());
    s.keptBytes += item.bytes;
    // If Get came during the decode, requested is already set and the bytes must not enter the
    // unasked account, because nothing would take them out again.
    if (!item.requested) s.unaskedBytes += item.bytes;
    s.frameBytes = std::max(s.frameBytes, item.bytes);
}

void ImportQueue::Trim(State& s) {
    while (s.keptBytes > s.keepBytes) {
        Item* victim = nullptr;
        for (auto& [path, item] : s.entries)
            if (item->done && item->requested && item->bytes > 0 && (!victim || item->used < victim->used))
                victim = item.get();
        // Frames nobody has asked for are not candidates, so keptBytes can stay above the limit
        // here; RoomAhead is what holds those back.
        if (!victim) return;
        // Holders of the old task keep its pixels; the queue lets go.
        s.keptBytes -= victim->bytes;
        victim->bytes = 0;
        victim->task = ImportTask();
        victim->started = victim->done = victim->requested = false;
        victim->dropped = true;
    }
}

void ImportQueue::Cancel() {
    std::vector<std::shared_ptr<Item>> taken;
    {
        std::lock_guard lock(s_->m);
        s_->cancelled = true;
        // Taking the whole list under the mutex keeps workers from starting these frames and
        // leaves nothing for a second Cancel to settle twice.
        taken.swap(s_->waiting);
        s_->wake.notify_all();
    }
    // Read by workers after a decode: a result that arrives later is thrown away and its task
    // cancelled.
    s_->cancelSignal.store(true);
    for (auto& item : taken) item->task.SetCancelled();
}

void ImportQueue::Dispose() {
    Cancel();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        // False once a worker was joined or detached, so the destructor may call Dispose again
        // after an explicit call.
        if (!workers_[i].joinable()) continue;
        bool done;
        {
            std::unique_lock lock(s_->m);
            // The limit applies to each worker in turn. The flag is set at the very end of the
            // loop, so the join that follows is short.
            done = s_->finishedCv.wait_for(lock, kJoinWait, [&] { return s_->finished[i]; });
        }
        // A worker stuck in a long decode is left to finish on its own; it
        // holds its own reference to the state.
        if (done)
            workers_[i].join();
        else
            workers_[i].detach();
    }
}

void ImportQueue::WorkerLoop(std::shared_ptr<State> s, int index) {
    BackgroundThread(("selvano-dec-" + std::to_string(index)).c_str());

    for (;;) {
        std::shared_ptr<Item> item;
        ImportTask task;
        {
            std::unique_lock lock(s->m);
            auto next = s->waiting.end();
            // Cancellation is tested first, so next may still be end() on waking and must not be
            // used before the check below. Otherwise it stays valid because the lock is held until
            // the erase.
            s->wake.wait(lock, [&] { return s->cancelled || (next = s->Next()) != s->waiting.end(); });
            if (s->cancelled) break;
            item = *next;
            s->waiting.erase(next);
            item->started = true;
            if (!item->requested) {
                item->ahead = true;
                ++s->runningAhead;
            }
            task = item->task;
        }
        try {
            // Runs unlocked, so other workers and callers go on during a long decode.
            ImportResult r = s->loader(item->path, s->options);
            if (s->cancelSignal.load())
                task.SetCancelled();
            else
                task.SetResult(std::move(r));
        } catch (...) {
            // A loader's exception goes to whoever holds the task; the worker carries on with the
            // next frame.
            task.SetFailure(std::current_exception());
        }
        {
            std::lock_guard lock(s->m);
            Finish(*s, *item, task);
            Trim(*s);
        }
        // The finished frame changed the room ahead, so workers that found nothing to start check
        // again.
        s->wake.notify_all();
    }
    {
        std::lock_guard lock(s->m);
        s->finished[static_cast<std::size_t>(index)] = true;
    }
    s->finishedCv.notify_all();
}

}  // namespace selvano
