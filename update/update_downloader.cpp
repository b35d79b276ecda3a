/*
 * Streams a release file over HTTP into a ".part" file, counting and hashing the bytes as they
 * arrive, and renames it to its final name once length and digest match the manifest entry. A file
 * already under that name is verified again and reused, which saves the transfer. Address, size
 * and digest format are checked before the disk is touched. The running count and hash belong to a
 * single call and are shared by its stream callbacks.
 */
#include "update/update_downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "archive/atomic_file.h"
#include "archive/file_bytes.h"
#include "core/base/text.h"
#include "core/hash/sha256.h"
#include "update/new_file.h"
#include "update/update_checker.h"
#include "update/url.h"

namespace selvano {

namespace fs = std::filesystem;

UpdateDownloader::UpdateDownloader(std::shared_ptr<const HttpClient> client)
    : client_(client ? std::move(client) : HttpClient::SharedDownloadClient()) {}

std::string UpdateDownloader::Download(const UpdateFile& file, const std::string& folder,
                                       std::stop_token stop) const {
    if (!UpdateChecker::IsAllowedUrl(file.Url)) {
        throw UpdateDownloadException("izin verilmeyen adres: " + file.Url);
    }
    // A size of 0 is what UpdateFile starts with, so an entry whose size was not filled in stops
    // here.
    if (file.Size < 1 || !UpdateChecker::IsSha256Hex(file.Sha256)) {
        throw UpdateDownloadException("manifestte boyut/SHA-256 yok");
    }
    const std::string name = FileName(file.Url);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw IoError("klasör oluşturulamadı: " + folder + ": " + ec.message());
    const std::string target = PathIn(folder, name);
    // symlink_status does not follow links, so a dangling link also counts as present and is
    // removed before the download.
    if (fs::exists(fs::symlink_status(target))) {
        if (Verify(target, file.Size, file.Sha256, stop)) return target;
        TryDelete(target);
    }
    const std::string part = target + ".part";
    TryDelete(part);

    // Declared outside the try so that the handlers can close the file before deleting it.
    std::optional<NewFile> out;
    try {
        Sha256 hash;
        std::int64_t total = 0;
        client_->Stream(
            file.Url, {"User-Agent: " + UserAgent},
            [&](const HttpClient::Head& head) {
                // Both refusals come before the file is created, so an error page is not written
                // to disk.
                if (head.Status < 200 || head.Status > 299) {
                    throw UpdateDownloadException("HTTP " + std::to_string(head.Status));
                }
                if (head.ContentLength && *head.ContentLength != file.Size) {
                    throw UpdateDownloadException("boyut uyuşmuyor (" + std::to_string(*head.ContentLength) +
                                                  " ≠ " + std::to_string(file.Size) + ")");
                }
                out.emplace(part);
            },
            [&](std::span<const std::uint8_t> block) {
                total += static_cast<std::int64_t>(block.size());
                // Checked before the write: with Size 100 and two blocks of 64, the second makes
                // 128 and throws, leaving 64 bytes written.
                if (total > file.Size) throw UpdateDownloadException("dosya beklenenden büyük");
                hash.Update(block);
                out->Write(block);
            },
            stop);
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // incomplete contents.
        out->SyncAndClose();
        out.reset();
        // Too many bytes already threw in the callback, so this catches a transfer that ended
        // early.
        if (total != file.Size) {
            throw UpdateDownloadException("boyut uyuşmuyor (" + std::to_string(total) + " ≠ " +
                                          std::to_string(file.Size) + ")");
        }
        if (!Text::EqualsIgnoreCase(hash.HexDigest(), file.Sha256)) throw UpdateDownloadException("SHA-256 uyuşmuyor");
        if (::rename(part.c_str(), target.c_str()) != 0) {
            throw IoError("taşınamadı: " + part + ": " + std::strerror(errno));
        }
        AtomicFile::FsyncDirectory(folder);
        return target;
    } catch (const UpdateDownloadException&) {
        out.reset();
        TryDelete(part);
        throw;
    } catch (const OperationCanceledError&) {
        out.reset();
        TryDelete(part);
        throw;
    } catch (const std::exception& e) {
        // Other errors, such as the IoError above, are wrapped and stay reachable through Inner.
        out.reset();
        TryDelete(part);
        throw UpdateDownloadException(e.what(), std::current_exception());
    }
}

bool UpdateDownloader::Verify(const std::string& path, std::int64_t size, std::string_view sha256,
                              std::stop_token stop) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat st {};
    // Checking the open descriptor ties size and type to the file being read, and a wrong length
    // is refused without hashing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) return false;
    Sha256 hash;
    std::vector<std::uint8_t> block(BlockSize);
    for (;;) {
        if (stop.stop_requested()) throw OperationCanceledError();
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        hash.Update(std::span(block).first(static_cast<std::size_t>(n)));
    }
    return Text::EqualsIgnoreCase(hash.HexDigest(), sha256);
}

std::string UpdateDownloader::FileName(std::string_view url) {
    std::string name;
    if (auto parsed = Url::Parse(url)) {
        // "/indir/files/a-1.2.bin" gives "a-1.2.bin"; a path ending in "/" gives an empty name,
        // refused below like an unparsable address.
        auto slash = parsed->Path.rfind('/');
        name = slash == std::string::npos ? parsed->Path : parsed->Path.substr(slash + 1);
    }
    bool ok = !name.empty() && name.front() != '.';
    for (char c : name) {
        ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-');
    }
    if (!ok) throw UpdateDownloadException("geçersiz dosya adı");
    return name;
}

void UpdateDownloader::Cleanup(const std::string& folder, const std::optional<std::string>& keep) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    std::optional<std::string> kept;
    // Both sides become absolute, normalized text, so "./u/a" and "u/a" compare equal.
    if (keep) kept = fs::absolute(*keep, ec).lexically_normal().string();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        // Real directories stay; a link to a directory is deleted as a link.
        if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) continue;
        std::string full = fs::absolute(it->path(), typeEc).lexically_normal().string();
        if (kept && full == *kept) continue;
        TryDelete(it->path().string());
    }
}

void UpdateDownloader::TryDelete(const std::string& path) noexcept {
    ::unlink(path.c_str());
}

}  // namespace selvano
