#include "app/host/host_services.h"

#include "core/base/errors.h"

namespace selvano {

HostServices::HostServices(AppServices& services) : app_(services), jobs_(services.Jobs()) {}

AppSettings HostServices::Settings() const { return app_.Settings.Get(); }

void HostServices::ChangeSettings(const std::function<void(AppSettings&)>& change) { app_.Settings.Change(change); }

std::shared_ptr<Processor> HostServices::Engine() {
    if (!app_.ProcessorTask.Valid()) throw InvalidOperationError("işleme motoru kurulmadı");
    return app_.ProcessorTask.Get();
}

OutputResult HostServices::Output(JobContext&, OutputKind kind, const std::optional<std::string>&,
                                  const std::optional<std::string>&, const std::optional<std::string>&, bool, bool) {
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
