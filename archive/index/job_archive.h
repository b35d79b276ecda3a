#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_root.h"
#include "archive/job_number.h"
#include "archive/job_tarif.h"
#include "archive/time_stamp.h"
#include "archive/index/delivery_log.h"
#include "core/base/errors.h"

namespace selvano {

class SqliteDb;
class SqliteStatement;

// The index folder lies on a network share, where SQLite is not safe.
class ArchiveLocationException : public IoError {
public:
    using IoError::IoError;
};

struct ArchiveOptions {
    std::string IndexDir;
    std::string BufferDir;
    std::optional<std::string> Root;
    std::optional<std::string> ArchiveId;
    std::string Studio;
    std::optional<std::string> BackupDir;
    // Whether Open runs the start-up sweep (JobArchive::Sweep). Only the
    // program that holds the settings folder's lock may ask for it.
    bool Sweep = true;
    // The work folder that the sweep empties (the settings folder's
    // "calisma"); none leaves work folders alone.
    std::optional<std::string> WorkDir;
    // The file keeping the highest number this computer handed out in each
    // week, outside the index folder so it outlives a lost index; none
    // keeps no such file.
    std::optional<std::string> NumberFile;

    bool operator==(const ArchiveOptions&) const = default;
};

// What the start-up sweep removed.
struct SweepReport {
    std::int32_t WorkFolders = 0;   // entries of the work folder
    std::int32_t Temps = 0;         // temporary files in the buffer and the index copy folder
    std::int32_t Removals = 0;      // job folder deletions a kill cut short
    std::int32_t EmptyFolders = 0;  // empty job folders
    std::int32_t Drafts = 0;        // drafts without a frame, with their index rows

    bool operator==(const SweepReport&) const = default;
};

// One row of the job index.
struct JobRow {
    std::string JobNo;
    std::optional<std::string> ParentJobNo;
    TimeStamp Created;
    TimeStamp Updated;
    std::string State;
    std::optional<std::string> Customer;
    std::optional<std::string> Phone;
    std::optional<std::string> Package;
    std::string Folder;    // relative, "/" separated
    std::string Location;  // "yerel" or "arsiv"
    std::optional<std::string> Compliance;

    bool operator==(const JobRow&) const = default;
};

struct StartupReport {
    std::string QuickCheck;
    std::int32_t TempsCleaned = 0;
    std::vector<JobRow> Pending;
    std::optional<std::string> Backup;
    std::string DbPath;
    std::optional<std::string> ArchiveBase;
    bool ArchiveAvailable = false;
    std::int32_t Rescanned = 0;
    // Set when the index lost numbers this computer handed out (or was made
    // anew) while the archive, the other record of them, is unreachable.
    std::optional<std::string> NumberWarning;

    bool operator==(const StartupReport&) const = default;
};

// What a rebuild of the index found.
struct RepairReport {
    std::int32_t Folders = 0;
    std::int32_t Imported = 0;
    std::int32_t ShaMissing = 0;
    std::int32_t ShaMismatch = 0;
    std::vector<std::string> Unreadable;  // "<relative folder>: <message>"
    std::optional<std::string> OldDbMovedTo;

    bool operator==(const RepairReport&) const = default;
};

struct ArchiveQuery {
    std::optional<std::string> Text;
    std::optional<std::chrono::year_month_day> From;
    std::optional<std::chrono::year_month_day> To;
    std::optional<std::string> Product;
    std::optional<std::string> Filter;  // "bugun", "hafta" or "yarim"
    std::int32_t Limit = 200;

    bool operator==(const ArchiveQuery&) const = default;
};

// The job index of this computer (SQLite with FTS5, WAL, synchronous FULL)
// and the two homes of every job folder: the local buffer and the archive.
//
// Thread-safe: one lock guards every database access and each write of
// several statements is one transaction. File work (record saves, folder
// creation, moves, deletions) runs outside the lock. Times are stored as
// ISO 8601 text with their offset and compared by the instant they name.
// Opening runs the schema script and may rebuild the search table (about a
// second per 100,000 jobs). The first text search after opening, and after
// another connection wrote to the file, reads every row's creation instant
// into memory (tens of ms and 8 bytes per job for 100,000 jobs).
class JobArchive {
public:
    using Clock = std::function<TimeStamp()>;
    using FolderAction = std::function<void(JobTarif&, const std::string&)>;
    using LogSink = std::function<void(const std::string&)>;

