/*
 * Checks the settings window section by section, finding widgets by object name inside the current
 * section or a package's row. Edits to packages go into a working copy; SavePackages writes them
 * to paketler.json and to the running catalogue, and ResetPackages removes that file and loads the
 * packages again. The switches for the local network and for updates save at once instead. Fit
 * texts follow an edit directly, while previews and the carrier's status arrive later through the
 * event loop and have to be waited for. Rows are looked up again after the section has been
 * changed or reset, since the old widgets may be gone.
 */
#include "app/windows/settings_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <filesystem>

#include "app/services/package_files.h"
#include "app/viewmodels/ui_async.h"
#include "tests/windows/window_env.h"

namespace selvano {
namespace {

using testing::Find;
using testing::WindowEnv;

// Finds a package's row by its object name, "package:" plus the id. The result is null when the
// current section has no such row, and it must not be kept across a change of section.
QWidget* RowOf(SettingsWindow& w, const char* id) {
    return w.Section()->findChild<QWidget*>(QStringLiteral("package:") + QString::fromLatin1(id));
}

// Options that keep the tests independent of the machine: a program path that is not expected to
// exist, and a fixed status in place of asking the system's service manager.
SettingsWindowOptions NoCarrier(const std::string& program = "/yok/selvano-tasiyici") {
    SettingsWindowOptions o;
    o.CarrierProgram = program;
    o.CarrierStatus = [] { return ServiceStatus{true, false, "systemd --user", "inactive"}; };
    return o;
}

TEST(SettingsWindow, OpensTheNamedSectionElseThePackages) {
    WindowEnv env;
    // Titles must match exactly, capitals included: "güncellemeler" falls back to the packages
    // while "Güncellemeler" opens its section.
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {std::nullopt, "PackagesSection"},
        {QStringLiteral("Ayarlar"), "PackagesSection"},
        {QStringLiteral("güncellemeler"), "PackagesSection"},
        {QStringLiteral("Güncellemeler"), "UpdatesSection"},
        {QStringLiteral("İç ağ iş numarası"), "LanSection"},
    };
    for (const auto& [title, section] : cases) {
        SettingsWindow w(title, NoCarrier());
        EXPECT_EQ(w.Section()->objectName(), section) << title.value_or("none").toStdString();
        const int row = Find<QListWidget>(&w, "sections")->currentRow();
        // The list on the side must agree with the section shown, so "Paketler" is the selected
        // row exactly when the packages section is open.
        EXPECT_EQ(SettingsWindow::Titles()[row] == QStringLiteral("Paketler"), std::string(section) == "PackagesSection");
    }
}

TEST(SettingsWindow, UnknownPaperAndRotationStartAtTheFirstEntries) {
    WindowEnv env;
    // A copy, so the edits below do not touch the catalogue in use. They take effect through
    // SetCatalog, which must come before the window is built from it.
    auto packages = env.Services().Catalog()->Packages();
    // Neither this paper nor the rotation below is among the choices offered.
    packages[0].Paper = "30x40";
    packages[0].Rotate = "yan";
    env.Services().SetCatalog(std::make_shared<const PackageCatalog>(
        PackageCatalog::Parse(PackageCatalog::ToJson(packages), env.Services().Specs)));
    SettingsWindow w(std::nullopt, NoCarrier());
    QWidget* row = RowOf(w, "biyo4");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Find<QComboBox>(row, "paper")->currentText(), "10×15 cm");
    EXPECT_EQ(Find<QComboBox>(row, "rotate")->currentText(), "Otomatik (sığana göre)");
}

