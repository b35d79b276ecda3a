/*
 * Gives view model tests a world without real cameras, printers or waiting: a hand-moved clock,
 * made-up frames, and services that answer from memory and record what was asked of them.
 * VmFixture joins them, with the view model taking its time from the clock and its render delay
 * sleeping on it, so a debounce ends only when a test advances time. Jobs go through OpenJob and
 * then Process, which fills in the images, reports and result that later steps read. Tests set the
 * answers in the public fields of StepServices before acting and read its counters and records
 * afterwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/services/fmt.h"
#include "app/viewmodels/check_item_vm.h"
#include "app/viewmodels/frame_vm.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/person_vm.h"
#include "app/viewmodels/ui_async.h"
#include "tests/viewmodels/fakes.h"
#include "core/base/errors.h"
#include "tests/archive/temp_dir.h"

// Failures show texts as text.
inline void PrintTo(const QString& s, std::ostream* out) { *out << '"' << s.toStdString() << '"'; }

namespace selvano {

namespace testing {

// A clock the test moves by hand; sleepers wake when it passes their end.
class ManualClock {
public:
    double Now() {
        std::lock_guard lock(m_);
        return now_;
    }
    // The lock is released before the notification, so woken threads do not run straight into a
    // mutex that is still held.
    void Advance(double ms) {
        {
            std::lock_guard lock(m_);
            now_ += ms;
        }
        cv_.notify_all();
    }
    // The end is fixed on entry. At 100, Sleep(250) waits for 350: Advance(200) wakes it at 300
    // and it waits on, then Advance(50) lets it return. A length of zero or less returns at once.
    void Sleep(double ms) {
        std::unique_lock lock(m_);
        const double until = now_ + ms;
        // Counted under the same lock that the wait releases, so a thread in WaitSleeping that
        // sees the new count knows this sleeper's end is already set, and advancing the clock
        // cannot be missed.
        ++sleeping_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return now_ >= until; });
        --sleeping_;
        cv_.notify_all();
    }
    // Waits until n sleepers are waiting.
    void WaitSleeping(int n) {
        std::unique_lock lock(m_);
        // The count must match exactly: with three sleepers, a wait for two goes on until one
        // leaves. Sleepers and this wait share one condition variable, which is why the
        // notifications go to all.
        cv_.wait(lock, [&] { return sleeping_ == n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    double now_ = 0;
    int sleeping_ = 0;
};

// A real job index in a fresh folder.
struct TempArchive {
    // Declared before Index so that the folder outlives this reference to the archive opened in
    // it.
    TempDir Dir;
    std::shared_ptr<JobArchive> Index;

    TempArchive() {
        ArchiveOptions o;
        o.IndexDir = Dir / "dizin";
        o.BufferDir = Dir / "tampon";
        o.Studio = "ABC";
        Index = JobArchive::Open(o);
    }
};

// A short description of a frame. An absent score or gate stays absent in the snapshot, and HeadPx
// counts only when a gate is given.
struct FrameSpec {
    FrameSpec(std::string name, std::optional<double> score = {}, std::optional<GateLevel> gate = {},
              double headPx = 0, int mtimeSec = 0)
        : Name(std::move(name)), Score(score), Gate(gate), HeadPx(headPx), MtimeSec(mtimeSec) {}

    std::string Name;
    std::optional<double> Score;
    std::optional<GateLevel> Gate;
    double HeadPx = 0;
    int MtimeSec = 0;
};

// Each frame gets a face and landmarks, so tests vary only score, gate and time. MtimeSec is an
// offset from a fixed moment: 30 gives 1,700,000,030 seconds, and frames left at the default share
// one time.
inline std::shared_ptr<const FrameSnapshot> Snapshot(const FrameSpec& spec) {
    auto s = std::make_shared<FrameSnapshot>();
    s->Path = "/kart/DCIM/" + spec.Name + ".jpg";
    s->Name = spec.Name + ".jpg";
    s->MtimeUtc = std::chrono::sys_time<TimeStamp::Ticks>(std::chrono::seconds(1'700'000'000 + spec.MtimeSec));
    s->Width = 6000;
    s->Height = 4000;
    s->Label = "JPEG";
    FaceAnalysis a;
    a.Face = Face{};
    a.Landmarks = std::make_shared<const Landmarks>();
    if (spec.Gate) {
        ResolutionGate gate;
        gate.Level = *spec.Gate;
        gate.HeadPx = spec.HeadPx;
        a.Gate = gate;
    }
    s->Analysis = a;
    if (spec.Score) {
        ShotScore score;
        score.Total = *spec.Score;
        s->Score = score;
    }
    return s;
}

// The parent owns the card; with a null parent the caller must delete it.
inline FrameVM* Card(const FrameSpec& spec, QObject* parent) { return new FrameVM(Snapshot(spec), parent); }

// The services of the step tests: jobs made up in memory with the photos
// and reports of their package, outputs and renders counted.
class StepServices : public FakeServices {
public:
    StepServices() {
        // The specs come first because the catalogue is parsed against them.
        specs_ = std::make_shared<const SpecDb>(SpecDb::LoadEmbedded());
        catalog_ = std::make_shared<const PackageCatalog>(PackageCatalog::Parse(PackageCatalog::DefaultJson(), specs_));
    }

    // The compliance every processed photo gets, and whether it may be
    // printed officially.
    std::string Overall = "pass";
    bool PrintOk = true;
    // Output's answer; OutputFails throws instead.
    OutputResult OutputAnswer{true, "Yazdırıldı", std::nullopt, 1};
    std::optional<std::string> OutputFails;
    // Atomic because the services may be called from pool threads while the test reads the counts.
    std::atomic<int> Opened{0}, CancelCount{0}, OutputCount{0}, Renders{0}, Saves{0};
    std::vector<std::string> CancelReasons;
    // Held while the cancel reasons, the last output's kind and printer, and the rendered edits
    // are written.
    std::mutex Lock;

    std::shared_ptr<const PackageCatalog> Catalog() const override { return catalog_; }
    std::shared_ptr<const SpecDb> Specs() const override { return specs_; }

    JobContext OpenJob(const PackageDef& package, std::int32_t copies, const std::string& sourcePath,
                       const std::optional<std::string>& parent, std::optional<std::int32_t> person,
                       ScoringSession*) override {
        // Jobs of persons use up numbers too. The first job is 2650-1; a job for person 2 under it
        // is 2650-1-2, and the next plain job is then 2650-3. A parent without a person gives the
        // ending -0.
        const int n = ++Opened;
        JobContext job;
        job.No = parent ? *parent + "-" + std::to_string(person.value_or(0)) : "2650-" + std::to_string(n);
        job.Parent = parent;
        job.Package = package;
        job.Copies = copies;
        job.SourcePath = sourcePath;
        return job;
    }
    void Process(JobContext& job, ScoringSession*, std::stop_token stop) override {
        // Blocks while the flag is false. Opening the gate takes both a store of true and a notify
        // on the atomic, since the store alone need not wake the waiter.
        if (ProcessGate) ProcessGate->wait(false);
        // Stop is looked at once, after the gate, so a cancel made while the gate is shut takes
        // effect when it opens. The throw comes before the job is changed.
        if (stop.stop_requested()) throw OperationCanceledError("vazgeçildi");
        for (const PackageItemDef& item : job.Package.Items) {
            job.Images[item.Spec] = Bitmap(4, 4, ColorType::Rgba8888, AlphaType::Opaque);
            job.Reports[item.Spec] = Report(item.Spec, Overall, PrintOk);
        }
        job.Result = EditableResult();
        job.ProcessMs = 1234;
    }
    JobContext Resume(const JobRow&) override { throw InvalidOperationError("yok"); }
    void Cancel(JobContext&, const std::string& reason) override {
        std::lock_guard lock(Lock);
        ++CancelCount;
        CancelReasons.push_back(reason);
    }
    void SaveEdits(JobContext& job) override {
        ++Saves;
        job.EditsDirty = false;
    }
    OutputResult Output(JobContext&, OutputKind kind, const std::optional<std::string>& printer,
                        const std::optional<std::string>&, const std::optional<std::string>&, bool, bool) override {
        // The count, kind and printer are recorded before the possible throw, so a failed output
        // is visible to the test as well.
        ++OutputCount;
        std::lock_guard lock(Lock);
        LastKind = kind;
        LastPrinter = printer;
        if (OutputFails) throw IoError(*OutputFails);
        return OutputAnswer;
    }
    SheetLayout Layout(const JobContext& job) override { return catalog_->Layout(job.Package); }
    Bitmap RenderPreview(const JobContext&, bool, bool, int) override {
        return Bitmap(8, 6, ColorType::Rgba8888, AlphaType::Opaque);
    }
    EditRenderResult RenderEdits(const EditRenderInput& input) override {
        // Counted on entry, while the edit is recorded at the end, so Renders can briefly be ahead
        // of RenderedEdits.
        ++Renders;
        EditRenderResult r;
        // The float map holds one value per pixel: 3 by 2 makes 6.
        r.Master = MasterImage(Rgb(3, 2), FloatMap(6, 1.0f));
        r.Recipe = input.Recipe;
        // Head height is chin minus crown, 90 - 10 = 80. EditableResult uses 88 - 12 = 76 and
        // another crown mode, so a test can tell rendered geometry from that of processing.
        r.Geometry.Crown = {1, 10};
        r.Geometry.Chin = {1, 90};
        r.Geometry.EyeMid = {1, 50};
        r.Geometry.HeadPx = 80;
        r.Geometry.CrownMode = "saç";
        for (const std::string& id : input.SpecIds) {
            r.Photos[id] = Bitmap(4, 4, ColorType::Rgba8888, AlphaType::Opaque);
            // Takes its own verdict, so a test can let a photo pass processing and fail after an
            // edit, or the reverse.
            r.Reports[id] = Report(id, RenderOverall, true);
        }
        r.Ms = 250;
        r.Preview = Bitmap(3, 2, ColorType::Rgba8888, AlphaType::Opaque);
        std::lock_guard lock(Lock);
        RenderedEdits.push_back(input.Edit);
        return r;
    }

    static ComplianceReport Report(const std::string& id, const std::string& overall, bool printOk) {
        ComplianceReport r;
        r.Spec = id;
        r.SpecName = "Ölçü " + id;
        r.Overall = overall;
        r.PrintAllowed = printOk;
        // The detail as the compliance check writes it: it names the crown too.
        r.Items = {{"head_height", "Baş yüksekliği (çene–tepe)", overall, "34.0 mm (aralık 32–36); tepe: saç", ""}};
        return r;
    }
    // A processing result that edits can be rendered from.
    static ProcessResult EditableResult() {
        ProcessResult r;
        r.Master = MasterImage(Rgb(3, 2), FloatMap(6, 1.0f));
        Recipe recipe;
        recipe.Geometry.Crown = {1, 12};
        recipe.Geometry.Chin = {1, 88};
        recipe.Geometry.EyeMid = {1, 52};
        recipe.Geometry.HeadPx = 76;
        recipe.Geometry.CrownMode = "kafatası";
        r.Recipe = recipe;
        r.Analysis = FaceAnalysis{};
        auto base = std::make_shared<EditBase>();
        base->Retouch.SkinSmooth = 0.2;
        r.EditBase = base;
        return r;
    }

    // Replaces the packages with those of a paketler.json document.
    void SetCatalog(const std::string& json) {
        // Replaces the pointer and leaves the old catalogue alone, so whoever still holds it keeps
        // a valid one.
        catalog_ = std::make_shared<const PackageCatalog>(PackageCatalog::Parse(json, specs_));
    }

    std::string RenderOverall = "pass";
    std::optional<OutputKind> LastKind;
    std::optional<std::string> LastPrinter;
    std::vector<EditParams> RenderedEdits;
    // Set: Process waits until it turns true.
    std::shared_ptr<std::atomic<bool>> ProcessGate;

private:
    std::shared_ptr<const SpecDb> specs_;
    std::shared_ptr<const PackageCatalog> catalog_;
};

// A view model over the fake services on a clock the test moves.
struct VmFixture : ::testing::Test {
    std::shared_ptr<StepServices> S = std::make_shared<StepServices>();
    ManualClock Clock;
    std::unique_ptr<MainViewModel> Vm;

    void SetUp() override {
        Vm = std::make_unique<MainViewModel>(S, [this] { return Clock.Now(); });
        // Without this the debounce would not follow the test's clock.
        Vm->RenderDelay = [this](double ms) { Clock.Sleep(ms); };
    }
    void TearDown() override {
        // Wakes every debounce still waiting; the tasks post to the view
        // model, so it goes only once they have ended.
        WaitUntil([this] {
            // Time moves on at every poll, so a task that begins to sleep after the first advance
            // is released by a later one.
            Clock.Advance(1000);
            return UiTask::Pool().activeThreadCount() == 0;
        });
        Vm.reset();
    }

    // Gives null for an unknown id; OpenJob below dereferences the result, so its package must be
    // in the catalogue.
    PackageCardVM* Package(const std::string& id) const {
        for (PackageCardVM* c : Vm->Packages()->As<PackageCardVM>())
            if (c->Def().Id == id) return c;
        return nullptr;
    }
    // Puts cards into the compare strip and selects the first.
    std::vector<FrameVM*> Strip(const std::vector<FrameSpec>& specs) {
        std::vector<FrameVM*> cards;
        // The view model is the parent and frees the cards; the returned pointers are valid no
        // longer than it is.
        for (const FrameSpec& s : specs) cards.push_back(Card(s, Vm.get()));
        Vm->Frames()->Reset(std::vector<QObject*>(cards.begin(), cards.end()));
        Vm->Select(cards.empty() ? nullptr : cards.front());
        return cards;
    }
    // A processed job of a package, open in the view model.
    std::shared_ptr<JobContext> OpenJob(const std::string& package) {
        auto job = std::make_shared<JobContext>(
            S->OpenJob(Package(package)->Def(), 1, "/kart/DCIM/a.jpg", std::nullopt, std::nullopt, nullptr));
        // Runs on the calling thread with an empty stop token, so it cannot be cancelled, and a
        // shut ProcessGate would block the test here.
        S->Process(*job, nullptr, {});
        MainViewModelProbe::SetJob(*Vm, job);
        return job;
    }
};

}  // namespace testing
}  // namespace selvano
