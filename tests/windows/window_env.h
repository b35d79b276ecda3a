/*
 * Gives window tests a running set of application services and a theme, with a print backend that
 * never prints. Construction publishes the services and the theme through process-wide current
 * pointers, and destruction withdraws them, so two environments should not overlap. A QApplication
 * must exist before construction and until after destruction, because both set its style sheet.
 */
#pragma once

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "app/host/app_services.h"
#include "app/styles/style_sheet.h"
#include "app/styles/theme.h"
#include "app/styles/theme_table.h"
#include "tests/host/settings_env.h"

namespace selvano::testing {

// Reports the printers it was given, no paper forms for any of them, and a default PrintResult for
// each job.
class ListOnlyBackend : public IPrintBackend {
public:
    explicit ListOnlyBackend(std::vector<PrinterInfo> printers = {}) : printers_(std::move(printers)) {}
    std::vector<PrinterInfo> ListPrinters() override { return printers_; }
    std::vector<PaperForm> ListForms(const std::string&) override { return {}; }
    PrintResult Print(const PrintJob&) override { return {}; }

private:
    std::vector<PrinterInfo> printers_;
};

// A fresh settings folder, the composition root over it (no engine, a print
// backend that only lists) and the theme with the widget style sheet.
class WindowEnv {
public:
    // engine: the processing engine is built (SELVANO_MODELS must name its models).
    explicit WindowEnv(std::vector<PrinterInfo> printers = {}, bool engine = false) {
        AppServices::Startup startup;
        startup.BuildProcessor = engine;
        startup.Backend = std::make_shared<ListOnlyBackend>(std::move(printers));
        services_ = std::make_unique<AppServices>(AppArgs{}, startup);
        AppServices::SetCurrent(services_.get());
        SetTheme(ThemeVariant::Light);
    }
    // The body runs before the members are destroyed, so the global pointers are cleared while
    // their objects still exist.
    ~WindowEnv() {
        AppServices::SetCurrent(nullptr);
        Theme::SetCurrent(nullptr);
        qApp->setStyleSheet({});
    }

    AppServices& Services() { return *services_; }
    SettingsEnv& Settings() { return settings_; }

    void SetTheme(ThemeVariant variant) {
        // The theme is created once and reused, so the pointer given out as current stays the same
        // when the variant changes.
        if (!theme_) theme_ = std::make_unique<Theme>(variant);
        theme_->SetVariant(variant);
        Theme::SetCurrent(theme_.get());
        qApp->setStyleSheet(theme_->StyleSheet());
    }

    // Renders the window at its size into shots/<name>.png.
    static std::string Shot(QWidget* window, const std::string& name) {
        window->show();
        // Handles pending layout and paint events before the size is read for the image.
        QApplication::processEvents();
        QImage image(window->size(), QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels; areas the window does not paint stay
        // transparent.
        image.fill(Qt::transparent);
        window->render(&image);
        std::filesystem::create_directories(SHOTS_DIR);
        const std::string path = std::string(SHOTS_DIR) + "/" + name + ".png";
        image.save(QString::fromStdString(path));
        return path;
    }

private:
    // Declared first, so it is built before the services and destroyed after them.
    SettingsEnv settings_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<Theme> theme_;
};

// Searches all descendants by object name; null when none of type W matches.
template <class W>
W* Find(QWidget* root, const char* name) {
    return root->findChild<W*>(QString::fromLatin1(name));
}

}  // namespace selvano::testing
