// The automatic walk-through: the operator's steps one after the other on
// the UI thread, with timer waits and a named screenshot at every stage.

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>

#include "app/host/task.h"
#include "app/services/job_service.h"
#include "app/services/log.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

// A null image counts as no preview, which is why clearing the preview is enough to make a later
// wait hold out for a new one.
bool HasPreview(const PrintVM* print) { return !print->Preview().isNull(); }

// The match is exact and case-sensitive; an empty or unknown word falls through to Pdf.
OutputKind OutputOf(const std::string& word) {
    if (word == "print") return OutputKind::Print;
    if (word == "jpeg") return OutputKind::Jpeg;
    if (word == "tiff") return OutputKind::Tiff;
    return OutputKind::Pdf;
}

// Rounds up to whole seconds, so a short limit never reads as 0 s: 60000 gives "60 s" and 1500
// gives "2 s".
std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

}  // namespace

// The walk-through's state between its waits; it deletes itself when it
// ends. Every wait is bounded: a stage that does not arrive in time ends the
// walk-through with a failure naming it.
class AutoWalk : public QObject {
public:
    using Next = std::function<void()>;

    // As a child of the view model the walk cannot outlive it, which keeps the vm_ reference
    // usable in the later stages.
    AutoWalk(MainViewModel& vm, MainViewModel::Done done) : QObject(&vm), vm_(vm), done_(std::move(done)) {}

    void Start() {
        const AppArgs& args = vm_.s_->Args();
        // A negative Think counts as 0. Even then the first stage runs from the event loop, after
        // AutoAsync has returned.
        Guard([&] { Wait(std::max(args.Think, 0), [this] { Groups(); }); });
    }

private:
    const AppArgs& Args() const { return vm_.s_->Args(); }
    const MainViewModel::AutoLimits& Limits() const { return vm_.AutoWaits; }

    // Runs a stage; what it throws ends the walk-through.
    void Guard(const std::function<void()>& stage) {
        // Stages run from timer and hook callbacks, where nobody up the stack would handle an
        // exception, so each continuation has to pass through here. A stage called directly by
        // another is covered by the caller's guard.
        try {
            stage();
        } catch (...) {
            Finish(std::current_exception());
        }
    }

    void Wait(int ms, Next next) {
        // With this as the context object, a pending timer is dropped when the walk is destroyed.
        QTimer::singleShot(std::max(ms, 0), this, [this, next = std::move(next)] { Guard(next); });
    }

    void Snap(const std::string& name, Next next) {
        // The hook may call back after the walk is gone, and unlike a timer it has no context
        // object, so the QPointer is checked before anything else is touched.
        vm_.Snap(name, [this, self = QPointer<AutoWalk>(this), next = std::move(next)](std::exception_ptr failure) {
            if (!self) return;
            if (failure) return Finish(failure);
            Guard(next);
        });
    }

    // Checks every 100 ms until ready; fails after limitMs.
    void Until(std::function<bool()> ready, std::string what, int limitMs, Next next, int waited = 0) {
        // Readiness is tested before the limit, so a result that arrives by the last check still
        // counts. The waited time is the sum of the nominal steps, not a clock reading: a limit of
        // 250 is checked at 0, 100, 200 and 300, and fails at 300.
        if (ready()) return next();
        if (waited >= limitMs) throw InvalidOperationError("otomatik: " + what + " " + Seconds(limitMs) + " içinde gelmedi");
        Wait(100, [this, ready = std::move(ready), what = std::move(what), limitMs, next = std::move(next), waited] {
            Until(ready, what, limitMs, next, waited + 100);
        });
    }

    void Finish(std::exception_ptr failure) {
        // If done itself throws inside a guarded stage, Guard calls this again; the flag, set
        // before done runs, keeps the end from being reported twice.
        if (finished_) return;
        finished_ = true;
        MainViewModel::Done done = std::move(done_);
        // Deletion is deferred because member functions and lambdas of this object are still on
        // the call stack here.
        deleteLater();
        if (done) done(failure);
    }

    // 2-3: the person rows of a family first, then the frames.
    void Groups() {
        if (vm_.Step() == workflow::Step::Groups) {
            Snap("e1b-kisiler", [this] {
                vm_.Next();
                Wait(400, [this] { Snap("e1-kareler", [this] { Eyes(); }); });
            });
            return;
        }
        Snap("e1-kareler", [this] { Eyes(); });
    }

    // 4: the eyes at 100 % only when pictures are kept.
    void Eyes() {
        // Without pictures the walk goes straight on, and compare mode and zoom stay untouched.
        if (!Args().Shots) return Package();
        vm_.SetCompareMode(true);
        vm_.ZoomEyes();
        Snap("e1-gozler-100", [this] {
            vm_.ZoomFit();
            vm_.SetCompareMode(false);
            Wait(200, [this] { Package(); });
        });
    }

