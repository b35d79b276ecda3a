// A seeded random operator on the desk program's real windows (offscreen):
// keys of the keyboard map, clicks on every visible enabled control, wheel
// turns, the menus and the windows they open, text typed into boxes, cards
// inserted into and pulled from the watched folder, all at random moments
// while frames are scored and jobs processed. After every action the desk
// must hold its promises (see Check). A failure prints its seed and the
// shortest action list that still fails.
//
// SELVANO_RANDOM_OPERATOR_SEED      first seed (default 1; each run takes the next)
// SELVANO_RANDOM_OPERATOR_SECONDS   time for the runs (default 150)
// SELVANO_RANDOM_OPERATOR_ACTIONS   actions per run (default 300)
// SELVANO_RANDOM_OPERATOR_SHRINK    seconds for shrinking a failure (default 600)
// SELVANO_RANDOM_OPERATOR_STRICT=1  known faults fail too (see kKnownFaults)

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "archive/job_state.h"
#include "archive/job_tarif.h"
#include "app/viewmodels/print_vm.h"
#include "app/viewmodels/step_vm.h"
#include "tests/viewmodels/quick_models.h"
#include "tests/views/desk_fixture.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Step = workflow::Step;
using Clock = std::chrono::steady_clock;
using test::Eventually;
using test::FindItem;

// Root of the shared photos and models, fixed at build time. SetUp skips the test when the files
// it probes for here are missing, so the code below may copy from it without checking first.
const fs::path kShared = SELVANO_SHARED_DATA;

// Faults other changes are mending: while one is open a run that meets it
// notes it and goes on. Each is a check name and a text the failure holds.
struct KnownFault {
    // Compared for equality with the check name given to Fail, so it must be spelled exactly as
    // there, for example "hata çubuğu".
    const char* Check;
    // Searched for as a substring of the failure text. An empty text would match every failure of
    // that check, so keep it as specific as the fault allows.
    const char* Text;
    const char* What;
};
// None open at the moment.
const std::vector<KnownFault> kKnownFaults;

// An unset or empty variable gives the fallback. Other text goes through strtol without an end
// check: "12abc" gives 12 and "abc" gives 0, not the fallback.
long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// ---------------------------------------------------------------------------
// Qt's warnings, collected for the checks (and still printed).

std::mutex gMessagesLock;
// Guarded by gMessagesLock, because Qt calls the message handler on whichever thread logged the
// message.
std::vector<std::string> gMessages;
// The handler that was installed before Collect. SetUp stores it, Collect forwards to it and
// TearDown puts it back; null stands for Qt's default handler.
QtMessageHandler gPrevious = nullptr;

// Debug and info messages are only forwarded; warnings and worse are also kept for Check. The lock
// covers the push alone, so the previous handler runs without it and may log again without a
// deadlock.
void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::lock_guard guard(gMessagesLock);
        gMessages.push_back(qFormatLogMessage(type, context, text).toStdString());
    }
    if (gPrevious) gPrevious(type, context, text);
}

// Empties the list in the same locked step that reads it, so each message is judged once and none
// that arrives in between is lost.
std::vector<std::string> TakeMessages() {
    std::lock_guard guard(gMessagesLock);
    return std::exchange(gMessages, {});
}

// Stands in for the desktop's launcher of addresses and folders.
class UrlSink : public QObject {
    Q_OBJECT
public:
    int Seen = 0;
public slots:
    // QDesktopServices invokes this by the name "Open" given in SetUp, so it has to stay a slot of
    // that name and the class has to keep Q_OBJECT.
    void Open(const QUrl&) { ++Seen; }
};

// ---------------------------------------------------------------------------
// One action of the operator, as it can be replayed: controls by a name that
// holds across runs (window, class, object name, text, place among equals).

struct Action {
    enum Kind { Key, Click, Wheel, Menu, Type, CardIn, CardOut, CardAdd, Wait, Close, Picker };
    Kind What = Wait;
    // "popup" and "modal" occur here too. WindowNamed resolves them to whatever popup or modal
    // widget is active when the action is played, not when it was drawn.
    std::string Window;  // "main" or a widget window's object name
    // Built by Sign plus "@" and a count among equal signatures. It is looked up afresh when
    // played, so no pointer is kept from the moment of drawing.
    std::string Target;  // control signature
    int KeyCode = 0;
    int Mods = 0;
    // It has two more uses: for a menu it is the index of the entry to click, and for a click
    // inside an item view it selects the height of the point clicked.
    int Amount = 0;  // wheel notches, wait milliseconds, picker choice, card photo seed
    QString Text;    // typed text, menu entry
    QString Title;   // menu title

    // The text serves reports only. A replay works from the fields, so wording can change here
    // without affecting recorded actions.
    std::string Describe() const {
        std::ostringstream s;
        switch (What) {
            // Qt keeps modifier bits apart from key codes, so the two can be joined with OR and
            // shown as one sequence, such as Ctrl+3.
            case Key: s << "tuş " << QKeySequence(KeyCode | Mods).toString().toStdString() << " → " << Window; break;
            case Click: s << "tık " << Window << " " << Target; break;
            case Wheel: s << "tekerlek " << Amount << " " << Window << " " << Target; break;
            case Menu: s << "menü " << Title.toStdString() << " › " << Text.toStdString(); break;
            case Type: s << "yaz \"" << Text.toStdString() << "\" → " << Window << " " << Target; break;
            case CardIn: s << "kart tak (" << Amount << ")"; break;
            case CardOut: s << "kart çıkar"; break;
            case CardAdd: s << "karta kare ekle (" << Amount << ")"; break;
            case Wait: s << "bekle " << Amount << " ms"; break;
            case Close: s << "kapat " << Window; break;
            case Picker: s << "klasör seçici " << Amount; break;
        }
        return s.str();
    }
};

// Check names the promise and is what a replay compares; What is free text for the reader and may
// differ from run to run. Fail leaves Index at 0, and Do or Finish fills in the real value.
struct Failure {
    std::size_t Index = 0;  // the action after which it showed
    std::string Check;
    std::string What;
    std::string Text() const { return Check + ": " + What; }
};

// Card actions pick from this list by remainder from a seeded generator. Reordering it or changing
// its length makes the same recorded amount copy other photos.
const char* const kPhotos[] = {"fr_obama.jpg",   "fr_obama2.jpg",   "maxfe_neutral.jpeg", "tf_grace_hopper.jpg",
                               "maxfr_Paul.jpeg", "maxfr_Paul2.jpeg", "fr_two_people.jpg", "maxfe_non_face.jpg",
                               "maxfe_surprised.jpeg"};

// Inputs that tend to upset forms: Turkish letters, quotes, SQL and wildcard characters, a text of
// 120 characters and one of spaces only.
const QString kTexts[] = {QStringLiteral("Ayşe Öztürk"), QStringLiteral("0532 123 45 67"),
                          QStringLiteral("İĞÜŞÖÇığüşöç"), QStringLiteral("TST-"), QStringLiteral("' OR 1=1 --"),
                          QStringLiteral("%_*\"\\"), QStringLiteral("12"), QStringLiteral("obama"),
                          QStringLiteral("x").repeated(120), QStringLiteral("  ")};

