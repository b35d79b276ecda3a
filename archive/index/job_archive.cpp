/*
 * Runs the job index, a local SQLite file, beside job folders that lie in a local buffer or in the
 * archive. Changes to a job go to its record file first and then to the index in one transaction;
 * Cancel goes the other way and removes the folder last. Each jobs row has its search tokens in
 * jobs_fts under the same rowid. Searches take matching rowids from there and order them by
 * creation instant, often from a table held in memory. lock_ guards the connection and that table;
 * numberLock_ guards number reservation and is taken before lock_.
 */
#include "archive/index/job_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "archive/atomic_file.h"
#include "archive/time_stamp.h"
#include "archive/job_folders.h"
#include "archive/job_state.h"
#include "archive/mover_marker.h"
#include "archive/storage_check.h"
#include "archive/index/archive_search.h"
#include "archive/index/sqlite_db.h"
#include "core/base/regular_file.h"

namespace selvano {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Safe to run at each open, since each statement skips what exists. The jobs table has no integer
// primary key, so jobs_fts relies on its implicit rowids; nothing may renumber them, as a VACUUM
// can, without rebuilding the tokens.
constexpr const char* Schema = R"sql(
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE IF NOT EXISTS job_numbers(
  week TEXT NOT NULL, seq INTEGER NOT NULL, state TEXT NOT NULL, updated TEXT NOT NULL,
  PRIMARY KEY(week, seq));
CREATE TABLE IF NOT EXISTS jobs(
  job_no TEXT PRIMARY KEY, parent_job_no TEXT, created TEXT NOT NULL, updated TEXT NOT NULL,
  state TEXT NOT NULL, customer TEXT, phone TEXT, package TEXT, folder TEXT NOT NULL,
  location TEXT NOT NULL DEFAULT 'arsiv', compliance TEXT, search TEXT, tarif_sha TEXT);
CREATE INDEX IF NOT EXISTS jobs_created ON jobs(created);
CREATE INDEX IF NOT EXISTS jobs_created_at ON jobs(julianday(created), state);
CREATE INDEX IF NOT EXISTS jobs_updated_at ON jobs(julianday(updated));
CREATE TABLE IF NOT EXISTS job_events(
  id INTEGER PRIMARY KEY AUTOINCREMENT, job_no TEXT NOT NULL, ts TEXT NOT NULL,
  state TEXT NOT NULL, detail TEXT);
CREATE INDEX IF NOT EXISTS job_events_job ON job_events(job_no);
CREATE VIRTUAL TABLE IF NOT EXISTS jobs_fts USING fts5(tokens, tokenize='unicode61');
)sql";

// The creation instant in unix milliseconds, exact to the millisecond
// julianday() keeps, so both order alike.
#define SELVANO_UNIX_MS(x) "CAST(round((julianday(" x ") - 2440587.5) * 86400000.0) AS INTEGER)"

// A created time of 1970-01-01T00:00:01+00:00 gives 1000. The update trigger watches only the
// created column, so its own write to created_ms does not fire it again.
constexpr const char* CreationOrder =
    "CREATE INDEX IF NOT EXISTS jobs_created_ms ON jobs(created_ms);"
    "CREATE TRIGGER IF NOT EXISTS jobs_created_ms_insert AFTER INSERT ON jobs BEGIN "
    "UPDATE jobs SET created_ms = " SELVANO_UNIX_MS("NEW.created") " WHERE rowid = NEW.rowid; END;"
    "CREATE TRIGGER IF NOT EXISTS jobs_created_ms_update AFTER UPDATE OF created ON jobs BEGIN "
    "UPDATE jobs SET created_ms = " SELVANO_UNIX_MS("NEW.created") " WHERE rowid = NEW.rowid; END;";

// job_hit(rowid): whether the rowid is among the sorted rowids the
// connection's user data points to.
void JobHit(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The pointer leads to the member hits_ itself, so a query sees whatever it holds while
    // running. It must be sorted and must not change until the statement is done.
    const auto* hits = static_cast<const std::vector<std::int64_t>*>(sqlite3_user_data(ctx));
    sqlite3_result_int(ctx, std::binary_search(hits->begin(), hits->end(), sqlite3_value_int64(argv[0])));
}

// Search compares its condition with this text to learn whether the query adds conditions of its
// own, so both must start from this constant.
constexpr const char* ShownOnly = "state <> 'silinecek'";

// Entries of the instant table: a rowid with no shown row, and a row whose
// creation instant is NULL (it sorts after all others, as in SQL).
constexpr std::int64_t NoRow = std::numeric_limits<std::int64_t>::min();
// Both marks lie below any real instant, so in a descending sort rows without a creation instant
// come last.
constexpr std::int64_t NoInstant = NoRow + 1;
// Rowids beyond this (or far beyond the row count) leave the table unused.
constexpr std::int64_t MaxTableRowid = std::int64_t{1} << 24;
// Past this many own writes a full rebuild is cheaper than row refreshes.
constexpr std::size_t MaxWritten = 4096;

// Update hook: collects the rowids of the jobs rows this connection writes.
void JobWritten(void* rowids, int, const char* db, const char* table, sqlite3_int64 rowid) {
    // SQLite forbids using the connection inside this hook, so it only notes the rowid for
    // RefreshInstants. An insert is noted twice, once for the row and once for the trigger's
    // update.
    if (std::strcmp(table, "jobs") != 0 || std::strcmp(db, "main") != 0) return;
    auto* written = static_cast<std::vector<std::int64_t>*>(rowids);
    // The list stops growing at MaxWritten + 1 entries. That one extra entry is how
    // RefreshInstants sees that the list is incomplete.
    if (written->size() <= MaxWritten) written->push_back(rowid);
}

// RowAt reads these columns by position. A change of order here must be made in RowAt and in
// SELVANO_JOINED_COLUMNS too.
constexpr const char* RowColumns =
    "SELECT job_no, parent_job_no, created, updated, state, customer, phone, package, folder, "
    "location, compliance FROM jobs ";

// The same columns of jobs joined as j to a json_each list of rowids as h:
// the list drives the loop, so each listed row is one rowid seek and no
// temporary index or sort is built.
#define SELVANO_JOINED_COLUMNS                                                                   \
    "j.job_no, j.parent_job_no, j.created, j.updated, j.state, j.customer, j.phone, j.package, " \
    "j.folder, j.location, j.compliance"
#define SELVANO_JOINED_ROWS " FROM json_each($ids) AS h CROSS JOIN jobs AS j ON j.rowid = h.value"

