// The main window's part of the automatic run: screenshot names in the order
// taken, the extra screenshots and how the run ends.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QQuickWindow>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/services/log.h"
#include "app/styles/theme.h"
#include "app/viewmodels/main_view_model.h"
#include "app/views/main_window.h"
#include "core/base/errors.h"
#include "tests/update/update_fixtures.h"
#include "tests/views/fake_services.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

// Gives an empty text when the file cannot be opened.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the main window with its theme and view model for an automatic run and notes when it
// closes. A test sets up the log and hooks, calls Make, then either takes pictures through Snap or
// emits AutoFinished, standing in for the walk-through, and waits for closed_.
class AutoRunTest : public ::testing::Test {
protected:
    // The theme is made current before the view model and window are built. Both are handed on as
    // raw pointers, so a test that calls Make again first resets window_; otherwise the old window
    // would outlive the view model it points to.
    void Make(AppArgs args, MainWindowHooks hooks = {}) {
        args.Headless = true;
        args.Auto = true;
        theme_ = std::make_unique<Theme>(ThemeVariant::Light);
        Theme::SetCurrent(theme_.get());
        vm_ = std::make_unique<MainViewModel>(std::make_shared<test::ShownOnlyServices>());
        window_ = std::make_unique<MainWindow>(vm_.get(), theme_->Qml(), std::move(args), std::move(hooks));
        QObject::connect(window_.get(), &MainWindow::Closed, [this] { closed_ = true; });
        window_->Show();
        // On failure this returns from Make only; the calling test carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Window()));
    }

    std::string OpenLog() const {
        const std::string log = dir_ / "log.txt";
        Log::Open(log);
        return log;
    }
    AppArgs ExtraShotsAndExit() const {
        AppArgs args;
        args.Shots = dir_.Path();
        args.ExtraShots = "all";
        args.Exit = true;
        return args;
    }

    // The walk-through's picture through the view model's hook.
    std::exception_ptr Snap(const std::string& name) {
        // The answer may come later through the event loop, so the wait keeps events running for
        // up to five seconds. A null result means the picture was taken, which is why callers
        // expect false for success.
        bool taken = false;
        std::exception_ptr failure;
        vm_->Snap(name, [&](std::exception_ptr f) {
            failure = f;
            taken = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return taken; }, 5000));
        return failure;
    }

    ~AutoRunTest() override {
        Log::Open(std::nullopt);
        // Tears down in the reverse order of use: the window, then the view model, then the
        // current theme pointer, before the members free the theme itself. The window may already
        // be gone if a test stopped between two Make calls.
        if (window_) window_->Window()->hide();
        window_.reset();
        vm_.reset();
        Theme::SetCurrent(nullptr);
    }

    testing::TempDir dir_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<MainViewModel> vm_;
    std::unique_ptr<MainWindow> window_;
    bool closed_ = false;
};

// A name is made of window size, theme word, running number and step. Switching to dark between
// the pictures changes acik to koyu while the number goes on from 01 to 02. The folder a/b does
// not exist beforehand and has to be created.
TEST_F(AutoRunTest, ShotsAreNamedBySizeThemeAndOrder) {
    AppArgs args;
    args.Shots = dir_ / "a/b";
    Make(args);
    EXPECT_FALSE(Snap("e1-kareler"));
    theme_->SetVariant(ThemeVariant::Dark);
    EXPECT_FALSE(Snap("bitti"));

    const QImage first(QString::fromStdString(dir_ / "a/b/1366x768-acik-01-e1-kareler.png"));
    EXPECT_EQ(first.size(), QSize(1366, 768));
    EXPECT_TRUE(fs::exists(dir_ / "a/b/1366x768-koyu-02-bitti.png"));
    EXPECT_EQ(window_->ShotCount(), 2);

    // A folder that cannot be made fails the picture.
    std::ofstream(dir_ / "a/b/dosya") << "x";
    // The path below runs through the plain file dosya, so creating the folder must fail and the
    // failure must reach the callback.
    window_.reset();
    args.Shots = dir_ / "a/b/dosya/c";
    Make(args);
    EXPECT_TRUE(Snap("e1-kareler"));
}

