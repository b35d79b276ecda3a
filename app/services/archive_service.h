#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/services/job_service.h"
#include "archive/index/delivery_log.h"
#include "archive/index/job_archive.h"
#include "archive/job_tarif.h"
#include "core/imaging/bitmap.h"
#include "core/master/recipe.h"

namespace selvano {

struct JobDetail {
    JobRow Row;
    std::optional<JobTarif> Tarif;
    std::optional<std::string> Folder;
    std::optional<selvano::Recipe> Recipe;
    std::vector<DeliveryEntry> Deliveries;
    std::vector<JobEvent> Events;  // the 30 newest, newest first

    bool operator==(const JobDetail&) const = default;
};

struct DigitalFile {
    std::string Label;
    std::string Path;
    std::int32_t W = 0;
    std::int32_t H = 0;
    std::int64_t Bytes = 0;

    bool operator==(const DigitalFile&) const = default;
};

enum class DigitalQuality { Standard = 0, Hq = 1, Super = 2 };

// What the archive browser and the digital delivery dialog do with an
// archived job: thumbnails, detail, opening its folder, reprints and
// delivery pictures from its master.
//
// No state beyond the job service's collaborators; any thread. Thumbnails,
// reprints and delivery files block for a decode, a sheet or a composition:
// callers use background tasks. Job numbers of index rows may come from
// records on the shared archive, so only numbers written exactly as the
// program writes them become file or folder names.
class ArchiveService {
public:
    explicit ArchiveService(JobServices services) : s_(std::move(services)), jobs_(s_) {}

    static constexpr int ThumbnailSide = 240;

    // The open job index; InvalidOperationError with the opening error.
    std::shared_ptr<JobArchive> A() const { return s_.Archive(); }

    // 240 px on the longer side, cached as kucuk/<job number>.jpg in the
    // settings folder; none when no picture can be found, read or stored.
    std::optional<Bitmap> Thumbnail(const JobRow& row) const;
    // The bitmap drawn over opaque white.
    static Bitmap OnWhite(Bitmap bitmap);
    JobDetail Detail(const JobRow& row) const;
    // Starts xdg-open on the folder without waiting; a failure is logged.
    static void OpenFolder(const std::string& path);

    // The job on a package: photos from its cikti folder when their
    // compliance report allows official printing, others cut again from the
    // master (and written into cikti). Refuses a photo whose report blocks
    // official printing.
    JobContext Prepare(const JobRow& row, const PackageDef& package, std::int32_t copies) const;
    OutputResult Reprint(const JobRow& row, const PackageDef& package, std::int32_t copies, bool toFile,
                         const std::optional<std::string>& printer) const;
    // The delivery pictures in dijital/<subFolder> of the job folder.
    std::vector<DigitalFile> PrepareDigital(const JobRow& row, const std::string& spec, DigitalQuality quality,
                                            bool withPng, const std::string& subFolder) const;

    // Whether a job number may name a file: exactly as JobNumber writes it,
    // optionally followed by "-" and a person index.
    static bool SafeJobNo(const std::string& jobNo);

private:
    JobServices s_;
    JobService jobs_;
};

}  // namespace selvano
