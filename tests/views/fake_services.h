/*
 * Answers a main view model's service calls from memory, so that tests can show a window with
 * nothing running behind it. The one real part is a package catalog with its spec database, which
 * feeds Catalog, Specs and Layout. Queries return empty values, while calls that would hand back a
 * job, an engine, a session or an output result throw std::logic_error. No call changes the
 * object, so the order of calls does not matter.
 */
#pragma once

#include <memory>
#include <stdexcept>

#include "app/viewmodels/main_services.h"
#include "core/print/package_catalog.h"
#include "core/specs/spec_db.h"

namespace selvano::test {

// The services of a main view model that is only shown: the built-in
// packages, no archive, no carrier, no engine. Whatever would start work
// refuses.
class ShownOnlyServices : public MainServices {
public:
    // The catalog is parsed against the embedded spec database, once for each instance, and is
    // only read afterwards.
    ShownOnlyServices()
        : catalog_(std::make_shared<const PackageCatalog>(PackageCatalog::Parse(
              PackageCatalog::DefaultJson(), std::make_shared<const SpecDb>(SpecDb::LoadEmbedded())))) {}

    const AppArgs& Args() const override { return args_; }
    AppSettings Settings() const override { return {}; }
    // The change function is dropped without being called, so Settings goes on returning defaults.
    void ChangeSettings(const std::function<void(AppSettings&)>&) override {}
    std::optional<StartupReport> OpenArchive() override { return std::nullopt; }
    std::shared_ptr<JobArchive> Archive() const override { return nullptr; }
    std::optional<std::string> ArchiveError() const override { return std::nullopt; }
    JobNumber ReserveNumber() override { throw std::logic_error("yalnız gösterim"); }
    void StartMoverWatch() override {}
    // The callback is not kept and so never runs; the null handle leaves the caller nothing to
    // release.
    std::shared_ptr<void> OnMoverChanged(std::function<void()>) override { return nullptr; }
    std::optional<MoverStatus> Mover() const override { return std::nullopt; }
    std::string MoverLaunch() const override { return {}; }
    void StartLan() override {}
    std::shared_ptr<LanLine> Lan() const override { return nullptr; }
    std::vector<PrinterInfo> Printers() override { return {}; }
    std::shared_ptr<Processor> Engine() override { throw std::logic_error("yalnız gösterim"); }
    std::shared_ptr<const PackageCatalog> Catalog() const override { return catalog_; }
    // Aliasing pointer: it points at the catalog's database but shares ownership of the catalog,
    // so the database stays alive as long as a caller holds it.
    std::shared_ptr<const SpecDb> Specs() const override { return {catalog_, &catalog_->Db()}; }
    std::vector<CardFrame> ListFrames(const std::string&) override { return {}; }
    std::unique_ptr<ScoringSession> NewSession(const std::vector<CardFrame>&, Processor&) override {
        throw std::logic_error("yalnız gösterim");
    }
    JobContext OpenJob(const PackageDef&, std::int32_t, const std::string&, const std::optional<std::string>&,
                       std::optional<std::int32_t>, ScoringSession*) override {
        throw std::logic_error("yalnız gösterim");
    }
    // Returns with the job untouched instead of throwing.
    void Process(JobContext&, ScoringSession*, std::stop_token) override {}
    JobContext Resume(const JobRow&) override { throw std::logic_error("yalnız gösterim"); }
    void Cancel(JobContext&, const std::string&) override {}
    void SaveEdits(JobContext&) override {}
    OutputResult Output(JobContext&, OutputKind, const std::optional<std::string>&, const std::optional<std::string>&,
                        const std::optional<std::string>&, bool, bool) override {
        throw std::logic_error("yalnız gösterim");
    }
    SheetLayout Layout(const JobContext& job) override { return catalog_->Layout(job.Package); }
    Bitmap RenderPreview(const JobContext&, bool, bool, int) override { return {}; }
    EditRenderResult RenderEdits(const EditRenderInput&) override { throw std::logic_error("yalnız gösterim"); }

private:
    AppArgs args_;
    std::shared_ptr<const PackageCatalog> catalog_;
};

}  // namespace selvano::test
