// A whole job through the desk program's controls on the real engine (the
// shared analysis models with a quick matting stand-in): the folder picker,
// the buttons of every step, the digital delivery dialog and the output, on a
// computer without printers and on one with a printer.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <map>
#include <sstream>

#include "app/viewmodels/frame_vm.h"
#include "app/viewmodels/print_vm.h"
#include "app/viewmodels/review_vm.h"
#include "app/viewmodels/ui_async.h"
#include "archive/job_folders.h"
#include "tests/viewmodels/quick_models.h"
#include "tests/views/desk_fixture.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Step = workflow::Step;
using test::DeskFixture;
using test::Eventually;

const fs::path kShared = SELVANO_SHARED_DATA;
constexpr int kRunMs = 180000;

class DeskJob : public DeskFixture {
public:
    void SetUp() override {
        if (!testing::QuickModels(kShared, SELVANO_MATTE_MODELS, env_.Root()))
            GTEST_SKIP() << "shared models absent: " << kShared / "models";
        card_ = env_.Root() / "kart";
        fs::create_directories(card_);
        fs::copy_file(kShared / "photos" / "fr_obama.jpg", card_ / "fr_obama.jpg");
    }
    void TearDown() override {
        if (desk_) Eventually([&] { return !vm().Processing() && !vm().Print()->Busy(); }, kRunMs);
        DeskFixture::TearDown();
        ::unsetenv("SELVANO_MODELS");
    }