TEST_F(AutoRunTest, WithoutShotsNothingIsWaitedForOrWritten) {
    Make(AppArgs{});
    bool taken = false;
    vm_->Snap("e1-kareler", [&](std::exception_ptr f) { taken = !f; });
    // Checked without running the event loop: with no screenshot folder the callback has to be
    // called before Snap returns.
    EXPECT_TRUE(taken);
    EXPECT_EQ(window_->ShotCount(), 0);
}

// The extra screenshots photograph each window in order after the archive
// work; --exit then closes with exit code 0.
TEST_F(AutoRunTest, ExtraShotsThenExit) {
    const std::string log = OpenLog();
    const AppArgs args = ExtraShotsAndExit();
    // The hooks note their calls, and must be in place before Make because the window takes them
    // over there.
    MainWindowHooks hooks;
    std::vector<std::string> made;
    bool worked = false;
    hooks.ExtraArchiveWork = [&](const QStringList&) { worked = true; };
    hooks.ArchiveWindowFor = [&](const QString& search) -> QWidget* {
        made.push_back("arşiv " + search.toStdString());
        auto* w = new QLabel(QStringLiteral("Arşiv: ") + search);
        w->resize(900, 600);
        w->show();
        return w;
    };
    hooks.SettingsWindowFor = [&](const QString& section) -> QWidget* {
        made.push_back("ayar " + section.toStdString());
        auto* w = new QLabel(section);
        w->resize(800, 560);
        w->show();
        return w;
    };
    Make(args, std::move(hooks));
    // Stands in for a walk-through that ended well and sets off the extra screenshots.
    emit vm_->AutoFinished(true, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed_; }, 15000));
    EXPECT_TRUE(worked);
    // One archive window and then three settings sections, so the last picture carries number 04.
    EXPECT_EQ(made, (std::vector<std::string>{"arşiv deneme", "ayar Paketler", "ayar Taşıyıcı hizmeti",
                                              "ayar İç ağ iş numarası"}));
    // The picture has the archive window's own 900 by 600, while its name still begins with the
    // main window's size.
    EXPECT_EQ(QImage(QString::fromStdString(dir_ / "1366x768-acik-01-e5-arsiv.png")).size(), QSize(900, 600));
    EXPECT_TRUE(fs::exists(dir_ / "1366x768-acik-04-e6-icag.png"));
    EXPECT_EQ(window_->ExitCode(), 0);
    Log::Open(std::nullopt);
    const std::string text = ReadAll(log);
    const auto end = text.find("otomatik çalıştırma bitti; kapanıyor");
    ASSERT_NE(end, std::string::npos) << text;
    // Searching from the position of the first message proves the order: the closing line must
    // come after the end of the run.
    EXPECT_NE(text.find("kapanış; tepe bellek ", end), std::string::npos) << text;
}

// A failure in the extra screenshots is logged and still ends the run, with
// a non-zero exit code; so does a failed walk-through.
TEST_F(AutoRunTest, FailuresEndTheRunWithANonZeroCode) {
    const std::string log = OpenLog();
    const AppArgs args = ExtraShotsAndExit();
    MainWindowHooks hooks;
    // Throws before any extra window is asked for; the run must still close, now with code 1.
    hooks.ExtraArchiveWork = [](const QStringList&) { throw IoError("ana görüntü yok"); };
    Make(args, std::move(hooks));
    emit vm_->AutoFinished(true, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed_; }, 15000));
    EXPECT_EQ(window_->ExitCode(), 1);
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("otomatik ek ekran görüntüleri başarısız — ana görüntü yok"), std::string::npos) << text;
    EXPECT_NE(text.find("otomatik çalıştırma başarısız; kapanıyor (çıkış kodu 1)"), std::string::npos) << text;

    // The second run needs a new window, and closed_ is cleared so that the first close cannot
    // satisfy the next wait. Make took a copy of args above, so they can be used again.
    window_.reset();
    closed_ = false;
    Make(args);
    // Here the walk-through itself reports failure, and no hooks are set.
    emit vm_->AutoFinished(false, QStringLiteral("otomatik: işleme 300 s içinde bitmedi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed_; }, 15000));
    EXPECT_EQ(window_->ExitCode(), 1);
}

}  // namespace
}  // namespace selvano
