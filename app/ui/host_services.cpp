#include "app/ui/host_services.h"

#include "core/base/errors.h"

namespace selvano {

HostServices::HostServices(AppServices& services) : app_(services), jobs_(services.Jobs()) {}

AppSettings HostServices::Settings() const { return app_.Settings.Get(); }

void HostServices::ChangeSettings(const std::function<void(AppSettings&)>& change) { app_.Settings.Change(change); }

std::shared_ptr<Processor> HostServices::Engine() {
    if (!app_.ProcessorTask.Valid()) throw InvalidOperationError("işleme motoru kurulmadı");
    return app_.ProcessorTask.Get();
}

}  // namespace selvano
