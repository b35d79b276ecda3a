/*
 * Builds the main view model and the main window and joins them through a set of callbacks, the
 * hooks. A menu entry calls its hook, which forwards to the view model or the services, or opens a
 * further window. Work that ends later reports back to the view model's banner, error or archive
 * line. Since such work may outlast this object, callbacks that need it hold a QPointer and check
 * it. Construction and destruction follow a fixed order, because window and hooks use the view
 * model by raw pointer.
 */
#include "app/ui/desk_window.h"

#include <QDialog>

#include <vector>

#include "app/ui/host_services.h"
#include "app/host/program.h"
#include "app/services/auto_archive.h"
#include "app/services/log.h"
#include "app/viewmodels/ui_async.h"
#include "app/windows/archive_dialog.h"
#include "app/windows/archive_window.h"
#include "app/windows/digital_send_dialog.h"
#include "app/windows/settings_window.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Shows a window of the main window modally and runs after once it has
// closed; the main window's handlers never wait inside a nested loop.
void ShowModal(QDialog* dialog, std::function<void(QDialog&)> after = {}) {
    // The dialog frees itself after closing, so callers pass a fresh one and keep no pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // finished comes before the deferred deletion, so after may still read the result and the
    // fields of the dialog.
    if (after) QObject::connect(dialog, &QDialog::finished, dialog, [dialog, after] { UiFailure::Guard([&] { after(*dialog); }); });
    // Returns at once; whatever depends on the answer belongs in after.
    dialog->open();
}

}  // namespace

std::string DeskWindow::ArchiveChangeLine(const AppSettings& settings) {
    const BufferPolicy policy = settings.BufferPolicy;
    const char* name = policy == BufferPolicy::DeleteAfterVerify ? "DeleteAfterVerify"
                       : policy == BufferPolicy::Fifo            ? "Fifo"
                                                                 : "Keep";
    return "arşiv ayarı değişti: " + settings.ArchiveRoot + " · " + name;
}

DeskWindow::DeskWindow(AppServices& services, QQmlPropertyMap* theme,
                       std::function<void(const std::optional<std::string>&)> applyTheme, QObject* parent)
    : QObject(parent), services_(services) {
    // First, because Hooks and the window's constructor both take its raw pointer.
    vm_ = std::make_unique<MainViewModel>(std::make_shared<HostServices>(services));
    window_ = std::make_unique<MainWindow>(vm_.get(), theme, services.Args, Hooks(std::move(applyTheme)));
    // Set last; it reads window_ at the time of the call, so the view model needs to know nothing
    // of the window before.
    vm_->SelectedViewerHook = [this] { return window_->SelectedViewer(); };
}

DeskWindow::~DeskWindow() {
    // The pointer is null when the user has already closed the archive window. After it the main
    // window goes, and the view model last, since both windows' callbacks reach into it.
    if (archiveWindow_) delete archiveWindow_.data();
    window_.reset();
    vm_.reset();
}

void DeskWindow::ArchiveReopened(const std::optional<StartupReport>& report) {
    const AppSettings settings = services_.Settings.Get();
    const std::optional<std::string> error = services_.ArchiveError();
    // Without an error the empty string clears what an earlier attempt left in the error bar.
    vm_->SetErrorText(error ? Q(*error) : QString());
    Log::Write(ArchiveChangeLine(settings));
    // With the index open the line reads as at start-up, so an unreachable
    // root says so; without one it names the configured root.
    if (services_.Archive())
        vm_->UpdateArchiveText();
    else
        vm_->SetArchiveText(Q("Arşiv: " + (report && report->ArchiveBase ? *report->ArchiveBase : settings.ArchiveRoot)));
}