    // Prepares the folders and opens the database. A file SQLite cannot read
    // as a database is moved into "bozuk-<local time>" and replaced by an
    // empty one (OpenError tells). Throws ArchiveLocationException for an
    // index folder on a network share, ArgumentError for a bad studio code,
    // NotSupportedError without FTS5, SqliteError and IoError otherwise.
    explicit JobArchive(const ArchiveOptions& options, Clock clock = {});
    ~JobArchive();
    JobArchive(const JobArchive&) = delete;
    JobArchive& operator=(const JobArchive&) = delete;

    // Constructs, checks the database, resolves the archive, runs the
    // start-up sweep when options.Sweep asks for it, and lists the
    // unfinished jobs. With a sound database it then completes deletions
    // that waited for the archive, indexes buffer jobs the index lacks, adds
    // new archive jobs (rescan) and makes the daily backup. log (as SetLog)
    // gets the folders skipped on the way.
    static std::unique_ptr<JobArchive> Open(const ArchiveOptions& options, Clock clock = {}, bool rescan = true,
                                            bool backup = true, LogSink log = {});

    // Where skipped folders are reported (the process log); none drops them.
    void SetLog(LogSink log);

    // Adds archive jobs the index lacks; rows already there stay as they are
    // and jobs marked for deletion are never added back. Deletions that
    // waited for the archive are completed first. 0 without an archive.
    std::int32_t Rescan();
    // Indexes one job folder given relative to the archive base (a LAN
    // announcement); false for a path leaving the base, no archive or a
    // record that cannot be read yet. This computer's own rows win.
    bool TryIndexFolder(const std::string& relFolder);
    // "selvano-yyyyMMdd.db" in BackupDir through SQLite's backup interface,
    // the newest seven kept, and a copy per computer in the archive. None
    // when the day's backup exists. Holds the lock while copying.
    std::optional<std::string> DailyBackup(std::optional<std::chrono::year_month_day> day = std::nullopt);
    // Rebuilds the index from the job folders of the buffer and the archive
    // into a new database; the old files move to "eski-<local time>". The
    // card boundary and pending deletions survive. Holds the lock throughout.
    RepairReport Repair();
    // Deletes the job's folders (buffer, then archive) and its row. False when
    // the archive copy could not go yet: the row stays as "silinecek" and the
    // deletion completes when the archive is reachable again.
    bool DeleteJob(const JobRow& row, const std::string& detail);
    // Completes waiting deletions when the archive is reachable; their number.
    std::int32_t FinishPendingDeletions();
    // Rows of local jobs whose record was saved after the row was last
    // written (the program ended between the two writes) take the record's
    // state and its last event again; their number. Opening does this.
    std::int32_t SyncLocalRecords();

    const std::string& DbPath() const { return dbPath_; }
    const std::string& BufferBase() const { return bufferBase_; }
    const std::string& BackupDir() const { return backupDir_; }
    const std::string& Studio() const { return studio_; }
    std::optional<std::string> ArchiveBase() const;
    std::optional<ArchiveIdentity> Identity() const;
    StartupReport Startup() const;
    std::optional<std::string> OpenError() const;
    bool ArchiveAvailable() const;
    bool NeedsRepair() const;

    // "ok", SQLite's first finding, "?" or "hata: " + message.
    std::string QuickCheck();
    bool ResolveRoot();

