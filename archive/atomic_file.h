#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>
#include <string_view>

namespace selvano {

// Crash-safe file writing: a reader of the target sees either the complete
// old or the complete new content. Each write goes to "<target>.<8 hex>.~sv"
// beside the target, is flushed to the disk, renamed over the target, and the
// folder is flushed.
//
// Stateless and thread-safe. Failures are IoError (the writer's own
// exceptions pass unchanged); a failed write leaves the old target and no
// temporary file. Hash texts are 64 lower-case hexadecimal digits.
struct AtomicFile {
    // The stream handed to a writer buffers 64 KiB and throws IoError when the
    // disk refuses a write.
    using Writer = std::function<void(std::ostream&)>;

    static constexpr std::string_view TempSuffix = ".~sv";

    // mode is that of a new file before the umask; a secret's file passes
    // 0600 so no copy of it is ever readable by others. Inside the settings
    // folder (SelvanoPaths) a new file gets at most 0600. An existing target
    // keeps its mode, except for the classes (group, others) to which mode
    // gives no right at all.
    static void Write(const std::string& path, const Writer& writer, unsigned mode = 0666);
    static void WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes, unsigned mode = 0666);
    // The text's bytes as they are (UTF-8, no byte-order mark).
    static void WriteAllText(const std::string& path, std::string_view text);

    // Write, then read the file back; returns the hash of bytes. A mismatch
    // throws IoError "geri okuma doğrulaması başarısız: " + path.
    static std::string WriteVerified(const std::string& path, std::span<const std::uint8_t> bytes);
    static std::string WriteVerified(const std::string& path, std::string_view bytes);

    // Crash-safe copy, hashing in 1 MiB chunks; returns the hash of the bytes
    // read from source.
    static std::string Copy(const std::string& source, const std::string& target);
    // Copy, then read the target back and compare (same failure as
    // WriteVerified, naming target).
    static std::string CopyVerified(const std::string& source, const std::string& target);

    static std::string Sha256File(const std::string& path);
    // None for a missing or unreadable file; a permission failure still
    // throws IoError.
    static std::optional<std::string> Sha256FileOrNull(const std::string& path);

    // Deletes every file ending in ".~sv" below folder (recursively, symbolic
    // links not followed); returns how many went. A missing folder gives 0; a
    // subfolder that cannot be read throws IoError, or with skipped given is
    // left out and named there ("path: reason").
    static std::int32_t CleanTemps(const std::string& folder, std::vector<std::string>* skipped = nullptr);
    // CleanTemps that leaves the files last changed at or after madeBefore:
    // a fresh temporary file may belong to a writer at work (the carrier, or
    // another desk program writing to a shared archive).
    static std::int32_t CleanTemps(const std::string& folder, std::vector<std::string>* skipped,
                                   std::chrono::system_clock::time_point madeBefore);

    // When path (a link itself, not followed) last changed; the far future
    // when that cannot be read, so that it never counts as old.
    static std::chrono::system_clock::time_point ChangedAt(const std::string& path);

    // Creates folder with its missing parents: 0700 inside the settings
    // folder, elsewhere as the umask says. Existing folders keep their modes.
    // Throws IoError "klasör oluşturulamadı: ...".
    static void CreateFolders(const std::string& folder);
    // CreateFolders with 0700 wherever folder lies.
    static void CreatePrivateFolders(const std::string& folder);

    // Flushes a folder's entries after a rename; never fails.
    static void FsyncDirectory(const std::string& folder) noexcept;

    // Renames temporary over target in one step.
    static void Replace(const std::string& temporary, const std::string& target);

    // A fresh temporary name for target (target + "." + 8 hex + ".~sv"); a
    // file name too long for that is cut so the name stays within 255 bytes.
    static std::string TempPathFor(const std::string& target);
};

}  // namespace selvano
