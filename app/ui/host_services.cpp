/*
 * Implements the parts of the view model's services that do more than forward a call. The main one
 * is Lan, which wraps the running LAN service in a line object and reuses it until another service
 * takes its place; the line takes its handlers off the service when it is destroyed.
 */
#include "app/ui/host_services.h"

#include "app/host/lan_service.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

// The status line and notices of one LAN service. The handlers given here are
// removed from the service when the line goes.
class ServiceLine : public LanLine {
public:
    explicit ServiceLine(std::shared_ptr<LanService> service) : service_(std::move(service)) {}
    ~ServiceLine() override {
        std::lock_guard guard(lock_);
        // The service is shared and can outlive the line, so handlers left behind could call into
        // objects that are gone.
        for (auto id : changed_) service_->Changed.Unsubscribe(id);
        for (auto id : notice_) service_->Notice.Unsubscribe(id);
    }

    const LanService* Service() const { return service_.get(); }

    std::string Short() const override { return service_->Short(); }
    void OnChanged(std::function<void()> handler) override {
        std::lock_guard guard(lock_);
        // The id is kept because it is the only means of removing the handler later.
        changed_.push_back(service_->Changed.Subscribe(std::move(handler)));
    }
    void OnNotice(std::function<void(const std::string&)> handler) override {
        std::lock_guard guard(lock_);
        notice_.push_back(service_->Notice.Subscribe(std::move(handler)));
    }

private:
    std::shared_ptr<LanService> service_;
    std::mutex lock_;
    std::vector<Event<>::Id> changed_;
    std::vector<Event<std::string>::Id> notice_;
};

}  // namespace

HostServices::HostServices(AppServices& services) : app_(services), jobs_(services.Jobs()) {}

std::shared_ptr<LanLine> HostServices::Lan() const {
    // Fetched before locking, so lanLock_ is not held during the call into app_.
    std::shared_ptr<LanService> service = app_.Lan();
    std::lock_guard guard(lanLock_);
    if (!service) return nullptr;
    // The cast is sound because only ServiceLine objects are ever stored in lan_. Comparing
    // addresses is reliable too: the cached line keeps its service alive, so a new service cannot
    // get the same address. A line replaced here lives on while a caller still holds it.
    if (!lan_ || static_cast<const ServiceLine&>(*lan_).Service() != service.get())
        lan_ = std::make_shared<ServiceLine>(std::move(service));
    return lan_;
}

AppSettings HostServices::Settings() const { return app_.Settings.Get(); }

void HostServices::ChangeSettings(const std::function<void(AppSettings&)>& change) { app_.Settings.Change(change); }

std::shared_ptr<Processor> HostServices::Engine() {
    // A task that was never started has no result to give, so the caller gets an exception with a
    // readable text instead.
    if (!app_.ProcessorTask.Valid()) throw InvalidOperationError("işleme motoru kurulmadı");
    return app_.ProcessorTask.Get();
}

}  // namespace selvano
