// The desk program's main window driven only through its controls: the
// keyboard map as a table, the menu entries, keys while a menu is open, the
// windows the menus open and what happens when they close, and the LAN line.

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QQmlPropertyMap>
#include <QUrl>

#include <cstring>
#include <memory>
#include <vector>

#include "app/host/lan_service.h"
#include "app/viewmodels/frame_vm.h"
#include "core/analyze/landmarks.h"
#include "app/viewmodels/package_card_vm.h"
#include "app/viewmodels/person_vm.h"
#include "app/viewmodels/print_vm.h"
#include "app/viewmodels/review_vm.h"
#include "app/windows/settings_window.h"
#include "tests/views/desk_fixture.h"
#include "tests/views/photo_frame.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Step = workflow::Step;
using test::DeskFixture;
using test::Eventually;

// The macro has to expand to a string literal, because it is joined to the one beside it when
// compiled. The trailing slash lets Frame() and SetUp() append a bare file name.
const QString Photos = QStringLiteral(SELVANO_SHARED_DATA "/photos/");

// A scored frame of a shared photo with its face where the eyes are.
FrameVM* Frame(const char* file, float rx, float ry, float lx, float ly, double score, QObject* parent) {
    // The file name goes in twice, once appended to the folder as the path to load and once bare.
    // The four coordinates belong to that one photo, so exchanging a photo means measuring its
    // eyes again.
    auto s = test::PhotoFrame(Photos + QString::fromLatin1(file), file, rx, ry, lx, ly);
    if (!s) return nullptr;
    // These landmarks are default-constructed: the pointer is set, but nothing was measured in the
    // photo. A test that needs real landmark positions has to fill them in itself.
    s->Analysis->Landmarks = std::make_shared<const Landmarks>();
    ShotScore sc;
    sc.Total = score;
    s->Score = sc;
    return new FrameVM(s, parent);
}

// Stands in for the desktop's launcher of web addresses.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Stays an empty QUrl until Open() runs, so comparing it with the expected address also fails
    // when no request arrived.
    QUrl Seen;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler(), as a string, so it has to
    // remain a slot taking a QUrl. Renaming it compiles but breaks the call at run time. The slot
    // is also why this source file includes its own moc output at the end.
    void Open(const QUrl& url) { Seen = url; }
};

// Common ground for the window tests. The members are public because the functions in the KeyRow
// table reach them through a DeskWindowTest reference from outside the class. SetUp() does not
// open the window: each test calls Start() itself, since some pass options such as a hot folder or
// the LAN.
class DeskWindowTest : public DeskFixture {
public:
    // One photo stands for the whole shared set. Skipping here also keeps the test body from
    // running, so no test gets as far as Frame() without that photo.
    void SetUp() override {
        if (!QFile::exists(Photos + QStringLiteral("fr_obama.jpg"))) GTEST_SKIP() << "shared photos missing";
    }

    // Three frames of one person in the compare strip, the first selected.
    std::vector<FrameVM*> Frames() {
        // The scores fall from 91 through 74 to 52, so strip order and score order agree. The key
        // table relies on these positions, for example index 1 for key 2.
        std::vector<FrameVM*> frames = {Frame("fr_obama.jpg", 443.6f, 214.2f, 549.3f, 211.1f, 91, &vm()),
                                        Frame("fr_obama2.jpg", 248.0f, 369.0f, 362.9f, 378.3f, 74, &vm()),
                                        Frame("fr_obama_small.jpg", 138.2f, 97.8f, 186.4f, 96.4f, 52, &vm())};
        // Reset() is given plain QObject pointers, so the typed vector is copied into a second
        // one; the typed one goes back to the caller.
        std::vector<QObject*> items(frames.begin(), frames.end());
        // The three frames get the view model's one shared zoom as their active zoom, which is the
        // object the key rows read for fit and pan.
        for (FrameVM* f : frames) f->SetActiveZoom(vm().SharedZoom());
        vm().Frames()->Reset(items);
        vm().Select(frames[0]);
        return frames;
    }
    // Zero-based place in the strip, while the number keys count from one: after key 3 this gives
    // 2.
    int SelectedIndex() { return vm().Frames()->IndexOf(vm().Selected()); }
};

