/*
 * Copies finished jobs from a local buffer to an archive, verifies them by hash and then frees
 * buffer space as the policy allows. Pass drives it all: it finds the archive, builds the queue,
 * copies job by job and applies the policy last. CopyJob leaves a marker with the record's hash in
 * the buffer folder; Queue skips a job while that hash still matches, and ApplyPolicy considers
 * only such jobs for deletion. Progress goes into status_ under lock_, which may be a mutex the
 * caller shares, so slow disk work is kept outside the lock.
 */
#include "archive/mover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>

#include "archive/archive_root.h"
#include "archive/atomic_file.h"
#include "archive/folder_failure.h"
#include "archive/job_folders.h"
#include "archive/job_lock.h"
#include "archive/job_state.h"
#include "archive/job_tarif.h"
#include "core/base/errors.h"

namespace fs = std::filesystem;

namespace selvano {

namespace {

std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

// Purely lexical: both paths must start from the same base, as the buffer folders do with
// bufferBase_. "/b/x/job" relative to "/b" gives "x/job", which is then joined to the archive
// base.
std::string Relative(const std::string& path, const std::string& base) {
    return fs::path(path).lexically_relative(base).string();
}

// Turns a filesystem error into the IoError that callers here handle, with the path in front when
// there is one.
[[noreturn]] void ThrowFs(const fs::filesystem_error& e) {
    const std::string where = e.path1().empty() ? std::string() : e.path1().string() + ": ";
    throw IoError(where + e.code().message());
}

// Temporaries a killed write of the identity file left in the archive base;
// the job folders' own are swept job by job before each copy.
void SweepIdentityTemps(const std::string& base) {
    const std::string prefix = std::string(ArchiveRoot::IdentityFileName) + ".";
    // Errors just end the sweep; leftovers wait for the next pass.
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(AtomicFile::TempSuffix)) ::unlink(it->path().c_str());
    }
}

