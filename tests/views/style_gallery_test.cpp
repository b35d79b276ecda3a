/*
 * Renders sample windows in the light and dark themes, saves a PNG of both and compares chosen
 * pixels and sizes with expected theme values. The three tests share one path: build a Theme, fill
 * a window, wait until it is exposed, grab it into a QImage, save that, then probe it. One test
 * loads a QML scene through LoadGallery and Probe; the other two lay out widgets under an
 * application-wide style sheet, which they clear after the last theme. The widget checks address
 * cells by position, so the order in which controls are added is tied to the assertions further
 * down.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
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

#include <cstdlib>
#include <functional>
#include <memory>

#include "app/styles/style_sheet.h"
#include "app/styles/theme.h"
#include "app/windows/ui.h"
#include "app/windows/window_parts.h"
#include "tests/views/test_theme.h"

namespace selvano {
namespace {

using test::TestTheme;

// SHOTS_DIR has to be defined as a UTF-8 string. mkpath creates missing parent folders and
// succeeds when the folder is already there, so repeated calls cost little. Its result is not
// looked at here; a folder that cannot be made shows up as a failed image.save in the calling
// test.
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

// Builds the scene from the embedded text and hands the caller ownership of the window.
// setContextProperty does not take over the map, so theme must outlive the engine. It is set
// before create() because the bindings read Sv.SvBg as soon as the objects come to life.
QQuickWindow* LoadGallery(QQmlEngine& engine, QQmlPropertyMap* theme) {
    engine.rootContext()->setContextProperty(QStringLiteral("Sv"), theme);
    QQmlComponent component(&engine);
    // The data comes from memory, but the URL still matters: relative imports resolve against it,
    // so "../styles" becomes qrc:/qml/styles. Another folder depth here would break that import.
    component.setData(kQmlGallery, QUrl(QStringLiteral("qrc:/qml/views/Gallery.qml")));
    QObject* root = component.create();
    // The ASSERT macros can only be used in functions returning void, so this records the QML
    // error text and returns null, and the caller's ASSERT_NE stops the test.
    EXPECT_NE(root, nullptr) << component.errorString().toStdString();
    return qobject_cast<QQuickWindow*>(root);
}

// Takes a point in the item's own coordinates, maps it to the scene and rounds to whole pixels: a
// scene x of 16.4 reads column 16. The result is used directly as an image index, which holds
// while one scene unit is one image pixel. The item must not be null.
QRgb Probe(const QImage& image, QQuickItem* item, QPointF at) {
    return image.pixel(item->mapToScene(at).toPoint());
}

TEST(StyleGallery, QmlClassesInBothThemes) {
    for (bool dark : {false, true}) {
        Theme theme(dark ? ThemeVariant::Dark : ThemeVariant::Light);
        QQmlEngine engine;
        // Locals are destroyed in reverse order: the window first, then the engine, then the theme
        // whose map the bindings read. Declaring the window before the engine would leave live QML
        // objects without their engine.
        std::unique_ptr<QQuickWindow> window(LoadGallery(engine, theme.Qml()));
        ASSERT_NE(window, nullptr);
        // The scene sets visible itself, so there is no show() call. The grab has to wait for
        // exposure, since an unexposed window may not have rendered yet.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const QImage image = window->grabWindow();
        // Saved ahead of the colour checks, so the picture is there to look at when one of them
        // fails.
        ASSERT_TRUE(image.save(ShotsDir() + (dark ? "/stil-qml-koyu.png" : "/stil-qml-acik.png")));
        // Names must match an objectName in kQmlGallery; findChild returns null for others, and
        // the checks below use the item directly.
        auto item = [&](const char* name) { return window->findChild<QQuickItem*>(QString::fromLatin1(name)); };
        auto argb = [&](const char* key) { return TestTheme::Argb(key, dark); };

        QQuickItem* green = item("GateGreen");
        // Probes sit a few pixels in from the left edge, inside the border but ahead of the text,
        // so they read the plain fill. A longer label widens the item without moving this spot.
        EXPECT_EQ(Probe(image, green, {4, green->height() / 2}), argb("SvGreenTint"));
        EXPECT_EQ(Probe(image, item("GateRed"), {4, 10}), argb("SvRedTint"));
        // A gate without a level has no tint, so the window's own background must show through.
        EXPECT_EQ(Probe(image, item("GateNone"), {4, 10}), argb("SvBg"));
        EXPECT_EQ(Probe(image, item("Kbd"), {2, 9}), argb("SvSurface2"));
        EXPECT_EQ(Probe(image, item("ButtonPrimary"), {6, 6}), argb("SvAccent"));
        // The same classes as ButtonPrimary, but disabled: the accent fill must give way to the
        // neutral surface.
        EXPECT_EQ(Probe(image, item("ButtonPrimaryOff"), {6, 6}), argb("SvSurface2"));
        EXPECT_EQ(Probe(image, item("CardSelTint"), {5, item("CardSelTint")->height() / 2}), argb("SvAccentTint"));
        // The next four checks belong together. With sel alone, the accent sits at the left edge
        // and the surface is back five pixels in; only selTint colours the inside. The plain card
        // has the surface at the edge too, which shows the accent comes from sel.
        EXPECT_EQ(Probe(image, item("CardSel"), {5, item("CardSel")->height() / 2}), argb("SvSurface"));
        EXPECT_EQ(Probe(image, item("CardSel"), {0.5, 20}), argb("SvAccent"));
        EXPECT_EQ(Probe(image, item("CardSel"), {1, 20}), argb("SvAccent"));
        EXPECT_EQ(Probe(image, item("Card"), {1, 20}), argb("SvSurface"));
        // Heights set by the classes: sm gives 28, the default 32, and primary at least 44. The
        // primary one is a lower bound, so it may grow with its content.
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
        // The style sheet belongs to the application, not to this window, so it stays in force
        // across tests until it is replaced or cleared.
        qApp->setStyleSheet(theme.StyleSheet());
        QWidget window;
        // Set before the window is shown: Qt evaluates property selectors when it polishes a
        // widget, and a property changed later has no effect on the style without a repolish.
        window.setProperty(StyleSheet::WindowProperty, true);
        auto* grid = new QGridLayout(&window);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setHorizontalSpacing(24);
        grid->setVerticalSpacing(14);
        // The order is part of the test, since the checks pick cells by index: 7 is the green
        // gate, 11 the gate without a level, 12 to 14 the default, sm and quiet buttons, 16 and 17
        // the two primary ones. Inserting an entry shifts every index after it, including those of
        // the boxes appended below.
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
        // Cell 17 is the primary "Yazdır" button, the counterpart of ButtonPrimaryOff in the QML
        // scene.
        cells[17]->setEnabled(false);
        // These follow the 19 cells above and so get indices 19 to 23; "card sel selTint" is 21,
        // which the tint check reads.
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
        // Four cells to a row: cell 17 lands in row 4, column 1. The alignment keeps each widget
        // at its own preferred size instead of stretching it over the grid cell, which the height
        // checks depend on. Adding to the grid also makes the window the parent, so the widgets go
        // when it does.
        for (std::size_t i = 0; i < cells.size(); ++i)
            grid->addWidget(cells[i], static_cast<int>(i / 4), static_cast<int>(i % 4), Qt::AlignLeft | Qt::AlignVCenter);
        window.resize(900, 520);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // grab() renders the widget tree itself rather than copying the screen, so other windows
        // on the desktop cannot get into the picture.
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_TRUE(image.save(ShotsDir() + (dark ? "/stil-widget-koyu.png" : "/stil-widget-acik.png")));
        // mapTo needs window to be an ancestor of w, which holds once the widget is in the grid.
        auto at = [&](QWidget* w, QPoint p) { return image.pixel(w->mapTo(&window, p)); };
        auto argb = [&](const char* key) { return TestTheme::Argb(key, dark); };

        QWidget* green = cells[7];
        EXPECT_EQ(at(green, {4, green->height() / 2}), argb("SvGreenTint"));
        EXPECT_EQ(at(cells[11], {4, cells[11]->height() / 2}), argb("SvBg"));
        // The grid's margins are 16, so (2, 2) is bare window with no cell over it.
        EXPECT_EQ(at(&window, {2, 2}), argb("SvBg"));
        EXPECT_EQ(at(cells[16], {6, cells[16]->height() / 2}), argb("SvAccent"));
        EXPECT_EQ(at(cells[17], {6, cells[17]->height() / 2}), argb("SvSurface2"));
        EXPECT_EQ(at(cells[21], {6, cells[21]->height() / 2}), argb("SvAccentTint"));
        EXPECT_EQ(cells[13]->height(), 28);
        EXPECT_EQ(cells[14]->height(), 28);
        EXPECT_EQ(cells[12]->height(), 32);
        EXPECT_GE(cells[16]->height(), 44);
    }
    // Clears the application-wide sheet so that tests run later in the same process do not inherit
    // the dark theme.
    qApp->setStyleSheet({});
}

// Pixels of a widget's rectangle within a small distance of a colour.
int Near(const QImage& image, QRect area, QRgb colour, int distance = 60) {
    int n = 0;
    // Clipping keeps image.pixel within bounds for areas that reach past the edge. An area wholly
    // outside becomes empty, the loops do not run and the result is 0. QRect's bottom() and
    // right() are the last pixels inside, hence the <= in the loops.
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Distance is the sum of the three channel differences, alpha left out, and the limit
            // itself is excluded. With the default 60, a pixel off by 20, 20 and 19 counts (59)
            // and one off by 20 in each channel does not (60). This lets antialiased edges count
            // as the colour.
            if (std::abs(qRed(p) - qRed(colour)) + std::abs(qGreen(p) - qGreen(colour)) +
                    std::abs(qBlue(p) - qBlue(colour)) < distance)
                ++n;
        }
    return n;
}

// Pixels of a rectangle clearly apart from its ground colour.
int Drawn(const QImage& image, QRect area, QRgb ground) {
    // Subtracts the ground-like pixels from the clipped area: 140 pixels with 130 near the ground
    // give 10. The area has to be clipped just as Near clips it, or pixels outside the image would
    // count as drawn. The wider limit of 90 keeps faint shading from counting.
    return area.intersected(image.rect()).width() * area.intersected(image.rect()).height() -
           Near(image, area, ground, 90);
}

// Every standard control the windows built in code use, one row per kind and
// one column per state (as is, disabled, focused, checked or chosen), so a
// control drawn in part shows in the photograph.
TEST(StyleGallery, EveryControlKindInEveryState) {
    // The position in this list is the state number passed to the makers: 0 normal, 1 disabled, 2
    // focused, 3 checked or chosen.
    const QStringList states = {QStringLiteral("normal"), QStringLiteral("kapalı"), QStringLiteral("odakta"),
                                QStringLiteral("seçili")};
    for (bool dark : {false, true}) {
        const Theme theme(dark ? ThemeVariant::Dark : ThemeVariant::Light);
        qApp->setStyleSheet(theme.StyleSheet());
        auto argb = [&](const char* key) { return TestTheme::Argb(key, dark); };
        QWidget window;
        window.setProperty(StyleSheet::WindowProperty, true);
        auto* grid = new QGridLayout(&window);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setHorizontalSpacing(20);
        grid->setVerticalSpacing(10);
        for (int c = 0; c < states.size(); ++c) grid->addWidget(Ui::T(states[c], QStringLiteral("lbl")), 0, c + 1);
        // One row: a maker called once per state, the last state being
        // "checked" for the kinds that have one.
        std::vector<std::vector<QWidget*>> rows;
        // Makers return a widget without a parent, and the grid gives it to the window. Grid row 0
        // holds the state headings and column 0 the names, so the first kind sits in grid row 1
        // but is stored as rows[0], and state c goes to column c + 1. Disabling happens here for
        // all kinds, and the focus is given later, just before the photograph; makers only prepare
        // values for those states.
        auto row = [&](const QString& name, const std::function<QWidget*(int state)>& make) {
            const int r = static_cast<int>(rows.size()) + 1;
            grid->addWidget(Ui::T(name, QStringLiteral("cap")), r, 0);
            rows.emplace_back();
            for (int c = 0; c < states.size(); ++c) {
                QWidget* w = make(c);
                if (c == 1) w->setEnabled(false);
                grid->addWidget(w, r, c + 1, Qt::AlignLeft | Qt::AlignVCenter);
                rows.back().push_back(w);
            }
        };
        const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
        row(QStringLiteral("açılır liste"), [](int) {
            auto* box = new QComboBox;
            box->addItems({QStringLiteral("Biyometrik 35×45"), QStringLiteral("Vize 50×60")});
            box->setMinimumWidth(200);
            return box;
        });
        // The explicit return type is needed because the two branches return different classes.
        row(QStringLiteral("sayı kutusu"), [&](int state) -> QWidget* {
            if (state == 3) {
                auto* gap = new QDoubleSpinBox;
                // The Turkish locale is what turns 2.0 into "2,0", checked further down; without
                // it the text would follow the default locale.
                gap->setLocale(turkish);
                gap->setDecimals(1);
                gap->setValue(2.0);
                gap->setFixedWidth(120);
                return gap;
            }
            auto* box = new QSpinBox;
            box->setRange(1, 50);
            // The focused box stands at the top of its range, so Qt offers only the down step
            // there; the value 2 in the other states leaves both steps available.
            box->setValue(state == 2 ? 50 : 2);
            box->setFixedWidth(120);
            return box;
        });
        row(QStringLiteral("tarih"), [](int state) {
            auto* date = new QDateEdit(QDate(2026, 12, 17));
            date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
            // The last column turns the calendar off, which gives the field step buttons instead
            // of a drop-down arrow. That is why rows[2][3] is checked with the number boxes and
            // rows[2][0] with the lists.
            date->setCalendarPopup(state != 3);
            date->setFixedWidth(140);
            return date;
        });
        row(QStringLiteral("onay kutusu"), [](int state) {
            auto* box = new QCheckBox(QStringLiteral("Müşteri onay verdi"));
            // Checked in the disabled column as well, so the picture also shows how a checked
            // control looks when it is off.
            box->setChecked(state == 3 || state == 1);
            return box;
        });
        row(QStringLiteral("seçenek"), [](int state) {
            auto* radio = new QRadioButton(QStringLiteral("Yüksek kalite"));
            // Qt makes radio buttons with the same parent exclude each other. All of this row
            // shares one window, and two of its buttons have to stay checked at once.
            radio->setAutoExclusive(false);
            radio->setChecked(state == 3 || state == 1);
            return radio;
        });
        row(QStringLiteral("kaydırıcı"), [](int) {
            auto* slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, 100);
            slider->setValue(50);
            slider->setFixedWidth(180);
            return slider;
        });
        row(QStringLiteral("kaydırma çubuğu"), [](int) {
            auto* bar = new QScrollBar(Qt::Horizontal);
            bar->setRange(0, 100);
            bar->setPageStep(30);
            bar->setValue(40);
            bar->setFixedWidth(180);
            return bar;
        });
        row(QStringLiteral("liste satırları"), [](int state) {
            auto* list = new QListWidget;
            list->addItems({QStringLiteral("2026-51-0012 · Gülşen"), QStringLiteral("2026-51-0013 · Ömer"),
                            QStringLiteral("2026-51-0014 · İpek")});
            // The focused column gets a current row too, so the picture shows a selection both
            // with and without the focus.
            if (state >= 2) list->setCurrentRow(1);
            list->setFixedSize(200, 96);
            return list;
        });
        row(QStringLiteral("tablo"), [](int state) {
            auto* table = new QTableWidget(2, 2);
            table->setHorizontalHeaderLabels({QStringLiteral("İş"), QStringLiteral("Durum")});
            table->verticalHeader()->hide();
            for (int r = 0; r < 2; ++r) {
                table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("2026-51-001%1").arg(r)));
                table->setItem(r, 1, new QTableWidgetItem(r ? QStringLiteral("basıldı") : QStringLiteral("taslak")));
            }
            if (state >= 2) table->selectRow(0);
            table->setFixedSize(240, 96);
            table->setColumnWidth(0, 130);
            return table;
        });
        row(QStringLiteral("sekmeler"), [](int state) {
            auto* tabs = new QTabWidget;
            tabs->addTab(Ui::T(QStringLiteral("içerik")), QStringLiteral("Uyum"));
            tabs->addTab(Ui::T(QStringLiteral("içerik")), QStringLiteral("Işık"));
            tabs->setCurrentIndex(state == 3 ? 1 : 0);
            tabs->setFixedSize(200, 84);
            return tabs;
        });
        row(QStringLiteral("grup"), [](int) {
            auto* group = new QGroupBox(QStringLiteral("Kâğıt"));
            auto* l = new QVBoxLayout(group);
            l->addWidget(new QCheckBox(QStringLiteral("Kesim çizgileri")));
            return group;
        });
        // A button stretched by its column, as in the archive card.
        row(QStringLiteral("geniş düğme"), [](int state) {
            QPushButton* b = Ui::B(QStringLiteral("Aynı şablonla tekrar bas"), {}, state == 3 ? QStringLiteral("primary")
                                                                                      : QString(),
                                   QStringLiteral("Ctrl+P"));
            QWidget* column = Ui::Col(0, {b});
            // Far wider than the text and hint need, so there is spare room that the button's
            // layout must not hand to the key badge.
            column->setFixedWidth(340);
            return column;
        });
        row(QStringLiteral("çubukta düğmeler"), [](int state) {
            auto* l = new QHBoxLayout;
            l->setSpacing(8);
            QPushButton* close = Ui::B(QStringLiteral("Kapat"), {}, {}, QStringLiteral("Esc"));
            close->setObjectName(QStringLiteral("barButton"));
            l->addWidget(close);
            l->addWidget(Ui::B(QStringLiteral("Gönder"), {}, state == 3 ? QStringLiteral("primary") : QString()));
            QFrame* bar = WindowParts::Bar(l, QStringLiteral("t"), 16, 8, 16, 8);
            return bar;
        });
        window.resize(1180, 1000);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Runs what is still queued, such as layout and repaint events, before the picture is
        // taken.
        QApplication::processEvents();
        QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The focused column: each control photographed while it holds the focus.
        {
            // Only one widget in a window can hold the focus, so a single grab cannot show the
            // whole column. Each control is focused in turn, grabbed and painted over its own
            // rectangle in the first picture. The inner block ends the painter before the image is
            // saved and read.
            QPainter painter(&image);
            for (const auto& r : rows) {
                QWidget* w = r[2];
                // The tab reason imitates keyboard use, so controls that treat it differently from
                // a click show their keyboard look.
                w->setFocus(Qt::TabFocusReason);
                QApplication::processEvents();
                const QRect at(w->mapTo(&window, QPoint(0, 0)), w->size());
                painter.drawImage(at.topLeft(), window.grab(at).toImage());
            }
        }
        ASSERT_TRUE(image.save(ShotsDir() + (dark ? "/stil-denetimler-koyu.png" : "/stil-denetimler-acik.png")));
        auto area = [&](QWidget* w, QRect local) { return QRect(w->mapTo(&window, local.topLeft()), local.size()); };
        // Adds the theme's name to any failure reported from here to the end of this pass.
        SCOPED_TRACE(dark ? "koyu" : "acik");

        // Drop-down lists and date pickers: an arrow in the drop-down field.
        for (QWidget* w : {rows[0][0], rows[0][2], rows[2][0]}) {
            // A strip 16 wide ending 3 pixels short of the right edge, with 4 left off at top and
            // bottom, so the frame's own line stays out of the count. Six pixels of the arrow
            // colour are enough; its exact shape is not fixed.
            const QRect drop = area(w, QRect(w->width() - 19, 4, 16, w->height() - 8));
            EXPECT_GE(Near(image, drop, argb("SvInkMuted")), 6) << w->metaObject()->className();
        }
        // In the disabled list the arrow must still be there, but in the border colour.
        EXPECT_GE(Near(image, area(rows[0][1], QRect(rows[0][1]->width() - 19, 4, 16, rows[0][1]->height() - 8)),
                       argb("SvBorder")), 6);
        // Number boxes: two step buttons, each with its arrow.
        for (QWidget* w : {rows[1][0], rows[1][3], rows[2][3]}) {
            // Splits the box into an upper and a lower step button. For a box 32 high, half is 16,
            // and the strips cover rows 3 to 12 and 19 to 28, leaving out the frame and the seam
            // between the buttons.
            const int half = w->height() / 2;
            EXPECT_EQ(image.pixel(w->mapTo(&window, QPoint(w->width() - 4, 3))), argb("SvSurface2"));
            EXPECT_EQ(image.pixel(w->mapTo(&window, QPoint(w->width() - 4, w->height() - 4))), argb("SvSurface2"));
            const QRgb ground = argb("SvSurface2");
            // Drawn counts anything that stands out from the button's ground, so the arrow may
            // have any colour, also a muted one at a limit of the range.
            EXPECT_GE(Drawn(image, area(w, QRect(w->width() - 18, 3, 14, half - 6)), ground), 3);
            EXPECT_GE(Drawn(image, area(w, QRect(w->width() - 18, half + 3, 14, half - 6)), ground), 3);
        }
        EXPECT_EQ(static_cast<QDoubleSpinBox*>(rows[1][3])->text(), QStringLiteral("2,0"));
        // Check boxes and radio buttons: a ground when unchecked, the accent when checked.
        for (int kind : {3, 4}) {
            // Column 0 is the unchecked one. Row 3 holds the check boxes and row 4 the radio
            // buttons.
            QWidget* off = rows[static_cast<std::size_t>(kind)][0];
            EXPECT_EQ(image.pixel(off->mapTo(&window, QPoint(3, off->height() / 2))), argb("SvSurface"));
        }
        QWidget* checked = rows[3][3];
        EXPECT_EQ(image.pixel(checked->mapTo(&window, QPoint(2, checked->height() / 2))), argb("SvAccent"));
        // The accent fill alone would pass without a tick, so this also looks for tick-coloured
        // pixels inside the indicator.
        EXPECT_GE(Near(image, area(rows[3][3], QRect(2, rows[3][3]->height() / 2 - 5, 12, 10)), argb("SvOnAccent")), 4);
        // A chosen radio: an accent dot in the middle, the ground round it,
        // an accent ring; in both themes, so the dark one is no plain disc.
        QWidget* chosen = rows[4][3];
        const QPoint mid = chosen->mapTo(&window, QPoint(0, chosen->height() / 2));
        // Measured from the control's left edge, the indicator's centre is 7 pixels in. The points
        // at 2 and 12 lie 5 to either side, between dot and ring, and must show the ground.
        EXPECT_EQ(image.pixel(mid + QPoint(7, 0)), argb("SvAccent"));
        EXPECT_EQ(image.pixel(mid + QPoint(2, 0)), argb("SvSurface"));
        EXPECT_EQ(image.pixel(mid + QPoint(12, 0)), argb("SvSurface"));
        // Sliders: the filled track in the accent, the rest in the border colour.
        QWidget* slider = rows[5][0];
        // The value 50 of 0 to 100 puts the handle in the middle. At a width of 180 the probes
        // fall at 36 and 144, well clear of it on both sides.
        EXPECT_EQ(image.pixel(slider->mapTo(&window, QPoint(slider->width() / 5, slider->height() / 2))), argb("SvAccent"));
        EXPECT_EQ(image.pixel(slider->mapTo(&window, QPoint(slider->width() * 4 / 5, slider->height() / 2))),
                  argb("SvBorder"));
        // A wide button keeps its key badge as wide as the hint, beside the text.
        for (QWidget* column : {rows[11][0], rows[11][3]}) {
            auto* b = column->findChild<QPushButton*>();
            EXPECT_EQ(b->width(), 340);
            auto* badge = b->findChild<QFrame*>(QStringLiteral("kbd"));
            auto* text = b->findChild<QLabel*>(QStringLiteral("text"));
            ASSERT_TRUE(badge && text);
            // Tested against its own size hint and against a fixed limit, so neither a stretched
            // badge nor an oversized hint gets through.
            EXPECT_LE(badge->width(), badge->sizeHint().width() + 1);
            EXPECT_LT(badge->width(), 70);
            // The gap from the text's right edge to the badge must be 7 to 9 pixels: with text at
            // 12 and 150 wide, the badge has to start between 169 and 171. Both x values must be
            // relative to the same parent. A text label stretched over the spare room, with its
            // badge pushed to the far end, would still pass this check alone.
            EXPECT_NEAR(badge->x() - (text->x() + text->width()), 8, 1);
        }
        // Buttons inside a bar keep their border on all four sides.
        for (QWidget* bar : {rows[12][0], rows[12][3]}) {
            for (QPushButton* b : bar->findChildren<QPushButton*>()) {
                // The expected colour is chosen per button, since the last column's bar holds a
                // plain button beside a primary one.
                const QRgb line = Ui::Classes(b).contains(QStringLiteral("primary")) ? argb("SvAccent") : argb("SvBorder");
                const int w = b->width(), h = b->height();
                // The middle of each side on the outermost pixel row or column, away from rounded
                // corners; the last pixel inside is w - 1 or h - 1.
                for (QPoint p : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)})
                    EXPECT_EQ(image.pixel(b->mapTo(&window, p)), line) << b->accessibleName().toStdString() << " at "
                                                                        << p.x() << "," << p.y();
            }
        }
    }
    qApp->setStyleSheet({});
}

}  // namespace
}  // namespace selvano