// One row of the keyboard map: in a step (with what the row sets up), a key
// with its modifiers, and what the operator sees happen.
struct KeyRow {
    // Names the row in the scoped trace and in the failure message, which is how a failing row is
    // told from its neighbours in the single test that runs them.
    const char* Name;
    Step S;
    int K;
    Qt::KeyboardModifiers Mods;
    // May be left empty. It runs after the common reset and after the step is set, so what it
    // changes overrides both.
    std::function<void(DeskWindowTest&)> Prepare;
    // Polled until it returns true or the time runs out, so it may be called many times for one
    // key press and must only read state.
    std::function<bool(DeskWindowTest&)> Effect;
};

// Runs the whole key table in one window instead of opening one per key. State therefore carries
// over from row to row unless Run() resets it or a row's Prepare does.
class KeyMapTable : public DeskWindowTest {
public:
    // For each row: common reset, step, Prepare, key, then wait for Effect. The reset covers the
    // customer view, sync, compare mode, zoom, selection and step. The review tab, the brush and
    // the chosen package are not part of it, so a row that depends on one of those sets it in its
    // own Prepare.
    void Run(const std::vector<KeyRow>& rows) {
        Start();
        std::vector<FrameVM*> frames = Frames();
        for (const KeyRow& row : rows) {
            SCOPED_TRACE(row.Name);
            vm().SetCustomerView(false);
            vm().SetSync(true);
            vm().SetCompareMode(false);
            // The arrow keys depend on this: with a fitted view Right selects the next card, with
            // a zoomed one it pans. A zoom left by an earlier row, such as the one for key 1,
            // would turn the selection rows into panning.
            vm().SharedZoom()->SetFit(true);
            vm().Select(frames[0]);
            vm().SetStep(row.S);
            // Lets the window handle the step change first, because a Prepare may give the focus
            // to a control of that step, such as the customer name in the print step.
            QTest::qWait(30);
            // Calling an empty std::function throws, hence the test for rows without a Prepare.
            if (row.Prepare) row.Prepare(*this);
            Key(row.K, row.Mods);
            // EXPECT rather than ASSERT, so one failing key does not hide the results of the rows
            // after it.
            EXPECT_TRUE(Eventually([&] { return row.Effect(*this); }, 30000)) << row.Name;
            // Rows that open the picker, the archive or the settings leave those windows up.
            // Closing them keeps the next key from landing in one of them. topLevelWidgets()
            // returns its own list, so closing windows during the loop does not disturb it.
            for (QWidget* w : QApplication::topLevelWidgets()) w->close();
            QTest::qWait(10);
        }
    }
};

