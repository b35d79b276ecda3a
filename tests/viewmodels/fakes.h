/*
 * Lets tests drive a main view model with no card, printer, network or engine. FakeServices
 * answers its calls from public fields the test fills and logs many of them by name. Its
 * NewSession builds a FakeSession, keeps a share of it and hands back a SessionHandle that
 * forwards to it. The test then raises reports through the fakes, whose handlers run off the UI
 * thread, and pumps the event loop with WaitUntil until the effects show. Answers must be in place
 * before the view model asks for them, and the handlers must be registered before the LAN fake
 * raises anything.
 */
#pragma once

#include <QCoreApplication>
#include <QMetaMethod>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/host/event.h"
#include "app/viewmodels/main_services.h"
#include "app/viewmodels/main_view_model.h"
#include "core/base/errors.h"

namespace selvano {

// Reaches the main view model's internal state to put it into a step.
struct MainViewModelProbe {
    // The Set functions write the fields directly, so nothing that a normal step change does
    // around the write takes place.
    static void SetJob(MainViewModel& vm, std::shared_ptr<JobContext> job) { vm.job_ = std::move(job); }
    static std::shared_ptr<JobContext> JobOf(MainViewModel& vm) { return vm.job_; }
    static void SetFamilyNo(MainViewModel& vm, std::optional<std::string> no) { vm.familyNo_ = std::move(no); }
    static void SetLastCard(MainViewModel& vm, CardSource card) { vm.lastCard_ = std::move(card); }
    static void SetResumeRow(MainViewModel& vm, JobRow row) { vm.resumeRow_ = std::move(row); }
    // This and the next three run the view model's own methods with their side effects, so the
    // state they read has to be set first.
    static void StartPerson(MainViewModel& vm, PersonVM* p) { vm.StartPerson(p); }
    static void GoPrint(MainViewModel& vm) { vm.GoPrint(); }
    static void GoReview(MainViewModel& vm) { vm.GoReview(); }
    static void UpdatePackageEnablement(MainViewModel& vm) { vm.UpdatePackageEnablement(); }
    static void SetSelectionMark(MainViewModel& vm, double ms) { vm.selectionMark_ = ms; }
    // The session's frame records, which an output reads the newest frame from.
    static void SetSessionFrames(MainViewModel& vm, const std::vector<std::shared_ptr<const FrameSnapshot>>& frames) {
        // A fresh object replaces the old one, so whatever still shares the previous set keeps its
        // frames unchanged.
        vm.snapshots_ = std::make_shared<MainViewModel::Snapshots>();
        // Frames are keyed by their own path: of two with the same path the later one stays. Null
        // entries are not allowed, as the path is read through the pointer.
        for (const auto& f : frames) vm.snapshots_->ByPath[f->Path] = f;
    }
};

namespace testing {

// Calls a function whenever a signal connected to Slot() fires.
class SignalProbe : public QObject {
    Q_OBJECT

public:
    SignalProbe(std::function<void()> fire, QObject* parent) : QObject(parent), fire_(std::move(fire)) {}
    // Gives the slot as a QMetaMethod, the form QObject::connect needs when the signal is also
    // found at run time. Fire() takes no arguments, so a signal with any parameter list can be
    // connected to it.
    static QMetaMethod Slot() { return staticMetaObject.method(staticMetaObject.indexOfSlot("Fire()")); }

public slots:
    void Fire() { fire_(); }

private:
    std::function<void()> fire_;
};

// Runs the UI thread's queue until pred holds; false after the timeout.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QTimer tick;
    // WaitForMoreEvents blocks while the queue is empty. The 5 ms ticks wake it, so that a
    // condition that changes without an event, and the deadline itself, are still noticed.
    tick.start(5);
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // running any events, even with a zero timeout.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs work on a thread of its own, as the services raise their events.
inline void OnOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

// A frame analysis with a face (eyes at the given keypoints), or without.
inline FaceAnalysis AnalysisWithFace(bool face = true) {
    FaceAnalysis a;
    a.SourceWidth = 1000;
    a.SourceHeight = 1500;
    if (face) {
        Face f;
        f.X = 300;
        f.Y = 400;
        f.W = 400;
        f.H = 500;
        // Five x, y pairs. The eyes are at (400, 600) and (600, 600), level and 200 pixels apart,
        // inside the box that spans 300 to 700 across and 400 to 900 down.
        f.Kps = {400, 600, 600, 600, 500, 700, 420, 800, 580, 800};
        a.Face = f;
        a.Landmarks = std::make_shared<const Landmarks>();
    }
    return a;
}

// The components are the same for every total and do not add up to it: a score of 40 still carries
// 90 and 70. Uncapped equals the total, so no cap appears to have lowered it.
inline ShotScore ScoreOf(double total, std::vector<std::string> reasons = {}) {
    ShotScore s;
    s.Total = total;
    s.Uncapped = total;
    s.Reasons = std::move(reasons);
    s.Components = std::vector<ScoreComponent>{{"eyes_open", "Eyes open", 90, 1, "", std::nullopt},
                                                {"custom_metric_long", "A very long component name", 70, 1, "", std::nullopt}};
    return s;
}

inline CardFrame FrameAt(const std::string& name, int minute) {
    CardFrame f;
    // The path is the key a fake session finds its records by, so names must differ within one
    // list.
    f.Path = "/kart/DCIM/" + name;
    f.Name = name;
    // Minutes count from one fixed UTC midnight, so a larger number is a later frame: 90 gives
    // 01:30.
    f.MtimeUtc = std::chrono::sys_time<TimeStamp::Ticks>(std::chrono::sys_days(std::chrono::year(2026) / 12 / 17)) +
                 std::chrono::minutes(minute);
    f.Size = 1000;
    return f;
}

// An import session driven by the test: every report is raised on a thread
// of its own, as the real session's workers do.
class FakeSession : public ScoringSession {
public:
    explicit FakeSession(const std::vector<CardFrame>& frames) {
        for (const CardFrame& f : frames) {
            auto d = std::make_shared<FrameData>();
            d->Path = f.Path;
            d->Name = f.Name;
            d->MtimeUtc = f.MtimeUtc;
            // A repeated path replaces the earlier record, so Count() can be lower than the number
            // of frames passed in.
            records_[f.Path] = d;
        }
    }

