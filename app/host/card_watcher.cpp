/*
 * Finds camera cards by polling and lists the photos on them. A background thread wakes at a fixed
 * pace, scans the hot folder and the mount roots for folders that hold a DCIM directory, and
 * compares the result with the sources known from the poll before. The differences go out as
 * Removed and Inserted events, raised on the thread that polled. Listing is separate and keeps no
 * state: ListFrames turns a folder tree into one sorted entry per shot, and IsNew tests an entry
 * against the last one handled, using the same order.
 */
#include "app/host/card_watcher.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <filesystem>

#include "core/base/errors.h"
#include "core/import/importer.h"

namespace fs = std::filesystem;

namespace selvano {

namespace {

bool HasDcim(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder / "DCIM", ec);
}

// Trailing separators go first, so "/srv/hot/" gives "hot" and not an empty name; "/" alone gives
// an empty one.
std::string LastName(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ticks are 100 ns long, 10,000,000 to the second. A time of 1 s and 250 ns becomes 10,000,002;
// the remaining 50 ns are cut off.
std::chrono::sys_time<TimeStamp::Ticks> MtimeOf(const struct stat& st) {
    using namespace std::chrono;
    return sys_time<TimeStamp::Ticks>(TimeStamp::Ticks(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 +
                                                       st.st_mtim.tv_nsec / 100));
}

}  // namespace

CardWatcher::CardWatcher(std::optional<std::string> hotFolder) : CardWatcher(std::move(hotFolder), MountRoots()) {}

CardWatcher::CardWatcher(std::optional<std::string> hotFolder, std::vector<std::string> mountRoots, Timing timing)
    : hotFolder_(std::move(hotFolder)), roots_(std::move(mountRoots)), timing_(timing) {
    // Started in the body, when all members are constructed, because the thread uses them at once.
    thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

CardWatcher::~CardWatcher() { Dispose(); }

void CardWatcher::Dispose() {
    thread_.request_stop();
    // A thread cannot join itself, so a call on the polling thread only requests the stop. A
    // second call finds nothing joinable and does no harm.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CardWatcher::Loop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    auto next = std::chrono::steady_clock::now() + timing_.First;
    for (;;) {
        {
            // Nothing notifies this condition and its predicate is constantly false, so the wait
            // ends only at the deadline or on a stop request. That lets Dispose interrupt a long
            // pause at once.
            std::unique_lock guard(m);
            if (wake.wait_until(guard, stop, next, [] { return false; }) || stop.stop_requested()) return;
        }
        Poll();
        // A tick that passed while the poll ran is dropped, not queued.
        const auto now = std::chrono::steady_clock::now();
        // Keeps to the original grid: with a tick due at 10 s, a step of 2 s and a poll ending at
        // 15 s, the next is 16 s. The step must be positive, or this loop would not end.
        do next += timing_.Every;
        while (next <= now);
    }
}

std::vector<std::string> CardWatcher::MountRoots() {
    std::string user;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
    return {"/media/" + user, "/run/media/" + user, "/media"};
}

// Looks only at the direct children of each root. The "hot:" and "vol:" prefixes keep the keys
// apart when the hot folder is also a mounted card.
std::vector<CardSource> CardWatcher::Scan(const std::optional<std::string>& hotFolder,
                                          const std::vector<std::string>& mountRoots) {
    std::vector<CardSource> sources;
    if (hotFolder && !hotFolder->empty() && HasDcim(*hotFolder))
        sources.push_back({"hot:" + *hotFolder, "Sıcak klasör (" + LastName(*hotFolder) + ")",
                           (fs::path(*hotFolder) / "DCIM").string(), false});
    for (const std::string& root : mountRoots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        if (ec) continue;  // missing or unreadable roots are skipped
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code typeEc;
            if (!it->is_directory(typeEc) || !HasDcim(it->path())) continue;
            const std::string folder = it->path().string();
            sources.push_back({"vol:" + folder, "SD kart (" + it->path().filename().string() + ")",
                               (it->path() / "DCIM").string(), true});
        }
    }
    return sources;
}

void CardWatcher::Poll() {
    // A poll that finds another one running leaves at once. Clear resets the flag on every way
    // out, the early return included.
    if (busy_.exchange(true)) return;
    struct Clear {
        std::atomic<bool>& Busy;
        ~Clear() { Busy = false; }
    } clear{busy_};
    // Filled under the lock but raised after its release, so handlers run without lock_ held.
    // busy_ is still set then, so a Poll called from a handler returns immediately.
    std::vector<CardSource> appeared;
    std::vector<CardSource> gone;
    try {
        std::map<std::string, CardSource> found;
        std::vector<std::string> order;
        for (CardSource& source : Scan(hotFolder_, roots_)) {
            // The same key twice (an empty user name lists /media twice): the first wins.
            if (found.contains(source.Key)) continue;
            // The map sorts by key; this list keeps the scan order for the Inserted events.
            order.push_back(source.Key);
            found.emplace(source.Key, std::move(source));
        }
        std::lock_guard guard(lock_);
        for (const std::string& key : order)
            if (!known_.contains(key)) appeared.push_back(found.at(key));
        for (const auto& [key, source] : known_)
            if (!found.contains(key)) gone.push_back(source);
        for (const CardSource& source : appeared) known_.emplace(source.Key, source);
        for (const CardSource& source : gone) known_.erase(source.Key);
    } catch (const std::exception&) {
        return;  // the next tick polls again
    }
    for (const CardSource& source : gone) Removed.Raise(source);
    for (const CardSource& source : appeared) Inserted.Raise(source);
}

// Walks the tree breadth first, groups files by folder and stem, picks one primary file per group
// and sorts the result. Only a failure to open scanDir itself throws; unreadable subfolders are
// skipped.
std::vector<CardFrame> CardWatcher::ListFrames(const std::string& scanDir) {
    // Files in listing order, folders searched after the files of their parent.
    std::vector<fs::path> files;
    std::deque<fs::path> folders{fs::path(scanDir)};
    // Each folder is searched once, however many links lead to it: a link
    // back up (sub/up -> ..) would otherwise list the card again and again.
    std::set<std::pair<dev_t, ino_t>> seen;
    bool top = true;
    while (!folders.empty()) {
        const fs::path folder = folders.front();
        folders.pop_front();
        struct stat fst {};
        // Device and inode together identify a folder, since inode numbers repeat across file
        // systems. A failed stat does not skip the folder: opening it below reports the error.
        if (::stat(folder.c_str(), &fst) == 0 && !seen.emplace(fst.st_dev, fst.st_ino).second) continue;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            if (top) throw IoError("klasör okunamadı: " + folder.string() + ": " + ec.message());
            continue;
        }
        top = false;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            if (path.filename().string().starts_with('.')) continue;
            std::error_code typeEc;
            if (it->is_directory(typeEc)) folders.push_back(path);
            else if (Importer::IsSupported(path.string())) files.push_back(path);
        }
    }

    struct Group {
        // Points into files, which must not grow or move from here on.
        std::vector<const fs::path*> Files;
    };
    std::vector<Group> groups;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (const fs::path& file : files) {
        const auto key = std::make_pair(file.parent_path().string(), file.stem().string());
        // The stored value is the index the new group will get. A.RAW and A.JPG in one folder
        // share a group; the same stem in another folder starts its own.
        const auto [it, added] = index.try_emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].Files.push_back(&file);
    }

    std::vector<CardFrame> frames;
    frames.reserve(groups.size());
    for (const Group& group : groups) {
        const auto raw = std::find_if(group.Files.begin(), group.Files.end(), [](const fs::path* f) {
            return Importer::Detect(f->string()) == SourceFormat::Raw;
        });
        // A raw file leads wherever it was listed; without one, the first listed file does.
        const fs::path& primary = raw != group.Files.end() ? **raw : *group.Files.front();
        CardFrame frame;
        frame.Path = primary.string();
        frame.Name = primary.filename().string();
        struct stat st {};
        // A dangling link or a link loop is one bad entry, not a bad card.
        if (::stat(frame.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        frame.MtimeUtc = MtimeOf(st);
        frame.Size = static_cast<std::int64_t>(st.st_size);
        if (raw != group.Files.end() && group.Files.size() > 1) {
            const auto other = std::find_if(group.Files.begin(), group.Files.end(),
                                            [&](const fs::path* f) { return f != *raw; });
            frame.Companion = (*other)->string();
        }
        frames.push_back(std::move(frame));
    }
    // IsNew relies on this same order of time, then name; change both together.
    std::stable_sort(frames.begin(), frames.end(), [](const CardFrame& a, const CardFrame& b) {
        if (a.MtimeUtc != b.MtimeUtc) return a.MtimeUtc < b.MtimeUtc;
        return a.Name < b.Name;
    });
    return frames;
}

// The boundary is the last frame handled and is not new itself. At an equal time the name decides
// bytewise: after "IMG_5", "IMG_6" is new but "IMG_10" is not.
bool CardWatcher::IsNew(const CardFrame& frame, const std::optional<std::pair<TimeStamp, std::string>>& boundary) {
    if (!boundary) return true;
    if (frame.MtimeUtc != boundary->first.Utc) return frame.MtimeUtc > boundary->first.Utc;
    return frame.Name > boundary->second;
}

}  // namespace selvano