// Every key of the map, in the step it belongs to.
TEST_F(KeyMapTable, EveryKeyDoesWhatTheMapSays) {
    using T = DeskWindowTest;
    // These two helpers build an Effect for a row. The inner lambda captures its argument by value
    // because it is called long after the helper has returned: selected(1) yields a function that
    // is true once the second card is selected.
    auto step = [](Step s) { return [s](T& t) { return t.vm().Step() == s; }; };
    auto selected = [](int i) { return [i](T& t) { return t.SelectedIndex() == i; }; };
    // Row order matters, since the rows share one window and one set of frames. Ctrl+N comes last
    // because a new job empties the strip, as the menu test checks, and the rows before it need
    // the three cards.
    std::vector<KeyRow> rows = {
        {"Ctrl+O opens the folder picker", Step::Wait, Qt::Key_O, Qt::ControlModifier, {},
         [](T&) { return T::Shown("FolderPicker") != nullptr; }},
        {"Ctrl+F opens the archive window", Step::Compare, Qt::Key_F, Qt::ControlModifier, {},
         [](T&) { return T::Shown("ArchiveWindow") != nullptr; }},
        {"Ctrl+, opens the settings", Step::Package, Qt::Key_Comma, Qt::ControlModifier, {},
         [](T&) { return T::Shown("SettingsWindow") != nullptr; }},
        {"F11 shows the customer view", Step::Compare, Qt::Key_F11, {}, {},
         [](T& t) { return t.vm().CustomerView(); }},
        {"Esc leaves the customer view first", Step::Package, Qt::Key_Escape, {},
         [](T& t) { t.vm().SetCustomerView(true); },
         [](T& t) { return !t.vm().CustomerView() && t.vm().Step() == Step::Package; }},
        {"Esc steps back", Step::Package, Qt::Key_Escape, {}, {}, step(Step::Compare)},
        {"Esc works in a text box", Step::Print, Qt::Key_Escape, {},
         [](T& t) { t.Item(QStringLiteral("CustomerName"))->forceActiveFocus(); }, step(Step::Package)},
        {"Enter goes on", Step::Compare, Qt::Key_Return, {}, {}, step(Step::Package)},
        {"Ctrl+Enter goes on like Enter", Step::Compare, Qt::Key_Return, Qt::ControlModifier, {}, step(Step::Package)},
        {"Enter in a text box types", Step::Print, Qt::Key_Return, {},
         [](T& t) { t.Item(QStringLiteral("CustomerName"))->forceActiveFocus(); }, step(Step::Print)},
        {"0 fits", Step::Compare, Qt::Key_0, {}, [](T& t) { t.vm().SharedZoom()->SetFit(false); },
         [](T& t) { return t.vm().SharedZoom()->Fit(); }},
        {"keypad 0 fits", Step::Compare, Qt::Key_0, Qt::KeypadModifier,
         [](T& t) { t.vm().SharedZoom()->SetFit(false); }, [](T& t) { return t.vm().SharedZoom()->Fit(); }},
        {"1 shows 100 %", Step::Compare, Qt::Key_1, {}, {}, [](T& t) { return !t.vm().SharedZoom()->Fit(); }},
        {"keypad 1 shows 100 %", Step::Compare, Qt::Key_1, Qt::KeypadModifier, {},
         [](T& t) { return !t.vm().SharedZoom()->Fit(); }},
        {"Shift+1 does nothing", Step::Compare, Qt::Key_1, Qt::ShiftModifier, {},
         [](T& t) { return t.vm().SharedZoom()->Fit() && t.SelectedIndex() == 0; }},
        {"C switches the compare mode", Step::Compare, Qt::Key_C, {}, [](T& t) { t.vm().SetCompareMode(false); },
         [](T& t) { return t.vm().CompareMode(); }},
        {"Ctrl+C switches the compare mode too", Step::Compare, Qt::Key_C, Qt::ControlModifier,
         [](T& t) { t.vm().SetCompareMode(false); }, [](T& t) { return t.vm().CompareMode(); }},
        {"G zooms on the eyes", Step::Compare, Qt::Key_G, {}, {}, [](T& t) { return !t.vm().SharedZoom()->Fit(); }},
        {"L switches the sync", Step::Compare, Qt::Key_L, {}, [](T& t) { t.vm().SetSync(true); },
         [](T& t) { return !t.vm().Sync(); }},
        {"2 selects the second card", Step::Compare, Qt::Key_2, {}, {}, selected(1)},
        {"Shift+2 selects the second card", Step::Compare, Qt::Key_2, Qt::ShiftModifier, {}, selected(1)},
        {"3 selects the third card", Step::Compare, Qt::Key_3, {}, {}, selected(2)},
        {"keypad 3 does nothing", Step::Compare, Qt::Key_3, Qt::KeypadModifier, {}, selected(0)},
        {"Right selects the next card", Step::Compare, Qt::Key_Right, {}, {}, selected(1)},
        {"Left at the first card stays", Step::Compare, Qt::Key_Left, {}, {}, selected(0)},
        {"Up with a fitted view does nothing", Step::Compare, Qt::Key_Up, {}, {},
         [](T& t) { return t.SelectedIndex() == 0 && t.vm().SharedZoom()->Fit(); }},
        {"Right on a zoomed view pans", Step::Compare, Qt::Key_Right, {},
         [](T& t) { t.vm().Zoom100Command()->Execute({}); },
         [](T& t) { return t.SelectedIndex() == 0 && t.vm().SharedZoom()->OffsetX() != 0; }},
        {"2 chooses the second package", Step::Package, Qt::Key_2, {}, [](T& t) { t.vm().Select(nullptr); },
         [](T& t) { return t.vm().SelectedPackage() && t.vm().SelectedPackage()->Key() == QStringLiteral("2"); }},
        {"keypad 2 chooses no package", Step::Package, Qt::Key_2, Qt::KeypadModifier,
         [](T& t) {
             t.vm().Select(nullptr);
             // The row before this one ends with package 2 chosen and Run() does not undo that.
             // Without clearing it here, the check that no package is chosen could fail although
             // the key did nothing.
             t.vm().SetSelectedPackage(nullptr);
         },
         [](T& t) { return t.vm().SelectedPackage() == nullptr; }},
        {"B opens the mask tab", Step::Review, Qt::Key_B, {}, [](T& t) { t.vm().Review()->SetTabIndex(0); },
         [](T& t) { return t.vm().Review()->TabIndex() == 2; }},
        {"G opens the guides tab", Step::Review, Qt::Key_G, {}, {},
         [](T& t) { return t.vm().Review()->TabIndex() == 4; }},
        {"] makes the brush larger", Step::Review, Qt::Key_BracketRight, {},
         [](T& t) { t.vm().Review()->SetBrushRadius(140); },
         [](T& t) { return t.vm().Review()->BrushRadius() == 160; }},
        {"[ makes the brush smaller", Step::Review, Qt::Key_BracketLeft, {},
         [](T& t) { t.vm().Review()->SetBrushRadius(4.5); },
         [](T& t) { return t.vm().Review()->BrushRadius() == 4; }},
        {"B outside the review does nothing", Step::Package, Qt::Key_B, {},
         [](T& t) { t.vm().Review()->SetTabIndex(0); }, [](T& t) { return t.vm().Review()->TabIndex() == 0; }},
        {"Ctrl+N starts a new job", Step::Compare, Qt::Key_N, Qt::ControlModifier, {}, step(Step::Wait)},
    };
    Run(rows);
}