    void OnChanged(ImportSession::ChangedHandler handler) override { changed_ = std::move(handler); }
    void OnAllScored(ImportSession::AllScoredHandler handler) override { allScored_ = std::move(handler); }
    void Start() override {
        started_ = true;
        // The hook runs before Start() returns. If no change handler is registered by then, Show,
        // Score and Fail still write the record but notify nobody.
        if (OnStart) OnStart(*this);
    }
    // Only sets a flag. Handlers and records stay, so a test can raise a late report from a
    // disposed session and see how the view model takes it.
    void Dispose() override { disposed_ = true; }
    GroupingResult Group() override { return Grouping; }
    // A constant, so times measured against it come out the same on every run.
    double Now() const override { return 1234.4; }
    std::size_t Count() const override { return records_.size(); }
    void Prioritize(const std::string& path) override { Prioritized.push_back(path); }

    void Show(const std::string& path) {
        Raise(path, FrameEvent::Shown, [this](FrameData& d) {
            d.Thumb = Hold(Bitmap(40, 60));
            // Fits the 40 pixel wide image to the 1000 pixel wide source of AnalysisWithFace: 40 /
            // 1000 = 0.04.
            d.ThumbScale = 0.04;
            d.Label = "JPEG";
            d.ShownMs = 10;
        });
    }
    // Without a total the frame gets an analysis with no face and no new score, yet is still
    // reported as Scored.
    void Score(const std::string& path, std::optional<double> total, std::vector<std::string> reasons = {}) {
        Raise(path, FrameEvent::Scored, [&](FrameData& d) {
            d.Analysis = AnalysisWithFace(total.has_value());
            if (total) d.Score = ScoreOf(*total, reasons);
            d.ScoredMs = 20;
        });
    }
    void Fail(const std::string& path) {
        // Only the error is written, so a frame shown earlier keeps its image.
        Raise(path, FrameEvent::Failed, [](FrameData& d) { d.Error = "çözülemedi: x"; });
    }
    // Shows and scores a frame on a thread of its own, left running.
    std::thread ShowAndScoreAsync(const std::string& path, double total) {
        return std::thread([this, path, total] {
            FrameData& d = *records_.at(path);
            d.Thumb = Hold(Bitmap(40, 60));
            d.ShownMs = 10;
            // The thread does not wait for the UI between the two reports, so a handler that
            // queues its work may find the analysis and score already filled in when it handles
            // Shown.
            changed_(d, FrameEvent::Shown);
            d.Analysis = AnalysisWithFace();
            d.Score = ScoreOf(total);
            d.ScoredMs = 20;
            changed_(d, FrameEvent::Scored);
        });
    }
    void AllScored() {
        OnOtherThread([&] {
            if (allScored_) allScored_();
        });
    }

