/*
 * Checks the archive window, from its static text helpers up to a shown window that is searched,
 * filtered and asked to delete a person's data. The window tests build the environment and its
 * archive first, then a Window whose hand-fired timer replaces the search delay: typing or
 * clicking only arms a search, and the test decides when it runs. Results come back through the
 * event loop, so the tests wait on Searched and CardShown signals. WaitSearch takes the total
 * number of searches since the window was built, so a search added to a test shifts the numbers in
 * the waits after it.
 */
#include "app/windows/archive_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/windows/test_archive.h"

namespace selvano {
namespace {

using testing::Find;
using testing::TestArchive;
using testing::WindowEnv;
namespace fs = std::filesystem;

// Fires only when the test says so.
class HandTimer : public SearchTimer {
public:
    // The counter belongs to the caller and must outlive the timer, which the window owns.
    explicit HandTimer(int* restarts) : restarts_(restarts) {}
    // Counts the call and arms the timer, so a test can tell how often the window asked for a
    // delay without any search having run.
    void Restart() override {
        ++*restarts_;
        armed_ = true;
    }
    void Stop() override { armed_ = false; }
    // Takes the base type because that is what Window keeps; the cast holds only for a HandTimer.
    // Firing does not disarm: a second Fire stays silent only if the window itself called Stop in
    // between.
    static void Fire(SearchTimer* t) {
        if (static_cast<HandTimer*>(t)->armed_ && t->Fired) t->Fired();
    }

private:
    int* restarts_;
    bool armed_ = false;
};

// An archive window with its timer and signal spies in reach. Members are destroyed from the
// bottom up, so the spies go before the window, and the window with its timer before the counter
// that the timer points to.
struct Window {
    explicit Window(std::optional<QString> initial = std::nullopt) {
        ArchiveWindowOptions o;
        auto timer = std::make_unique<HandTimer>(&restarts);
        // The raw pointer has to be taken before the timer moves into the options. It stays usable
        // as long as the window keeps the timer.
        this->timer = timer.get();
        o.Timer = std::move(timer);
        w = std::make_unique<ArchiveWindow>(initial, std::move(o));
        // Both spies are connected before the window is shown, so the search made on opening
        // counts as number 1.
        searched = std::make_unique<QSignalSpy>(w.get(), &ArchiveWindow::Searched);
        cards = std::make_unique<QSignalSpy>(w.get(), &ArchiveWindow::CardShown);
    }
    // Opening searches without the timer, which is why nothing is fired here.
    void Open() {
        w->show();
        WaitSearch(1);
    }
    // Returns at once if the total has already been reached. A timeout marks the test as failed
    // but only leaves this helper, so the test's next lines still run.
    void WaitSearch(int n) { ASSERT_TRUE(QTest::qWaitFor([&] { return searched->count() >= n; }, 10000)); }
    // Waits for a card shown after this call. One that came earlier is not counted, so calling
    // this too late runs into the timeout.
    void WaitCard() {
        const int n = cards->count();
        ASSERT_TRUE(QTest::qWaitFor([&] { return cards->count() > n; }, 10000));
    }
    QString Status() { return Find<QLabel>(w.get(), "status")->text(); }
    // The job numbers in the order of the window's rows, so comparisons check the order too.
    QStringList Numbers() {
        QStringList out;
        for (const JobRow& r : w->Rows()) out << QString::fromStdString(r.JobNo);
        return out;
    }
    int restarts = 0;
    SearchTimer* timer = nullptr;
    std::unique_ptr<ArchiveWindow> w;
    std::unique_ptr<QSignalSpy> searched;
    std::unique_ptr<QSignalSpy> cards;
};

// Only the ASCII digits count. Eight or more show the first four and the last four: "+90 533 765
// 43 21" becomes 905337654321 and then "9053 ••• 43 21". Six or seven digits are shown unmasked
// without their spaces, and no digits at all give a dash, which is also what the Arabic-Indic
// digits give.
TEST(ArchiveWindowText, PhoneMasks) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"0532 123 45 67", "0532 ••• 45 67"}, {"05321234567", "0532 ••• 45 67"},
        {"+90 533 765 43 21", "9053 ••• 43 21"}, {"12345678", "1234 ••• 56 78"},
        {"555 12 34", "5551234"},              {"12 34 56", "123456"},
        {"", "—"},                             {"yok", "—"},
        {std::nullopt, "—"},                   {"٠١٢٣٤٥٦٧٨٩", "—"},
    };
    for (const auto& [phone, shown] : cases)
        EXPECT_EQ(ArchiveWindow::MaskPhone(phone), QString::fromUtf8(shown)) << phone.value_or("none");
}