    // "20YY/WNN/<job number>": the week of the job number, else of the
    // record's creation in local time. Throws ArgumentError for a text that
    // reads as a job number but is not written exactly so
    // (JobNumber::IsCanonical), and for one that is no plain folder name.
    static std::string RelFolder(const JobTarif& record);
    // Whether an index row's folder has the shape RelFolder gives the job:
    // "20YY/WNN/<job number>", the number made only of letters, digits and
    // "-". Rows may come from other computers: no folder is joined to a base
    // or deleted without this check.
    static bool IsJobFolder(const std::string& relFolder, const std::string& jobNo);
    // The folder holding the job's tarif.json: buffer first, then archive;
    // none for a folder of the wrong shape.
    std::optional<std::string> FolderPath(const JobRow& row);
    // "arşivde ✓", "yerelde + arşivde ✓" or "yerelde" (also for a folder of
    // the wrong shape).
    std::string Placement(const JobRow& row);

    // Numbers of the week of `at` (now by default): freed numbers again,
    // lowest first, then the week's highest plus one; never a number whose
    // folder lies in the buffer or the archive, nor one at or below the
    // highest the number file holds (unless the index freed it). While the
    // archive is configured but unreachable freed numbers are not handed out
    // again: only the archive could tell whether one was used since. The
    // folders are listed before the index lock is taken. Throws
    // InvalidOperationError when the week has no number left, IoError when
    // the number file cannot be written.
    JobNumber Reserve(std::optional<TimeStamp> at = std::nullopt);
    // Records a number agreed elsewhere as reserved (and in the number file).
    JobNumber ReserveExact(const std::string& week, std::int32_t seq);
    // The warning of StartupReport::NumberWarning, worked out now.
    std::optional<std::string> NumberWarning();
    // Test seam: called with each folder a reservation lists, before it is
    // listed (a slow archive's stand-in).
    void SetListProbe(std::function<void(const std::string&)> probe) { listProbe_ = std::move(probe); }
    // Whether a job folder of the number, or of a family job under it, lies
    // in the buffer or the archive.
    bool NumberInUse(const JobNumber& number);
    // Indexes the job folders of the buffer that the index lacks (after the
    // index was lost or rebuilt); their number. Opening does this.
    std::int32_t IndexBufferFolders();
    // The start-up sweep, the one place that removes what earlier runs left
    // (Open runs it when asked; the caller holds the settings folder's lock):
    // everything in the work folder (WorkDir); in the buffer, temporary
    // files, job folder deletions a kill cut short, empty job folders and
    // drafts without a frame together with their index rows (cancelled, the
    // number freed); temporary files of this desk's index copy folder in the
    // archive. What changed in the last minute stays: it may be at work
    // under another index object or the carrier. Index rows are dropped only
    // when indexSound.
    SweepReport Sweep(bool indexSound = true);
    // This desk's folder of index copies in the archive,
    // "_dizin-yedek/<host>-<12 hex>": the hex digits come from the computer's
    // machine id and the index folder, so two computers of the same host
    // name, or two settings folders on one computer, never share it. None
    // without an archive.
    std::optional<std::string> IndexCopyFolder() const;

    // Creates the job folder in the buffer with its first record and row.
    std::pair<JobTarif, std::string> CreateJob(const std::string& jobNo,
                                               const std::optional<JobPackage>& package,
                                               const std::optional<std::string>& parentJobNo);
    // Adds the event to the record, saves it into folder and indexes it.
    void Update(JobTarif& record, const std::string& folder, const std::string& state,
                const std::string& detail);
    // Loads the job's record, runs action on it and its folder, and records
    // detail in the current state. Throws IoError "iş klasörü bulunamadı: ".
    void AddEvent(const JobRow& row, const std::string& detail, const FolderAction& action = {});
    // Appends to the job's delivery log and records it as an event.
    void AddDelivery(const JobRow& row, const DeliveryEntry& entry);
    // Drops the job from the index (events stay, its number is freed), then
    // deletes its folder; the freed number and the removal are logged with
    // detail.
    void Cancel(JobTarif& record, const std::string& folder, const std::string& detail);
    // Frees a top-level number reserved for a job that never came to be;
    // nothing for a number an indexed job holds. Logged with the reason.
    void ReleaseNumber(const std::string& jobNo, const std::string& reason);
    // Gives a job a new number (its buffer folder moves to the new week);
    // returns the folder after the change.
    std::string Renumber(const std::string& oldNo, const std::string& newNo, const std::string& reason);

