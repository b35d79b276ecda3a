#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/viewmodels/command.h"
#include "app/viewmodels/frame_vm.h"
#include "app/viewmodels/main_services.h"
#include "app/viewmodels/object_list.h"
#include "app/viewmodels/package_card_vm.h"
#include "app/viewmodels/person_vm.h"
#include "app/viewmodels/print_vm.h"
#include "app/viewmodels/review_vm.h"
#include "app/viewmodels/step.h"
#include "app/viewmodels/step_vm.h"
#include "app/viewmodels/vm_property.h"
#include "app/viewmodels/zoom_state.h"
#include "app/viewmodels/zoom_viewer.h"

namespace selvano {

class AutoWalk;

// The one object behind the main window: the operator's workflow state as
// bindable properties and commands, the step machine, start-up, and the
// opening and scoring of a source.
//
// UI thread only: every property, collection and item view model belongs to
// it. Services report on their own threads; the subscriptions made here only
// post the work to the UI thread. Background results that arrive after the
// job or the session they were made for changed are dropped.
class MainViewModel : public QObject {
    Q_OBJECT

    SV_PROPERTY_HOOK(selvano::workflow::Step, Step, selvano::workflow::Step::Wait)
    SV_PROPERTY_HOOK(bool, CustomerView, false)
    SV_PROPERTY(QString, WindowTitle, QStringLiteral("Selvano"))
    SV_PROPERTY(QString, StripeHint, QStringLiteral("İş no otomatik; ad ve telefon Bas adımında, isteğe bağlı."))
    SV_PROPERTY(QString, ArchiveText, QStringLiteral("Arşiv açılıyor…"))
    SV_PROPERTY(QString, PrinterText, QStringLiteral("Yazıcı: aranıyor…"))
    SV_PROPERTY(QString, ProgressText, QStringLiteral("Modeller yükleniyor…"))
    SV_PROPERTY(QString, MoverText, QStringLiteral("Taşıyıcı: bağlanıyor…"))
    SV_PROPERTY_HOOK(QString, MoverLevel, QStringLiteral("grey"))
    SV_PROPERTY(QString, WaitTitle, InitialWaitTitle())
    SV_PROPERTY(QString, WaitDetail, InitialWaitDetail())
    SV_PROPERTY(QString, SourceLabel, QStringLiteral("Kart bekleniyor"))
    SV_PROPERTY(QString, SourceDetail, {})
    // A null text is none and hides its bar; an empty text shows it.
    SV_PROPERTY(QString, BannerText, {})
    SV_PROPERTY(bool, BannerIsResume, false)
    SV_PROPERTY_HOOK(QString, ErrorText, {})
    SV_PROPERTY(selvano::FrameVM*, Selected, nullptr)
    SV_PROPERTY_HOOK(bool, CompareMode, false)
    SV_PROPERTY_HOOK(bool, Sync, true)
    SV_PROPERTY_HOOK(bool, ShowOld, false)
    SV_PROPERTY(QString, NewCountText, {})
    SV_PROPERTY(QString, BoundaryText, {})
    SV_PROPERTY(QString, OldCountText, QStringLiteral("Eskileri göster"))
    SV_PROPERTY(QString, GateSummary, QStringLiteral("—"))
    SV_PROPERTY_HOOK(QString, GateSummaryLevel, QStringLiteral("grey"))
    SV_PROPERTY(QString, GateDetail, {})
    SV_PROPERTY(QString, CompareCaption, {})
    SV_PROPERTY(QString, SelectedSummary, {})
    SV_PROPERTY(QString, SelectedDetail, {})
    SV_PROPERTY(QString, ZoomText, QStringLiteral("Sığdır"))
    SV_PROPERTY(double, CardWidth, 240)
    SV_PROPERTY(selvano::PersonVM*, CurrentPerson, nullptr)
    SV_PROPERTY_HOOK(bool, MultiPerson, false)
    SV_PROPERTY(QString, GroupsTitle, {})
    SV_PROPERTY(QString, DragHint,
                QStringLiteral("yüz benzerliği + çekim sırasına göre gruplandı · yanlışsa kareyi başka satıra "
                               "sürükleyin, satırları birleştirin ya da bölün"))
    SV_PROPERTY(selvano::PackageCardVM*, SelectedPackage, nullptr)
    SV_PROPERTY(QString, ProcessingText, QStringLiteral("Paket seçince işleme arka planda başlar."))
    SV_PROPERTY(QString, ProcessingLevel, QStringLiteral("grey"))
    SV_PROPERTY(bool, Processing, false)
    SV_PROPERTY(QImage, PackagePreview, {})
    SV_PROPERTY(QString, PackageInfo, {})
    SV_PROPERTY(QString, LanText, {})
    SV_PROPERTY(QString, UpdateTitle, {})
    SV_PROPERTY(QString, UpdateNotes, {})
    SV_PROPERTY(QString, UpdateAction, QStringLiteral("Yeniden başlat ve güncelle"))
    SV_PROPERTY(QString, UpdateHint, {})
    SV_PROPERTY(bool, UpdateBusy, false)

