/*
 * Drives a desk job from the chosen frame to print. Next and Back move m_Step, ChoosePackage
 * decides whether the open job can be kept, and Launch hands the slow work to a background task
 * whose result returns through OnProcessed. processing_ is the newest task, running_ the one at
 * work and waiting_ the single one behind it. The worker and the view model share a JobTask, whose
 * Job, CancelReason, Leaving and Ended are guarded by its Lock. Results are checked against job_
 * or processing_ on return, because the user may have chosen something else meanwhile.
 */
#include "app/viewmodels/main_view_model.h"

#include <chrono>
#include <filesystem>
#include <cmath>
#include <limits>
#include <thread>

#include "app/host/task.h"
#include "app/services/fmt.h"
#include "app/services/log.h"
#include "core/base/system_text.h"
#include "app/viewmodels/level.h"
#include "app/viewmodels/ui_async.h"
#include "archive/index/sqlite_db.h"
#include "archive/job_state.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Milliseconds since this call, from a monotonic clock, so a change of the system time cannot
// distort a measured span. The start is captured by value and lives as long as the returned
// function.
MainViewModel::ClockFn SteadyClock() {
    const auto start = std::chrono::steady_clock::now();
    return [start] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
}

// The job already holds a photo of every specification of the package.
bool HoldsEverySpec(const JobContext& job, const PackageDef& package) {
    // A package without items counts as held.
    for (const PackageItemDef& item : package.Items)
        if (!job.Images.contains(item.Spec)) return false;
    return true;
}

}  // namespace

// An empty clock falls back to SteadyClock. The lists and child view models exist before
// FillPackages, which writes to packages_, and before the mover hook, whose handler may come from
// another thread as soon as it is registered.
MainViewModel::MainViewModel(std::shared_ptr<MainServices> services, ClockFn clock, QObject* parent)
    : QObject(parent), s_(std::move(services)), clock_(clock ? std::move(clock) : SteadyClock()) {
    steps_ = new ObjectList(this);
    const char* titles[] = {"Kare seç", "Paket", "İşle", "Bas", "Arşiv"};
    for (int i = 0; i < 5; ++i) {
        auto* step = new StepVM(i + 1, QString::fromUtf8(titles[i]), this);
        if (i == 0) step->SetState(QStringLiteral("cur"));
        steps_->Append(step);
    }
    frames_ = new ObjectList(this);
    persons_ = new ObjectList(this);
    packages_ = new ObjectList(this);
    sharedZoom_ = new ZoomState(this);
    notPerson_ = new PersonVM(0, true, this);
    review_ = new ReviewVM(this);
    print_ = new PrintVM(this);
    // Not-a-number stands for "no selection yet": OnProcessed logs no time span until Next has set
    // the mark.
    selectionMark_ = std::numeric_limits<double>::quiet_NaN();
    lastSliderCommit_ = std::numeric_limits<double>::quiet_NaN();
    renderGeneration_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    renderGate_ = std::make_shared<std::mutex>();
    RenderDelay = [](double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); };
    FillPackages();
    // The watch's thread reaches this view model until the hook goes.
    moverHook_ = s_->OnMoverChanged([this] { UiTask::Post(this, [this] { UpdateMover(); }); });
}

// The mover handler captures this, so its hook goes before any member it could reach is destroyed.
MainViewModel::~MainViewModel() {
    moverHook_.reset();
    updateHook_.reset();
    if (session_) session_->Dispose();
}

bool MainViewModel::ShowPersonStrip() const {
    return m_MultiPerson && (m_Step == workflow::Step::Compare || m_Step == workflow::Step::Package ||
                             m_Step == workflow::Step::Review || m_Step == workflow::Step::Print);
}

QColor MainViewModel::MoverBrush() const { return Lv::Brush(m_MoverLevel.toStdString()).color(); }

