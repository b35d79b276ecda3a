// The print step: the sheet, its output, and what a finished job moves on.

#include <cmath>

#include "app/services/bitmaps.h"
#include "app/services/fmt.h"
#include "app/services/log.h"
#include "app/viewmodels/display_image.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "archive/job_state.h"
#include "core/print/paper.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Blank or space-only input counts as not given, and other text is trimmed.
std::optional<std::string> Text(const QString& s) {
    const QString t = s.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t.toStdString();
}

// Millimetres as pixels at 300 dpi, halves away from zero.
long long Px300(double mm) { return std::llround(mm / 25.4 * 300); }

}  // namespace

Command* MainViewModel::CopiesPrintUpCommand() {
    return Cmd("CopiesPrintUp", [this](const QVariant&) { CopiesPrintUp(); });
}
Command* MainViewModel::CopiesPrintDownCommand() {
    return Cmd("CopiesPrintDown", [this](const QVariant&) { CopiesPrintDown(); });
}
Command* MainViewModel::DigitalSendCommand() {
    return Cmd("DigitalSend", [this](const QVariant&) { DigitalSend(); });
}

// Fills the print screen from the job, starts the preview and switches the step last. It can run
// again while the print step is open, as ReloadPackages does, and then rewrites all texts and
// clears the message.
void MainViewModel::GoPrint() {
    if (!job_) return;
    const JobContext& job = *job_;
    print_->SetJobNo(Q(job.No));
    print_->SetCopies(job.Copies);
    print_->SetMessage({});

    QString layoutText;
    // Paper, layout and cell texts are filled in order, so a failure part way leaves the earlier
    // ones set and shows the error in the layout line.
    try {
        const Paper& paper = Presets::PaperById(job.Package.Paper);
        print_->SetPaperText(Q(paper.Name));
        print_->SetPaperWmm(Q(Fmt::Mm(paper.WidthMm) + " mm"));
        print_->SetPaperHmm(Q(Fmt::Mm(paper.HeightMm) + " mm"));

        const SheetLayout layout = s_->Layout(job);
        std::shared_ptr<const SpecDb> specs = s_->Specs();
        std::string items;
        for (const PackageItemDef& item : job.Package.Items) {
            // Without a specification database, or for an id it does not know, the raw id is shown
            // in place of the name.
            const PhotoSpec* spec = nullptr;
            const std::string name = specs && specs->TryGet(item.Spec, spec) ? spec->NameTr() : item.Spec;
            items += (items.empty() ? "" : " + ") + std::to_string(item.Count) + " × " + name;
        }
        layoutText = Q(job.Package.Name + ": " + items + " · boşluk " + Fmt::Dec(layout.GapX, 1) + " mm");
        if (layout.Cells.empty()) {
            print_->SetCellText({});
        } else {
            // The first cell speaks for the sheet. A cell of 50 × 60 mm gives 590.55 and 708.66,
            // shown as 591 × 709 px.
            const Cell& c = layout.Cells.front();
            print_->SetCellText(Q("Hücre " + Fmt::Dec(c.W, 1) + " × " + Fmt::Dec(c.H, 1) + " mm · " +
                                  std::to_string(Px300(c.W)) + " × " + std::to_string(Px300(c.H)) +
                                  " px @ 300 dpi"));
        }
    } catch (const std::exception& e) {
        // An unknown paper lands here too: the screen still opens.
        layoutText = Q(e.what());
    }
    print_->SetLayoutText(layoutText);

    // Only "pass" and "warn" are recognised; any other value is shown as red.
    const std::string worst = job.Worst();
    if (worst == "pass") {
        print_->SetComplianceLevel(QStringLiteral("green"));
        print_->SetComplianceText(QStringLiteral("Uyum yeşil"));
    } else if (worst == "warn") {
        print_->SetComplianceLevel(QStringLiteral("yellow"));
        print_->SetComplianceText(QStringLiteral("Uyum sarı (onaylandı)"));
    } else {
        print_->SetComplianceLevel(QStringLiteral("red"));
        print_->SetComplianceText(QStringLiteral("Uyum kırmızı"));
    }
    RefreshRecent();
    RenderPrintPreview();
    SetStep(workflow::Step::Print);
}

