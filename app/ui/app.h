#pragma once

#include <QApplication>

#include <memory>
#include <optional>
#include <string>

#include "app/host/app_services.h"
#include "app/styles/theme.h"

namespace selvano {

// The desk program's application object: the UI thread's last-resort
// failure handler, the theme resources and the window icon.
//
// Built on the main thread after the composition root; one per process.
class App : public QApplication {
    Q_OBJECT

public:
    App(int& argc, char** argv, AppServices& services);
    ~App() override;

    // Once the toolkit is up: the theme from --theme, else the settings
    // ("dark", "light", else the system's), published as Theme::Current and
    // to QML as the singleton Theme of the module Selvano 1.0.
    void Initialize();

    // Qt's own Turkish texts (file dialogs, context menus, standard buttons),
    // from the translations the toolkit installs; false when they are absent.
    static bool InstallTurkish(QCoreApplication& app);

    // A failure thrown by a handler on the UI thread is logged ("UI HATASI: ")
    // and the program goes on.
    bool notify(QObject* receiver, QEvent* event) override;

    Theme& Resources() { return *theme_; }
    // "light", "dark" or none (the system's), as the theme menu sets it.
    void ApplyTheme(const std::optional<std::string>& word);
    // The system's variant, judged by the lightness of the palette's window.
    static ThemeVariant SystemVariant();

private:
    AppServices& services_;
    std::unique_ptr<Theme> theme_;
};

}  // namespace selvano
