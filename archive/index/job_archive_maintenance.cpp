// Keeping the index a faithful cache of the job folders: rescan, single
// folder indexing, daily backup, rebuild and deletion.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "archive/atomic_file.h"
#include "archive/folder_failure.h"
#include "archive/job_folders.h"
#include "archive/job_lock.h"
#include "archive/job_state.h"
#include "archive/selvano_paths.h"
#include "archive/index/job_archive.h"
#include "archive/index/sqlite_db.h"
#include "core/base/regular_file.h"
#include "core/base/text.h"
#include "core/hash/sha256.h"

namespace selvano {

namespace fs = std::filesystem;

namespace {

// Each of these details belongs to one way into the index: Rescan, IndexBufferFolders and
// TryIndexFolder, in this order.
constexpr const char* kRescanDetail = "arşiv taramasıyla dizine eklendi";
constexpr const char* kBufferDetail = "yerel taramayla dizine eklendi";
constexpr const char* kAnnouncedDetail = "iç ağ duyurusuyla dizine eklendi";
constexpr const char* kBackupFolder = "_dizin-yedek";
// Counts the newest backup too, so the eighth file name pushes out the oldest.
constexpr std::size_t kBackupsKept = 7;
constexpr std::size_t kRescanBatch = 64;

// The result with its terminator must fit 32 bytes; Repair's format needs 15 characters plus the
// terminator.
std::string LocalTime(const char* format) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Works on the text of the paths alone and never looks at the disk: base "/a/b" and folder
// "/a/b/x/y" give "x/y".
std::string RelativeSlashed(const std::string& folder, const std::string& base) {
    return fs::path(folder).lexically_relative(base).generic_string();
}

// A relative folder from the index or from a peer that stays below its base.
bool SafeRelative(const std::string& rel) {
    // An empty path would name the base itself. The ".." test covers the whole text, so a harmless
    // name like "a..b" is refused as well.
    return !rel.empty() && rel.front() != '/' && rel.find("..") == std::string::npos;
}

// The buffer starts zeroed and its last byte is held back, so even a cut-off name ends properly.
// "desk.local" becomes "desk"; a failed call gives an empty string, for which IndexCopyFolder puts
// "pc".
std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string host(name);
    if (const auto dot = host.find('.'); dot != std::string::npos) host.resize(dot);
    return host;
}

}  // namespace

void JobArchive::SetLog(LogSink log) {
    std::lock_guard guard(lock_);
    log_ = std::move(log);
}

// Reached both with lock_ held (SyncLocalRecords) and without it (Rescan). With no sink set the
// line is dropped.
void JobArchive::Report(const std::string& line) const {
    if (log_) log_(line);
}

// Logs the refusal itself, so callers only have to skip the folder; the folder argument serves the
// message alone.
bool JobArchive::ValidNumber(const JobTarif& record, const std::string& folder) const {
    if (JobNumber::IsCanonical(record.JobNo)) return true;
    Report("geçersiz iş numarası, klasör atlandı: " + folder);
    return false;
}

void JobArchive::RemoveThumbnail(const std::string& jobNo) const {
    // The number becomes part of a file name, so anything but the canonical form stops here.
    if (!JobNumber::IsCanonical(jobNo)) return;
    // Collects the error so that a thumbnail that cannot be removed never stops a deletion.
    std::error_code ec;
    fs::remove(fs::path(SelvanoPaths::Dir()) / "kucuk" / (jobNo + ".jpg"), ec);
}