// Ctrl+Right in a family job moves to the next person.
TEST_F(DeskWindowTest, CtrlRightMovesToTheNextPerson) {
    Start();
    const std::vector<FrameVM*> frames = Frames();
    std::vector<PersonVM*> persons;
    // The persons are numbered from one and the frames from zero: person 1 gets frames[0], person
    // 2 gets frames[1], and the third frame belongs to nobody.
    for (int i = 1; i <= 2; ++i) {
        persons.push_back(new PersonVM(i, false, &vm()));
        persons.back()->Frames()->Append(frames[static_cast<std::size_t>(i - 1)]);
    }
    vm().Persons()->Reset({persons[0], persons[1]});
    vm().SetMultiPerson(true);
    vm().SetCurrentPerson(persons[0]);
    vm().SetStep(Step::Compare);
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(vm().CurrentPerson(), persons[1]);
    // Moving between persons must not count as going on or back in the workflow, so the step is
    // checked as well as the person.
    EXPECT_EQ(vm().Step(), Step::Compare);
}

// While a menu is open the keys are its own: Esc closes it and leaves the job
// where it was, the arrows and Enter choose an entry instead of going on.
TEST_F(DeskWindowTest, KeysBelongToAnOpenMenu) {
    Start();
    Frames();
    vm().SetStep(Step::Package);
    OpenMenu(QStringLiteral("&İş"));
    Key(Qt::Key_Escape);
    EXPECT_TRUE(Eventually([&] { return !desk_->Window().PopupOpen(); }, 30000));
    // In the package step Esc would step back to Compare if it reached the workflow, as the key
    // table shows. An unchanged step proves that the menu took the key.
    EXPECT_EQ(vm().Step(), Step::Package);
    // The arrows move in the menu and Enter chooses: the view menu's first
    // entry is the light theme.
    vm().SetStep(Step::Compare);
    OpenMenu(QStringLiteral("&Görünüm"));
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    EXPECT_TRUE(Eventually([&] { return !themes_.empty(); }, 30000));
    // Compares the whole list, so a second theme change caused by the same key press would fail
    // too.
    EXPECT_EQ(themes_, (std::vector<std::optional<std::string>>{"light"}));
    // Enter in the compare step normally goes on to Package, so staying here shows that the menu
    // used it up.
    EXPECT_EQ(vm().Step(), Step::Compare);
    EXPECT_TRUE(Eventually([&] { return !desk_->Window().PopupOpen(); }, 30000));
    // Up from the top of a menu goes round to its last entry, and Return
    // chooses it (the customer view), never the workflow's next step.
    OpenMenu(QStringLiteral("&Görünüm"));
    Key(Qt::Key_Up);
    Key(Qt::Key_Return);
    EXPECT_TRUE(Eventually([&] { return vm().CustomerView(); }, 30000));
    EXPECT_EQ(vm().Step(), Step::Compare);
    EXPECT_TRUE(Eventually([&] { return !desk_->Window().PopupOpen(); }, 30000));
    // Closed again, the keys reach the workflow.
    Key(Qt::Key_F11);
    // The menu entry above has just switched the customer view on. F11 turning it off again is the
    // visible sign that the window has its keys back.
    EXPECT_FALSE(vm().CustomerView());
}