// The two options are read before the task starts, so the task never touches the print view model.
// The captured job pointer keeps the context alive even if job_ is reset meanwhile.
void MainViewModel::RenderPrintPreview() {
    if (!job_) return;
    const bool cutLines = print_->CutLines(), caption = print_->Caption();
    const double started = clock_();
    UiTask::Run<Bitmap>(
        this,
        [s = s_, job = job_, cutLines, caption] {
            return Bitmaps::FromDrawing(s->RenderPreview(*job, cutLines, caption, 110));
        },
        std::function<void(Bitmap)>([this, started](Bitmap preview) {
            print_->SetPreview(DisplayImage(preview));
            // A mark of NaN means no selection is waiting to be timed. The preview is still shown,
            // only the log line is left out.
            if (std::isnan(selectionMark_)) return;
            const double now = clock_();
            Log::Write("BASKIYA HAZIR: seçim→önizleme " + std::to_string(std::llround(now - selectionMark_)) +
                       " ms (önizleme çizimi " + std::to_string(std::llround(now - started)) + " ms)");
            // Each selection is timed once, so a later redraw for a changed option does not log a
            // misleading duration.
            selectionMark_ = std::numeric_limits<double>::quiet_NaN();
        }),
        [](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                Log::Write(std::string("sayfa önizlemesi çizilemedi: ") + e.what());
            }
        });
}

// The old rows are deleted and the list emptied before the archive is checked, so without an
// archive the list ends up empty.
void MainViewModel::RefreshRecent() {
    ObjectList* recent = print_->Recent();
    for (QObject* row : recent->Items()) row->deleteLater();
    recent->Clear();
    std::shared_ptr<JobArchive> archive = s_->Archive();
    if (!archive) return;
    std::vector<QObject*> rows;
    for (const JobRow& row : archive->Recent(5))
        rows.push_back(new RecentJobVM(Q(row.JobNo + " · " + row.Customer.value_or("—") + " · " + row.Package.value_or("")),
                                       Q(JobState::Label(row.State)), Q(archive->Placement(row)), this));
    recent->Reset(std::move(rows));
}

// The print step allows up to 50 copies, more than the 20 of the package card. The number is
// written to the job as well, so that GoPrint shows it again.
void MainViewModel::CopiesPrintUp() {
    print_->SetCopies(std::min(print_->Copies() + 1, 50));
    if (job_) job_->Copies = print_->Copies();
}

void MainViewModel::CopiesPrintDown() {
    print_->SetCopies(std::max(print_->Copies() - 1, 1));
    if (job_) job_->Copies = print_->Copies();
}

// Prints or saves the current job in a task. The done callback runs on each way out, whether the
// output is refused, succeeds or fails, so callers can chain on it.
void MainViewModel::OutputAsync(OutputKind kind, std::function<void()> done) {
    auto finish = [done] {
        if (done) done();
    };
    // The busy flag keeps a second output from starting while one is running.
    if (!job_ || job_->Images.empty() || print_->Busy()) return finish();
    // The gate blocks printing only; other kinds of output go ahead with the same job.
    if (kind == OutputKind::Print && !job_->PrintAllowed()) {
        print_->SetMessage(QStringLiteral("Resmî baskı engelli: çözünürlük yetersiz."));
        return finish();
    }
    print_->SetBusy(true);
    print_->SetMessage(kind == OutputKind::Print ? QStringLiteral("Yazıcıya gönderiliyor…")
                                                 : QStringLiteral("Kaydediliyor…"));
    // This pointer holds the job being written even if job_ changes in the meantime, and lets the
    // callback tell whether it is still the current one.
    std::shared_ptr<JobContext> job = job_;
    job->Copies = print_->Copies();
    // The form fields are read now, so edits made while the output runs do not affect it.
    const std::optional<std::string> printer = Text(print_->Printer());
    const std::optional<std::string> customer = Text(print_->CustomerName());
    const std::optional<std::string> phone = Text(print_->Phone());
    const bool cutLines = print_->CutLines(), caption = print_->Caption();

    UiTask::Run<OutputResult>(
        this,
        [s = s_, job, kind, printer, customer, phone, cutLines, caption] {
            try {
                return s->Output(*job, kind, printer, customer, phone, cutLines, caption);
            } catch (const std::exception& e) {
                // Every failure ends the output, so Busy never sticks.
                OutputResult failed;
                failed.Message = std::string("Hata: ") + e.what();
                return failed;
            }
        },
        std::function<void(OutputResult)>([this, job, kind, printer, finish](OutputResult result) {
            // Released before the result is handled, so the screen is usable again on failure too.
            print_->SetBusy(false);
            print_->SetMessage(Q(result.Message));
            if (!result.Ok) {
                Log::Write("çıktı hatası: " + result.Message);
            } else {
                // A printer is remembered only after it has printed successfully, and only if one
                // was named.
                if (kind == OutputKind::Print && printer)
                    s_->ChangeSettings([&](AppSettings& settings) { settings.Printer = printer; });
                MoveCardBoundary();
                UpdateArchiveText();
                RefreshRecent();
                // If another job has become current meanwhile, it must stay open. The archive
                // texts and the card boundary are updated either way.
                if (job == job_) CloseOutputJob(Q(result.Message));
            }
            // Runs after failed outputs as well, so an automatic run still ends.
            AfterOutput();
            finish();
        }),
        [finish](std::exception_ptr failure) {
            // The callback has to come before the rethrow, since nothing after it would run.
            // Standard exceptions inside the task were already turned into a failed result.
            finish();
            std::rethrow_exception(failure);
        });
}

