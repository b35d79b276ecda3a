/*
 * Checks the helpers that build the widget windows: style class lists, labels, buttons, panels and
 * gates, then the confirm question and the about window. Widgets are created without a parent,
 * inspected through their classes and object names, and deleted by hand where the test owns them.
 * The two window tests also put a theme's sheet on the whole application and save a screenshot, so
 * they clear the sheet at their end to leave later tests unstyled.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <optional>

#include "app/styles/style_sheet.h"
#include "app/windows/about_window.h"
#include "app/windows/confirm.h"
#include "app/windows/ui.h"
#include "app/styles/theme.h"

namespace selvano {
namespace {

// Classes already present keep their place and new ones follow in the order given. Adding " quiet
// sm " to "sm" gives "sm", "quiet": the extra blanks make no empty entries and the second "sm" is
// dropped.
TEST(StyleClasses, SplitAtBlanksWithoutRepeats) {
    EXPECT_EQ(StyleSheet::AddClasses({}, "cap num"), (std::vector<std::string>{"cap", "num"}));
    EXPECT_EQ(StyleSheet::AddClasses({}, "cap cap"), (std::vector<std::string>{"cap"}));
    EXPECT_EQ(StyleSheet::AddClasses({"sm"}, " quiet  sm "), (std::vector<std::string>{"sm", "quiet"}));
    EXPECT_TRUE(StyleSheet::AddClasses({}, "").empty());
}

TEST(WindowKit, TextsButtonsPanelsAndGates) {
    QLabel* text = Ui::T(QStringLiteral("Sürüm"), QStringLiteral("cap num cap"));
    EXPECT_EQ(Ui::Classes(text), (QStringList{QStringLiteral("cap"), QStringLiteral("num")}));
    EXPECT_FALSE(text->wordWrap());
    delete text;

    int clicks = 0;
    // Without a hint the button carries its own text and has no inner frame. The hinted one below
    // holds its text in a child label named "text", next to the badge.
    QPushButton* plain = Ui::B(QStringLiteral("Kaydet"), [&] { ++clicks; }, QStringLiteral("primary"));
    EXPECT_EQ(plain->text(), QStringLiteral("Kaydet"));
    EXPECT_EQ(plain->findChild<QFrame*>(), nullptr);
    plain->click();
    EXPECT_EQ(clicks, 1);
    delete plain;

    QPushButton* hinted = Ui::B(QStringLiteral("Yazdır"), [&] { ++clicks; }, {}, QStringLiteral("Ctrl+P"));
    QFrame* badge = hinted->findChild<QFrame*>(QStringLiteral("kbd"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(Ui::Classes(badge), QStringList{QStringLiteral("kbd")});
    EXPECT_EQ(badge->findChild<QLabel*>()->text(), QStringLiteral("Ctrl+P"));
    EXPECT_EQ(hinted->findChild<QLabel*>(QStringLiteral("text"))->text(), QStringLiteral("Yazdır"));
    // The hint binds no key.
    hinted->show();
    // The count stays at 1, left over from the plain button, so the badge is display only; a
    // shortcut has to be bound elsewhere.
    QTest::keyClick(hinted, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(clicks, 1);
    delete hinted;

    // Called without a padding argument, the panel uses 12 on all four sides; an explicit 0
    // removes the margins.
    QFrame* panel = Ui::Panel(new QLabel);
    EXPECT_EQ(panel->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
    EXPECT_EQ(Ui::Classes(panel), QStringList{QStringLiteral("panel")});
    delete panel;
    QFrame* bare = Ui::Panel(new QLabel, 0);
    EXPECT_EQ(bare->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    delete bare;

    QFrame* gate = Ui::Gate(QStringLiteral("YEŞİL"), QStringLiteral("green"));
    EXPECT_EQ(Ui::Classes(gate), (QStringList{QStringLiteral("gate"), QStringLiteral("green")}));
    delete gate;
}

// The optional separates "not answered yet" from an answer of false, which the Return key check
// depends on.
struct Asked {
    QDialog* Window = nullptr;
    std::optional<bool> Answer;
};

// The callback writes through a reference to the caller's Asked, so that object has to stay alive
// until the question is answered.
void Ask(Asked& a, bool danger) {
    a.Window = Confirm::Ask(nullptr, QStringLiteral("Kişisel verileri sil"),
                            QStringLiteral("Bu işin müşteri adı ve telefonu silinsin mi? Fotoğraflar kalır."),
                            QStringLiteral("Sil"), danger, [&a](bool answer) { a.Answer = answer; });
}

TEST(WindowKit, ConfirmAnswersTrueOnlyThroughItsButton) {
    qApp->setStyleSheet(Theme(ThemeVariant::Light).StyleSheet());
    {
        Asked a;
        Ask(a, true);
        EXPECT_TRUE(a.Window->isModal());
        EXPECT_EQ(a.Window->width(), 480);
        QPushButton* ok = a.Window->findChild<QPushButton*>(QStringLiteral("Confirm"));
        EXPECT_TRUE(Ui::Classes(ok).contains(QStringLiteral("danger")));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(a.Window));
        const QString dir = QString::fromUtf8(SHOTS_DIR);
        QDir().mkpath(dir);
        a.Window->grab().save(dir + QStringLiteral("/soru-acik.png"));
        // Return must not confirm a dangerous question. The answer is still empty afterwards, so
        // the question stays open and the click below can give true.
        QTest::keyClick(a.Window, Qt::Key_Return);
        EXPECT_FALSE(a.Answer.has_value());
        ok->click();
        EXPECT_EQ(a.Answer, true);
    }
    {
        Asked a;
        Ask(a, false);
        EXPECT_TRUE(Ui::Classes(a.Window->findChild<QPushButton*>(QStringLiteral("Confirm")))
                        .contains(QStringLiteral("primary")));
        // Escape, the Cancel button and closing the window each have to report false; a caller
        // waiting for the answer would otherwise hear nothing.
        QTest::keyClick(a.Window, Qt::Key_Escape);
        EXPECT_EQ(a.Answer, false);
    }
    {
        Asked a;
        Ask(a, false);
        a.Window->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
        EXPECT_EQ(a.Answer, false);
    }
    {
        Asked a;
        Ask(a, false);
        a.Window->close();
        EXPECT_EQ(a.Answer, false);
    }
    qApp->setStyleSheet({});
}

TEST(WindowKit, AboutShowsTheThreePartVersion) {
    EXPECT_EQ(AboutWindow::ThreeParts(QStringLiteral("1.4.2.0")), QStringLiteral("1.4.2"));
    EXPECT_EQ(AboutWindow::ThreeParts(QString()), QString());
    for (const QString& version : {QStringLiteral("1.4.2.0"), QString()}) {
        AboutWindow about(version);
        EXPECT_EQ(about.windowTitle(), QStringLiteral("Selvano Hakkında"));
        EXPECT_EQ(about.width(), 380);
        EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("Version"))->text(),
                  QStringLiteral("Sürüm ") + AboutWindow::ThreeParts(version));
    }
    qApp->setStyleSheet(Theme(ThemeVariant::Dark).StyleSheet());
    // Deleted by hand at the end. The window must survive its Ok button, since the test still asks
    // whether it is visible after the click.
    auto* about = new AboutWindow(QStringLiteral("1.4.2.0"));
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    const QString dir = QString::fromUtf8(SHOTS_DIR);
    QDir().mkpath(dir);
    about->grab().save(dir + QStringLiteral("/hakkinda-koyu.png"));
    about->findChild<QPushButton*>(QStringLiteral("Ok"))->click();
    EXPECT_FALSE(about->isVisible());
    delete about;
    qApp->setStyleSheet({});
}

}  // namespace
}  // namespace selvano