// A paper name wider than its box ends in "…" rather than mid-letter.
TEST(SettingsWindow, ALongPaperNameEndsInAnEllipsis) {
    WindowEnv env;
    SettingsWindow w(std::nullopt, NoCarrier());
    w.resize(1100, 700);
    auto* paper = Find<QComboBox>(RowOf(w, "biyo4"), "paper");
    const int dyeSub = paper->findText(QStringLiteral("4×6 in (dye-sub 10×15)"));
    ASSERT_GE(dyeSub, 0);
    paper->setCurrentIndex(dyeSub);
    // The picture draws the box, and shownText is read only afterwards so that it belongs to the
    // entry just chosen.
    WindowEnv::Shot(&w, "settings_paper_elided");
    const QString shown = paper->property("shownText").toString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    // Without its last character, the ellipsis, the text must be an unaltered beginning of the
    // full name.
    EXPECT_TRUE(QStringLiteral("4×6 in (dye-sub 10×15)").startsWith(shown.chopped(1))) << shown.toStdString();
    // A name that fits is shown whole.
    paper->setCurrentIndex(paper->findText(QStringLiteral("13×18 cm")));
    WindowEnv::Shot(&w, "settings_paper_whole");
    EXPECT_EQ(paper->property("shownText").toString(), QStringLiteral("13×18 cm"));
}

TEST(SettingsWindow, AGapChangeMarksTheSectionAndRecalculatesThatRowOnly) {
    WindowEnv env;
    SettingsWindow w(std::nullopt, NoCarrier());
    auto* save = Find<QPushButton>(w.Section(), "savePackages");
    EXPECT_FALSE(save->isEnabled());
    QWidget* ves = RowOf(w, "ves6");
    QWidget* schengen = RowOf(w, "schengen8");
    // Kept to show at the end that another package's row was not touched by the change.
    const QString otherFit = Find<QLabel>(schengen, "fit")->text();
    EXPECT_TRUE(Find<QLabel>(ves, "fit")->text().contains(" hücre · boşluk 2,0/2,0 mm")) << Find<QLabel>(ves, "fit")->text().toStdString();
    Find<QDoubleSpinBox>(ves, "gap")->setValue(2.5);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(Find<QLabel>(w.Section(), "packagesStatus")->text(), "Kaydedilmemiş değişiklik var.");
    // Index 1 is ves6. Working holds the edited packages, which are not saved yet.
    EXPECT_EQ(w.Working()[1].GapMm, 2.5);
    EXPECT_TRUE(Find<QLabel>(ves, "fit")->text().contains("2,5/2,5 mm")) << Find<QLabel>(ves, "fit")->text().toStdString();
    // The number box writes the gap as its label does.
    EXPECT_EQ(Find<QDoubleSpinBox>(ves, "gap")->text(), "2,5");
    EXPECT_EQ(Find<QLabel>(schengen, "fit")->text(), otherFit);

    // A cleared field stores 2 mm.
    Find<QDoubleSpinBox>(ves, "gap")->findChild<QLineEdit*>()->clear();
    EXPECT_EQ(w.Working()[1].GapMm, 2.0);
}