// What the error bar shows also goes to the log.
void MainViewModel::ErrorTextHook() {
    if (m_ErrorText.isEmpty()) return;
    // Writes the member directly rather than through SetErrorText, so the hook does not set itself
    // off again. The translated text is what DropJobError later compares with.
    m_ErrorText = QString::fromStdString(SystemText::Turkish(m_ErrorText.toStdString()));
    Log::Write("hata çubuğu: " + m_ErrorText.toStdString());
}

void MainViewModel::StepHook() {
    emit IsWaitChanged();
    emit IsGroupsChanged();
    emit IsCompareChanged();
    emit IsPackageChanged();
    emit IsReviewChanged();
    emit IsPrintChanged();
    emit ShowPersonStripChanged();

    int current = 1;
    switch (m_Step) {
        case workflow::Step::Package: current = 2; break;
        case workflow::Step::Review: current = 3; break;
        case workflow::Step::Print: current = 4; break;
        default: break;
    }
    for (StepVM* step : steps_->As<StepVM>())
        step->SetState(step->Index() < current    ? QStringLiteral("done")
                       : step->Index() == current ? QStringLiteral("cur")
                                                  : QStringLiteral("todo"));

    // The number of an open job goes before the family number. The title is also set when a job
    // opens in RunJobTask, since that happens without a change of step.
    if (job_)
        SetWindowTitle(QStringLiteral("Selvano — İş ") + Q(job_->No));
    else if (familyNo_)
        SetWindowTitle(QStringLiteral("Selvano — Aile işi ") + Q(*familyNo_));
    else
        SetWindowTitle(QStringLiteral("Selvano"));
}

void MainViewModel::CustomerViewHook() {
    emit ShowChromeChanged();
    emit ShowBreakdownChanged();
}

void MainViewModel::SyncHook() {
    // Turning sync on keeps the shared fit and zoom but zeroes the last two values. Turning it off
    // gives each card its own zoom object back, with whatever it held before.
    if (m_Sync) sharedZoom_->Set(sharedZoom_->Fit(), sharedZoom_->Zoom(), 0, 0);
    for (FrameVM* card : frames_->As<FrameVM>()) card->SetActiveZoom(m_Sync ? sharedZoom_ : card->OwnZoom());
}

void MainViewModel::GateSummaryLevelHook() {
    emit GateGreenChanged();
    emit GateYellowChanged();
    emit GateRedChanged();
}

// ---- commands

Command* MainViewModel::Cmd(const char* name, Command::Action action) {
    // A reference to the map's slot, so the new command is stored by the assignment below. Later
    // calls return the same object and ignore the action they pass; bindings therefore keep one
    // stable pointer.
    Command*& c = commands_[name];
    if (!c) c = new Command(std::move(action), this);
    return c;
}

Command* MainViewModel::AsyncCmd(const char* name, Command::AsyncAction action) {
    Command*& c = commands_[name];
    if (!c) c = new Command(std::move(action), this);
    return c;
}

