/*
 * Builds the desk program's shared services and carries out the start-up steps for the job index,
 * the LAN numbering and the carrier watch. The constructor loads settings, specifications and
 * catalogue and hands the engine and the printer list to background tasks; OpenArchive, StartLan
 * and StartMoverWatch are separate calls that fill in their parts later. One mutex guards the
 * members that get replaced, while opening the index, starting the LAN node and calling
 * subscribers happen outside it. Job and archive services receive callbacks into this object, so
 * they find the index, catalogue and LAN service that are current when they ask.
 */
#include "app/host/app_services.h"
#include "app/host/lan_service.h"

#include <malloc.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "app/host/carrier_launcher.h"
#include "app/services/log.h"
#include "app/services/package_files.h"
#include "archive/index/sqlite_db.h"
#include "archive/selvano_paths.h"
#include "core/analyze/face_analyzer.h"
#include "core/analyze/sface_embedder.h"
#include "core/imaging/pixel_buffer.h"
#include "core/models/model_manifest.h"
#include "core/models/model_store.h"

namespace fs = std::filesystem;

namespace selvano {

namespace {

std::atomic<AppServices*> current{nullptr};

// The order matters twice: the models are opened in it, and the timings in the log line of
// CreateProcessor follow it.
constexpr const char* kPreopened[] = {"yunet", "face-landmarker", "sface", "modnet-int8"};
// The models that score a card's frames.
constexpr const char* kCardModels[] = {"yunet", "face-landmarker", "sface"};

// Opens the models of ids whose files exist; a failure is logged, the label
// naming the pool, and left to the model's first use.
template <std::size_t N>
void Preopen(OrtPool& pool, const char* const (&ids)[N], const char* label) {
    for (const char* id : ids) {
        std::error_code ec;
        // The try sits inside the loop so that one model that fails to open does not keep the ones
        // after it from being tried.
        try {
            if (fs::exists(pool.Store().PathOf(id), ec)) pool.Get(id);
        } catch (const std::exception& e) {
            Log::Write(std::string(label) + id + " açılamadı: " + e.what());
        }
    }
}

// One inference of each card model on a grey image; a model that is absent
// or fails is left to the card, which reports it.
void WarmUp(OrtPool& pool) {
    // Four bytes a pixel, 256 * 256 * 4 = 262144 bytes, each 128. The face for the landmarker and
    // the embedder is written out by hand, so their runs do not depend on the detector finding
    // anything in a flat picture.
    const SourceImage grey(256, 256, PixelVector<std::uint8_t>(std::size_t{256} * 256 * 4, 128));
    const Face face{64, 64, 128, 128, 1, {100, 110, 156, 110, 128, 140, 105, 170, 151, 170}};
    std::error_code ec;
    try {
        // The analyzer works on a copy, which leaves grey as it was for the two runs after it.
        SourceImage image = grey;
        FaceAnalyzer(pool).Analyze(image, SourceFormat::Jpeg);
        FaceLandmarker(pool).Run(grey, face, 1);
        if (fs::exists(pool.Store().PathOf("sface"), ec)) SFaceEmbedder(pool).Embed(grey, face);
    } catch (const std::exception&) {
    }
}

std::shared_ptr<const PackageCatalog> LoadCatalog(const std::shared_ptr<const SpecDb>& specs,
                                                  std::optional<std::string>& error) {
    try {
        return std::make_shared<const PackageCatalog>(PackageFiles::Load(specs));
    } catch (const std::exception& e) {
        error = std::string("paketler okunamadı: ") + e.what() + "; gömülü paketler kullanılıyor";
        Log::Write(*error);
        // This parse is outside the try, so if the built-in packages fail as well, the exception
        // reaches the constructor's caller.
        return std::make_shared<const PackageCatalog>(PackageCatalog::Parse(PackageCatalog::DefaultJson(), specs));
    }
}

// The callback reads the auto-download setting each time it is called, so a change takes effect
// without rebuilding the service. It holds a reference to services, which therefore has to outlive
// its use. The UpdateConfig hook runs last and can override anything set before it.
std::unique_ptr<UpdateService> MakeUpdates(AppServices& services, const AppServices::Startup& startup) {
    UpdateServiceConfig config = UpdateServiceConfig::Defaults((fs::path(SelvanoPaths::Dir()) / "guncelleme").string());
    config.AutoDownload = [&services] { return services.Settings.Get().AutoDownloadUpdates; };
    config.Log = [](std::string_view line) { Log::Write(line); };
    if (startup.UpdateConfig) startup.UpdateConfig(config);
    return std::make_unique<UpdateService>(std::move(config));
}

// Rounds to the nearest whole millisecond, halves away from zero: 41.6 gives "42" and 12.5 gives
// "13".
std::string Ms(double ms) { return std::to_string(static_cast<long long>(std::llround(ms))); }

}  // namespace

// Members are initialised in the order the header declares them, and the list relies on it:
// SettingsProblem must exist before Load gets its address, and startup may be moved into startup_
// only after Settings and Backend have read from it. Moving startup_ ahead of them in the header
// would leave them reading a moved-from object.
AppServices::AppServices(AppArgs args, Startup startup)
    : Args(std::move(args)),
      Settings(AppSettings::Load(&SettingsProblem, startup.ReadOnly)),
      Specs(std::make_shared<const SpecDb>(SpecDb::LoadEmbedded())),
      Backend(startup.Backend ? startup.Backend : std::shared_ptr<IPrintBackend>(PrintBackends::ForCurrentOs())),
      startup_(std::move(startup)) {
    if (Args.Archive) Settings.ChangeInMemory([&](AppSettings& s) { s.ArchiveRoot = *Args.Archive; });
    catalog_ = LoadCatalog(Specs, catalogError_);
    updates_ = MakeUpdates(*this, startup_);
    // With BuildProcessor off the task stays unset; the Engine callback in JobParts tests for that
    // with Valid.
    if (startup_.BuildProcessor) ProcessorTask = Task<std::shared_ptr<Processor>>::Run(CreateProcessor);
    // The task holds its own reference to the backend rather than this, so it does not depend on
    // the object's lifetime.
    PrintersTask = Task<std::vector<PrinterInfo>>::Run([backend = Backend] {
        try {
            return backend->ListPrinters();
        } catch (const std::exception& e) {
            Log::Write(std::string("yazıcı listesi alınamadı: ") + e.what());
            return std::vector<PrinterInfo>{};
        }
    });
}

AppServices::~AppServices() {
    // The watcher threads use this object, so they must end before its members go. Their lambdas
    // listen to stop_ and not to the jthreads' own tokens, so the stop has to be requested here
    // first; clear then joins them, and without the request it would wait on a watch that was
    // never told to end.
    stop_.request_stop();
    watchers_.clear();
    AppServices* self = this;
    // Withdraws the published pointer only if it still names this object; another instance
    // published since then stays current.
    current.compare_exchange_strong(self, nullptr);
}

AppServices* AppServices::Current() { return current.load(); }
void AppServices::SetCurrent(AppServices* services) { current.store(services); }

std::shared_ptr<const PackageCatalog> AppServices::Catalog() const {
    std::lock_guard guard(lock_);
    return catalog_;
}

void AppServices::SetCatalog(std::shared_ptr<const PackageCatalog> catalog) {
    std::lock_guard guard(lock_);
    catalog_ = std::move(catalog);
    // The message describes the catalogue loaded at start, so it goes together with that
    // catalogue, under the same lock.
    catalogError_.reset();
}

std::optional<std::string> AppServices::CatalogError() const {
    std::lock_guard guard(lock_);
    return catalogError_;
}

std::shared_ptr<JobArchive> AppServices::Archive() const {
    std::lock_guard guard(lock_);
    return archive_;
}

std::optional<std::string> AppServices::ArchiveError() const {
    std::lock_guard guard(lock_);
    return archiveError_;
}

std::shared_ptr<LanService> AppServices::Lan() const {
    std::lock_guard guard(lock_);
    return lan_;
}

std::optional<std::string> AppServices::LanMessage() const {
    std::lock_guard guard(lock_);
    return lanMessage_;
}

// Within the class this name hides the type of the same name, which is why the watch callback
// spells out selvano::MoverStatus.
std::optional<MoverStatus> AppServices::MoverStatus() const {
    std::lock_guard guard(lock_);
    return moverStatus_;
}

std::string AppServices::MoverLaunch() const {
    std::lock_guard guard(lock_);
    return moverLaunch_;
}

void AppServices::StartMoverWatch() {
    const std::string home = SelvanoPaths::Dir();
    const std::stop_token stop = stop_.get_token();
    watchers_.emplace_back([this, home, stop] {
        // The second callback reads and clears MoverPoke in one atomic step, so a request set just
        // after the read stays for the next call instead of being wiped.
        MoverIpc::Watch(
            home,
            [this](const std::optional<selvano::MoverStatus>& status) {
                {
                    // The lock ends with this inner block, before the event is raised. A
                    // subscriber that calls MoverStatus takes the same non-recursive mutex and
                    // would otherwise deadlock.
                    std::lock_guard guard(lock_);
                    moverStatus_ = status;
                }
                // A failing subscriber must not end the watch for the rest of the process.
                try {
                    MoverChanged.Raise();
                } catch (const std::exception& e) {
                    Log::Write(std::string("taşıyıcı durumu işlenemedi: ") + e.what());
                }
            },
            [this] { return MoverPoke.exchange(false); }, stop, startup_.WatchTiming);
    });
    watchers_.emplace_back([this, stop] {
        std::mutex m;
        std::condition_variable_any wake;
        {
            std::unique_lock guard(m);
            // Nothing notifies this condition variable; it serves as a sleep of CarrierWait, 2.5
            // seconds by default, that a stop can cut short. The predicate is constantly false, so
            // wait_for returns false on timeout and on stop alike, and stop_requested is what
            // tells the two apart.
            if (wake.wait_for(guard, stop, startup_.CarrierWait, [] { return false; }) || stop.stop_requested())
                return;
        }
        const auto launched = [this](std::string outcome) {
            std::lock_guard guard(lock_);
            moverLaunch_ = std::move(outcome);
        };
        // The watch thread has had the whole wait to store a status, so finding one here means a
        // carrier is already running and a second one is not started.
        if (MoverStatus()) {
            launched("çalışıyordu");
            return;
        }
        const std::string folder = CarrierLauncher::OwnFolder();
        const std::string program =
            startup_.CarrierProgram.value_or((fs::path(folder) / CarrierLauncher::ProgramName).string());
        std::error_code ec;
        if (!fs::exists(program, ec)) {
            launched("taşıyıcı bulunamadı");
            Log::Write("selvano-tasiyici yok: " + program);
            MoverChanged.Raise();
            return;
        }
        try {
            // The folder passed along is that of the chosen program and not OwnFolder, so it also
            // fits when CarrierProgram names a file elsewhere.
            const pid_t pid = CarrierLauncher::Launch(program, fs::path(program).parent_path().string());
            launched("başlatıldı");
            Log::Write("selvano-tasiyici başlatıldı (pid " + std::to_string(pid) + ")");
        } catch (const std::exception& e) {
            const std::string text = std::string("başlatılamadı: ") + e.what();
            launched(text);
            Log::Write(text);
        }
    });
}

// hardware_concurrency may return 0 when the count is unknown, which gives 2 like a single
// processor does; 3 stays 3 and 16 becomes 4.
int AppServices::WorkerCount(unsigned processors) {
    return static_cast<int>(std::clamp(processors, 2u, 4u));
}

std::shared_ptr<Processor> AppServices::CreateProcessor() {
    const auto start = std::chrono::steady_clock::now();
    const int workers = WorkerCount(std::thread::hardware_concurrency());
    ModelStore store(ModelStore::DefaultDirectory(), ModelManifest::LoadEmbedded());
    auto processor = std::make_shared<Processor>(std::move(store), workers);
    OrtPool& pool = processor->Pool();
    // The card's single-threaded sessions open beside the others and run
    // once, so the first frames of a card do not pay for the runtime's
    // first-run setup.
    auto cardModels = std::async(std::launch::async, [&card = processor->CardPool()] {
        Preopen(card, kCardModels, "kart modeli ");
        WarmUp(card);
    });
    Preopen(pool, kPreopened, "model ");
    // The task works on a pool inside processor, so it must finish before the processor is handed
    // out. Waiting here also puts the card models' time into the logged total.
    cardModels.get();
    // The pool records timings by id; the ids named above were opened first,
    // in their order.
    const auto loaded = pool.LoadMs();
    std::string opened;
    const auto add = [&](const std::string& id, double ms) {
        if (!opened.empty()) opened += ' ';
        opened += id + "=" + Ms(ms);
    };
    // A model whose file was absent has no timing and is left out of the line, which reads like
    // "yunet=42 sface=18".
    for (const char* id : kPreopened)
        if (const auto it = loaded.find(id); it != loaded.end()) add(it->first, it->second);
    // Adds timings the pool holds for ids outside kPreopened, without repeating those already
    // listed.
    for (const auto& [id, ms] : loaded)
        if (std::find(std::begin(kPreopened), std::end(kPreopened), id) == std::end(kPreopened)) add(id, ms);
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    Log::Write("modeller hazır " + std::to_string(total.count()) + " ms (" + opened + "); iş parçacığı " +
               std::to_string(workers));
    // What opening and warming the models used on the way is handed back.
    PixelBlocks::ReleaseCached();
    // Follows ReleaseCached because malloc_trim can return only heap memory that is already free;
    // in the other order, what that call frees would stay with the process.
    malloc_trim(0);
    return processor;
}

std::optional<StartupReport> AppServices::OpenArchive() {
    {
        // Users still holding the previous index keep it until they finish.
        std::lock_guard guard(lock_);
        // From here until the new index is stored, Archive returns null, and a job that asks for
        // the index in between gets an exception.
        archive_.reset();
    }
    const std::string home = SelvanoPaths::Dir();
    ArchiveOptions options;
    options.IndexDir = (fs::path(home) / "dizin").string();
    // One copy serves the whole opening, so a change made in the settings meanwhile cannot mix two
    // configurations.
    const AppSettings settings = Settings.Get();
    options.BufferDir = settings.BufferDir;
    options.Root = settings.ArchiveRoot;
    options.ArchiveId = settings.ArchiveId;
    options.Studio = settings.StudioCode;
    // Once per process and only under the settings folder's lock: a later
    // reopening may find a job at work.
    options.Sweep = !startup_.ReadOnly && !swept_;
    options.WorkDir = (fs::path(home) / "calisma").string();
    options.NumberFile = (fs::path(home) / "is-no-son.txt").string();

    const auto fail = [&](std::string error) -> std::optional<StartupReport> {
        Log::Write("arşiv hatası: " + error);
        std::lock_guard guard(lock_);
        // An exception from a step after the index was published, such as Repair, also ends here,
        // so the index is withdrawn in the same locked step that sets the error.
        archive_.reset();
        archiveError_ = std::move(error);
        return std::nullopt;
    };
    try {
        std::shared_ptr<JobArchive> archive =
            JobArchive::Open(options, {}, true, true, [](const std::string& line) { Log::Write(line); });
        {
            std::lock_guard guard(lock_);
            archive_ = archive;
            archiveError_.reset();
            // Set only once Open has returned, so a failed first attempt leaves the sweep to the
            // next one. The "or" keeps the flag up on later openings, where Sweep is false.
            swept_ = swept_ || options.Sweep;
        }
        if (!settings.ArchiveId) {
            if (const auto identity = archive->Identity())
                Settings.Change([&](AppSettings& s) {
                    // Tested again on the live settings, since the check above used the earlier
                    // copy; an identity stored in between is kept.
                    if (!s.ArchiveId) s.ArchiveId = identity->Id;
                });
        }
        const StartupReport report = archive->Startup();
        Log::Write("arşiv: dizin " + report.DbPath + " quick_check=" + report.QuickCheck + "; kök " +
                   report.ArchiveBase.value_or("-") + " erişilebilir=" + (report.ArchiveAvailable ? "True" : "False") +
                   "; geçici silinen " + std::to_string(report.TempsCleaned) + ", taramayla eklenen " +
                   std::to_string(report.Rescanned) + ", yarım iş " + std::to_string(report.Pending.size()) +
                   ", yedek " + report.Backup.value_or("-"));
        if (report.NumberWarning) Log::Write("iş numarası uyarısı: " + *report.NumberWarning);
        if (archive->NeedsRepair()) {
            const RepairReport repair = archive->Repair();
            Log::Write("dizin onarıldı: " + std::to_string(repair.Imported) + "/" + std::to_string(repair.Folders) +
                       " iş, sağlama eksik " + std::to_string(repair.ShaMissing) + ", uyuşmaz " +
                       std::to_string(repair.ShaMismatch) + ", okunamayan " + std::to_string(repair.Unreadable.size()));
            // Asked for again so that the caller's report is taken after the repair, unlike the
            // one logged above.
            return archive->Startup();
        }
        return report;
    } catch (const ArchiveLocationException& e) {
        return fail(e.what());
    } catch (const IoError& e) {
        return fail(std::string("Arşiv açılamadı: ") + e.what());
    } catch (const SqliteError& e) {
        return fail(std::string("Arşiv açılamadı: ") + e.what());
    } catch (const ArgumentError& e) {
        return fail(std::string("Arşiv açılamadı: ") + e.what());
    } catch (const fs::filesystem_error& e) {
        return fail(std::string("Arşiv açılamadı: ") + e.what());
    }
}

JobNumber AppServices::ReserveNumber() {
    // Holding one reference for the whole call means that the LAN attempt and the local fallback
    // number from the same index, even if OpenArchive replaces it meanwhile.
    const std::shared_ptr<JobArchive> archive = Archive();
    // ArchiveError is empty before the first opening, and also while an index that had opened well
    // is being reopened; the fixed text covers both.
    if (!archive) throw InvalidOperationError(ArchiveError().value_or("arşiv açık değil"));
    if (const std::shared_ptr<LanService> lan = Lan()) {
        try {
            // Just the two exception types below lead to the local sequence. Others pass to the
            // caller, and no number is taken locally in their place.
            return lan->Reserve(*archive);
        } catch (const OperationCanceledError& e) {
            Log::Write(std::string("iç ağ numarası alınamadı, yerel sıra: ") + e.what());
        } catch (const InvalidOperationError& e) {
            Log::Write(std::string("iç ağ numarası alınamadı, yerel sıra: ") + e.what());
        }
    }
    return archive->Reserve();
}

// The callbacks capture this, so a service built from these parts must not be used after the
// object is gone. They look up the index, catalogue, LAN service and output folder on each call,
// whereas Backend and SettingsDir are fixed when the parts are made.
JobServices AppServices::JobParts() {
    JobServices s;
    s.Archive = [this] {
        std::shared_ptr<JobArchive> archive = Archive();
        if (!archive) throw InvalidOperationError(ArchiveError().value_or("arşiv açık değil"));
        return archive;
    };
    s.Specs = [this] { return Specs; };
    s.Catalog = [this] { return Catalog(); };
    s.Engine = [this] {
        // Reached when the object was built with BuildProcessor off, as the task was then never
        // started.
        if (!ProcessorTask.Valid()) throw InvalidOperationError("işleme motoru kurulmadı");
        return ProcessorTask.Get();
    };
    s.ReserveNumber = [this] { return ReserveNumber(); };
    s.LanReleased = [this](const std::string& jobNo) {
        // Without a LAN service there is nobody to tell, and the call does nothing; the same holds
        // for LanCommitted.
        if (const std::shared_ptr<LanService> lan = Lan()) lan->Released(jobNo);
    };
    s.LanCommitted = [this](const std::string& jobNo, const std::string& relFolder,
                            const std::optional<std::string>& archiveId) {
        if (const std::shared_ptr<LanService> lan = Lan()) lan->Committed(jobNo, relFolder, archiveId);
    };
    s.Backend = Backend;
    s.OutputDir = [this] { return Settings.Get().OutputDir; };
    // Just raises a flag for the watch thread to collect, so the caller does not wait, and several
    // nudges before the next collection count as one.
    s.Nudge = [this] { MoverPoke = true; };
    s.SettingsDir = SelvanoPaths::Dir();
    return s;
}

// Each call assembles a new service; what the services share lies behind the callbacks and in this
// object.
JobService AppServices::Jobs() { return JobService(JobParts()); }

ArchiveService AppServices::Archives() { return ArchiveService(JobParts()); }

void AppServices::StartLan() {
    if (Args.NoLan) {
        std::lock_guard guard(lock_);
        lan_.reset();
        lanMessage_ = "İç ağ kapalı (--no-lan).";
        return;
    }
    // Outside the lock: packets may arrive while the node starts, and their
    // handlers ask for the index.
    LanServiceStartup startup;
    startup.SettingsDir = SelvanoPaths::Dir();
    startup.Archive = [this] { return Archive(); };
    // The start may make or take the studio key; it works on a copy so the
    // settings lock is not held while the node starts, and the key is written
    // back (saved again) through the shared settings.
    AppSettings settings = Settings.Get();
    LanService::Started started = LanService::TryStart(settings, startup);
    // Saves only when the start changed the key. LanKey alone is copied over, so other settings
    // changed while the node was starting are not overwritten by the older copy.
    if (settings.LanKey != Settings.Get().LanKey)
        Settings.Change([&settings](AppSettings& s) { s.LanKey = settings.LanKey; });
    std::lock_guard guard(lock_);
    lan_ = std::move(started.Service);
    lanMessage_ = std::move(started.Message);
}

}  // namespace selvano