// A count of 200 gets a plus sign while 199 does not. Times are rounded to whole milliseconds, so
// 2.6 shows as 3 and 0.4 as 0. A query made only of spaces is treated as no query, and a missing
// root has its own wording.
TEST(ArchiveWindowText, StatusLine) {
    EXPECT_EQ(ArchiveWindow::StatusText(200, "", 2.6, 480, "/kok/Selvano"),
              "200+ sonuç · 3 ms · arşivde 480 iş · kök /kok/Selvano");
    EXPECT_EQ(ArchiveWindow::StatusText(199, "", 0.4, 480, "/kok/Selvano"),
              "199 sonuç · 0 ms · arşivde 480 iş · kök /kok/Selvano");
    EXPECT_EQ(ArchiveWindow::StatusText(12, "abc", 3, 480, std::nullopt),
              "12 sonuç \"abc\" için · 3 ms · arşivde 480 iş · kök erişilemez");
    EXPECT_EQ(ArchiveWindow::StatusText(0, "  ", 1, 0, std::nullopt), "0 sonuç · 1 ms · arşivde 0 iş · kök erişilemez");
}

// The customer's name is used when there is one. Without it the parent job's number is shown, and
// without either a fixed text.
TEST(ArchiveWindowText, CustomerOrFamilyJob) {
    JobRow row;
    row.Customer = "Şükrü";
    EXPECT_EQ(ArchiveWindow::CustomerText(row), "Şükrü");
    row.Customer.reset();
    EXPECT_EQ(ArchiveWindow::CustomerText(row), "Müşteri adı yok");
    row.ParentJobNo = "TST-2651-001";
    EXPECT_EQ(ArchiveWindow::CustomerText(row), "aile işi · TST-2651-001");
}

// Without a record, or with a record that names no package, there is no own package and the result
// is empty.
TEST(ArchiveWindowReprint, OwnPackageFallsBackToTheRecord) {
    WindowEnv env;
    const auto catalog = env.Services().Catalog();
    JobTarif record;
    EXPECT_FALSE(ArchiveWindow::OwnPackage(*catalog, std::nullopt));
    EXPECT_FALSE(ArchiveWindow::OwnPackage(*catalog, record));
    // The id is in the catalogue, so the catalogue's definition wins over the old name and paper
    // in the record.
    record.Package = JobPackage{"ves6", "eski ad", "10x15", 2, {{"tr-vesikalik", 6}}};
    EXPECT_EQ(ArchiveWindow::OwnPackage(*catalog, record), catalog->Packages()[1]);
    // This id is not in the catalogue, so the definition is rebuilt from the record. What the
    // record does not hold is filled in: an empty third field and "auto".
    record.Package = JobPackage{"eski-paket", "Eski Paket", "13x18", 2, {{"tr-vesikalik", 4}, {"tr-biometric", 2}}};
    const auto rebuilt = ArchiveWindow::OwnPackage(*catalog, record);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, (PackageDef{"eski-paket", "Eski Paket", "", "13x18",
                                    {{"tr-vesikalik", 4}, {"tr-biometric", 2}}, "auto", 2}));
}

