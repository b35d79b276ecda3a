/*
 * Loads the QML main window and joins it to the view model and to the host's hooks. Show queues
 * Start, which runs the initialisation hook; AfterInit then makes the card watcher, opens the
 * folder given at start and raises Started. Key presses arrive in eventFilter, are translated and
 * decided by KeyMap with a fresh context, and Apply carries the action out. The view model is
 * reached almost entirely by property and method names, so renaming one there breaks the link here
 * without a compile error. Closing disposes the watcher and logs peak memory once.
 */
#include "app/views/main_window.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "app/controls/controls.h"
#include "app/host/task.h"
#include "app/services/log.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "app/views/property_watch.h"
#include "app/windows/confirm.h"
#include "app/views/text_presence.h"
#include "app/windows/about_window.h"

#ifndef SELVANO_WEB_SITE
// The address has to end with a slash, because OnOpenDownloadPage appends its page name directly.
#define SELVANO_WEB_SITE "https://selvano.example/"
#endif

namespace selvano {

namespace {

void ReportUiFailure(std::exception_ptr failure) { UiFailure::Report(failure); }

// Calls a handler, when there is one, logging what it throws.
void Guarded(const std::function<void()>& handler) {
    // The test makes an unset hook a silent no-op; calling an empty std::function would throw and
    // be logged as a failure.
    if (handler) UiFailure::Guard(handler);
}

// Accepts a null object and gives null for a missing property or one of another type, so lookups
// can be nested without checks in between.
QObject* ObjectProperty(const QObject* o, const char* name) {
    return o ? o->property(name).value<QObject*>() : nullptr;
}

// The number of entries of a list property: a string list, a variant list or
// a list model with "count".
int CountOf(const QVariant& v) {
    // Objects are tried first because a list model is one. An invalid variant falls through to an
    // empty list and counts 0, so a missing printer list reads as no printers.
    if (QObject* list = v.value<QObject*>()) return list->property("count").toInt();
    if (v.canConvert<QStringList>()) return static_cast<int>(v.toStringList().size());
    return static_cast<int>(v.toList().size());
}

// Searches by identity, not by content, through the model's invokable "get". If that call fails,
// the entry stays null and never matches, so the result is -1. KeyContext runs this search for
// each key press that gets that far, so its cost grows with the number of frames.
int IndexIn(QObject* frames, QObject* item) {
    if (!frames || !item) return -1;
    const int count = frames->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QObject* at = nullptr;
        QMetaObject::invokeMethod(frames, "get", Q_RETURN_ARG(QObject*, at), Q_ARG(int, i));
        if (at == item) return i;
    }
    return -1;
}

// Lets the constructor skip a connection when the view model lacks the signal, where connect would
// only print a warning. The signature is normalised first because indexOfSignal compares
// normalised text.
bool HasSignal(const QObject* o, const char* signature) {
    return o->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

}  // namespace

// Maps key codes to places on the keyboard, so digits and brackets work whatever character the
// layout types there. Codes 10 to 18 run parallel to D1 to D9: 13 gives D1 + 3, which is D4. This
// needs those enum values to stay consecutive. Letters, arrows, Enter and Esc are absent and give
// Other, which sends Translate on to Qt's key.
KeyMap::Key MainWindow::ByScanCode(quint32 code) {
    using K = KeyMap::Key;
    if (code >= 10 && code <= 18) return static_cast<K>(static_cast<int>(K::D1) + static_cast<int>(code - 10));
    switch (code) {
        case 19: return K::D0;
        case 34: return K::BracketOpen;
        case 35: return K::BracketClose;
        case 59: return K::Comma;
        case 90: return K::Kp0;
        case 87: return K::Kp1;
        // Named rather than left as Other, so Translate stops here. A keypad key that acts as an
        // arrow with Num Lock off therefore neither pans nor selects a frame.
        case 79: case 80: case 81: case 83: case 84: case 85: case 88: case 89: return K::KpOther;
        default: return K::Other;
    }
}

QString MainWindow::WebSite() { return QStringLiteral(SELVANO_WEB_SITE); }

std::string MainWindow::RepairText(const RepairReport& r) {
    std::string text = "Arşiv onarıldı: " + std::to_string(r.Imported) + "/" + std::to_string(r.Folders) +
                       " iş dizine yeniden yazıldı";
    // Both counts appear as soon as either is above zero: one mismatch and none missing reads
    // "uyuşmayan 1, eksik 0". With both at zero the whole clause is left out.
    if (r.ShaMismatch + r.ShaMissing >= 1)
        text += " · sağlama uyuşmayan " + std::to_string(r.ShaMismatch) + ", eksik " + std::to_string(r.ShaMissing);
    if (!r.Unreadable.empty()) text += " · okunamayan " + std::to_string(r.Unreadable.size());
    return text;
}

MainWindow::MainWindow(QObject* viewModel, QQmlPropertyMap* theme, AppArgs args, MainWindowHooks hooks,
                       QObject* parent)
    : QObject(parent), vm_(viewModel), args_(std::move(args)), hooks_(std::move(hooks)) {
    // Type registrations and context properties come before load, because load creates the QML
    // objects at once and their imports and first bindings look these names up.
    qmlRegisterType<TextPresence>("Selvano.Views", 1, 0, "TextPresence");
    qmlRegisterType<PropertyWatch>("Selvano.Views", 1, 0, "PropertyWatch");
    RegisterControls();
    engine_.rootContext()->setContextProperty(QStringLiteral("vm"), vm_);
    engine_.rootContext()->setContextProperty(QStringLiteral("Sv"), theme);
    engine_.rootContext()->setContextProperty(QStringLiteral("win"), this);
    engine_.load(QUrl(QStringLiteral("qrc:/qml/views/MainWindow.qml")));
    // load returns no result, so an empty root list is how a failure shows. A root that is not a
    // window ends the same way, and the throw keeps a window object without its window from coming
    // into being.
    if (!engine_.rootObjects().isEmpty()) window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
    if (!window_) throw std::runtime_error("ana pencere yüklenemedi");

    // The layout's minimum holds against --size too.
    window_->resize(std::max(args_.Width, window_->minimumWidth()), std::max(args_.Height, window_->minimumHeight()));
    window_->installEventFilter(this);

    // ShotHook is a plain member, not a property or signal, so this one link needs the concrete
    // type. The links below are tested by name, and a view model may offer just some of them.
    if (auto* main = qobject_cast<MainViewModel*>(vm_))
        main->ShotHook = [this](const std::string& name, MainViewModel::Done taken) { TakeShot(name, std::move(taken)); };
    if (vm_->metaObject()->indexOfMethod("HookUpdates()") >= 0) QMetaObject::invokeMethod(vm_, "HookUpdates");
    if (HasSignal(vm_, "AutoFinished(bool,QString)"))
        connect(vm_, SIGNAL(AutoFinished(bool,QString)), this, SLOT(OnAutoFinished(bool,QString)));
    if (HasSignal(vm_, "CustomerViewChanged()"))
        connect(vm_, SIGNAL(CustomerViewChanged()), this, SLOT(OnCustomerViewChanged()));
    if (HasSignal(vm_, "ExitForUpdate()")) connect(vm_, SIGNAL(ExitForUpdate()), this, SLOT(OnExitForUpdate()));
    if (HasSignal(vm_, "SourceCleared()")) connect(vm_, SIGNAL(SourceCleared()), this, SLOT(OnSourceCleared()));
    if (HasSignal(vm_, "OpenDownloadPage()"))
        connect(vm_, SIGNAL(OpenDownloadPage()), this, SLOT(OnOpenDownloadPage()));
    if (HasSignal(vm_, "DigitalSendRequested(selvano::JobRow)"))
        connect(vm_, SIGNAL(DigitalSendRequested(selvano::JobRow)), this, SLOT(OnDigitalSend(selvano::JobRow)));
}

MainWindow::~MainWindow() {
    // Covers destruction without a close event. After OnClosed this is a second Dispose on the
    // same watcher.
    if (watcher_) watcher_->Dispose();
}

void MainWindow::Show() {
    if (args_.Maximized)
        window_->showMaximized();
    else
        window_->show();
    // Queued so that start-up work begins from the event loop after Show has returned, not inside
    // it. A second Show queues Start again, and started_ turns that into a no-op.
    QMetaObject::invokeMethod(this, &MainWindow::Start, Qt::QueuedConnection);
}

QImage MainWindow::Grab() const { return window_->grabWindow(); }

QObject* MainWindow::SelectedViewer() const {
    // Looked up by object name on each call, so the result follows the layout as it stands now. It
    // is null while there is no "Compare" item or it has no selected viewer, and callers test for
    // that.
    QObject* compare = window_->findChild<QObject*>(QStringLiteral("Compare"));
    return ObjectProperty(compare, "selectedViewer");
}

void MainWindow::Start() {
    if (started_) return;
    started_ = true;
    Log::Write("pencere açıldı");
    if (!args_.Headless && !args_.Auto && !args_.NoUpdate) Guarded(hooks_.StartUpdates);
    if (args_.Auto && args_.Exit) WatchAuto();
    // Without an initialisation hook, start-up counts as done without failure and continues at
    // once.
    if (!hooks_.InitAsync) {
        AfterInit(nullptr);
        return;
    }
    try {
        // The hook can fail in two ways, through this callback or by throwing before it returns,
        // and both lead to AfterInit. The guarded pointer drops a result that comes after the
        // window has been destroyed.
        hooks_.InitAsync([this, self = QPointer<MainWindow>(this)](std::exception_ptr failure) {
            if (self) AfterInit(failure);
        });
    } catch (...) {
        AfterInit(std::current_exception());
    }
}

// A failed start-up still watches for cards and opens --folder: only the
// failure's message in the error bar tells the operator what is missing.
void MainWindow::AfterInit(std::exception_ptr failure) {
    if (failure) {
        ReportUiFailure(failure);
        vm_->setProperty("ErrorText", QString::fromStdString("Başlatma tamamlanamadı: " + TaskFailures::Message(failure)));
    }
    // A folder from the arguments wins over the hook's HotFolder; with neither, the watcher is
    // made without one.
    const std::optional<std::string> hot = args_.Watch ? args_.Watch : hooks_.HotFolder;
    try {
        // A failure here is logged and leaves watcher_ empty. Start-up goes on without card
        // events, which is why later uses test the pointer.
        watcher_ = hooks_.MakeWatcher ? hooks_.MakeWatcher(hot) : std::make_unique<CardWatcher>(hot);
    } catch (...) {
        ReportUiFailure(std::current_exception());
    }
    if (watcher_) {
        QPointer<MainWindow> self(this);
        watcher_->Inserted.Subscribe([self](const CardSource& source) {
            // Queued onto the window's thread, whichever thread raises the event, because the hook
            // belongs with the UI. The pointer is tested again on arrival, since the window can be
            // destroyed while the call waits. Guarded keeps a throwing hook from reaching the
            // event loop.
            QMetaObject::invokeMethod(self.data(), [self, source] {
                if (self) Guarded([&] { if (self->hooks_.CardInserted) self->hooks_.CardInserted(source); });
            }, Qt::QueuedConnection);
        });
        watcher_->Removed.Subscribe([self](const CardSource& source) {
            QMetaObject::invokeMethod(self.data(), [self, source] {
                if (self) Guarded([&] { if (self->hooks_.CardRemoved) self->hooks_.CardRemoved(source); });
            }, Qt::QueuedConnection);
        });
    }
    if (args_.Folder && hooks_.OpenFolder) {
        // Remembered before opening, so the folder picker starts here even when the opening fails.
        lastFolder_ = args_.Folder;
        Guarded([&] {
            hooks_.OpenFolder(*args_.Folder, [this, self = QPointer<MainWindow>(this)](std::exception_ptr f) {
                if (!f) return;
                ReportUiFailure(f);
                // The walk-through starts from this source: without it the
                // automatic run has failed.
                if (self && args_.Auto) OnAutoFinished(false, QString::fromStdString(TaskFailures::Message(f)));
            });
        });
    }
    // Raised after a failed initialisation or watcher too. It does not mean that the folder has
    // finished opening, since OpenFolder reports its outcome through a callback.
    emit Started();
}

void MainWindow::OnClosed() {
    // A window can receive more than one close event; the flag keeps the log line and the Closed
    // signal to the first.
    if (closed_) return;
    closed_ = true;
    if (watcher_) watcher_->Dispose();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so it goes to bytes and then to MiB, rounded down: 512000
    // becomes 500.
    const long long mib = static_cast<long long>(usage.ru_maxrss) * 1024 / 1048576;
    Log::Write("kapanış; tepe bellek " + std::to_string(mib) + " MB");
    emit Closed();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::Close) {
            // The close event is not consumed: it goes on to the base class and the window closes
            // as usual.
            OnClosed();
        } else if (event->type() == QEvent::KeyPress && PopupOpen()) {
            // While a popup is open, its keys never reach the workflow map. Only the wrap from the
            // top is handled here; everything else goes on to the popup.
            if (WrapMenuUp(*static_cast<QKeyEvent*>(event))) return true;
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Alt with a title's marked letter opens that menu, before any
            // key of the workflow ("G" zooms, Alt+G opens Görünüm).
            if (OpenMenuByLetter(*key)) {
                key->accept();
                return true;
            }
            const KeyMap::Action action = KeyMap::Decide(Translate(*key), KeyContext());
            if (action.Handled()) {
                // The key counts as handled even when the action throws. The failure is logged,
                // and the key does not also act on the focused control.
                Guarded([&] { Apply(action); });
                key->accept();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

bool MainWindow::WrapMenuUp(const QKeyEvent& key) {
    // Up from the top of an open menu would close it and hand the next key
    // (Return) to the workflow; it goes round to the last entry instead.
    if (key.key() != Qt::Key_Up || key.modifiers() != Qt::NoModifier) return false;
    QVariant open;
    QMetaObject::invokeMethod(window_, "openMenu", Q_RETURN_ARG(QVariant, open));
    QObject* menu = open.value<QObject*>();
    if (!menu) return false;
    const int count = menu->property("count").toInt();
    int first = -1;
    int last = -1;
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        // Separators and disabled entries are passed over, so first and last are the outermost
        // entries the operator can choose.
        if (!item || !item->inherits("QQuickMenuItem") || !item->isEnabled()) continue;
        if (first < 0) first = i;
        last = i;
    }
    const int current = menu->property("currentIndex").toInt();
    // With enabled entries at 0, 2 and 3, Up at 0, or at -1 with nothing highlighted, jumps to 3.
    // At 2 the menu moves by itself. A menu without an enabled entry has last at -1 and is left
    // alone.
    if (last < 0 || current > first) return false;
    menu->setProperty("currentIndex", last);
    return true;
}

bool MainWindow::OpenMenuByLetter(const QKeyEvent& key) {
    // The keypad flag is masked out because it says only where the key sits. What remains must be
    // Alt alone, so Alt with Shift or Ctrl opens no menu.
    const Qt::KeyboardModifiers m = key.modifiers() & ~Qt::KeypadModifier;
    if (m != Qt::AltModifier) return false;
    // The key's own letter (the "i" key is "i" on a Turkish and a US
    // keyboard alike), else its text.
    QString letter;
    if (key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z)
        letter = QChar(u'a' + (key.key() - Qt::Key_A));
    else if (key.text().size() == 1 && key.text().at(0).isLetter())
        letter = QLocale(QLocale::Turkish).toLower(key.text());
    else
        return false;
    QObject* bar = window_->property("menuBar").value<QObject*>();
    const int count = bar ? bar->property("count").toInt() : 0;
    const QLocale turkish(QLocale::Turkish);
    for (int i = 0; i < count; ++i) {
        QVariant named;
        QMetaObject::invokeMethod(window_, "menuTitle", Q_RETURN_ARG(QVariant, named), Q_ARG(QVariant, i));
        const QString title = named.toString();
        const qsizetype mark = title.indexOf(u'&');
        // For "&Görünüm" the letter after the mark is "G", lowered to "g", which matches the G
        // key. Turkish casing turns "İ" into "i" and "I" into "ı", so a title marked at "İ"
        // answers to the i key. Titles without a mark, or with nothing after it, are skipped.
        if (mark < 0 || mark + 1 >= title.size() || turkish.toLower(title.mid(mark + 1, 1)) != letter) continue;
        QVariant opened;
        QMetaObject::invokeMethod(window_, "openMenuAt", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, i));
        // The first matching title decides. If its menu does not open, the result is false and the
        // key goes on to the workflow map.
        return opened.toBool();
    }
    return false;
}

QQuickItem* MainWindow::Overlay() const {
    QQuickItem* overlay = nullptr;
    std::vector<QQuickItem*> level{window_->contentItem()};
    // Searches level by level, at most three levels below the content item, so a large scene is
    // not walked in full. The overlay is recognised by class name, as Qt has no public type for
    // it, and the result is null when none is found.
    for (int depth = 0; depth < 3 && !overlay && !level.empty(); ++depth) {
        std::vector<QQuickItem*> next;
        for (QQuickItem* item : level)
            for (QQuickItem* child : item->childItems()) {
                if (child->inherits("QQuickOverlay")) overlay = child;
                next.push_back(child);
            }
        level = std::move(next);
    }
    return overlay;
}

bool MainWindow::PopupOpen() const {
    // The layout names the popups that take the keys; a tooltip is none.
    return window_->property("popupOpen").toBool();
}

KeyMap::Input MainWindow::Translate(const QKeyEvent& event) {
    using K = KeyMap::Key;
    KeyMap::Input in;
    const Qt::KeyboardModifiers m = event.modifiers();
    in.Ctrl = m.testFlag(Qt::ControlModifier);
    in.Shift = m.testFlag(Qt::ShiftModifier);
    in.Alt = m.testFlag(Qt::AltModifier);
    in.Meta = m.testFlag(Qt::MetaModifier);

    // On X11 the key code names the place; other platforms (offscreen) only
    // give the key.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && event.nativeScanCode() != 0) {
        in.K = ByScanCode(event.nativeScanCode());
        // A code the table does not know is not final: letters, arrows, Enter and Esc are resolved
        // from Qt's key below.
        if (in.K != K::Other) return in;
    }
    const int key = event.key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const int digit = key - Qt::Key_0;
        if (m.testFlag(Qt::KeypadModifier))
            in.K = digit == 0 ? K::Kp0 : digit == 1 ? K::Kp1 : K::KpOther;
        else
            in.K = static_cast<K>(static_cast<int>(K::D0) + digit);
        return in;
    }
    switch (key) {
        case Qt::Key_B: in.K = K::B; break;
        case Qt::Key_C: in.K = K::C; break;
        case Qt::Key_F: in.K = K::F; break;
        case Qt::Key_G: in.K = K::G; break;
        case Qt::Key_L: in.K = K::L; break;
        case Qt::Key_N: in.K = K::N; break;
        case Qt::Key_O: in.K = K::O; break;
        case Qt::Key_P: in.K = K::P; break;
        case Qt::Key_Z: in.K = K::Z; break;
        case Qt::Key_Comma: in.K = K::Comma; break;
        case Qt::Key_BracketLeft: in.K = K::BracketOpen; break;
        case Qt::Key_BracketRight: in.K = K::BracketClose; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: in.K = K::Enter; break;
        case Qt::Key_Escape: in.K = K::Esc; break;
        case Qt::Key_Left: in.K = K::Left; break;
        case Qt::Key_Right: in.K = K::Right; break;
        case Qt::Key_Up: in.K = K::Up; break;
        case Qt::Key_Down: in.K = K::Down; break;
        case Qt::Key_F11: in.K = K::F11; break;
        default:
            in.K = key >= Qt::Key_A && key <= Qt::Key_Z ? K::OtherLetter : K::Other;
            break;
    }
    return in;
}