Command* MainViewModel::ResumeJobCommand() { return Cmd("ResumeJob", [this](const QVariant&) { ResumeJob(); }); }
Command* MainViewModel::DiscardResumeCommand() {
    return Cmd("DiscardResume", [this](const QVariant&) { DiscardResume(); });
}
Command* MainViewModel::DismissErrorCommand() {
    return Cmd("DismissError", [this](const QVariant&) { DismissError(); });
}
Command* MainViewModel::DismissBannerCommand() {
    return Cmd("DismissBanner", [this](const QVariant&) { DismissBanner(); });
}
Command* MainViewModel::ToggleSyncCommand() {
    return Cmd("ToggleSync", [this](const QVariant&) { SetSync(!m_Sync); });
}
Command* MainViewModel::ToggleCompareCommand() {
    return Cmd("ToggleCompare", [this](const QVariant&) { SetCompareMode(!m_CompareMode); });
}
Command* MainViewModel::ToggleCustomerViewCommand() {
    return Cmd("ToggleCustomerView", [this](const QVariant&) { ToggleCustomerView(); });
}
Command* MainViewModel::NextCommand() { return Cmd("Next", [this](const QVariant&) { Next(); }); }
Command* MainViewModel::BackCommand() { return Cmd("Back", [this](const QVariant&) { Back(); }); }
Command* MainViewModel::NewJobCommand() { return Cmd("NewJob", [this](const QVariant&) { NewJob(); }); }
Command* MainViewModel::SavePdfCommand() {
    // The action receives a done callback and hands it on to OutputAsync instead of calling it
    // here, as the output may still be running when this returns.
    return AsyncCmd("SavePdf", [this](const QVariant&, std::function<void()> done) { OutputAsync(OutputKind::Pdf, done); });
}
Command* MainViewModel::SaveJpegCommand() {
    return AsyncCmd("SaveJpeg",
                    [this](const QVariant&, std::function<void()> done) { OutputAsync(OutputKind::Jpeg, done); });
}
Command* MainViewModel::SaveTiffCommand() {
    return AsyncCmd("SaveTiff",
                    [this](const QVariant&, std::function<void()> done) { OutputAsync(OutputKind::Tiff, done); });
}
Command* MainViewModel::DoPrintCommand() {
    // Without a printer the main print action saves the PDF.
    return AsyncCmd("DoPrint", [this](const QVariant&, std::function<void()> done) {
        OutputAsync(print_->Printers().isEmpty() ? OutputKind::Pdf : OutputKind::Print, done);
    });
}
Command* MainViewModel::GoFixCommand() { return Cmd("GoFix", [this](const QVariant&) { GoFix(); }); }

// ---- the step machine

void MainViewModel::Next() {
    switch (m_Step) {
        case workflow::Step::Wait: return;
        case workflow::Step::Groups: {
            if (persons_->Empty()) return;
            // The number is reserved once and reused when the user passes this step again. Without
            // an archive it stays empty and the work goes on.
            if (!familyNo_ && s_->Archive()) familyNo_ = s_->ReserveNumber().ToString();
            if (persons_->Count() == 1) {
                SetMultiPerson(false);
                auto* row = static_cast<PersonVM*>(persons_->At(0));
                // Reset takes over the vector it is given, so it gets a copy and the person's own
                // list stays whole. StartPerson does the same.
                std::vector<QObject*> cards(row->Frames()->Items());
                frames_->Reset(std::move(cards));
                RankFrames(frames_);
                SetStep(workflow::Step::Compare);
                return;
            }
            const auto rows = persons_->As<PersonVM>();
            // With a family number of A7 the second row reads A7-2; without a number it reads -2.
            for (std::size_t i = 0; i < rows.size(); ++i)
                rows[i]->SetSubJob(Q(familyNo_.value_or("")) + QStringLiteral("-") + QString::number(i + 1));
            StartPerson(rows.front());
            return;
        }
        case workflow::Step::Compare: {
            if (!m_Selected || !m_Selected->HasFace()) return;
            // Start of the span from selection to finished processing that OnProcessed logs.
            selectionMark_ = clock_();
            Log::Write("SEÇİM " + m_Selected->Frame().Name + " (" + m_Selected->ScoreText().toStdString() + ")");
            // Coming back and choosing the same frame keeps the open job and its processed photos;
            // another path gives the job up, since its photos come from the old source.
            if (job_ && job_->SourcePath != m_Selected->Path()) CancelJob("başka kare seçildi");
            UpdatePackageEnablement();
            SetStep(workflow::Step::Package);
            // With a package still selected from before, its job starts at once and needs no
            // second click on the card.
            if (m_SelectedPackage && !job_ && !m_Processing) ChoosePackage(m_SelectedPackage);
            return;
        }
        case workflow::Step::Package: {
            if (!m_SelectedPackage) return;
            // With neither a job nor processing, a job is opened. While processing runs, the wish
            // to go on is kept in pendingAdvance_, which OnProcessed acts on. A job that is ready
            // moves on at once.
            if (!job_ && !m_Processing) {
                ChoosePackage(m_SelectedPackage);
            } else if (m_Processing) {
                pendingAdvance_ = true;
                SetProcessingText(QStringLiteral("İşleniyor… bitince kendiliğinden ilerler."));
            } else {
                AfterProcessing();
            }
            return;
        }
        case workflow::Step::Review: {
            if (!job_ || !job_->PrintAllowed()) return;
            if (!job_->EditsDirty) {
                GoPrint();
                return;
            }
            review_->SetBusyText(QStringLiteral("Kaydediliyor…"));
            // A copy of the pointer keeps the job alive for the background save even if job_ is
            // reset meanwhile.
            std::shared_ptr<JobContext> job = job_;
            UiTask::Run(
                this,
                [s = s_, job] {
                    try {
                        s->SaveEdits(*job);
                    } catch (const IoError& e) {
                        Log::Write(std::string("düzeltme kaydedilemedi: ") + e.what());
                    } catch (const InvalidOperationError& e) {
                        Log::Write(std::string("düzeltme kaydedilemedi: ") + e.what());
                    }
                },
                [this, job] {
                    // Another job may have taken its place during the save; the step must not
                    // change for the old one.
                    if (job_ != job) return;
                    review_->SetBusyText({});
                    GoPrint();
                });
            return;
        }
        case workflow::Step::Print:
            OutputAsync(print_->Printers().isEmpty() ? OutputKind::Pdf : OutputKind::Print);
            return;
    }
}

