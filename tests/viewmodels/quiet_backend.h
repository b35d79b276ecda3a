#pragma once

#include <memory>
#include <vector>

#include "app/host/app_services.h"

namespace selvano::testing {

// A composition root that builds no engine and lists one printer.
class QuietBackend : public IPrintBackend {
public:
    std::vector<PrinterInfo> ListPrinters() override { return {PrinterInfo{"PDF", true, std::nullopt}}; }
    std::vector<PaperForm> ListForms(const std::string&) override { return {}; }
    PrintResult Print(const PrintJob&) override { return {}; }
};

inline AppServices::Startup QuietStartup() {
    AppServices::Startup startup;
    startup.BuildProcessor = false;
    startup.Backend = std::make_shared<QuietBackend>();
    return startup;
}

}  // namespace selvano::testing