    Q_PROPERTY(selvano::ObjectList* Steps READ Steps CONSTANT)
    Q_PROPERTY(selvano::ObjectList* Frames READ Frames CONSTANT)
    Q_PROPERTY(selvano::ObjectList* Persons READ Persons CONSTANT)
    Q_PROPERTY(selvano::PersonVM* NotPerson READ NotPerson CONSTANT)
    Q_PROPERTY(selvano::ObjectList* Packages READ Packages CONSTANT)
    Q_PROPERTY(selvano::ReviewVM* Review READ Review CONSTANT)
    Q_PROPERTY(selvano::PrintVM* Print READ Print CONSTANT)
    Q_PROPERTY(bool IsWait READ IsWait NOTIFY IsWaitChanged)
    Q_PROPERTY(bool IsGroups READ IsGroups NOTIFY IsGroupsChanged)
    Q_PROPERTY(bool IsCompare READ IsCompare NOTIFY IsCompareChanged)
    Q_PROPERTY(bool IsPackage READ IsPackage NOTIFY IsPackageChanged)
    Q_PROPERTY(bool IsReview READ IsReview NOTIFY IsReviewChanged)
    Q_PROPERTY(bool IsPrint READ IsPrint NOTIFY IsPrintChanged)
    Q_PROPERTY(bool ShowPersonStrip READ ShowPersonStrip NOTIFY ShowPersonStripChanged)
    Q_PROPERTY(bool ShowBreakdown READ ShowBreakdown NOTIFY ShowBreakdownChanged)
    Q_PROPERTY(bool ShowChrome READ ShowChrome NOTIFY ShowChromeChanged)
    Q_PROPERTY(QColor MoverBrush READ MoverBrush NOTIFY MoverBrushChanged)
    Q_PROPERTY(bool GateGreen READ GateGreen NOTIFY GateGreenChanged)
    Q_PROPERTY(bool GateYellow READ GateYellow NOTIFY GateYellowChanged)
    Q_PROPERTY(bool GateRed READ GateRed NOTIFY GateRedChanged)
    Q_PROPERTY(QString Mod READ Mod CONSTANT)