void MainViewModel::Back() {
    // The first Back just closes the customer view; the step changes with the next one.
    if (m_CustomerView) {
        SetCustomerView(false);
        return;
    }
    switch (m_Step) {
        case workflow::Step::Compare:
            // A single person skipped the Groups step on the way in, so there is nothing to go
            // back to.
            if (m_MultiPerson) SetStep(workflow::Step::Groups);
            return;
        case workflow::Step::Package: SetStep(workflow::Step::Compare); return;
        case workflow::Step::Review: SetStep(workflow::Step::Package); return;
        case workflow::Step::Print:
            // Mirrors AfterProcessing: a job that passed went straight to print, so Back skips
            // Review for it too.
            SetStep(job_ && job_->Worst() != "pass" ? workflow::Step::Review : workflow::Step::Package);
            return;
        default: return;
    }
}

void MainViewModel::NewJob() {
    // The job is given up first, while the session and the cards it came from still exist.
    CancelJob("yeni iş");
    DropSession();
    // The cards and rows go with the source; nothing may keep pointing at them.
    ClearSource();
    SetCurrentPerson(nullptr);
    SetMultiPerson(false);
    familyNo_.reset();
    SetBannerText({});
    SetWaitTitle(InitialWaitTitle());
    SetWaitDetail(InitialWaitDetail());
    SetStep(workflow::Step::Wait);
    // With an error code the check returns false for a card that has been pulled instead of
    // throwing. A card still in place is opened again right away.
    std::error_code ec;
    if (lastCard_ && std::filesystem::is_directory(lastCard_->ScanDir, ec))
        OpenSourceAsync(lastCard_->ScanDir, lastCard_->Label, true);
}

QString MainViewModel::LosingJobNo() const {
    // Empty when leaving would lose nothing: no job, no processed photos yet, or a job already
    // done.
    if (!job_ || job_->Images.empty() || JobState::IsDone(job_->Tarif.State)) return {};
    return Q(job_->No);
}