    // Ctrl+O, the card folder picked in the folder picker, until its frames
    // are scored.
    void OpenCard() {
        bool scored = false;
        QObject::connect(&vm(), &MainViewModel::ScoringDone, [&] { scored = true; });
        Key(Qt::Key_O, Qt::ControlModifier);
        QFileDialog* picker = nullptr;
        ASSERT_TRUE(Eventually([&] { return (picker = Shown<QFileDialog>("FolderPicker")) != nullptr; }, 5000));
        picker->setDirectory(QString::fromStdString(card_.string()));
        static_cast<QDialog*>(picker)->accept();
        ASSERT_TRUE(Eventually([&] { return scored; }, kRunMs));
        ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Compare || vm().Step() == Step::Groups; }));
    }

    // From the strip through the package to the print step with the buttons
    // of every step on the way.
    void ToPrint() {
        if (vm().Step() == Step::Groups) {
            Click(QStringLiteral("AllOnePerson"));
            Click(QStringLiteral("GroupsNext"));
        }
        ASSERT_EQ(vm().Step(), Step::Compare);
        ASSERT_TRUE(vm().Selected());
        Click(QStringLiteral("Zoom100"));
        EXPECT_FALSE(vm().SharedZoom()->Fit());
        Click(QStringLiteral("ZoomFit"));
        EXPECT_TRUE(vm().SharedZoom()->Fit());
        Click(QStringLiteral("ZoomEyes"));
        EXPECT_FALSE(vm().SharedZoom()->Fit());
        Click(QStringLiteral("ZoomFit"));
        const bool sync = vm().Sync();
        Click(QStringLiteral("SyncButton"));
        EXPECT_NE(vm().Sync(), sync);
        Click(QStringLiteral("SyncButton"));
        const bool mode = vm().CompareMode();
        Click(QStringLiteral("CompareModeButton"));
        EXPECT_NE(vm().CompareMode(), mode);
        Click(QStringLiteral("CompareModeButton"));
        Click(QStringLiteral("CustomerButton"));
        EXPECT_TRUE(vm().CustomerView());
        Key(Qt::Key_F11);
        EXPECT_FALSE(vm().CustomerView());
        Click(QStringLiteral("CompareNext"));
        ASSERT_EQ(vm().Step(), Step::Package);

        // The copy buttons of a card change its copies only; the card itself
        // chooses it and starts processing; "Baskıya geç" goes on once done.
        Click(QStringLiteral("PackageBack"));
        ASSERT_EQ(vm().Step(), Step::Compare);
        Key(Qt::Key_Return);
        ASSERT_EQ(vm().Step(), Step::Package);
        Key(Qt::Key_1);
        ASSERT_TRUE(vm().Processing() || vm().Job()) << vm().ErrorText().toStdString();
        Click(QStringLiteral("PackageNext"));
        ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Review || vm().Step() == Step::Print; }, kRunMs))
            << vm().ProcessingText().toStdString() << " " << vm().ErrorText().toStdString();
        if (vm().Step() == Step::Review) {
            Click(QStringLiteral("GuideTab"));
            EXPECT_EQ(vm().Review()->TabIndex(), 4);
            Click(QStringLiteral("BrushTab"));
            EXPECT_EQ(vm().Review()->TabIndex(), 2);
            Click(QStringLiteral("TabIsik"));
            EXPECT_EQ(vm().Review()->TabIndex(), 1);
            Click(QStringLiteral("ReviewNext"));
        }
        ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Print; }, kRunMs));

        // The print step's buttons that do not output.
        Click(QStringLiteral("PrintCopiesUp"));
        EXPECT_EQ(vm().Print()->Copies(), 2);
        Click(QStringLiteral("PrintCopiesDown"));
        Click(QStringLiteral("PrintCopiesDown"));
        EXPECT_EQ(vm().Print()->Copies(), 1);
        Click(QStringLiteral("GoFix"));
        EXPECT_EQ(vm().Step(), Step::Review);
        Click(QStringLiteral("ReviewNext"));
        ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Print; }, kRunMs));
        Click(QStringLiteral("PrintBack"));
        EXPECT_NE(vm().Step(), Step::Print);
        Key(Qt::Key_Return);
        ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Print; }, kRunMs));
    }

    // "Dijital gönder…" opens the digital delivery dialog for the job.
    void DigitalSend() {
        const QString no = vm().Print()->JobNo();
        Click(QStringLiteral("DigitalSend"));
        QDialog* dialog = nullptr;
        ASSERT_TRUE(Eventually([&] { return (dialog = Shown<QDialog>("DigitalSendDialog")) != nullptr; }, 5000));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Dijital gönder — İş ") + no);
        EXPECT_TRUE(dialog->isModal());
        dialog->close();
        EXPECT_EQ(vm().Step(), Step::Print);
    }

    std::vector<fs::path> Outputs() const {
        std::vector<fs::path> out;
        const fs::path dir = services_->Settings.Get().OutputDir;
        std::error_code ec;
        if (fs::is_directory(dir, ec))
            for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
        return out;
    }

    // From the strip to the package step by keys; the first package's job
    // starts on the way.
    void KeysToPackage() {
        if (vm().Step() == Step::Groups) Key(Qt::Key_Return);
        ASSERT_EQ(vm().Step(), Step::Compare);
        Key(Qt::Key_Return);
        ASSERT_EQ(vm().Step(), Step::Package);
    }

    std::vector<std::string> BufferJobs() const {
        return JobFolders::List(services_->Archive()->BufferBase());
    }

    // The package card of a digit key.
    std::string PackageOfKey(int key) {
        for (PackageCardVM* card : vm().Packages()->As<PackageCardVM>())
            if (card->Key() == QString::number(key)) return card->Def().Id;
        return {};
    }

    // Every processing the log names has ended before the next began.
    void ExpectOneProcessingAtATime() {
        std::istringstream lines(LogText());
        int running = 0, started = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("] işleme başladı ") != std::string::npos) {
                ++started;
                EXPECT_EQ(running, 0) << line;
                ++running;
            } else if (line.find("] işleme bitti ") != std::string::npos) {
                --running;
            }
        }
        EXPECT_GT(started, 0);
    }

    QDialog* Question() { return Shown<QDialog>("Confirm"); }

    fs::path card_;
};

