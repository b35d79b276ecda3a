// The start-up sweep: everything that removes what earlier runs left lives
// here, so that one place decides what may go and only the program holding
// the settings folder's lock runs it.

#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "archive/atomic_file.h"
#include "archive/folder_failure.h"
#include "archive/job_folders.h"
#include "archive/job_state.h"
#include "archive/index/job_archive.h"
#include "archive/index/sqlite_db.h"

namespace selvano {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDraftDetail = "yarım iş: karesi olmayan taslak açılışta silindi";

// What changed this last minute may be at work: a job opening under another
// index object, the carrier writing its marker, another desk writing its
// index copy.
constexpr auto kSettle = std::chrono::minutes(1);

// Sub-folders of folder, links left out; empty when it cannot be listed.
std::vector<fs::path> Folders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type;
        if (!it->is_symlink(type) && it->is_directory(type)) out.push_back(it->path());
    }
    return out;
}

}  // namespace

SweepReport JobArchive::Sweep(bool indexSound) {
    SweepReport report;
    const TimeStamp now = clock_();
    const auto settledBefore = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now.Utc) - kSettle;
    const auto settled = [&](const TimeStamp& made) { return now.Utc - made.Utc > kSettle; };

    // Work folders are the scratch of a running job; the lock holder runs
    // none yet, so all of them are left over.
    if (options_.WorkDir) {
        std::error_code ec;
        for (fs::directory_iterator it(*options_.WorkDir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code rec;
            if (fs::remove_all(it->path(), rec) != static_cast<std::uintmax_t>(-1) && !rec) ++report.WorkFolders;
        }
        if (report.WorkFolders > 0)
            Report("açılış: " + std::to_string(report.WorkFolders) + " eski çalışma klasörü silindi");
    }

    // One folder that cannot be read costs its own jobs, not the index.
    std::vector<std::string> unreadable;
    report.Temps = AtomicFile::CleanTemps(bufferBase_, &unreadable, settledBefore);
    for (const std::string& folder : unreadable) Report("tampon klasörü okunamadı, atlandı: " + folder);

    std::set<std::string> indexed;
    std::vector<JobRow> drafts;
    if (indexSound) {
        try {
            std::lock_guard guard(lock_);
            auto s = db_->Prepare("SELECT job_no FROM jobs");
            while (s.Step()) indexed.insert(s.Text(0));
        } catch (const SqliteError& e) {
            Report(std::string("açılış temizliği dizini okuyamadı: ") + e.what());
            indexSound = false;
        }
        if (indexSound) {
            for (const JobRow& row : PendingJobs())
                if (row.State == JobState::Taslak && row.Location == "yerel") drafts.push_back(row);
        }
    }

    // A draft without a frame holds nothing of the job (the program stopped
    // or the disk filled while it opened, and its cancel failed too).
    const auto dropDraft = [&](JobTarif record, const std::string& folder) {
        try {
            if (indexed.contains(record.JobNo)) {
                Cancel(record, folder, kDraftDetail);
            } else if (!JobFolders::Remove(folder)) {
                return;
            }
            ++report.Drafts;
            Report("karesi olmayan taslak silindi: " + record.JobNo + " (" + folder + ")");
        } catch (const Error& e) {
            Report("karesi olmayan taslak silinemedi: " + folder + ": " + e.what());
        }
    };

    for (const fs::path& year : Folders(bufferBase_)) {
        if (!JobFolders::IsYearName(year.filename().string())) continue;
        for (const fs::path& week : Folders(year)) {
            if (!week.filename().string().starts_with('W')) continue;
            for (const fs::path& job : Folders(week)) {
                const std::string name = job.filename().string();
                const std::string folder = job.string();
                if (name.starts_with('.')) {
                    // A deletion a kill cut short (JobFolders::Remove).
                    std::error_code ec;
                    if (name.ends_with(".silinir") && fs::remove_all(job, ec) != static_cast<std::uintmax_t>(-1) &&
                        !ec)
                        ++report.Removals;
                    continue;
                }
                std::error_code ec;
                if (fs::is_empty(job, ec) && !ec) {
                    if (AtomicFile::ChangedAt(folder) >= settledBefore) continue;
                    if (fs::remove(job, ec) && !ec) {
                        Report("boş iş klasörü silindi: " + folder);
                        ++report.EmptyFolders;
                    }
                    continue;
                }
                if (!fs::is_regular_file(job / JobTarif::FileName, ec)) continue;
                const auto failure = FolderFailure([&] {
                    const auto loaded = JobTarif::Load(folder);
                    const JobTarif& record = loaded.Record;
                    if (record.State != JobState::Taslak || !record.Frames.empty() || !settled(record.Created)) return;
                    // Only the folder the record names: a stray copy is no
                    // job of the index.
                    if (!JobNumber::IsCanonical(record.JobNo) || record.JobNo != name) return;
                    dropDraft(record, folder);
                });
                if (failure) Report("iş kaydı okunamadı, klasör atlandı: " + folder + ": " + *failure);
            }
        }
    }

    // Rows of drafts whose folder is gone: a cancel that removed the folder
    // and then failed to write the index.
    for (const JobRow& row : drafts) {
        if (!IsJobFolder(row.Folder, row.JobNo) || !settled(row.Created)) continue;
        const std::string folder = bufferBase_ + "/" + row.Folder;
        // Its week folder stays behind; without it the buffer itself is
        // away (a disk not mounted) and the job may be whole.
        std::error_code ec;
        if (!fs::is_directory(fs::path(folder).parent_path(), ec) || ec) continue;
        if (fs::exists(folder + "/" + JobTarif::FileName, ec) || ec) continue;
        JobTarif record;
        record.JobNo = row.JobNo;
        record.ParentJobNo = row.ParentJobNo;
        record.Created = row.Created;
        dropDraft(std::move(record), folder);
    }

    // This desk's index copies in the archive that a kill cut short.
    if (const auto copies = IndexCopyFolder(); copies && ArchiveAvailable()) {
        std::vector<std::string> skipped;
        const std::int32_t temps = AtomicFile::CleanTemps(*copies, &skipped, settledBefore);
        if (temps > 0) Report("arşivdeki yarım dizin yedeği silindi: " + std::to_string(temps));
        report.Temps += temps;
    }
    return report;
}

}  // namespace selvano
