// Start-up, the status lines and the resumption of an unfinished job.

#include <exception>

#include <QPointer>

#include "app/services/fmt.h"
#include "app/services/log.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "archive/job_state.h"
#include "archive/job_tarif.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

// Setters here take QString while the services speak std::string; fromStdString reads the bytes as
// UTF-8, which the Turkish letters need.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The message of the innermost failure of a chain of nested failures.
std::string InnermostMessage(std::exception_ptr failure) {
    // Returned as it stands for a null failure and for one whose outermost object is not a
    // std::exception.
    std::string message = "bilinmeyen hata";
    while (failure) {
        try {
            // Rethrowing is the only way to look inside an exception_ptr, so each turn of the loop
            // opens one level of the chain.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            message = e.what();
            // Cleared before looking deeper: rethrow_if_nested returns normally when nothing is
            // nested, and the loop must then end. With a failure A that wraps B, the first turn
            // stores the text of A, the second that of B.
            failure = nullptr;
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                failure = std::current_exception();
            }
        } catch (...) {
            // An object of another type has no text to read, so the message of the level above it
            // stays.
            failure = nullptr;
        }
    }
    return message;
}

}  // namespace

// Runs the start-up as a chain: OpenArchive, then the status texts, then StartLan, then
// InitAfterLan. Each step starts from the completion of the one before. done is also the failure
// handler of both runs, so a failure there ends the chain and hands it the exception. The work
// lambdas capture a copy of s_ and not this.
void MainViewModel::InitAsync(Done done) {
    UiTask::Run<std::optional<StartupReport>>(
        this, [s = s_] { return s->OpenArchive(); },
        std::function<void(std::optional<StartupReport>)>([this, done](std::optional<StartupReport> report) {
            // The first text of this start-up. An archive error below replaces it, while the later
            // remarks are appended by AddErrorText.
            if (auto problem = s_->SettingsProblem()) SetErrorText(Q(*problem));
            if (auto error = s_->ArchiveError()) {
                SetErrorText(Q(*error));
                SetArchiveText(QStringLiteral("Arşiv: HATA"));
            } else if (s_->Archive()) {
                // Reached only with an archive present, which UpdateArchiveText needs to write
                // anything.
                UpdateArchiveText();
                if (report && !report->Pending.empty()) {
                    // Only the last pending row is offered; with three unfinished jobs the first
                    // two are not mentioned in the banner.
                    const JobRow& row = report->Pending.back();
                    // Copied, because row refers into report, which ends with this callback, while
                    // ResumeJob and DiscardResume need the row when the user answers.
                    resumeRow_ = row;
                    // Marks the banner as the resume question; code that puts another message into
                    // the banner sets this back to false.
                    SetBannerIsResume(true);
                    SetBannerText(Q("Yarım kalan iş var: " + row.JobNo + " · " + row.Package.value_or("") + " · " +
                                    JobState::Label(row.State) + " (" + Fmt::Time(row.Updated) +
                                    "). Kaldığı yerden devam edilsin mi?"));
                }
                // An archive named on the command line that is not there takes
                // no job: the carrier would wait for it in silence.
                if (const auto& named = s_->Args().Archive; named && report && !report->ArchiveAvailable)
                    AddErrorText("Arşiv klasörü bulunamadı ya da erişilemiyor (--archive " + *named +
                                 "): işler arşive kopyalanmıyor, yerelde bekliyor.");
                if (report && report->NumberWarning) AddErrorText(*report->NumberWarning);
                if (report && report->TempsCleaned > 0)
                    Log::Write("açılış: " + std::to_string(report->TempsCleaned) + " yarım dosya temizlendi");
            }
            // Runs after each of the branches above, also when the archive reported an error.
            s_->StartMoverWatch();
            // The LAN is started from here and not beside OpenArchive, so the archive texts are in
            // place before InitAfterLan begins.
            UiTask::Run(
                this, [s = s_] { s->StartLan(); }, [this, done] { InitAfterLan(done); }, done);
        }),
        done);
}

