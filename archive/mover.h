#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/buffer_policy.h"
#include "archive/mover_marker.h"
#include "archive/mover_status.h"

namespace selvano {

// What the carrier works with, read from the settings file.
struct MoverOptions {
    std::string BufferDir;
    std::optional<std::string> Root;
    std::optional<std::string> ArchiveId;
    BufferPolicy Policy = BufferPolicy::Keep;
    std::int64_t FifoQuotaBytes = 500'000'000'000;

    bool operator==(const MoverOptions&) const = default;
};

// A done, not yet verified job folder of the buffer.
struct MoverQueueEntry {
    std::string Folder;
    std::int64_t Bytes = 0;

    bool operator==(const MoverQueueEntry&) const = default;
};

// The carrier's engine: copies done jobs from the buffer to the archive,
// verifies them file by file, marks them and applies the buffer policy.
// Never opens the job index.
//
// One Mover per settings version. Pass and the other operations run on one
// thread; Status may be read from other threads while holding StatusLock,
// which every group of status changes takes.
class Mover {
public:
    // With a status lock of its own.
    explicit Mover(MoverOptions options);
    // With the carrier's status lock, which must outlive the Mover.
    Mover(MoverOptions options, std::mutex& statusLock);
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;

    using LogSink = std::function<void(const std::string&)>;

    // Where lines about skipped job folders go (each folder and reason once
    // per engine); set before the first pass.
    void SetLog(LogSink log) { log_ = std::move(log); }

    const MoverOptions& Options() const { return options_; }
    MoverStatus& Status() { return status_; }
    std::mutex& StatusLock() { return *lock_; }
    const std::string& BufferBase() const { return bufferBase_; }
    const std::optional<std::string>& ArchiveBase() const { return archiveBase_; }

    // One pass: the number of jobs copied and verified, or -1 when the pass
    // failed (the failure is in Status). Throws OperationCanceledError when
    // the stop is requested before a job starts.
    std::int32_t Pass(std::stop_token stop = {});

    // Done, unverified job folders of the buffer, oldest record first.
    std::vector<MoverQueueEntry> Queue() const;

    // Copies and verifies one job folder into the archive base found by the
    // latest pass and writes its marker. Throws IoError on any failure,
    // "kaynak kopyalama sırasında değişti: " + path when a source file
    // changed while it was copied. Throws InvalidOperationError, writing
    // nothing, when the archive folder holds another job of the same number.
    // False when the job's record was gone once the job was held (deleted).
    bool CopyJob(const std::string& jobFolder, const std::string& archiveId);

    // Deletes verified local job folders as the policy says.
    void ApplyPolicy();

    // Every file below the job folder except temporary files and the marker,
    // in a stable order; symbolic links are not followed.
    static std::vector<std::string> Files(const std::string& jobFolder);
    // A readable marker whose record hash is that of the folder's tarif.json.
    static bool IsVerified(const std::string& jobFolder);
    // Size of all files below folder; 0 when it is missing or unreadable.
    static std::int64_t DirBytes(const std::string& folder);

    static std::optional<MoverMarker> ReadMarker(const std::string& jobFolder) { return MoverMarker::Read(jobFolder); }
    static void WriteMarker(const std::string& jobFolder, const MoverMarker& marker) {
        MoverMarker::Write(jobFolder, marker);
    }

private:
    std::optional<std::string> ResolveArchive();
    void Report(const std::string& line) const;
    void CheckArchiveIdentity() const;
    // False when the archive folder's record is another job's.
    bool SameJobInArchive(const std::string& jobFolder, const std::string& destination) const;

    MoverOptions options_;
    std::mutex ownLock_;
    std::mutex* lock_;
    MoverStatus status_;
    std::string bufferBase_;
    std::optional<std::string> archiveBase_;
    // The archive this engine writes to, once known; a different archive
    // appearing at the same place is never written.
    std::optional<std::string> pinnedId_;
    std::optional<std::string> passArchiveId_;
    LogSink log_;
    mutable std::set<std::string> reported_;
};

}  // namespace selvano
