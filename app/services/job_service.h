#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/services/job_context.h"
#include "archive/index/job_archive.h"
#include "archive/job_number.h"
#include "core/imaging/bitmap.h"
#include "core/pipeline/processor.h"
#include "core/print/package_catalog.h"
#include "core/print/print_backend.h"
#include "core/print/sheet_renderer.h"
#include "core/specs/spec_db.h"

namespace selvano {

class FrameStore;
class ImportSession;

// What the job service uses of the composition root. Every member is
// required except LanReleased and LanCommitted, which are empty while the
// LAN job-number service does not run, and Nudge.
struct JobServices {
    // The open job index; throws InvalidOperationError with the opening
    // error, or "arşiv açık değil", when none is open. A call keeps the
    // reference for the length of its work.
    std::function<std::shared_ptr<JobArchive>()> Archive;
    std::function<std::shared_ptr<const SpecDb>()> Specs;
    std::function<std::shared_ptr<const PackageCatalog>()> Catalog;
    // Waits for the processing engine; throws the failure of its creation.
    std::function<std::shared_ptr<Processor>()> Engine;
    std::function<JobNumber()> ReserveNumber;
    // Frees a job number on the LAN.
    std::function<void(const std::string& jobNo)> LanReleased;
    // Commits a printed job's number on the LAN and announces the job.
    std::function<void(const std::string& jobNo, const std::string& relFolder,
                       const std::optional<std::string>& archiveId)>
        LanCommitted;
    std::shared_ptr<IPrintBackend> Backend;
    // output_dir of the settings.
    std::function<std::string()> OutputDir;
    // Asks the carrier for a pass now.
    std::function<void()> Nudge;
    // The settings folder; the work folders lie in its "calisma".
    std::string SettingsDir;
};

// Turns the operator's choices into a job on disk: opens it (number, folder,
// record, verified copy of the source frame), processes it, resumes it from
// its folder, cancels it and saves the review edits into it.
//
// Keeps no state of its own beyond its collaborators: any thread may call
// it, for different jobs at once. Every call blocks its thread (number
// reservation, copies, the whole processing run), so callers use background
// tasks. Every file written into a job folder is written crash-safe and
// verified.
class JobService {
public:
    explicit JobService(JobServices services) : s_(std::move(services)) {}

    static JobPackage ToJobPackage(const PackageDef& package, std::int32_t copies);
    // Specification ids of the package's items in item order, each once.
    static std::vector<std::string> DistinctSpecs(const PackageDef& package);

    // Fails before writing anything without an open index; a source that
    // cannot be copied, or that changes while it is copied, fails after the
    // job was created: the job is cancelled and, like a number reserved for
    // a job that could not be created, its number freed (on the LAN too).
    // The source is copied from the card while its file is there, else from
    // what the import session kept of it (a pulled card); a frame that is in
    // neither fails, before a number is taken, with a Turkish text that says so.
    JobContext Open(const PackageDef& package, std::int32_t copies, const std::string& sourcePath,
                    const std::optional<std::string>& parent, std::optional<std::int32_t> personIndex,
                    const FrameStore* kept = nullptr);
    // Runs the engine on the job's source (from the session's decode queue
    // when it holds the frame) and moves its files into the job folder.
    // Success or failure is read from the context. Throws
    // OperationCanceledError when stop was requested before or during the
    // run.
    void Process(JobContext& job, ImportSession* session, std::stop_token stop = {});

    // The context of an unfinished job; the photos and reports of an
    // "islendi" job are loaded from its folder.
    JobContext Resume(const JobRow& row);
    // Cancels the job in the index and frees its number (on the LAN too for
    // a top-level job). Failures after the index has dropped the job are
    // logged, never thrown.
    void Cancel(JobContext& job, const std::string& reason);
    // Writes the edited master, photos, compliance files and recipe into the
    // job folder; nothing without a processing result.
    void SaveEdits(JobContext& job);

    // The package's sheet layout.
    SheetLayout Layout(const JobContext& job) const;
    // Draws the job's sheet on a millimetre canvas; cells of a specification
    // without a photo stay empty. The cell images are prepared once, here,
    // and the action may be drawn several times (on one thread at a time).
    SheetDrawing Drawer(const JobContext& job, bool cutLines, bool caption, int dpi) const;
    Bitmap RenderPreview(const JobContext& job, bool cutLines, bool caption, int dpi) const;
    // Writes the sheet PDF into the job folder, then prints it or writes the
    // PDF, JPEG or TIFF into the output folder. On success the record takes
    // the customer fields and the done state; the delivery entry, the carrier
    // nudge and the LAN commit follow as best effort: their failures are
    // logged and named in the message, the output still counts as done. A
    // refused print returns Ok false; other failures throw.
    OutputResult Output(JobContext& job, OutputKind kind, const std::optional<std::string>& printer,
                        const std::optional<std::string>& customer, const std::optional<std::string>& phone,
                        bool cutLines, bool caption);

    // The short Turkish text of a set of edits ("otomatik" for none).
    static std::string EditSummary(const EditParams& edits);

    // calisma/<name> in the settings folder.
    std::string WorkFolder(const std::string& name) const;

private:
    // Writes one photo under the name its report asks for and removes the
    // file of the other name.
    static void RemoveOtherName(const std::string& folder, const std::string& written);
    // Frees a top-level number whose job never came, in the index and on the
    // LAN; failures are logged.
    void ReleaseNumber(JobArchive* archive, const std::string& no, const std::string& reason);
    void ReleaseOnLan(const std::string& no, const std::string& reason);

    JobServices s_;
};

}  // namespace selvano