    Q_PROPERTY(selvano::Command* ResumeJobCommand READ ResumeJobCommand CONSTANT)
    Q_PROPERTY(selvano::Command* DiscardResumeCommand READ DiscardResumeCommand CONSTANT)
    Q_PROPERTY(selvano::Command* DismissErrorCommand READ DismissErrorCommand CONSTANT)
    Q_PROPERTY(selvano::Command* DismissBannerCommand READ DismissBannerCommand CONSTANT)
    Q_PROPERTY(selvano::Command* ToggleSyncCommand READ ToggleSyncCommand CONSTANT)
    Q_PROPERTY(selvano::Command* ToggleCompareCommand READ ToggleCompareCommand CONSTANT)
    Q_PROPERTY(selvano::Command* ToggleCustomerViewCommand READ ToggleCustomerViewCommand CONSTANT)
    Q_PROPERTY(selvano::Command* NextCommand READ NextCommand CONSTANT)
    Q_PROPERTY(selvano::Command* BackCommand READ BackCommand CONSTANT)
    Q_PROPERTY(selvano::Command* NewJobCommand READ NewJobCommand CONSTANT)
    Q_PROPERTY(selvano::Command* SavePdfCommand READ SavePdfCommand CONSTANT)
    Q_PROPERTY(selvano::Command* SaveJpegCommand READ SaveJpegCommand CONSTANT)
    Q_PROPERTY(selvano::Command* SaveTiffCommand READ SaveTiffCommand CONSTANT)
    Q_PROPERTY(selvano::Command* DoPrintCommand READ DoPrintCommand CONSTANT)
    Q_PROPERTY(selvano::Command* GoFixCommand READ GoFixCommand CONSTANT)
    Q_PROPERTY(selvano::Command* ApplyUpdateCommand READ ApplyUpdateCommand CONSTANT)
    Q_PROPERTY(selvano::Command* DismissUpdateCommand READ DismissUpdateCommand CONSTANT)
    Q_PROPERTY(selvano::Command* MergeDownCommand READ MergeDownCommand CONSTANT)
    Q_PROPERTY(selvano::Command* SplitPickedCommand READ SplitPickedCommand CONSTANT)
    Q_PROPERTY(selvano::Command* MarkNotPersonCommand READ MarkNotPersonCommand CONSTANT)
    Q_PROPERTY(selvano::Command* AllOnePersonCommand READ AllOnePersonCommand CONSTANT)
    Q_PROPERTY(selvano::Command* NextPersonCommand READ NextPersonCommand CONSTANT)
    Q_PROPERTY(selvano::Command* ZoomFitCommand READ ZoomFitCommand CONSTANT)
    Q_PROPERTY(selvano::Command* Zoom100Command READ Zoom100Command CONSTANT)
    Q_PROPERTY(selvano::Command* ZoomEyesCommand READ ZoomEyesCommand CONSTANT)
    Q_PROPERTY(selvano::Command* CopiesUpCommand READ CopiesUpCommand CONSTANT)
    Q_PROPERTY(selvano::Command* CopiesDownCommand READ CopiesDownCommand CONSTANT)
    Q_PROPERTY(selvano::Command* UndoEditCommand READ UndoEditCommand CONSTANT)
    Q_PROPERTY(selvano::Command* ResetEditsCommand READ ResetEditsCommand CONSTANT)
    Q_PROPERTY(selvano::Command* ResetGuidesCommand READ ResetGuidesCommand CONSTANT)
    Q_PROPERTY(selvano::Command* CopiesPrintUpCommand READ CopiesPrintUpCommand CONSTANT)
    Q_PROPERTY(selvano::Command* CopiesPrintDownCommand READ CopiesPrintDownCommand CONSTANT)
    Q_PROPERTY(selvano::Command* DigitalSendCommand READ DigitalSendCommand CONSTANT)

public:
    // How an asynchronous operation ends: null on success, else its failure.
    using Done = std::function<void(std::exception_ptr)>;
    // Milliseconds of a monotonic clock.
    using ClockFn = std::function<double()>;

    explicit MainViewModel(std::shared_ptr<MainServices> services, ClockFn clock = {}, QObject* parent = nullptr);
    ~MainViewModel() override;

    // Hooks the main window fills once; both may stay unset. ShotHook takes
    // the named screenshot and calls taken when it is saved (or failed).
    std::function<void(const std::string& name, Done taken)> ShotHook;
    std::function<QObject*()> SelectedViewerHook;

    ObjectList* Steps() const { return steps_; }
    ObjectList* Frames() const { return frames_; }
    ObjectList* Persons() const { return persons_; }
    PersonVM* NotPerson() const { return notPerson_; }
    ObjectList* Packages() const { return packages_; }
    ReviewVM* Review() const { return review_; }
    PrintVM* Print() const { return print_; }
    bool IsWait() const { return m_Step == workflow::Step::Wait; }
    bool IsGroups() const { return m_Step == workflow::Step::Groups; }
    bool IsCompare() const { return m_Step == workflow::Step::Compare; }
    bool IsPackage() const { return m_Step == workflow::Step::Package; }
    bool IsReview() const { return m_Step == workflow::Step::Review; }
    bool IsPrint() const { return m_Step == workflow::Step::Print; }
    bool ShowPersonStrip() const;
    bool ShowBreakdown() const { return !m_CompareMode && !m_CustomerView; }
    bool ShowChrome() const { return !m_CustomerView; }
    QColor MoverBrush() const;
    bool GateGreen() const { return m_GateSummaryLevel == QLatin1String("green"); }
    bool GateYellow() const { return m_GateSummaryLevel == QLatin1String("yellow"); }
    bool GateRed() const { return m_GateSummaryLevel == QLatin1String("red"); }
    QString Mod() const { return QStringLiteral("Ctrl"); }