// Each menu entry, chosen with the mouse through its menu.
TEST_F(DeskWindowTest, MenuEntriesDoWhatTheySay) {
    Start();
    struct Opened {
        QString Menu, Entry;
        const char* Window;
    };
    for (const Opened& o : {Opened{"&Dosya", "Klasör aç…", "FolderPicker"},
                            Opened{"&Dosya", "Arşiv kökü ve yerel tampon…", "ArchiveDialog"},
                            Opened{"&Dosya", "Ayarlar…", "SettingsWindow"},
                            Opened{"&İş", "Arşiv / tekrar baskı…", "ArchiveWindow"},
                            Opened{"Y&ardım", "Selvano Hakkında", "AboutWindow"}}) {
        Menu(o.Menu, o.Entry);
        EXPECT_TRUE(Eventually([&] { return Shown(o.Window) != nullptr; }, 30000)) << o.Entry.toStdString();
        // Window is a plain character pointer, so == would compare addresses instead of the text.
        if (std::strcmp(o.Window, "ArchiveWindow") == 0) {
            // Asked again, the one archive window comes forward.
            Key(Qt::Key_F, Qt::ControlModifier);
            EXPECT_EQ(ShownCount("ArchiveWindow"), 1);
        }
        // The archive dialog is modal, so left open it would block the main window and the next
        // menu could not be clicked.
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        QTest::qWait(20);
    }

    Menu(QStringLiteral("&Görünüm"), QStringLiteral("Koyu tema"));
    Menu(QStringLiteral("&Görünüm"), QStringLiteral("Açık tema"));
    Menu(QStringLiteral("&Görünüm"), QStringLiteral("Sistem teması"));
    // The system theme is recorded as an empty optional, not as a name. It is chosen last so that
    // the settings check below has to find the earlier "light" gone again.
    EXPECT_EQ(themes_, (std::vector<std::optional<std::string>>{"dark", "light", std::nullopt}));
    EXPECT_EQ(AppSettings::Load().Theme, std::nullopt);

    Menu(QStringLiteral("&Görünüm"), QStringLiteral("Müşteri görünümü"));
    EXPECT_TRUE(vm().CustomerView());
    Key(Qt::Key_F11);

    // Fills the strip with three frames first, so that the count of 0 after the new job is a real
    // change.
    Frames();
    vm().SetStep(Step::Compare);
    Menu(QStringLiteral("&İş"), QStringLiteral("Yeni iş"));
    EXPECT_EQ(vm().Step(), Step::Wait);
    EXPECT_EQ(vm().Frames()->Count(), 0);

    Menu(QStringLiteral("&İş"), QStringLiteral("Arşivi onar (dizini klasörlerden yeniden kur)"));
    EXPECT_TRUE(Eventually([&] { return vm().BannerText().startsWith(QStringLiteral("Arşiv onarıldı: 0/0")); }));
    // The update check below accepts any banner text, so the repair notice must go first or it
    // would satisfy that wait at once.
    vm().SetBannerText({});

    Menu(QStringLiteral("Y&ardım"), QStringLiteral("Güncellemeleri denetle…"));
    EXPECT_TRUE(Eventually([&] { return !vm().BannerText().isNull(); }, 30000));

    // The web-site entry asks the launcher for the maker's address.
    UrlCatcher catcher;
    // Both schemes are caught, so the test does not depend on which one the web address uses and
    // no browser is started.
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "Open");
    Menu(QStringLiteral("Y&ardım"), MainWindow::WebSite());
    // URL handlers apply to the whole process, while the catcher is local to this test. They are
    // removed so that later tests do not open addresses through it.
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    EXPECT_EQ(catcher.Seen, QUrl(MainWindow::WebSite()));

    // The printer menu only shows the printer.
    OpenMenu(QStringLiteral("&Yazıcı"));
    QQuickItem* printer = ByText(Overlay(), "QQuickMenuItem", QStringLiteral("Yazıcı yok — PDF'e kaydedilir"));
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(printer->isEnabled());
    Key(Qt::Key_Escape);

    bool closed = false;
    QObject::connect(&desk_->Window(), &MainWindow::Closed, [&] { closed = true; });
    // Kept for the end, because this entry closes the window that the other checks need.
    Menu(QStringLiteral("&Dosya"), QStringLiteral("Çıkış"));
    EXPECT_TRUE(closed);
}

