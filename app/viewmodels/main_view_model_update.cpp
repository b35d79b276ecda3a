// The update bar: the update service's phase as texts and one action.

#include "app/host/task.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "update/update_service.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The command hands over a done callback, which ApplyUpdate must call on each path for the command
// to end.
Command* MainViewModel::ApplyUpdateCommand() {
    return AsyncCmd("ApplyUpdate", [this](const QVariant&, std::function<void()> done) { ApplyUpdate(std::move(done)); });
}

Command* MainViewModel::DismissUpdateCommand() {
    return Cmd("DismissUpdate", [this](const QVariant&) { DismissUpdate(); });
}

void MainViewModel::HookUpdates() {
    UpdateService* updates = s_->Updates();
    if (!updates || updateHook_) return;
    // The service may call a handler it took before the hook went: the guard
    // is taken here, on this view model's thread, and checked there.
    const std::size_t id = updates->Subscribe(
        [self = QPointer<QObject>(this), this] { UiTask::Post(self, [this] { RefreshUpdate(); }); });
    // This pointer owns no object and exists for its deleter. shared_ptr runs a deleter even on a
    // null pointer, which unique_ptr would not, so dropping the last owner ends the subscription.
    updateHook_ = std::shared_ptr<void>(nullptr, [updates, id](void*) { updates->Unsubscribe(id); });
    // The handler reports only later changes, so the state already reached is shown once here.
    RefreshUpdate();
}

// Writes the service's state into the title, action, notes and hint. When there is nothing to
// offer, only the title is emptied; the other texts keep their last values.
void MainViewModel::RefreshUpdate() {
    UpdateService* updates = s_->Updates();
    if (!updates) return;
    // One copy serves the whole method, so the checks and the texts below speak of the same moment
    // even if the service moves on.
    const UpdateState state = updates->State();
    // A dismissed version stays away in each phase, while another one shows: after dismissing 2.1
    // the bar is empty for 2.1 and comes back for 2.2. An empty dismissedUpdateVersion_ equals no
    // version.
    if (!state.PendingManifest || state.Phase == UpdatePhase::Idle || state.Phase == UpdatePhase::Downloading ||
        state.PendingManifest->Version == dismissedUpdateVersion_) {
        SetUpdateTitle({});
        return;
    }
    const QString version = Q(state.PendingManifest->Version);
    switch (state.Phase) {
        case UpdatePhase::Ready:
            SetUpdateTitle(QStringLiteral("Selvano ") + version + QStringLiteral(" hazır"));
            SetUpdateAction(QStringLiteral("Yeniden başlat ve güncelle"));
            break;
        case UpdatePhase::ManualOnly:
            SetUpdateTitle(QStringLiteral("Selvano ") + version + QStringLiteral(" yayımlandı"));
            SetUpdateAction(QStringLiteral("İndirme sayfasını aç"));
            break;
        // Available comes here, and its action text matches the download that ApplyUpdate starts
        // in that phase.
        default:
            SetUpdateTitle(QStringLiteral("Selvano ") + version + QStringLiteral(" yayımlandı"));
            SetUpdateAction(QStringLiteral("İndir ve güncelle"));
            break;
    }
    SetUpdateNotes(Q(state.PendingManifest->NotesTr));
    // While an action runs, the hint holds its progress text, and a state change reported by the
    // service must not wipe it.
    if (!m_UpdateBusy) SetUpdateHint(QStringLiteral(""));
}

// Tells whether a restart would interrupt the user. ApplyUpdate asks it before it installs.
bool MainViewModel::WorkInProgress() const {
    if (m_Processing || print_->Busy()) return true;
    switch (m_Step) {
        // These four steps count as work by themselves, with or without unsaved edits.
        case workflow::Step::Groups:
        case workflow::Step::Compare:
        case workflow::Step::Package:
        case workflow::Step::Review: return true;
        // On the other steps only a job with EditsDirty set counts; without a job there is nothing
        // to lose.
        default: return job_ && job_->EditsDirty;
    }
}