    bool Started() const { return started_; }
    bool Disposed() const { return disposed_; }
    std::size_t NotKept() const override { return Unkept; }

    // Returned by Group() as it stands and not worked out from the records, so the test fills it
    // before grouping starts.
    GroupingResult Grouping;
    // Frames whose files the session could not keep.
    std::size_t Unkept = 0;
    // Called as preparation starts, on the thread that starts it.
    std::function<void(FakeSession&)> OnStart;
    // The frames asked to decode next, in order.
    std::vector<std::string> Prioritized;

private:
    // The session's display images live as long as the fake.
    std::shared_ptr<const Bitmap> Hold(Bitmap image) {
        // Threads from ShowAndScoreAsync may add images at the same time. The returned pointer is
        // copied before the lock is released, so later growth of the vector does not touch it.
        std::lock_guard lock(heldLock_);
        return held_.emplace_back(std::make_shared<const Bitmap>(std::move(image)));
    }

    void Raise(const std::string& path, FrameEvent event, const std::function<void(FrameData&)>& write) {
        // The lookup happens on the calling thread, so an unknown path throws std::out_of_range
        // into the test instead of ending the process from the other thread.
        FrameData& d = *records_.at(path);
        OnOtherThread([&] {
            // The record is complete before the report goes out, and the handler has returned by
            // the time Raise does.
            write(d);
            if (changed_) changed_(d, event);
        });
    }

    // Filled in the constructor and only searched afterwards, which is why lookups from several
    // threads take no lock.
    std::map<std::string, std::shared_ptr<FrameData>> records_;
    std::mutex heldLock_;
    std::vector<std::shared_ptr<const Bitmap>> held_;
    ImportSession::ChangedHandler changed_;
    ImportSession::AllScoredHandler allScored_;
    bool started_ = false;
    bool disposed_ = false;
};

// The view model's handle on a fake session; the session itself stays with
// the services so the test can still raise reports of a dropped one.
class SessionHandle : public ScoringSession {
public:
    explicit SessionHandle(std::shared_ptr<FakeSession> s) : s_(std::move(s)) {}
    // Handlers are stored in the fake, not in the handle, so they can still be called after the
    // view model has let the handle go.
    void OnChanged(ImportSession::ChangedHandler handler) override { s_->OnChanged(std::move(handler)); }
    void OnAllScored(ImportSession::AllScoredHandler handler) override { s_->OnAllScored(std::move(handler)); }
    void Start() override { s_->Start(); }
    void Dispose() override { s_->Dispose(); }
    GroupingResult Group() override { return s_->Group(); }
    double Now() const override { return s_->Now(); }
    std::size_t Count() const override { return s_->Count(); }
    void Prioritize(const std::string& path) override { s_->Prioritize(path); }
    std::size_t NotKept() const override { return s_->NotKept(); }

private:
    std::shared_ptr<FakeSession> s_;
};

// A LAN line whose events the test raises.
class FakeLan : public LanLine {
public:
    std::string Short() const override {
        std::lock_guard lock(m_);
        return short_;
    }
    void OnChanged(std::function<void()> handler) override { changed_ = std::move(handler); }
    void OnNotice(std::function<void(const std::string&)> handler) override { notice_ = std::move(handler); }

    void SetShort(std::string s) {
        {
            // The lock ends before the handler is raised. A handler that calls Short() takes this
            // mutex on the other thread, while this one waits in the join, so holding it would
            // deadlock.
            std::lock_guard lock(m_);
            short_ = std::move(s);
        }
        OnOtherThread([&] { changed_(); });
    }
    void Notice(const std::string& message) {
        OnOtherThread([&] { notice_(message); });
    }

private:
    mutable std::mutex m_;
    std::string short_ = "İç ağ: 3 PC";
    std::function<void()> changed_;
    std::function<void(const std::string&)> notice_;
};

// Services the test sets up; every call is recorded in order.
class FakeServices : public MainServices {
public:
    // The catalogue is parsed from the built-in defaults and the embedded specs, so package ids
    // and sheet layouts in tests are the real ones.
    FakeServices()
        : catalog_(std::make_shared<const PackageCatalog>(PackageCatalog::Parse(
              PackageCatalog::DefaultJson(), std::make_shared<const SpecDb>(SpecDb::LoadEmbedded())))) {}