void MainViewModel::AddErrorText(const std::string& text) {
    // Joins instead of replacing: "A" followed by "B" shows "A · B", and an empty text takes the
    // new one without a separator.
    SetErrorText(ErrorText().isEmpty() ? Q(text) : ErrorText() + QStringLiteral(" · ") + Q(text));
}

// Connects the LAN handlers, then starts two independent runs, one for the printers and one for
// the engine. done is called without waiting for either, so the printer list and the models may
// still be on their way when the start-up counts as finished.
void MainViewModel::InitAfterLan(Done done) {
    if (std::shared_ptr<LanLine> lan = s_->Lan()) {
        // The service outlives this view model: its threads reach it only
        // through a guard.
        std::weak_ptr<LanLine> weak = lan;
        QPointer<MainViewModel> self(this);
        // The handler holds the line weakly: a shared_ptr inside a handler that the line itself
        // stores would keep the line alive for good. Both guards are tested inside the posted
        // call, since either object may be gone by the time it runs.
        lan->OnChanged([self, weak] {
            UiTask::Post(self, [self, weak] {
                if (auto l = weak.lock(); l && self) self->SetLanText(Q(l->Short()));
            });
        });
        // A notice takes over the banner, even from the resume question, so the flag must fall
        // with it. resumeRow_ is left as it was.
        lan->OnNotice([self](const std::string& message) {
            UiTask::Post(self, [self, message] {
                if (!self) return;
                self->SetBannerIsResume(false);
                self->SetBannerText(Q(message));
            });
        });
        // Read after the handlers are set, so a change that comes between the two is still
        // reported.
        SetLanText(Q(lan->Short()));
    } else {
        SetLanText(QStringLiteral("İç ağ: kapalı"));
    }

    UiTask::Run<std::vector<PrinterInfo>>(
        this, [s = s_] { return s->Printers(); },
        std::function<void(std::vector<PrinterInfo>)>([this](std::vector<PrinterInfo> list) { FillPrinters(list); }));
    // The engine pointer is not used here; the run serves to have the engine made ready early and
    // to show how that went.
    UiTask::Run<std::shared_ptr<Processor>>(
        this, [s = s_] { return s->Engine(); },
        std::function<void(std::shared_ptr<Processor>)>(
            [this](std::shared_ptr<Processor>) { SetProgressText(QStringLiteral("Modeller hazır")); }),
        [this](std::exception_ptr failure) {
            // The outer exceptions only wrap the cause, so the text comes from the deepest one.
            SetProgressText(QStringLiteral("Model hatası: ") + Q(InnermostMessage(failure)));
        });
    // A null exception_ptr stands for success; an empty done is allowed.
    if (done) done(nullptr);
}

// Chooses the saved printer if it is in the list, else the first default one, else the first of
// all, else none. With A as default and B listed too, a saved B gives B, while a saved C that is
// not listed gives A.
void MainViewModel::FillPrinters(const std::vector<PrinterInfo>& printers) {
    // A reference into the print view model: filling it raises no signal, which is why
    // PrintersChanged is emitted by hand further down.
    QStringList& names = print_->PrinterList();
    names.clear();
    for (const PrinterInfo& p : printers) names.append(Q(p.Name));

    std::optional<std::string> chosen;
    const std::optional<std::string> saved = s_->Settings().Printer;
    for (const PrinterInfo& p : printers)
        if (saved && p.Name == *saved) chosen = p.Name;
    if (!chosen)
        for (const PrinterInfo& p : printers)
            if (p.IsDefault) {
                chosen = p.Name;
                break;
            }
    if (!chosen && !printers.empty()) chosen = printers.front().Name;

    // Set before PrintersChanged, so views that react to the new list already find the matching
    // choice. An empty string means no printer.
    print_->SetPrinter(chosen ? Q(*chosen) : QString());
    emit print_->PrintersChanged();
    SetPrinterText(chosen ? QStringLiteral("Yazıcı: ") + Q(*chosen) : QStringLiteral("Yazıcı yok — PDF'e kaydedilir"));
}