// No printer: the print step says so, "Yazdır" is off, and both the main
// button and Ctrl+P save the sheet as a PDF.
TEST_F(DeskJob, WithoutAPrinterTheMainButtonSavesThePdf) {
    ASSERT_NO_FATAL_FAILURE(Start({.Engine = true}));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    ASSERT_NO_FATAL_FAILURE(ToPrint());
    ASSERT_NO_FATAL_FAILURE(DigitalSend());
    EXPECT_TRUE(Item(QStringLiteral("NoPrinter"))->isVisible());
    EXPECT_FALSE(Item(QStringLiteral("Printers"))->isVisible());
    QTest::qWait(50);
    EXPECT_TRUE(desk_->Window().Grab().save(test::ShotsDir() + QStringLiteral("/masa-bas-yazicisiz.png")));
    EXPECT_EQ(Item(QStringLiteral("PrintPrimary"))->property("text").toString(), QStringLiteral("PDF'e kaydet"));
    Click(QStringLiteral("PrintMenuButton"));
    QQuickItem* print = nullptr;
    ASSERT_TRUE(Eventually([&] { return (print = ByText(Overlay(), "QQuickMenuItem", QStringLiteral("Yazdır"))); }, 3000));
    EXPECT_FALSE(print->isEnabled());
    Key(Qt::Key_Escape);
    ASSERT_TRUE(Eventually([&] { return !desk_->Window().PopupOpen(); }, 3000));
    EXPECT_EQ(vm().Step(), Step::Print);

    Click(QStringLiteral("PrintPrimary"));
    ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Wait; }, kRunMs)) << vm().Print()->Message().toStdString();
    const auto files = Outputs();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".pdf");
    EXPECT_TRUE(backend_->Printed().empty());
    EXPECT_EQ(LogText().find("Yazdırılamadı"), std::string::npos) << LogText();
    // The archive root of this computer does not exist: the job waits here.
    EXPECT_TRUE(vm().ArchiveText().contains(QStringLiteral("(erişilemez)"))) << vm().ArchiveText().toStdString();
    EXPECT_EQ(vm().WaitTitle(), QStringLiteral("İş bu bilgisayara kaydedildi; arşiv erişilemez, taşıyıcı erişince "
                                               "kopyalar. Sıradaki müşteri için kartı takın"));

    // The next job of the same card, with Ctrl+P.
    fs::copy_file(kShared / "photos" / "fr_obama2.jpg", card_ / "fr_obama2.jpg");
    fs::last_write_time(card_ / "fr_obama2.jpg", fs::file_time_type::clock::now() + std::chrono::minutes(1));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    if (vm().Step() == Step::Groups) {
        Click(QStringLiteral("AllOnePerson"));
        Click(QStringLiteral("GroupsNext"));
    }
    Key(Qt::Key_Return);
    Key(Qt::Key_1);
    Key(Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Review || vm().Step() == Step::Print; }, kRunMs));
    if (vm().Step() == Step::Review) Key(Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Print; }, kRunMs));
    Key(Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Wait; }, kRunMs)) << vm().Print()->Message().toStdString();
    EXPECT_EQ(Outputs().size(), 2u);
    EXPECT_TRUE(backend_->Printed().empty());
    EXPECT_EQ(LogText().find("Yazdırılamadı"), std::string::npos) << LogText();
}

// With a printer the list shows it and "Yazdır" in the output menu prints on
// it; the printer is remembered.
TEST_F(DeskJob, WithAPrinterTheMenuPrints) {
    const fs::path archive = env_.Root() / "arsiv";
    fs::create_directories(archive);
    PrinterInfo atolye, selphy;
    atolye.Name = "Atolye";
    selphy.Name = "Selphy";
    selphy.IsDefault = true;
    ASSERT_NO_FATAL_FAILURE(Start({.Printers = {atolye, selphy}, .Engine = true, .ArchiveRoot = archive.string()}));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    ASSERT_NO_FATAL_FAILURE(ToPrint());
    EXPECT_FALSE(Item(QStringLiteral("NoPrinter"))->isVisible());
    EXPECT_TRUE(Item(QStringLiteral("Printers"))->isVisible());
    EXPECT_EQ(Item(QStringLiteral("PrintPrimary"))->property("text").toString(), QStringLiteral("Yazdır"));
    EXPECT_EQ(vm().Print()->Printer(), QStringLiteral("Selphy"));
    Click(QStringLiteral("PrintMenuButton"));
    QQuickItem* print = nullptr;
    ASSERT_TRUE(Eventually([&] { return (print = ByText(Overlay(), "QQuickMenuItem", QStringLiteral("Yazdır"))); }, 3000));
    EXPECT_TRUE(print->isEnabled());
    QTest::qWait(20);
    QTest::mouseClick(Win(), Qt::LeftButton, {}, Centre(print));
    ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Wait; }, kRunMs)) << vm().Print()->Message().toStdString();
    const auto printed = backend_->Printed();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].Printer, "Selphy");
    EXPECT_TRUE(Outputs().empty());
    EXPECT_EQ(services_->Settings.Get().Printer, "Selphy");
    EXPECT_EQ(vm().WaitTitle(), QStringLiteral("İş arşive yazıldı. Sıradaki müşteri için kartı takın"));
}