    // What the calls answer.
    AppArgs args;
    AppSettings settings;
    std::optional<StartupReport> report = StartupReport{};
    std::optional<std::string> archiveError;
    std::shared_ptr<JobArchive> archive;
    std::optional<MoverStatus> mover;
    Event<> moverChanged;
    std::string launch;
    std::shared_ptr<FakeLan> lan;
    // Given to every new session as its OnStart.
    std::function<void(FakeSession&)> onSessionStart;
    std::vector<PrinterInfo> printers;
    std::exception_ptr engineFailure;
    std::function<std::vector<CardFrame>(const std::string&)> list = [](const std::string&) {
        return std::vector<CardFrame>{};
    };
    // Each ReserveNumber call answers with this same number. OpenJob does not use it and counts
    // its jobs separately.
    JobNumber reserved{"TST", "2651", 7};
    // Thrown by OpenJob when set.
    std::exception_ptr openFailure;
    // Has no default: Resume throws std::bad_function_call unless the test sets it.
    std::function<JobContext(const JobRow&)> resume;
    // Holds the job task inside Process until released.
    std::shared_ptr<std::latch> processGate;
    // By default one output passes and may be printed. A test replaces this to give another
    // verdict or to throw.
    std::function<void(JobContext&)> processResult = [](JobContext& job) {
        job.Images["biyometrik"] = Bitmap(2, 2);
        job.Reports["biyometrik"].Overall = "pass";
        job.Reports["biyometrik"].PrintAllowed = true;
    };
    OutputResult outputResult = [] {
        OutputResult r;
        r.Ok = true;
        return r;
    }();

    // What the view model asked for.
    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    std::vector<std::pair<std::string, std::string>> Cancelled() const {
        std::lock_guard lock(m_);
        return cancelled_;
    }
    std::vector<OutputKind> Outputs() const {
        std::lock_guard lock(m_);
        return outputs_;
    }
    // Null until the first session is made. The pointer stays valid as long as the services, since
    // sessions are never removed from the list.
    FakeSession* LastSession() const {
        std::lock_guard lock(m_);
        return sessions_.empty() ? nullptr : sessions_.back().get();
    }
    void RaiseMoverChanged() {
        OnOtherThread([&] { moverChanged.Raise(); });
    }

