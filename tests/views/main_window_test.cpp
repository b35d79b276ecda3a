/*
 * Tests the main window from outside: its views, bars, keys, start-up, closing and colours. The
 * fixture builds a theme, a view model and the window in that order, and takes them down in
 * reverse because the window works on the other two. Tests set view model properties or send keys,
 * then look up Quick items by object name and read their state. Hooks replace the start-up work
 * and append to a shared event list, so that both what ran and its order can be compared. Start-up
 * finishes through the event loop after Show, so tests that depend on it wait for the Started
 * signal.
 */
#include "app/views/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/log.h"
#include "app/styles/theme.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/person_vm.h"
#include "tests/views/fake_services.h"
#include "tests/views/quick_items.h"
#include "tests/views/test_theme.h"
#include "tests/views/test_view_model.h"

namespace selvano {
namespace {

using test::FindItem;
using test::ShotsDir;
using test::ShownOnlyServices;
using test::StubViewModel;
using test::TestTheme;

// Indexed by the numeric value of Step, so the order must match that enumeration.
const char* const kViews[] = {"WaitScreen", "GroupsView", "Compare", "PackageView", "ReviewView", "PrintView"};
// Parallel to kViews; the words go into the names of the screenshot files.
const char* const kStepWords[] = {"bekle", "gruplar", "karsilastir", "paket", "isle", "bas"};

class MainWindowTest : public ::testing::Test {
protected:
    // Headless by default, which also keeps the update check from starting; a test that wants the
    // check turns it off.
    static AppArgs Args() {
        AppArgs a;
        a.Headless = true;
        return a;
    }

    // The window over the real main view model, or over a stand-in that
    // records what the keys call (keyTarget). hooks.MakeWatcher, when unset,
    // records the hot folder and watches no mount root.
    void Make(AppArgs args = Args(), MainWindowHooks hooks = {}, bool dark = false, bool keyTarget = false) {
        // Lets one test build several windows in a row: the old one is gone before its theme and
        // view model are replaced.
        Drop();
        theme_ = std::make_unique<Theme>(dark ? ThemeVariant::Dark : ThemeVariant::Light);
        Theme::SetCurrent(theme_.get());
        // The window gets a plain pointer and the fixture keeps ownership. Only one of stub_ and
        // vm_ is set, so a test with keyTarget must not use vm_.
        QObject* target = nullptr;
        if (keyTarget) {
            stub_ = std::make_unique<StubViewModel>();
            target = stub_.get();
        } else {
            vm_ = std::make_unique<MainViewModel>(std::make_shared<ShownOnlyServices>());
            target = vm_.get();
        }
        if (!hooks.MakeWatcher)
            hooks.MakeWatcher = [this](const std::optional<std::string>& hot) {
                // A missing hot folder is recorded as "watcher -", which tells a watcher without a
                // folder apart from no watcher at all.
                events_.push_back("watcher " + hot.value_or("-"));
                return std::make_unique<CardWatcher>(hot, std::vector<std::string>{});
            };
        window_ = std::make_unique<MainWindow>(target, theme_->Qml(), std::move(args), std::move(hooks));
    }

    // The window goes first because it was given pointers to the view model and the theme's
    // object. The current theme is cleared before the theme is freed, so that no stale pointer
    // stays behind. Calling this with nothing built is fine, as the null checks and resets then do
    // nothing.
    void Drop() {
        if (window_ && window_->Window()) window_->Window()->hide();
        window_.reset();
        stub_.reset();
        vm_.reset();
        Theme::SetCurrent(nullptr);
        theme_.reset();
    }

    void ShowAndStart() {
        bool started = false;
        // Connected before Show, so the signal cannot be missed. The wait runs the event loop for
        // up to 5 seconds.
        QObject::connect(window_.get(), &MainWindow::Started, [&] { started = true; });
        window_->Show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 5000));
    }