KeyMap::Context MainWindow::KeyContext() const {
    // Starts from the defaults, which stand for whatever the view model does not have: no
    // printers, no selected frame, a brush radius of 24.
    KeyMap::Context cx;
    // A plain cast, so KeyMap::Step and the view model's Step must keep the same numbers;
    // otherwise the keys of another step would act.
    cx.S = static_cast<KeyMap::Step>(vm_->property("Step").toInt());
    // A text box of a hidden step keeps its focus: only a shown one takes the keys.
    if (QQuickItem* focus = window_->activeFocusItem())
        cx.TextFocus = (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit")) && focus->isVisible();
    cx.MultiPerson = vm_->property("MultiPerson").toBool();
    if (QObject* print = ObjectProperty(vm_, "Print")) cx.NoPrinters = CountOf(print->property("Printers")) == 0;
    if (QObject* viewer = SelectedViewer()) {
        QObject* state = ObjectProperty(viewer, "State");
        // A viewer without a state counts as not zoomed, which leaves the arrows to frame
        // selection.
        cx.ViewerZoomed = state && !state->property("Fit").toBool();
    }
    cx.SelectedIndex = IndexIn(ObjectProperty(vm_, "Frames"), ObjectProperty(vm_, "Selected"));
    if (QObject* review = ObjectProperty(vm_, "Review")) cx.BrushRadius = review->property("BrushRadius").toDouble();
    return cx;
}

// A command object on the view model goes first, and the named method is called only when there is
// none. Callers that pass no method get no action without the command. Whether the command is
// currently allowed is not asked here.
void MainWindow::Run(const char* command, const char* method) {
    if (QObject* c = ObjectProperty(vm_, command)) {
        QMetaObject::invokeMethod(c, "Execute", Q_ARG(QVariant, QVariant()));
        return;
    }
    if (method) QMetaObject::invokeMethod(vm_, method);
}

void MainWindow::Apply(const KeyMap::Action& a) {
    using Do = KeyMap::Do;
    // Writes through the property, so the setter's signals follow. For CustomerView the
    // full-screen switch happens in OnCustomerViewChanged, not here.
    auto toggle = [this](const char* name) { vm_->setProperty(name, !vm_->property(name).toBool()); };
    switch (a.What) {
        case Do::Pass:
        case Do::Swallow: break;
        case Do::OpenFolder: OnOpenFolder(); break;
        case Do::NewJob: OnNewJob(); break;
        case Do::Archive: OnArchive(); break;
        case Do::Settings: OnSettings(); break;
        case Do::UndoEdit: Run("UndoEditCommand", "UndoEdit"); break;
        case Do::OutputPdf: Run("SavePdfCommand"); break;
        case Do::OutputPrint: Run("DoPrintCommand", "DoPrint"); break;
        case Do::NextPerson: Run("NextPersonCommand", "NextPerson"); break;
        case Do::ToggleCustomerView: toggle("CustomerView"); break;
        case Do::Back: QMetaObject::invokeMethod(vm_, "Back"); break;
        case Do::Next: QMetaObject::invokeMethod(vm_, "Next"); break;
        case Do::ZoomFit: Run("ZoomFitCommand"); break;
        case Do::Zoom100: Run("Zoom100Command"); break;
        case Do::ZoomEyes: Run("ZoomEyesCommand"); break;
        case Do::ToggleCompareMode: toggle("CompareMode"); break;
        case Do::ToggleSync: toggle("Sync"); break;
        case Do::SelectIndex: QMetaObject::invokeMethod(vm_, "SelectIndex", Q_ARG(int, a.Index)); break;
        case Do::PanBy:
            // Looked up again rather than taken from the context, and skipped when no viewer is
            // left.
            if (QObject* viewer = SelectedViewer())
                QMetaObject::invokeMethod(viewer, "PanBy", Q_ARG(double, a.Dx), Q_ARG(double, a.Dy));
            break;
        case Do::ChoosePackageKey: QMetaObject::invokeMethod(vm_, "ChoosePackageKey", Q_ARG(int, a.Index)); break;
        case Do::SetTab:
            if (QObject* review = ObjectProperty(vm_, "Review")) review->setProperty("TabIndex", a.Index);
            break;
        case Do::SetBrushRadius:
            if (QObject* review = ObjectProperty(vm_, "Review")) review->setProperty("BrushRadius", a.Value);
            break;
    }
}

QString MainWindow::PickerStart() const {
    for (const std::optional<std::string>& folder : {lastFolder_, args_.Watch ? args_.Watch : hooks_.HotFolder}) {
        const QString path = QString::fromStdString(folder.value_or(""));
        // A remembered card folder disappears when the card is pulled, so each candidate has to
        // exist now. The last opened folder comes first, then the watched one, and the home folder
        // is the fallback.
        if (!path.isEmpty() && QDir(path).exists()) return path;
    }
    return QDir::homePath();
}

void MainWindow::OnOpenFolder() {
    auto* picker = new QFileDialog(nullptr, QStringLiteral("Fotoğraf klasörü ya da kart (DCIM)"), PickerStart());
    picker->setObjectName(QStringLiteral("FolderPicker"));
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // A picked folder comes as a local path; anything else is not offered.
    connect(picker, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (folder.isEmpty() || !hooks_.OpenFolder) return;
        lastFolder_ = folder.toStdString();
        hooks_.OpenFolder(folder.toStdString(), [](std::exception_ptr f) {
            if (f) ReportUiFailure(f);
        });
    });
    // Returns at once; the choice arrives later through fileSelected. The dialog has no parent and
    // is freed by its delete-on-close attribute.
    picker->open();
}

