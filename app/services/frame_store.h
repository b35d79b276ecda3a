#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/services/card_frame.h"

namespace selvano {

// The file bytes of a card's frames, copied into a local folder while the
// card is in, so that a frame still opens as a job once the card is pulled.
//
// One store per import session: its folder "kart-XXXXXX" inside the parent
// (the work folder) is made on the first Keep and removed with the store.
// Only a frame's primary file is kept (the raw of a raw-and-JPEG pair): it
// is what a job copies. Bounded: a frame is kept only while the kept bytes
// stay within MaxBytes and the disk keeps KeepFree bytes free; a frame that
// was not kept says why, in Turkish.
//
// Thread-safe; copies run outside the lock, several at once.
class FrameStore {
public:
    struct Limits {
        // About 800 frames of a 24 MP camera, or 250 of its raws.
        std::int64_t MaxBytes = std::int64_t{8} << 30;
        // Left free on the disk for the jobs themselves.
        std::int64_t KeepFree = std::int64_t{2} << 30;
    };

    explicit FrameStore(std::string parent) : FrameStore(std::move(parent), Limits{}) {}
    FrameStore(std::string parent, Limits limits);
    ~FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    // Copies the frame's file into the store; true when it is kept (now or
    // before). Never throws: a frame not kept is noted with its reason.
    bool Keep(const CardFrame& frame);
    // The whole kept copy of the frame at path; none when it was not kept.
    std::optional<std::string> Find(const std::string& path) const;
    // Why the frame at path was not kept; none when it was, or was never
    // offered.
    std::optional<std::string> WhyNot(const std::string& path) const;
    // Frames offered and not kept.
    std::size_t Missed() const;
    // Bytes of the kept copies and of the copies being made.
    std::int64_t Bytes() const;
    // The store's folder; empty until the first Keep made it.
    std::string Folder() const;

private:
    // Makes the folder when there is none yet; the lock is held.
    bool MakeFolder(std::string& why);
    void Miss(const CardFrame& frame, std::string why);

    const std::string parent_;
    const Limits limits_;
    mutable std::mutex m_;
    std::string folder_;
    std::int64_t bytes_ = 0;
    std::int64_t next_ = 0;
    std::map<std::string, std::string> kept_;    // card path -> kept copy
    std::map<std::string, std::string> missed_;  // card path -> why not
};

}  // namespace selvano