// Gives up the open job and stops the newest task, then clears the state tied to them. It is also
// called with no job open, where it stops a task that is still opening one.
void MainViewModel::CancelJob(const std::string& reason) {
    bool handedToTask = false;
    if (processing_) {
        // The lock keeps Started, Ended and CancelReason consistent with the worker while it is
        // decided who cancels the job, so that both sides do not do it.
        std::lock_guard lock(processing_->Lock);
        // A task whose work runs gives the job up itself once processing has
        // stopped; one that never started leaves it to us.
        if (job_ && processing_->Job == job_ && processing_->Started && !processing_->Ended) {
            processing_->CancelReason = reason;
            handedToTask = true;
        }
        // Runs for a waiting task too, which TaskEnded then drops. Stop callbacks run inside this
        // call with the lock held, so none of them may take the task's Lock.
        processing_->Stop.request_stop();
    }
    if (job_ && !handedToTask && !JobState::IsDone(job_->Tarif.State)) s_->Cancel(*job_, reason);
    job_.reset();
    DropJobError();
    SetProcessing(false);
    pendingAdvance_ = false;
}

// ---- frames, persons and packages

void MainViewModel::Select(FrameVM* card) {
    if (m_Selected) m_Selected->SetIsSelected(false);
    SetSelected(card);
    if (card) {
        card->SetIsSelected(true);
        if (session_) session_->Prioritize(card->Path());
    }
    UpdateCompareTexts();
}

// Sorts by score, highest first, then by name, and selects the front card. A card without a score
// counts as -1: with A and B at 80 and C unscored, the ranks are A 1, B 2, C 3.
void MainViewModel::RankFrames(ObjectList* cards) {
    std::vector<FrameVM*> order = cards->As<FrameVM>();
    std::stable_sort(order.begin(), order.end(), [](const FrameVM* a, const FrameVM* b) {
        const double sa = a->Score().value_or(-1);
        const double sb = b->Score().value_or(-1);
        if (sa != sb) return sa > sb;
        return a->Name() < b->Name();
    });
    cards->Reset(std::vector<QObject*>(order.begin(), order.end()));
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i]->SetRank(static_cast<int>(i + 1));
        // The front card is marked best when it has a score; in a list where nothing is scored
        // yet, no card is.
        order[i]->SetIsBest(i == 0 && order[i]->Score().has_value());
    }
    Select(order.empty() ? nullptr : order.front());
}

void MainViewModel::StartPerson(PersonVM* person) {
    for (PersonVM* row : persons_->As<PersonVM>()) row->SetIsCurrent(row == person);
    SetCurrentPerson(person);
    frames_->Reset(std::vector<QObject*>(person->Frames()->Items()));
    RankFrames(frames_);
    // The shared zoom returns to fit, so the next person does not start with the view left by the
    // previous one.
    sharedZoom_->Set(true, 0, 0, 0);
    SetStep(workflow::Step::Compare);
}

void MainViewModel::FillPackages() {
    // deleteLater leaves the old cards alive until control returns to the event loop; the list
    // still holds them until the Reset below.
    for (QObject* card : packages_->Items()) card->deleteLater();
    std::vector<QObject*> cards;
    if (auto catalog = s_->Catalog()) {
        int position = 0;
        for (const PackageDef& def : catalog->Packages()) {
            auto* card = new PackageCardVM(def, ++position, this);
            card->SetSummary(Q(catalog->Summary(def)));
            card->SetIsBiometric(catalog->IsBiometric(def));
            cards.push_back(card);
        }
    }
    packages_->Reset(std::move(cards));
}