// Package keys 0.3 s apart: each choice stops the processing before it, and
// the next job opens only once the one before is gone, so no two job folders
// lie in the buffer at any moment; the last key's package becomes the job.
TEST_F(DeskJob, PackageKeysRunOneProcessingAtATime) {
    ASSERT_NO_FATAL_FAILURE(Start({.Engine = true}));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    ASSERT_NO_FATAL_FAILURE(KeysToPackage());
    std::size_t most = 0;
    auto look = [&] {
        most = std::max(most, BufferJobs().size());
        return false;
    };
    for (int key : {2, 3, 5, 7, 1, 2, 3, 5, 7, 1, 2}) {
        Key(Qt::Key_0 + key);
        (void)!QTest::qWaitFor(look, 300);
    }
    ASSERT_TRUE(Eventually([&] { look(); return !vm().Processing() && vm().Job(); }, kRunMs))
        << vm().ErrorText().toStdString();
    EXPECT_EQ(vm().Job()->Package.Id, PackageOfKey(2));
    EXPECT_FALSE(vm().Job()->Images.empty()) << vm().ProcessingText().toStdString();
    EXPECT_LE(most, 1u);
    EXPECT_EQ(BufferJobs().size(), 1u);
    EXPECT_TRUE(vm().ErrorText().isEmpty()) << vm().ErrorText().toStdString();
    EXPECT_EQ(LogText().find("İş açılamadı"), std::string::npos) << LogText();
    ExpectOneProcessingAtATime();
}

// A family person's package changed while its job processes: the job is
// given up before the person's job opens again under the same number, so no
// "başka bir işin klasöründe" error, and Enter goes on once processed.
TEST_F(DeskJob, PackageChangeWhileAFamilyPersonProcesses) {
    for (const char* photo : {"fr_obama2.jpg", "maxfe_neutral.jpeg", "tf_grace_hopper.jpg", "maxfr_Paul.jpeg"})
        fs::copy_file(kShared / "photos" / photo, card_ / photo);
    ASSERT_NO_FATAL_FAILURE(Start({.Engine = true}));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    ASSERT_EQ(vm().Step(), Step::Groups);
    ASSERT_NO_FATAL_FAILURE(KeysToPackage());
    ASSERT_TRUE(Eventually([&] { return vm().Job() && vm().Processing(); }, kRunMs));
    const std::string no = vm().Job()->No;
    Key(Qt::Key_3);
    Key(Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Review || vm().Step() == Step::Print; }, kRunMs))
        << vm().ProcessingText().toStdString() << " " << vm().ErrorText().toStdString();
    ASSERT_TRUE(vm().Job());
    EXPECT_EQ(vm().Job()->No, no);
    EXPECT_EQ(vm().Job()->Package.Id, PackageOfKey(3));
    EXPECT_TRUE(vm().ErrorText().isEmpty()) << vm().ErrorText().toStdString();
    const std::string log = LogText();
    EXPECT_EQ(log.find("İş açılamadı"), std::string::npos) << log;
    EXPECT_NE(log.find("işlendi " + no + ":"), std::string::npos) << log;
    ExpectOneProcessingAtATime();
}

// The error of a job that could not open goes with it: the next package
// opens a job and the red bar is gone.
TEST_F(DeskJob, AnOpeningErrorGoesWithItsJob) {
    ASSERT_NO_FATAL_FAILURE(Start({.Engine = true}));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    // A file where the job folders' year folder belongs.
    const int year = static_cast<int>(std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())).year());
    const fs::path blocker = fs::path(services_->Archive()->BufferBase()) / std::to_string(year);
    fs::create_directories(blocker.parent_path());
    std::error_code ec;
    fs::remove_all(blocker, ec);
    { std::ofstream(blocker) << "engel"; }
    ASSERT_NO_FATAL_FAILURE(KeysToPackage());
    ASSERT_TRUE(Eventually([&] { return vm().ErrorText().startsWith(QStringLiteral("İş açılamadı")); }, kRunMs))
        << vm().ErrorText().toStdString();
    fs::remove(blocker);
    Key(Qt::Key_2);
    ASSERT_TRUE(Eventually([&] { return vm().Job() != nullptr; }, kRunMs)) << vm().ErrorText().toStdString();
    EXPECT_TRUE(vm().ErrorText().isEmpty()) << vm().ErrorText().toStdString();
}

