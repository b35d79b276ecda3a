/*
 * Keeps shared images under a byte budget by giving each path a strong reference while the store
 * holds the image and a weak one that outlasts it. Keep and Find both go through HoldLocked, which
 * puts the path at the front of the use list, then TrimLocked, which drops strong references from
 * the back. A path is in that list exactly while its entry has a strong reference.
 */
#include "app/services/display_store.h"

namespace selvano {
namespace {

std::int64_t BytesOf(const Bitmap& b) { return static_cast<std::int64_t>(b.Pixels.size()); }

}  // namespace

std::shared_ptr<const Bitmap> DisplayStore::Keep(const std::string& path, Bitmap image) {
    auto shared = std::make_shared<const Bitmap>(std::move(image));
    std::lock_guard lock(m_);
    auto [it, added] = entries_.try_emplace(path);
    HoldLocked(path, it->second, shared);
    TrimLocked();
    return shared;
}

std::shared_ptr<const Bitmap> DisplayStore::Find(const std::string& path) {
    std::lock_guard lock(m_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    std::shared_ptr<const Bitmap> image = it->second.Image.lock();
    if (!image) return nullptr;
    HoldLocked(path, it->second, image);
    TrimLocked();
    return image;
}

void DisplayStore::Clear() {
    std::lock_guard lock(m_);
    entries_.clear();
    uses_.clear();
    held_ = 0;
}

void DisplayStore::SetBudget(std::int64_t budgetBytes) {
    std::lock_guard lock(m_);
    budget_ = budgetBytes;
    TrimLocked();
}

std::int64_t DisplayStore::KeptBytes() const {
    std::lock_guard lock(m_);
    return held_;
}

void DisplayStore::HoldLocked(const std::string& path, Entry& entry, std::shared_ptr<const Bitmap> image) {
    // Use is a valid iterator only while Held is set. Holding the same image again subtracts and
    // adds the same bytes.
    if (entry.Held) {
        held_ -= BytesOf(*entry.Held);
        uses_.erase(entry.Use);
    }
    held_ += BytesOf(*image);
    entry.Image = image;
    entry.Held = std::move(image);
    uses_.push_front(path);
    entry.Use = uses_.begin();
}

void DisplayStore::TrimLocked() {
    // Images a viewer still shows count against the budget too, so what
    // the viewers hold and what the store keeps stay within it together.
    std::int64_t live = held_;
    for (const auto& [path, entry] : entries_)
        if (!entry.Held)
            if (std::shared_ptr<const Bitmap> shown = entry.Image.lock()) live += BytesOf(*shown);
    // With a budget of 48, four held images of 10 and a released one of 10 still shown, live is
    // 50, so one unshown image goes. Dropping an image a viewer shows frees nothing, so live stays
    // and the next oldest goes too.
    while (live > budget_ && uses_.size() > 1) {
        Entry& oldest = entries_.at(uses_.back());
        const std::int64_t bytes = BytesOf(*oldest.Held);
        held_ -= bytes;
        oldest.Held.reset();
        if (oldest.Image.expired()) live -= bytes;
        uses_.pop_back();
    }
}

}  // namespace selvano
