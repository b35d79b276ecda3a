#pragma once

// The desk program's main window as the program builds it (DeskWindow over a
// composition root in a fresh settings folder), driven through its controls:
// keys sent to the window, clicks on items found by their object names,
// entries chosen through the menus.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ui/app.h"
#include "app/host/app_services.h"
#include "app/ui/desk_window.h"
#include "app/services/log.h"
#include "app/styles/theme.h"
#include "core/print/print_backend.h"
#include "tests/host/settings_env.h"
#include "tests/views/quick_items.h"

namespace selvano::test {

// A printer list of our choosing; prints are recorded and succeed.
class ListedPrinters : public IPrintBackend {
public:
    explicit ListedPrinters(std::vector<PrinterInfo> printers) : printers_(std::move(printers)) {}
    std::vector<PrinterInfo> ListPrinters() override { return printers_; }
    std::vector<PaperForm> ListForms(const std::string&) override { return {}; }
    PrintResult Print(const PrintJob& job) override {
        std::lock_guard guard(lock_);
        printed_.push_back(job);
        PrintResult r;
        r.Ok = true;
        r.Backend = "test";
        r.Detail = "request id is " + job.Printer + "-1";
        return r;
    }
    std::vector<PrintJob> Printed() const {
        std::lock_guard guard(lock_);
        return printed_;
    }

private:
    std::vector<PrinterInfo> printers_;
    mutable std::mutex lock_;
    std::vector<PrintJob> printed_;
};

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits on a condition, letting the UI thread run.
inline bool Eventually(const std::function<bool()>& condition, int ms = 10000) {
    return QTest::qWaitFor(condition, ms);
}

// What a test's computer has: printers, the engine, LAN numbering, a hot
// folder.
struct DeskOptions {
    std::vector<PrinterInfo> Printers = {};
    bool Engine = false;
    bool Lan = false;
    std::optional<std::string> HotFolder = std::nullopt;
    std::optional<std::string> ArchiveRoot = std::nullopt;
};

class DeskFixture : public ::testing::Test {
public:
    void TearDown() override { Drop(); }

    // The composition root, the theme and the desk window, shown and started.
    void Start(DeskOptions options = {}) {
        App::InstallTurkish(*QCoreApplication::instance());
        log_ = env_.Root() / "selvano.log";
        Log::Open(log_.string());
        if (options.Lan || options.HotFolder || options.ArchiveRoot) {
            AppSettings settings = AppSettings::Load();
            settings.LanJobNumbers = options.Lan;
            settings.HotFolder = options.HotFolder;
            if (options.ArchiveRoot) settings.ArchiveRoot = *options.ArchiveRoot;
            settings.Save();
        }
        AppArgs args;
        args.Headless = true;
        args.NoUpdate = true;
        args.NoLan = !options.Lan;
        AppServices::Startup startup;
        startup.BuildProcessor = options.Engine;
        backend_ = std::make_shared<ListedPrinters>(options.Printers);
        startup.Backend = backend_;
        startup.CarrierWait = std::chrono::milliseconds(10);
        startup.CarrierProgram = (env_.Root() / "yok" / "selvano-tasiyici").string();
        // Update checks fail at once on a closed local port.
        startup.UpdateConfig = [](UpdateServiceConfig& c) { c.BaseAddress = [] { return std::string("http://127.0.0.1:9/"); }; };
        services_ = std::make_unique<AppServices>(args, startup);
        AppServices::SetCurrent(services_.get());
        theme_ = std::make_unique<Theme>(ThemeVariant::Light);
        Theme::SetCurrent(theme_.get());
        themes_.clear();
        desk_ = std::make_unique<DeskWindow>(*services_, theme_->Qml(),
                                             [this](const std::optional<std::string>& w) { themes_.push_back(w); });
        bool started = false;
        QObject::connect(&desk_->Window(), &MainWindow::Started, [&] { started = true; });
        desk_->Window().Window()->resize(1366, 768);
        desk_->Window().Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Win()));
        ASSERT_TRUE(Eventually([&] { return started; }, 60000));
        ASSERT_TRUE(Eventually([&] { return vm().PrinterText() != QStringLiteral("Yazıcı: aranıyor…"); }));
    }

    void Drop() {
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        if (desk_) {
            if (desk_->Window().Window()) desk_->Window().Window()->hide();
            desk_.reset();
        }
        Theme::SetCurrent(nullptr);
        theme_.reset();
        if (services_) {
            AppServices::SetCurrent(nullptr);
            services_.reset();
        }
        Log::Open(std::nullopt);
    }

    MainViewModel& vm() { return desk_->ViewModel(); }
    QQuickWindow* Win() { return desk_->Window().Window(); }
    std::string LogText() const { return ReadText(log_); }

    QQuickItem* Item(const QString& name) {
        QQuickItem* item = FindItem(Win()->contentItem(), name);
        EXPECT_NE(item, nullptr) << name.toStdString();
        return item;
    }
    QPoint Centre(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // A click on a visible, enabled item of the layout.
    void Click(const QString& name) {
        QQuickItem* item = Item(name);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isVisible()) << name.toStdString();
        QTest::mouseClick(Win(), Qt::LeftButton, {}, Centre(item));
    }
    void Key(int key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(Win(), static_cast<Qt::Key>(key), mods); }

    // The top-level widget window of that object name that is shown.
    template <class W = QWidget>
    static W* Shown(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<W*>(w);
        return nullptr;
    }
    static int ShownCount(const char* name) {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible()) ++n;
        return n;
    }

    // Every item under root whose class is cls and whose "text" is text.
    static QQuickItem* ByText(QQuickItem* root, const char* cls, const QString& text) {
        if (!root) return nullptr;
        if (root->inherits(cls) && root->property("text").toString() == text && root->isVisible()) return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = ByText(child, cls, text)) return found;
        return nullptr;
    }
    QQuickItem* Overlay() { return desk_->Window().Overlay(); }

    // Opens a menu of the menu bar with a click on its title.
    void OpenMenu(const QString& title) {
        QQuickItem* bar = Item(QStringLiteral("WinMenu"));
        ASSERT_NE(bar, nullptr);
        QQuickItem* entry = ByText(bar, "QQuickMenuBarItem", title);
        ASSERT_NE(entry, nullptr) << title.toStdString();
        QTest::mouseClick(Win(), Qt::LeftButton, {}, Centre(entry));
        ASSERT_TRUE(Eventually([&] { return desk_->Window().PopupOpen(); }, 3000)) << title.toStdString();
    }
    // Chooses an entry of the open menu with a click.
    void ChooseEntry(const QString& text) {
        QQuickItem* item = nullptr;
        ASSERT_TRUE(Eventually([&] { return (item = ByText(Overlay(), "QQuickMenuItem", text)) != nullptr; }, 3000))
            << text.toStdString();
        QTest::qWait(20);
        QTest::mouseClick(Win(), Qt::LeftButton, {}, Centre(item));
    }
    void Menu(const QString& title, const QString& entry) {
        OpenMenu(title);
        ChooseEntry(entry);
        ASSERT_TRUE(Eventually([&] { return !desk_->Window().PopupOpen(); }, 3000)) << entry.toStdString();
    }

    testing::SettingsEnv env_;
    std::filesystem::path log_;
    std::shared_ptr<ListedPrinters> backend_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<DeskWindow> desk_;
    std::vector<std::optional<std::string>> themes_;
};

}  // namespace selvano::test
