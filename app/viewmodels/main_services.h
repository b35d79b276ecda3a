#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host/app_args.h"
#include "app/host/app_settings.h"
#include "app/host/card_watcher.h"
#include "app/services/edit_render.h"
#include "app/services/job_context.h"
#include "app/viewmodels/scoring_session.h"
#include "archive/index/job_archive.h"
#include "archive/job_number.h"
#include "archive/mover_status.h"
#include "core/pipeline/processor.h"
#include "core/print/package_catalog.h"
#include "core/print/print_backend.h"
#include "core/print/sheet_layout.h"
#include "core/specs/spec_db.h"

namespace selvano {

class UpdateService;

// The LAN job numbering as the status bar sees it.
class LanLine {
public:
    virtual ~LanLine() = default;
    virtual std::string Short() const = 0;
    // Raised on the service's threads.
    virtual void OnChanged(std::function<void()> handler) = 0;
    virtual void OnNotice(std::function<void(const std::string&)> handler) = 0;
};

// What the main view model uses of the desk program's services: the program
// adapts its composition root (HostServices), tests give fakes.
//
// Calls marked "blocks" run on background tasks; every other call is quick
// and may run on the UI thread. Implementations are thread-safe.
class MainServices {
public:
    virtual ~MainServices() = default;

    virtual const AppArgs& Args() const = 0;
    // A copy of the studio settings; ChangeSettings changes the shared
    // object under its lock and saves it.
    virtual AppSettings Settings() const = 0;
    virtual void ChangeSettings(const std::function<void(AppSettings&)>& change) = 0;

    // Opens the job index; none on failure with ArchiveError set. Blocks.
    virtual std::optional<StartupReport> OpenArchive() = 0;
    virtual std::shared_ptr<JobArchive> Archive() const = 0;
    virtual std::optional<std::string> ArchiveError() const = 0;
    // Why the settings file did not read whole; none when it did.
    virtual std::optional<std::string> SettingsProblem() const { return std::nullopt; }
    virtual JobNumber ReserveNumber() = 0;

    // The carrier status watch and launcher; handler runs on their threads
    // until the last copy of what OnMoverChanged returns goes.
    virtual void StartMoverWatch() = 0;
    virtual std::shared_ptr<void> OnMoverChanged(std::function<void()> handler) = 0;
    virtual std::optional<MoverStatus> Mover() const = 0;
    virtual std::string MoverLaunch() const = 0;

    // Starts the LAN service or records why not. Blocks.
    virtual void StartLan() = 0;
    virtual std::shared_ptr<LanLine> Lan() const = 0;

    // Wait for the printer list and the processing engine (which throws the
    // failure of its creation). Block.
    virtual std::vector<PrinterInfo> Printers() = 0;
    virtual std::shared_ptr<Processor> Engine() = 0;

    virtual std::shared_ptr<const PackageCatalog> Catalog() const = 0;
    virtual std::shared_ptr<const SpecDb> Specs() const = 0;

    // The frames of a card folder, oldest first. Blocks.
    virtual std::vector<CardFrame> ListFrames(const std::string& scanDir) = 0;
    // A session over frames that starts decoding at once.
    virtual std::unique_ptr<ScoringSession> NewSession(const std::vector<CardFrame>& frames, Processor& engine) = 0;

    // The job service. Each blocks. OpenJob copies the source from the
    // card, or from what the session kept of it once the card is pulled.
    virtual JobContext OpenJob(const PackageDef& package, std::int32_t copies, const std::string& sourcePath,
                               const std::optional<std::string>& parent, std::optional<std::int32_t> person,
                               ScoringSession* session) = 0;
    virtual void Process(JobContext& job, ScoringSession* session, std::stop_token stop) = 0;
    virtual JobContext Resume(const JobRow& row) = 0;
    virtual void Cancel(JobContext& job, const std::string& reason) = 0;
    virtual void SaveEdits(JobContext& job) = 0;
    // A refused print comes back unsuccessful; other failures throw.
    virtual OutputResult Output(JobContext& job, OutputKind kind, const std::optional<std::string>& printer,
                                const std::optional<std::string>& customer, const std::optional<std::string>& phone,
                                bool cutLines, bool caption) = 0;
    // The job's sheet: its layout, and the sheet drawn at dpi. Block.
    virtual SheetLayout Layout(const JobContext& job) = 0;
    virtual Bitmap RenderPreview(const JobContext& job, bool cutLines, bool caption, int dpi) = 0;
    // One render of review edits (EditRender). Blocks.
    virtual EditRenderResult RenderEdits(const EditRenderInput& input) = 0;

    // The software update; none without one (the update bar stays hidden).
    virtual UpdateService* Updates() { return nullptr; }
};

}  // namespace selvano