void MainViewModel::ChoosePackage(PackageCardVM* card) {
    // Decides what a chosen package means for the work at hand: update the copies, leave a
    // matching task alone, move a processed job to the new package, or cancel and open another
    // job.
    if (!card || !card->IsEnabled()) return;
    if (m_SelectedPackage && m_SelectedPackage != card) m_SelectedPackage->SetIsSelected(false);
    SetSelectedPackage(card);
    card->SetIsSelected(true);
    UpdatePackagePreview();
    if (!m_Selected && !job_) return;
    // An open job keeps its own source, even if another card has been selected since.
    const std::string source = job_ ? job_->SourcePath : m_Selected->Path();
    if (job_ && job_->Package.Id == card->Def().Id) {
        job_->Copies = card->Copies();
        return;
    }
    // The job of this package is being opened already.
    if (!job_ && m_Processing && processing_ && processing_->PackageId == card->Def().Id &&
        processing_->Source == source)
        return;
    // Photos already processed are reused when they cover the new package. A job holding specs X
    // and Y can turn into a package of X alone; one that also needs Z cancels it and opens a new
    // job.
    if (job_ && !m_Processing && HoldsEverySpec(*job_, card->Def())) {
        job_->Package = card->Def();
        job_->Copies = card->Copies();
        UpdatePackagePreview();
        return;
    }
    CancelJob("paket değişti");
    std::optional<int> person;
    // The number counts from 1, so the first row is person 1, matching the suffix Next gives its
    // sub-job. A person no longer in the list gets none.
    if (m_CurrentPerson && persons_->IndexOf(m_CurrentPerson) >= 0) person = persons_->IndexOf(m_CurrentPerson) + 1;
    if (m_MultiPerson)
        OpenAndProcess(card->Def(), card->Copies(), source, familyNo_, person);
    else
        OpenAndProcess(card->Def(), card->Copies(), source, std::nullopt, std::nullopt);
}

// ---- the job task

// One job task works at a time: a new one waits until the one before has
// ended (its job cancelled, its folder gone, its memory given back), and a
// waiting task that a newer choice replaces never starts.
void MainViewModel::OpenAndProcess(const PackageDef& def, int copies, const std::string& sourcePath,
                                   const std::optional<std::string>& family, std::optional<int> person) {
    auto task = std::make_shared<JobTask>();
    task->PackageId = def.Id;
    task->Source = sourcePath;
    // Everything is captured by value, so the worker reads no view model members, and the shared
    // session stays alive until the task is gone.
    task->Open = [s = s_, def, copies, sourcePath, family, person, session = session_] {
        return s->OpenJob(def, copies, sourcePath, family, person, session.get());
    };
    Launch(std::move(task));
}

void MainViewModel::StartProcessing(std::shared_ptr<JobContext> job) {
    auto task = std::make_shared<JobTask>();
    // Open stays unset; that is how the worker tells a job it was given from one it has to open.
    task->Job = std::move(job);
    Launch(std::move(task));
}

void MainViewModel::DropJobError() {
    // Clears the error bar just when it still shows the job's own message; a later error from
    // elsewhere stays.
    if (!jobError_.isEmpty() && m_ErrorText == jobError_) SetErrorText({});
    jobError_.clear();
}

void MainViewModel::Launch(std::shared_ptr<JobTask> task) {
    DropJobError();
    // The task keeps the session of its start, even if the view model moves on to another source.
    task->Session = session_;
    processing_ = task;
    SetProcessing(true);
    SetProcessingLevel(QStringLiteral("grey"));
    SetProcessingText(QStringLiteral("Zemin, beyaz dengesi, rötuş… arka planda"));
    // One slot is enough: if A runs and B waits, choosing C replaces B, and C starts when A has
    // ended.
    if (running_) {
        if (waiting_) Log::Write("iş görevi başlamadan bırakıldı");
        waiting_ = std::move(task);
        return;
    }
    running_ = task;
    RunJobTask(std::move(task));
}

void MainViewModel::TaskEnded(const std::shared_ptr<JobTask>& task) {
    // Called from both completion callbacks of RunJobTask, so a failed task also makes room for
    // the next one.
    if (running_ == task) running_.reset();
    if (running_ || !waiting_) return;
    std::shared_ptr<JobTask> next = std::move(waiting_);
    waiting_.reset();
    // The waiting task was cancelled by CancelJob before its turn; it is dropped without being
    // started.
    if (next->Stop.stop_requested()) return;
    running_ = next;
    RunJobTask(std::move(next));
}