    // A missing item is recorded as a failure here and null is returned. A misspelt name therefore
    // fails the test even inside EXPECT_FALSE(Shown(...)).
    QQuickItem* Item(const char* name) const {
        QQuickItem* item = FindItem(window_->Window()->contentItem(), QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }
    bool Shown(const char* name) const {
        QQuickItem* item = Item(name);
        // Quick reports an item as visible only if its ancestors are too, so an item inside a
        // hidden view counts as not shown.
        return item && item->isVisible();
    }

    // Lets the layouts settle before a picture is taken.
    void Settle() const {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Window()));
        // Exposure alone does not mean the layout is finished; the short wait lets pending events
        // run.
        QTest::qWait(30);
    }

    // Writes a PNG into the shots directory; an empty grab or a failed write fails the test.
    void Save(const QString& name) const {
        Settle();
        QImage image = window_->Grab();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(ShotsDir() + u'/' + name + QStringLiteral(".png")));
    }

    // Runs after a failed assertion as well, so the next test does not start with this theme still
    // current.
    ~MainWindowTest() override { Drop(); }

    // Members are destroyed in reverse order, which also puts the window before the view models
    // and the theme.
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<MainViewModel> vm_;
    std::unique_ptr<StubViewModel> stub_;
    std::unique_ptr<MainWindow> window_;
    // Make does not clear this list, so a test that rebuilds the window must do so itself.
    std::vector<std::string> events_;
};

TEST_F(MainWindowTest, EveryStepShowsExactlyOneViewAndKeepsIt) {
    Make();
    window_->Show();
    std::vector<QQuickItem*> first;
    for (const char* name : kViews) first.push_back(Item(name));
    // Each view keeps what was set on it while hidden.
    for (QQuickItem* view : first) view->setProperty("probe", QVariant(view->objectName()));

    for (int round = 0; round < 2; ++round) {
        // Visits the six steps in order, then jumps back to 3 and 0. The second round begins by
        // setting the step it is already on.
        for (int step : {0, 1, 2, 3, 4, 5, 3, 0}) {
            vm_->SetStep(static_cast<Step>(step));
            int shown = 0;
            for (int i = 0; i < 6; ++i) {
                QQuickItem* view = Item(kViews[i]);
                EXPECT_EQ(view, first[static_cast<std::size_t>(i)]);
                EXPECT_EQ(view->property("probe").toString(), view->objectName());
                if (view->isVisible()) {
                    ++shown;
                    EXPECT_EQ(i, step) << kViews[i];
                }
            }
            // Counting catches both faults a single check would miss: no view visible, and two at
            // once.
            EXPECT_EQ(shown, 1) << "step " << step;
        }
    }
}

TEST_F(MainWindowTest, NoticeBarsShowForAnyTextButNone) {
    Make();
    window_->Show();
    EXPECT_FALSE(Shown("Banner"));
    EXPECT_FALSE(Shown("UpdateBar"));
    EXPECT_FALSE(Shown("ErrorBar"));

    // An empty string is not a null one. The bars appear for the first and hide only for the
    // second, which is why the end of this test sets QString().
    vm_->SetBannerText(QStringLiteral(""));
    vm_->SetErrorText(QStringLiteral(""));
    vm_->SetUpdateTitle(QStringLiteral(""));
    EXPECT_TRUE(Shown("Banner"));
    EXPECT_TRUE(Shown("ErrorBar"));
    EXPECT_TRUE(Shown("UpdateBar"));

    vm_->SetBannerText(QStringLiteral("Yarım kalan iş var: 2026-51-0007 · Biyometrik 4'lü · taslak (14:05). "
                                      "Kaldığı yerden devam edilsin mi?"));
    // The flag swaps the buttons: resume and discard for an unfinished job, a plain close button
    // otherwise.
    vm_->SetBannerIsResume(true);
    EXPECT_TRUE(Shown("ResumeButton"));
    EXPECT_TRUE(Shown("DiscardButton"));
    EXPECT_FALSE(Shown("BannerCloseButton"));
    vm_->SetBannerIsResume(false);
    EXPECT_FALSE(Shown("ResumeButton"));
    EXPECT_FALSE(Shown("DiscardButton"));
    EXPECT_TRUE(Shown("BannerCloseButton"));

    // The update bar hides empty notes and hints but stays.
    vm_->SetUpdateTitle(QStringLiteral("Selvano 1.4.0 yayımlandı"));
    vm_->SetUpdateNotes(QStringLiteral(""));
    EXPECT_TRUE(Shown("UpdateBar"));
    EXPECT_FALSE(Shown("UpdateNotes"));
    EXPECT_FALSE(Shown("UpdateHint"));
    vm_->SetUpdateNotes(QStringLiteral("Işık düzeltmesi iyileştirildi."));
    EXPECT_TRUE(Shown("UpdateNotes"));
    // While an update is busy, neither button of the bar may be pressed.
    vm_->SetUpdateBusy(true);
    EXPECT_FALSE(Item("UpdateApplyButton")->isEnabled());
    EXPECT_FALSE(Item("UpdateLaterButton")->isEnabled());

    // The customer view keeps the notice bars and drops the chrome.
    vm_->SetCustomerView(true);
    EXPECT_TRUE(Shown("Banner"));
    EXPECT_TRUE(Shown("ErrorBar"));
    EXPECT_TRUE(Shown("UpdateBar"));
    EXPECT_FALSE(Shown("TopBar"));
    EXPECT_FALSE(Shown("StatusBar"));
    EXPECT_FALSE(Shown("WaitSide"));

    vm_->SetBannerText(QString());
    vm_->SetErrorText(QString());
    vm_->SetUpdateTitle(QString());
    EXPECT_FALSE(Shown("Banner"));
    EXPECT_FALSE(Shown("ErrorBar"));
    EXPECT_FALSE(Shown("UpdateBar"));
}

