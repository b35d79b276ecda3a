/*
 * Replaces files by filling a temporary one beside the target and renaming it into place. All
 * writing ends in Write: the byte, text and verified forms reach it through WriteAllBytes, and
 * Copy passes a writer that reads the source. Write's order is fixed: drain the buffer, fsync,
 * close, rename, then flush the folder. The verified forms read the target again afterwards and
 * compare hashes. CleanTemps removes temporaries left behind by interrupted writes, recognised by
 * their suffix.
 */
#include "archive/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <streambuf>
#include <system_error>
#include <vector>

#include "archive/selvano_paths.h"
#include "core/hash/sha256.h"
#include "core/base/errors.h"
#include "core/base/regular_file.h"

namespace fs = std::filesystem;

namespace selvano {

namespace {

constexpr std::size_t kWriteBuffer = 64 * 1024;
constexpr std::size_t kReadChunk = 1024 * 1024;
// The longest file name of the file systems in use (ext4, xfs, btrfs, tmpfs).
constexpr std::size_t kMaxName = 255;

// err is a copy taken at the call, because building the message could change errno.
[[noreturn]] void ThrowErrno(const char* what, const std::string& path, int err) {
    throw IoError(std::string(what) + ": " + path + ": " + RegularFile::Reason(err));
}

// Writes to one descriptor through a fixed buffer; a refused write throws.
class FdStreamBuf : public std::streambuf {
public:
    FdStreamBuf(int fd, const std::string& path) : fd_(fd), path_(path), buf_(kWriteBuffer) {
        // The whole buffer is the put area, so pptr() - pbase() is the number of bytes waiting.
        setp(buf_.data(), buf_.data() + buf_.size());
    }