// The archive root dialog saved: the index is opened again on the new root,
// an earlier error goes, the status line names the new root and the change is
// logged.
TEST_F(DeskWindowTest, SavedArchiveRootReachesTheStatusLineAndTheLog) {
    Start();
    vm().SetErrorText(QStringLiteral("Arşiv açılamadı: eski kök"));
    const fs::path root = env_.Root() / "yeni-arsiv";
    fs::create_directories(root);
    // The call has to return while the dialog is still open, because the lines that find and fill
    // the dialog run after it. A blocking exec() in there would hang this test.
    desk_->Window().OnArchiveSettings();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(Eventually([&] { return (dialog = Shown("ArchiveDialog")) != nullptr; }, 30000));
    EXPECT_TRUE(dialog->isModal());
    // The field and the button are found by object name, so renaming either in the dialog breaks
    // this test without a compile error.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("root"));
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(root.string()));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("save"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(Eventually([&] { return vm().ArchiveText().contains(QString::fromStdString(root.string())); }))
        << vm().ArchiveText().toStdString();
    EXPECT_TRUE(vm().ErrorText().isNull()) << vm().ErrorText().toStdString();
    EXPECT_NE(LogText().find("arşiv ayarı değişti: " + root.string() + " · Keep"), std::string::npos) << LogText();
    EXPECT_EQ(services_->Settings.Get().ArchiveRoot, root.string());

    // Cancelled, nothing changes.
    const QString line = vm().ArchiveText();
    desk_->Window().OnArchiveSettings();
    ASSERT_TRUE(Eventually([&] { return (dialog = Shown("ArchiveDialog")) != nullptr; }, 30000));
    dialog->findChild<QLineEdit*>(QStringLiteral("root"))->setText(QStringLiteral("/baska"));
    dialog->close();
    // Gives a change applied by mistake the time to show up before the old values are compared.
    QTest::qWait(50);
    EXPECT_EQ(vm().ArchiveText(), line);
    EXPECT_EQ(services_->Settings.Get().ArchiveRoot, root.string());
}