TEST(ArchiveWindow, TypingQuicklyGivesOneSearch) {
    WindowEnv env;
    TestArchive archive(env);
    archive.AddStudioDay();
    Window win;
    win.Open();
    // Opening may have restarted the timer already, so only the difference is compared: four
    // letters, four restarts.
    const int before = win.restarts;
    QTest::keyClicks(Find<QLineEdit>(win.w.get(), "search"), "sule");
    EXPECT_EQ(win.restarts - before, 4);
    // Gives a search that was wrongly started by typing the chance to show up. The count of 1 is
    // the search made on opening.
    QApplication::processEvents();
    EXPECT_EQ(win.searched->count(), 1);
    HandTimer::Fire(win.timer);
    win.WaitSearch(2);
    // The search must have disarmed the timer, so firing again may not start a third one.
    HandTimer::Fire(win.timer);
    QApplication::processEvents();
    EXPECT_EQ(win.searched->count(), 2);
    // Nobody found: the list says so instead of standing blank.
    auto* list = Find<QListWidget>(win.w.get(), "results");
    // The notice is itself a list item, so the list holds one item although no job was found.
    ASSERT_EQ(list->count(), 1);
    auto* none = qobject_cast<QLabel*>(list->itemWidget(list->item(0)));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->text().startsWith("Bu aramaya uyan iş yok.")) << none->text().toStdString();
    EXPECT_FALSE(win.w->Selected());
    // Turkish letters fold: "sule" finds nobody here, "sukru" finds Şükrü.
    Find<QLineEdit>(win.w.get(), "search")->setText("sukru");
    HandTimer::Fire(win.timer);
    win.WaitSearch(3);
    EXPECT_EQ(win.Numbers(), QStringList{QString::fromStdString(archive.Numbers()[0])});
    EXPECT_TRUE(win.Status().startsWith("1 sonuç \"sukru\" için · ")) << win.Status().toStdString();
}

// At most one filter is on, and pressing the active one turns it off again. A plain exclusive
// button group would not allow that last step.
TEST(ArchiveWindow, QuickFiltersAreExclusive) {
    WindowEnv env;
    TestArchive archive(env);
    Window win;
    win.Open();
    auto* today = Find<QPushButton>(win.w.get(), "filter:bugun");
    auto* week = Find<QPushButton>(win.w.get(), "filter:hafta");
    auto* open = Find<QPushButton>(win.w.get(), "filter:yarim");
    today->click();
    EXPECT_TRUE(today->isChecked());
    week->click();
    EXPECT_FALSE(today->isChecked());
    EXPECT_TRUE(week->isChecked());
    EXPECT_FALSE(open->isChecked());
    week->click();
    EXPECT_FALSE(today->isChecked() || week->isChecked() || open->isChecked());
}

// Follows one window through five searches: opening, product, open jobs, clear and a direct run.
TEST(ArchiveWindow, ProductsFiltersAndSelectionSurvivesARefill) {
    WindowEnv env;
    TestArchive archive(env);
    archive.AddStudioDay();
    Window win;
    win.Open();
    EXPECT_EQ(win.w->Rows().size(), 6u);
    EXPECT_TRUE(win.Status().startsWith("6 sonuç · ")) << win.Status().toStdString();
    auto* product = Find<QComboBox>(win.w.get(), "product");
    product->setCurrentIndex(product->findText("6'lı Vesikalık"));
    HandTimer::Fire(win.timer);
    win.WaitSearch(2);
    EXPECT_EQ(win.Numbers(), QStringList{QString::fromStdString(archive.Numbers()[1])});

    // Two inputs change here but the timer is fired once, so both changes end in the single search
    // number 3.
    product->setCurrentIndex(0);
    Find<QPushButton>(win.w.get(), "filter:yarim")->click();
    HandTimer::Fire(win.timer);
    win.WaitSearch(3);
    for (const JobRow& r : win.w->Rows()) EXPECT_FALSE(JobState::IsDone(r.State)) << r.JobNo;

    Find<QPushButton>(win.w.get(), "clear")->click();
    HandTimer::Fire(win.timer);
    win.WaitSearch(4);
    auto* list = Find<QListWidget>(win.w.get(), "results");
    // A row other than the first is chosen so that a refill which simply selects the top row would
    // be noticed.
    list->setCurrentRow(3);
    const std::string chosen = win.w->Selected()->JobNo;
    // Run searches directly, without the timer. The selection is compared by job number because
    // the rows are filled anew.
    win.w->Run();
    win.WaitSearch(5);
    EXPECT_EQ(win.w->Selected()->JobNo, chosen);
}