MainWindowHooks DeskWindow::Hooks(std::function<void(const std::optional<std::string>&)> applyTheme) {
    // Local copies, so that hooks needing only these two capture them and not this.
    MainViewModel* vm = vm_.get();
    AppServices& services = services_;
    MainWindowHooks hooks;
    hooks.InitAsync = [vm](MainWindowHooks::Done done) { vm->InitAsync(std::move(done)); };
    hooks.OpenFolder = [this, vm](const std::string& folder, MainWindowHooks::Done done) {
        // The callback may come after this object is gone. FolderFailed is then skipped, while
        // done is called in either case, with a null failure on success.
        QPointer<DeskWindow> self(this);
        vm->OpenFolder(folder, [self, done = std::move(done)](std::exception_ptr failure) {
            if (failure && self && self->FolderFailed) self->FolderFailed(failure);
            if (done) done(failure);
        });
    };
    hooks.CardInserted = [vm](const CardSource& source) { vm->OnCardInserted(source); };
    hooks.CardRemoved = [vm](const CardSource& source) { vm->OnCardRemoved(source); };
    hooks.StartUpdates = [&services] { services.Updates().StartBackground(); };
    hooks.CheckUpdates = [vm] { vm->CheckUpdatesManualAsync(); };
    // A value and not a callback: the folder as the settings have it while the window is being
    // built.
    hooks.HotFolder = services.Settings.Get().HotFolder;
    hooks.SetTheme = [applyTheme = std::move(applyTheme), &services](const std::optional<std::string>& value) {
        // The colours switch first, then the word is stored. None is stored as none, so the next
        // start follows the system again.
        if (applyTheme) applyTheme(value);
        services.Settings.Change([&value](AppSettings& settings) { settings.Theme = value; });
    };
    hooks.Repair = [vm, &services] {
        // The task captures its own share, so this archive object lives until the repair is
        // through even if the index is opened again meanwhile. With no archive open the entry does
        // nothing.
        std::shared_ptr<JobArchive> archive = services.Archive();
        if (!archive) return;
        UiTask::Run<RepairReport>(vm, [archive] { return archive->Repair(); }, [vm](RepairReport report) {
            // The flag is lowered along with each plain message, else one left by an earlier
            // banner would apply to this text.
            vm->SetBannerIsResume(false);
            vm->SetBannerText(QString::fromStdString(MainWindow::RepairText(report)));
        });
    };
    // At most one archive window, beside the main window; its messages go
    // to the main window's banner.
    hooks.Archive = [this, vm] {
        // The QPointer turns null once the closed window has deleted itself, so the next call
        // makes a new one; until then the existing window comes to the front.
        if (archiveWindow_) {
            archiveWindow_->raise();
            archiveWindow_->activateWindow();
            return;
        }
        archiveWindow_ = new ArchiveWindow();
        archiveWindow_->setAttribute(Qt::WA_DeleteOnClose);
        // With vm as the receiver the connection ends together with the view model.
        QObject::connect(archiveWindow_, &ArchiveWindow::Message, vm, [vm](const QString& text) {
            vm->SetBannerIsResume(false);
            vm->SetBannerText(text);
        });
        archiveWindow_->show();
    };
    hooks.ArchiveSettings = [this, vm, &services] {
        ShowModal(new ArchiveDialog(services.Settings), [this, vm, &services](QDialog& dialog) {
            // A cancelled dialog leaves the open index alone.
            if (dialog.result() != QDialog::Accepted) return;
            // The new root and policy take effect with the index opened again.
            QPointer<DeskWindow> self(this);
            // Opening yields a report that goes to ArchiveReopened, unless this object has gone in
            // the meantime. The services are captured by reference and must still be there when
            // the task runs.
            UiTask::Run<std::optional<StartupReport>>(
                vm, [&services] { return services.OpenArchive(); },
                std::function<void(std::optional<StartupReport>)>([self](std::optional<StartupReport> report) {
                    if (self) self->ArchiveReopened(report);
                }));
        });
    };
    hooks.Settings = [vm, &services] {
        SettingsWindowOptions options;
        options.Updates = &services.Updates();
        ShowModal(new SettingsWindow(std::nullopt, std::move(options)), [vm](QDialog& dialog) {
            // The cast holds because the dialog handed back is the one created here. The flag is
            // read whatever the dialog's result, so changed packages are reloaded after a cancel
            // too.
            if (static_cast<SettingsWindow&>(dialog).PackagesChanged) vm->ReloadPackages();
        });
    };
    hooks.DigitalSend = [](const JobRow& row) { ShowModal(new DigitalSendDialog(row)); };
    hooks.Version = QString::fromStdString(Program::Version());
    // The windows of the automatic run's extra screenshots, shown beside
    // the main window; the run closes them.
    hooks.ArchiveWindowFor = [](const QString& search) -> QWidget* {
        // No delete on close here, unlike the menu's window: the returned pointer stays valid
        // after closing, and the caller has to delete it.
        auto* window = new ArchiveWindow(search);
        window->show();
        return window;
    };
    hooks.SettingsWindowFor = [&services](const QString& section) -> QWidget* {
        SettingsWindowOptions options;
        options.Updates = &services.Updates();
        auto* window = new SettingsWindow(section, std::move(options));
        window->show();
        return window;
    };
    hooks.ExtraArchiveWork = [&services](const QStringList& ownJobs) {
        std::vector<std::string> jobs;
        for (const QString& no : ownJobs) jobs.push_back(no.toStdString());
        // Needs a loaded catalogue, as the pointer is dereferenced; ownJobs arrives as Qt strings
        // and is passed on as std::string.
        AutoArchive::Exercise(services.Archives(), *services.Catalog(), jobs);
    };
    return hooks;
}

}  // namespace selvano