    const AppArgs& Args() const override { return args; }
    AppSettings Settings() const override {
        std::lock_guard lock(m_);
        return settings;
    }
    void ChangeSettings(const std::function<void(AppSettings&)>& change) override {
        // The change runs under the lock, so it must not call back into a method that takes it.
        // For the same reason the log entry is pushed directly and not through Record.
        std::lock_guard lock(m_);
        change(settings);
        calls_.push_back("ChangeSettings");
    }
    std::optional<StartupReport> OpenArchive() override {
        Record("OpenArchive");
        // An archive error wins over the report, so a test that sets the error need not clear the
        // report.
        return archiveError ? std::nullopt : report;
    }
    std::shared_ptr<JobArchive> Archive() const override { return archive; }
    std::optional<std::string> ArchiveError() const override { return archiveError; }
    JobNumber ReserveNumber() override {
        Record("ReserveNumber");
        return reserved;
    }
    void StartMoverWatch() override { Record("StartMoverWatch"); }
    std::shared_ptr<void> OnMoverChanged(std::function<void()> handler) override {
        const Event<>::Id id = moverChanged.Subscribe(std::move(handler));
        // The pointer is null but still owns its deleter, which runs when the last copy goes and
        // ends the subscription. The result therefore tests as false while subscribed, and it must
        // be released before the services are destroyed.
        return std::shared_ptr<void>(nullptr, [this, id](void*) { moverChanged.Unsubscribe(id); });
    }
    std::optional<MoverStatus> Mover() const override { return mover; }
    std::string MoverLaunch() const override { return launch; }
    void StartLan() override { Record("StartLan"); }
    std::shared_ptr<LanLine> Lan() const override { return lan; }
    std::vector<PrinterInfo> Printers() override {
        Record("Printers");
        return printers;
    }
    std::shared_ptr<Processor> Engine() override {
        Record("Engine");
        // The call is already logged here, so failed attempts count as well. Rethrowing keeps the
        // exception's exact type.
        if (engineFailure) std::rethrow_exception(engineFailure);
        alignas(Processor) static std::byte storage[sizeof(Processor)];
        // The empty owner makes this a non-null pointer that destroys nothing. No Processor is
        // constructed behind it, so it only serves to be passed along, and NewSession ignores it.
        return std::shared_ptr<Processor>(std::shared_ptr<Processor>(), reinterpret_cast<Processor*>(storage));
    }
    std::shared_ptr<const PackageCatalog> Catalog() const override { return catalog_; }
    // Shares ownership with the catalogue while pointing at its database, so holding the specs
    // keeps the catalogue alive.
    std::shared_ptr<const SpecDb> Specs() const override { return {catalog_, &catalog_->Db()}; }
    std::vector<CardFrame> ListFrames(const std::string& dir) override {
        Record("ListFrames " + dir);
        // Runs without the lock, so the test's function may block or throw while other calls go
        // on.
        return list(dir);
    }
    std::unique_ptr<ScoringSession> NewSession(const std::vector<CardFrame>& frames, Processor&) override {
        auto session = std::make_shared<FakeSession>(frames);
        // Set before the session is handed out, as the view model decides when to start it. This
        // call is not logged; tests find the session through LastSession().
        session->OnStart = onSessionStart;
        std::lock_guard lock(m_);
        sessions_.push_back(session);
        return std::make_unique<SessionHandle>(session);
    }
    JobContext OpenJob(const PackageDef& package, std::int32_t copies, const std::string& sourcePath,
                       const std::optional<std::string>& parent, std::optional<std::int32_t> person,
                       ScoringSession*) override {
        // A missing parent or person is logged as a dash, so a plain job ends in " - -".
        Record("OpenJob " + package.Id + " " + sourcePath + " " + parent.value_or("-") + " " +
               (person ? std::to_string(*person) : "-"));
        if (openFailure) std::rethrow_exception(openFailure);
        JobContext job;
        // Numbers start at 1, giving "TST-2651-1" first. An open that fails has thrown before this
        // and uses up no number.
        job.No = "TST-2651-" + std::to_string(++jobs_);
        job.Package = package;
        job.Copies = copies;
        job.SourcePath = sourcePath;
        return job;
    }
    void Process(JobContext& job, ScoringSession*, std::stop_token stop) override {
        Record("Process " + job.No);
        // The local copy keeps the latch alive during the wait even if the test resets the field.
        if (auto gate = processGate) gate->wait();
        // Checked after the gate, so a test can hold a job, cancel it, release it and get the
        // cancelled outcome with no result filled in.
        if (stop.stop_requested()) throw OperationCanceledError("iptal");
        processResult(job);
    }
    JobContext Resume(const JobRow& row) override {
        Record("Resume " + row.JobNo);
        return resume(row);
    }
    void Cancel(JobContext& job, const std::string& reason) override {
        std::lock_guard lock(m_);
        calls_.push_back("Cancel " + job.No);
        cancelled_.emplace_back(job.No, reason);
    }
    void SaveEdits(JobContext& job) override {
        Record("SaveEdits " + job.No);
        job.EditsDirty = false;
    }
    OutputResult Output(JobContext& job, OutputKind kind, const std::optional<std::string>&,
                        const std::optional<std::string>&, const std::optional<std::string>&, bool, bool) override {
        std::lock_guard lock(m_);
        // The log holds only the job number; the kind goes to its own list, under the same lock so
        // that both stay in step.
        calls_.push_back("Output " + job.No);
        outputs_.push_back(kind);
        return outputResult;
    }
    SheetLayout Layout(const JobContext& job) override { return catalog_->Layout(job.Package); }
    Bitmap RenderPreview(const JobContext&, bool, bool, int) override { return Bitmap(2, 2); }
    EditRenderResult RenderEdits(const EditRenderInput&) override { throw InvalidOperationError("düzeltme yok"); }

private:
    void Record(const std::string& call) {
        // Takes the lock itself, so a caller must not already hold it.
        std::lock_guard lock(m_);
        calls_.push_back(call);
    }

    std::shared_ptr<const PackageCatalog> catalog_;
    // Guards the settings in the calls below and the recorded lists. The other answers are read
    // without it, so they are set before other threads can ask for them.
    mutable std::mutex m_;
    std::vector<std::string> calls_;
    std::vector<std::pair<std::string, std::string>> cancelled_;
    std::vector<OutputKind> outputs_;
    std::vector<std::shared_ptr<FakeSession>> sessions_;
    int jobs_ = 0;
};

}  // namespace testing
}  // namespace selvano