    // Empties the buffer; throws on a write failure, also on every call
    // after one (a writer that swallowed the failure must not commit).
    void Drain() {
        if (failed_) ThrowErrno("dosya yazılamadı", path_, failedErrno_);
        WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buf_.data(), buf_.data() + buf_.size());
    }

protected:
    // Called when the buffer is full. Drain makes room, so ch then fits; an eof argument only
    // drains. not_eof keeps the result from being eof, which would signal failure.
    int_type overflow(int_type ch) override {
        Drain();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // An empty write may come with a null pointer, which memcpy must not see.
        if (n <= 0) return 0;
        // With 65000 bytes waiting, 536 of the 65536 are free. A write of 536 still fits; one of
        // 1000 first drains the 65000 and is then buffered.
        auto room = epptr() - pptr();
        if (n <= room) {
            std::memcpy(pptr(), s, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
            return n;
        }
        // What is waiting must go out before the new bytes, or the file's order would break.
        Drain();
        // A block as large as the buffer or larger goes straight to the descriptor, without a
        // copy.
        if (static_cast<std::size_t>(n) >= buf_.size()) {
            WriteAll(s, static_cast<std::size_t>(n));
        } else {
            std::memcpy(pptr(), s, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
        }
        return n;
    }

    // A flush by the writer only reaches the descriptor; putting the data on the disk is left to
    // the fsync in Write.
    int sync() override {
        Drain();
        return 0;
    }

private:
    // write may take fewer bytes than offered, so the loop goes on from there and repeats after a
    // signal. An error is noted before the throw, because Drain checks it on later calls.
    void WriteAll(const char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                failed_ = true;
                failedErrno_ = errno;
                ThrowErrno("dosya yazılamadı", path_, errno);
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }

    int fd_;
    // A reference, so the path string must outlive the buffer; in Write, temp does.
    const std::string& path_;
    std::vector<char> buf_;
    bool failed_ = false;
    int failedErrno_ = 0;
};

// Sole owner of a descriptor. Copying is deleted because two owners would close the same number
// twice; a negative value, such as a failed open, is held but not closed.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports the result (a delayed write error shows here).
    int Close() {
        int r = ::close(fd_);
        // Cleared even when close failed: the number may already belong to another file, and the
        // destructor must not close it again.
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// A FIFO or device among the files read is refused, never waited on.
int OpenForReading(const std::string& path) {
    const int fd = RegularFile::OpenForReading(path);
    // Only a hint for read-ahead, so its result is ignored. It is skipped after a failed open,
    // since callers then read errno.
    if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Reads fd to its end in 1 MiB chunks; returns 0 or the errno of a failure.
template <typename Sink>
int ReadChunks(int fd, Sink&& sink) {
    std::vector<char> buf(kReadChunk);
    for (;;) {
        // A read may return less than the buffer holds, so sink gets the actual count. Zero means
        // the end of the file.
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return 0;
        sink(buf.data(), static_cast<std::size_t>(r));
    }
}

// Hashes a file; returns 0 or the errno of the failure (from open or read).
int HashFile(const std::string& path, std::string& hex) {
    Fd fd(OpenForReading(path));
    if (fd.Get() < 0) return errno;
    Sha256 h;
    int err = ReadChunks(fd.Get(), [&](const char* p, std::size_t n) {
        h.Update(std::string_view(p, n));
    });
    if (err) return err;
    // hex is set only on success; after a failure it keeps its old value.
    hex = h.HexDigest();
    return 0;
}

// mkdir for folder and each missing parent, with mode (less the umask).
void MakeFolders(const fs::path& folder, mode_t mode) {
    // Climbs to the nearest existing ancestor and then creates downwards. For "/a/b/c" with only
    // "/a" present the list is c, b, and the reverse walk makes b before c.
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        // The root's parent is the root itself, so without this the climb would not end.
        if (p == p.root_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST means that someone else made the folder in the meantime, which is as good as
        // making it here.
        if (::mkdir(it->c_str(), mode) == 0 || errno == EEXIST) continue;
        ThrowErrno("klasör oluşturulamadı", it->string(), errno);
    }
    // EEXIST is also given for a file of that name, so a final look must find a folder. stat
    // follows links, so a link to a folder passes.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) ThrowErrno("klasör oluşturulamadı", folder.string(), errno);
    if (!S_ISDIR(st.st_mode)) ThrowErrno("klasör oluşturulamadı", folder.string(), ENOTDIR);
}

fs::path Absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) ThrowErrno("klasör oluşturulamadı", path, ec.value());
    // Removes "." and ".." from the text alone, so that MakeFolders does not try to create them.
    return p.lexically_normal();
}

}  // namespace

void AtomicFile::CreateFolders(const std::string& folder) {
    MakeFolders(Absolute(folder), SelvanoPaths::Contains(folder) ? 0700 : 0777);
}

void AtomicFile::CreatePrivateFolders(const std::string& folder) { MakeFolders(Absolute(folder), 0700); }

std::string AtomicFile::TempPathFor(const std::string& target) {
    std::array<unsigned char, 16> id{};
    // A failed or short getrandom falls back to random_device. The name uses the first four bytes.
    if (getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
        std::random_device rd;
        for (auto& b : id) b = static_cast<unsigned char>(rd());
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    const std::string tail = std::string(".") + hex + std::string(TempSuffix);
    // The name must fit the file system's 255 bytes whatever the target's:
    // a long name is cut, between UTF-8 characters, to leave room for the tail.
    const std::size_t slash = target.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The tail is 1 + 8 + 4 = 13 bytes, so names of up to 242 bytes stay whole.
    std::size_t keep = target.size() - nameStart;
    if (keep + tail.size() > kMaxName) {
        // Starts at 242 and steps back while the first dropped byte is a UTF-8 continuation byte.
        // For a two-byte letter at positions 241 and 242, keep becomes 241 and the letter goes
        // entirely.
        keep = kMaxName - tail.size();
        while (keep > 0 && (static_cast<unsigned char>(target[nameStart + keep]) & 0xC0) == 0x80) --keep;
    }
    // The folder part is unchanged: rename works only within one file system, so the temporary
    // must lie beside the target.
    return target.substr(0, nameStart + keep) + tail;
}

void AtomicFile::Write(const std::string& path, const Writer& writer, unsigned mode) {
    std::error_code ec;
    // An absolute path gives a bare file name a parent folder too, which is needed for creating
    // and flushing it.
    const fs::path target = fs::absolute(path, ec);
    if (ec) ThrowErrno("klasör oluşturulamadı", path, ec.value());
    CreateFolders(target.parent_path().string());
    const std::string targetText = target.string();
    const std::string temp = TempPathFor(targetText);

    // Personal data in the settings folder is the user's alone.
    const mode_t allowed = static_cast<mode_t>(mode) & (SelvanoPaths::Contains(targetText) ? 0600 : 07777);
    // O_EXCL makes the open fail on an existing name instead of truncating that file. The umask
    // still applies to allowed.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, allowed));
    // Only a file this call created is ever removed: an existing name may
    // belong to another writer.
    if (fd.Get() < 0) ThrowErrno("geçici dosya açılamadı", temp, errno);
    try {
        // A rewrite keeps the mode the target has, except for the classes
        // (owner, group, others) that mode gives no right at all: a secret
        // stays private.
        mode_t classes = 0;
        // Mode 0600 gives classes 0700, so an old 0644 becomes 0600; mode 0666 gives 0777, so an
        // old 0640 stays 0640.
        for (mode_t c : {0700u, 0070u, 0007u})
            if (mode & c) classes |= c;
        // With no regular file at the target, the temporary keeps the mode it was opened with.
        // fchmod ignores the umask, so an old mode is carried over exactly.
        struct stat old {};
        if (::stat(targetText.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
            ::fchmod(fd.Get(), old.st_mode & classes) != 0)
            ThrowErrno("dosya izinleri korunamadı", temp, errno);
        FdStreamBuf buf(fd.Get(), temp);
        std::ostream out(&buf);
        // Without this the stream would swallow an exception from the buffer and only set badbit;
        // with it the IoError passes on to the writer.
        out.exceptions(std::ios::badbit);
        writer(out);
        // Sends the last partial buffer, and throws again if an earlier write failed and the
        // writer caught it.
        buf.Drain();
        // Must come before the rename, or a crash could leave the target's name on content that
        // never reached the disk.
        if (::fsync(fd.Get()) != 0) ThrowErrno("dosya diske yazılamadı", temp, errno);
        if (fd.Close() != 0) ThrowErrno("dosya kapatılamadı", temp, errno);
        // The last step in the try block, so the unlink below runs only while the temporary has
        // not become the target.
        Replace(temp, targetText);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Makes the rename itself durable. It stands outside the try block because the new content is
    // already in place.
    FsyncDirectory(target.parent_path().string());
}

void AtomicFile::WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes, unsigned mode) {
    Write(
        path,
        [&](std::ostream& out) {
            // An empty span may carry a null pointer; xsputn returns on a count of 0 before using
            // it, and the target becomes an empty file.
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        },
        mode);
}

void AtomicFile::WriteAllText(const std::string& path, std::string_view text) {
    WriteAllBytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string AtomicFile::WriteVerified(const std::string& path,
                                      std::span<const std::uint8_t> bytes) {
    std::string hash = Sha256::Hex(bytes);
    WriteAllBytes(path, bytes);
    // The comparison follows the rename, so the target already holds the new file when this
    // throws.
    if (Sha256File(path) != hash) throw IoError("geri okuma doğrulaması başarısız: " + path);
    return hash;
}

std::string AtomicFile::WriteVerified(const std::string& path, std::string_view bytes) {
    return WriteVerified(path,
                         std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string AtomicFile::Copy(const std::string& source, const std::string& target) {
    std::string hash;
    Write(target, [&](std::ostream& out) {
        // Opened inside the writer, so a missing source throws there and Write drops the
        // temporary; the old target stays.
        Fd in(OpenForReading(source));
        if (in.Get() < 0) ThrowErrno("dosya açılamadı", source, errno);
        Sha256 h;
        int err = ReadChunks(in.Get(), [&](const char* p, std::size_t n) {
            out.write(p, static_cast<std::streamsize>(n));
            // Hashes the same chunk that was written, so the result describes the copy even if
            // source changes later.
            h.Update(std::string_view(p, n));
        });
        if (err) ThrowErrno("dosya okunamadı", source, err);
        hash = h.HexDigest();
    });
    return hash;
}

std::string AtomicFile::CopyVerified(const std::string& source, const std::string& target) {
    std::string hash = Copy(source, target);
    // Compares with the hash taken while copying; source is not read a second time.
    if (Sha256File(target) != hash) throw IoError("geri okuma doğrulaması başarısız: " + target);
    return hash;
}

std::string AtomicFile::Sha256File(const std::string& path) {
    std::string hex;
    if (int err = HashFile(path, hex)) ThrowErrno("dosya okunamadı", path, err);
    return hex;
}

std::optional<std::string> AtomicFile::Sha256FileOrNull(const std::string& path) {
    std::string hex;
    int err = HashFile(path, hex);
    if (err == 0) return hex;
    // Refused access is thrown so that a caller does not take an existing file for a missing one.
    // Other errors, such as ENOENT, give none.
    if (err == EACCES || err == EPERM) ThrowErrno("dosyaya erişilemedi", path, err);
    return std::nullopt;
}

std::int32_t AtomicFile::CleanTemps(const std::string& folder, std::vector<std::string>* skipped) {
    return CleanTemps(folder, skipped, std::chrono::system_clock::time_point::max());
}

std::int32_t AtomicFile::CleanTemps(const std::string& folder, std::vector<std::string>* skipped,
                                    std::chrono::system_clock::time_point madeBefore) {
    const auto settled = [&](const fs::path& file) {
        // The maximum stands for no age limit and spares the lstat. With a limit, a file whose
        // time cannot be read is left alone, because ChangedAt gives the maximum for it.
        return madeBefore == std::chrono::system_clock::time_point::max() || ChangedAt(file.string()) < madeBefore;
    };
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    std::int32_t removed = 0;
    // Folders still to visit are kept in a list instead of in recursive calls, so deep trees do
    // not use up the call stack.
    std::vector<fs::path> pending{fs::path(folder)};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        const auto fail = [&](const std::error_code& error) {
            // Without skipped the first unreadable folder ends the run; files deleted before that
            // stay deleted.
            if (!skipped) ThrowErrno("klasör okunamadı", current.string(), error.value());
            skipped->push_back(current.string() + ": " + error.message());
        };
        fs::directory_iterator it(current, ec);
        if (ec) {
            fail(ec);
            continue;
        }
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            std::error_code typeEc;
            // Must be asked before is_directory, which follows links and would say yes to a link
            // to a folder.
            if (it->is_symlink(typeEc)) {
                // A link is removed by its own name only; it is never followed.
            } else if (it->is_directory(typeEc)) {
                // A folder is entered even if its own name ends in the suffix, and is not removed.
                pending.push_back(it->path());
                continue;
            }
            if (!it->path().filename().string().ends_with(TempSuffix) || !settled(it->path())) continue;
            // A file that cannot be removed, or that someone else removed first, is neither
            // counted nor reported.
            if (::unlink(it->path().c_str()) == 0) ++removed;
        }
        // A failed increment ends the loop; the entries before it were already handled.
        if (ec) fail(ec);
    }
    return removed;
}

std::chrono::system_clock::time_point AtomicFile::ChangedAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::chrono::system_clock::time_point::max();
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

void AtomicFile::FsyncDirectory(const std::string& folder) noexcept {
    // Opened for reading only, which is enough for fsync on a folder. Errors are dropped, as the
    // function is noexcept and returns nothing.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void AtomicFile::Replace(const std::string& temporary, const std::string& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        ThrowErrno("dosya yerine konamadı", target, errno);
}

}  // namespace selvano
