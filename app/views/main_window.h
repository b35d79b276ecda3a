#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/host/app_args.h"
#include "app/host/card_watcher.h"
#include "app/views/key_map.h"
#include "archive/index/job_archive.h"

class QDialog;
class QImage;
class QKeyEvent;
class QWidget;
class QQmlPropertyMap;
class QQuickItem;
class QQuickWindow;

namespace selvano {

// What the main window needs of the program around it. The program fills it
// from the main view model and the composition root; tests give fakes.
// Unset members do nothing.
struct MainWindowHooks {
    using Done = std::function<void(std::exception_ptr)>;

    // The view model's start-up; done runs on the UI thread.
    std::function<void(Done)> InitAsync;
    // Opens a folder as the source; done runs on the UI thread.
    std::function<void(const std::string& folder, Done)> OpenFolder;
    // The card watcher's reactions, called on the UI thread.
    std::function<void(const CardSource&)> CardInserted;
    std::function<void(const CardSource&)> CardRemoved;
    // Starts the update service's background loop.
    std::function<void()> StartUpdates;
    // The watcher over a hot folder; none: the real one.
    std::function<std::unique_ptr<CardWatcher>(const std::optional<std::string>& hotFolder)> MakeWatcher;
    // The hot_folder setting.
    std::optional<std::string> HotFolder;
    // Applies a theme word ("light", "dark", none for the system's) and stores
    // it in the settings.
    std::function<void(const std::optional<std::string>&)> SetTheme;
    // Menu entries whose windows live elsewhere.
    std::function<void()> Archive, ArchiveSettings, Settings, Repair, CheckUpdates;
    // The digital delivery dialog for the current job's row.
    std::function<void(const JobRow&)> DigitalSend;
    // The program's version for the about box.
    QString Version;
    // The windows of the automatic run's extra screenshots, shown by the
    // caller of the maker; none: that screenshot is left out (logged).
    std::function<QWidget*(const QString& search)> ArchiveWindowFor;
    std::function<QWidget*(const QString& section)> SettingsWindowFor;
    // The extra screenshots' reprints and delivery files on the jobs this run
    // made; blocks, run on a background task.
    std::function<void(const QStringList& ownJobs)> ExtraArchiveWork;
};

// The one main window: the QML layout bound to the main view model ("vm"),
// the start sequence once it has opened, the card watcher, the menu handlers,
// full screen for the customer view, the keyboard map, the update exit and
// closing.
//
// UI thread only. The card watcher's events are posted to the UI thread
// before anything is touched.
class MainWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString WebSite READ WebSite CONSTANT)