// Stops the job work for closing and waits at most bound for it. Returns true when nothing runs or
// the work ended in time, false when it is still going.
bool MainViewModel::StopJobTasks(std::chrono::milliseconds bound) {
    if (waiting_) waiting_->Stop.request_stop();
    waiting_.reset();
    const std::shared_ptr<JobTask> task = running_;
    if (!task) return true;
    std::unique_lock lock(task->Lock);
    // The open job stays as it is, to be resumed at the next start.
    task->Leaving = true;
    task->Stop.request_stop();
    // The wait releases the lock, which the worker needs to set Ended. Testing Ended also covers
    // work that finished before the wait began, and spurious wakeups.
    return task->Finished.wait_for(lock, bound, [&] { return task->Ended; });
}

// Opens the job if needed, processes it and settles a cancellation on the worker, then reports
// back. An empty result means there is nothing to show.
void MainViewModel::RunJobTask(std::shared_ptr<JobTask> task) {
    {
        std::lock_guard lock(task->Lock);
        // Set before the work is handed over, so from here CancelJob leaves the job's cancellation
        // to the worker.
        task->Started = true;
    }
    UiTask::Run<std::shared_ptr<JobContext>>(
        this,
        [this, guard = QPointer<QObject>(this), s = s_, task] {
            const std::stop_token stop = task->Stop.get_token();
            // Whatever way the work ends, a stop waiting for it hears of it.
            struct EndMark {
                // Lives on the worker's stack, so its destructor runs on return and on exception
                // alike. The lock is released before the notification, so a woken waiter can take
                // it at once.
                JobTask& Task;
                ~EndMark() {
                    {
                        std::lock_guard lock(Task.Lock);
                        Task.Ended = true;
                    }
                    Task.Finished.notify_all();
                }
            } endMark{*task};
            std::shared_ptr<JobContext> job;
            if (task->Open) {
                // Replaced before it began: no job is opened for it.
                if (stop.stop_requested()) return std::shared_ptr<JobContext>();
                // These failures get a message saying that the job could not be opened; others
                // pass unchanged to the failure callback.
                try {
                    job = std::make_shared<JobContext>(task->Open());
                } catch (const IoError& e) {
                    throw InvalidOperationError(std::string("İş açılamadı: ") + e.what());
                } catch (const InvalidOperationError& e) {
                    throw InvalidOperationError(std::string("İş açılamadı: ") + e.what());
                } catch (const SqliteError& e) {
                    throw InvalidOperationError(std::string("İş açılamadı: ") + e.what());
                }
                {
                    // Published under the lock, because CancelJob compares it with job_ from the
                    // other side.
                    std::lock_guard lock(task->Lock);
                    task->Job = job;
                }
                UiTask::Post(guard, [this, task, job] {
                    // A choice replaced during opening must not become the open job; the worker
                    // cancels it below.
                    if (task->Stop.stop_requested()) return;
                    job_ = job;
                    SetWindowTitle(QStringLiteral("Selvano — İş ") + Q(job->No));
                });
            } else {
                std::lock_guard lock(task->Lock);
                job = task->Job;
            }

            bool cancelled = stop.stop_requested();
            if (!cancelled) {
                Log::Write("işleme başladı " + job->No);
                std::string outcome = "işlendi";
                try {
                    // A failure here takes one of two ways: a database error is thrown on to the
                    // failure callback and the error bar, other exceptions are kept in job->Error,
                    // which OnProcessed shows in the processing line.
                    s->Process(*job, task->Session.get(), stop);
                    if (job->Error) outcome = "hata: " + *job->Error;
                } catch (const OperationCanceledError&) {
                    cancelled = true;
                    outcome = "durduruldu";
                } catch (const SqliteError& e) {
                    Log::Write("işleme bitti " + job->No + ": hata: " + e.what());
                    throw InvalidOperationError(std::string("İş açılamadı: ") + e.what());
                } catch (const std::exception& e) {
                    job->Error = SystemText::Turkish(e.what());
                    outcome = "hata: " + *job->Error;
                }
                Log::Write("işleme bitti " + job->No + ": " + outcome);
            }

            std::optional<std::string> reason;
            bool leaving = false;
            {
                // Read after processing has ended, so a stop requested late in the work still
                // counts.
                std::lock_guard lock(task->Lock);
                reason = task->CancelReason;
                leaving = task->Leaving;
                cancelled = cancelled || task->Stop.stop_requested();
            }
            if (cancelled) {
                // Closing is tested first and leaves the job resumable. Otherwise the reason from
                // CancelJob is used; without one, a job this task opened itself is cancelled with
                // a default reason, as the view model may never have seen it.
                if (leaving)
                    Log::Write("iş " + job->No + " kapanışta durduruldu; sonra devam edilebilir");
                else if (reason && !JobState::IsDone(job->Tarif.State))
                    s->Cancel(*job, *reason);
                else if (!reason && task->Open)
                    s->Cancel(*job, "açılırken vazgeçildi");
                return std::shared_ptr<JobContext>();
            }
            return job;
        },
        std::function<void(std::shared_ptr<JobContext>)>([this, task](std::shared_ptr<JobContext> job) {
            // The next task is started first, whether or not this result is still wanted.
            TaskEnded(task);
            if (job) OnProcessed(job);
        }),
        [this, task](std::exception_ptr failure) {
            TaskEnded(task);
            // A newer task owns the processing line now; an old failure must not overwrite it.
            if (processing_ != task) return;
            SetProcessing(false);
            const std::string message = TaskFailures::Message(failure);
            // The job did not open: the processing line turns red like a
            // failed processing, so nothing waits for it.
            SetProcessingLevel(QStringLiteral("red"));
            SetProcessingText(Q("İşlenemedi: " + message));
            SetErrorText(Q(message));
            // Taken from m_ErrorText rather than from message, because ErrorTextHook may have
            // translated it and DropJobError compares the shown text.
            jobError_ = m_ErrorText;
        });
}