// One wheel notch at the centre of a widget of the shown window.
void Wheel(QWidget* target, int notches) {
    const QPoint local = target->rect().center();
    // Qt counts 120 units for one notch, and a negative number turns the wheel downwards: -1 gives
    // -120, which scrolls the page down or lowers a value.
    QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As the window system delivers it (QTest's way): passed on to the
    // parents when ignored.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}

// The wheel over a box the operator has not clicked scrolls the page and
// changes nothing; once the box has the focus the wheel is its own.
TEST(SettingsWindow, TheWheelChangesOnlyTheFocusedBox) {
    WindowEnv env;
    SettingsWindow w(std::nullopt, NoCarrier());
    // The window is kept low so that the packages do not fit and the page has something to scroll.
    w.resize(1100, 600);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QWidget* row = RowOf(w, "ves6");
    auto* rotate = Find<QComboBox>(row, "rotate");
    auto* gap = Find<QDoubleSpinBox>(row, "gap");
    auto* paper = Find<QComboBox>(row, "paper");
    QScrollArea* page = nullptr;
    // Climbs from the row through its parents to the first scroll area, which is the page around
    // it.
    for (QWidget* p = row; p && !page; p = p->parentWidget()) page = qobject_cast<QScrollArea*>(p);
    ASSERT_NE(page, nullptr);
    // Takes the focus away from the boxes, because a focused box would use the wheel itself.
    page->setFocus();
    // Starting halfway leaves room to move. At the end of the range a notch would change nothing
    // and look like a swallowed event.
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum() / 2);
    ASSERT_GT(page->verticalScrollBar()->value(), 0) << "the packages page does not scroll at this size";
    const QString rotation = rotate->currentText(), sheet = paper->currentText();
    const double spacing = gap->value();
    int scrolled = page->verticalScrollBar()->value();
    for (QWidget* box : {static_cast<QWidget*>(rotate), static_cast<QWidget*>(gap), static_cast<QWidget*>(paper)}) {
        Wheel(box, -1);
        EXPECT_NE(page->verticalScrollBar()->value(), scrolled) << box->objectName().toStdString();
        // The next box is compared with the place the page has reached by now, not with the
        // starting point.
        scrolled = page->verticalScrollBar()->value();
    }
    EXPECT_EQ(rotate->currentText(), rotation);
    EXPECT_EQ(paper->currentText(), sheet);
    EXPECT_EQ(gap->value(), spacing);
    // Not even an unsaved change may have been noted by the scrolling.
    EXPECT_FALSE(Find<QPushButton>(w.Section(), "savePackages")->isEnabled());

    QTest::mouseClick(gap, Qt::LeftButton);
    gap->setFocus();
    ASSERT_TRUE(gap->hasFocus());
    Wheel(gap, -1);
    EXPECT_LT(gap->value(), spacing);
    // The notch was used up by the box, so the page must not have moved as well.
    EXPECT_EQ(page->verticalScrollBar()->value(), scrolled);
}

TEST(SettingsWindow, SaveIsRefusedWhileAPackageDoesNotFit) {
    WindowEnv env;
    SettingsWindow w(std::nullopt, NoCarrier());
    const auto file = std::filesystem::path(env.Settings().Settings()) / "paketler.json";
    QWidget* ves = RowOf(w, "ves6");
    QWidget* schengen = RowOf(w, "schengen8");
    QWidget* okul = RowOf(w, "okul12");
    // Makes two packages unfit in different ways: a fixed rotation for one, the smaller first
    // paper for the other.
    Find<QComboBox>(schengen, "rotate")->setCurrentIndex(1);
    Find<QComboBox>(okul, "paper")->setCurrentIndex(0);
    EXPECT_TRUE(Find<QLabel>(schengen, "fit")->text().startsWith("Sığmıyor: "));
    // Turning is advised only where Yön is not already automatic.
    EXPECT_TRUE(Find<QLabel>(schengen, "fit")->text().endsWith("döndürmeyi Otomatik yapın."));
    ASSERT_EQ(Find<QComboBox>(okul, "rotate")->currentIndex(), 0);
    EXPECT_EQ(Find<QLabel>(okul, "fit")->text(), "Sığmıyor: bu kâğıda bu adet sığmıyor; kâğıdı büyütün.");
    // The previews the rows started when they were built come in too late.
    UiTask::Pool().waitForDone();
    // waitForDone ends the worker tasks, but their results are delivered by the event loop. Only
    // after this can the test tell that an outdated preview is not placed on a row that no longer
    // fits.
    QApplication::processEvents();
    EXPECT_TRUE(Find<QLabel>(schengen, "preview")->pixmap().isNull());
    w.SavePackages();
    auto* status = Find<QLabel>(w.Section(), "packagesStatus");
    // The message lists both packages that do not fit, so the operator need not find them one save
    // at a time.
    EXPECT_EQ(status->text(), "Sığmayan paket kaydedilmez: 8'li Schengen, 12'li Okul");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(w.PackagesChanged);
    // The refused edits are still pending, so saving stays possible.
    EXPECT_TRUE(Find<QPushButton>(w.Section(), "savePackages")->isEnabled());

    Find<QComboBox>(schengen, "rotate")->setCurrentIndex(0);
    Find<QComboBox>(okul, "paper")->setCurrentIndex(1);
    // Once the other two fit again, this gap is the real change that the save has to carry into
    // the file and the catalogue.
    Find<QDoubleSpinBox>(ves, "gap")->setValue(1.5);
    w.SavePackages();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(w.PackagesChanged);
    EXPECT_FALSE(Find<QPushButton>(w.Section(), "savePackages")->isEnabled());
    EXPECT_EQ(status->text(), QStringLiteral("Kaydedildi: ") + QString::fromStdString(file.string()));
    // The running catalogue has the new gap at once, without a restart.
    EXPECT_EQ(env.Services().Catalog()->Packages()[1].GapMm, 1.5);

    // Leaving and coming back shows the catalogue; reset goes back to the
    // built-in packages.
    w.Show(QStringLiteral("Güncellemeler"));
    w.Show(QStringLiteral("Paketler"));
    EXPECT_EQ(Find<QDoubleSpinBox>(RowOf(w, "ves6"), "gap")->value(), 1.5);
    // Removes the saved file, so the gap goes from the saved 1.5 back to 2.0 in both the catalogue
    // and the row.
    w.ResetPackages();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(env.Services().Catalog()->Packages()[1].GapMm, 2.0);
    EXPECT_EQ(Find<QDoubleSpinBox>(RowOf(w, "ves6"), "gap")->value(), 2.0);
}

// With no saved file there is nothing to delete, yet the reset must still load a new catalogue,
// build the section anew and report the change.
TEST(SettingsWindow, ResetWithoutAStudioFileStillReloads) {
    WindowEnv env;
    SettingsWindow w(std::nullopt, NoCarrier());
    const auto before = env.Services().Catalog();
    // Kept only to compare addresses. The reset may delete this widget, so it must not be used
    // afterwards.
    QWidget* old = w.Section();
    w.ResetPackages();
    EXPECT_TRUE(w.PackagesChanged);
    EXPECT_NE(env.Services().Catalog(), before);
    EXPECT_NE(w.Section(), old);
    EXPECT_FALSE(Find<QPushButton>(w.Section(), "savePackages")->isEnabled());
}

// Previews are drawn in the background, so the label starts without one and the test waits for its
// picture.
TEST(SettingsWindow, PreviewsArriveForFittingPackages) {
    WindowEnv env;
    SettingsWindow w(std::nullopt, NoCarrier());
    auto* preview = Find<QLabel>(RowOf(w, "biyo4"), "preview");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->pixmap().isNull(); }, 10000));
}