// Rewrites the rows of local jobs whose record file no longer matches the hash stored in the
// index. The rows are copied out under the lock first, so the files are read without holding it.
// Returns how many rows were rewritten.
std::int32_t JobArchive::SyncLocalRecords() {
    std::vector<std::tuple<std::string, std::string, std::string>> rows;
    {
        std::lock_guard guard(lock_);
        auto s = db_->Prepare("SELECT job_no, folder, tarif_sha FROM jobs WHERE location = 'yerel'");
        while (s.Step()) rows.emplace_back(s.Text(0), s.Text(1), s.Text(2));
    }
    std::int32_t synced = 0;
    for (const auto& row : rows) {
        const std::string& jobNo = std::get<0>(row);
        const std::string& rel = std::get<1>(row);
        const std::string& indexed = std::get<2>(row);
        if (!SafeRelative(rel)) continue;
        const std::string folder = bufferBase_ + "/" + rel;
        const auto failure = FolderFailure([&] {
            // The hash settles most of the question before anything is parsed: a file without a
            // hash, or with the one already indexed, needs no work.
            const auto hash = AtomicFile::Sha256FileOrNull(folder + "/" + JobTarif::FileName);
            if (!hash || *hash == indexed) return;
            const auto loaded = JobTarif::Load(folder);
            // The file has been read twice by now. If it changed between the two reads the hashes
            // differ, and the row waits for a later run instead of pairing one version's content
            // with another's hash. A record that names another job must not overwrite this row
            // either.
            if (loaded.Record.JobNo != jobNo || loaded.Hash != *hash) return;
            const JobTarif& record = loaded.Record;
            std::optional<std::string> detail;
            // The newest history entry explains the change; a record without history passes no
            // detail.
            if (!record.History.empty()) detail = record.History.back().Detail;
            std::lock_guard guard(lock_);
            // One transaction per job, so a failure rolls back this job alone and the rows already
            // synced stay.
            SqliteTransaction tx(*db_);
            IndexRecord(record, rel, "yerel", *hash, detail);
            tx.Commit();
            ++synced;
            Report("dizin iş kaydına göre güncellendi: " + jobNo + " (" + record.State + ")");
        });
        if (failure) Report("iş kaydı okunamadı: " + rel + ": " + *failure);
    }
    return synced;
}

// Adds jobs that lie in the buffer but have no row yet; existing rows are left to
// SyncLocalRecords. Returns the number added.
std::int32_t JobArchive::IndexBufferFolders() {
    std::set<std::string> known;
    {
        std::lock_guard guard(lock_);
        auto s = db_->Prepare("SELECT job_no FROM jobs");
        while (s.Step()) known.insert(s.Text(0));
    }
    std::int32_t added = 0;
    JobFolders::Walk(bufferBase_, [&](const std::string& folder) {
        // The folder name is compared first, which spares reading the record of a job already
        // indexed. The number inside the record is compared again after loading, because the two
        // can differ.
        if (known.contains(fs::path(folder).filename().string())) return;
        const auto failure = FolderFailure([&] {
            const auto loaded = JobTarif::Load(folder);
            const std::string rel = RelativeSlashed(folder, bufferBase_);
            // The last condition compares the place where the folder was found with the one its
            // record leads to, so a copy lying elsewhere in the buffer is not indexed under that
            // number.
            if (!ValidNumber(loaded.Record, folder) || known.contains(loaded.Record.JobNo) ||
                RelFolder(loaded.Record) != rel)
                return;
            // A draft without a frame is the sweep's; one of the last minute
            // may be opening right now under another index object.
            if (loaded.Record.State == JobState::Taslak && loaded.Record.Frames.empty()) return;
            // Noted before the write, so a second folder with the same number is passed over
            // during this walk.
            known.insert(loaded.Record.JobNo);
            std::lock_guard guard(lock_);
            SqliteTransaction tx(*db_);
            IndexRecord(loaded.Record, rel, "yerel", loaded.Hash, std::string(kBufferDetail));
            tx.Commit();
            ++added;
        });
        if (failure) Report("iş kaydı okunamadı, klasör atlandı: " + folder + ": " + *failure);
    });
    if (added > 0) Report("dizinde olmayan " + std::to_string(added) + " yerel iş dizine eklendi");
    return added;
}

