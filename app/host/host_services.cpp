#include "app/host/host_services.h"

#include "archive/selvano_paths.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

JobServices JobServicesOf(AppServices& app) {
    JobServices s;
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

OutputResult HostServices::Output(JobContext&, OutputKind kind, const std::optional<std::string>&) {
    OutputResult r;
    r.Message = "çıktı bu sürümde yok: " + ToString(kind);
    return r;
}

}  // namespace selvano