TEST(SettingsWindow, CarrierSectionWithoutTheProgram) {
    WindowEnv env;
    SettingsWindow w(QStringLiteral("Taşıyıcı hizmeti"), NoCarrier());
    // There is no program to install, so the button is off and the path line says that nothing was
    // found.
    EXPECT_FALSE(Find<QPushButton>(w.Section(), "install")->isEnabled());
    EXPECT_TRUE(Find<QLabel>(w.Section(), "binary")->text().endsWith(
        " (bulunamadı — geliştirme derlemesinde taşıyıcı ayrı yayımlanır)"));
    auto* text = Find<QLabel>(w.Section(), "moverStatus");
    // The status is fetched after the window is built. The caption joins its last two texts with a
    // dot between them, and the coloured gate is looked for only once this text is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->text() == "systemd --user · inactive"; }, 5000));
    auto* gate = Find<QFrame>(w.Section(), "gate");
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->property("class").toString(), "gate yellow");
    EXPECT_EQ(Find<QLabel>(w.Section(), "live")->text(), "Uygulamaya bağlı taşıyıcı yok.");
}

TEST(SettingsWindow, LiveCaptionOfAStatusLine) {
    MoverStatus s;
    s.TargetOnline = true;
    s.QueuedJobs = 3;
    s.VerifiedJobs = 12;
    s.Pid = 4711;
    s.Policy = "ikiz";
    s.LastError = "kopya doğrulanamadı";
    // Level() is taken from the same status, so the test fixes the order and wording of the
    // caption but not the name of the level.
    EXPECT_EQ(SettingsWindow::LiveText(s).toStdString(),
              "Canlı: " + s.Level() + " · kuyrukta 3 iş · doğrulanan 12 · pid 4711 · politika ikiz");
}

