/*
 * Runs the archive's reprint and digital delivery once on a job from the current run and logs the
 * results. It searches the index, keeps the first hit listed in ownJobs, reprints it to PDF on up
 * to three packages, and then prepares its Standard delivery picture. Without such a job it does
 * nothing but log and return false.
 */
#include "app/services/auto_archive.h"

#include <algorithm>
#include <cmath>

#include "app/services/log.h"
#include "core/base/errors.h"

namespace selvano {

bool AutoArchive::Exercise(const ArchiveService& archives, const PackageCatalog& catalog,
                           const std::vector<std::string>& ownJobs) {
    std::shared_ptr<JobArchive> archive = archives.A();
    ArchiveQuery query;
    query.Text = SearchText;
    query.Limit = 200;
    std::optional<JobRow> row;
    // Only the first 200 matches are looked at, so an own job further down counts as not found.
    for (const JobRow& found : archive->Search(query))
        if (std::find(ownJobs.begin(), ownJobs.end(), found.JobNo) != ownJobs.end()) {
            // Copied because found refers into the search result, which is gone after the loop.
            row = found;
            break;
        }
    if (!row) {
        Log::Write("otomatik tekrar baskı: bu çalıştırmanın işi yok; arşiv işlemleri atlandı");
        return false;
    }

    // The job's own package comes first. Names the catalog does not have are skipped, and a name
    // that occurs twice is reprinted twice.
    for (const std::string& name : {row->Package.value_or(""), std::string("6'lı Vesikalık"), std::string("8'li Schengen")}) {
        const auto& packages = catalog.Packages();
        const auto package = std::find_if(packages.begin(), packages.end(), [&](const PackageDef& p) { return p.Name == name; });
        if (package == packages.end()) continue;
        OutputResult r;
        try {
            r = archives.Reprint(*row, *package, 1, true, std::nullopt);
        } catch (const InvalidOperationError& e) {
            // A refusal (a blocked photo, a source too small for the
            // package) is an answer like a failed print, not a fault.
            r.Message = e.what();
        }
        Log::Write("otomatik tekrar baskı " + package->Id + ": " + (r.Ok ? "True" : "False") + " " + r.Message + " " +
                   std::to_string(std::llround(r.Ms)) + " ms");
    }

    // Read again because the reprints have added deliveries and events to the job since the
    // search.
    const std::optional<JobRow> again = archive->Get(row->JobNo);
    if (!again) throw InvalidOperationError("otomatik: iş dizinde yok: " + row->JobNo);
    std::string files;
    for (const DigitalFile& f : archives.PrepareDigital(*again, "tr-biometric", DigitalQuality::Standard, false, "otomatik")) {
        if (!files.empty()) files += ", ";
        // Whole kilobytes, rounded down: 1535 bytes are logged as 1 KB.
        files += f.Label + " " + std::to_string(f.W) + "x" + std::to_string(f.H) + " " + std::to_string(f.Bytes / 1024) + " KB";
    }
    Log::Write("otomatik dijital hazırlık: " + files);
    return true;
}

}  // namespace selvano