const std::string kConflict = "arşivde aynı numaralı başka bir iş var, kopyalanmadı: ";

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// What changes when a file is written in place or replaced by a rename.
struct FileIdentity {
    dev_t Device;
    ino_t Inode;
    off_t Size;
    std::int64_t ModifiedNs;
    // Setting the modification time back still moves the change time, so such an edit shows here.
    std::int64_t ChangedNs;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

// ownLock_ is not constructed yet when it is passed on. That works because the other constructor
// only stores its address; it must not lock it.
Mover::Mover(MoverOptions options) : Mover(std::move(options), ownLock_) {}

// The caller's mutex must outlive this object. The buffer path is made absolute once, so a later
// change of the working directory does not move it.
Mover::Mover(MoverOptions options, std::mutex& statusLock) : options_(std::move(options)), lock_(&statusLock) {
    std::error_code ec;
    fs::path buffer = fs::absolute(options_.BufferDir, ec);
    if (ec) buffer = options_.BufferDir;
    bufferBase_ = (buffer.lexically_normal() / ArchiveRoot::BaseName).string();
    status_.Policy = BufferPolicyNames::Label(options_.Policy, options_.FifoQuotaBytes);
}

std::optional<std::string> Mover::ResolveArchive() {
    // A configured id wins over the one pinned at the first successful lookup.
    const std::optional<std::string> id = options_.ArchiveId ? options_.ArchiveId : pinnedId_;
    std::optional<std::string> base = options_.Root ? ArchiveRoot::Resolve(options_.Root, id) : std::nullopt;
    // A new archive is set up only while no id is known. Once one is configured or pinned, a root
    // without a matching archive counts as offline instead of receiving a fresh, empty archive.
    if (!base && options_.Root && !options_.Root->empty() && !id && ArchiveRoot::SafeExists(*options_.Root)) {
        ArchiveRoot::Init(*options_.Root, "");
        base = Join(*options_.Root, ArchiveRoot::BaseName);
    }
    if (base && !pinnedId_) {
        if (const auto identity = ArchiveRoot::ReadIdentity(*base)) pinnedId_ = identity->Id;
    }
    return base;
}

void Mover::Report(const std::string& line) const {
    // The text itself is the key, so a fault that recurs in each pass is logged once. Without a
    // log the line is not remembered.
    if (log_ && reported_.insert(line).second) log_(line);
}

// Compares with the id read at the start of the pass, so a different archive appearing at the same
// path ends the pass before the next file is handled. Having no identity both times counts as
// unchanged.
void Mover::CheckArchiveIdentity() const {
    const auto identity = ArchiveRoot::ReadIdentity(*archiveBase_);
    const std::optional<std::string> now = identity ? std::optional(identity->Id) : std::nullopt;
    if (now != passArchiveId_) throw IoError("arşiv kimliği değişti: " + *archiveBase_);
}

// Returns the number of jobs copied, or -1 after a failure, even if some jobs were copied before
// it. 0 also covers an offline archive and a queue with nothing but conflicts. A stop leaves as
// OperationCanceledError.
std::int32_t Mover::Pass(std::stop_token stop) {
    std::int32_t copied = 0;
    bool failed = false;
    std::vector<std::string> conflicts;
    try {
        // Deletions a kill interrupted in an earlier pass.
        JobFolders::FinishRemovals(bufferBase_);
        auto base = ResolveArchive();
        {
            std::lock_guard lock(*lock_);
            archiveBase_ = base;
            status_.TargetOnline = base.has_value();
            status_.Target = base ? base : options_.Root;
        }
        // The queue is built even when the archive is offline, so that the status shows the
        // backlog.
        const auto queue = Queue();
        {
            std::lock_guard lock(*lock_);
            status_.QueuedJobs = static_cast<std::int32_t>(queue.size());
            std::int64_t bytes = 0;
            for (const auto& entry : queue) bytes += entry.Bytes;
            status_.QueuedBytes = bytes;
        }
        if (archiveBase_) {
            SweepIdentityTemps(*archiveBase_);
            const auto identity = ArchiveRoot::ReadIdentity(*archiveBase_);
            passArchiveId_ = identity ? std::optional(identity->Id) : std::nullopt;
            const std::string markerId = passArchiveId_.value_or("");
            for (const auto& entry : queue) {
                // A stop is noticed between jobs; a job already being copied is finished first.
                if (stop.stop_requested()) throw OperationCanceledError();
                const std::string name = fs::path(entry.Folder).filename().string();
                {
                    std::lock_guard lock(*lock_);
                    status_.CurrentJob = name;
                }
                const auto started = std::chrono::steady_clock::now();
                try {
                    // False means that the job's record vanished after the queue was built.
                    // Nothing was copied, so the counters stay as they are.
                    if (!CopyJob(entry.Folder, markerId)) continue;
                } catch (const InvalidOperationError&) {
                    conflicts.push_back(name);
                    continue;
                }
                // The floor of one millisecond avoids a division by zero. 5,000,000 bytes in 2
                // seconds give 2,500,000 bytes per second.
                const double seconds = std::max(
                    0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
                std::lock_guard lock(*lock_);
                status_.BytesPerSec = static_cast<double>(entry.Bytes) / seconds;
                status_.VerifiedJobs += 1;
                status_.QueuedJobs -= 1;
                // Subtracts the same figure that went into the sum, even if the folder has changed
                // size since, so the total reaches zero once every queued job is copied.
                status_.QueuedBytes -= entry.Bytes;
                status_.Updated = TimeStamp::Now();
                ++copied;
            }
            {
                std::lock_guard lock(*lock_);
                status_.CurrentJob.reset();
                // A conflicting job stays queued, which keeps the level red;
                // the line names every one of them.
                std::optional<std::string> conflict;
                for (const auto& job : conflicts) conflict = conflict ? *conflict + ", " + job : kConflict + job;
                // A pass that gets here without conflicts clears the error of an earlier one; with
                // the archive offline, the old error stays.
                status_.LastError = conflict;
                status_.LastErrorAt = conflict ? std::optional(TimeStamp::Now()) : std::nullopt;
            }
            ApplyPolicy();
        }
    } catch (const OperationCanceledError&) {
        std::lock_guard lock(*lock_);
        status_.CurrentJob.reset();
        throw;
    } catch (const IoError& e) {
        std::lock_guard lock(*lock_);
        status_.LastError = e.what();
        failed = true;
    } catch (const InvalidDataError& e) {
        std::lock_guard lock(*lock_);
        status_.LastError = e.what();
        failed = true;
    } catch (const JsonFormatError& e) {
        std::lock_guard lock(*lock_);
        status_.LastError = e.what();
        failed = true;
    } catch (const fs::filesystem_error& e) {
        std::lock_guard lock(*lock_);
        status_.LastError = e.what();
        failed = true;
    }
    // Measured before the lock is taken, because walking the whole buffer can take long.
    const std::int64_t bufferBytes = DirBytes(bufferBase_);
    std::lock_guard lock(*lock_);
    if (failed) {
        status_.LastErrorAt = TimeStamp::Now();
        status_.CurrentJob.reset();
    }
    status_.BufferBytes = bufferBytes;
    status_.Updated = TimeStamp::Now();
    return failed ? -1 : copied;
}

std::vector<MoverQueueEntry> Mover::Queue() const {
    struct Item {
        MoverQueueEntry Entry;
        TimeStamp Created;
    };
    std::vector<Item> items;
    JobFolders::Walk(bufferBase_, [&](const std::string& folder) {
        Item item;
        bool take = false;
        // A folder whose record cannot be read is reported and skipped, so it does not block the
        // other jobs. The take flag is set last, which keeps half-read items out of the list.
        const auto failure = FolderFailure([&] {
            const auto loaded = JobTarif::Load(folder);
            if (!JobState::IsDone(loaded.Record.State)) return;
            if (IsVerified(folder)) return;
            std::int64_t bytes = 0;
            for (const auto& file : Files(folder)) bytes += FileSize(file);
            item = Item{{folder, bytes}, loaded.Record.Created};
            take = true;
        });
        if (take) items.push_back(std::move(item));
        if (failure) Report("iş kaydı okunamadı, atlandı: " + folder + ": " + *failure);
    });
    // Oldest jobs go first; jobs with equal times keep the order of the walk.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.Created.Utc < b.Created.Utc; });
    std::vector<MoverQueueEntry> out;
    out.reserve(items.size());
    for (auto& item : items) out.push_back(std::move(item.Entry));
    return out;
}

bool Mover::SameJobInArchive(const std::string& jobFolder, const std::string& destination) const {
    const std::string archived = Join(destination, JobTarif::FileName);
    std::error_code ec;
    // The record is copied late, so a destination without one is new or a copy broken off earlier,
    // and copying may go on.
    if (!fs::exists(fs::symlink_status(archived, ec))) return true;
    try {
        const auto mine = JobTarif::Load(jobFolder).Record;
        const auto theirs = JobTarif::Load(destination).Record;
        return mine.JobNo == theirs.JobNo && mine.Created == theirs.Created;
    } catch (const IoError&) {
        throw;
    } catch (const Error&) {
        // An archive record that cannot be read cannot prove it is ours.
        return false;
    }
}

// Returns false when the job is gone, throws InvalidOperationError on a conflict and IoError when
// copying or verifying fails. The marker is written only after every file has been checked, so a
// broken-off job stays in the queue and is taken up again.
bool Mover::CopyJob(const std::string& jobFolder, const std::string& archiveId) {
    if (!archiveBase_) throw IoError("arşiv bulunamadı");
    // A deletion holding the job goes first; what it leaves is not copied.
    JobLock hold(bufferBase_, fs::path(jobFolder).filename().string());
    if (!Exists(Join(jobFolder, JobTarif::FileName))) return false;
    const std::string destination = Join(*archiveBase_, Relative(jobFolder, bufferBase_));
    if (!SameJobInArchive(jobFolder, destination))
        throw InvalidOperationError(kConflict + fs::path(jobFolder).filename().string());
    // Temporaries of a killed earlier copy of this job; only this computer
    // writes this job's folder in the archive.
    AtomicFile::CleanTemps(destination);
    auto files = Files(jobFolder);
    // Files with the record's name move to the end and the rest keep their sorted order. A
    // subfolder may hold a file of that name too, so the job's own record is recognised by its
    // full path below.
    std::stable_partition(files.begin(), files.end(),
                          [](const std::string& f) { return fs::path(f).filename() != JobTarif::FileName; });
    const std::string ownTarif = Join(jobFolder, JobTarif::FileName);
    std::optional<std::string> tarifSha;
    std::int64_t bytes = 0;
    // The read-back of one copied file runs beside the copy of the next; the
    // record is copied only once everything before it is verified.
    std::future<void> readBack;
    const auto settle = [&] {
        if (readBack.valid()) readBack.get();
    };
    try {
        for (const auto& file : files) {
            const std::string target = Join(destination, Relative(file, jobFolder));
            // With files a, b and the record: the read-back of a runs during the copy of b, that
            // of b is awaited here, and the record's own is awaited after the loop.
            if (file == ownTarif) settle();
            CheckArchiveIdentity();
            std::optional<std::string> before;
            std::string hash;
            if (Exists(target)) {
                // Unchanged files cost one hash on each side and no write.
                before = AtomicFile::Sha256File(file);
                hash = *before;
            }
            // A missing target leaves before empty and is always copied. An unreadable one yields
            // no hash, differs from before and is copied again.
            if (!before || AtomicFile::Sha256FileOrNull(target) != before) {
                const auto seen = StatOf(file);
                hash = AtomicFile::Copy(file, target);
                // The source must have the same identity before and after the copy and, if it was
                // hashed earlier, the same content. Otherwise the archive could hold a mixture of
                // two states.
                if ((before && hash != *before) || !seen || StatOf(file) != seen)
                    throw IoError("kaynak kopyalama sırasında değişti: " + file);
                // Collects the previous result first, so at most one read-back runs at a time and
                // its error is not lost when readBack is overwritten.
                settle();
                readBack = std::async(std::launch::async, [target, hash] {
                    if (AtomicFile::Sha256File(target) != hash)
                        throw IoError("geri okuma doğrulaması başarısız: " + target);
                });
            }
            // The record as it went to the archive, not as it may be by now.
            if (file == ownTarif) tarifSha = hash;
            bytes += FileSize(file);
        }
        settle();
    } catch (...) {
        // Waits without get, so that a read-back error cannot replace the exception already on its
        // way.
        if (readBack.valid()) readBack.wait();
        throw;
    }
    // Files lists regular files only, so a record that has disappeared or is a symbolic link ends
    // here without a marker.
    if (!tarifSha) throw IoError("dosya okunamadı: " + ownTarif);
    MoverMarker marker;
    marker.VerifiedAt = TimeStamp::Now();
    marker.ArchiveId = archiveId;
    marker.TarifSha = *tarifSha;
    marker.Files = static_cast<std::int32_t>(files.size());
    marker.Bytes = bytes;
    WriteMarker(jobFolder, marker);
    return true;
}

void Mover::ApplyPolicy() {
    if (options_.Policy == BufferPolicy::Keep || !archiveBase_) return;
    struct Candidate {
        std::string Folder;
        std::int64_t Bytes = 0;
        TimeStamp Created;
    };
    std::vector<Candidate> candidates;
    // A job qualifies only if its marker, its local record and the archived record all carry the
    // same hash, read anew here. One that was changed after the copy is therefore kept. Candidates
    // are collected before anything is removed, so the walk does not run over vanishing folders.
    JobFolders::Walk(bufferBase_, [&](const std::string& folder) {
        const auto marker = ReadMarker(folder);
        if (!marker) return;
        const auto local = AtomicFile::Sha256FileOrNull(Join(folder, JobTarif::FileName));
        if (local != marker->TarifSha) return;
        const std::string archived = Join(Join(*archiveBase_, Relative(folder, bufferBase_)), JobTarif::FileName);
        if (AtomicFile::Sha256FileOrNull(archived) != marker->TarifSha) return;
        Candidate c;
        if (!FolderFailure([&] { c = Candidate{folder, DirBytes(folder), JobTarif::Load(folder).Record.Created}; }))
            candidates.push_back(std::move(c));
    });

    std::vector<std::string> doomed;
    if (options_.Policy == BufferPolicy::DeleteAfterVerify) {
        for (const auto& c : candidates) doomed.push_back(c.Folder);
    } else if (options_.Policy == BufferPolicy::Fifo) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.Created.Utc < b.Created.Utc; });
        // The total includes jobs that may not be deleted, so the buffer can stay above the quota.
        // With a quota of 100, a total of 130 and candidates of 20, 15 and 10, the first two go
        // (110, then 95) and the third stays.
        std::int64_t total = DirBytes(bufferBase_);
        for (const auto& c : candidates) {
            if (options_.FifoQuotaBytes >= total) break;
            doomed.push_back(c.Folder);
            total -= c.Bytes;
        }
    }
    const char* why = options_.Policy == BufferPolicy::Fifo ? "tampon kotası" : "arşivde doğrulandı";
    for (const auto& folder : doomed) {
        // A folder that could not be removed is not counted; while its hashes still match, a later
        // pass tries again.
        if (!JobFolders::Remove(folder)) {
            Report("yerel iş klasörü silinemedi: " + folder + " (" + why + ")");
            continue;
        }
        Report("yerel iş klasörü silindi: " + folder + " (" + why + ")");
        std::lock_guard lock(*lock_);
        status_.DeletedLocal += 1;
    }
}