// --size, the default size, and a size below the layout's minimum.
TEST_F(MainWindowTest, SizeFromTheCommandLineAndTheMinimum) {
    // Pairs of the size asked for and the size expected. 800 x 500 is below the minimum in both
    // directions and becomes 1024 x 640.
    const std::pair<QSize, QSize> rows[] = {
        {{1600, 900}, {1600, 900}}, {{1366, 768}, {1366, 768}}, {{800, 500}, {1024, 640}}};
    for (const auto& [asked, got] : rows) {
        AppArgs args = Args();
        args.Width = asked.width();
        args.Height = asked.height();
        // The size is passed in through the arguments, so each row needs a new window.
        Make(args);
        window_->Show();
        EXPECT_EQ(window_->Window()->size(), got) << asked.width();
        EXPECT_EQ(window_->Window()->minimumSize(), QSize(1024, 640));
    }
}

TEST_F(MainWindowTest, StepStripFollowsTheStep) {
    Make();
    window_->Show();
    // The entries hold children with the same object names, so the search starts at the entry and
    // not at the window.
    auto badge = [&](int entry) {
        QQuickItem* step = Item(("Step" + std::to_string(entry)).c_str());
        return FindItem(step, QStringLiteral("BadgeText"))->property("text").toString();
    };
    auto underlined = [&](int entry) {
        QQuickItem* step = Item(("Step" + std::to_string(entry)).c_str());
        return FindItem(step, QStringLiteral("Underline"))->isVisible();
    };
    EXPECT_EQ(badge(1), QStringLiteral("1"));
    EXPECT_TRUE(underlined(1));
    for (int e = 2; e <= 5; ++e) EXPECT_EQ(badge(e), QString::number(e));

    // Entry numbers are not Step values: Print marks entry 4 and Review entry 3. Entries before
    // the marked one show a tick, the others their number, so at Print the strip reads ✓ ✓ ✓ 4 5.
    vm_->SetStep(Step::Print);
    for (int e = 1; e <= 3; ++e) EXPECT_EQ(badge(e), QStringLiteral("✓"));
    EXPECT_EQ(badge(4), QStringLiteral("4"));
    EXPECT_TRUE(underlined(4));
    EXPECT_FALSE(underlined(3));
    EXPECT_EQ(badge(5), QStringLiteral("5"));

    // Going back takes the tick away again: entry 3 returns to its number.
    vm_->SetStep(Step::Review);
    EXPECT_EQ(badge(3), QStringLiteral("3"));
    EXPECT_EQ(badge(4), QStringLiteral("4"));
    EXPECT_TRUE(underlined(3));
}