// Ctrl+N stays one key while nothing is processed; with processed photos not
// yet output it asks once: Esc (Hayır) keeps the job, Evet gives it up.
TEST_F(DeskJob, NewJobAsksBeforeDroppingProcessedWork) {
    ASSERT_NO_FATAL_FAILURE(Start({.Engine = true}));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    Key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(vm().Step(), Step::Wait);
    EXPECT_EQ(Question(), nullptr);

    ASSERT_NO_FATAL_FAILURE(OpenCard());
    ASSERT_NO_FATAL_FAILURE(KeysToPackage());
    ASSERT_TRUE(Eventually([&] { return !vm().Processing() && vm().Job() && !vm().Job()->Images.empty(); }, kRunMs))
        << vm().ProcessingText().toStdString() << " " << vm().ErrorText().toStdString();
    const std::string no = vm().Job()->No;
    const std::string folder = vm().Job()->Folder;

    Key(Qt::Key_N, Qt::ControlModifier);
    QDialog* question = nullptr;
    ASSERT_TRUE(Eventually([&] { return (question = Question()) != nullptr; }, 5000));
    EXPECT_TRUE(question->findChild<QLabel*>() != nullptr);
    auto* yes = question->findChild<QPushButton*>(QStringLiteral("Confirm"));
    auto* no_ = question->findChild<QPushButton*>(QStringLiteral("Cancel"));
    ASSERT_TRUE(yes && no_);
    EXPECT_EQ(yes->text(), QStringLiteral("Evet"));
    EXPECT_EQ(no_->findChild<QLabel*>(QStringLiteral("text"))->text(), QStringLiteral("Hayır"));
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(Eventually([&] { return Question() == nullptr; }, 5000));
    ASSERT_TRUE(vm().Job());
    EXPECT_EQ(vm().Job()->No, no);
    EXPECT_EQ(vm().Step(), Step::Package);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "tarif.json"));

    ASSERT_NO_FATAL_FAILURE(Menu(QStringLiteral("&İş"), QStringLiteral("Yeni iş")));
    ASSERT_TRUE(Eventually([&] { return (question = Question()) != nullptr; }, 5000));
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("Confirm")), Qt::LeftButton);
    ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Wait; }, 5000));
    EXPECT_EQ(vm().Job(), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_NE(LogText().find("iş iptal " + no + ": yeni iş"), std::string::npos) << LogText();
}

// A card pulled once its frame was scored keeps the screen's promise: Enter,
// Enter opens the job from the frame's bytes kept while the card was in, and
// it processes.
TEST_F(DeskJob, APulledCardsFrameStillBecomesAJob) {
    const fs::path hot = env_.Root() / "sicak";
    fs::create_directories(hot);
    ASSERT_NO_FATAL_FAILURE(Start({.Engine = true, .HotFolder = hot.string()}));
    bool scored = false;
    QObject::connect(&vm(), &MainViewModel::ScoringDone, [&] { scored = true; });
    // The card goes in whole: made beside the hot folder, then moved in.
    const fs::path made = env_.Root() / "yeni-kart";
    fs::create_directories(made / "DCIM" / "100TEST");
    fs::copy_file(kShared / "photos" / "fr_obama.jpg", made / "DCIM" / "100TEST" / "IMG_0001.JPG");
    // A frame that does not read is said to be so, not to be faceless.
    std::ofstream(made / "DCIM" / "100TEST" / "IMG_0002.JPG") << "bozuk";
    fs::rename(made / "DCIM", hot / "DCIM");
    ASSERT_TRUE(Eventually([&] { return scored; }, kRunMs)) << vm().ErrorText().toStdString();
    ASSERT_EQ(vm().Step(), Step::Compare);
    EXPECT_TRUE(vm().ProgressText().startsWith(QStringLiteral("Ön işleme arka planda: 1/2 yüz bulundu · 1 kare "
                                                              "okunamadı · puanlar ")))
        << vm().ProgressText().toStdString();

    fs::remove_all(hot / "DCIM");
    ASSERT_TRUE(Eventually([&] {
        return vm().SourceDetail() == QStringLiteral("Kart çıkarıldı — kareler bellekte, seçime devam edebilirsiniz.");
    })) << vm().SourceDetail().toStdString();
    Key(Qt::Key_Return);
    ASSERT_EQ(vm().Step(), Step::Package);
    Key(Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return vm().Step() == Step::Review || vm().Step() == Step::Print ||
                                        !vm().ErrorText().isEmpty(); }, kRunMs))
        << vm().ProcessingText().toStdString();
    EXPECT_TRUE(vm().ErrorText().isEmpty()) << vm().ErrorText().toStdString();
    const std::string log = LogText();
    EXPECT_EQ(log.find("İş açılamadı"), std::string::npos) << log;
    ASSERT_NE(vm().Job(), nullptr);
    EXPECT_NE(log.find("işlendi " + vm().Job()->No), std::string::npos) << log;
    const fs::path copy = fs::path(vm().Job()->Folder) / "kaynak" / "IMG_0001.JPG";
    EXPECT_EQ(test::ReadText(copy), test::ReadText(kShared / "photos" / "fr_obama.jpg"));
}