public:
    // The maker's web site; the download page is its "indir/".
    static QString WebSite();
    // The banner after an index repair: "Arşiv onarıldı: 10/12 iş dizine
    // yeniden yazıldı", then the hash counts and the unreadable folders when
    // there are any.
    static std::string RepairText(const RepairReport& report);

    // Builds the layout (not yet shown) at the --size size. theme: the colours
    // by key ("SvBg", "SvBgBrush", ...), kept up to date by the theme.
    MainWindow(QObject* viewModel, QQmlPropertyMap* theme, AppArgs args, MainWindowHooks hooks,
               QObject* parent = nullptr);
    ~MainWindow() override;

    QQuickWindow* Window() const { return window_; }
    QObject* ViewModel() const { return vm_; }
    QQmlApplicationEngine& Engine() { return engine_; }

    // Shows the window (maximised with --maximized); the start sequence runs
    // once it has opened.
    void Show();
    // The window's picture at one pixel per unit.
    QImage Grab() const;

    // Screenshots of the automatic run (with --shots, else taken at once
    // without a file): <W>x<H>-<acik|koyu>-<NN>-<name>.png in the shots
    // folder, numbered in the order taken. taken runs when the file is saved
    // or with the failure.
    void TakeShot(const std::string& name, MainWindowHooks::Done taken);
    // Another window, at its own size; the folder must exist.
    void ShotOf(QWidget* window, const std::string& name, MainWindowHooks::Done taken);
    // After the walk-through: the archive operations, the archive window and
    // three settings sections.
    void ExtraShots(MainWindowHooks::Done done);
    int ShotCount() const { return shots_; }
    static constexpr int AutoRunLimitMs = 20 * 60 * 1000;
    // The program's exit code: not zero once the automatic run failed.
    int ExitCode() const { return exitCode_; }

    // A menu, drop-down list or other popup of the layout is open: keys are
    // its own then.
    bool PopupOpen() const;
    // The layer the open popups sit on; none before the first popup.
    QQuickItem* Overlay() const;
    bool WrapMenuUp(const QKeyEvent& key);
    // Alt with the marked letter of a menu title opens that menu; false for
    // any other key.
    bool OpenMenuByLetter(const QKeyEvent& key);
    // Where the folder picker starts: the last folder opened, else the hot
    // folder, else the home folder.
    QString PickerStart() const;

    // The compare view's selected viewer, none without one.
    QObject* SelectedViewer() const;

    // The card watcher, none until the start sequence created it.
    CardWatcher* Watcher() const { return watcher_.get(); }

    // The keyboard map's context as the window and the view model hold it now,
    // and carrying out an action.
    KeyMap::Context KeyContext() const;
    void Apply(const KeyMap::Action& action);
    // A key event's key by its place on the keyboard.
    static KeyMap::Input Translate(const QKeyEvent& event);
    // The X11 key codes of the keys named by their place: the main-block
    // digits, the two bracket keys, the comma key and the keypad digits
    // (Other for the rest).
    static KeyMap::Key ByScanCode(quint32 code);

    Q_INVOKABLE void OnOpenFolder();
    Q_INVOKABLE void OnArchiveSettings();
    Q_INVOKABLE void OnSettings();
    Q_INVOKABLE void OnExit();
    // Ctrl+N and the menu's "Yeni iş": one key, except when the open job's
    // processed photos have no output yet; then it asks once.
    Q_INVOKABLE void OnNewJob();
    Q_INVOKABLE void OnThemeLight() { SetTheme("light"); }
    Q_INVOKABLE void OnThemeDark() { SetTheme("dark"); }
    Q_INVOKABLE void OnThemeSystem() { SetTheme(std::nullopt); }
    Q_INVOKABLE void OnArchive();
    Q_INVOKABLE void OnRepair();
    Q_INVOKABLE void OnCheckUpdates();
    Q_INVOKABLE void OnWebsite();
    Q_INVOKABLE void OnAbout();
    // Logs "menü açıldı: Görünüm" or "menü kapandı: Görünüm".
    Q_INVOKABLE void OnMenuShown(const QString& title, bool shown);
    void SetTheme(const std::optional<std::string>& value);

signals:
    // The start sequence has run to its end (the watcher exists, --folder was
    // asked for).
    void Started();
    // The window has closed: the watcher is gone and the closing line logged.
    void Closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void OnCustomerViewChanged();
    void OnExitForUpdate();
    void OnSourceCleared();
    void OnOpenDownloadPage();
    void OnAutoFinished(bool ok, const QString& message);
    void OnDigitalSend(const selvano::JobRow& row);

private:
    void Start();
    void AfterInit(std::exception_ptr failure);
    void OnClosed();
    std::string ShotPath(const std::string& name);
    // Ends an automatic run: with --exit the window closes shortly after.
    void EndAuto(bool ok);
    // With --auto --exit: a run that has not ended after AutoRunLimitMs
    // fails, so it can never hang.
    void WatchAuto();
    // Runs a view-model command ("NextCommand") or, without one, the method.
    void Run(const char* command, const char* method = nullptr);

    QObject* vm_;
    AppArgs args_;
    MainWindowHooks hooks_;
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
    std::unique_ptr<CardWatcher> watcher_;
    bool started_ = false;
    bool closed_ = false;
    int shots_ = 0;
    int exitCode_ = 0;
    bool autoEnded_ = false;
    std::optional<std::string> lastFolder_;
    // The open "Yeni iş" question; one at a time.
    QPointer<QDialog> newJobQuestion_;
};

}  // namespace selvano