// Pending deletions go first and the known numbers are read afterwards. A deletion that still
// cannot finish keeps its row, so its number counts as known and the scan does not bring the job
// back. Returns 0 when the archive is out of reach.
std::int32_t JobArchive::Rescan() {
    FinishPendingDeletions();
    if (!ArchiveAvailable()) return 0;
    const auto base = ArchiveBase();
    if (!base) return 0;
    std::set<std::string> known;
    {
        std::lock_guard guard(lock_);
        auto s = db_->Prepare("SELECT job_no FROM jobs");
        while (s.Step()) known.insert(s.Text(0));
    }
    std::int32_t added = 0;
    // Records are read outside the lock and indexed a batch per transaction,
    // so the lock is held briefly and a large archive costs few disk flushes.
    std::vector<std::pair<JobTarif::Loaded, std::string>> batch;
    // Called outside FolderFailure, so a database error is not logged as an unreadable folder. The
    // count grows and the batch is emptied only after the commit.
    const auto flush = [&] {
        if (batch.empty()) return;
        std::lock_guard guard(lock_);
        SqliteTransaction tx(*db_);
        for (const auto& [loaded, rel] : batch)
            IndexRecord(loaded.Record, rel, "arsiv", loaded.Hash, std::string(kRescanDetail));
        tx.Commit();
        added += static_cast<std::int32_t>(batch.size());
        batch.clear();
    };
    JobFolders::Walk(*base, [&](const std::string& folder) {
        const auto failure = FolderFailure([&] {
            auto loaded = JobTarif::Load(folder);
            if (known.contains(loaded.Record.JobNo) || !ValidNumber(loaded.Record, folder)) return;
            // Marked while the record still waits in the batch; otherwise two folders with the
            // same number could both enter one batch. The first one walked wins.
            known.insert(loaded.Record.JobNo);
            batch.emplace_back(std::move(loaded), RelativeSlashed(folder, *base));
        });
        if (failure) Report("iş kaydı okunamadı, klasör atlandı: " + folder + ": " + *failure);
        if (batch.size() >= kRescanBatch) flush();
    });
    // Writes the remainder: 150 new jobs go in as 64, 64 and these last 22.
    flush();
    return added;
}

// Returns true when the folder holds a readable record with a valid number, even if the index was
// left as it was. False means a refused path, an archive out of reach, no record file or a failed
// load or write.
bool JobArchive::TryIndexFolder(const std::string& relFolder) {
    std::string rel = relFolder;
    // Has to come before the check: "\\host\x" turns into "//host/x" and is then refused for its
    // leading slash.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (!SafeRelative(rel)) return false;
    if (!ArchiveAvailable() && !ResolveRoot()) return false;
    const auto base = ArchiveBase();
    if (!base) return false;
    const std::string folder = *base + "/" + rel;
    std::error_code ec;
    if (!fs::is_regular_file(folder + "/" + JobTarif::FileName, ec)) return false;
    bool indexed = false;
    const auto failure = FolderFailure([&] {
        const auto loaded = JobTarif::Load(folder);
        if (!ValidNumber(loaded.Record, folder)) return;
        std::lock_guard guard(lock_);
        std::optional<std::string> state, location;
        {
            // The inner block ends the query, and with it resets the statement, before the
            // transaction below starts to write.
            auto s = db_->Prepare("SELECT state, location FROM jobs WHERE job_no = $j");
            s.Bind("$j", loaded.Record.JobNo);
            if (s.Step()) {
                state = s.Text(0);
                location = s.Text(1);
            }
        }
        // Set before the early return, so a folder that is deliberately left out still counts as
        // dealt with.
        indexed = true;
        // This computer's own copy wins; a job marked for deletion stays out.
        if (location == "yerel" || state == JobState::Silinecek) return;
        SqliteTransaction tx(*db_);
        // Only a job new to the index gets the announcement as its detail; refreshing an existing
        // row passes none.
        IndexRecord(loaded.Record, rel, "arsiv", loaded.Hash,
                    state ? std::nullopt : std::optional<std::string>(kAnnouncedDetail));
        tx.Commit();
    });
    return !failure && indexed;
}

