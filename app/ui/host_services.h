/*
 * Stands between the main view model and the rest of the program, so that the view model depends
 * only on the MainServices interface. Calls about settings, archive, network and printers go to
 * the composition root, and those about a job's life, from opening to output, go to an own
 * JobService. Little is decided here: values are adapted to the interface, such as an empty text
 * to none or a session to its import part. The only state of its own is the cached LAN line.
 */
#pragma once

#include <memory>
#include <mutex>

#include "app/host/app_services.h"
#include "app/services/job_service.h"
#include "app/viewmodels/main_services.h"

namespace selvano {

// The main view model's services over the composition root and the job
// service. Thread-safe as the members it forwards to.
class HostServices : public MainServices {
public:
    // Keeps a reference to services, which must therefore outlive this object.
    explicit HostServices(AppServices& services);

    const AppArgs& Args() const override { return app_.Args; }
    AppSettings Settings() const override;
    void ChangeSettings(const std::function<void(AppSettings&)>& change) override;

    std::optional<StartupReport> OpenArchive() override { return app_.OpenArchive(); }
    std::shared_ptr<JobArchive> Archive() const override { return app_.Archive(); }
    std::optional<std::string> ArchiveError() const override { return app_.ArchiveError(); }
    std::optional<std::string> SettingsProblem() const override {
        // An empty text is how the composition root says "no problem"; the interface expresses
        // that as none.
        if (app_.SettingsProblem.empty()) return std::nullopt;
        return app_.SettingsProblem;
    }
    JobNumber ReserveNumber() override { return app_.ReserveNumber(); }

    void StartMoverWatch() override { app_.StartMoverWatch(); }
    std::shared_ptr<void> OnMoverChanged(std::function<void()> handler) override {
        const Event<>::Id id = app_.MoverChanged.Subscribe(std::move(handler));
        // The shared_ptr serves as a subscription token. Its pointer is null, yet the deleter
        // still runs when the last copy goes, and that removes the handler. Testing the token for
        // null therefore says nothing, and dropping it at once ends the subscription. It refers to
        // the event inside app_, so it must be released before app_ goes.
        return std::shared_ptr<void>(nullptr, [&changed = app_.MoverChanged, id](void*) { changed.Unsubscribe(id); });
    }
    std::optional<MoverStatus> Mover() const override { return app_.MoverStatus(); }
    std::string MoverLaunch() const override { return app_.MoverLaunch(); }

    void StartLan() override { app_.StartLan(); }
    // The running LAN service as the status bar sees it; one line per
    // service, whose handlers leave the service together with these services.
    std::shared_ptr<LanLine> Lan() const override;

    std::vector<PrinterInfo> Printers() override { return app_.PrintersTask.Get(); }
    std::shared_ptr<Processor> Engine() override;

    std::shared_ptr<const PackageCatalog> Catalog() const override { return app_.Catalog(); }
    std::shared_ptr<const SpecDb> Specs() const override { return app_.Specs; }

    std::vector<CardFrame> ListFrames(const std::string& scanDir) override { return CardWatcher::ListFrames(scanDir); }
    // The session keeps its frames' files in the work folder.
    std::unique_ptr<ScoringSession> NewSession(const std::vector<CardFrame>& frames, Processor& engine) override {
        // Each session gets a FrameStore of its own.
        return std::make_unique<ImportScoring>(frames, engine, std::make_shared<FrameStore>(jobs_.WorkFolder({})));
    }

    JobContext OpenJob(const PackageDef& package, std::int32_t copies, const std::string& sourcePath,
                       const std::optional<std::string>& parent, std::optional<std::int32_t> person,
                       ScoringSession* session) override {
        // Two cases lead to null: no session at all, and a session without an import part. Only
        // with an import are its kept frames handed on to the new job.
        const ImportSession* import = session ? session->Import() : nullptr;
        return jobs_.Open(package, copies, sourcePath, parent, person, import ? import->Kept() : nullptr);
    }
    void Process(JobContext& job, ScoringSession* session, std::stop_token stop) override {
        // The same rule as in OpenJob: the job service sees the import part or null, never the
        // session itself.
        jobs_.Process(job, session ? session->Import() : nullptr, stop);
    }
    JobContext Resume(const JobRow& row) override { return jobs_.Resume(row); }
    void Cancel(JobContext& job, const std::string& reason) override { jobs_.Cancel(job, reason); }
    void SaveEdits(JobContext& job) override { jobs_.SaveEdits(job); }
    OutputResult Output(JobContext& job, OutputKind kind, const std::optional<std::string>& printer,
                        const std::optional<std::string>& customer, const std::optional<std::string>& phone,
                        bool cutLines, bool caption) override {
        return jobs_.Output(job, kind, printer, customer, phone, cutLines, caption);
    }
    SheetLayout Layout(const JobContext& job) override { return jobs_.Layout(job); }
    Bitmap RenderPreview(const JobContext& job, bool cutLines, bool caption, int dpi) override {
        return jobs_.RenderPreview(job, cutLines, caption, dpi);
    }
    // Needs the specs to be loaded, since the pointer is dereferenced.
    EditRenderResult RenderEdits(const EditRenderInput& input) override { return EditRender::Render(input, *app_.Specs); }
    // The address of a reference, so callers here never get null, although the interface's pointer
    // type would allow it.
    UpdateService* Updates() override { return &app_.Updates(); }

private:
    AppServices& app_;
    // Built from services.Jobs() in the constructor and used for every job call, so all steps of a
    // job pass through the same object.
    JobService jobs_;
    // Mutable, like the line below, because Lan is const but has to lock and fill the cache.
    mutable std::mutex lanLock_;
    // Kept between calls so that repeated calls to Lan return the same object, and handlers
    // registered on it stay in place while the service is the same.
    mutable std::shared_ptr<LanLine> lan_;
};

}  // namespace selvano
