/*
 * Copies card files into a private folder and maps each card path to its copy or to the reason
 * there is none. Keep works in three steps: under the lock it checks the limits and reserves the
 * file's size and a slot, without the lock it copies, and under the lock again it settles the byte
 * count and publishes the result. Find and WhyNot read only the two maps, so a copy in progress is
 * visible only through Bytes.
 */
#include "app/services/frame_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/services/log.h"
#include "core/base/system_text.h"
#include "core/import/regular_file.h"

namespace selvano {
namespace fs = std::filesystem;
namespace {

std::string SystemError(const char* what, int err) {
    return SystemText::Turkish(std::string(what) + ": " + std::strerror(err));
}

// "8 GB", "512 MB": a size as the operator reads it.
std::string SizeText(std::int64_t bytes) {
    constexpr std::int64_t kGb = std::int64_t{1} << 30;
    // Rounds to the nearest unit: 1.5 GB reads "2 GB", and anything below a full GB is given in
    // MB.
    if (bytes >= kGb) return std::to_string((bytes + kGb / 2) / kGb) + " GB";
    return std::to_string((bytes + (1 << 19)) >> 20) + " MB";
}

// Copies the open file to target; 0 or the errno of the failure and which
// side failed.
int CopyTo(int in, const std::string& target, std::int64_t& copied, bool& writing) {
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Set before the open is checked, so a target that cannot be created counts as a write
    // failure; only a failed read clears it.
    writing = true;
    if (out < 0) return errno;
    std::vector<char> buffer(std::size_t{1} << 20);
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            writing = false;
            err = errno;
            break;
        }
        // write may take fewer bytes than asked, so the rest is offered again until the whole
        // block is out.
        for (ssize_t done = 0; done < n && !err;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) err = errno;
            else done += w;
        }
        if (err) break;
        copied += n;
    }
    // Some file systems report a failed write only at close, so its error counts, but it does not
    // replace an earlier one.
    if (::close(out) != 0 && !err) err = errno;
    return err;
}

}  // namespace

FrameStore::FrameStore(std::string parent, Limits limits) : parent_(std::move(parent)), limits_(limits) {}

FrameStore::~FrameStore() {
    // An empty name means no folder was ever made. It is read without the lock, so no other call
    // may still be running.
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (ec) Log::Write("kart deposu silinemedi: " + folder_ + ": " + SystemText::Turkish(ec.message()));
}

bool FrameStore::MakeFolder(std::string& why) {
    if (!folder_.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent_, ec);
    std::string pattern = (fs::path(parent_) / "kart-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so pattern holds the real name afterwards. An
    // uncreatable parent also shows up here, as the error of create_directories is not looked at.
    if (::mkdtemp(pattern.data()) == nullptr) {
        why = SystemError("saklama klasörü oluşturulamadı", errno);
        return false;
    }
    folder_ = pattern;
    return true;
}

void FrameStore::Miss(const CardFrame& frame, std::string why) {
    bool first = false;
    {
        // Takes the lock itself, so callers must not hold it; the log is written after it is
        // released.
        std::lock_guard lock(m_);
        first = missed_.empty();
        missed_[frame.Path] = why;
    }
    // The first miss tells the reason; the rest are alike.
    if (first) Log::Write("kare kart çıkınca açılamayacak (saklanamadı): " + frame.Name + ": " + why);
}

bool FrameStore::Keep(const CardFrame& frame) {
    RegularFile in(frame.Path);
    if (!in.IsOpen()) {
        Miss(frame, SystemError("dosya okunamadı", in.Error()));
        return false;
    }
    const std::int64_t size = static_cast<std::int64_t>(in.Size());
    std::string why;
    fs::path slot;
    {
        std::lock_guard lock(m_);
        if (kept_.contains(frame.Path)) return true;
        // From here on a non-empty why means the frame is refused. The byte limit is tested first,
        // so a frame over it does not even create the folder.
        if (bytes_ + size > limits_.MaxBytes) {
            why = "kare saklama sınırı (" + SizeText(limits_.MaxBytes) + ") doldu";
        } else if (MakeFolder(why)) {
            struct statvfs disk {};
            // When the free space cannot be read, the check is skipped and the copy goes ahead.
            if (::statvfs(folder_.c_str(), &disk) == 0) {
                const auto free = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
                if (free - size < limits_.KeepFree)
                    why = "diskte yer az (" + SizeText(free) + " boş; işler için " + SizeText(limits_.KeepFree) +
                          " boş kalmalı)";
            }
        }
        if (why.empty()) {
            // Reserved before the copy starts, so copies running side by side cannot each claim
            // the same remaining room. The number gives every copy a directory of its own (0001,
            // 0002, ...), which keeps equal file names from different card folders apart.
            bytes_ += size;
            char number[24];
            std::snprintf(number, sizeof number, "%04lld", static_cast<long long>(++next_));
            slot = fs::path(folder_) / number;
        }
    }
    if (!why.empty()) {
        Miss(frame, why);
        return false;
    }

    // Written under a short name of its own, so a name at the length limit
    // still fits, and named as on the card once whole.
    const fs::path target = slot / fs::path(frame.Path).filename();
    const fs::path partial = slot / ".yaziliyor";
    std::int64_t copied = 0;
    bool writing = false;
    int err = ::mkdir(slot.c_str(), 0700) == 0 ? 0 : errno;
    if (!err) err = CopyTo(in.Fd(), partial.string(), copied, writing);
    // The rename stays within one directory, so the final name appears only on a complete file,
    // and kept_ learns of it only after that.
    if (!err && ::rename(partial.c_str(), target.c_str()) != 0) err = errno;
    {
        std::lock_guard lock(m_);
        // Swaps the reservation for what was really written: reserved 30 and copied 32 adds 2,
        // while a failure gives back the full 30.
        bytes_ += (err ? 0 : copied) - size;
        if (!err) {
            kept_[frame.Path] = target.string();
            // A frame that failed earlier and is kept on a later try no longer counts as missed.
            missed_.erase(frame.Path);
        }
    }
    if (err) {
        std::error_code ec;
        // Takes the partial file away along with the slot; the slot's number is not used again.
        fs::remove_all(slot, ec);
        Miss(frame, SystemError(writing ? "kopya yazılamadı" : "dosya okunamadı", err));
        return false;
    }
    return true;
}

std::optional<std::string> FrameStore::Find(const std::string& path) const {
    std::lock_guard lock(m_);
    if (auto it = kept_.find(path); it != kept_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> FrameStore::WhyNot(const std::string& path) const {
    std::lock_guard lock(m_);
    if (auto it = missed_.find(path); it != missed_.end()) return it->second;
    return std::nullopt;
}

std::size_t FrameStore::Missed() const {
    std::lock_guard lock(m_);
    return missed_.size();
}

std::int64_t FrameStore::Bytes() const {
    std::lock_guard lock(m_);
    return bytes_;
}

std::string FrameStore::Folder() const {
    std::lock_guard lock(m_);
    return folder_;
}

}  // namespace selvano