TEST_F(MainWindowTest, StartSequenceCreatesTheWatcherAfterStartUp) {
    MainWindowHooks hooks;
    MainWindowHooks::Done pending;
    hooks.StartUpdates = [&] { events_.push_back("updates"); };
    hooks.InitAsync = [&](MainWindowHooks::Done done) {
        events_.push_back("init");
        // Keeping the callback instead of calling it holds start-up open, so the state in between
        // can be examined.
        pending = std::move(done);
    };
    hooks.OpenFolder = [&](const std::string& folder, MainWindowHooks::Done) { events_.push_back("folder " + folder); };
    hooks.HotFolder = "/sicak";
    AppArgs args = Args();
    // The update check is expected only when Headless, Auto and NoUpdate are all off.
    args.Headless = false;
    args.Folder = "/kart/DCIM";
    Make(args, std::move(hooks));
    window_->Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events_.empty() && events_.back() == "init"; }, 5000));
    // Gives the event loop time to create a watcher too early, which the next two checks would
    // then catch.
    QTest::qWait(20);
    EXPECT_EQ(events_, (std::vector<std::string>{"updates", "init"}));
    EXPECT_EQ(window_->Watcher(), nullptr);

    // A null exception pointer reports success. The rest of the start-up runs inside this call, so
    // the events can be compared without waiting.
    pending(nullptr);
    EXPECT_EQ(events_, (std::vector<std::string>{"updates", "init", "watcher /sicak", "folder /kart/DCIM"}));
    EXPECT_NE(window_->Watcher(), nullptr);
    EXPECT_TRUE(vm_->ErrorText().isNull());
}

TEST_F(MainWindowTest, FailedStartUpStillWatchesAndOpensTheFolder) {
    MainWindowHooks hooks;
    hooks.StartUpdates = [&] { events_.push_back("updates"); };
    hooks.InitAsync = [&](MainWindowHooks::Done done) {
        events_.push_back("init");
        // Reports the failure at once, from inside the hook. Start-up must go on regardless: the
        // watcher is made, the folder opened and Started emitted.
        done(std::make_exception_ptr(std::runtime_error("dizin açılamadı")));
    };
    hooks.OpenFolder = [&](const std::string& folder, MainWindowHooks::Done) { events_.push_back("folder " + folder); };
    AppArgs args = Args();
    // Here the hot folder comes from the arguments; the previous test supplies it through the
    // hooks.
    args.Watch = "/izlenen";
    args.Folder = "/klasor";
    Make(args, std::move(hooks));
    ShowAndStart();
    // Headless: no update check.
    EXPECT_EQ(events_, (std::vector<std::string>{"init", "watcher /izlenen", "folder /klasor"}));
    EXPECT_TRUE(window_->Watcher() != nullptr);
    // The text is a fixed opening followed by the exception's own message.
    EXPECT_EQ(vm_->ErrorText(), QStringLiteral("Başlatma tamamlanamadı: dizin açılamadı"));
    EXPECT_TRUE(Shown("ErrorBar"));
}

TEST_F(MainWindowTest, NoUpdateCheckWithAutoOrNoUpdate) {
    for (int mode = 0; mode < 3; ++mode) {
        // The list would otherwise still hold the events of the previous mode.
        events_.clear();
        MainWindowHooks hooks;
        hooks.StartUpdates = [&] { events_.push_back("updates"); };
        AppArgs args = Args();
        // Each round sets exactly one of the three flags, which shows that any one of them is
        // enough to stop the check.
        args.Headless = mode == 0;
        args.Auto = mode == 1;
        args.NoUpdate = mode == 2;
        Make(args, std::move(hooks));
        ShowAndStart();
        EXPECT_EQ(events_, (std::vector<std::string>{"watcher -"})) << mode;
    }
}

