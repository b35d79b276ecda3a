/*
 * Owns the theme and ties it to the application. The constructor only prepares it; Initialize
 * publishes it, hands its map to QML and picks the variant, and must run before any screen reads
 * Theme::Current. Later changes go through ApplyTheme, whose Changed signal renews the widget
 * sheet.
 */
#include "app/ui/app.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QPalette>
#include <QQmlEngine>

#include "app/viewmodels/ui_async.h"

namespace selvano {

App::App(int& argc, char** argv, AppServices& services) : QApplication(argc, argv), services_(services) {
    setApplicationName(QStringLiteral("Selvano"));
    setWindowIcon(QIcon(QString::fromLatin1(Theme::IconPath)));
    theme_ = std::make_unique<Theme>();
    // Fires on a change of variant only, so the first sheet has to be set by hand in Initialize.
    connect(theme_.get(), &Theme::Changed, this, [this] { setStyleSheet(theme_->StyleSheet()); });
}

App::~App() {
    // The body runs before theme_ is destroyed, so Current never points at a dead theme; one
    // published by somebody else is left alone.
    if (Theme::Current() == theme_.get()) Theme::SetCurrent(nullptr);
}

namespace {

// The few words of Qt's file dialogs its Turkish catalogue leaves in English
// (the kind column of the folder picker: "Folder", "Drive").
class FileKindWords : public QTranslator {
public:
    using QTranslator::QTranslator;
    // No catalogue file is loaded, so the base class would answer true and installTranslator would
    // take this translator for empty.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        (void)disambiguation;
        (void)n;
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileIconProvider") != 0)
            return {};
        if (qstrcmp(source, "Folder") == 0) return QStringLiteral("Klasör");
        if (qstrcmp(source, "Drive") == 0) return QStringLiteral("Sürücü");
        if (qstrcmp(source, "File") == 0) return QStringLiteral("Dosya");
        if (qstrcmp(source, "%1 File") == 0) return QStringLiteral("%1 dosyası");
        if (qstrcmp(source, "Alias") == 0 || qstrcmp(source, "Shortcut") == 0) return QStringLiteral("Kısayol");
        return {};
    }
};

}  // namespace

bool App::InstallTurkish(QCoreApplication& app) {
    // Asked after Qt's own catalogue: the last installed is asked first.
    QCoreApplication::installTranslator(new FileKindWords(&app));
    // Owned by app once loaded. On failure only this one is dropped, and the file kind words stay
    // installed.
    auto* qt = new QTranslator(&app);
    if (!qt->load(QLocale(QLocale::Turkish, QLocale::Turkey), QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    return QCoreApplication::installTranslator(qt);
}

void App::Initialize() {
    InstallTurkish(*this);
    Theme::SetCurrent(theme_.get());
    // QML screens bind to Theme.SvBgBrush and the like.
    qmlRegisterSingletonInstance<QQmlPropertyMap>("Selvano", 1, 0, "Theme", theme_->Qml());
    // The argument comes before the setting, and the system's variant fills in when the chosen
    // word is missing or unknown.
    theme_->SetVariant(ThemeTable::Choose(services_.Args.Theme, services_.Settings.Get().Theme).value_or(SystemVariant()));
    // Needed although Changed is connected: the theme starts as Light, so choosing Light changes
    // nothing and emits nothing.
    setStyleSheet(theme_->StyleSheet());
}

void App::ApplyTheme(const std::optional<std::string>& word) {
    theme_->SetVariant(ThemeTable::FromWord(word).value_or(SystemVariant()));
}

ThemeVariant App::SystemVariant() {
    return ThemeTable::FromWindowLightness(QPalette().color(QPalette::Window).lightness());
}

bool App::notify(QObject* receiver, QEvent* event) {
    try {
        // Qt's event loop is not built for exceptions passing through it, so they stop here; false
        // reports the event as not handled.
        return QApplication::notify(receiver, event);
    } catch (...) {
        UiFailure::Report(std::current_exception());
        return false;
    }
}

}  // namespace selvano