    // 5-7.
    void Package() {
        vm_.Next();
        // A source whose frames show no face never reaches the package step:
        // nothing would ever be processed, so the walk-through ends here.
        if (vm_.Step() == workflow::Step::Compare) {
            // Still being on the compare step is a failure only without a selected face; otherwise
            // the walk goes on.
            const FrameVM* selected = vm_.Selected();
            if (!selected || !selected->HasFace())
                throw InvalidOperationError("otomatik: yüz yok" +
                                            (selected ? " (" + selected->Frame().Name + ")" : std::string()));
        }
        // An id that matches no card is not an error: the current choice simply stays.
        if (const std::optional<std::string>& id = Args().Package) {
            for (PackageCardVM* card : vm_.Packages()->As<PackageCardVM>())
                if (card->Def().Id == *id) {
                    vm_.ChoosePackage(card);
                    break;
                }
        }
        Snap("e3-paket", [this] {
            vm_.Next();
            Processing(0);
        });
    }

    // 8: processing ends in the review or straight on the print screen.
    void Processing(int waited) {
        switch (vm_.Step()) {
            case workflow::Step::Package:
                // Tested before the time limit, so a reported failure ends the walk at once
                // instead of using up the whole wait.
                if (vm_.ProcessingLevel() == QLatin1String("red")) {
                    Log::Write("otomatik: işlenemedi — " + vm_.ProcessingText().toStdString());
                    throw InvalidOperationError("otomatik: işlenemedi");
                }
                if (waited >= Limits().ProcessingMs)
                    throw InvalidOperationError("otomatik: işleme " + Seconds(Limits().ProcessingMs) + " içinde bitmedi");
                // Polling through a timer leaves the UI thread free for the background results
                // that are posted to it and move the step on.
                Wait(100, [this, waited] { Processing(waited + 100); });
                return;
            case workflow::Step::Review:
                Snap("e2-isle", [this] {
                    vm_.Next();
                    PrintScreen();
                });
                return;
            default: PrintScreen(); return;
        }
    }

    // 9.
    void PrintScreen() {
        Until([this] { return HasPreview(vm_.Print()); }, "baskı önizlemesi", Limits().ScreenMs, [this] {
            vm_.Print()->SetCustomerName(QStringLiteral("Deneme Müşteri"));
            Snap("e4-bas", [this] { EditDemo(); });
        });
    }

    // 10: light, mask, retouch and guide edits, saved back to printing.
    void EditDemo() {
        if (!Args().EditDemo || !vm_.Job()) return Output();
        vm_.GoFix();
        Wait(300, [this] {
            const JobContext* job = vm_.Job();
            if (job && job->Result && job->Result->Recipe) {
                const GeometryInfo& g = job->Result->Recipe->Geometry;
                // Copied, because the coming edits may replace the job's result. The size checks
                // allow the later stages to index x and y; without usable geometry the mask,
                // retouch and guide stages are skipped.
                if (g.HeadPx > 0 && g.EyeMid.size() == 2 && g.Chin.size() == 2 && g.Crown.size() == 2) geometry_ = g;
            }
            ReviewVM* review = vm_.Review();
            review->SetTabIndex(1);
            review->SetExposure(0.3);
            review->SetTemperature(0.2);
            WaitRender([this] { Snap("e2-isik", [this] { geometry_ ? Mask() : EditsSaved(); }); });
        });
    }

    void Mask() {
        const GeometryInfo& g = *geometry_;
        const double h = g.HeadPx;
        ReviewVM* review = vm_.Review();
        review->SetTabIndex(2);
        review->SetBrushAdd(false);
        // Offsets scale with the head height. With HeadPx 400, EyeMid (600, 700) and chin y 900,
        // the stroke runs from (160, 900) to (200, 1020) with radius 20.
        const std::vector<float> points{static_cast<float>(g.EyeMid[0] - 1.1 * h), static_cast<float>(g.Chin[1]),
                                        static_cast<float>(g.EyeMid[0] - h), static_cast<float>(g.Chin[1] + 0.3 * h)};
        vm_.AddStroke(points, false, 0.05 * h);
        WaitRender([this] { Snap("e2-maske", [this] { Retouch(); }); });
    }

