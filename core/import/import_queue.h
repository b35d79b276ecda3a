#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/import/import_result.h"
#include "core/import/import_task.h"

namespace selvano {

// The decode queue of one import session: decodes its frames on dedicated
// low-priority worker threads, highest priority first.
//
// Decoded frames are kept within a byte budget. A frame that Get has handed
// out may be dropped again, the least recently wanted first, and is decoded
// anew when asked for later; a frame nobody has asked for yet is never
// dropped, and workers only run ahead of the requests while such frames fit
// in the budget. Failures and cancellations are kept for the queue's
// lifetime.
//
// Thread-safe: Get, Prioritize, PrioritizeOrder and Cancel may be called from
// any thread and never wait for a decode. The constructor starts the workers.
class ImportQueue {
public:
    // Decodes one frame; Importer::Load unless a caller supplies its own.
    using Loader = std::function<ImportResult(const std::string& path, const ImportOptions& options)>;

    // Workers that memory and processors allow: one per 260 MiB above
    // 1.5 GiB, at most one fewer than the processors, 1 to 6. None means this
    // computer's processors and memory.
    static int RecommendedConcurrency(std::optional<int> cpus = std::nullopt,
                                      std::optional<std::int64_t> availableBytes = std::nullopt);

    // Decoded pixels the queue keeps at most (about five 24 MP frames).
    static constexpr std::int64_t DefaultKeepBytes = std::int64_t{512} << 20;

    // Paths keep their order as priorities (the first decodes first);
    // duplicates after the first are dropped. workers below 2 means 1.
    // Without runAhead only frames asked for are decoded until SetRunAhead.
    ImportQueue(const std::vector<std::string>& paths, ImportOptions options, int workers, Loader loader = {},
                std::int64_t keepBytes = DefaultKeepBytes, bool runAhead = true);
    ~ImportQueue();
    ImportQueue(const ImportQueue&) = delete;
    ImportQueue& operator=(const ImportQueue&) = delete;

    // The frame's task; an unknown or dropped path is queued ahead of
    // everything (after Cancel it gets a cancelled task and nothing is
    // queued).
    ImportTask Get(const std::string& path);
    // Moves a waiting frame to the front; unknown and dropped paths are
    // queued as by Get. A decoded frame becomes the last to be dropped.
    void Prioritize(const std::string& path);
    // The listed waiting frames go before all others, the first listed first;
    // listed decoded frames are kept longest in the same order.
    void PrioritizeOrder(const std::vector<std::string>& paths);
    // Whether workers may decode frames nobody asked for yet (within the
    // budget), in priority order.
    void SetRunAhead(bool on);
    // Changes the budget of decoded pixels kept; frames handed out are let
    // go at once down to it.
    void SetKeepBytes(std::int64_t bytes);
    // The frame's task when it is decoded and kept, without asking for it:
    // nothing about the frame changes. None otherwise.
    std::optional<ImportTask> Finished(const std::string& path) const;
    // Cancels every waiting frame at once; frames being decoded finish and are
    // then reported cancelled. Does not wait.
    void Cancel();
    // Cancel, then wait for each worker at most 10 s. Idempotent.
    void Dispose();

    int WorkerCount() const { return static_cast<int>(workers_.size()); }
    // Bytes of decoded pixels the queue holds right now.
    std::int64_t KeptBytes() const;

private:
    struct Item;
    struct State;
    static void WorkerLoop(std::shared_ptr<State> state, int index);
    // The helpers below expect the lock held.
    ImportTask Enqueue(const std::string& path);
    void Requeue(Item& item, bool requested);
    static void Finish(State& s, Item& item, const ImportTask& task);
    static void Trim(State& s);

    std::shared_ptr<State> s_;
    std::vector<std::thread> workers_;
};

}  // namespace selvano