// With a family open, marks the current person done and starts the first unfinished row.
// Otherwise, or when everyone is done, it clears the session and returns to the wait step.
void MainViewModel::CloseOutputJob(const QString& message) {
    job_.reset();
    SetBannerIsResume(false);
    if (m_MultiPerson && m_CurrentPerson) {
        m_CurrentPerson->SetIsDone(true);
        // The number comes from the print screen because job_ has already been reset.
        m_CurrentPerson->SetDoneText(print_->JobNo() + QStringLiteral(" ✓"));
        for (PersonVM* row : persons_->As<PersonVM>())
            if (!row->IsDone()) {
                StartPerson(row);
                SetBannerText(message + QStringLiteral(" · Sıradaki: ") + row->Label());
                // Returning here keeps the source and the session, which the next person still
                // needs.
                return;
            }
    }
    SetBannerText(message);
    ClearSource();
    SetMultiPerson(false);
    familyNo_.reset();
    SetCurrentPerson(nullptr);
    DropSession();
    // The wait title tells the operator whether the job went to the archive or is held on this
    // computer for now.
    SetWaitTitle(ArchiveReachable()
                     ? QStringLiteral("İş arşive yazıldı. Sıradaki müşteri için kartı takın")
                     : QStringLiteral("İş bu bilgisayara kaydedildi; arşiv erişilemez, taşıyıcı erişince kopyalar. "
                                      "Sıradaki müşteri için kartı takın"));
    SetWaitDetail(QStringLiteral("Kart okuyucuda kalabilir; çekimden sonra tekrar takılınca yalnız yeni kareler açılır."));
    SetStep(workflow::Step::Wait);
}

// Unless the open index found no archive root or the carrier reports it gone,
// the job goes on to the archive.
bool MainViewModel::ArchiveReachable() const {
    std::shared_ptr<JobArchive> archive = s_->Archive();
    if (archive && !archive->ArchiveBase()) return false;
    const std::optional<MoverStatus> mover = s_->Mover();
    // A red mover alone is not enough: its target must be offline too. With no mover status the
    // archive counts as reachable.
    return !(mover && mover->Level() == "red" && !mover->TargetOnline);
}

// Records the newest frame of the card as the limit of what has been handled. Frames are compared
// by time and then by name, so two with the same time still have a fixed order.
void MainViewModel::MoveCardBoundary() {
    std::shared_ptr<JobArchive> archive = s_->Archive();
    if (!snapshots_ || !archive) return;
    std::optional<CardFrame> newest;
    {
        // The snapshot table is shared, so it is read under its lock. The newest frame is copied
        // out, and the archive is called after the lock is released.
        std::lock_guard lock(snapshots_->Lock);
        for (const auto& [path, f] : snapshots_->ByPath)
            if (!newest || std::tie(f->MtimeUtc, f->Name) > std::tie(newest->MtimeUtc, newest->Name))
                newest = CardFrame{f->Path, f->Name, f->MtimeUtc, 0, std::nullopt};
    }
    // An empty snapshot table leaves the stored boundary as it is.
    if (!newest) return;
    // The boundary only moves forwards: an older card leaves it alone.
    if (CardWatcher::IsNew(*newest, archive->GetBoundary("kart")))
        archive->SetBoundary(TimeStamp::InLocalZone(newest->MtimeUtc), newest->Name, "kart");
}

// Only automatic runs signal their end. OutputAsync calls this before its own done callback.
void MainViewModel::AfterOutput() {
    if (s_->Args().Auto) UiTask::Post(this, [this] { emit AutoDone(); });
}

// Requests sending only for a job that has photos and an archive row.
void MainViewModel::DigitalSend() {
    std::shared_ptr<JobArchive> archive = s_->Archive();
    if (!job_ || job_->Images.empty() || !archive) return;
    const std::optional<JobRow> row = archive->Get(job_->No);
    if (!row) return;
    // Unsaved edits are written first. If that fails, the error is shown and nothing is sent, so
    // an outdated version does not go out.
    if (job_->EditsDirty) {
        try {
            s_->SaveEdits(*job_);
        } catch (const std::exception& e) {
            SetErrorText(Q(std::string("Düzeltmeler kaydedilemedi: ") + e.what()));
            return;
        }
    }
    emit DigitalSendRequested(*row);
}

// Returns to the review step, but only when there are photos to review.
void MainViewModel::GoFix() {
    if (job_ && !job_->Images.empty()) GoReview();
}

}  // namespace selvano
