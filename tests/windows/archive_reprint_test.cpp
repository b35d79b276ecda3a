/*
 * Runs one job through the job service, then drives the archive window's card with mouse and key
 * events and checks the PDF that each reprint button writes. The set-up steps depend on one
 * another: the output folder must be chosen before the job is processed, and the job must exist
 * before the window is shown. The test then types a copy count, presses a button, waits for the
 * window's Message signal and finds the sheet in out_ by its file name. The page size is read back
 * with the external pdfinfo program.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <regex>

#include "app/windows/archive_window.h"
#include "tests/archive/temp_dir.h"
#include "tests/viewmodels/quick_models.h"
#include "tests/support/text_shaping.h"
#include "tests/windows/test_archive.h"

namespace selvano {
namespace {

using testing::Find;
using testing::TestArchive;
using testing::WindowEnv;
using testing::XsAsWritten;
namespace fs = std::filesystem;


// A job processed on the real engine in the test's archive, and the archive
// window showing its card.
class ArchiveReprint : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the test body does not run. TearDown still does, and
        // its resets accept the pointers that are still null.
        if (!testing::QuickModels(SELVANO_SHARED_DATA, SELVANO_MATTE_MODELS, scratch_.Path()))
            GTEST_SKIP() << "shared models absent";
        env_ = std::make_unique<WindowEnv>(std::vector<PrinterInfo>{}, true);
        archive_ = std::make_unique<TestArchive>(*env_);
        out_ = env_->Settings().Root() / "cikis";
        // The sheets must land in the folder that PressAndWaitForFile searches.
        env_->Services().Settings.ChangeInMemory([&](AppSettings& s) { s.OutputDir = out_.string(); });
        const fs::path card = env_->Settings().Root() / "kart";
        fs::create_directories(card);
        fs::copy_file(TestArchive::Photos() + "/fr_obama.jpg", card / "DSC_0001.jpg");
        JobService jobs = env_->Services().Jobs();
        JobContext job = jobs.Open(Package("biyo4"), 1, (card / "DSC_0001.jpg").string(), std::nullopt, std::nullopt);
        jobs.Process(job, nullptr);
        // The message is only evaluated when the assertion fails, so job.Error is dereferenced
        // only when it holds a text.
        ASSERT_FALSE(job.Error) << *job.Error;
        jobNo_ = job.No;

        ArchiveWindowOptions options;
        window_ = std::make_unique<ArchiveWindow>(std::nullopt, std::move(options));
        QSignalSpy cards(window_.get(), &ArchiveWindow::CardShown);
        window_->show();
        // The card is built some time after show(), and qWaitFor keeps the event loop running
        // meanwhile. The button's presence is the sign that the card is there to be used.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findChild<QPushButton*>("reprintOther") != nullptr; }, 20000));
    }
    // The window goes before the archive and the environment it was opened on. The variable is
    // unset last so that it does not reach later tests in the same process.
    void TearDown() override {
        window_.reset();
        archive_.reset();
        env_.reset();
        ::unsetenv("SELVANO_MODELS");
    }

    PackageDef Package(const std::string& id) {
        for (const PackageDef& p : env_->Services().Catalog()->Packages())
            if (p.Id == id) return p;
        // An unknown id throws, which gtest reports as a failure of the running test.
        throw std::runtime_error("no package " + id);
    }

    // Types the copies into the card's field as the operator would.
    void TypeCopies(const char* text) {
        auto* copies = Find<QSpinBox>(window_.get(), "copies");
        ASSERT_NE(copies, nullptr);
        QTest::mouseClick(copies, Qt::LeftButton);
        copies->setFocus();
        // Ctrl+A selects the old number so that typing replaces it. Without it a "3" typed into a
        // field holding 1 would give 13 or 31.
        QTest::keyClick(copies, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(copies, text);
    }

    // Presses a reprint button and waits for the sheet file it writes.
    fs::path PressAndWaitForFile(const char* button, const std::string& pattern) {
        // The spy must exist before the click, or a message sent at once would go uncounted.
        QSignalSpy messages(window_.get(), &ArchiveWindow::Message);
        auto* b = Find<QPushButton>(window_.get(), button);
        EXPECT_TRUE(b && b->isEnabled()) << button;
        // A function that returns a value cannot use ASSERT macros, so the missing button is
        // caught by hand before it is clicked.
        if (!b) return {};
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return messages.count() > 0; }, 60000))
            << button << ": " << Find<QLabel>(window_.get(), "status")->text().toStdString();
        // The whole name must match: job number, pattern, "_tekrar-", eight digits, a dash, six
        // digits and ".pdf".
        const std::regex want(jobNo_ + "_" + pattern + "_tekrar-\\d{8}-\\d{6}\\.pdf");
        std::error_code ec;
        // With an error code a missing folder gives an empty range instead of an exception, so the
        // failure below still reports the status text.
        for (const auto& e : fs::directory_iterator(out_, ec))
            if (std::regex_match(e.path().filename().string(), want)) return e.path();
        ADD_FAILURE() << "no " << pattern << " file; status: "
                      << Find<QLabel>(window_.get(), "status")->text().toStdString();
        return {};
    }

    // "Page size:" is ten characters long, so mid(10) leaves the size itself. If pdfinfo is absent
    // or prints no such line the result is empty, and the caller's startsWith check fails.
    static QString PageSize(const fs::path& pdf) {
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf.string())});
        info.waitForFinished(20000);
        for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split(u'\n'))
            if (line.startsWith(QStringLiteral("Page size:"))) return line.mid(10).trimmed();
        return {};
    }

    // Destruction runs from the bottom up, so the scratch folder outlives the objects declared
    // after it.
    testing::TempDir scratch_;
    std::unique_ptr<WindowEnv> env_;
    std::unique_ptr<TestArchive> archive_;
    std::unique_ptr<ArchiveWindow> window_;
    fs::path out_;
    std::string jobNo_;
};

// The card's "Kâğıt" count reaches the sheet of both buttons, and "Bas"
// cuts the chosen other size from the master copy.
TEST_F(ArchiveReprint, CopiesAndAnotherSizeReachTheSheet) {
    // An ASSERT inside the helper only leaves the helper; this wrapper makes it stop the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(TypeCopies("3"));
    const fs::path own = PressAndWaitForFile("reprint", "biyo4_10x15_3x");
    ASSERT_FALSE(own.empty());
    // 10 x 15 cm in points: 100 / 25.4 * 72 = 283.465 and 150 / 25.4 * 72 = 425.197.
    EXPECT_TRUE(PageSize(own).startsWith(QStringLiteral("283.465 x 425.197 pts"))) << PageSize(own).toStdString();

    // The card is shown again after the reprint: its inputs start afresh.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findChild<QPushButton*>("reprintOther") != nullptr; }, 20000));
    ASSERT_NO_FATAL_FAILURE(TypeCopies("3"));
    auto* packages = Find<QComboBox>(window_.get(), "packages");
    ASSERT_NE(packages, nullptr);
    const int target = packages->findData(QStringLiteral("ves6"));
    ASSERT_GE(target, 0);
    packages->setFocus();
    // Moves one entry per key press, as an operator would. The assertion after the key ends the
    // loop if a press changes nothing; otherwise it would run forever.
    while (packages->currentIndex() != target) {
        const int before = packages->currentIndex();
        QTest::keyClick(packages, before < target ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_NE(packages->currentIndex(), before);
    }
    const fs::path other = PressAndWaitForFile("reprintOther", "ves6_13x18_3x");
    ASSERT_FALSE(other.empty());
    // 13 x 18 cm in points: 130 / 25.4 * 72 = 368.504 and 180 / 25.4 * 72 = 510.236.
    EXPECT_TRUE(PageSize(other).startsWith(QStringLiteral("368.504 x 510.236 pts"))) << PageSize(other).toStdString();
    // The status line names the file as it is on disk.
    auto* status = Find<QLabel>(window_.get(), "status");
    ASSERT_TRUE(status->text().contains(QStringLiteral("_ves6_13x18_3x_"))) << status->text().toStdString();
    EXPECT_TRUE(XsAsWritten(status->font(), status->text())) << status->text().toStdString();
}

}  // namespace
}  // namespace selvano