    void Retouch() {
        const GeometryInfo& g = *geometry_;
        ReviewVM* review = vm_.Review();
        review->SetTabIndex(3);
        review->SetSkinSmooth(0.3);
        // With the same numbers the spot lands at (660, 800).
        vm_.AddSpot(g.EyeMid[0] + 0.15 * g.HeadPx, g.EyeMid[1] + 0.25 * g.HeadPx);
        WaitRender([this] { Snap("e2-rotus", [this] { Guide(); }); });
    }

    void Guide() {
        const GeometryInfo& g = *geometry_;
        vm_.Review()->SetTabIndex(4);
        vm_.MoveGuide(QStringLiteral("crown"), g.Crown[1] - 0.03 * g.HeadPx);
        WaitRender([this] { Snap("e2-kilavuz", [this] { EditsSaved(); }); });
    }

    void EditsSaved() {
        if (const JobContext* job = vm_.Job()) Log::Write("düzeltme demosu: " + JobService::EditSummary(job->Edit));
        // The old preview must go before Next, or the wait below would be satisfied at once and
        // the picture would show the unedited print.
        vm_.Print()->SetPreview(QImage());
        vm_.Next();
        Until([this] { return vm_.Step() == workflow::Step::Print && HasPreview(vm_.Print()); },
              "düzeltilmiş baskı önizlemesi", Limits().ScreenMs,
              [this] { Snap("e4-duzeltilmis", [this] { Output(); }); });
    }

    // The review's render: 150 ms, then at most 200 × 50 ms while it runs.
    void WaitRender(Next next, int tries = -1) {
        // The default of -1 marks the first call, which gives the render time to start before the
        // busy text is read.
        if (tries < 0) return Wait(150, [this, next = std::move(next)] { WaitRender(next, 0); });
        // Depends on the wording of the busy text; if its beginning changes, this wait ends at the
        // first look.
        const bool busy = vm_.Review()->BusyText().startsWith(QStringLiteral("Uygulanıyor"));
        // Running out of tries is no failure: after about 10 s the walk goes on regardless.
        if (!busy || tries >= 200) return next();
        Wait(50, [this, next = std::move(next), tries] { WaitRender(next, tries + 1); });
    }

    // 11-12: the output, then the last picture. An output that did not
    // close the job failed (or was refused) and fails the walk-through.
    void Output() {
        const JobContext* job = vm_.Job();
        if (!job) throw InvalidOperationError("otomatik: çıktı için iş yok");
        // The number is copied because the job may be closed before the output ends.
        const std::string no = job->No;
        vm_.autoJobs_.push_back(QString::fromStdString(no));
        // The callback holds only this shared flag, so it may run even after the walk is gone.
        auto ended = std::make_shared<bool>(false);
        vm_.OutputAsync(OutputOf(Args().Output), [ended] { *ended = true; });
        Until([ended] { return *ended; }, "çıktı", Limits().OutputMs, [this, no] {
            std::optional<std::string> failed;
            // The same number still open means failure; no job, or another number such as the next
            // person's, means success.
            if (vm_.Job() && vm_.Job()->No == no)
                failed = "otomatik: çıktı yapılamadı — " + vm_.Print()->Message().toStdString();
            // The last picture is taken on failure too, and only then is the error thrown.
            Snap("bitti", [this, failed] {
                if (failed) throw InvalidOperationError(*failed);
                Finish(nullptr);
            });
        });
    }

    MainViewModel& vm_;
    MainViewModel::Done done_;
    std::optional<GeometryInfo> geometry_;
    bool finished_ = false;
};

void MainViewModel::Snap(const std::string& name, Done taken) {
    // Without a hook the next stage runs directly within this call.
    if (!ShotHook) return taken(nullptr);
    ShotHook(name, std::move(taken));
}

void MainViewModel::AutoAsync(Done done) {
    auto* walk = new AutoWalk(*this, std::move(done));
    walk->Start();
}

void MainViewModel::FailAuto(const std::string& message) {
    // Shares autoStarted_ with StartAuto, so whichever comes first decides and the other does
    // nothing.
    if (autoStarted_ || !s_->Args().Auto) return;
    autoStarted_ = true;
    Log::Write("otomatik çalıştırma başarısız — " + message);
    emit AutoFinished(false, QString::fromStdString(message));
}

void MainViewModel::StartAuto() {
    if (autoStarted_ || !s_->Args().Auto) return;
    autoStarted_ = true;
    Log::Write("otomatik çalıştırma başlıyor");
    AutoAsync([this](std::exception_ptr failure) {
        if (failure) {
            const std::string message = TaskFailures::Message(failure);
            Log::Write("otomatik çalıştırma başarısız — " + message);
            emit AutoFinished(false, QString::fromStdString(message));
            return;
        }
        emit AutoFinished(true, {});
    });
}

}  // namespace selvano
