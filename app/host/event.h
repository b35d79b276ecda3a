#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace selvano {

// A list of handlers raised on the raiser's thread.
//
// Thread-safe: subscribing, removing and raising may happen on any thread.
// Raise calls a snapshot of the handlers outside the lock, so a handler may
// subscribe or remove (itself included) while it runs.
template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;
    using Id = std::int64_t;

    Id Subscribe(Handler handler) {
        std::lock_guard guard(lock_);
        handlers_.emplace_back(++lastId_, std::move(handler));
        return lastId_;
    }

    void Unsubscribe(Id id) {
        std::lock_guard guard(lock_);
        std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
    }

    void Raise(Args... args) const {
        std::vector<std::pair<Id, Handler>> snapshot;
        {
            std::lock_guard guard(lock_);
            snapshot = handlers_;
        }
        for (const auto& entry : snapshot) entry.second(args...);
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<Id, Handler>> handlers_;
    Id lastId_ = 0;
};

}  // namespace selvano