TEST(SettingsWindow, LanSwitchSavesAtOnceAndShowsWhyTheServiceIsOff) {
    WindowEnv env;
    // Switched off before the window is built, since the box takes its first state from the
    // settings.
    env.Services().Settings.ChangeInMemory([](AppSettings& a) { a.LanJobNumbers = false; });
    SettingsWindow w(QStringLiteral("İç ağ iş numarası"), NoCarrier());
    auto* box = Find<QCheckBox>(w.Section(), "lanNumbers");
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(Find<QLabel>(w.Section(), "lanOff")->text(),
              "İç ağ kapalı — numaralar yalnız bu bilgisayarda verilir (tek bilgisayarlı stüdyo).");
    // With the network off no other computers may be listed.
    EXPECT_TRUE(w.Section()->findChildren<QLabel*>("peer").isEmpty());
    box->setChecked(true);
    // Loads the settings afresh, which proves that the switch was stored without a save button.
    EXPECT_TRUE(AppSettings::Load().LanJobNumbers);
}

TEST(SettingsWindow, UpdatesBeforeAnyCheck) {
    WindowEnv env;
    env.Services().Settings.ChangeInMemory([](AppSettings& a) { a.AutoDownloadUpdates = true; });
    SettingsWindow w(QStringLiteral("Güncellemeler"), NoCarrier());
    const QString version = Find<QLabel>(w.Section(), "version")->text();
    EXPECT_TRUE(version.startsWith("Bu sürüm: ")) << version.toStdString();
    // The part about the last check is left out until there has been one.
    EXPECT_FALSE(version.contains("son denetim"));
    auto* box = Find<QCheckBox>(w.Section(), "autoDownload");
    EXPECT_TRUE(box->isChecked());
    // Turned off from a known "on", so the value loaded below must come from this click.
    box->setChecked(false);
    EXPECT_FALSE(AppSettings::Load().AutoDownloadUpdates);
}

TEST(SettingsWindow, Screenshots) {
    WindowEnv env;
    for (ThemeVariant variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
        env.SetTheme(variant);
        const std::string suffix = variant == ThemeVariant::Dark ? "_dark" : "_light";
        // In the order of Titles(), since one index picks both the section and the picture's name.
        const char* names[] = {"packages", "carrier", "lan", "updates"};
        for (int i = 0; i < 4; ++i) {
            SettingsWindow w(SettingsWindow::Titles()[i], NoCarrier());
            w.resize(1120, 720);
            if (i == 0) {
                // Makes one package unfit so that the picture shows the warning beside a finished
                // preview.
                Find<QComboBox>(RowOf(w, "schengen8"), "rotate")->setCurrentIndex(1);
                auto* preview = Find<QLabel>(RowOf(w, "biyo4"), "preview");
                EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->pixmap().isNull(); }, 10000));
            }
            if (i == 1) {
                // The gate comes with the status; without the wait the picture might be taken
                // before it appears.
                EXPECT_TRUE(QTest::qWaitFor([&] { return Find<QFrame>(w.Section(), "gate") != nullptr; }, 5000));
            }
            // Eight pictures in all, with names such as settings_lan_dark.
            WindowEnv::Shot(&w, std::string("settings_") + names[i] + suffix);
        }
    }
}

}  // namespace
}  // namespace selvano