// The card's details are read off the UI thread: a job folder whose files
// do not answer (a stalled share) leaves the window working and busy.
// A FIFO in place of the delivery log would stall any read that waits on it:
// it is refused at once, and the window says so in Turkish instead of hanging.
TEST(ArchiveWindow, AJobFileThatIsNoRegularFileIsRefusedAtOnce) {
    WindowEnv env;
    TestArchive archive(env);
    const JobRow row = archive.Add({"Şükrü Öztürk", "05321234567", "biyo4", "basildi", "fr_obama.jpg", false, {}});
    const auto folder = *archive.Archive()->FolderPath(row);
    const std::string log = (fs::path(folder) / DeliveryLog::FileName).string();
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would never
    // return.
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    Window win;
    win.Open();
    QLabel* empty = nullptr;
    // The label is looked up again on each try because its text, or the label itself, may change
    // while the card loads. The pointer lives outside the lambda so that the failure message can
    // show the last text seen.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        empty = win.w->findChild<QLabel*>("empty");
        return empty && empty->text().contains(QStringLiteral("düz bir dosya değil"));
    }, 10000)) << (empty ? empty->text().toStdString() : std::string("no text"));
    // The notice names the job first and, as checked next, the file that could not be read.
    EXPECT_TRUE(empty->text().startsWith(QStringLiteral("İş ") + QString::fromStdString(row.JobNo) + " okunamadı: "))
        << empty->text().toStdString();
    EXPECT_TRUE(empty->text().contains(QString::fromStdString(DeliveryLog::FileName))) << empty->text().toStdString();
}

TEST(ArchiveWindow, CardOfADraftDisablesReprint) {
    WindowEnv env;
    TestArchive archive(env);
    archive.Add({std::nullopt, std::nullopt, "biyo4", "taslak", "", false, {}});
    Window win;
    win.Open();
    // The card may already have come while Open was waiting for the search. WaitCard would then
    // wait for another one and time out.
    if (!win.w->findChild<QWidget*>("card")) win.WaitCard();
    EXPECT_FALSE(Find<QPushButton>(win.w.get(), "reprint")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(win.w.get(), "reprintOther")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(win.w.get(), "digital")->isEnabled());
    // The folder can be opened even for a draft; only the actions that need a finished picture are
    // off.
    EXPECT_TRUE(Find<QPushButton>(win.w.get(), "openFolder")->isEnabled());
    // No printer known: only PDF.
    auto* printers = Find<QComboBox>(win.w.get(), "printers");
    EXPECT_EQ(printers->count(), 1);
    EXPECT_EQ(printers->currentText(), "PDF'e kaydet");
}

// Answers the deletion question. DeletePerson has to return while the dialog is still open, since
// the tests call this after it. The dialog and its button share the name "Confirm" and are told
// apart by type.
void ConfirmDeletion(ArchiveWindow* w) {
    QDialog* question = nullptr;
    // The single equals sign is meant: the lambda stores the dialog that was found and tests it
    // for null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = w->findChild<QDialog*>("Confirm")) != nullptr; }, 5000));
    EXPECT_TRUE(question->findChild<QPushButton*>("Confirm")->property("class").toString().contains("danger"));
    question->findChild<QPushButton*>("Confirm")->click();
}