// Writes the backup of one day and returns its path, or nothing when that day's file already
// exists. The data goes to a temporary file that takes the final name only once it is complete and
// flushed, so an interrupted run does not pass for a finished backup.
std::optional<std::string> JobArchive::DailyBackup(std::optional<std::chrono::year_month_day> day) {
    const auto date = day ? *day : Today();
    AtomicFile::CreatePrivateFolders(backupDir_);
    char name[32];
    // Eight characters of prefix, eight digits and three of suffix make 19, the length the
    // clean-up below looks for. Changing the pattern means changing that test too.
    std::snprintf(name, sizeof name, "selvano-%04d%02d%02d.db", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    const std::string file = (fs::path(backupDir_) / name).string();
    std::error_code ec;
    if (fs::exists(file, ec)) return std::nullopt;
    const std::string temp = file + std::string(AtomicFile::TempSuffix);
    // A leftover from an interrupted run would make the O_EXCL open below fail.
    fs::remove(temp, ec);
    // Created owner-only before SQLite fills it: a backup holds what the
    // index holds.
    if (const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    else
        throw IoError("yedek oluşturulamadı: " + temp + ": " + std::strerror(errno));
    {
        // Held for the whole copy, so other index work that takes lock_ waits until the backup is
        // done.
        std::lock_guard guard(lock_);
        if (!db_) throw IoError("iş dizini açık değil");
        sqlite3* target = nullptr;
        int rc = sqlite3_open_v2(temp.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_backup* backup = sqlite3_backup_init(target, "main", db_->Handle(), "main");
            if (backup) {
                // A page count of -1 asks for the whole database in one step instead of portions.
                sqlite3_backup_step(backup, -1);
                rc = sqlite3_backup_finish(backup);
            } else {
                rc = sqlite3_errcode(target);
            }
        }
        // Copied before the close, since the text belongs to the connection. A failed open can
        // also leave a handle behind, so the close runs on that path too.
        const std::string message = target ? sqlite3_errmsg(target) : "sqlite";
        sqlite3_close(target);
        if (rc != SQLITE_OK) {
            fs::remove(temp, ec);
            throw SqliteError(rc, message);
        }
    }
    {
        // SQLite's handle is closed by now, so the file is opened again just to flush it. This
        // must precede the rename, or a power cut could leave the final name on incomplete data.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            fs::remove(temp, ec);
            throw IoError("yedek diske yazılamadı: " + temp);
        }
        ::close(fd);
    }
    AtomicFile::Replace(temp, file);
    AtomicFile::FsyncDirectory(backupDir_);

    std::vector<std::string> backups;
    for (fs::directory_iterator it(backupDir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // Only names of exactly this shape are candidates for removal; temporary files and
        // anything else in the folder stay.
        const bool digits = n.size() == 19 && std::all_of(n.begin() + 8, n.begin() + 16, [](char c) {
            return c >= '0' && c <= '9';
        });
        if (digits && n.starts_with("selvano-") && n.ends_with(".db")) backups.push_back(n);
    }
    // Fixed-width digits sort as text in the order of the days, and sorting through reverse
    // iterators puts the newest first. With nine backups, positions 7 and 8 are removed.
    std::sort(backups.rbegin(), backups.rend());
    for (std::size_t i = kBackupsKept; i < backups.size(); ++i) fs::remove(fs::path(backupDir_) / backups[i], ec);

    if (ArchiveAvailable()) {
        if (const auto copies = IndexCopyFolder()) {
            const std::string copy = (fs::path(*copies) / "selvano-son.db").string();
            // The local backup is already complete here, so an archive that refuses the copy costs
            // a log line and not the result.
            try {
                AtomicFile::CopyVerified(file, copy);
            } catch (const IoError& e) {
                Report(std::string("dizin yedeği arşive kopyalanamadı: ") + e.what());
            } catch (const fs::filesystem_error& e) {
                Report("dizin yedeği arşive kopyalanamadı: " + copy + ": " + e.code().message());
            }
        }
    }
    return file;
}

// Only composes the path and creates nothing. Sweep uses the same path to find its leftovers, so
// the result has to stay the same from run to run; a changed recipe would orphan the folder used
// so far.
std::optional<std::string> JobArchive::IndexCopyFolder() const {
    const auto base = ArchiveBase();
    if (!base) return std::nullopt;
    // The host name alone is shared by cloned computers and by every
    // settings folder of one computer.
    std::string machine;
    // The first file with any content wins. If neither can be read, machine stays empty and the id
    // rests on the index folder alone.
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        try {
            machine = std::string(Text::Trim(RegularFile::Read(file).value_or("")));
        } catch (const IoError&) {
        }
        if (!machine.empty()) break;
    }
    std::string host;
    // Keeps the name usable as a single folder name: "lab pc" becomes "lab_pc".
    for (const char c : HostName())
        host.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_');
    if (host.empty()) host = "pc";
    // The line break keeps the two parts apart, so shifting characters from one to the other
    // changes the hash. Twelve hex digits are 48 bits of it.
    const std::string id = Sha256::Hex(machine + "\n" + indexDir_).substr(0, 12);
    return (fs::path(*base) / kBackupFolder / (host + "-" + id)).string();
}

// Builds a new index from the job folders and moves the old files aside instead of deleting them.
// What the walk over the folders cannot restore, the boundary value and the pending deletions, is
// read from the old index first. lock_ is held from there to the end.
RepairReport JobArchive::Repair() {
    if (!ArchiveAvailable()) ResolveRoot();
    std::lock_guard guard(lock_);
    RepairReport report;

    std::optional<std::string> boundary;
    struct Pending {
        std::string JobNo, Created, Updated, Folder;
    };
    std::vector<Pending> pending;
    // There may be no open database at all, and a damaged one may answer one query but not the
    // other, hence a separate try for each.
    if (db_) {
        try {
            auto s = db_->Prepare("SELECT v FROM meta WHERE k = 'boundary:kart'");
            if (s.Step() && s.IsText(0)) boundary = s.Text(0);
        } catch (const Error&) {
        }
        try {
            auto s = db_->Prepare("SELECT job_no, created, updated, folder FROM jobs WHERE state = 'silinecek'");
            while (s.Step()) pending.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
        } catch (const Error&) {
            pending.clear();
        }
    }
    // The connection must be closed before its files are renamed, or it would go on working on the
    // moved ones.
    db_.reset();

    // Two repairs within one second each keep their own old index.
    const std::string stamp = indexDir_ + "/eski-" + LocalTime("%Y%m%d-%H%M%S");
    // If the stamped name is taken, "-2" is tried, then "-3" and so on.
    std::string old = stamp;
    std::error_code taken;
    for (int n = 2; fs::exists(old, taken); ++n) old = stamp + "-" + std::to_string(n);
    // The side files have to move along with the database: a -wal left behind would lie next to a
    // new database it does not belong to. The target folder is created only once there is a file
    // to move.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = dbPath_ + suffix;
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        AtomicFile::CreatePrivateFolders(old);
        const std::string target = old + "/" + fs::path(file).filename().string();
        // rename would silently replace an existing file.
        if (fs::exists(target, ec)) throw IoError("eski dizin dosyası zaten var: " + target);
        fs::rename(file, target);
        report.OldDbMovedTo = old;
    }
    AtomicFile::FsyncDirectory(indexDir_);
    OpenDatabase();

    std::set<std::string> doomed;
    for (const auto& p : pending) doomed.insert(p.JobNo);
    SqliteTransaction tx(*db_);
    // The buffer comes first so that a job present in both places is indexed from its local copy.
    // With the archive out of reach its jobs are missing here until a later Rescan adds them.
    std::vector<std::pair<std::string, std::string>> bases{{bufferBase_, "yerel"}};
    if (archiveBase_ && ArchiveRoot::SafeExists(*archiveBase_)) bases.emplace_back(*archiveBase_, "arsiv");
    std::set<std::string> seen;
    for (const auto& entry : bases) {
        const std::string& base = entry.first;
        const std::string& location = entry.second;
        JobFolders::Walk(base, [&](const std::string& folder) {
            const std::string name = fs::path(folder).filename().string();
            // Tested for the archive only. The name is noted before the record is read, so a
            // buffer folder hides its archive twin even when its record fails to load.
            if (location == "arsiv" && seen.contains(name)) return;
            seen.insert(name);
            ++report.Folders;
            const std::string rel = RelativeSlashed(folder, base);
            const auto failure = FolderFailure([&] {
                const auto loaded = JobTarif::Load(folder);
                const JobTarif& record = loaded.Record;
                JobNumber number;
                // Parsing also supplies the week and sequence that WriteNumberState needs below.
                if (!JobNumber::IsCanonical(record.JobNo) || !JobNumber::TryParse(record.JobNo, number))
                    throw InvalidDataError("geçersiz iş numarası: " + record.JobNo);
                // Counted as a folder but not as imported; its row is put back after the walk.
                if (doomed.contains(record.JobNo)) return;
                // A missing or wrong checksum is only counted; the job is indexed all the same.
                if (loaded.Check == JobTarif::Integrity::ShaMissing) ++report.ShaMissing;
                if (loaded.Check == JobTarif::Integrity::ShaMismatch) ++report.ShaMismatch;
                IndexRecord(record, rel, location, loaded.Hash, std::nullopt);
                // The events are restored from the record's own history, with their original times
                // and states.
                for (const auto& event : record.History) {
                    auto s = db_->Prepare("INSERT INTO job_events(job_no, ts, state, detail) VALUES($j, $t, $st, $d)");
                    s.Bind("$j", record.JobNo).Bind("$t", event.Ts.ToIso()).Bind("$st", event.State).Bind("$d", event.Detail);
                    s.Run();
                }
                // A job with a parent leaves the number state alone; for the others it depends on
                // whether the job is done.
                if (!record.ParentJobNo)
                    WriteNumberState(number.Week, number.Seq, JobState::IsDone(record.State) ? "KAYDEDILDI" : "AYRILDI");
                ++report.Imported;
            });
            if (failure) {
                report.Unreadable.push_back(rel + ": " + *failure);
                Report("dizin onarımı: " + rel + ": " + *failure);
            }
        });
    }
    // Deletions that waited for the archive keep waiting in the new index.
    for (const auto& p : pending) {
        // Restores the state DeleteJob leaves when the archive is away, so FinishPendingDeletions
        // picks these rows up again.
        auto s = db_->Prepare(
            "INSERT OR IGNORE INTO jobs(job_no, created, updated, state, folder, location) "
            "VALUES($j, $c, $u, 'silinecek', $f, 'arsiv')");
        s.Bind("$j", p.JobNo).Bind("$c", p.Created).Bind("$u", p.Updated).Bind("$f", p.Folder);
        s.Run();
    }
    // The whole walk is one transaction, so a failure that escapes it leaves no half-filled index
    // behind.
    tx.Commit();
    if (boundary) {
        auto s = db_->Prepare("INSERT OR REPLACE INTO meta(k, v) VALUES('boundary:kart', $v)");
        s.Bind("$v", *boundary);
        s.Run();
    }
    openError_.reset();
    startup_.QuickCheck = "ok";
    return report;
}