// Controls the operator leaves alone: they reach outside the test (a systemd
// unit, a file manager, LAN numbering) or remove archived work on purpose.
bool Excluded(const QString& name) {
    // Both control listings and the menu walk ask this, so an excluded control can be neither
    // drawn nor hit on a replay. Matching is by exact object name; a renamed control silently
    // becomes fair game for the operator.
    static const QStringList names{QStringLiteral("install"), QStringLiteral("openFolder"),
                                   QStringLiteral("deletePerson"), QStringLiteral("lanNumbers"),
                                   QStringLiteral("MenuExit")};
    return names.contains(name);
}

// ---------------------------------------------------------------------------
// One desk in a fresh settings folder, played by the operator.

class OperatorDesk : public test::DeskFixture {
public:
    // Google Test declares this pure virtual. The desk is created directly inside another test
    // rather than through TEST_F, so it needs an empty body to be instantiable.
    void TestBody() override {}

    // The seed matters only to Draw. Replays pass 0, since they take their actions from a list.
    explicit OperatorDesk(std::uint64_t seed) : rng_(seed) {}
    // The desk goes as the program's window does, after its work ended.
    ~OperatorDesk() override {
        // The timer's callback reads members of this object, so it is stopped before anything is
        // taken down.
        modalTimer_.stop();
        // Null when Open gave up before the desk was started; then there is nothing to close or
        // wait for.
        if (desk_) {
            for (QWidget* w : QApplication::topLevelWidgets()) w->close();
            // Also a cancelled job's processing that still runs ends first.
            Eventually([&] { return !vm().Processing() && !vm().Print()->Busy() && Drained(); }, 120000);
        }
        Drop();
    }

    // Returns false when the models cannot be prepared or the start recorded a fatal failure. A
    // failed ASSERT in a called function only leaves that function, so the failure state has to be
    // asked for explicitly after Start.
    bool Open() {
        if (!testing::QuickModels(kShared, SELVANO_MATTE_MODELS, env_.Root())) return false;
        hot_ = env_.Root() / "sicak";
        folder_ = env_.Root() / "kareler";
        fs::create_directories(hot_);
        fs::create_directories(folder_);
        // These two photos form a source apart from the card; the folder picker offers this folder
        // as its second choice.
        for (const char* p : {"fr_obama.jpg", "maxfe_neutral.jpeg"}) fs::copy_file(kShared / "photos" / p, folder_ / p);
        archive_ = env_.Root() / "arsiv";
        fs::create_directories(archive_);
        Start({.Engine = true, .HotFolder = hot_.string(), .ArchiveRoot = archive_.string()});
        if (::testing::Test::HasFatalFailure()) return false;
        // Modal dialogs and popups that run their own loop (exec) are closed
        // for the operator after a while, as the action that opened them waits.
        modalTimer_.setInterval(200);
        // An action that opens a dialog with exec does not return until the dialog closes, but the
        // dialog's own loop still serves this timer. It ticks every 200 ms and acts once the
        // action has lasted 600 ms. A popup goes before a modal window, as it may lie on top of
        // one. The timer acts on slow actions of other kinds too: a wait of 1000 ms also closes a
        // popup left open before it.
        QObject::connect(&modalTimer_, &QTimer::timeout, [this] {
            if (!inAction_ || Clock::now() - actionStart_ < std::chrono::milliseconds(600)) return;
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            else if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        modalTimer_.start();
        // Throws away what was logged during startup, so the first check judges only what the
        // actions caused.
        TakeMessages();
        return true;
    }

    // Draws and plays count actions; the first broken promise ends the run.
    std::optional<Failure> Play(std::size_t count, std::vector<Action>& played, const std::atomic<bool>* stop) {
        // A null stop means the run cannot be interrupted. A set flag is noticed between actions,
        // and Finish still runs afterwards.
        for (std::size_t i = 0; i < count && !(stop && *stop); ++i) {
            // The draw depends on what the windows show at this moment, so the same seed can lead
            // to different actions when the timing differs. That is why a failure is replayed from
            // its action list and not from its seed.
            Action a = Draw();
            // Recorded before it is played, so a crash or hang report includes the action that was
            // under way.
            played.push_back(a);
            if (auto f = Do(a, i)) return f;
        }
        return Finish(played.size());
    }

    // Plays the given actions again.
    std::optional<Failure> Replay(const std::vector<Action>& actions) {
        // Draws nothing at random. The check follows each action just as in Play, so a failure
        // carries an index into this list.
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (auto f = Do(actions[i], i)) return f;
        return Finish(actions.size());
    }

    std::vector<std::string> Known() const { return known_; }
    // What the run got done, from its log.
    std::string Tally() const {
        // The phrases are matched literally against the log. If the program's log wording changes,
        // the counts drop to 0 without any error.
        const std::string log = LogText();
        const auto count = [&](const std::string& what) {
            std::size_t n = 0;
            for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
            return n;
        };
        return std::to_string(count("] KART ")) + " kaynak, " + std::to_string(count("iş açıldı ")) + " iş, " +
               std::to_string(count("] işlendi ")) + " işlendi, " + std::to_string(count("iş iptal ")) + " iptal, " +
               std::to_string(count("hata çubuğu: ")) + " hata çubuğu";
    }
    // Steady clock ticks at the start of the latest action or of Finish; 0 means no action has
    // begun. It is atomic because the watchdog reads it from its own thread.
    std::atomic<std::int64_t> Beat{0};

private:
    // Stamps the heartbeat, plays the action, lets the event loop run briefly and then checks.
    // Check does not know which action it follows, so the index is set here.
    std::optional<Failure> Do(const Action& a, std::size_t index) {
        Beat = Clock::now().time_since_epoch().count();
        inAction_ = true;
        actionStart_ = Clock::now();
        Apply(a);
        // Cleared before the wait, so the modal timer leaves alone a window this action opened
        // without blocking; the next draw can then act on it.
        inAction_ = false;
        // Runs the event loop for a moment so queued signals and bindings settle before they are
        // compared with the view model.
        QTest::qWait(15);
        if (auto f = Check()) {
            f->Index = index;
            return f;
        }
        return std::nullopt;
    }

    // At the end: every window closed, the work done or stopped, and the
    // promises checked once more.
    std::optional<Failure> Finish(std::size_t count) {
        // A fresh heartbeat, so the watchdog's time for the closing phase is not shortened by the
        // last action.
        Beat = Clock::now().time_since_epoch().count();
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        // The result is not tested: the final check runs whether or not the work ended within two
        // minutes.
        Eventually([&] { return !vm().Processing() && !vm().Print()->Busy(); }, 120000);
        QTest::qWait(100);
        if (auto f = Check()) {
            // Blames the last action: after 300 actions the index is 299. The zero case is kept
            // apart because subtracting from an unsigned 0 would wrap.
            f->Index = count == 0 ? 0 : count - 1;
            return f;
        }
        return std::nullopt;
    }

    // Gives 0 to n - 1. For n of 0 or less it gives 0 without using the generator, so callers must
    // rule out an empty list before indexing with the result.
    int Pick(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // The widget windows shown, in a stable order.
    static std::vector<QWidget*> Windows() {
        std::vector<QWidget*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->objectName().isEmpty() && !(w->windowFlags() & Qt::Popup)) shown.push_back(w);
        std::sort(shown.begin(), shown.end(),
                  [](QWidget* a, QWidget* b) { return a->objectName() < b->objectName(); });
        return shown;
    }
    QWidget* WindowNamed(const std::string& name) const {
        // These two names are roles, not object names, and are tried before any window is compared
        // by name. The result is null when nothing fills the role.
        if (name == "popup") return QApplication::activePopupWidget();
        if (name == "modal") return QApplication::activeModalWidget();
        for (QWidget* w : Windows())
            if (w->objectName().toStdString() == name) return w;
        return nullptr;
    }

    // ---- controls and their signatures

    static bool Shows(QQuickItem* item) {
        // The small limits on size and opacity leave out items that count as visible but are
        // collapsed or faded out, where an operator would have nothing to click.
        return item->isVisible() && item->isEnabled() && item->width() > 2 && item->height() > 2 &&
               item->opacity() > 0.01;
    }
    // Gives class, object name and up to 30 characters of text, as in QQuickButton#print'Yazdır'.
    // For a text box the text is its content, so typing into it changes its signature.
    static std::string Sign(QObject* o) {
        QString text = o->property("text").toString();
        if (text.size() > 30) text = text.left(30);
        // QML type names carry a number that depends on the load order.
        QString cls = QString::fromLatin1(o->metaObject()->className());
        // For example, Card_QMLTYPE_12 becomes Card. Without this a signature recorded on one desk
        // might not be found on the next.
        cls.remove(QRegularExpression(QStringLiteral("_QMLTYPE_\\d+$")));
        return cls.toStdString() + "#" + o->objectName().toStdString() + "'" + text.toStdString() + "'";
    }
    // Controls of the main window and its popups, each with a signature
    // unique among them.
    std::vector<std::pair<std::string, QQuickItem*>> QuickControls(bool textOnly) {
        // The walk covers the window's content first and the overlay second, with one shared count
        // of equal signatures. Draw and Apply both use it, so a recorded signature is found again
        // while the same items show in the same order.
        std::vector<std::pair<std::string, QQuickItem*>> out;
        std::map<std::string, int> seen;
        // A control whose centre lies outside the window, such as one scrolled out of view, is
        // left out, since a click there would not reach it.
        const QRectF bounds(QPointF(0, 0), QSizeF(Win()->size()));
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item || !item->isVisible()) return;
            // The classes are tested by name because their C++ headers are private to Qt Quick.
            // The test follows the chain of base classes, so types derived in QML match as well.
            const bool text = item->inherits("QQuickTextInput") || item->inherits("QQuickTextField") ||
                              item->inherits("QQuickTextEdit");
            const bool control = text || item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") ||
                                 item->inherits("QQuickSlider") || item->inherits("QQuickSpinBox") ||
                                 item->inherits("QQuickMouseArea");
            if (control && (!textOnly || text) && Shows(item) && !Excluded(item->objectName()) &&
                bounds.contains(Centre(item))) {
                std::string sign = Sign(item);
                // The right side is evaluated before the append, so the count is kept under the
                // bare signature: two equal buttons become ...@0 and ...@1.
                sign += "@" + std::to_string(seen[sign]++);
                out.emplace_back(sign, item);
            }
            // Children are visited even below a control, because a control can hold others, such
            // as a mouse area inside a button.
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(Win()->contentItem());
        if (Overlay()) walk(Overlay());
        return out;
    }
    static std::vector<std::pair<std::string, QWidget*>> WidgetControls(QWidget* window, bool textOnly) {
        std::vector<std::pair<std::string, QWidget*>> out;
        std::map<std::string, int> seen;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // An empty visible region means that nothing of the widget shows, for instance because
            // it is scrolled away, even though Qt calls it visible.
            if (!w->isVisible() || !w->isEnabled() || w->visibleRegion().isEmpty() || Excluded(w->objectName()))
                continue;
            const bool text = qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                              qobject_cast<QPlainTextEdit*>(w);
            // Item views take their mouse events on the viewport, so it is the viewport that is
            // listed and not the view. The comparison keeps out the view's other children, such as
            // its headers.
            const bool control = text || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QSlider*>(w) || qobject_cast<QTabBar*>(w) ||
                                 (w->parentWidget() && qobject_cast<QAbstractItemView*>(w->parentWidget()) &&
                                  w == static_cast<QAbstractItemView*>(w->parentWidget())->viewport());
            if (!control || (textOnly && !text)) continue;
            // The archive root's path is the test's own.
            if (textOnly && w->objectName() == QLatin1String("root")) continue;
            std::string sign = Sign(w);
            sign += "@" + std::to_string(seen[sign]++);
            out.emplace_back(sign, w);
        }
        return out;
    }