void MainViewModel::OnProcessed(const std::shared_ptr<JobContext>& job) {
    // The result of a job that has been replaced or given up is dropped.
    if (job != job_) return;
    SetProcessing(false);
    if (job->Error) {
        SetProcessingLevel(QStringLiteral("red"));
        SetProcessingText(QStringLiteral("İşlenemedi: ") + Q(*job->Error));
        // A failed job does not move on by itself; the user has to choose again.
        pendingAdvance_ = false;
        return;
    }
    const std::string worst = job->Worst();
    // Anything other than pass or warn is red, so an unknown verdict is shown as the worst.
    const char* level = worst == "pass" ? "green" : worst == "warn" ? "yellow" : "red";
    const char* verdict = worst == "pass"   ? "yeşil → doğrudan Bas"
                          : worst == "warn" ? "sarı → İşle ekranında durur"
                                            : "kırmızı → İşle ekranında durur";
    SetProcessingLevel(QString::fromLatin1(level));
    SetProcessingText(QStringLiteral("Zemin, WB, rötuş bitti ") + Q(Fmt::Sec(job->ProcessMs)) +
                      QStringLiteral(" · uyum ") + QString::fromUtf8(verdict));
    // With the mark at 1000 and the clock at 3500.4, the log reads 2500 ms.
    if (!std::isnan(selectionMark_))
        Log::Write("seçim→işlendi " + std::to_string(std::llround(clock_() - selectionMark_)) + " ms");
    if (pendingAdvance_) {
        // Cleared before moving on, so one press of Next advances once.
        pendingAdvance_ = false;
        AfterProcessing();
    }
}

void MainViewModel::AfterProcessing() {
    // A job without photos has nothing to review or print, so the step stays. Otherwise a pass
    // goes directly to print and any other verdict stops at Review.
    if (!job_ || job_->Images.empty()) return;
    if (job_->Worst() == "pass")
        GoPrint();
    else
        GoReview();
}

}  // namespace selvano