// Removes the local folder, then the archive copy, then updates the index. Returns true when both
// copies are gone; otherwise the row stays, marked 'silinecek', for FinishPendingDeletions.
bool JobArchive::DeleteJob(const JobRow& row, const std::string& detail) {
    // The paths removed below are built from this row, so its folder must fit its number before
    // anything is touched.
    if (!IsJobFolder(row.Folder, row.JobNo)) throw ArgumentError("iş klasörü geçersiz: " + row.Folder);
    const std::string local = bufferBase_ + "/" + row.Folder;
    // The carrier copies nothing of the job while it is held, and nothing
    // once its local folder is gone.
    JobLock hold(bufferBase_, row.JobNo);
    // Throwing here leaves the archive copy and the index untouched, so the deletion can be tried
    // again.
    if (!RemoveFolder(local, "silme " + row.JobNo + ": " + detail)) throw IoError("iş klasörü silinemedi: " + local);
    if (!ArchiveAvailable()) ResolveRoot();
    const auto base = ArchiveBase();
    bool result = base && ArchiveRoot::SafeExists(*base);
    if (result) {
        const std::string there = *base + "/" + row.Folder;
        // "silindi" only once the archive copy is really gone.
        std::error_code ec;
        if (!RemoveFolder(there, "silme " + row.JobNo + ": " + detail) || fs::exists(there, ec)) result = false;
    }
    if (result) RemoveThumbnail(row.JobNo);
    // Taken only for the index update; the folders were removed without it.
    std::lock_guard guard(lock_);
    SqliteTransaction tx(*db_);
    if (result) {
        RemoveTokens(row.JobNo);
        auto s = db_->Prepare("DELETE FROM jobs WHERE job_no = $j");
        s.Bind("$j", row.JobNo);
        s.Run();
    } else {
        // The local copy is gone, so the row now points to the archive, where the rest of the work
        // lies.
        auto s = db_->Prepare("UPDATE jobs SET state = 'silinecek', location = 'arsiv' WHERE job_no = $j");
        s.Bind("$j", row.JobNo);
        s.Run();
    }
    {
        auto s = db_->Prepare("INSERT INTO job_events(job_no, ts, state, detail) VALUES($j, $t, 'silindi', $d)");
        s.Bind("$j", row.JobNo).Bind("$t", clock_().ToIso()).Bind("$d", detail);
        s.Run();
    }
    tx.Commit();
    return result;
}