void MainWindow::OnDigitalSend(const JobRow& row) {
    Guarded([&] { if (hooks_.DigitalSend) hooks_.DigitalSend(row); });
}

void MainWindow::OnArchiveSettings() { Guarded(hooks_.ArchiveSettings); }
void MainWindow::OnSettings() { Guarded(hooks_.Settings); }
void MainWindow::OnArchive() { Guarded(hooks_.Archive); }
void MainWindow::OnRepair() { Guarded(hooks_.Repair); }
void MainWindow::OnCheckUpdates() { Guarded(hooks_.CheckUpdates); }
// Closing the window, rather than ending the application, sends the close event through
// eventFilter, so OnClosed runs.
void MainWindow::OnExit() { window_->close(); }

void MainWindow::OnNewJob() {
    QString no;
    // An empty number means that no job would be lost, and so does a view model without this
    // method; then the new job starts without a question.
    if (vm_->metaObject()->indexOfMethod("LosingJobNo()") >= 0)
        QMetaObject::invokeMethod(vm_, "LosingJobNo", Q_RETURN_ARG(QString, no));
    if (no.isEmpty()) {
        Run("NewJobCommand", "NewJob");
        return;
    }
    // Repeating the request while a question is held here opens no second dialog.
    if (newJobQuestion_) return;
    newJobQuestion_ = Confirm::Ask(
        nullptr, QStringLiteral("Yeni iş"),
        QStringLiteral("İş ") + no +
            QStringLiteral(" işlendi ama henüz basılmadı ya da kaydedilmedi. Yeni işe geçilirse bu iş iptal edilir "
                           "ve klasörü silinir. Yeni işe geçilsin mi?"),
        QStringLiteral("Evet"), true,
        [this, self = QPointer<MainWindow>(this)](bool yes) {
            // Only a yes starts the new job, and only if the window still exists when the answer
            // comes.
            if (yes && self) Guarded([&] { Run("NewJobCommand", "NewJob"); });
        },
        QStringLiteral("Hayır"));
}