// What the keys call, on a stand-in that records every call.
TEST_F(MainWindowTest, KeysReachTheViewModelThroughTheWindow) {
    Make(Args(), {}, false, true);
    window_->Show();
    QQuickWindow* w = window_->Window();
    stub_->SetStep(2);
    // At this step Shift+1 does nothing and Shift+2 selects index 1. Ctrl+C flips the compare
    // mode, which is read as a property and does not appear in Calls, and Ctrl+Return moves on.
    QTest::keyClick(w, Qt::Key_1, Qt::ShiftModifier);
    QTest::keyClick(w, Qt::Key_2, Qt::ShiftModifier);
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(stub_->CompareMode());
    stub_->SetStep(3);
    QTest::keyClick(w, Qt::Key_3);
    // The keypad 3 chooses no package, so the list holds ChoosePackageKey 3 only once.
    QTest::keyClick(w, Qt::Key_3, Qt::KeypadModifier);
    EXPECT_EQ(stub_->Calls, (std::vector<std::string>{"SelectIndex 1", "Next", "ChoosePackageKey 3"}));

    stub_->SetStep(4);
    for (int i = 0; i < 3; ++i) QTest::keyClick(w, Qt::Key_BracketRight);
    // Three steps of 1.25 from 24 give 46.875, so each press must have started from the radius the
    // one before it stored.
    EXPECT_DOUBLE_EQ(stub_->ReviewStub()->BrushRadius(), 46.875);
    QTest::keyClick(w, Qt::Key_B);
    EXPECT_EQ(stub_->ReviewStub()->TabIndex(), 2);
}

// F11 and Esc on the real view model: the customer view goes full screen and
// back to the normal state.
TEST_F(MainWindowTest, CustomerViewIsFullScreen) {
    AppArgs args = Args();
    // Starting maximised makes the later check meaningful: leaving the customer view must give a
    // windowed state, not this one.
    args.Maximized = true;
    Make(args);
    window_->Show();
    QQuickWindow* w = window_->Window();
    // A window manager applies the state on X11; Xvfb has none, so there
    // only the view model's side is checked.
    const bool states = QGuiApplication::platformName() == QLatin1String("offscreen");
    // Where states are not checked, this and the next helper both yield Hidden, so the comparisons
    // hold without saying anything about the window.
    auto visibility = [&] { return states ? w->visibility() : QWindow::Hidden; };
    auto expect = [&](QWindow::Visibility v) { return states ? v : QWindow::Hidden; };
    vm_->SetStep(Step::Compare);
    QTest::keyClick(w, Qt::Key_F11);
    EXPECT_TRUE(vm_->CustomerView());
    EXPECT_EQ(visibility(), expect(QWindow::FullScreen));
    EXPECT_FALSE(Shown("TopBar"));
    QTest::keyClick(w, Qt::Key_F11);
    EXPECT_FALSE(vm_->CustomerView());
    // Back to normal, not to the maximised start.
    EXPECT_EQ(visibility(), expect(QWindow::Windowed));
    EXPECT_TRUE(Shown("TopBar"));

    QTest::keyClick(w, Qt::Key_F11);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(vm_->CustomerView());
    EXPECT_EQ(visibility(), expect(QWindow::Windowed));
    // Escape was used up by leaving the customer view; it did not also go back a step.
    EXPECT_EQ(vm_->Step(), Step::Compare);
}

TEST_F(MainWindowTest, ThemeSwitchRecoloursAtOnce) {
    Make();
    window_->Show();
    vm_->SetErrorText(QStringLiteral("Kart okunamadı: G/Ç hatası"));
    // Reads two pixels, one of the window background and one near the top of the error bar, 200
    // from its right edge. Scene coordinates serve directly as pixel positions, which presumes a
    // scale factor of 1.
    auto probe = [&] {
        Settle();
        const QImage image = window_->Grab();
        QQuickItem* error = Item("ErrorBar");
        const QPointF bar = error->mapToScene(QPointF(error->width() - 200, 4));
        return std::pair(image.pixel(300, 400), image.pixel(bar.toPoint()));
    };
    EXPECT_EQ(probe(), std::pair(TestTheme::Argb("SvBg", false), TestTheme::Argb("SvRedTint", false)));
    // The same window and theme object stay in use, so bindings have to pick up the new colours by
    // themselves.
    theme_->SetVariant(ThemeVariant::Dark);
    EXPECT_EQ(probe(), std::pair(TestTheme::Argb("SvBg", true), TestTheme::Argb("SvRedTint", true)));
}