    Command* ResumeJobCommand();
    Command* DiscardResumeCommand();
    Command* DismissErrorCommand();
    Command* DismissBannerCommand();
    Command* ToggleSyncCommand();
    Command* ToggleCompareCommand();
    Command* ToggleCustomerViewCommand();
    Command* NextCommand();
    Command* BackCommand();
    Command* NewJobCommand();
    Command* SavePdfCommand();
    Command* SaveJpegCommand();
    Command* SaveTiffCommand();
    Command* DoPrintCommand();
    Command* GoFixCommand();
    Command* ApplyUpdateCommand();
    Command* DismissUpdateCommand();
    Command* MergeDownCommand();
    Command* SplitPickedCommand();
    Command* MarkNotPersonCommand();
    Command* AllOnePersonCommand();
    Command* NextPersonCommand();
    Command* ZoomFitCommand();
    Command* Zoom100Command();
    Command* ZoomEyesCommand();
    Command* CopiesUpCommand();
    Command* CopiesDownCommand();
    Command* UndoEditCommand();
    Command* ResetEditsCommand();
    Command* ResetGuidesCommand();
    Command* CopiesPrintUpCommand();
    Command* CopiesPrintDownCommand();
    Command* DigitalSendCommand();

    // Start-up: the job index, the resume offer, the carrier watch, the LAN
    // line, then the printer and model lines as they become ready. done runs
    // on the UI thread once the LAN line is set (or with the failure that
    // stopped start-up).
    void InitAsync(Done done);
    void UpdateArchiveText();
    void UpdateMover();
    Q_INVOKABLE void ResumeJob();
    Q_INVOKABLE void DiscardResume();
    Q_INVOKABLE void DismissError() { SetErrorText({}); }
    Q_INVOKABLE void DismissBanner() { SetBannerText({}); }

    // The step machine.
    Q_INVOKABLE void Next();
    Q_INVOKABLE void Back();
    Q_INVOKABLE void NewJob();
    // The open job's number when NewJob would throw away its processed
    // photos (none of them output yet); empty otherwise.
    Q_INVOKABLE QString LosingJobNo() const;
    void CancelJob(const std::string& reason);
    Q_INVOKABLE void ToggleCustomerView() { SetCustomerView(!m_CustomerView); }

    // Sources.
    void OnCardInserted(const CardSource& source);
    void OnCardRemoved(const CardSource& source);
    void OpenFolder(const std::string& folder, Done done = {});
    // done runs when the source is shown (or nothing was to show), or with
    // the failure that ended the opening; a superseded opening ends quietly.
    void OpenSourceAsync(const std::string& folder, const std::string& label, bool newOnly, Done done = {});
    // Orders by score (unscored last), then name; numbers the ranks, marks
    // the best and selects the first card.
    void RankFrames(ObjectList* cards);

    // The frame chosen in the compare strip.
    Q_INVOKABLE void Select(selvano::FrameVM* card);
    // The package chosen for the job: starts or retargets the job task.
    Q_INVOKABLE void ChoosePackage(selvano::PackageCardVM* card);
    // Outputs the open job; done when the output has ended.
    void OutputAsync(OutputKind kind, std::function<void()> done = {});