// A card of one person, longer than the strip shows, in frames of about
// 2300 px: a display image is 12 to 17 MB, so the strip's viewers alone hold
// more than the session's 128 MB display budget. Once scored and ranked, only
// frames that come into view have their display image made, each once, and
// the viewers show display images, not card pictures.
TEST_F(DeskJob, RankingALongCardMakesDisplayImagesOnlyForFramesInView) {
    constexpr int kFrames = 30;
    fs::remove(card_ / "fr_obama.jpg");
    const QImage photos[] = {QImage(QString::fromStdString((kShared / "photos" / "fr_obama.jpg").string())),
                             QImage(QString::fromStdString((kShared / "photos" / "fr_obama2.jpg").string()))};
    for (int i = 0; i < kFrames; ++i) {
        const QImage& photo = photos[i % 2];
        const QString name = QString::fromStdString((card_ / ("IMG_" + std::to_string(1000 + i) + ".JPG")).string());
        ASSERT_TRUE(photo.scaled(photo.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(name, "JPEG", 92));
    }
    ASSERT_NO_FATAL_FAILURE(Start({.Engine = true}));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    ASSERT_EQ(vm().Step(), Step::Compare) << "one person: the ranked strip";
    ASSERT_EQ(vm().Frames()->Count(), kFrames);

    // The strip's cards by file name, and what their viewers show.
    std::map<std::string, QQuickItem*> cards;
    auto findCards = [&] {
        cards.clear();
        for (FrameVM* frame : vm().Frames()->As<FrameVM>())
            if (QQuickItem* card = test::FindItem(Win()->contentItem(), QStringLiteral("Card") + frame->Name()))
                cards[frame->Frame().Name] = card;
        return cards.size() == std::size_t{kFrames};
    };
    ASSERT_TRUE(Eventually(findCards));
    auto inView = [&](const std::string& name) { return cards.at(name)->property("inView").toBool(); };
    auto source = [](QQuickItem* card) {
        QQuickItem* viewer = test::FindItem(card, QStringLiteral("Viewer"));
        return viewer ? viewer->property("source").value<QImage>() : QImage();
    };
    std::size_t shown = 0;
    ASSERT_TRUE(Eventually([&] {
        shown = 0;
        for (const auto& [name, card] : cards)
            if (inView(name)) {
                if (source(card).isNull()) return false;
                ++shown;
            }
        return true;
    }, kRunMs));
    ASSERT_GT(shown, 4u);
    ASSERT_LT(shown, std::size_t{kFrames} / 2) << "the card must be longer than the strip shows";
    // Images asked for and still being made report before they are counted.
    UiTask::Pool().waitForDone(kRunMs);
    QCoreApplication::processEvents();

    std::map<std::string, int> made;
    std::istringstream lines(LogText());
    const std::string mark = "görüntü yapıldı: ";
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find(mark); at != std::string::npos) ++made[line.substr(at + mark.size())];
    EXPECT_LE(made.size(), shown);
    for (const auto& [name, times] : made) {
        EXPECT_EQ(times, 1) << name;
        EXPECT_TRUE(inView(name)) << name << " had its display image made without being shown";
    }
    for (const auto& [name, card] : cards) {
        if (!inView(name)) continue;
        const QImage image = source(card);
        EXPECT_GE(std::max(image.width(), image.height()), 2200) << name << ": the display image, not the card picture";
    }
}

}  // namespace
}  // namespace selvano
