/*
 * Adapts the application's shared AppServices to what job code asks for: settings, engine, sheet
 * layout and the JobServices callbacks. Archive, catalog and engine are looked up at call time, so
 * a change in AppServices is seen without rebuilding this object. Output and page preview are
 * answered with a refusal.
 */
#include "app/host/host_services.h"

#include "archive/selvano_paths.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

JobServices JobServicesOf(AppServices& app) {
    JobServices s;
    // The lambdas hold a reference to app, so it must outlive the JobServices and its copies.
    // SettingsDir alone is read once, here.
    s.Archive = [&app] {
        std::shared_ptr<JobArchive> archive = app.Archive();
        if (!archive) throw InvalidOperationError(app.ArchiveError().value_or("arşiv açık değil"));
        return archive;
    };
    s.Specs = [&app] { return app.Specs; };
    s.Catalog = [&app] { return app.Catalog(); };
    s.Engine = [&app] { return app.ProcessorTask.Get(); };
    s.ReserveNumber = [&app] { return app.ReserveNumber(); };
    s.SettingsDir = SelvanoPaths::Dir();
    return s;
}

}  // namespace

HostServices::HostServices(AppServices& services) : app_(services), jobs_(JobServicesOf(services)) {}

AppSettings HostServices::Settings() const { return app_.Settings; }

void HostServices::ChangeSettings(const std::function<void(AppSettings&)>& change) {
    change(app_.Settings);
    app_.Settings.Save();
}

std::shared_ptr<Processor> HostServices::Engine() {
    if (!app_.ProcessorTask.Valid()) throw InvalidOperationError("işleme motoru kurulmadı");
    return app_.ProcessorTask.Get();
}

OutputResult HostServices::Output(JobContext&, OutputKind kind, const std::optional<std::string>&,
                                  const std::optional<std::string>&, const std::optional<std::string>&, bool, bool) {
    // The refusal comes back as a message in an otherwise default result, where RenderPreview
    // throws.
    OutputResult r;
    r.Message = "çıktı bu sürümde yok: " + ToString(kind);
    return r;
}

SheetLayout HostServices::Layout(const JobContext& job) {
    std::shared_ptr<const PackageCatalog> catalog = app_.Catalog();
    if (!catalog) throw InvalidOperationError("paket kataloğu yok");
    return catalog->Layout(job.Package);
}

Bitmap HostServices::RenderPreview(const JobContext&, bool, bool, int) {
    throw NotSupportedError("sayfa önizlemesi bu sürümde yok");
}

}  // namespace selvano