    // The update bar over the update service's phase. HookUpdates subscribes
    // once (the service's reports are posted to the UI thread); without a
    // service everything here does nothing.
    Q_INVOKABLE void HookUpdates();
    void RefreshUpdate();
    // The bar's action by the phase at the press; done when it has ended.
    void ApplyUpdate(std::function<void()> done = {});
    Q_INVOKABLE void DismissUpdate();
    // The menu's check; reports in the banner.
    Q_INVOKABLE void CheckUpdatesManual() { CheckUpdatesManualAsync(); }
    void CheckUpdatesManualAsync(std::function<void()> done = {});
    // A job is being worked on: restarting for an update must wait.
    bool WorkInProgress() const;
    // For the program's end: the job tasks are told to stop without giving
    // up the open job (it is offered for resumption at the next start); waits
    // up to bound for the running one. False when it did not end in time.
    bool StopJobTasks(std::chrono::milliseconds bound);
    const std::optional<std::string>& DismissedUpdateVersion() const { return dismissedUpdateVersion_; }

    // The automatic walk-through (--auto), started once when the first
    // source is scored; AutoFinished tells how it ended. Its waits for
    // processing, a print preview and the output are bounded by AutoWaits.
    struct AutoLimits {
        int ProcessingMs = 300000;
        int ScreenMs = 60000;
        int OutputMs = 300000;
    };
    AutoLimits AutoWaits;
    void StartAuto();
    // Ends a walk-through that cannot start (no new frame, the folder
    // unreadable) with a failure; nothing without --auto or once it started.
    void FailAuto(const std::string& message);
    void AutoAsync(Done done);
    // The screenshot of ShotHook, or none without one.
    void Snap(const std::string& name, Done taken);
    // The numbers of the jobs the walk-through output, in order.
    Q_INVOKABLE QStringList AutoJobs() const { return autoJobs_; }
    // Person rows of a family (groups step).
    Q_INVOKABLE void MoveFrame(selvano::FrameVM* frame, selvano::PersonVM* target);
    Q_INVOKABLE void MergeDown(selvano::PersonVM* row);
    Q_INVOKABLE void SplitPicked(selvano::PersonVM* row);
    Q_INVOKABLE void MarkNotPerson(selvano::PersonVM* row);
    Q_INVOKABLE void AllOnePerson();
    void Renumber();
    Q_INVOKABLE void NextPerson();

    // The compare strip.
    Q_INVOKABLE void SelectIndex(int index);
    void UpdateCompareTexts();
    Q_INVOKABLE void ZoomFit();
    Q_INVOKABLE void Zoom100();
    Q_INVOKABLE void ZoomEyes();
    // The zoom states in use: the shared one while Sync is on, else every
    // card's own.
    std::vector<ZoomState*> AllStates() const;

    // The package step.
    Q_INVOKABLE void ReloadPackages();
    Q_INVOKABLE void ChoosePackageKey(int key);
    Q_INVOKABLE void CopiesUp(selvano::PackageCardVM* card);
    Q_INVOKABLE void CopiesDown(selvano::PackageCardVM* card);
    void UpdatePackagePreview();

    // The review step: edits from the canvas (master pixels; points are x, y
    // pairs), undo and the resets.
    Q_INVOKABLE void AddStroke(const QVariantList& points, bool add, double radius);
    void AddStroke(std::vector<float> points, bool add, double radius);
    Q_INVOKABLE void AddSpot(double x, double y);
    Q_INVOKABLE void MoveGuide(const QString& which, double y);
    Q_INVOKABLE void UndoEdit();
    Q_INVOKABLE void ResetEdits();
    Q_INVOKABLE void ResetGuides();
    // The specification of the worst report (the first photo's without
    // reports); throws InvalidOperationError with neither.
    static std::string WorstSpec(const JobContext& job);
    // Waits before a render of edits starts (90 ms); tests replace it.
    std::function<void(double ms)> RenderDelay;

    // The print step.
    Q_INVOKABLE void RenderPrintPreview();
    void RefreshRecent();
    Q_INVOKABLE void CopiesPrintUp();
    Q_INVOKABLE void CopiesPrintDown();
    Q_INVOKABLE void DoPrint() { OutputAsync(print_->Printers().isEmpty() ? OutputKind::Pdf : OutputKind::Print); }
    Q_INVOKABLE void DigitalSend();
    Q_INVOKABLE void GoFix();