    // ---- drawing an action from what the windows show now

    Action Draw() {
        Action a;
        const std::vector<QWidget*> windows = Windows();
        QWidget* popup = QApplication::activePopupWidget();
        QWidget* modal = QApplication::activeModalWidget();
        // An open popup or modal dialog comes first because it holds the input; the main window
        // would not react to a click beneath it.
        QWidget* target = popup ? popup : modal;
        if (!target && !windows.empty() && Chance(0.6)) target = windows[static_cast<std::size_t>(Pick(static_cast<int>(windows.size())))];
        // File dialogs get no free clicks or typing, which could lead anywhere on the disk. Only
        // one of three fixed answers is drawn, and Apply gives them their meaning.
        if (target && qobject_cast<QFileDialog*>(target)) {
            a.What = Action::Picker;
            a.Window = target->objectName().toStdString();
            a.Amount = Pick(3);
            return a;
        }
        if (target) {
            a.Window = target == popup                 ? std::string("popup")
                       : !target->objectName().isEmpty() ? target->objectName().toStdString()
                                                         : std::string("modal");
            // Out of 100 draws, 20 are keys, 45 clicks, 13 typing, 10 closing, 7 waiting and 5
            // wheel turns. The wheel shares the click branch, hence the second range from 95.
            const int r = Pick(100);
            if (r < 20) {
                static const int keys[] = {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space,
                                           Qt::Key_Up,  Qt::Key_Down,    Qt::Key_Left,   Qt::Key_Right,  Qt::Key_PageDown,
                                           Qt::Key_3,   Qt::Key_A};
                a.What = Action::Key;
                a.KeyCode = keys[Pick(std::size(keys))];
            } else if (r < 65 || r >= 95) {
                const auto controls = WidgetControls(target, false);
                // A window without a usable control is closed, so the run does not keep drawing
                // actions that cannot be played in it.
                if (controls.empty()) return Close(a);
                a.What = r < 65 ? Action::Click : Action::Wheel;
                a.Target = controls[static_cast<std::size_t>(Pick(static_cast<int>(controls.size())))].first;
                // One to three notches either way. A click into an item view uses the same number
                // to choose its height.
                a.Amount = Chance(0.5) ? 1 + Pick(3) : -1 - Pick(3);
            } else if (r < 78) {
                const auto boxes = WidgetControls(target, true);
                if (boxes.empty()) return Close(a);
                a.What = Action::Type;
                a.Target = boxes[static_cast<std::size_t>(Pick(static_cast<int>(boxes.size())))].first;
                a.Text = kTexts[Pick(std::size(kTexts))];
            } else if (r < 88) {
                return Close(a);
            } else {
                a.What = Action::Wait;
                a.Amount = 100 + Pick(1500);
            }
            return a;
        }
        a.Window = "main";
        // The shares in the main window are 38 keys, 26 clicks, 8 wheel turns, 7 menus, 5 typing,
        // 8 card actions and 8 waits out of 100.
        const int r = Pick(100);
        if (r < 38) {
            // Return is listed three times and is therefore drawn three times as often as any
            // other key here.
            static const int keys[] = {Qt::Key_0,      Qt::Key_1,       Qt::Key_2,     Qt::Key_3,    Qt::Key_4,
                                       Qt::Key_5,      Qt::Key_6,       Qt::Key_7,     Qt::Key_8,    Qt::Key_9,
                                       Qt::Key_B,      Qt::Key_C,       Qt::Key_F,     Qt::Key_G,    Qt::Key_L,
                                       Qt::Key_N,      Qt::Key_O,       Qt::Key_P,     Qt::Key_Z,    Qt::Key_X,
                                       Qt::Key_Comma,  Qt::Key_BracketLeft, Qt::Key_BracketRight, Qt::Key_Return,
                                       Qt::Key_Return, Qt::Key_Return,  Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Left,
                                       Qt::Key_Right,  Qt::Key_Up,      Qt::Key_Down,  Qt::Key_F11,  Qt::Key_D,
                                       Qt::Key_A};
            a.What = Action::Key;
            a.KeyCode = keys[Pick(std::size(keys))];
            // The modifiers are drawn independently, so combinations such as Ctrl+Shift occur. The
            // keypad flag is added to digits only.
            if (Chance(0.22)) a.Mods |= Qt::ControlModifier;
            if (Chance(0.08)) a.Mods |= Qt::ShiftModifier;
            if (Chance(0.05)) a.Mods |= Qt::AltModifier;
            if (a.KeyCode >= Qt::Key_0 && a.KeyCode <= Qt::Key_9 && Chance(0.05)) a.Mods |= Qt::KeypadModifier;
        } else if (r < 64 || (r >= 64 && r < 72)) {
            const auto controls = QuickControls(false);
            if (controls.empty()) {
                a.What = Action::Wait;
                a.Amount = 200;
                return a;
            }
            a.What = r < 64 ? Action::Click : Action::Wheel;
            a.Target = controls[static_cast<std::size_t>(Pick(static_cast<int>(controls.size())))].first;
            a.Amount = Chance(0.5) ? 1 + Pick(3) : -1 - Pick(3);
        } else if (r < 79) {
            static const QString menus[] = {QStringLiteral("&Dosya"), QStringLiteral("&İş"), QStringLiteral("&Görünüm"),
                                            QStringLiteral("&Yazıcı"), QStringLiteral("Y&ardım")};
            a.What = Action::Menu;
            a.Title = menus[Pick(std::size(menus))];
            a.Amount = Pick(12);  // the entry's place among the enabled ones; beyond them: left open
        } else if (r < 84) {
            const auto boxes = QuickControls(true);
            // With no text box on show it draws again. The generator has moved on and typing has a
            // share of only 5 in 100, so this soon ends in another kind of action.
            if (boxes.empty()) return Draw();
            a.What = Action::Type;
            a.Target = boxes[static_cast<std::size_t>(Pick(static_cast<int>(boxes.size())))].first;
            a.Text = kTexts[Pick(std::size(kTexts))];
        } else if (r < 92) {
            // The DCIM folder's existence is the card's state. Without it a card can only be
            // inserted; with it, 55 of 100 draws pull the card and the rest add a frame.
            const bool in = fs::exists(hot_ / "DCIM");
            a.What = !in ? Action::CardIn : Chance(0.55) ? Action::CardOut : Action::CardAdd;
            // Kept as a seed rather than as file names: the same number picks the same photos on a
            // replay.
            a.Amount = Pick(1 << 20);
        } else {
            a.What = Action::Wait;
            a.Amount = 100 + Pick(4000);
        }
        return a;
    }
    Action Close(Action a) {
        a.What = Action::Close;
        return a;
    }