TEST_F(MainWindowTest, PersonChipsMarkTheCurrentPerson) {
    Make();
    window_->Show();
    std::vector<PersonVM*> persons;
    for (int i = 1; i <= 3; ++i) {
        // The view model is passed as parent, so the vector only borrows the pointers and the test
        // deletes nothing.
        persons.push_back(new PersonVM(i, false, vm_.get()));
        vm_->Persons()->Append(persons.back());
    }
    persons[1]->SetName(QStringLiteral("Gökhan"));
    persons[1]->SetIsCurrent(true);
    vm_->SetMultiPerson(true);
    // Several persons alone do not bring up the strip; the step must call for it too, as Compare
    // does below.
    EXPECT_FALSE(Shown("PersonStrip"));
    vm_->SetStep(Step::Compare);
    EXPECT_TRUE(Shown("PersonStrip"));
    int selected = 0;
    for (int i = 1; i <= 3; ++i) {
        QQuickItem* chip = Item(("Chip" + std::to_string(i)).c_str());
        // A chip is marked by the word sel among its classes. The count shows that one chip has
        // it, and the check after the loop that it is the second.
        if (chip->property("classes").toString().contains(QStringLiteral("sel"))) ++selected;
    }
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(Item("Chip2")->property("classes").toString().contains(QStringLiteral("sel")));
    EXPECT_EQ(FindItem(Item("Chip1"), QStringLiteral("ChipText"))->property("text").toString(), QStringLiteral("Kişi 1"));
    // A name is added after a dot; without one, as in the first chip, only the number is shown.
    EXPECT_EQ(FindItem(Item("Chip2"), QStringLiteral("ChipText"))->property("text").toString(),
              QStringLiteral("Kişi 2 · Gökhan"));
}

TEST_F(MainWindowTest, AboutBoxShowsTheVersion) {
    MainWindowHooks hooks;
    hooks.Version = QStringLiteral("1.2.3.0");
    Make(Args(), std::move(hooks));
    window_->Show();
    window_->OnAbout();
    QWidget* about = nullptr;
    // The box is a widget and not a Quick item, so it is looked up among the application's
    // top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("AboutWindow") && w->isVisible()) about = w;
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isModal());
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("Version"))->text(), QStringLiteral("Sürüm 1.2.3"));
    // Closed here so that a modal window does not stay open for the following tests.
    about->close();
}