TEST(ArchiveWindow, DeletingAPersonSaysWhereTheDataWent) {
    WindowEnv env;
    TestArchive archive(env);
    const JobRow kept = archive.Add({"Ayşe Çelik", "02125550199", "ves6", "dosyalandi", "maxfe_neutral.jpeg", false, {}});
    const JobRow gone = archive.Add({"Şükrü Öztürk", "05321234567", "biyo4", "basildi", "fr_obama.jpg", false, {}});
    Window win;
    win.Open();
    QSignalSpy deleted(win.w.get(), &ArchiveWindow::Deleted);

    // The archive root reachable: both copies go.
    win.w->DeletePerson(gone);
    ConfirmDeletion(win.w.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.count() == 1; }, 10000));
    // A deletion searches again by itself, without the timer. The status is read after that
    // search, so this also shows that the result line does not cover the deletion message.
    win.WaitSearch(2);
    EXPECT_EQ(win.Status(), QStringLiteral("İş ") + QString::fromStdString(gone.JobNo) + " silindi.");
    EXPECT_EQ(win.Numbers(), QStringList{QString::fromStdString(kept.JobNo)});

    // The archive root unplugged: deleted here, pending there.
    const fs::path root = env.Services().Settings.Get().ArchiveRoot;
    // Renaming the folder makes the root unreachable, as if its drive had been pulled out.
    fs::rename(root, root.string() + "-cikarildi");
    win.w->DeletePerson(kept);
    ConfirmDeletion(win.w.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.count() == 2; }, 10000));
    win.WaitSearch(3);
    EXPECT_EQ(win.Status(), QStringLiteral("İş ") + QString::fromStdString(kept.JobNo) +
                                " bu bilgisayardan silindi; arşiv kökü erişilemez, bağlanınca silinecek.");
    EXPECT_TRUE(win.Numbers().isEmpty());
    // The job is gone from the window's list, but its record remains with the state "silinecek",
    // which marks the copy still to be deleted at the root.
    EXPECT_EQ(archive.Archive()->Get(kept.JobNo)->State, "silinecek");
}

// Takes four pictures, two sizes in two themes, with a fresh window for each.
TEST(ArchiveWindow, Screenshots) {
    WindowEnv env;
    TestArchive archive(env);
    archive.AddStudioDay();
    // The window's own size on a 1920x1080 screen, and a studio laptop's screen.
    for (const QSize size : {QSize(1366, 860), QSize(1366, 768)})
    for (ThemeVariant variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
        // The theme is set before the window is built, so the widgets are created under it.
        env.SetTheme(variant);
        Window win;
        win.w->resize(size);
        win.Open();
        win.WaitCard();
        // The job with a pending digital delivery in its log.
        Find<QListWidget>(win.w.get(), "results")->setCurrentRow(1);
        win.WaitCard();
        // Thumbnails and the card's picture arrive on their own tasks.
        auto* list = Find<QListWidget>(win.w.get(), "results");
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // List items and Rows() share their index. Drafts ("taslak") are passed over because
            // their thumbnail may stay empty.
            for (int i = 0; i < list->count(); ++i) {
                auto* thumb = list->itemWidget(list->item(i))->findChild<QLabel*>("thumb");
                const std::string& state = win.w->Rows()[static_cast<std::size_t>(i)].State;
                if (state != "taslak" && thumb->pixmap().isNull()) return false;
            }
            return !Find<QLabel>(win.w.get(), "cardImage")->pixmap().isNull();
        }, 20000));
        // Gives names such as archive_window_dark_1366x768.
        WindowEnv::Shot(win.w.get(), std::string(variant == ThemeVariant::Dark ? "archive_window_dark_" : "archive_window_light_") +
                                         std::to_string(size.width()) + "x" + std::to_string(size.height()));
        // The reprint button keeps its key badge beside its text.
        auto* same = win.w->findChild<QPushButton*>(QStringLiteral("reprint"));
        ASSERT_NE(same, nullptr);
        auto* badge = same->findChild<QFrame*>(QStringLiteral("kbd"));
        auto* text = same->findChild<QLabel*>(QStringLiteral("text"));
        ASSERT_TRUE(badge && text);
        // The distance from the text's right edge to the badge's left edge: 8 pixels, give or take
        // one.
        EXPECT_NEAR(badge->x() - (text->x() + text->width()), 8, 1);
        EXPECT_LT(badge->width(), 70);
    }
}

}  // namespace
}  // namespace selvano