// Does what the current phase allows: downloads, installs and restarts, or opens the download
// page. Each path ends in finish, directly or from a callback of the run it started.
void MainViewModel::ApplyUpdate(std::function<void()> done) {
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    UpdateService* updates = s_->Updates();
    // The busy flag turns away a second press while a download or a preparation is still running.
    if (!updates || m_UpdateBusy) return finish();
    // The result is set after the refresh, which clears the hint. A failure
    // that escapes the service ends the action like a message: the button
    // comes back.
    auto failed = [this, finish](std::exception_ptr failure) {
        UiFailure::Report(failure);
        // Lowered before the refresh, because RefreshUpdate leaves the hint alone while the flag
        // is set.
        SetUpdateBusy(false);
        RefreshUpdate();
        SetUpdateHint(Q("Güncelleme yapılamadı: " + TaskFailures::Message(failure)));
        finish();
    };
    // The phase is read anew at the press, so the action follows the service and not the button
    // text last shown.
    switch (updates->State().Phase) {
        case UpdatePhase::Available:
            SetUpdateBusy(true);
            SetUpdateHint(QStringLiteral("İndiriliyor…"));
            UiTask::Run<std::string>(
                this, [updates] { return updates->Download(); },
                std::function<void(std::string)>([this, finish](std::string message) {
                    SetUpdateBusy(false);
                    RefreshUpdate();
                    SetUpdateHint(Q(message));
                    finish();
                }),
                failed);
            return;
        case UpdatePhase::Ready:
            // Only this phase asks for idle work, since only here the program restarts; a download
            // may run beside a job.
            if (WorkInProgress()) {
                SetUpdateHint(QStringLiteral(
                    "Şu an süren bir iş var. İşi bitirip ilk ekrana dönünce güncelleyebilirsiniz — acelesi yok."));
                return finish();
            }
            SetUpdateBusy(true);
            SetUpdateHint(QStringLiteral("Güncelleme hazırlanıyor…"));
            UiTask::Run<std::optional<std::string>>(
                this, [updates] { return updates->PrepareAndLaunch(); },
                std::function<void(std::optional<std::string>)>([this, finish](std::optional<std::string> message) {
                    // A message means that the update was not launched, and the bar returns to its
                    // normal state. An empty result means that it was.
                    if (message) {
                        SetUpdateBusy(false);
                        RefreshUpdate();
                        SetUpdateHint(Q(*message));
                    } else {
                        SetUpdateHint(QStringLiteral("Selvano yeniden başlatılıyor…"));
                        // The busy flag stays set on this path, so no second action can start
                        // before the program ends. Ending it is left to the receiver of the
                        // signal.
                        emit ExitForUpdate();
                    }
                    finish();
                }),
                failed);
            return;
        case UpdatePhase::ManualOnly:
            // Nothing runs in the background here, so the busy flag is not touched.
            emit OpenDownloadPage();
            return finish();
        default: return finish();
    }
}

// Remembers the pending version, which RefreshUpdate then skips, and empties the title at once
// instead of waiting for the next refresh. With no pending version the memory is cleared.
void MainViewModel::DismissUpdate() {
    UpdateService* updates = s_->Updates();
    const UpdateState state = updates ? updates->State() : UpdateState{};
    if (state.PendingManifest)
        dismissedUpdateVersion_ = state.PendingManifest->Version;
    else
        dismissedUpdateVersion_.reset();
    SetUpdateTitle({});
}

// Checks on the user's request and reports in the banner, unlike ApplyUpdate, which reports in the
// hint.
void MainViewModel::CheckUpdatesManualAsync(std::function<void()> done) {
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    UpdateService* updates = s_->Updates();
    if (!updates) return finish();
    // Forgotten first, so a version dismissed earlier is offered again by the refresh after the
    // check.
    dismissedUpdateVersion_.reset();
    // The banner now carries the check's messages and must no longer count as the resume question.
    SetBannerIsResume(false);
    SetBannerText(QStringLiteral("Güncellemeler denetleniyor…"));
    UiTask::Run<std::string>(
        this, [updates] { return updates->Check(true); },
        std::function<void(std::string)>([this, finish](std::string message) {
            SetBannerText(Q(message));
            RefreshUpdate();
            finish();
        }),
        [this, finish](std::exception_ptr failure) {
            UiFailure::Report(failure);
            SetBannerText(Q("Güncellemeler denetlenemedi: " + TaskFailures::Message(failure)));
            // Refreshed after a failure too, since the forgotten dismissal may bring a pending
            // version back into the bar.
            RefreshUpdate();
            finish();
        });
}

}  // namespace selvano