// X11 key codes name the keys by their place: on a Turkish keyboard the
// bracket keys type ğ and ü and Shift+2 types an apostrophe.
TEST(MainWindowKeys, PlacesOfTheKeys) {
    using K = KeyMap::Key;
    // Samples of the table by place: both ends of the digit row, the brackets, the comma and the
    // keypad. The last code belongs to none of these places and gives Other.
    const std::pair<quint32, K> rows[] = {
        {10, K::D1}, {11, K::D2}, {18, K::D9}, {19, K::D0}, {34, K::BracketOpen}, {35, K::BracketClose},
        {59, K::Comma}, {90, K::Kp0}, {87, K::Kp1}, {88, K::KpOther}, {81, K::KpOther}, {38, K::Other},
    };
    for (const auto& [code, key] : rows) EXPECT_EQ(MainWindow::ByScanCode(code), key) << code;

    // Without key codes (offscreen) the key and the keypad flag decide.
    auto translate = [](int key, Qt::KeyboardModifiers m) {
        return MainWindow::Translate(QKeyEvent(QEvent::KeyPress, key, m));
    };
    EXPECT_EQ(translate(Qt::Key_1, Qt::KeypadModifier).K, K::Kp1);
    EXPECT_EQ(translate(Qt::Key_0, Qt::KeypadModifier).K, K::Kp0);
    EXPECT_EQ(translate(Qt::Key_5, Qt::KeypadModifier).K, K::KpOther);
    EXPECT_EQ(translate(Qt::Key_5, Qt::NoModifier).K, K::D5);
    EXPECT_EQ(translate(Qt::Key_BracketRight, Qt::NoModifier).K, K::BracketClose);
    // Enter on the keypad counts as Enter and not as KpOther, although the keypad flag is set.
    const KeyMap::Input ctrlEnter = translate(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(ctrlEnter.K, K::Enter);
    EXPECT_TRUE(ctrlEnter.Ctrl);
    const KeyMap::Input shiftTwo = translate(Qt::Key_2, Qt::ShiftModifier);
    EXPECT_EQ(shiftTwo.K, K::D2);
    EXPECT_TRUE(shiftTwo.Shift);
    // A letter without a meaning of its own gives OtherLetter, which is a different value from the
    // Other returned for an unlisted code.
    EXPECT_EQ(translate(Qt::Key_A, Qt::NoModifier).K, K::OtherLetter);
}

TEST(MainWindowRepair, BannerText) {
    RepairReport r;
    r.Folders = 12;
    r.Imported = 10;
    r.ShaMismatch = 1;
    // Mismatched and missing are reported as a pair, so the missing count appears even at 0 once
    // there is a mismatch.
    EXPECT_EQ(MainWindow::RepairText(r), "Arşiv onarıldı: 10/12 iş dizine yeniden yazıldı · sağlama uyuşmayan 1, eksik 0");
    r.ShaMismatch = 0;
    // Only the number of unreadable entries reaches the text, not the entries themselves. With no
    // mismatch and nothing missing, that pair is left out.
    r.Unreadable = {"2026/51/0001: okunamadı", "2026/51/0002: okunamadı"};
    EXPECT_EQ(MainWindow::RepairText(r), "Arşiv onarıldı: 10/12 iş dizine yeniden yazıldı · okunamayan 2");
}

TEST_F(MainWindowTest, ClosingStopsTheWatcherAndLogsThePeak) {
    const std::string log = (std::filesystem::temp_directory_path() / "selvano-views-close.log").string();
    // Removes what an earlier run left, so the text found below comes from this one.
    std::filesystem::remove(log);
    // Opened before the window is built, because the opening of the window is itself one of the
    // expected log lines.
    Log::Open(log);
    Make();
    ShowAndStart();
    ASSERT_NE(window_->Watcher(), nullptr);
    bool closed = false;
    QObject::connect(window_.get(), &MainWindow::Closed, [&] { closed = true; });
    window_->OnExit();
    // Takes the log off the file before it is read back.
    Log::Open(std::nullopt);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window_->Window()->isVisible());
    std::ifstream in(log);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("pencere açıldı"), std::string::npos) << text;
    const std::size_t at = text.find("kapanış; tepe bellek ");
    ASSERT_NE(at, std::string::npos) << text;
    // stoll stops at the first character that is no digit, so it reads the number in front of "
    // MB"; with no number there it throws and the test fails.
    EXPECT_GT(std::stoll(text.substr(at + std::string("kapanış; tepe bellek ").size())), 0);
    EXPECT_NE(text.find(" MB", at), std::string::npos);
}

// Headless: the update exit closes the window about 0.3 seconds later.
TEST_F(MainWindowTest, UpdateExitClosesTheWindowShortlyAfter) {
    Make();
    ShowAndStart();
    bool closed = false;
    QObject::connect(window_.get(), &MainWindow::Closed, [&] { closed = true; });
    QElapsedTimer clock;
    clock.start();
    emit vm_->ExitForUpdate();
    // The signal must not close the window while it is being emitted.
    EXPECT_FALSE(closed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 3000));
    // The bound lies below 0.3 seconds because a timer may fire slightly early.
    EXPECT_GE(clock.elapsed(), 250);
}

TEST_F(MainWindowTest, ThemeEntriesPassTheirWord) {
    std::vector<std::optional<std::string>> words;
    MainWindowHooks hooks;
    hooks.SetTheme = [&](const std::optional<std::string>& w) { words.push_back(w); };
    Make(Args(), std::move(hooks));
    // The handlers are called directly, so the window need not be shown. Following the system is
    // passed on as no word at all.
    window_->OnThemeDark();
    window_->OnThemeLight();
    window_->OnThemeSystem();
    EXPECT_EQ(words, (std::vector<std::optional<std::string>>{"dark", "light", std::nullopt}));
}

