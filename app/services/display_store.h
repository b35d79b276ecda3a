#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/imaging/bitmap.h"

namespace selvano {

// The display images of one import session, kept within a byte budget.
//
// Keep hands out a shared image and holds it until newer images push it out
// of the budget, the least recently used first; an image pushed out lives on
// only while a caller (a viewer showing it) still holds it, and Find finds
// it until then. Images callers still hold count against the budget too, so
// the more the viewers show, the fewer the store keeps. The newest image is
// always kept, whatever its size.
//
// Thread-safe.
class DisplayStore {
public:
    // About a dozen 2000 x 1333 display images.
    static constexpr std::int64_t DefaultBudget = std::int64_t{128} << 20;
    // Once frames stop arriving: about four such images beside what the
    // viewers show; the rest is made again when asked for.
    static constexpr std::int64_t IdleBudget = std::int64_t{48} << 20;

    explicit DisplayStore(std::int64_t budgetBytes = DefaultBudget) : budget_(budgetBytes) {}

    // Holds image as the path's display image, replacing an older one.
    std::shared_ptr<const Bitmap> Keep(const std::string& path, Bitmap image);
    // The path's display image while anyone holds it, else none; a found
    // image becomes the most recently used.
    std::shared_ptr<const Bitmap> Find(const std::string& path);
    // Lets go of every image.
    void Clear();
    // Changes the budget; a smaller one lets go at once of what no longer
    // fits, the least recently used first.
    void SetBudget(std::int64_t budgetBytes);

    // Bytes of the images the store holds itself.
    std::int64_t KeptBytes() const;

private:
    struct Entry {
        std::weak_ptr<const Bitmap> Image;
        std::shared_ptr<const Bitmap> Held;  // while within the budget
        std::list<std::string>::iterator Use;
    };
    void HoldLocked(const std::string& path, Entry& entry, std::shared_ptr<const Bitmap> image);
    void TrimLocked();

    std::int64_t budget_;
    mutable std::mutex m_;
    std::map<std::string, Entry> entries_;
    std::list<std::string> uses_;  // held paths, most recent first
    std::int64_t held_ = 0;
};

}  // namespace selvano
