#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace selvano {

// A list of handlers raised on the raiser's thread.
//
// Thread-safe: subscribing, removing and raising may happen on any thread.
// Raise calls a snapshot of the handlers outside the list's lock, so a handler
// may subscribe or remove (itself included) while it runs. Once Unsubscribe
// returns, its handler is not running on another thread and is not called
// again: whoever it reaches may go. One handler runs for one raiser at a time.
template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;
    using Id = std::int64_t;

    Id Subscribe(Handler handler) {
        std::lock_guard guard(lock_);
        handlers_.push_back(std::make_shared<Slot>(++lastId_, std::move(handler)));
        return lastId_;
    }

    void Unsubscribe(Id id) {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard guard(lock_);
            for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
                if ((*it)->SlotId == id) {
                    slot = std::move(*it);
                    handlers_.erase(it);
                    break;
                }
        }
        if (!slot) return;
        // Waits for a call in flight; a handler removing itself holds the
        // lock already.
        std::lock_guard calling(slot->Calling);
        slot->Removed = true;
    }

    void Raise(Args... args) const {
        std::vector<std::shared_ptr<Slot>> snapshot;
        {
            std::lock_guard guard(lock_);
            snapshot = handlers_;
        }
        for (const auto& slot : snapshot) {
            std::lock_guard calling(slot->Calling);
            if (!slot->Removed) slot->Call(args...);
        }
    }

    // Handlers subscribed now.
    std::size_t Count() const {
        std::lock_guard guard(lock_);
        return handlers_.size();
    }

private:
    struct Slot {
        Slot(Id id, Handler handler) : SlotId(id), Call(std::move(handler)) {}
        const Id SlotId;
        const Handler Call;
        std::recursive_mutex Calling;
        bool Removed = false;  // under Calling
    };

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Slot>> handlers_;
    Id lastId_ = 0;
};

}  // namespace selvano