// Works off the rows marked 'silinecek' and returns how many were completed. A folder that cannot
// be removed keeps its row for the next call.
std::int32_t JobArchive::FinishPendingDeletions() {
    if (!ArchiveAvailable()) return 0;
    const auto base = ArchiveBase();
    if (!base) return 0;
    std::vector<std::pair<std::string, std::string>> rows;
    {
        std::lock_guard guard(lock_);
        auto s = db_->Prepare("SELECT job_no, folder FROM jobs WHERE state = 'silinecek'");
        while (s.Step()) rows.emplace_back(s.Text(0), s.Text(1));
    }
    JobFolders::FinishRemovals(*base);
    std::int32_t done = 0;
    for (const auto& [jobNo, rel] : rows) {
        if (!IsJobFolder(rel, jobNo)) {
            Report("silinecek işin klasörü geçersiz: " + jobNo);
            continue;
        }
        JobLock hold(bufferBase_, jobNo);
        if (!RemoveFolder(*base + "/" + rel, "bekleyen silme " + jobNo)) continue;
        RemoveThumbnail(jobNo);
        std::lock_guard guard(lock_);
        SqliteTransaction tx(*db_);
        RemoveTokens(jobNo);
        // The rows were read under an earlier hold of the lock, so the state is tested again: a
        // row no longer marked for deletion survives.
        auto s = db_->Prepare("DELETE FROM jobs WHERE job_no = $j AND state = 'silinecek'");
        s.Bind("$j", jobNo);
        s.Run();
        tx.Commit();
        ++done;
    }
    return done;
}

}  // namespace selvano