void MainWindow::OnWebsite() { QDesktopServices::openUrl(QUrl(WebSite())); }
void MainWindow::OnOpenDownloadPage() { QDesktopServices::openUrl(QUrl(WebSite() + QStringLiteral("indir/"))); }

void MainWindow::OnMenuShown(const QString& title, bool shown) {
    QString name = title;
    name.remove(u'&');
    Log::Write((shown ? "menü açıldı: " : "menü kapandı: ") + name.toStdString());
}

void MainWindow::OnAbout() {
    auto* about = new AboutWindow(hooks_.Version);
    about->setWindowModality(Qt::ApplicationModal);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->adjustSize();
    about->setFixedHeight(about->sizeHint().height());
    // Needs the final size, so it follows the sizing calls. With the window's centre at (960, 540)
    // and a 400 by 300 dialog, whose rect centre is (199, 149), the top left corner lands at (761,
    // 391).
    about->move(window_->geometry().center() - about->rect().center());
    about->open();
}

void MainWindow::SetTheme(const std::optional<std::string>& value) {
    Guarded([&] { if (hooks_.SetTheme) hooks_.SetTheme(value); });
}

void MainWindow::OnCustomerViewChanged() {
    if (vm_->property("CustomerView").toBool())
        window_->showFullScreen();
    else
        window_->showNormal();
}

void MainWindow::OnSourceCleared() {
    // Once the old cards are deleted, the script wrappers that held their
    // pictures go too, and what they freed goes back to the system.
    QTimer::singleShot(200, this, [this] {
        // The order matters: malloc_trim can give back only memory that is already free, so the
        // collection has to release the wrappers first.
        engine_.collectGarbage();
        malloc_trim(0);
    });
}

void MainWindow::OnExitForUpdate() {
    // With the window as context, the timer does nothing once the window is destroyed. A headless
    // run closes the window and so passes through OnClosed; otherwise exit ends the event loop
    // directly, without a close event.
    QTimer::singleShot(300, this, [this] {
        Log::Write("güncelleme: çıkılıyor");
        if (args_.Headless)
            window_->close();
        else
            QCoreApplication::exit(0);
    });
}

}  // namespace selvano