    // ---- playing an action

    void Apply(const Action& a) {
        // An action whose window or control is not there does nothing and is no error. Shrinking
        // depends on this, because removing earlier actions often leaves later ones without their
        // target.
        switch (a.What) {
            case Action::Key: {
                const auto key = static_cast<Qt::Key>(a.KeyCode);
                const auto mods = Qt::KeyboardModifiers(a.Mods);
                if (a.Window == "main") {
                    QTest::keyClick(Win(), key, mods);
                } else if (QWidget* w = WindowNamed(a.Window)) {
                    // QTest delivers a key straight to the widget it is given, without looking at
                    // the focus. So the focused widget is used if it belongs to the target window,
                    // and the window itself otherwise.
                    QWidget* focus = QApplication::focusWidget();
                    QTest::keyClick(focus && focus->window() == w->window() ? focus : w, key, mods);
                }
                break;
            }
            case Action::Click:
            case Action::Wheel:
            case Action::Type: {
                // From here on exactly one of window and widget is set: window for the Qt Quick
                // main window, widget for the others. The branches below tell the two cases apart
                // by this.
                QWindow* window = nullptr;
                QPointF at;
                QWidget* widget = nullptr;
                QPoint widgetAt;
                if (a.Window == "main") {
                    for (const auto& [sign, item] : QuickControls(a.What == Action::Type))
                        if (sign == a.Target) {
                            window = Win();
                            at = Centre(item);
                        }
                    if (!window) return;
                } else {
                    QWidget* w = WindowNamed(a.Window);
                    if (!w) return;
                    for (const auto& [sign, control] : WidgetControls(w, a.What == Action::Type))
                        if (sign == a.Target) {
                            // In an item view the height is 10 + 24 * (|Amount| % 6), held two
                            // pixels above the lower edge. An amount of 3 gives 82; in a view 60
                            // pixels high it becomes 58. The sign of the amount makes no
                            // difference.
                            widget = control;
                            // Item views get a point of their own inside, the rest their centre.
                            widgetAt = qobject_cast<QAbstractItemView*>(control->parentWidget())
                                           ? QPoint(control->width() / 2,
                                                    std::min(control->height() - 2, 10 + 24 * (std::abs(a.Amount) % 6)))
                                           : control->rect().center();
                        }
                    if (!widget) return;
                }
                if (a.What == Action::Wheel) {
                    // Qt counts 120 units to a wheel notch, so an amount of -2 is sent as -240.
                    // The pixel delta stays empty, as with an ordinary mouse wheel.
                    QWheelEvent wheel(window ? at : QPointF(widgetAt),
                                      window ? window->mapToGlobal(at.toPoint()) : widget->mapToGlobal(widgetAt),
                                      QPoint(), QPoint(0, 120 * a.Amount), Qt::NoButton, Qt::NoModifier,
                                      Qt::NoScrollPhase, false);
                    if (window)
                        QCoreApplication::sendEvent(window, &wheel);
                    else
                        QCoreApplication::sendEvent(widget, &wheel);
                    break;
                }
                // Typing starts with this click too, since it gives the box the focus that the
                // keys need.
                if (window)
                    QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());
                else
                    QTest::mouseClick(widget, Qt::LeftButton, {}, widgetAt);
                if (a.What == Action::Type) {
                    if (window) {
                        // The character travels as the event's text, which is what the box
                        // inserts. The key code is only the upper-case code unit: 'a' gives
                        // Qt::Key_A, and for letters without a Qt key it is just the Unicode
                        // value.
                        for (const QChar c : a.Text) {
                            const auto code = static_cast<Qt::Key>(c.toUpper().unicode());
                            QTest::sendKeyEvent(QTest::Press, window, code, QString(c), Qt::NoModifier);
                            QTest::sendKeyEvent(QTest::Release, window, code, QString(c), Qt::NoModifier);
                        }
                    } else if (QPointer<QWidget> alive = widget; alive) {
                        QTest::keyClicks(widget, a.Text);
                    }
                }
                break;
            }
            case Action::Menu: {
                QQuickItem* bar = FindItem(Win()->contentItem(), QStringLiteral("WinMenu"));
                QQuickItem* title = bar ? ByText(bar, "QQuickMenuBarItem", a.Title) : nullptr;
                if (!title || !Shows(title)) return;
                QTest::mouseClick(Win(), Qt::LeftButton, {}, Centre(title));
                // The entries exist to be clicked only once the popup is open. If it does not open
                // within 1.5 seconds, the action ends quietly.
                if (!Eventually([&] { return desk_->Window().PopupOpen(); }, 1500)) return;
                QTest::qWait(20);
                std::vector<QQuickItem*> entries;
                std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
                    if (!item || !item->isVisible()) return;
                    // The same tests as for other controls, so the index counts only entries that
                    // could be clicked and never lands on an excluded one.
                    if (item->inherits("QQuickMenuItem") && Shows(item) && !Excluded(item->objectName()))
                        entries.push_back(item);
                    for (QQuickItem* child : item->childItems()) walk(child);
                };
                walk(Overlay());
                // With 5 entries, an amount of 7 clicks none and leaves the menu open, so the next
                // action meets an open popup.
                if (a.Amount < static_cast<int>(entries.size()))
                    QTest::mouseClick(Win(), Qt::LeftButton, {}, Centre(entries[static_cast<std::size_t>(a.Amount)]));
                break;
            }
            case Action::CardIn:
            case Action::CardAdd: {
                const fs::path dcim = hot_ / "DCIM" / "100TEST";
                // Written beside the card first, so the watcher never sees half a file.
                const fs::path stage = env_.Root() / "hazirlik";
                fs::create_directories(stage);
                // Seeded from the action alone, so the number of frames and the choice of photos
                // are the same on a replay, whatever was played before.
                std::mt19937 pick(static_cast<std::uint32_t>(a.Amount));
                // A new card brings one to five frames; an addition brings one.
                const int n = a.What == Action::CardIn ? 1 + static_cast<int>(pick() % 5) : 1;
                for (int i = 0; i < n; ++i) {
                    const char* photo = kPhotos[pick() % std::size(kPhotos)];
                    // The counter runs for the life of the desk, so a file name never returns,
                    // even on a later card. The first frame is IMG_1001.
                    const std::string name = "IMG_" + std::to_string(1000 + (++frameNo_)) + fs::path(photo).extension().string();
                    fs::copy_file(kShared / "photos" / photo, stage / name, fs::copy_options::overwrite_existing);
                    // Copies made within the same moment would otherwise share a time. Adding the
                    // frame number in seconds makes each frame newer than the one before it.
                    fs::last_write_time(stage / name, fs::file_time_type::clock::now() + std::chrono::seconds(frameNo_));
                }
                fs::create_directories(dcim.parent_path());
                // Renaming the whole folder makes the card appear with all its frames at once.
                // That needs both paths on one file system, which holds as both lie under the
                // test's root. If a card is already in, as can happen in a shortened list, the
                // files are moved in one by one.
                if (a.What == Action::CardIn && !fs::exists(dcim)) {
                    fs::rename(stage, dcim);
                } else {
                    fs::create_directories(dcim);
                    for (const auto& e : fs::directory_iterator(stage)) fs::rename(e.path(), dcim / e.path().filename());
                }
                break;
            }
            case Action::CardOut: {
                std::error_code ec;
                // The error code form is used because the program may be reading these files at
                // this moment; a failed removal then does not throw.
                fs::remove_all(hot_ / "DCIM", ec);
                break;
            }
            case Action::Wait:
                QTest::qWait(a.Amount);
                break;
            case Action::Close: {
                QWidget* w = WindowNamed(a.Window);
                if (!w) return;
                if (a.Amount % 3 == 0)
                    QTest::keyClick(w, Qt::Key_Escape);
                else
                    w->close();
                break;
            }
            case Action::Picker: {
                auto* picker = qobject_cast<QFileDialog*>(WindowNamed(a.Window));
                // The recorded name may not lead to a window, so whichever file dialog is modal
                // now is accepted in its place.
                if (!picker) picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!picker) return;
                // Only folders of the test: the card's, the photo folder, or none.
                const fs::path dcim = hot_ / "DCIM";
                // Any other file dialog is cancelled, so the operator never chooses where a file
                // is read from or written to.
                if (picker->objectName() != QLatin1String("FolderPicker")) {
                    static_cast<QDialog*>(picker)->reject();
                } else if (a.Amount == 0 && fs::exists(dcim)) {
                    picker->setDirectory(QString::fromStdString(dcim.string()));
                    // QFileDialog makes accept protected while QDialog has it public; the cast is
                    // what allows the call.
                    static_cast<QDialog*>(picker)->accept();
                } else if (a.Amount == 1) {
                    picker->setDirectory(QString::fromStdString(folder_.string()));
                    static_cast<QDialog*>(picker)->accept();
                } else {
                    // This also takes the first choice when no card is in.
                    static_cast<QDialog*>(picker)->reject();
                }
                break;
            }
        }
    }

    // ---- the promises

    std::optional<Failure> Fail(const std::string& check, const std::string& what) {
        // A known fault is noted once and gives an empty result, so a caller that returns only on
        // a failure goes on with its next check. In strict mode nothing is excused.
        for (const KnownFault& k : kKnownFaults)
            if (!strict_ && check == k.Check && what.find(k.Text) != std::string::npos) {
                const std::string note = check + ": " + what + " [bilinen: " + k.What + "]";
                if (std::find(known_.begin(), known_.end(), note) == known_.end()) known_.push_back(note);
                return std::nullopt;
            }
        return Failure{0, check, what};
    }

    // Stops at the first broken promise, so the later ones are not looked at in that round. The
    // order matters for the log: its new part is cut off once and used by two of the checks.
    std::optional<Failure> Check() {
        // Nothing from QML or Qt on the error stream, but for what the
        // offscreen platform itself cannot do.
        for (const std::string& m : TakeMessages())
            if (m.find("This plugin does not support") == std::string::npos)
                if (auto f = Fail("Qt uyarısı", m)) return f;

        // No failure reached the UI thread unhandled.
        const std::string log = LogText();
        // Only what was logged since the last look. A log that did not grow, or is shorter than
        // before, counts as nothing new.
        const std::string fresh = log.size() > logSeen_ ? log.substr(logSeen_) : std::string();
        // Moved on before any check can return, so a tolerated line is not reported again after
        // the next action.
        logSeen_ = log.size();
        if (const auto at = fresh.find("UI HATASI"); at != std::string::npos)
            if (auto f = Fail("UI hatası", fresh.substr(at, fresh.find('\n', at) - at))) return f;

        // No red error bar: this run injects no fault. The one answer that is
        // right on the bar: a frame whose card was pulled before its file
        // could be kept (the source panel said so when the card went).
        if (!vm().ErrorText().isEmpty()) {
            const std::string text = vm().ErrorText().toStdString();
            auto f = text.find("kart takılıyken saklanamadı") != std::string::npos
                         ? std::nullopt
                         : Fail("hata çubuğu", text);
            // A known one is noted once and put away, so the run goes on.
            vm().DismissError();
            if (f) return f;
        }

        // The step strip shows the view model's step.
        int current = 1;
        // Any other step counts as 1. With Review, steps 1 and 2 must be done, 3 current, and 4
        // and 5 neither.
        switch (vm().Step()) {
            case Step::Package: current = 2; break;
            case Step::Review: current = 3; break;
            case Step::Print: current = 4; break;
            default: break;
        }
        for (int i = 1; i <= 5; ++i) {
            QQuickItem* entry = FindItem(Win()->contentItem(), QStringLiteral("Step%1").arg(i));
            if (!entry) return Fail("adım şeridi", "Step" + std::to_string(i) + " yok");
            const bool cur = entry->property("cur").toBool(), done = entry->property("done").toBool();
            if (cur != (i == current) || done != (i < current))
                return Fail("adım şeridi", "adım " + std::to_string(i) + " cur=" + std::to_string(cur) + " done=" +
                                               std::to_string(done) + ", görünüm modeli adımı " +
                                               std::to_string(static_cast<int>(vm().Step())));
        }

        // Job folders: none lost or overwritten, no number in two folders.
        if (auto f = CheckJobs()) return f;

        // No more jobs processing at once than persons in the job.
        if (auto f = CheckProcessing(fresh)) return f;

        // Every file a message names exists.
        QStringList messages{vm().BannerText(), vm().Print()->Message()};
        for (QWidget* w : Windows())
            for (QLabel* label : w->findChildren<QLabel*>(QStringLiteral("status"))) messages << label->text();
        // Finds absolute paths with an ending of two to four letters. From "/tmp/a/b.pdf hazır" it
        // takes /tmp/a/b.pdf.
        static const QRegularExpression path(QStringLiteral("(/[^\\s\"'«»:;,()]+\\.[A-Za-z]{2,4})"));
        // A message about a failure may rightly name a file that is not there, so any message
        // holding one of these words is passed over.
        static const QRegularExpression failed(
            QStringLiteral("açılamadı|yazılamadı|yok|hata|bulunamadı|Yazdırılamadı|kaydedilemedi|silinemedi"),
            QRegularExpression::CaseInsensitiveOption);
        for (const QString& m : messages) {
            if (m.isEmpty() || failed.match(m).hasMatch()) continue;
            for (auto it = path.globalMatch(m); it.hasNext();) {
                const QString file = it.next().captured(1);
                if (!fs::exists(file.toStdString()))
                    return Fail("mesajdaki dosya", file.toStdString() + " yok (\"" + m.toStdString() + "\")");
            }
        }
        return std::nullopt;
    }

    struct SeenJob {
        std::string No;
        // Identifies the job itself. Numbers can be given out again after a cancellation, and
        // folders can move, so comparisons between checks go by this time.
        std::string Created;
        bool Done = false;
    };

    // Reads the job records now on disk and compares them with those remembered from the last
    // check. The memory is updated only at the end; doing it earlier would compare the new state
    // with itself.
    std::optional<Failure> CheckJobs() {
        std::map<std::string, SeenJob> now;  // folder → job
        for (const fs::path& base : {fs::path(services_->Settings.Get().BufferDir), archive_}) {
            if (base.empty()) continue;
            // With the error code a missing folder yields no entries, and a folder that vanishes
            // during the walk ends it, instead of throwing.
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                // Names starting with a dot are passed over, and such folders are not entered, so
                // records inside them do not count as jobs.
                if (it->path().filename().string().starts_with(".")) {
                    if (it->is_directory()) it.disable_recursion_pending();
                    continue;
                }
                if (it->path().filename() != "tarif.json") continue;
                const fs::path folder = it->path().parent_path();
                try {
                    const JobTarif t = JobTarif::Load(folder.string()).Record;
                    now[folder.string()] = {t.JobNo, t.Created.ToIso(), JobState::IsDone(t.State)};
                } catch (const std::exception&) {
                    // Being written or removed at this moment; the next check sees it whole.
                }
            }
        }
        std::map<std::string, std::string> byNo;
        for (const auto& [folder, job] : now) {
            // The first folder seen with a number keeps it. A second one is allowed only if both
            // folders have the same name and exactly one of them lies in the archive.
            auto [at, fresh] = byNo.emplace(job.No, folder);
            if (!fresh && fs::path(at->second).filename() == fs::path(folder).filename() &&
                (at->second.starts_with(archive_.string()) != folder.starts_with(archive_.string())))
                continue;  // the buffer's job and its archive copy
            if (!fresh) return Fail("iş numarası", job.No + " iki klasörde: " + at->second + " ve " + folder);
        }
        for (const auto& [folder, job] : now) {
            const auto before = jobs_.find(folder);
            // A finished job's folder must keep its creation time; a different one means another
            // job was written over it. Folders of unfinished jobs may be taken over.
            if (before != jobs_.end() && before->second.Done && before->second.Created != job.Created)
                return Fail("iş klasörü", "bitmiş işin klasörüne başka bir iş yazıldı: " + folder + " (" +
                                              before->second.No + " → " + job.No + ")");
        }
        // A finished job may leave its folder only if a record with the same creation time exists
        // in another one, as after a move to the archive.
        for (const auto& [folder, job] : jobs_) {
            if (!job.Done || now.contains(folder)) continue;
            bool elsewhere = false;
            for (const auto& [f2, j2] : now) elsewhere = elsewhere || (j2.Created == job.Created);
            if (!elsewhere) return Fail("iş klasörü", "bitmiş iş " + job.No + " kayboldu: " + folder);
        }
        // A folder that went before its job was done (a cancelled job) may
        // come back with a freed number's next job.
        std::erase_if(jobs_, [&](const auto& kept) { return !kept.second.Done && !now.contains(kept.first); });
        for (const auto& [folder, job] : now) {
            SeenJob& kept = jobs_[folder];
            // Once done, always done here: a later change of the job's state does not take away
            // the protection against loss and overwriting.
            kept.Done = kept.Done || job.Done;
            kept.No = job.No;
            kept.Created = job.Created;
        }
        return std::nullopt;
    }

    // Every job the log opened has ended.
    bool Drained() {
        const std::string log = LogText();
        // Called only to bring open_ up to date from the log; its verdict is dropped because the
        // desk is already closing.
        CheckProcessing(log.size() > logSeen_ ? log.substr(logSeen_) : std::string());
        logSeen_ = log.size();
        return open_.empty();
    }

    // Follows each job through the log. Opening puts its number into open_ and live_, processing
    // takes it out of open_, and cancelling takes it out of both. It must see each log line
    // exactly once, or a repeated opening line would look like a number given twice.
    std::optional<Failure> CheckProcessing(const std::string& fresh) {
        static const QRegularExpression line(QStringLiteral("(iş açıldı|işlendi|iş iptal) ([A-Z0-9-]+)"));
        for (auto it = line.globalMatch(QString::fromStdString(fresh)); it.hasNext();) {
            const auto m = it.next();
            const std::string no = m.captured(2).toStdString();
            if (m.captured(1) == QLatin1String("iş açıldı")) {
                // A number is taken again only once its job was cancelled.
                if (!live_.insert(no).second) return Fail("iş numarası", no + " iptal edilmeden ikinci bir işe verildi");
                open_.insert(no);
            } else {
                open_.erase(no);
                if (m.captured(1) == QLatin1String("iş iptal")) live_.erase(no);
            }
        }
        // A job that ended otherwise (no face, a failure) is no longer processing.
        if (!vm().Processing()) {
            // Only the number of the view model's current job is cleared. Without a current job
            // nothing is.
            const JobContext* job = vm().Job();
            std::erase_if(open_, [&](const std::string& no) { return job && job->No == no; });
        }
        // A family's jobs end in "-<person>"; a one-person job has no such part.
        std::map<std::string, std::vector<std::string>> byPerson;
        for (const std::string& no : open_) {
            // A-1-2-3 has three dashes and belongs to person 3; A-1-2 has two and goes into the
            // common group "tek". More than one open job in a group breaks the promise.
            const bool family = std::count(no.begin(), no.end(), '-') >= 3;
            byPerson[family ? no.substr(no.rfind('-') + 1) : std::string("tek")].push_back(no);
        }
        for (const auto& [person, jobs] : byPerson)
            if (jobs.size() > 1) {
                std::string list;
                for (const std::string& no : jobs) list += " " + no;
                return Fail("işleme", "kişi " + person + " için " + std::to_string(jobs.size()) +
                                          " iş aynı anda işleniyor:" + list);
            }
        return std::nullopt;
    }

    // Used only by Pick and Chance, which Draw alone calls, so a replay never touches it.
    std::mt19937_64 rng_;
    fs::path hot_, folder_, archive_;
    int frameNo_ = 0;
    QTimer modalTimer_;
    bool inAction_ = false;
    Clock::time_point actionStart_;
    // Shared by Check and Drained, so whichever reads the log next starts where the other stopped.
    std::size_t logSeen_ = 0;
    std::map<std::string, SeenJob> jobs_;
    std::set<std::string> open_;  // opened, neither processed nor cancelled
    std::set<std::string> live_;  // opened and not cancelled
    std::vector<std::string> known_;
    bool strict_ = EnvNumber("SELVANO_RANDOM_OPERATOR_STRICT", 0) != 0;
};