std::vector<std::string> Mover::Files(const std::string& jobFolder) {
    std::vector<std::string> out;
    try {
        for (fs::recursive_directory_iterator it(jobFolder), end; it != end; ++it) {
            // is_regular_file follows links, hence the extra check that leaves symbolic links out.
            if (!it->is_regular_file() || it->is_symlink()) continue;
            const std::string name = it->path().filename().string();
            // The marker belongs to the buffer alone: it is neither copied nor counted in the
            // marker's own totals.
            if (name.ends_with(AtomicFile::TempSuffix) || name == MoverMarker::FileName) continue;
            out.push_back(it->path().string());
        }
    } catch (const fs::filesystem_error& e) {
        ThrowFs(e);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Compares the marker with the record as it is now, so a record changed after the copy puts the
// job back in the queue.
bool Mover::IsVerified(const std::string& jobFolder) {
    const auto marker = ReadMarker(jobFolder);
    if (!marker) return false;
    const auto hash = AtomicFile::Sha256FileOrNull(Join(jobFolder, JobTarif::FileName));
    return hash && *hash == marker->TarifSha;
}

// Unlike Files, this also counts temporaries and markers, since they take up space too. An error
// yields 0 instead of a partial sum; for the whole buffer, that makes the Fifo policy delete
// nothing under any quota of zero or more.
std::int64_t Mover::DirBytes(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    std::int64_t total = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
        if (ec) return 0;
        std::error_code typeError;
        if (it->is_symlink(typeError) || !it->is_regular_file(typeError)) continue;
        total += FileSize(it->path().string());
    }
    return ec ? 0 : total;
}

}  // namespace selvano
