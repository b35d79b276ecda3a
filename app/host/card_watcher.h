#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/host/event.h"
#include "app/services/card_frame.h"
#include "archive/time_stamp.h"

namespace selvano {

// A place that holds frames: a mounted card volume or the hot folder, each
// with a DCIM folder.
struct CardSource {
    std::string Key;       // "hot:" + hot folder as configured, or "vol:" + volume folder
    std::string Label;     // "Sıcak klasör (<name>)" or "SD kart (<name>)"
    std::string ScanDir;   // the DCIM folder
    bool Removable = false;  // false for the hot folder

    bool operator==(const CardSource&) const = default;
};

// When the card watcher polls.
struct CardWatchTiming {
    std::chrono::milliseconds First{300};
    std::chrono::milliseconds Every{1000};
};

// Notices cards (and the hot folder) with a DCIM folder appearing and going
// away, by polling the hot folder and the direct sub-folders of the mount
// roots: first 300 ms after construction, then every second.
//
// Polls run on the watcher's own thread, never two at once; Inserted and
// Removed are raised there, outside the lock (Removed first), and the
// subscriber moves the work to its own thread. The first poll reports every
// source present as inserted. A poll costs a few directory listings.
class CardWatcher {
public:
    using Timing = CardWatchTiming;

    // The default mount roots of the effective user.
    explicit CardWatcher(std::optional<std::string> hotFolder);
    CardWatcher(std::optional<std::string> hotFolder, std::vector<std::string> mountRoots, Timing timing = {});
    ~CardWatcher();
    CardWatcher(const CardWatcher&) = delete;
    CardWatcher& operator=(const CardWatcher&) = delete;

    Event<const CardSource&> Inserted;
    Event<const CardSource&> Removed;

    // One poll now, on the caller's thread; returns at once while another
    // poll runs. The timer calls it; tests may too.
    void Poll();

    // Stops the timer and waits for a running poll (unless called from the
    // watcher's own events); no poll starts afterwards.
    void Dispose();

    // "/media/<user>", "/run/media/<user>", "/media" for the effective user.
    static std::vector<std::string> MountRoots();
    // The sources present now, hot folder first, then the roots in order.
    static std::vector<CardSource> Scan(const std::optional<std::string>& hotFolder,
                                        const std::vector<std::string>& mountRoots);

    // The frames under a source's DCIM folder, oldest first, then by name.
    // Skips names beginning with "." (and such folders' contents), formats the
    // import does not take and sub-folders that cannot be read. Reads file
    // attributes only. Throws IoError when the folder itself cannot be read or
    // a file vanishes while listing. Stateless; any thread.
    static std::vector<CardFrame> ListFrames(const std::string& scanDir);

    // Whether a frame is past the card boundary (none: every frame is new):
    // a later time, or the same time and a greater name.
    static bool IsNew(const CardFrame& frame, const std::optional<std::pair<TimeStamp, std::string>>& boundary);

private:
    void Loop(std::stop_token stop);

    const std::optional<std::string> hotFolder_;
    const std::vector<std::string> roots_;
    const Timing timing_;
    std::atomic<bool> busy_ = false;
    std::mutex lock_;
    std::map<std::string, CardSource> known_;
    std::jthread thread_;
};

}  // namespace selvano