// ---------------------------------------------------------------------------

// A crash names the seed and the actions played so far.
std::uint64_t gSeed = 0;
// Points at the list of the run in progress, not at a copy, so a crash report includes actions
// added up to the last moment.
const std::vector<Action>* gPlayed = nullptr;

void Crashed(int sig) {
    std::cerr << "\nÇÖKTÜ (sinyal " << sig << "): tohum " << gSeed;
    if (gPlayed) {
        std::cerr << ", " << gPlayed->size() << " eylem:\n";
        for (std::size_t i = 0; i < gPlayed->size(); ++i) std::cerr << "  " << i << ". " << (*gPlayed)[i].Describe() << "\n";
    }
    std::cerr.flush();
    // With the default action restored, raising the signal again ends the process by that same
    // signal, so the caller sees a crash and not a normal exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Ends the process with the seed and the actions so far when one action
// takes longer than a minute (a hang).
class Watchdog {
public:
    // Polls every half second and keeps references to the list and the desk, so both must outlive
    // it. A heartbeat of 0 is passed over, which leaves the desk's startup unwatched. The limit is
    // 120 seconds since the last beat.
    Watchdog(std::uint64_t seed, const std::vector<Action>& played, OperatorDesk& desk)
        : thread_([seed, &played, &desk](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(500));
                  const auto beat = Clock::time_point(Clock::duration(desk.Beat.load()));
                  if (beat.time_since_epoch().count() != 0 && Clock::now() - beat > std::chrono::seconds(120)) {
                      std::cerr << "ASILI KALDI: tohum " << seed << ", " << played.size() << " eylem:\n";
                      for (std::size_t i = 0; i < played.size(); ++i)
                          std::cerr << "  " << i << ". " << played[i].Describe() << "\n";
                      std::cerr.flush();
                      // This raises SIGABRT, which SetUp also routes to Crashed, so the actions
                      // are printed there once more.
                      std::abort();
                  }
              }
          }) {}

