#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/styles/style_sheet.h"
#include "app/styles/theme.h"
#include "app/windows/ui.h"
#include "tests/views/test_theme.h"

namespace selvano {
namespace {

using test::TestTheme;

QString ShotsDir() {
    const QString dir = QString::fromUtf8(SHOTS_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Every style class once, as QML components.
const char* const kQmlGallery = R"QML(
import QtQuick
import QtQuick.Layouts
import "../styles"
Window {
    width: 900; height: 560; visible: true; color: Sv.SvBg
    GridLayout {
        x: 16; y: 16; columns: 4; columnSpacing: 24; rowSpacing: 14
        SvText { text: "Düz metin 14 · ığüşöç İĞÜŞÖÇ" }
        SvText { classes: "cap"; text: "cap: açıklama satırı" }
        SvText { classes: "lbl"; text: "lbl: ALAN ADI" }
        SvText { classes: "h"; text: "h: Başlık" }
        SvText { classes: "title"; text: "title: Büyük başlık" }
        SvText { classes: "num"; text: "num 1111 / 8888" }
        SvText { classes: "cap num"; text: "cap num 0123456789" }
        SvBox { objectName: "Panel"; classes: "panel"; padding: 12; SvText { text: "panel" } }
        SvBox { objectName: "Bar"; classes: "bar"; lineBottom: 1; padding: 10; SvText { text: "bar (alt çizgi)" } }
        SvKbd { objectName: "Kbd"; text: "Ctrl+O" }
        SvGate { objectName: "GateGreen"; level: "green"; text: "YEŞİL" }
        SvGate { objectName: "GateYellow"; level: "yellow"; text: "SARI" }
        SvGate { objectName: "GateRed"; level: "red"; text: "KIRMIZI" }
        SvGate { objectName: "GateGrey"; level: "grey"; text: "gri" }
        SvGate { objectName: "GateNone"; text: "seviyesiz" }
        SvBox { objectName: "Card"; classes: "card"; padding: 12; SvText { text: "card" } }
        SvBox { objectName: "CardSel"; classes: "card sel"; padding: 12; SvText { text: "card sel" } }
        SvBox { objectName: "CardSelTint"; classes: "card sel selTint"; padding: 12; SvText { text: "card sel selTint" } }
        SvBox { objectName: "Chip"; classes: "chip"; SvText { text: "Kişi 1"; font.pixelSize: 12 } }
        SvBox { objectName: "ChipSel"; classes: "chip sel"; SvText { text: "Kişi 2 · Çağrı"; font.pixelSize: 12 } }
        SvBox { objectName: "Stepn"; classes: "stepn"; SvText { text: "3"; font.pixelSize: 12; font.weight: Font.DemiBold } }
        SvButton { objectName: "Button"; text: "Düğme" }
        SvButton { objectName: "ButtonSm"; classes: "sm"; text: "Küçük"; keyHint: "Ctrl+F" }
        SvButton { objectName: "ButtonQuiet"; classes: "sm quiet"; text: "Kapat" }
        SvButton { objectName: "ButtonOn"; classes: "on"; text: "Açık (on)" }
        SvButton { objectName: "ButtonPrimary"; classes: "primary"; text: "Baskıya geç"; keyHint: "Enter" }
        SvButton { objectName: "ButtonPrimaryOff"; classes: "primary"; text: "Yazdır"; enabled: false }
        SvButton { objectName: "ButtonDanger"; classes: "danger"; text: "Kişisel verileri sil" }
        SvButton { objectName: "ButtonPrimarySm"; classes: "sm primary"; text: "İndir ve güncelle" }
    }
}
)QML";

QQuickWindow* LoadGallery(QQmlEngine& engine, QQmlPropertyMap* theme) {
    engine.rootContext()->setContextProperty(QStringLiteral("Sv"), theme);
    QQmlComponent component(&engine);
    component.setData(kQmlGallery, QUrl(QStringLiteral("qrc:/qml/views/Gallery.qml")));
    QObject* root = component.create();
    EXPECT_NE(root, nullptr) << component.errorString().toStdString();
    return qobject_cast<QQuickWindow*>(root);
}

QRgb Probe(const QImage& image, QQuickItem* item, QPointF at) {
    return image.pixel(item->mapToScene(at).toPoint());
}

TEST(StyleGallery, QmlClassesInBothThemes) {
    for (bool dark : {false, true}) {
        Theme theme(dark ? ThemeVariant::Dark : ThemeVariant::Light);
        QQmlEngine engine;
        std::unique_ptr<QQuickWindow> window(LoadGallery(engine, theme.Qml()));
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const QImage image = window->grabWindow();
        ASSERT_TRUE(image.save(ShotsDir() + (dark ? "/stil-qml-koyu.png" : "/stil-qml-acik.png")));
        auto item = [&](const char* name) { return window->findChild<QQuickItem*>(QString::fromLatin1(name)); };
        auto argb = [&](const char* key) { return TestTheme::Argb(key, dark); };

        QQuickItem* green = item("GateGreen");
        EXPECT_EQ(Probe(image, green, {4, green->height() / 2}), argb("SvGreenTint"));
        EXPECT_EQ(Probe(image, item("GateRed"), {4, 10}), argb("SvRedTint"));
        EXPECT_EQ(Probe(image, item("GateNone"), {4, 10}), argb("SvBg"));
        EXPECT_EQ(Probe(image, item("Kbd"), {2, 9}), argb("SvSurface2"));
        EXPECT_EQ(Probe(image, item("ButtonPrimary"), {6, 6}), argb("SvAccent"));
        EXPECT_EQ(Probe(image, item("ButtonPrimaryOff"), {6, 6}), argb("SvSurface2"));
        EXPECT_EQ(Probe(image, item("CardSelTint"), {5, item("CardSelTint")->height() / 2}), argb("SvAccentTint"));
        EXPECT_EQ(Probe(image, item("CardSel"), {5, item("CardSel")->height() / 2}), argb("SvSurface"));
        EXPECT_EQ(Probe(image, item("CardSel"), {0.5, 20}), argb("SvAccent"));
        EXPECT_EQ(Probe(image, item("CardSel"), {1, 20}), argb("SvAccent"));
        EXPECT_EQ(Probe(image, item("Card"), {1, 20}), argb("SvSurface"));
        EXPECT_EQ(item("ButtonSm")->height(), 28);
        EXPECT_EQ(item("ButtonQuiet")->height(), 28);
        EXPECT_EQ(item("Button")->height(), 32);
        EXPECT_GE(item("ButtonPrimary")->height(), 44);
        EXPECT_EQ(item("Stepn")->width(), 22);
    }
}

// The same classes as widgets under the generated style sheet.
TEST(StyleGallery, WidgetClassesInBothThemes) {
    for (bool dark : {false, true}) {
        const Theme theme(dark ? ThemeVariant::Dark : ThemeVariant::Light);
        qApp->setStyleSheet(theme.StyleSheet());
        QWidget window;
        window.setProperty(StyleSheet::WindowProperty, true);
        auto* grid = new QGridLayout(&window);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setHorizontalSpacing(24);
        grid->setVerticalSpacing(14);
        std::vector<QWidget*> cells = {
            Ui::T(QStringLiteral("Düz metin 14 · ığüşöç İĞÜŞÖÇ")),
            Ui::T(QStringLiteral("cap: açıklama satırı"), QStringLiteral("cap")),
            Ui::T(QStringLiteral("lbl: ALAN ADI"), QStringLiteral("lbl")),
            Ui::T(QStringLiteral("h: Başlık"), QStringLiteral("h")),
            Ui::T(QStringLiteral("title: Büyük başlık"), QStringLiteral("title")),
            Ui::T(QStringLiteral("num 1111 / 8888"), QStringLiteral("num")),
            Ui::Panel(Ui::T(QStringLiteral("panel"))),
            Ui::Gate(QStringLiteral("YEŞİL"), QStringLiteral("green")),
            Ui::Gate(QStringLiteral("SARI"), QStringLiteral("yellow")),
            Ui::Gate(QStringLiteral("KIRMIZI"), QStringLiteral("red")),
            Ui::Gate(QStringLiteral("gri"), QStringLiteral("grey")),
            Ui::Gate(QStringLiteral("seviyesiz"), QString()),
            Ui::B(QStringLiteral("Düğme"), {}),
            Ui::B(QStringLiteral("Küçük"), {}, QStringLiteral("sm"), QStringLiteral("Ctrl+F")),
            Ui::B(QStringLiteral("Kapat"), {}, QStringLiteral("sm quiet")),
            Ui::B(QStringLiteral("Açık (on)"), {}, QStringLiteral("on")),
            Ui::B(QStringLiteral("Baskıya geç"), {}, QStringLiteral("primary"), QStringLiteral("Enter")),
            Ui::B(QStringLiteral("Yazdır"), {}, QStringLiteral("primary")),
            Ui::B(QStringLiteral("Kişisel verileri sil"), {}, QStringLiteral("danger")),
        };
        cells[17]->setEnabled(false);
        for (const char* classes : {"card", "card sel", "card sel selTint", "chip", "chip sel"}) {
            auto* box = new QFrame;
            Ui::AddClasses(box, QString::fromLatin1(classes));
            auto* l = new QVBoxLayout(box);
            l->addWidget(Ui::T(QString::fromLatin1(classes)));
            cells.push_back(box);
        }
        auto* edit = new QLineEdit(QStringLiteral("Ayşe Yılmaz"));
        auto* progress = new QProgressBar;
        progress->setValue(60);
        cells.push_back(edit);
        cells.push_back(progress);
        for (std::size_t i = 0; i < cells.size(); ++i)
            grid->addWidget(cells[i], static_cast<int>(i / 4), static_cast<int>(i % 4), Qt::AlignLeft | Qt::AlignVCenter);
        window.resize(900, 520);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_TRUE(image.save(ShotsDir() + (dark ? "/stil-widget-koyu.png" : "/stil-widget-acik.png")));
        auto at = [&](QWidget* w, QPoint p) { return image.pixel(w->mapTo(&window, p)); };
        auto argb = [&](const char* key) { return TestTheme::Argb(key, dark); };

        QWidget* green = cells[7];
        EXPECT_EQ(at(green, {4, green->height() / 2}), argb("SvGreenTint"));
        EXPECT_EQ(at(cells[11], {4, cells[11]->height() / 2}), argb("SvBg"));
        EXPECT_EQ(at(&window, {2, 2}), argb("SvBg"));
        EXPECT_EQ(at(cells[16], {6, cells[16]->height() / 2}), argb("SvAccent"));
        EXPECT_EQ(at(cells[17], {6, cells[17]->height() / 2}), argb("SvSurface2"));
        EXPECT_EQ(at(cells[21], {6, cells[21]->height() / 2}), argb("SvAccentTint"));
        EXPECT_EQ(cells[13]->height(), 28);
        EXPECT_EQ(cells[14]->height(), 28);
        EXPECT_EQ(cells[12]->height(), 32);
        EXPECT_GE(cells[16]->height(), 44);
    }
    qApp->setStyleSheet({});
}

}  // namespace
}  // namespace selvano