// The main window on the wait screen and on every step, light and dark, for
// a person to look at; a few colours are probed.
TEST_F(MainWindowTest, Screenshots) {
    for (bool dark : {false, true}) {
        Make(Args(), {}, dark);
        window_->Show();
        // Three kinds of chip: a finished person, the current one and one with neither name nor
        // result.
        for (int i = 1; i <= 3; ++i) {
            auto* person = new PersonVM(i, false, vm_.get());
            if (i == 1) {
                person->SetName(QStringLiteral("Ayşe Çağlar"));
                person->SetDoneText(QStringLiteral("2026-51-0012 ✓"));
            }
            if (i == 2) {
                person->SetName(QStringLiteral("Gökhan Şimşek"));
                person->SetIsCurrent(true);
            }
            vm_->Persons()->Append(person);
        }
        vm_->SetArchiveText(QStringLiteral("Arşiv: Stüdyo NAS · bugün 12 iş"));
        vm_->SetMoverText(QStringLiteral("Arşiv güncel"));
        vm_->SetMoverLevel(QStringLiteral("green"));
        vm_->SetPrinterText(QStringLiteral("Yazıcı: Canon SELPHY CP1500"));
        vm_->SetProgressText(QStringLiteral("Modeller hazır"));
        vm_->SetSourceDetail(QStringLiteral("Açıldı 14:05 · RAW + JPEG"));
        const QString theme = dark ? QStringLiteral("koyu") : QStringLiteral("acik");
        for (int step = 0; step < 6; ++step) {
            vm_->SetStep(static_cast<Step>(step));
            vm_->SetMultiPerson(step >= 2);
            // Gives names such as ana-koyu-2-karsilastir, which sort by theme and then by step.
            Save(QStringLiteral("ana-%1-%2-%3").arg(theme).arg(step).arg(QString::fromLatin1(kStepWords[step])));
        }
        // The view menu open over the print step.
        QObject* menuBar = window_->Window()->findChild<QObject*>(QStringLiteral("WinMenu"));
        ASSERT_NE(menuBar, nullptr);
        QObject* viewMenu = nullptr;
        // The menu is recognised by its title, including the ampersand that marks the access key.
        for (QObject* child : menuBar->findChildren<QObject*>())
            if (child->property("title").toString() == QStringLiteral("&Görünüm")) viewMenu = child;
        EXPECT_NE(viewMenu, nullptr);
        // The check above does not end the test, so the null case is skipped here and the
        // remaining pictures are still taken.
        if (viewMenu) {
            QMetaObject::invokeMethod(viewMenu, "open");
            Save(QStringLiteral("ana-%1-menu").arg(theme));
            QMetaObject::invokeMethod(viewMenu, "close");
        }
        // Every bar at once, over the print step.
        vm_->SetBannerText(QStringLiteral("Yarım kalan iş var: 2026-51-0007 · Biyometrik 4'lü · taslak (14:05). "
                                          "Kaldığı yerden devam edilsin mi?"));
        vm_->SetBannerIsResume(true);
        vm_->SetUpdateTitle(QStringLiteral("Selvano 1.4.0 yayımlandı"));
        vm_->SetUpdateAction(QStringLiteral("İndir ve güncelle"));
        vm_->SetUpdateNotes(QStringLiteral("Işık ve gölge düzeltmesi iyileştirildi; çift yüzlü baskı şablonları eklendi."));
        vm_->SetUpdateHint(QStringLiteral("İndiriliyor…"));
        vm_->SetErrorText(QStringLiteral("Arşiv açılamadı: /mnt/arsiv erişilemez (ağ paylaşımı bağlı değil)"));
        Save(QStringLiteral("ana-%1-cubuklar").arg(theme));

        // A new grab with the bars in place; the positions probed below depend on this layout.
        const QImage image = window_->Grab();
        QQuickItem* error = Item("ErrorBar");
        const QPointF at = error->mapToScene(QPointF(error->width() - 200, 4));
        EXPECT_EQ(image.pixelColor(at.toPoint()).rgba(), TestTheme::Argb("SvRedTint", dark));
        EXPECT_EQ(image.pixelColor(5, image.height() - 10).rgba(), TestTheme::Argb("SvSurface", dark));
        // The print view's left panel.
        EXPECT_EQ(image.pixelColor(150, 400).rgba(), TestTheme::Argb("SvSurface", dark));
        window_->Window()->hide();
    }
}

}  // namespace
}  // namespace selvano