private:
    // Its destructor asks the thread to stop and waits for it, which can take up to one polling
    // interval.
    std::jthread thread_;
};

class RandomOperator : public ::testing::Test {
public:
    void SetUp() override {
        if (!fs::exists(kShared / "models" / "yunet") || !fs::exists(kShared / "photos" / "fr_obama.jpg"))
            GTEST_SKIP() << "shared photos or models missing under " << kShared;
        // Installed only after the skip test. When the test is skipped, gPrevious is still null
        // and TearDown merely sets Qt's default handler.
        gPrevious = qInstallMessageHandler(Collect);
        for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) std::signal(sig, Crashed);
        for (const char* scheme : {"http", "https", "file", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &urls_, "Open");
    }
    void TearDown() override {
        // The handlers point at urls_, a member of this fixture, so they have to go before it
        // does.
        for (const char* scheme : {"http", "https", "file", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        qInstallMessageHandler(gPrevious);
    }

    // One run of a seed; the failure, if any, with the actions played.
    std::optional<Failure> RunSeed(std::uint64_t seed, std::size_t count, std::vector<Action>& played,
                                   std::vector<std::string>& known) {
        // Set before the desk is built, so that a crash during startup is already reported with
        // its seed.
        gSeed = seed;
        gPlayed = &played;
        OperatorDesk desk(seed);
        // Declared after the desk and so destroyed first. The thread no longer reads the heartbeat
        // when the desk goes, and the desk's own long wait for running work is not taken for a
        // hang.
        Watchdog dog(seed, played, desk);
        if (!desk.Open()) {
            // Not fatal: the test is marked as failed, but the caller sees no failure to shrink
            // and goes on with the next seed.
            ADD_FAILURE() << "the desk did not start";
            return std::nullopt;
        }
        auto f = desk.Play(count, played, nullptr);
        for (const std::string& k : desk.Known()) known.push_back(k);
        // Read while the desk still exists, as the counts come from its log.
        tally_ = desk.Tally();
        return f;
    }

    // The same check failing again on a replay of actions.
    bool FailsAgain(const std::vector<Action>& actions, const Failure& want) {
        // Each attempt gets a new desk in a fresh folder, so nothing carries over from earlier
        // ones. gSeed keeps the seed of the failing run, which a crash here would report.
        gPlayed = &actions;
        OperatorDesk desk(0);
        Watchdog dog(0, actions, desk);
        if (!desk.Open()) return false;
        const auto f = desk.Replay(actions);
        // Only the check's name has to agree. The text often holds paths or job numbers that
        // differ on each desk.
        return f && f->Check == want.Check;
    }

    // Shortest list found that still fails: prefixes first, then chunks
    // removed (halves, quarters, ... single actions) while time lasts.
    std::vector<Action> Shrink(std::vector<Action> actions, const Failure& failure) {
        // Looked at between replays only, so one already started is played to its end.
        const auto deadline = Clock::now() + std::chrono::seconds(EnvNumber("SELVANO_RANDOM_OPERATOR_SHRINK", 600));
        // Actions after the failing one cannot have caused it: an index of 41 keeps the first 42.
        actions.resize(std::min(actions.size(), failure.Index + 1));
        // A failure that depends on timing may not return. Without one confirmed replay, later
        // results would say nothing about which actions matter.
        if (!FailsAgain(actions, failure)) {
            std::cerr << "yeniden oynatınca hata çıkmadı; liste kısaltılmadı\n";
            return actions;
        }
        // For 10 actions the chunks are 5, 2 and 1; the next halving gives 0 and ends the loop. A
        // single action is not tried at all.
        for (std::size_t chunk = actions.size() / 2; chunk >= 1 && Clock::now() < deadline; chunk /= 2) {
            for (std::size_t start = 0; start < actions.size() && Clock::now() < deadline;) {
                std::vector<Action> fewer = actions;
                fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(start),
                            fewer.begin() + static_cast<std::ptrdiff_t>(std::min(actions.size(), start + chunk)));
                // After a successful removal start stays put, because the following actions have
                // moved up to it; only a chunk that proved necessary is stepped over. An empty
                // list is never tried.
                if (!fewer.empty() && FailsAgain(fewer, failure))
                    actions = std::move(fewer);
                else
                    start += chunk;
            }
        }
        return actions;
    }

    UrlSink urls_;
    std::string tally_;
};

// Many runs, one seed each, while the time lasts.
TEST_F(RandomOperator, KeepsEveryPromise) {
    const auto seconds = EnvNumber("SELVANO_RANDOM_OPERATOR_SECONDS", 150);
    const auto count = static_cast<std::size_t>(EnvNumber("SELVANO_RANDOM_OPERATOR_ACTIONS", 300));
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::uint64_t seed = static_cast<std::uint64_t>(EnvNumber("SELVANO_RANDOM_OPERATOR_SEED", 1));
    std::size_t runs = 0, actions = 0;
    std::vector<std::string> known;
    // The time is checked after a run, so even 0 seconds gives one run, and the last may go past
    // the end.
    do {
        std::vector<Action> played;
        const auto failure = RunSeed(seed, count, played, known);
        ++runs;
        actions += played.size();
        std::cout << "tohum " << seed << ": " << played.size() << " eylem; " << tally_ << (failure ? " — HATA" : "")
                  << std::endl;
        if (failure) {
            std::ostringstream report;
            report << "tohum " << seed << ", eylem " << failure->Index << " sonrası: " << failure->Text() << "\n";
            report << "oynanan " << played.size() << " eylemin son 30'u:\n";
            // With 300 actions played this prints 270 to 299. The comparison comes first because
            // the sizes are unsigned and a short list would wrap.
            for (std::size_t i = played.size() > 30 ? played.size() - 30 : 0; i < played.size(); ++i)
                report << "  " << i << ". " << played[i].Describe() << "\n";
            // Printed before shrinking starts, since that can take many minutes and the seed and
            // actions should be visible even if it is cut short.
            std::cout << report.str() << std::flush;
            const std::vector<Action> shortest = Shrink(played, *failure);
            report << "hâlâ hata veren en kısa liste (" << shortest.size() << " eylem):\n";
            for (std::size_t i = 0; i < shortest.size(); ++i) report << "  " << i << ". " << shortest[i].Describe() << "\n";
            // Leaves the test, so the first failing seed ends all runs.
            FAIL() << report.str();
        }
        ++seed;
    } while (Clock::now() < end);
    std::cout << runs << " koşu, " << actions << " eylem" << std::endl;
    // Known faults are listed but do not fail the test.
    for (const std::string& k : known) std::cout << "bilinen hata görüldü: " << k << std::endl;
}

// What the operator found, pressed again through the real controls.
class OperatorFound : public test::DeskFixture {};

// "Arşivi onar" twice within a second: both repairs end with their banner,
// nothing fails on the UI thread and the index stays open.
TEST_F(OperatorFound, RepairChosenTwiceInASecond) {
    Start();
    const QString entry = QStringLiteral("Arşivi onar (dizini klasörlerden yeniden kur)");
    Menu(QStringLiteral("&İş"), entry);
    // Chosen without waiting for the first, so the second repair can start while the first is
    // still at work.
    Menu(QStringLiteral("&İş"), entry);
    // The banner shows that one repair has finished, but not which or whether both have.
    ASSERT_TRUE(Eventually([&] { return vm().BannerText().startsWith(QStringLiteral("Arşiv onarıldı")); }, 30000))
        << LogText();
    // The other repair runs on its own task: its failure would reach the log.
    QTest::qWait(1500);
    EXPECT_EQ(LogText().find("UI HATASI"), std::string::npos) << LogText();
    EXPECT_TRUE(vm().ErrorText().isEmpty()) << vm().ErrorText().toStdString();
    // Fatal, because the next line dereferences the archive.
    ASSERT_TRUE(services_->Archive());
    EXPECT_EQ(services_->Archive()->QuickCheck(), "ok");
}

}  // namespace
}  // namespace selvano

#include "random_operator_test.moc"