    std::optional<JobRow> Get(const std::string& jobNo);
    std::vector<JobRow> Recent(std::int32_t n);
    std::int64_t TodayCount();
    std::vector<JobRow> PendingJobs();
    std::int64_t Count();
    std::vector<JobEvent> Events(const std::string& jobNo, std::int32_t limit);
    std::vector<JobRow> Search(const ArchiveQuery& query);

    std::optional<std::pair<TimeStamp, std::string>> GetBoundary(const std::string& name);
    void SetBoundary(const TimeStamp& time, const std::string& text, const std::string& name);

    // The number state word of a week and sequence, none when never written.
    std::optional<std::string> NumberState(const std::string& week, std::int32_t seq);

private:
    void OpenDatabase();
    void Report(const std::string& line) const;
    // The record's job number when it is one, else none with a log line.
    bool ValidNumber(const JobTarif& record, const std::string& folder) const;
    void RemoveThumbnail(const std::string& jobNo) const;
    // JobFolders::Remove with a log line naming the folder and the reason.
    bool RemoveFolder(const std::string& folder, const std::string& reason) const;
    // The helpers below expect the lock held; IndexRecord and RemoveTokens
    // run inside the caller's transaction.
    void IndexRecord(const JobTarif& record, const std::string& relFolder, const std::string& location,
                     const std::string& hash, const std::optional<std::string>& detail);
    void WriteNumberState(const std::string& week, std::int32_t seq, const char* state);
    static bool FolderTaken(const std::string& base, const std::string& week, const std::string& jobNo);
    // The names in a store's week folder, sorted; empty when it cannot be listed.
    std::vector<std::string> WeekFolderNames(const std::string& base, const std::string& week) const;
    // The highest number handed out per week, from the number file.
    std::map<std::string, std::int32_t> ReadNumberMarks() const;
    // Raises the week's mark to seq in the number file (never lowers it).
    void RaiseNumberMark(const std::string& week, std::int32_t seq);
    void RemoveTokens(const std::string& jobNo);
    void SyncSearchTable();
    void AddCreationOrder();
    std::vector<JobRow> ReadRows(const std::string& tail,
                                 const std::function<void(SqliteStatement&)>& bind);
    bool RefreshInstants();
    std::vector<JobRow> NewestOfHits(std::int32_t limit);
    std::vector<JobRow> ReadShown(std::vector<std::pair<std::int64_t, std::int64_t>>& found, std::int32_t limit);
    std::vector<JobRow> ShownMatches(const std::string& where, const std::string& list,
                                     const std::function<void(SqliteStatement&)>& bind);
    std::vector<JobRow> SortedMatches(const std::string& where, bool together, std::int32_t limit,
                                      const std::function<void(SqliteStatement&)>& bind);
    std::string LocalMidnight(std::chrono::year_month_day day) const;
    std::chrono::year_month_day Today() const;

    mutable std::mutex lock_;
    // Serialises reservations around the number file; taken before lock_.
    std::mutex numberLock_;
    // The database file was new, or taken for unreadable, at this opening.
    bool freshIndex_ = false;
    std::function<void(const std::string&)> listProbe_;
    std::unique_ptr<SqliteDb> db_;
    ArchiveOptions options_;
    Clock clock_;
    std::string studio_;
    std::string indexDir_;
    std::string dbPath_;
    std::string backupDir_;
    std::string bufferBase_;
    std::optional<std::string> archiveBase_;
    std::optional<ArchiveIdentity> identity_;
    StartupReport startup_;
    std::optional<std::string> openError_;
    LogSink log_;
    // Rowids of the text matches of the running search, sorted; read by the
    // connection's job_hit() function.
    std::vector<std::int64_t> hits_;
    // Creation instant of every shown row by rowid (see RefreshInstants):
    // rebuilt when another connection changed the file, refreshed row by row
    // for this connection's own writes, which the update hook collects.
    std::vector<std::int64_t> instants_;
    std::vector<std::int64_t> written_;
    bool instantsValid_ = false;
    bool instantsSparse_ = false;
    std::int64_t dataVersion_ = -1;
};

}  // namespace selvano