// Shows the reachable archive folder, or the configured root marked as unreachable when
// ArchiveBase gives nothing. Without an archive the former text stays, so an error text set by
// InitAsync is not overwritten.
void MainViewModel::UpdateArchiveText() {
    std::shared_ptr<JobArchive> archive = s_->Archive();
    if (!archive) return;
    const std::string root = archive->ArchiveBase().value_or(s_->Settings().ArchiveRoot + " (erişilemez)");
    SetArchiveText(Q("Arşiv: " + root + " · bugün " + std::to_string(archive->TodayCount()) + " iş"));
}

// Turns the mover's status into a level and a text. Without a status the level is grey and the
// text is the launch message, or a note that it is connecting when that message is empty.
void MainViewModel::UpdateMover() {
    const std::optional<MoverStatus> s = s_->Mover();
    if (!s) {
        SetMoverLevel(QStringLiteral("grey"));
        const std::string launch = s_->MoverLaunch();
        SetMoverText(Q("Taşıyıcı: " + (launch.empty() ? std::string("bağlanıyor…") : launch)));
        return;
    }
    const std::string level = s->Level();
    SetMoverLevel(Q(level));
    // Levels other than green and yellow share the last two branches, which TargetOnline tells
    // apart. Megabytes are decimal: 12'400'000 bytes are shown as 12 MB.
    if (level == "green")
        SetMoverText(QStringLiteral("Arşiv güncel"));
    else if (level == "yellow")
        SetMoverText(Q("Arşive kopyalanıyor: " + std::to_string(s->QueuedJobs) + " iş · " +
                       Fmt::Dec(static_cast<double>(s->QueuedBytes) / 1'000'000.0, 0) + " MB"));
    else if (s->TargetOnline)
        SetMoverText(Q("Arşiv hatası: " + s->LastError.value_or("")));
    else
        SetMoverText(Q("Arşiv hedefi yok — " + std::to_string(s->QueuedJobs) + " iş yerelde bekliyor"));
}

// Takes up the job kept by InitAsync: it reloads the job, selects its package card and goes on to
// printing or to processing. The banner is cleared first, so the question goes away whatever
// follows.
void MainViewModel::ResumeJob() {
    SetBannerText({});
    if (!resumeRow_) return;
    try {
        auto job = std::make_shared<JobContext>(s_->Resume(*resumeRow_));
        // Assigned only after Resume has returned, so an exception from it leaves the former job_
        // in place.
        job_ = job;
        // Stays null when no card has the job's package, and the selection is then set to none.
        PackageCardVM* card = nullptr;
        for (PackageCardVM* c : packages_->As<PackageCardVM>())
            if (c->Def().Id == job->Package.Id) {
                card = c;
                break;
            }
        SetSelectedPackage(card);
        // The state alone is not enough: a job in this state without images has nothing to print
        // and is processed again.
        if (resumeRow_->State == "islendi" && !job->Images.empty()) {
            GoPrint();
        } else {
            SetStep(workflow::Step::Package);
            StartProcessing(job);
        }
    } catch (const IoError& e) {
        // The three handlers give the same text; an exception of another type leaves this method.
        SetErrorText(Q(std::string("Devam edilemedi: ") + e.what()));
    } catch (const InvalidDataError& e) {
        SetErrorText(Q(std::string("Devam edilemedi: ") + e.what()));
    } catch (const InvalidOperationError& e) {
        SetErrorText(Q(std::string("Devam edilemedi: ") + e.what()));
    }
}

// Cancels the kept job in the archive, with a reason for its record, and then forgets it. The
// record is loaded from the job's folder because the row alone is not what Cancel takes.
void MainViewModel::DiscardResume() {
    SetBannerText({});
    std::shared_ptr<JobArchive> archive = s_->Archive();
    if (resumeRow_ && archive) {
        try {
            if (std::optional<std::string> folder = archive->FolderPath(*resumeRow_)) {
                JobTarif record = JobTarif::Load(*folder).Record;
                archive->Cancel(record, *folder, "yarım iş: kullanıcı vazgeçti");
            }
        } catch (const IoError&) {
        }
    }
    // Done on each path, also when there is no archive or no folder, so a later ResumeJob finds no
    // row and starts nothing.
    resumeRow_.reset();
}

}  // namespace selvano