std::string FullPath(const std::string& path) {
    // Works on the text alone and does not follow links: "/a/b/../c/" gives "/a/c". No trailing
    // slash remains, so adding "/" to a result makes an exact prefix for telling whether a folder
    // lies inside it.
    std::string p = fs::absolute(fs::path(path)).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool Exists(const std::string& path) {
    // With an error code nothing is thrown; a path that cannot be examined counts as absent.
    std::error_code ec;
    return fs::exists(path, ec);
}

// The index holds customers' names and phone numbers: its files are the
// user's alone. SQLite gives the -wal and -shm files the mode of the main
// file; ones left by an earlier version are brought in line.
void MakeOwnerOnly(const std::string& dbPath) {
    // Creating the file here, before SQLite does, means it never exists with wider rights. For an
    // existing file the mode in this call has no effect, so fchmod sets it.
    const int fd = ::open(dbPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw IoError("dizin dosyası açılamadı: " + dbPath + ": " + std::strerror(errno));
    const int rc = ::fchmod(fd, 0600);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw IoError("dizin dosyası korunamadı: " + dbPath + ": " + std::strerror(err));
    // The result is ignored because these two files exist only at times.
    for (const char* suffix : {"-wal", "-shm"}) ::chmod((dbPath + suffix).c_str(), 0600);
}

TimeStamp ParseStored(std::string_view text) {
    auto t = TimeStamp::ParseIso(text);
    // A stored time that does not parse stops the read with an error instead of giving a row with
    // a false time.
    if (!t) throw InvalidDataError("dizindeki zaman okunamadı: " + std::string(text));
    return *t;
}

// The row whose eleven columns start at `first`, in RowColumns order.
JobRow RowAt(const SqliteStatement& s, int first) {
    JobRow r;
    r.JobNo = s.Text(first);
    r.ParentJobNo = s.TextOrNull(first + 1);
    r.Created = ParseStored(s.View(first + 2));
    r.Updated = ParseStored(s.View(first + 3));
    r.State = s.Text(first + 4);
    r.Customer = s.TextOrNull(first + 5);
    r.Phone = s.TextOrNull(first + 6);
    r.Package = s.TextOrNull(first + 7);
    r.Folder = s.Text(first + 8);
    r.Location = s.Text(first + 9);
    r.Compliance = s.TextOrNull(first + 10);
    return r;
}

// A JSON array of rowids for json_each.
template <class It, class Rowid>
std::string RowidList(It first, It last, Rowid rowid) {
    std::string out = "[";
    for (It it = first; it != last; ++it) {
        // More than the opening bracket means an element is already there: 3 and 7 give "[3,7]",
        // and an empty range gives "[]", which matches no rows.
        if (out.size() > 1) out.push_back(',');
        out += std::to_string(rowid(*it));
    }
    out.push_back(']');
    return out;
}

std::string JoinAliases(const std::vector<std::string>& old) {
    std::string out;
    for (const auto& a : old) {
        if (!out.empty()) out.push_back(' ');
        out += a;
    }
    return out;
}

// "%text%" with LIKE's own wildcards taken literally (ESCAPE '\').
std::string LikePattern(const std::string& text) {
    std::string out = "%";
    for (char c : text) {
        // A typed "50%_a" becomes "%50\%\_a%", so the percent sign and the underscore match only
        // themselves.
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

std::string Trim(const std::string& s) {
    auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

}  // namespace

JobArchive::JobArchive(const ArchiveOptions& options, Clock clock)
    : options_(options), clock_(clock ? std::move(clock) : Clock(&TimeStamp::Now)) {
    studio_ = JobNumber::NormalizeStudio(options.Studio);

    std::string type;
    // The path is tested both as given and in full form, so a relative path on a share is refused
    // too. This comes before any folder is created.
    if (StorageCheck::IsNetworkPath(options.IndexDir, type) ||
        StorageCheck::IsNetworkPath(FullPath(options.IndexDir), type))
        throw ArchiveLocationException(
            "Dizin veritabanı ağ paylaşımında (" + type + "): " + options.IndexDir +
            ". SQLite yalnız bu bilgisayarın yerel diskinde tutulur "
            "(ağ paylaşımında kilit/fsync güvenilmez, elektrik kesintisinde bozulur). "
            "Fotoğraf arşivi NAS'ta olabilir; dizin olamaz.");

    indexDir_ = FullPath(options.IndexDir);
    AtomicFile::CreatePrivateFolders(indexDir_);
    dbPath_ = indexDir_ + "/selvano.db";
    backupDir_ = options.BackupDir ? *options.BackupDir : indexDir_ + "/yedek";
    bufferBase_ = FullPath(options.BufferDir) + "/Selvano";
    // SQLite would open a FIFO or a device in their place and fail later, or wait.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (RegularFile::ExistsButIsNot(dbPath_ + suffix))
            throw IoError("dizin dosyası açılamadı: " + dbPath_ + suffix + ": " + RegularFile::NotRegularText);

    // Must be read before OpenDatabase, which creates the file. NumberWarning uses it to tell a
    // first start from a lost index.
    freshIndex_ = !Exists(dbPath_);
    try {
        OpenDatabase();
    } catch (const SqliteError& e) {
        // Only real damage leads to a new index. A busy or unreadable file passes on as an error,
        // since moving it away would discard a healthy index.
        if (e.Code() != SQLITE_CORRUPT && e.Code() != SQLITE_NOTADB) throw;
        std::string folder = indexDir_ + "/bozuk-" + TimeStamp::FileStamp();
        for (int n = 2; Exists(folder); ++n) folder = indexDir_ + "/bozuk-" + TimeStamp::FileStamp() + "-" + std::to_string(n);
        AtomicFile::CreatePrivateFolders(folder);
        // The -wal and -shm files move with the main file. The set-aside copy stays complete, and
        // the new database does not start beside another one's log.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::string file = dbPath_ + suffix;
            if (Exists(file)) fs::rename(file, folder + "/selvano.db" + suffix);
        }
        AtomicFile::FsyncDirectory(indexDir_);
        OpenDatabase();
        openError_ = "dizin okunamadı (" + std::string(e.what()) + "); " + folder + " klasörüne alındı";
        // The file existed at the first look, but the index now in use is empty.
        freshIndex_ = true;
    }
    startup_.DbPath = dbPath_;
}

JobArchive::~JobArchive() {
    std::lock_guard guard(lock_);
    db_.reset();
}

void JobArchive::OpenDatabase() {
    db_.reset();
    try {
        MakeOwnerOnly(dbPath_);
        db_ = std::make_unique<SqliteDb>(dbPath_);
        db_->Exec("PRAGMA journal_mode=WAL;");
        // In WAL mode this syncs the log at each commit, so a committed job number survives a
        // power cut.
        db_->Exec("PRAGMA synchronous=FULL;");
        db_->Exec("PRAGMA busy_timeout=5000;");
        // Searches read rows scattered over the file: keep more of it at hand.
        db_->Exec("PRAGMA cache_size=-16384;");
        {
            // Asked before the schema runs, so that a library without FTS5 gives a clear message
            // instead of an SQL error about an unknown module.
            auto s = db_->Prepare("SELECT sqlite_compileoption_used('ENABLE_FTS5')");
            if (!s.Step() || s.Int(0) == 0)
                throw NotSupportedError("SQLite FTS5 olmadan derlenmiş; iş dizini açılamaz");
        }
        db_->Exec(Schema);
        // CREATE TABLE IF NOT EXISTS does not touch a table that is already there, so these two
        // columns are looked up and added one by one. SyncSearchTable reads both and must come
        // later.
        bool hasProduct = false, hasAliases = false;
        {
            auto s = db_->Prepare("PRAGMA table_info(jobs)");
            while (s.Step()) {
                std::string name = s.Text(1);
                hasProduct = hasProduct || name == "product";
                hasAliases = hasAliases || name == "aliases";
            }
        }
        if (!hasProduct) db_->Exec("ALTER TABLE jobs ADD COLUMN product TEXT");
        if (!hasAliases) db_->Exec("ALTER TABLE jobs ADD COLUMN aliases TEXT");
        AddCreationOrder();
        SyncSearchTable();
        // The function gets the address of hits_, so this object must outlive the connection; the
        // destructor closes it first. SQLITE_DIRECTONLY keeps the function out of triggers and
        // views.
        int rc = sqlite3_create_function_v2(db_->Handle(), "job_hit", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                            &hits_, JobHit, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) db_->Fail(rc);
        // The cached instants belong to the previous connection. Data versions can be compared
        // only within one connection, so -1 makes the next search read all rows.
        instants_.clear();
        written_.clear();
        instantsValid_ = false;
        instantsSparse_ = false;
        dataVersion_ = -1;
        // Installed last, so the writes made while opening are not collected; the first refresh
        // reads the whole table anyway.
        sqlite3_update_hook(db_->Handle(), JobWritten, &written_);
    } catch (...) {
        db_.reset();
        throw;
    }
}

// created_ms: the creation instant as an integer, kept in step by triggers,
// so searches sort on an index instead of parsing every row's text.
void JobArchive::AddCreationOrder() {
    auto has = [&] {
        auto s = db_->Prepare("SELECT count(*) FROM pragma_table_info('jobs') WHERE name = 'created_ms'");
        s.Step();
        return s.Int(0) > 0;
    };
    auto trigger = [&] {
        auto s = db_->Prepare(
            "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'jobs_created_ms_update'");
        s.Step();
        return s.Int(0) > 0;
    };
    // The update trigger is the last object CreationOrder makes, and all are made in one
    // transaction, so this trigger and the column together show that the step was completed.
    if (has() && trigger()) return;
    SqliteTransaction tx(*db_);
    if (!has()) db_->Exec("ALTER TABLE jobs ADD COLUMN created_ms INTEGER");
    // The triggers cover only later writes, so existing rows are filled once here.
    db_->Exec("UPDATE jobs SET created_ms = " SELVANO_UNIX_MS("created"));
    db_->Exec(CreationOrder);
    tx.Commit();
}

void JobArchive::SyncSearchTable() {
    std::int64_t jobs = 0, tokens = 0;
    {
        auto s = db_->Prepare("SELECT (SELECT count(*) FROM jobs), (SELECT count(*) FROM jobs_fts)");
        s.Step();
        jobs = s.Int(0);
        tokens = s.Int(1);
    }
    // Only the two counts are compared. Tokens that are out of date while the counts agree go
    // unnoticed, so each write to jobs must keep its token row current itself.
    if (jobs == tokens) return;
    SqliteTransaction tx(*db_);
    db_->Exec("DELETE FROM jobs_fts;");
    {
        auto rows = db_->Prepare(
            "SELECT rowid, job_no, customer, phone, aliases, product, package FROM jobs");
        auto insert = db_->Prepare("INSERT INTO jobs_fts(rowid, tokens) VALUES($r, $t)");
        while (rows.Step()) {
            // Rows stored before the product column existed hold NULL there; they are indexed by
            // their folded package name until IndexRecord writes them again.
            std::string product = rows.IsNull(5) ? ArchiveSearch::Fold(rows.Text(6)) : rows.Text(5);
            // The token row takes the job's own rowid, which is the only link between the two
            // tables.
            insert.Bind("$r", rows.Int(0));
            insert.Bind("$t", ArchiveSearch::Tokens(rows.Text(1), rows.TextOrNull(2), rows.TextOrNull(3),
                                                    product, rows.Text(4)));
            insert.Run();
        }
    }
    tx.Commit();
}

std::unique_ptr<JobArchive> JobArchive::Open(const ArchiveOptions& options, Clock clock, bool rescan,
                                             bool backup, LogSink log) {
    auto archive = std::make_unique<JobArchive>(options, std::move(clock));
    if (log) archive->SetLog(std::move(log));
    auto error = archive->OpenError();
    // After an open error the new index would pass the check, so the error is put in its place.
    // Startup then skips the record sync, the rescan and the backup, and NeedsRepair answers true.
    std::string check = error ? "bozuk: " + *error : archive->QuickCheck();
    // Runs before the sweep, the rescan and the report so that they find the archive if it is
    // reachable.
    archive->ResolveRoot();
    StartupReport report;
    if (options.Sweep) report.TempsCleaned = archive->Sweep(check == "ok").Temps;
    if (check == "ok") {
        archive->SyncLocalRecords();
        archive->IndexBufferFolders();
        if (rescan) report.Rescanned = archive->Rescan();
        if (backup) {
            // A failed backup must not keep the program from starting; its message goes into the
            // report instead.
            try {
                report.Backup = archive->DailyBackup();
            } catch (const IoError& e) {
                report.Backup = std::string("yedek hatası: ") + e.what();
            } catch (const SqliteError& e) {
                report.Backup = std::string("yedek hatası: ") + e.what();
            } catch (const fs::filesystem_error& e) {
                report.Backup = std::string("yedek hatası: ") + e.what();
            }
        }
    }
    report.QuickCheck = check;
    report.Pending = archive->PendingJobs();
    report.DbPath = archive->DbPath();
    report.ArchiveBase = archive->ArchiveBase();
    report.ArchiveAvailable = archive->ArchiveAvailable();
    report.NumberWarning = archive->NumberWarning();
    // Taken only for the assignment: the methods that filled the report lock for themselves.
    std::lock_guard guard(archive->lock_);
    archive->startup_ = std::move(report);
    return archive;
}

std::optional<std::string> JobArchive::ArchiveBase() const {
    std::lock_guard guard(lock_);
    return archiveBase_;
}

std::optional<ArchiveIdentity> JobArchive::Identity() const {
    std::lock_guard guard(lock_);
    return identity_;
}

StartupReport JobArchive::Startup() const {
    std::lock_guard guard(lock_);
    return startup_;
}

std::optional<std::string> JobArchive::OpenError() const {
    std::lock_guard guard(lock_);
    return openError_;
}

bool JobArchive::ArchiveAvailable() const {
    // Copies the path under the lock and looks at the disk without it, so a slow share does not
    // hold up the index. The answer is fresh at each call.
    auto base = ArchiveBase();
    return base && ArchiveRoot::SafeExists(*base);
}

bool JobArchive::NeedsRepair() const {
    std::lock_guard guard(lock_);
    // The check text is empty until Open has stored its report, and that state does not count as
    // damage.
    return openError_.has_value() || (!startup_.QuickCheck.empty() && startup_.QuickCheck != "ok");
}

std::string JobArchive::QuickCheck() {
    std::lock_guard guard(lock_);
    try {
        auto s = db_->Prepare("PRAGMA quick_check;");
        // Only the first row is read: "ok" for a sound file, otherwise the first problem found. An
        // SQLite error becomes text as well, so callers need only compare with "ok".
        if (!s.Step()) return "?";
        return s.Text(0);
    } catch (const SqliteError& e) {
        return std::string("hata: ") + e.what();
    }
}

bool JobArchive::ResolveRoot() {
    std::optional<std::string> base;
    const auto& root = options_.Root;
    // Finds the archive without holding lock_, which is taken just to store the result. A file
    // error while locating or creating it leaves no archive rather than an exception, and a later
    // call can try again.
    if (root && !root->empty()) {
        try {
            base = ArchiveRoot::Resolve(root, options_.ArchiveId);
            // With an archive id configured no archive is ever created here; a root where it
            // cannot be resolved leaves the base empty.
            bool noId = !options_.ArchiveId || options_.ArchiveId->empty();
            // A missing root is an unplugged disk or an unmounted share: a new
            // archive there would land on the local disk under its mount point.
            if (!base && noId && ArchiveRoot::SafeExists(FullPath(*root))) {
                ArchiveRoot::Init(*root, studio_);
                base = FullPath(*root) + "/" + ArchiveRoot::BaseName;
            }
        } catch (const IoError&) {
            base.reset();
        } catch (const fs::filesystem_error&) {
            base.reset();
        }
    }
    std::optional<ArchiveIdentity> identity;
    if (base) identity = ArchiveRoot::ReadIdentity(*base);
    {
        std::lock_guard guard(lock_);
        archiveBase_ = base;
        identity_ = identity;
    }
    return ArchiveAvailable();
}

std::string JobArchive::RelFolder(const JobTarif& record) {
    // A text that reads as a job number must be written exactly so; any other
    // must be one plain folder name.
    JobNumber number;
    // The length 3 is given so that the NUL belongs to the refused characters; a plain literal
    // would end before it. These tests keep the name from reaching outside its week folder.
    const bool safe = JobNumber::TryParse(record.JobNo, number)
                          ? JobNumber::IsCanonical(record.JobNo)
                          : !record.JobNo.empty() && record.JobNo.front() != '.' &&
                                record.JobNo.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
    if (!safe) throw ArgumentError("geçersiz iş numarası: " + record.JobNo);
    // A number that parsed brings its own week, which may differ from the week of creation. Only
    // without one does the creation time decide.
    std::string week = !number.Week.empty() ? number.Week : JobNumber::WeekOf(record.Created);
    // Week "2501" gives "2025/W01/" followed by the job number, the shape IsJobFolder expects.
    return "20" + week.substr(0, 2) + "/W" + week.substr(2, 2) + "/" + record.JobNo;
}

bool JobArchive::IsJobFolder(const std::string& relFolder, const std::string& jobNo) {
    // Checks a folder text from the index before it is joined to a base path. Only digits,
    // capitals and dashes may form the job number, so neither ".." nor a slash can get in.
    // "2025/W01/" is nine characters long, which is where the 9 comes from.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto nameChar = [&](char c) { return digit(c) || (c >= 'A' && c <= 'Z') || c == '-'; };
    if (jobNo.empty() || jobNo.size() > 64 || jobNo.front() == '-') return false;
    for (char c : jobNo)
        if (!nameChar(c)) return false;
    const std::string& r = relFolder;
    return r.size() == 9 + jobNo.size() && r.compare(0, 2, "20") == 0 && digit(r[2]) && digit(r[3]) && r[4] == '/' &&
           r[5] == 'W' && digit(r[6]) && digit(r[7]) && r[8] == '/' && r.compare(9, std::string::npos, jobNo) == 0;
}

std::optional<std::string> JobArchive::FolderPath(const JobRow& row) {
    if (!IsJobFolder(row.Folder, row.JobNo)) return std::nullopt;
    // The buffer copy wins over the archive copy. The test is for the record file, not the folder,
    // so a folder without a record is passed over.
    std::string local = bufferBase_ + "/" + row.Folder;
    if (Exists(local + "/" + JobTarif::FileName)) return local;
    // Gives an archive that was plugged in or mounted after startup another chance.
    if (!ArchiveAvailable()) ResolveRoot();
    if (auto base = ArchiveBase()) {
        std::string there = *base + "/" + row.Folder;
        if (Exists(there + "/" + JobTarif::FileName)) return there;
    }
    return std::nullopt;
}

std::string JobArchive::Placement(const JobRow& row) {
    // A folder of another shape is not looked at, and claims no archive copy.
    if (!IsJobFolder(row.Folder, row.JobNo)) return "yerelde";
    std::string local = bufferBase_ + "/" + row.Folder;
    // Decided from the buffer alone, without looking at the archive: a job with no local folder is
    // taken to be archived.
    if (!Exists(local)) return "arşivde ✓";
    auto marker = MoverMarker::Read(local);
    std::optional<std::string> sha;
    try {
        sha = AtomicFile::Sha256FileOrNull(local + "/" + JobTarif::FileName);
    } catch (const IoError&) {
    }
    // The marker holds the hash of a record file. If the record was edited since, the hashes
    // differ and the job counts as local only. An unreadable record gives no hash and ends the
    // same way.
    if (marker && sha && marker->TarifSha == *sha) return "yerelde + arşivde ✓";
    return "yerelde";
}

void JobArchive::WriteNumberState(const std::string& week, std::int32_t seq, const char* state) {
    // Replaces the whole row, whatever state it had. The callers here hold lock_ while it runs.
    // "BOSALDI" marks a number that Reserve may hand out again; "AYRILDI" and "KAYDEDILDI" keep it
    // in use.
    auto s = db_->Prepare(
        "INSERT OR REPLACE INTO job_numbers(week, seq, state, updated) VALUES($w, $s, $st, $u)");
    s.Bind("$w", week).Bind("$s", std::int64_t{seq}).Bind("$st", state).Bind("$u", clock_().ToIso());
    s.Run();
}

bool JobArchive::FolderTaken(const std::string& base, const std::string& week, const std::string& jobNo) {
    if (week.size() != 4) return false;
    const fs::path dir = fs::path(base) / ("20" + week.substr(0, 2)) / ("W" + week.substr(2, 2));
    std::error_code ec;
    if (fs::exists(dir / jobNo, ec)) return true;
    // Family jobs live in folders named after their parent's number.
    const std::string family = jobNo + "-";
    // A missing or unreadable week folder ends the loop through the error code and counts as not
    // taken, so no exception reaches the caller.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(family)) return true;
    return false;
}

bool JobArchive::NumberInUse(const JobNumber& number) {
    const std::string jobNo = number.ToString();
    // The local buffer is asked first because it can spare a look at the archive. Without a
    // reachable archive the answer covers the buffer only.
    if (FolderTaken(bufferBase_, number.Week, jobNo)) return true;
    if (!ArchiveAvailable()) ResolveRoot();
    const auto base = ArchiveBase();
    return base && FolderTaken(*base, number.Week, jobNo);
}

std::vector<std::string> JobArchive::WeekFolderNames(const std::string& base, const std::string& week) const {
    std::vector<std::string> names;
    if (week.size() != 4) return names;
    const fs::path dir = fs::path(base) / ("20" + week.substr(0, 2)) / ("W" + week.substr(2, 2));
    if (listProbe_) listProbe_(dir.string());
    std::error_code ec;
    // A folder that cannot be listed gives an empty or a shorter list, not an error.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    // Listed searches by halves and needs this order.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Whether a sorted folder listing holds the job's folder or a family
// member's ("<number>-<person>").
bool Listed(const std::vector<std::string>& names, const std::string& jobNo) {
    const auto it = std::lower_bound(names.begin(), names.end(), jobNo);
    if (it == names.end()) return false;
    if (*it == jobNo) return true;
    const std::string family = jobNo + "-";
    // A second search is needed because another name can sort between the two, such as the number
    // followed by a blank and more text. It starts at the first result, since the longer text
    // sorts after the number itself.
    const auto member = std::lower_bound(it, names.end(), family);
    return member != names.end() && member->starts_with(family);
}

// The number file keeps at most this many weeks. YYWW keys sort by age as text within a century,
// so erasing the first map entry removes the oldest week.
constexpr std::size_t kMarkWeeks = 104;

}  // namespace

std::map<std::string, std::int32_t> JobArchive::ReadNumberMarks() const {
    std::map<std::string, std::int32_t> marks;
    if (!options_.NumberFile) return marks;
    std::ifstream in(*options_.NumberFile);
    std::string week;
    long long seq = 0;
    // Reads pairs such as "2501 7". A pair outside the allowed ranges is skipped, and of several
    // pairs for one week the largest counts. Reading ends at the first text that is not a number
    // where one is due; a missing file gives no marks.
    while (in >> week >> seq) {
        bool ok = week.size() == 4 && seq > 0 && seq <= JobNumber::MaxSeq;
        for (char c : week) ok = ok && c >= '0' && c <= '9';
        if (ok) marks[week] = std::max(marks[week], static_cast<std::int32_t>(seq));
    }
    return marks;
}

void JobArchive::RaiseNumberMark(const std::string& week, std::int32_t seq) {
    if (!options_.NumberFile) return;
    auto marks = ReadNumberMarks();
    // A mark only goes up. A week not yet in the file reads as 0 here, so any positive number is
    // written. Reserve and ReserveExact hold numberLock_ meanwhile, so two raises cannot overwrite
    // each other.
    if (marks[week] >= seq) return;
    marks[week] = seq;
    while (marks.size() > kMarkWeeks) marks.erase(marks.begin());
    std::string text;
    for (const auto& [w, n] : marks) text += w + " " + std::to_string(n) + "\n";
    try {
        AtomicFile::WriteAllText(*options_.NumberFile, text);
    } catch (const IoError& e) {
        throw IoError(std::string("iş numarası kaydı yazılamadı: ") + e.what());
    }
}

JobNumber JobArchive::Reserve(std::optional<TimeStamp> at) {
    // Without a given time the clock decides the week. Sequence numbers are counted per week.
    std::string week = JobNumber::WeekOf(at ? *at : clock_());
    // Held to the end, through the folder listing, the index write and the mark. Take it before
    // lock_, as ReserveExact does; the opposite order could block two threads on each other.
    std::lock_guard numbers(numberLock_);
    if (!ArchiveAvailable()) ResolveRoot();
    const auto archive = ArchiveBase();
    // The folders are listed before the index lock: a slow or hung archive
    // holds up this reservation, never the lookups of the screens.
    std::vector<std::string> names = WeekFolderNames(bufferBase_, week);
    if (archive) {
        // Buffer and archive names go into one list, which must be sorted again after the join.
        std::vector<std::string> more = WeekFolderNames(*archive, week);
        names.insert(names.end(), more.begin(), more.end());
        std::sort(names.begin(), names.end());
    }
    const auto taken = [&](std::int64_t seq) {
        return Listed(names, JobNumber{studio_, week, static_cast<std::int32_t>(seq)}.ToString());
    };
    // With a configured archive out of reach, freed numbers are not reused, because nobody can see
    // whether a folder there still bears one. Only numbers above the known ones are given out.
    const bool archiveAway = options_.Root && !options_.Root->empty() && !archive;
    const auto marks = ReadNumberMarks();
    const auto mark = marks.find(week);
    const std::int64_t handedOut = mark == marks.end() ? 0 : mark->second;

    std::int64_t seq = 0;
    {
        std::lock_guard guard(lock_);
        SqliteTransaction tx(*db_);
        // A number whose folder exists is never handed out again, whatever the
        // index says: the index may have been lost or rebuilt without it.
        std::int64_t freed = 0;
        // Goes through the freed numbers from the lowest up. If 3 and 5 are free but a folder for
        // 3 exists, 3 is marked as used and 5 is taken. Keeping the last one in freed moves the
        // search forward.
        while (seq == 0 && !archiveAway) {
            auto s = db_->Prepare(
                "SELECT min(seq) FROM job_numbers WHERE week = $w AND state = 'BOSALDI' AND seq > $f");
            s.Bind("$w", week).Bind("$f", freed);
            if (!s.Step() || s.IsNull(0)) break;
            freed = s.Int(0);
            if (!taken(freed))
                seq = freed;
            else
                WriteNumberState(week, static_cast<std::int32_t>(freed), "AYRILDI");
        }
        if (seq == 0) {
            auto s = db_->Prepare("SELECT max(seq) FROM job_numbers WHERE week = $w");
            s.Bind("$w", week);
            // With 7 as the highest row the next is 8. If the number file says 9 was handed out it
            // becomes 10, and if a folder for 10 exists it becomes 11.
            seq = s.Step() && !s.IsNull(0) ? s.Int(0) + 1 : 1;
            // Numbers handed out before the index was lost stay used.
            seq = std::max(seq, handedOut + 1);
            for (; seq <= JobNumber::MaxSeq; ++seq) {
                if (!taken(seq)) break;
                // Skipped numbers are recorded as used, so the next reservation starts above them.
                WriteNumberState(week, static_cast<std::int32_t>(seq), "AYRILDI");
            }
        }
        if (seq > JobNumber::MaxSeq)
            throw InvalidOperationError("bu hafta için iş numarası kalmadı (" + week + "): en çok " +
                                        std::to_string(JobNumber::MaxSeq) + " iş numaralanabilir");
        WriteNumberState(week, static_cast<std::int32_t>(seq), "AYRILDI");
        tx.Commit();
    }
    // Raised after the commit. If writing the file fails, the caller gets an error and no number,
    // but the number stays reserved in the index.
    RaiseNumberMark(week, static_cast<std::int32_t>(seq));
    return JobNumber{studio_, week, static_cast<std::int32_t>(seq)};
}

JobNumber JobArchive::ReserveExact(const std::string& week, std::int32_t seq) {
    bool weekOk = week.size() == 4;
    for (char c : week) weekOk = weekOk && c >= '0' && c <= '9';
    if (!weekOk) throw ArgumentError("hafta anahtarı YYWW olmalı: " + week);
    if (seq < 0 || seq > JobNumber::MaxSeq)
        throw ArgumentError("sıra aralık dışında: " + std::to_string(seq));
    std::lock_guard numbers(numberLock_);
    {
        std::lock_guard guard(lock_);
        // Sets the number without looking at its earlier state or at folders; that check is left
        // to the caller, and NumberInUse offers it.
        WriteNumberState(week, seq, "AYRILDI");
    }
    // Sequence 0 is accepted but leaves no mark, since ReadNumberMarks takes only positive
    // numbers.
    if (seq > 0) RaiseNumberMark(week, seq);
    return JobNumber{studio_, week, seq};
}

std::optional<std::string> JobArchive::NumberWarning() {
    // Silent when no archive is configured or when it can be reached, because Reserve then sees
    // all the folder names there are.
    if (!options_.Root || options_.Root->empty() || ArchiveAvailable()) return std::nullopt;
    // A new index beside jobs of the buffer, or an unreadable one, lost what
    // it knew; a first start has nothing to lose.
    std::error_code ec;
    bool lost = OpenError().has_value() ||
                (freshIndex_ && fs::exists(bufferBase_, ec) && !fs::is_empty(bufferBase_, ec));
    if (!lost) {
        // The index lacks a number the number file says was handed out: it
        // was deleted, restored from an older copy or rebuilt.
        std::lock_guard guard(lock_);
        for (const auto& [week, seq] : ReadNumberMarks()) {
            // Any state will do. Only a missing row shows that the index forgot a number.
            auto s = db_->Prepare("SELECT 1 FROM job_numbers WHERE week = $w AND seq = $s");
            s.Bind("$w", week).Bind("$s", std::int64_t{seq});
            if (!s.Step()) {
                lost = true;
                break;
            }
        }
    }
    if (!lost) return std::nullopt;
    return "İş dizini yeniden kuruldu ve arşiv (" + *options_.Root +
           ") erişilemiyor: iş numaraları arşive bakılmadan veriliyor.";
}

std::optional<std::string> JobArchive::NumberState(const std::string& week, std::int32_t seq) {
    std::lock_guard guard(lock_);
    auto s = db_->Prepare("SELECT state FROM job_numbers WHERE week = $w AND seq = $s");
    s.Bind("$w", week).Bind("$s", std::int64_t{seq});
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
}

void JobArchive::RemoveTokens(const std::string& jobNo) {
    // Finds the rowid through the jobs row, so it must run before that row is deleted; afterwards
    // it would match nothing and leave the tokens behind.
    auto s = db_->Prepare(
        "DELETE FROM jobs_fts WHERE rowid = (SELECT rowid FROM jobs WHERE job_no = $j)");
    s.Bind("$j", jobNo);
    s.Run();
}

void JobArchive::IndexRecord(const JobTarif& record, const std::string& relFolder,
                             const std::string& location, const std::string& hash,
                             const std::optional<std::string>& detail) {
    // Brings the job row, its tokens, its history and its number state in line with one record.
    // The caller holds lock_ and an open transaction, as CreateJob, Update and Renumber do, so
    // that readers never see only part of it.
    std::optional<std::string> package;
    if (record.Package) package = record.Package->Name;
    std::string product = ArchiveSearch::ProductKey(record.Package);
    std::string aliases = JoinAliases(record.OldJobNos);
    {
        // An update in place keeps the rowid, which the tokens depend on; INSERT OR REPLACE would
        // give the row a new one. The parent number and the creation time are not in the update
        // list and keep their first values.
        auto s = db_->Prepare(
            "INSERT INTO jobs(job_no, parent_job_no, created, updated, state, customer, phone, package, "
            "folder, location, compliance, search, tarif_sha, product, aliases) "
            "VALUES($j, $p, $c, $u, $st, $cu, $ph, $pk, $f, $l, $co, $se, $sha, $pr, $al) "
            "ON CONFLICT(job_no) DO UPDATE SET updated = excluded.updated, state = excluded.state, "
            "customer = excluded.customer, phone = excluded.phone, package = excluded.package, "
            "folder = excluded.folder, location = excluded.location, compliance = excluded.compliance, "
            "search = excluded.search, tarif_sha = excluded.tarif_sha, product = excluded.product, "
            "aliases = excluded.aliases");
        s.Bind("$j", record.JobNo)
            .Bind("$p", record.ParentJobNo)
            .Bind("$c", record.Created.ToIso())
            .Bind("$u", record.Updated.ToIso())
            .Bind("$st", record.State)
            .Bind("$cu", record.CustomerName)
            .Bind("$ph", record.Phone)
            .Bind("$pk", package)
            .Bind("$f", relFolder)
            .Bind("$l", location)
            .Bind("$co", record.Compliance)
            .Bind("$se", ArchiveSearch::SearchKey(record.JobNo, record.CustomerName, record.Phone))
            .Bind("$sha", hash)
            .Bind("$pr", product)
            .Bind("$al", aliases);
        s.Run();
    }
    std::int64_t rowid = 0;
    {
        // Asked from the table because last_insert_rowid does not change when the statement above
        // took its update branch.
        auto s = db_->Prepare("SELECT rowid FROM jobs WHERE job_no = $j");
        s.Bind("$j", record.JobNo);
        if (!s.Step()) throw InvalidOperationError("iş satırı yazılamadı: " + record.JobNo);
        rowid = s.Int(0);
    }
    {
        auto s = db_->Prepare("DELETE FROM jobs_fts WHERE rowid = $r");
        s.Bind("$r", rowid);
        s.Run();
    }
    {
        auto s = db_->Prepare("INSERT INTO jobs_fts(rowid, tokens) VALUES($r, $t)");
        s.Bind("$r", rowid).Bind("$t", ArchiveSearch::Tokens(record.JobNo, record.CustomerName,
                                                              record.Phone, product, aliases));
        s.Run();
    }
    // Without a detail the row is refreshed and no history line is added.
    if (detail) {
        auto s = db_->Prepare(
            "INSERT INTO job_events(job_no, ts, state, detail) VALUES($j, $t, $st, $d)");
        s.Bind("$j", record.JobNo).Bind("$t", record.Updated.ToIso()).Bind("$st", record.State).Bind("$d", *detail);
        s.Run();
    }
    JobNumber number;
    // Only a job without a parent decides the state of its own number. A cancelled one frees it, a
    // finished one is "KAYDEDILDI", and any other holds it as "AYRILDI".
    if (!record.ParentJobNo && JobNumber::TryParse(record.JobNo, number)) {
        const char* state = record.State == JobState::Iptal        ? "BOSALDI"
                            : JobState::IsDone(record.State) ? "KAYDEDILDI"
                                                             : "AYRILDI";
        WriteNumberState(number.Week, number.Seq, state);
    }
    // A family job holds its parent's number: an index rebuilt from the
    // family's folders must not hand that number out again.
    JobNumber parent;
    if (record.ParentJobNo && record.State != JobState::Iptal && JobNumber::TryParse(*record.ParentJobNo, parent) &&
        parent.ToString() == *record.ParentJobNo) {
        // Adds the parent's number or takes it back from the freed ones. A row in another state is
        // left alone, so a parent already saved does not fall back to "AYRILDI".
        auto s = db_->Prepare(
            "INSERT INTO job_numbers(week, seq, state, updated) VALUES($w, $s, 'AYRILDI', $u) "
            "ON CONFLICT(week, seq) DO UPDATE SET state = 'AYRILDI', updated = excluded.updated "
            "WHERE state = 'BOSALDI'");
        s.Bind("$w", parent.Week).Bind("$s", std::int64_t{parent.Seq}).Bind("$u", clock_().ToIso());
        s.Run();
    }
}

std::pair<JobTarif, std::string> JobArchive::CreateJob(const std::string& jobNo,
                                                       const std::optional<JobPackage>& package,
                                                       const std::optional<std::string>& parentJobNo) {
    JobTarif record;
    record.JobNo = jobNo;
    record.ParentJobNo = parentJobNo;
    record.Package = package;
    record.AddEvent(std::string(JobState::Taslak), "iş açıldı");
    std::string folder = bufferBase_ + "/" + RelFolder(record);
    // Remembered for the cleanup: a folder that was there before may hold other files and must not
    // be removed as a whole.
    const bool made = !Exists(folder);
    AtomicFile::CreateFolders(folder);
    // A folder that already holds a record belongs to another job.
    if (Exists(folder + "/" + JobTarif::FileName))
        throw InvalidOperationError("iş numarası başka bir işin klasöründe kullanılıyor: " + jobNo);
    try {
        // The record is on disk before the index mentions it, so the index never lists a job
        // without a record.
        std::string hash = record.Save(folder);
        std::lock_guard guard(lock_);
        SqliteTransaction tx(*db_);
        IndexRecord(record, RelFolder(record), "yerel", hash, std::string("iş açıldı"));
        tx.Commit();
    } catch (...) {
        // A full disk or a failed index write leaves no half-made job.
        std::error_code ec;
        if (made) {
            RemoveFolder(folder, "iş açılamadı: " + jobNo);
        } else {
            // In a folder that existed before, only the two files this call may have written are
            // removed. Errors are ignored so that the first failure is the one passed on.
            fs::remove(folder + "/" + JobTarif::FileName, ec);
            fs::remove(folder + "/" + JobTarif::SidecarName, ec);
        }
        throw;
    }
    return {std::move(record), folder};
}

void JobArchive::Update(JobTarif& record, const std::string& folder, const std::string& state,
                        const std::string& detail) {
    // The event is added before saving, so the saved file, its hash and the index row all describe
    // the same state.
    record.AddEvent(state, detail);
    std::string hash = record.Save(folder);
    std::string full = FullPath(folder);
    // The slash in the prefix matters: without it "/x/Selvano2" would count as lying inside
    // "/x/Selvano".
    bool local = full == bufferBase_ || full.starts_with(bufferBase_ + "/");
    std::lock_guard guard(lock_);
    SqliteTransaction tx(*db_);
    IndexRecord(record, RelFolder(record), local ? "yerel" : "arsiv", hash, detail);
    tx.Commit();
}

void JobArchive::AddEvent(const JobRow& row, const std::string& detail, const FolderAction& action) {
    auto folder = FolderPath(row);
    if (!folder) throw IoError("iş klasörü bulunamadı: " + row.Folder);
    JobTarif record = JobTarif::Load(*folder).Record;
    // The action runs between loading and saving, so changes it makes to the record are saved with
    // the event. If it throws, neither the record nor the index is changed here.
    if (action) action(record, *folder);
    Update(record, *folder, record.State, detail);
}

void JobArchive::AddDelivery(const JobRow& row, const DeliveryEntry& entry) {
    std::string detail = DeliveryLog::Kind(entry.Kind) + ": " + entry.Detail;
    // A status other than "tamam" is appended, which gives a detail such as "Dosya: album (hata)".
    if (entry.Status != "tamam") detail += " (" + entry.Status + ")";
    // The log is written inside the action, ahead of the job's own event. If the log cannot be
    // written, the record does not claim a delivery.
    AddEvent(row, detail, [&entry](JobTarif& record, const std::string& folder) {
        if (auto kept = DeliveryLog::Append(folder, entry))
            record.AddEvent(record.State, "gönderim kaydı okunamadı; " +
                                              fs::path(*kept).filename().string() + " olarak saklandı");
    });
}

void JobArchive::Cancel(JobTarif& record, const std::string& folder, const std::string& detail) {
    // Changes the record in memory only and does not save it, as the folder is about to go. It
    // also sets the Updated time that the history line uses.
    record.AddEvent(std::string(JobState::Iptal), detail);
    bool freed = false;
    {
        std::lock_guard guard(lock_);
        SqliteTransaction tx(*db_);
        // The job row and its tokens go, but its events stay in job_events, so the history can
        // still be read by number.
        RemoveTokens(record.JobNo);
        {
            auto s = db_->Prepare("DELETE FROM jobs WHERE job_no = $j");
            s.Bind("$j", record.JobNo);
            s.Run();
        }
        {
            auto s = db_->Prepare(
                "INSERT INTO job_events(job_no, ts, state, detail) VALUES($j, $t, 'iptal', $d)");
            s.Bind("$j", record.JobNo).Bind("$t", record.Updated.ToIso()).Bind("$d", detail);
            s.Run();
        }
        JobNumber number;
        // A family job carries its parent's number, so cancelling it frees nothing.
        if (!record.ParentJobNo && JobNumber::TryParse(record.JobNo, number)) {
            WriteNumberState(number.Week, number.Seq, "BOSALDI");
            freed = true;
        }
        tx.Commit();
    }
    if (freed) Report("iş numarası boşaldı: " + record.JobNo + " (" + detail + ")");
    // Only after the index no longer lists the job.
    RemoveFolder(folder, "iş iptal " + record.JobNo + ": " + detail);
}

void JobArchive::ReleaseNumber(const std::string& jobNo, const std::string& reason) {
    JobNumber number;
    // A text that is not a job number in its exact written form is ignored without an error.
    if (!JobNumber::TryParse(jobNo, number) || number.ToString() != jobNo) return;
    {
        std::lock_guard guard(lock_);
        SqliteTransaction tx(*db_);
        // The look and the change share one transaction, so no job can be indexed under the number
        // in between.
        auto s = db_->Prepare("SELECT 1 FROM jobs WHERE job_no = $j");
        s.Bind("$j", jobNo);
        // A number a job holds is never freed here.
        if (s.Step()) return;
        WriteNumberState(number.Week, number.Seq, "BOSALDI");
        tx.Commit();
    }
    Report("iş numarası boşaldı: " + jobNo + " (" + reason + ")");
}

bool JobArchive::RemoveFolder(const std::string& folder, const std::string& reason) const {
    // A failed removal is logged and returned, and CreateJob and Cancel go on regardless.
    const bool removed = JobFolders::Remove(folder);
    Report((removed ? "iş klasörü silindi: " : "iş klasörü silinemedi: ") + folder + " (" + reason + ")");
    return removed;
}

std::string JobArchive::Renumber(const std::string& oldNo, const std::string& newNo,
                                 const std::string& reason) {
    // Works in the order folder, record, index. Everything that can be refused beforehand, such as
    // a missing job, an invalid new number or an occupied target, is checked before the folder
    // moves.
    auto row = Get(oldNo);
    if (!row) throw KeyNotFoundError("iş yok: " + oldNo);
    auto folder = FolderPath(*row);
    if (!folder) throw IoError("iş klasörü bulunamadı: " + row->Folder);

    JobTarif record = JobTarif::Load(*folder).Record;
    record.JobNo = newNo;
    bool known = false;
    // A number that changes back and forth is kept once among the old ones. The old numbers feed
    // the search tokens, so the job is still found by them.
    for (const auto& o : record.OldJobNos) known = known || o == oldNo;
    if (!known) record.OldJobNos.push_back(oldNo);
    std::string newRel = RelFolder(record);

    std::string target = *folder;
    bool inBuffer = folder->starts_with(bufferBase_ + "/");
    if (inBuffer) {
        target = bufferBase_ + "/" + newRel;
        // Checked first because a rename onto an empty folder would succeed and silently take its
        // place.
        if (Exists(target)) throw IoError("hedef klasör zaten var: " + target);
        std::string parent = fs::path(target).parent_path().string();
        AtomicFile::CreateFolders(parent);
        std::error_code ec;
        fs::rename(*folder, target, ec);
        if (ec) throw IoError("iş klasörü taşınamadı: " + *folder + ": " + ec.message());
        // The new and the old parent folder are both synced, since the two numbers can lie in
        // different weeks. A power cut then neither loses the new name nor brings back the old
        // one.
        AtomicFile::FsyncDirectory(parent);
        AtomicFile::FsyncDirectory(fs::path(*folder).parent_path().string());
    }
    std::string change = "iş no değişti: " + oldNo + " → " + newNo;
    record.AddEvent(record.State, change + " (" + reason + ")");
    std::string hash = record.Save(target);

    std::lock_guard guard(lock_);
    SqliteTransaction tx(*db_);
    // Tokens first, because they are found through the old row. The job then gets a new row under
    // the new number, all in one transaction.
    RemoveTokens(oldNo);
    {
        auto s = db_->Prepare("DELETE FROM jobs WHERE job_no = $j");
        s.Bind("$j", oldNo);
        s.Run();
    }
    {
        // The history moves to the new number, or Events would no longer find it.
        auto s = db_->Prepare("UPDATE job_events SET job_no = $n WHERE job_no = $o");
        s.Bind("$n", newNo).Bind("$o", oldNo);
        s.Run();
    }
    IndexRecord(record, target == *folder ? row->Folder : newRel, inBuffer ? "yerel" : "arsiv", hash,
                change);
    tx.Commit();
    return target;
}

std::vector<JobRow> JobArchive::ReadRows(const std::string& tail,
                                         const std::function<void(SqliteStatement&)>& bind) {
    // The tail becomes part of the SQL text, so values belong in named parameters that bind fills
    // in. The callers hold lock_.
    auto s = db_->Prepare(RowColumns + tail);
    if (bind) bind(s);
    std::vector<JobRow> rows;
    while (s.Step()) rows.push_back(RowAt(s, 0));
    return rows;
}

std::optional<JobRow> JobArchive::Get(const std::string& jobNo) {
    std::lock_guard guard(lock_);
    auto rows = ReadRows("WHERE job_no = $j LIMIT 1", [&](SqliteStatement& s) { s.Bind("$j", jobNo); });
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::vector<JobRow> JobArchive::Recent(std::int32_t n) {
    std::lock_guard guard(lock_);
    // julianday compares instants, not text, so times with different offsets sort correctly; it is
    // also the expression of the jobs_updated_at index. In SQLite a negative limit means no limit.
    return ReadRows("WHERE state <> 'taslak' ORDER BY julianday(updated) DESC LIMIT $n",
                    [&](SqliteStatement& s) { s.Bind("$n", std::int64_t{n}); });
}

std::int64_t JobArchive::TodayCount() {
    std::string from = LocalMidnight(Today());
    std::lock_guard guard(lock_);
    // Counts jobs created since local midnight that have reached one of the three final states. A
    // job created yesterday and finished today is not included.
    auto s = db_->Prepare(
        "SELECT count(*) FROM jobs WHERE julianday(created) >= julianday($t) "
        "AND state IN ('basildi', 'dosyalandi', 'gonderildi')");
    s.Bind("$t", from);
    s.Step();
    return s.Int(0);
}

std::vector<JobRow> JobArchive::PendingJobs() {
    std::lock_guard guard(lock_);
    // Oldest first; the rowid settles equal creation times, so the order is stable between calls.
    return ReadRows("WHERE state IN ('taslak', 'islendi') ORDER BY julianday(created) ASC, rowid ASC", {});
}

std::int64_t JobArchive::Count() {
    std::lock_guard guard(lock_);
    auto s = db_->Prepare("SELECT count(*) FROM jobs");
    s.Step();
    return s.Int(0);
}

std::vector<JobEvent> JobArchive::Events(const std::string& jobNo, std::int32_t limit) {
    std::lock_guard guard(lock_);
    auto s = db_->Prepare(
        "SELECT ts, state, detail FROM job_events WHERE job_no = $j ORDER BY id DESC LIMIT $l");
    s.Bind("$j", jobNo).Bind("$l", std::int64_t{limit});
    std::vector<JobEvent> events;
    while (s.Step()) events.push_back(JobEvent{ParseStored(s.View(0)), s.Text(1), s.Text(2)});
    return events;
}

std::chrono::year_month_day JobArchive::Today() const {
    return year_month_day(floor<days>(clock_().Local()));
}

std::string JobArchive::LocalMidnight(year_month_day day) const {
    // For 1 March 2025 the fields are 125, 2 and 1, since tm counts years from 1900 and months
    // from 0. With -1 mktime itself finds out whether summer time holds at that midnight.
    std::tm tm{};
    tm.tm_year = static_cast<int>(day.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return TimeStamp::InLocalZone(time_point_cast<TimeStamp::Ticks>(sys_seconds(seconds(t)))).ToIso();
}

std::vector<JobRow> JobArchive::Search(const ArchiveQuery& query) {
    // Builds the condition first and chooses the way to read later. Each clause added here moves
    // the query off the quickest path, which handles text alone.
    std::string where = ShownOnly;
    std::optional<std::string> match;
    if (query.Text) match = ArchiveSearch::MatchExpression(*query.Text);

    auto from = query.From;
    auto to = query.To;
    // The day and week filters replace the lower bound of the query; its upper bound still
    // applies.
    if (query.Filter == "bugun") {
        from = Today();
    } else if (query.Filter == "hafta") {
        sys_days today{Today()};
        unsigned dow = weekday(today).c_encoding();
        // Goes back to Monday. Sunday is 0 and gives (0 + 6) % 7 = 6 days, Monday gives 0 and
        // Wednesday 2.
        from = year_month_day(today - days((dow + 6) % 7));
    } else if (query.Filter == "yarim") {
        where += " AND state IN ('taslak', 'islendi')";
    }
    std::optional<std::string> fromText, toText;
    if (from) {
        fromText = LocalMidnight(*from);
        where += " AND created_ms >= " SELVANO_UNIX_MS("$from");
    }
    if (to) {
        // The last day is included whole: the bound is the following midnight, compared with a
        // strict less-than.
        toText = LocalMidnight(year_month_day(sys_days(*to) + days(1)));
        where += " AND created_ms < " SELVANO_UNIX_MS("$to");
    }
    std::optional<std::string> product;
    if (query.Product && !Trim(*query.Product).empty()) {
        // The stored product is folded, so the typed text is folded too before it can match.
        product = LikePattern(ArchiveSearch::Fold(Trim(*query.Product)));
        where += " AND product LIKE $pr ESCAPE '\\'";
    }
    auto bind = [&](SqliteStatement& s) {
        // A parameter is bound only if its clause was added, because the statement has no such
        // name otherwise.
        if (fromText) s.Bind("$from", *fromText);
        if (toText) s.Bind("$to", *toText);
        if (product) s.Bind("$pr", *product);
    };
    std::lock_guard guard(lock_);
    // One read transaction: the matches and the rows come from one state of
    // the file, and the file is locked once.
    auto commit = db_->Prepare("COMMIT");
    db_->Prepare("BEGIN").Run();
    // Ends the transaction on each way out, early returns and exceptions included. It swallows
    // SQLite errors because an exception leaving a destructor ends the program.
    struct EndRead {
        SqliteStatement& Commit;
        ~EndRead() {
            try {
                Commit.Run();
            } catch (const SqliteError&) {
                // Ending a read cannot lose anything; the next BEGIN reports a broken connection.
            }
        }
    } endRead{commit};
    // The text matches are read once. Without further conditions they are
    // ordered by the instants held in memory. Otherwise few of them, or ones
    // lying close together in the table, are looked up and sorted; many
    // scattered ones are found by walking the creation order and probing the
    // set. Either way only the rows shown are read in full.
    std::string table;
    if (match) {
        hits_.clear();
        {
            auto s = db_->Prepare("SELECT rowid FROM jobs_fts WHERE jobs_fts MATCH $m");
            s.Bind("$m", *match);
            while (s.Step()) hits_.push_back(s.Int(0));
        }
        // FTS5 hands out rowids in ascending order already.
        if (!std::is_sorted(hits_.begin(), hits_.end())) std::sort(hits_.begin(), hits_.end());
        if (hits_.empty()) return {};
        // RefreshInstants runs only when there is no further condition, since the table in memory
        // knows nothing but instants and hidden rows.
        if (where == ShownOnly && RefreshInstants()) return NewestOfHits(query.Limit);
        // With 40 matches and a limit of 50 no choice has to be made, so the rows are read in one
        // go. A negative limit asks for all matches and comes here too.
        if (query.Limit < 0 || hits_.size() <= static_cast<std::size_t>(query.Limit)) {
            // Every match is shown: read them all at once and sort here.
            std::string list = RowidList(hits_.begin(), hits_.end(), [](std::int64_t r) { return r; });
            hits_.clear();
            return ShownMatches(where, list, bind);
        }
        double n = static_cast<double>(hits_.size());
        double rows = 0;
        {
            auto s = db_->Prepare("SELECT max(rowid) FROM jobs");
            if (s.Step()) rows = static_cast<double>(s.Int(0));
        }
        // Rough costs in walked index entries: a looked-up row costs more
        // when the matches are spread over the whole table.
        double span = static_cast<double>(hits_.back() - hits_.front() + 1);
        // Take 1000 matches among 100000 rows and a limit of 50. Lying close together they cost
        // 2000, scattered 13000, while the walk costs 50 * 100000 / 1000 = 5000. The close ones
        // are looked up and sorted; the scattered ones are found by walking.
        double lookup = n * (span <= 4 * n ? 2 : 13);
        double walk = query.Limit < 0 ? rows : std::min(rows, query.Limit * rows / std::max(n, 1.0));
        if (lookup <= walk) return SortedMatches(where, span <= 4 * n, query.Limit, bind);
        // Forces the walk along the creation index, so SQLite can stop as soon as the limit is
        // filled; job_hit then tests each row on the way.
        table = "INDEXED BY jobs_created_ms ";
        where += " AND job_hit(rowid)";
    }
    // Serves searches without text as well; table is then empty and SQLite picks the index itself.
    auto rows = ReadRows(table + "WHERE " + where + " ORDER BY created_ms DESC, rowid DESC LIMIT $l",
                         [&](SqliteStatement& s) {
                             bind(s);
                             s.Bind("$l", std::int64_t{query.Limit});
                         });
    hits_.clear();
    return rows;
}

// Brings instants_ in line with the file inside the running read
// transaction. False when the rowids are too sparse for a table.
bool JobArchive::RefreshInstants() {
    // The data version changes only when another connection commits. This connection's own writes
    // arrive through the hook in written_, so the two together cover all changes.
    std::int64_t version = 0;
    {
        auto s = db_->Prepare("PRAGMA data_version");
        if (s.Step()) version = s.Int(0);
    }
    // The list overflowed and misses rowids, so it cannot be used for a partial refresh.
    if (version == dataVersion_ && written_.size() > MaxWritten) instantsValid_ = false;
    // Repeats the earlier verdict while nothing has changed, instead of reading the table again
    // just to give up.
    if (instantsSparse_ && version == dataVersion_ && written_.empty()) return false;
    if (!instantsValid_ || version != dataVersion_) {
        // Another connection wrote (or nothing was read yet): read every row.
        instants_.clear();
        written_.clear();
        instantsValid_ = false;
        // Set before the loop, so that giving up halfway leaves the right verdict; it is cleared
        // only after the last row.
        instantsSparse_ = true;
        dataVersion_ = version;
        auto s = db_->Prepare("SELECT rowid, created_ms, state = 'silinecek' FROM jobs");
        std::int64_t count = 0;
        while (s.Step()) {
            std::int64_t rowid = s.Int(0);
            ++count;
            // The limit grows with the rows read: after the first row a rowid up to 65544 is
            // accepted. It keeps a few rows with huge rowids from filling memory.
            if (rowid < 0 || rowid >= MaxTableRowid || rowid > 8 * count + 65536) return false;
            // Grows by half its size beyond what is needed, so a rising series of rowids does not
            // resize each time. The spare places read as NoRow.
            if (static_cast<std::size_t>(rowid) >= instants_.size())
                instants_.resize(static_cast<std::size_t>(rowid) + 1 + instants_.size() / 2, NoRow);
            // A row marked for deletion is stored like a missing one, which applies the ShownOnly
            // condition in advance.
            instants_[static_cast<std::size_t>(rowid)] = s.Int(2) ? NoRow : s.IsNull(1) ? NoInstant : s.Int(1);
        }
        instantsValid_ = true;
        instantsSparse_ = false;
        return true;
    }
    if (written_.empty()) return true;
    std::sort(written_.begin(), written_.end());
    // Inserts were noted twice because of the trigger, and a row may have been written several
    // times; each needs reading once.
    written_.erase(std::unique(written_.begin(), written_.end()), written_.end());
    for (std::int64_t rowid : written_) {
        if (rowid < 0 || rowid >= MaxTableRowid) {
            instantsValid_ = false;
            // This recursion goes one level deep at most: the table is now invalid, so the second
            // call takes the full read above, which clears written_.
            return RefreshInstants();
        }
        // All written rows are first marked as gone. The query below puts back those that still
        // exist, so deleted rows need no case of their own.
        if (static_cast<std::size_t>(rowid) < instants_.size()) instants_[static_cast<std::size_t>(rowid)] = NoRow;
    }
    {
        auto s = db_->Prepare("SELECT j.rowid, j.created_ms, j.state = 'silinecek'" SELVANO_JOINED_ROWS);
        s.Bind("$ids", RowidList(written_.begin(), written_.end(), [](std::int64_t r) { return r; }));
        while (s.Step()) {
            auto rowid = static_cast<std::size_t>(s.Int(0));
            if (rowid >= instants_.size()) instants_.resize(rowid + 1 + instants_.size() / 2, NoRow);
            instants_[rowid] = s.Int(2) ? NoRow : s.IsNull(1) ? NoInstant : s.Int(1);
        }
    }
    written_.clear();
    return true;
}

// The newest `limit` rows of hits_, ordered by instants_ alone; only the
// rows shown are read.
std::vector<JobRow> JobArchive::NewestOfHits(std::int32_t limit) {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;  // instant, rowid
    found.reserve(hits_.size());
    for (std::int64_t rowid : hits_) {
        // A match without a place in the table has no jobs row to show and is passed over.
        if (rowid < 0 || static_cast<std::size_t>(rowid) >= instants_.size()) continue;
        std::int64_t instant = instants_[static_cast<std::size_t>(rowid)];
        // Rows without a creation instant are kept; only hidden or missing ones drop out.
        if (instant != NoRow) found.emplace_back(instant, rowid);
    }
    hits_.clear();
    return ReadShown(found, limit);
}

// The listed rows that meet the conditions, read in full, newest first.
std::vector<JobRow> JobArchive::ShownMatches(const std::string& where, const std::string& list,
                                             const std::function<void(SqliteStatement&)>& bind) {
    struct Found {
        std::int64_t Instant;
        std::int64_t Rowid;
        JobRow Row;
    };
    std::vector<Found> found;
    {
        // The conditions name their columns without a prefix. That works because json_each has no
        // columns of those names.
        auto s = db_->Prepare("SELECT j.created_ms, j.rowid, " SELVANO_JOINED_COLUMNS SELVANO_JOINED_ROWS
                              " WHERE " + where);
        bind(s);
        s.Bind("$ids", list);
        while (s.Step())
            found.push_back(Found{s.IsNull(0) ? std::numeric_limits<std::int64_t>::min() : s.Int(0), s.Int(1),
                                  RowAt(s, 2)});
    }
    // Positions are sorted instead of the rows, which hold many strings; each row is then moved
    // once.
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // Equal instants fall back to the higher rowid first, the same order as the SQL in Search,
        // so the chosen path does not change what is shown.
        if (found[a].Instant != found[b].Instant) return found[a].Instant > found[b].Instant;
        return found[a].Rowid > found[b].Rowid;
    });
    std::vector<JobRow> rows;
    rows.reserve(found.size());
    for (std::size_t i : order) rows.push_back(std::move(found[i].Row));
    return rows;
}

// The matches in hits_ that meet the conditions, newest first: their
// creation instants are read (a stretch of the table when they lie close
// together), sorted here, and only the rows shown are read in full.
std::vector<JobRow> JobArchive::SortedMatches(const std::string& where, bool together, std::int32_t limit,
                                              const std::function<void(SqliteStatement&)>& bind) {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;  // instant, rowid
    {
        std::string list;
        std::string sql;
        if (together) {
            // NOT INDEXED still allows access by rowid, so the stretch from the lowest to the
            // highest match is read in one pass and job_hit drops the rows between matches.
            sql = "SELECT rowid, created_ms FROM jobs NOT INDEXED WHERE " + where +
                  " AND rowid BETWEEN $lo AND $hi AND job_hit(rowid)";
        } else {
            list = RowidList(hits_.begin(), hits_.end(), [](std::int64_t r) { return r; });
            sql = "SELECT j.rowid, j.created_ms" SELVANO_JOINED_ROWS " WHERE " + where;
        }
        auto s = db_->Prepare(sql);
        bind(s);
        if (together) s.Bind("$lo", hits_.front()).Bind("$hi", hits_.back());
        else s.Bind("$ids", list);
        while (s.Step())
            found.emplace_back(s.IsNull(1) ? std::numeric_limits<std::int64_t>::min() : s.Int(1), s.Int(0));
    }
    // Cleared only now that the statement is finished, since job_hit reads hits_ while it runs.
    hits_.clear();
    return ReadShown(found, limit);
}

// The newest `limit` of the found (instant, rowid) pairs, read in full.
std::vector<JobRow> JobArchive::ReadShown(std::vector<std::pair<std::int64_t, std::int64_t>>& found,
                                          std::int32_t limit) {
    // A negative limit keeps all pairs and a limit of 0 returns at once, which also keeps end - 1
    // below within the vector.
    std::size_t keep = limit < 0 ? found.size() : std::min(found.size(), static_cast<std::size_t>(limit));
    if (keep == 0) return {};
    // Select, then sort the few kept: matches often come in creation order,
    // the worst case of a heap-based partial sort.
    auto end = found.begin() + static_cast<std::ptrdiff_t>(keep);
    // Afterwards the newest keep pairs stand in front in no order. With 5000 pairs and a limit of
    // 50 only those 50 are then sorted. Pairs compare by instant first and by rowid second.
    if (keep < found.size()) std::nth_element(found.begin(), end - 1, found.end(), std::greater<>());
    std::sort(found.begin(), end, std::greater<>());
    // h.key is the position in the list, which is already the order shown.
    std::vector<std::optional<JobRow>> shown(keep);
    {
        // Each row is placed by its key, so the result does not depend on the order in which
        // SQLite returns the rows. A listed rowid without a row leaves its place empty and is
        // skipped at the end.
        auto s = db_->Prepare("SELECT h.key, " SELVANO_JOINED_COLUMNS SELVANO_JOINED_ROWS);
        s.Bind("$ids", RowidList(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep),
                                 [](const auto& f) { return f.second; }));
        while (s.Step()) {
            auto at = static_cast<std::size_t>(s.Int(0));
            if (at < keep) shown[at] = RowAt(s, 1);
        }
    }
    std::vector<JobRow> rows;
    rows.reserve(keep);
    for (auto& r : shown)
        if (r) rows.push_back(std::move(*r));
    return rows;
}

std::optional<std::pair<TimeStamp, std::string>> JobArchive::GetBoundary(const std::string& name) {
    std::string value;
    {
        std::lock_guard guard(lock_);
        auto s = db_->Prepare("SELECT v FROM meta WHERE k = $k");
        s.Bind("$k", "boundary:" + name);
        // A missing key and a value that is not text both count as no boundary.
        if (!s.Step() || !s.IsText(0)) return std::nullopt;
        value = s.Text(0);
    }
    auto bar = value.find('|');
    // Splits at the first bar only, so the text may contain bars itself. Without a bar the whole
    // value is read as the time and the text is empty.
    auto time = TimeStamp::ParseIso(value.substr(0, bar));
    if (!time) return std::nullopt;
    return std::make_pair(*time, bar == std::string::npos ? std::string() : value.substr(bar + 1));
}

void JobArchive::SetBoundary(const TimeStamp& time, const std::string& text, const std::string& name) {
    std::lock_guard guard(lock_);
    auto s = db_->Prepare("INSERT OR REPLACE INTO meta(k, v) VALUES($k, $v)");
    // The prefix keeps these names apart from other keys in meta. The time comes first because its
    // ISO form holds no bar, which makes the first bar a sure separator for GetBoundary.
    s.Bind("$k", "boundary:" + name).Bind("$v", time.ToIso() + "|" + text);
    s.Run();
}

}  // namespace selvano
