#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/host/app_args.h"
#include "app/host/app_settings.h"
#include "app/host/shared_settings.h"
#include "app/host/event.h"
#include "app/host/task.h"
#include "app/services/archive_service.h"
#include "app/services/job_service.h"
#include "archive/index/job_archive.h"
#include "archive/job_number.h"
#include "archive/mover_ipc.h"
#include "archive/mover_status.h"
#include "core/pipeline/processor.h"
#include "core/print/package_catalog.h"
#include "core/print/print_backend.h"
#include "core/specs/spec_db.h"
#include "update/update_service.h"

namespace selvano {

class LanService;

// What the composition root starts with; tests switch parts off.
struct AppServicesStartup {
    // Without the settings folder's lock (masa.lock): nothing under the
    // settings folder is swept, moved aside or rewritten at start.
    bool ReadOnly = false;
    bool BuildProcessor = true;              // CreateProcessor on a background task
    std::shared_ptr<IPrintBackend> Backend;  // none: the platform's (CUPS)
    // The carrier launcher's wait for a first status before it decides.
    std::chrono::milliseconds CarrierWait{2500};
    // The carrier program; none: selvano-tasiyici beside this program.
    std::optional<std::string> CarrierProgram;
    MoverIpc::WatchTiming WatchTiming;
    // Changes the update service's configuration before it is built (tests
    // give their own release key and clients).
    std::function<void(UpdateServiceConfig&)> UpdateConfig;
};

// The composition root: the desk program's long-lived services and shared
// state, built once on the main thread before any window and published as
// Current. Never destroyed in the program (destroying it is for tests).
//
// Members that other threads replace (the index, the catalogue, the carrier
// state, the LAN service) are read through accessors that hand out a copy or
// a shared reference; Settings is the one shared settings object, read as a
// copy and changed under its lock (SharedSettings).
class AppServices {
public:
    using Startup = AppServicesStartup;

    // In order: specifications, print backend, settings (--archive replaces
    // the archive root in memory only), package catalogue, then the two
    // background tasks (processing engine, printer list). A studio package
    // file that cannot be read is logged and the built-in packages are used
    // (CatalogError tells why). Reads only: what earlier runs left is swept
    // by the first OpenArchive.
    explicit AppServices(AppArgs args, Startup startup = {});
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // The instance process entry published; none before.
    static AppServices* Current();
    static void SetCurrent(AppServices* services);

    const AppArgs Args;
    // Why ayarlar.json did not read whole (shown to the operator); empty
    // when it did.
    std::string SettingsProblem;
    SharedSettings Settings;
    const std::shared_ptr<const SpecDb> Specs;
    const std::shared_ptr<IPrintBackend> Backend;
    // Built with 2-4 workers and the four face models opened ahead; the task
    // fails when the engine cannot be built.
    Task<std::shared_ptr<Processor>> ProcessorTask;
    // Empty when the printers cannot be listed (logged).
    Task<std::vector<PrinterInfo>> PrintersTask;

    // The software update: its folder "guncelleme" in the settings folder,
    // the auto_download_updates setting, the process log. Its background
    // loop starts only when the main window asks.
    UpdateService& Updates() { return *updates_; }

    // The catalogue; the settings window replaces it after changing packages.
    std::shared_ptr<const PackageCatalog> Catalog() const;
    void SetCatalog(std::shared_ptr<const PackageCatalog> catalog);
    // Why the studio's package file was not used; none when it was.
    std::optional<std::string> CatalogError() const;

    // The open job index, none until OpenArchive succeeds and after it
    // fails. A caller keeps its reference for the length of its work: a
    // reopening never closes an index under a running user.
    std::shared_ptr<JobArchive> Archive() const;
    // Why the index failed to open; none while it is open.
    std::optional<std::string> ArchiveError() const;

    // The running LAN job-number service, none without one.
    std::shared_ptr<LanService> Lan() const;
    // What the LAN start said; "İç ağ kapalı (--no-lan)." with --no-lan.
    std::optional<std::string> LanMessage() const;

    // Raised on the watch's (or the launcher's) thread when MoverStatus was
    // set and when the carrier program is missing; subscribers move the work
    // to their own thread.
    Event<> MoverChanged;

    // The carrier's last status; none before the first and after the
    // connection was lost.
    std::optional<selvano::MoverStatus> MoverStatus() const;
    // "", then "çalışıyordu", "başlatıldı", "taşıyıcı bulunamadı" or
    // "başlatılamadı: " + message.
    std::string MoverLaunch() const;

    // Set after every output and reprint to ask the carrier for a pass now;
    // the carrier status watch clears it when it passes the request on.
    std::atomic<bool> MoverPoke = false;

    // Opens (or reopens) the job index with rescan and daily backup, records a
    // newly found archive identity in the settings, repairs the index when it
    // asks for it, and logs the start-up report. The first opening of a
    // program that holds the settings folder's lock (not ReadOnly) also runs
    // the start-up sweep (JobArchive::Sweep) over the work folders, the
    // buffer and this desk's index copies in the archive. None on failure, with
    // ArchiveError set: the refusal of a network share as it is, other
    // input-output, permission, database and argument failures as
    // "Arşiv açılamadı: " + message. Other failures reach the caller. Blocks;
    // run it on a background task.
    std::optional<StartupReport> OpenArchive();

    // The next job number of the current week, through the LAN service when
    // one runs (local on its failure), else from the index alone. Throws
    // InvalidOperationError with ArchiveError (or "arşiv açık değil") without
    // an open index.
    JobNumber ReserveNumber();

    // Starts the carrier status watch (for the life of this object) and the
    // launcher, each on a thread of its own, and returns at once. The launcher
    // waits for a first status; without one it starts the carrier program
    // (CarrierLauncher) when the file exists. Call once.
    void StartMoverWatch();

    // Starts the LAN job-number service from the settings (LanService::
    // TryStart) or records why not. Blocks; run it on a background task.
    void StartLan();

    // The job service over this root's index, specifications, packages,
    // engine and number reservation, with its work folders in the settings
    // folder. Its calls fail with ArchiveError (or "arşiv açık değil") while
    // no index is open.
    JobService Jobs();
    // The archive window's operations over the same collaborators.
    ArchiveService Archives();

    // The processing engine over the default model folder with WorkerCount
    // workers; opens "yunet", "face-landmarker", "sface" and "modnet-int8"
    // ahead when their files exist and logs their opening times.
    static std::shared_ptr<Processor> CreateProcessor();
    // The processors of the computer, kept within 2 to 4.
    static int WorkerCount(unsigned processors);

private:
    JobServices JobParts();

    mutable std::mutex lock_;
    std::shared_ptr<const PackageCatalog> catalog_;
    std::optional<std::string> catalogError_;
    std::shared_ptr<JobArchive> archive_;
    std::optional<std::string> archiveError_;
    std::shared_ptr<LanService> lan_;
    std::optional<std::string> lanMessage_;
    std::optional<selvano::MoverStatus> moverStatus_;
    std::string moverLaunch_;
    Startup startup_;
    std::unique_ptr<UpdateService> updates_;
    std::stop_source stop_;
    std::vector<std::jthread> watchers_;
    // Whether the start-up sweep has run; it runs once per process.
    bool swept_ = false;
};

}  // namespace selvano