    // The job being worked on; none without one.
    const JobContext* Job() const { return job_.get(); }
    const std::optional<std::string>& FamilyNo() const { return familyNo_; }
    const std::optional<JobRow>& ResumeRow() const { return resumeRow_; }
    const std::optional<CardSource>& LastCard() const { return lastCard_; }
    double SelectionMark() const { return selectionMark_; }
    bool PendingAdvance() const { return pendingAdvance_; }
    ZoomState* SharedZoom() const { return sharedZoom_; }
    double ClockMs() const { return clock_(); }

    static QString InitialWaitTitle() { return QStringLiteral("SD kartı takın ya da klasörden açın"); }
    static QString InitialWaitDetail() {
        return QStringLiteral("Kart takılınca yalnız son işten sonraki kareler kendiliğinden açılır.");
    }

signals:
    // The cards of the last source were let go.
    void SourceCleared();
    void IsWaitChanged();
    void IsGroupsChanged();
    void IsCompareChanged();
    void IsPackageChanged();
    void IsReviewChanged();
    void IsPrintChanged();
    void ShowPersonStripChanged();
    void ShowBreakdownChanged();
    void ShowChromeChanged();
    void MoverBrushChanged();
    void GateGreenChanged();
    void GateYellowChanged();
    void GateRedChanged();

    // Events of the main window.
    void AutoDone();
    void DigitalSendRequested(const selvano::JobRow& row);
    void ExitForUpdate();
    // The walk-through has ended: ok, or the failure's message (logged).
    void AutoFinished(bool ok, const QString& message);
    void OpenDownloadPage();
    // Every frame of the current session is scored and the strip (or the
    // person rows) is ready.
    void ScoringDone();

private:
    friend struct MainViewModelProbe;
    friend class AutoWalk;

    void StepHook();
    void ErrorTextHook();
    // Shows text in the error bar after what it already shows.
    void AddErrorText(const std::string& text);
    void CustomerViewHook();
    void MoverLevelHook() { emit MoverBrushChanged(); }
    void CompareModeHook() { emit ShowBreakdownChanged(); }
    void SyncHook();
    void ShowOldHook();
    void GateSummaryLevelHook();
    void MultiPersonHook() { emit ShowPersonStripChanged(); }

    Command* Cmd(const char* name, Command::Action action);
    Command* AsyncCmd(const char* name, Command::AsyncAction action);

    void InitAfterArchive(Done done);
    bool ArchiveReachable() const;
    void InitAfterLan(Done done);
    void FillPrinters(const std::vector<PrinterInfo>& printers);

    void OnListed(std::uint64_t opening, const std::string& folder, const std::string& label, bool newOnly,
                  std::vector<CardFrame> all, Done done);
    void OnEngine(std::uint64_t opening, std::vector<CardFrame> shown, std::shared_ptr<Processor> engine, Done done);
    FrameVM* MakeCard(const std::string& path);
    // Builds up to n of the cards still to build, in order.
    std::vector<QObject*> TakeCards(std::size_t n);
    // Adds the next cards to the strip and queues the rest behind the
    // events already waiting.
    void FollowCards(std::uint64_t session);
    void AddCards(std::uint64_t session);
    // Adds every card still to build.
    void AddAllCards();
    // Reports carry the opening that started their session: a session made
    // later may live at the same address.
    void OnFrameChanged(std::uint64_t session, std::shared_ptr<const FrameSnapshot> frame, FrameEvent event);
    void OnAllScored(std::uint64_t session);
    void DropSession();
    void ClearSource();
    FrameVM* CardOf(const std::string& path) const;

    void StartPerson(PersonVM* person);
    void FillPackages();
    void UpdatePackageEnablement();
    struct JobTask;
    void OpenAndProcess(const PackageDef& def, int copies, const std::string& sourcePath,
                        const std::optional<std::string>& family, std::optional<int> person);
    void StartProcessing(std::shared_ptr<JobContext> job);
    // Makes the task current; it starts now, or when the running one ended.
    void Launch(std::shared_ptr<JobTask> task);
    // The UI-thread end of a task's work: the waiting task starts.
    void TaskEnded(const std::shared_ptr<JobTask>& task);
    // The thread-pool part of a job task.
    void RunJobTask(std::shared_ptr<JobTask> task);
    void OnProcessed(const std::shared_ptr<JobContext>& job);
    void AfterProcessing();
    void GoPrint();
    void GoReview();