// Packages saved in the settings window reach the package step at once.
TEST_F(DeskWindowTest, SavedPackagesReachThePackageStep) {
    Start();
    Key(Qt::Key_Comma, Qt::ControlModifier);
    SettingsWindow* settings = nullptr;
    ASSERT_TRUE(Eventually([&] { return (settings = Shown<SettingsWindow>("SettingsWindow")) != nullptr; }, 30000));
    // Looked up by type alone, this is the first spin box found in the window. The test counts on
    // it being the gap of the first package, so putting another such field ahead of it would break
    // the check.
    auto* gap = settings->findChild<QDoubleSpinBox*>();
    ASSERT_NE(gap, nullptr);
    const auto* first = static_cast<PackageCardVM*>(vm().Packages()->At(0));
    const std::string id = first->Def().Id;
    const double before = first->Def().GapMm;
    // Relative to the stored gap, so the value differs whatever the default is: 2.0 would become
    // 2.5. Adding a half also keeps the exact comparison below workable, provided the sum lies
    // within the box's range and decimals.
    gap->setValue(before + 0.5);
    auto* save = settings->findChild<QPushButton*>(QStringLiteral("savePackages"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(settings->PackagesChanged);
    settings->close();
    ASSERT_TRUE(Eventually([&] {
        // The card is fetched anew on each poll instead of reusing the earlier pointer, since
        // saving may replace the cards. The id makes sure that it is still the same package.
        const auto* card = static_cast<PackageCardVM*>(vm().Packages()->At(0));
        return card && card->Def().Id == id && card->Def().GapMm == before + 0.5;
    }, 30000));
}

// The folder picker speaks Turkish and starts in the hot folder, then in the
// folder opened last.
TEST_F(DeskWindowTest, FolderPickerIsTurkishAndStartsWhereTheCardsAre) {
    const fs::path hot = env_.Root() / "sicak";
    const fs::path other = env_.Root() / "kareler";
    fs::create_directories(hot);
    fs::create_directories(other);
    Start({.HotFolder = hot.string()});
    Key(Qt::Key_O, Qt::ControlModifier);
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(Eventually([&] { return (picker = Shown<QFileDialog>("FolderPicker")) != nullptr; }, 30000));
    EXPECT_EQ(fs::path(picker->directory().absolutePath().toStdString()), hot);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Fotoğraf klasörü ya da kart (DCIM)"));
    QStringList buttons;
    // Button texts can carry an & that marks the shortcut letter, which would keep the plain word
    // from matching. It is removed from a copy, so the buttons keep theirs.
    for (QAbstractButton* b : picker->findChildren<QAbstractButton*>()) buttons << b->text().remove(u'&');
    EXPECT_TRUE(buttons.contains(QStringLiteral("İptal"))) << buttons.join(u',').toStdString();
    EXPECT_FALSE(buttons.contains(QStringLiteral("Cancel"))) << buttons.join(u',').toStdString();
    EXPECT_TRUE(picker->grab().save(test::ShotsDir() + QStringLiteral("/klasor-secici.png")));
    // Its list names a folder's kind in Turkish too.
    auto* files = picker->findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    // The folder has to exist before the model is asked for it, otherwise the index is invalid.
    fs::create_directories(hot / "DCIM");
    const QModelIndex dcim = files->index(QString::fromStdString((hot / "DCIM").string()));
    ASSERT_TRUE(dcim.isValid());
    EXPECT_EQ(files->type(dcim), QStringLiteral("Klasör"));
    // Column 2 of QFileSystemModel is the type column. This checks the text that the list
    // displays, while the line before asks the model directly.
    EXPECT_EQ(files->data(dcim.siblingAtColumn(2)).toString(), QStringLiteral("Klasör"));

    // A folder picked there opens, and the next picker starts in it.
    picker->setDirectory(QString::fromStdString(other.string()));
    // QFileDialog makes accept() protected, whereas it is public in QDialog, hence the cast.
    static_cast<QDialog*>(picker)->accept();
    // The old picker has to be gone first, or the next lookup by the same name could find it
    // instead of the new one.
    ASSERT_TRUE(Eventually([&] { return Shown("FolderPicker") == nullptr; }, 30000));
    Key(Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(Eventually([&] { return (picker = Shown<QFileDialog>("FolderPicker")) != nullptr; }, 30000));
    EXPECT_EQ(fs::path(picker->directory().absolutePath().toStdString()), other);
}

// With LAN numbering on, the status bar follows the LAN service and its
// renumbering notice reaches the notice bar and the log.
TEST_F(DeskWindowTest, LanServiceReachesTheStatusBarAndTheNoticeBar) {
    Start({.Lan = true});
    std::shared_ptr<LanService> lan = services_->Lan();
    if (!lan) GTEST_SKIP() << "no LAN service here: " << services_->LanMessage().value_or("");
    EXPECT_TRUE(Eventually([&] { return vm().LanText().startsWith(QStringLiteral("İç ağ: ")) &&
                                        vm().LanText() != QStringLiteral("İç ağ: kapalı"); }))
        << vm().LanText().toStdString();
    RenumberInfo info;
    info.Week = JobNumber::WeekOf(TimeStamp::Now());
    info.OldSeq = 10;
    info.NewSeq = 12;
    // Raises the notice by hand, as if number 10 of this week had become 12, so no second computer
    // is needed.
    lan->OnRenumbered(info);
    ASSERT_TRUE(Eventually([&] { return vm().BannerText().startsWith(QStringLiteral("İş numarası değişti: ")); }))
        << vm().BannerText().toStdString();
    EXPECT_FALSE(vm().BannerIsResume());
    EXPECT_TRUE(Item(QStringLiteral("Banner"))->isVisible());
    EXPECT_NE(LogText().find("İş numarası değişti: "), std::string::npos);
    // Leaves time for the banner to be drawn before the picture is taken.
    QTest::qWait(50);
    EXPECT_TRUE(desk_->Window().Grab().save(test::ShotsDir() + QStringLiteral("/masa-ic-ag-numara.png")));
}

}  // namespace
}  // namespace selvano

#include "desk_window_test.moc"