    void FillReviewChecks(const JobContext& job);
    void SyncEditControls(const JobContext& job);
    void UpdateMasterPreview(const JobContext& job);
    void OnSliderEdit();
    void CommitEdit(const std::shared_ptr<JobContext>& job, EditParams edit, bool coalesce);
    void RenderEdits(const std::shared_ptr<JobContext>& job);
    void ApplyRender(const std::shared_ptr<JobContext>& job, std::uint32_t generation, EditRenderResult result);
    void AfterOutput();
    void MoveCardBoundary();
    // Closes the output job and starts the next person, or waits for a card.
    void CloseOutputJob(const QString& message);

    std::shared_ptr<MainServices> s_;
    ClockFn clock_;

    ObjectList* steps_;
    ObjectList* frames_;
    ObjectList* persons_;
    PersonVM* notPerson_;
    ObjectList* packages_;
    ReviewVM* review_;
    PrintVM* print_;
    ZoomState* sharedZoom_;
    std::map<std::string, Command*> commands_;

    std::shared_ptr<JobContext> job_;
    std::optional<std::string> familyNo_;
    // Shared with a running job task, which decodes from its queue.
    std::shared_ptr<ScoringSession> session_;
    // The last copy of every frame record of the session, by path; written
    // on the session's threads.
    struct Snapshots {
        std::mutex Lock;
        std::map<std::string, std::shared_ptr<const FrameSnapshot>> ByPath;
    };
    std::shared_ptr<Snapshots> snapshots_;
    std::uint64_t opening_ = 0;
    std::uint64_t sessionId_ = 0;  // the opening of session_
    bool firstShownLogged_ = false;  // of session_
    std::vector<std::string> pendingCards_;  // frames of session_ without a card yet, in order
    std::size_t nextCard_ = 0;  // the first of pendingCards_ still to build
    bool cardsFollow_ = false;  // whether the rest of pendingCards_ is being built
    std::optional<CardSource> lastCard_;
    std::optional<std::string> lastSourceDir_;
    std::optional<std::string> lastSourceLabel_;
    double sourceOpenedMs_ = 0;
    double selectionMark_;
    std::optional<JobRow> resumeRow_;
    // A running job task. A job cancelled while its task runs is given up
    // by the task when processing has stopped, so the job's context is never
    // used by two threads at once.
    struct JobTask {
        std::stop_source Stop;
        std::shared_ptr<ScoringSession> Session;
        // The opening; none for a job opened before (a resumed one).
        std::function<JobContext()> Open;
        std::string PackageId;
        std::string Source;
        std::mutex Lock;
        std::condition_variable Finished;
        std::shared_ptr<JobContext> Job;           // once opened
        std::optional<std::string> CancelReason;  // set by CancelJob
        bool Started = false;                      // its work was handed to the pool
        bool Ended = false;                        // its work is over
        bool Leaving = false;                      // stopped for the program's end
    };
    // The current task (whose results count), the one whose work runs, and
    // the one waiting for it to end; at most one works at any time.
    std::shared_ptr<JobTask> processing_;
    std::shared_ptr<JobTask> running_;
    std::shared_ptr<JobTask> waiting_;
    // The error bar's text a job task set; it goes with the task's job.
    QString jobError_;
    void DropJobError();
    bool pendingAdvance_ = false;

    bool autoStarted_ = false;
    QStringList autoJobs_;

    std::optional<std::string> dismissedUpdateVersion_;
    // Unsubscribe from the update service and the carrier watch when the
    // view model goes.
    std::shared_ptr<void> updateHook_;
    std::shared_ptr<void> moverHook_;
    // Review edits: the clock reading of the last coalescing commit (NaN for
    // none), the render generation and the gate one render holds at a time;
    // the last two are shared with the render tasks.
    bool editsHooked_ = false;
    double lastSliderCommit_;
    std::shared_ptr<std::atomic<std::uint32_t>> renderGeneration_;
    std::shared_ptr<std::mutex> renderGate_;
};

}  // namespace selvano
