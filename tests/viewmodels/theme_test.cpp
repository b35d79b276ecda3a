/*
 * Checks the colour table, the theme built from it, and the ways the rest of the program reads it:
 * style sheet, QML map, QML bindings and level brushes. ThemeTable chooses a variant from words;
 * Theme turns the table into brushes that change colour in place when the variant changes. The App
 * tests work on the single application object that main builds, so a theme set in one test is
 * still set in the next. One test also makes a click handler and a posted task throw, and reads
 * the log to see that both were recorded and that later work still ran.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <cmath>
#include <fstream>
#include <sstream>

#include "app/ui/app.h"
#include "app/services/log.h"
#include "app/styles/theme.h"
#include "app/viewmodels/level.h"
#include "app/viewmodels/ui_async.h"
#include "tests/archive/temp_dir.h"
#include "tests/viewmodels/fakes.h"

namespace selvano {
namespace {

using testing::TempDir;

// The unchecked downcast holds because main constructs an App before it runs any test; with a
// plain QApplication it would be undefined behaviour.
App& TheApp() { return *static_cast<App*>(QApplication::instance()); }

// The colours are 0xAARRGGBB, so shifting right by 24 leaves the alpha: 0xFFF2F3F7 gives 0xFF, and
// the guide gives 0xCC, which is 80 percent opaque. The accent entry at the end must repeat
// SvAccent in both variants, so changing one without the other fails here.
TEST(ThemeTableTest, TwentyKeysWithTheGuideAsTheOnlyTranslucentColour) {
    const auto& colors = ThemeTable::Colors();
    ASSERT_EQ(colors.size(), 20u);
    EXPECT_EQ(colors.front().Key, "SvBg");
    EXPECT_EQ(colors.front().Light, 0xFFF2F3F7u);
    EXPECT_EQ(colors.front().Dark, 0xFF121419u);
    EXPECT_EQ(colors.back().Key, "SystemAccentColor");
    for (const ThemeColor& c : colors) {
        const bool guide = c.Key == "SvGuide";
        EXPECT_EQ(c.Light >> 24, guide ? 0xCCu : 0xFFu) << c.Key;
        EXPECT_EQ(c.Dark >> 24, guide ? 0xCCu : 0xFFu) << c.Key;
    }
    const ThemeColor* accent = ThemeTable::Find("SvAccent");
    EXPECT_EQ(colors.back().Light, accent->Light);
    EXPECT_EQ(colors.back().Dark, accent->Dark);
}

struct ThemeChoiceCase {
    const char* Name;
    std::optional<std::string> Arg;
    std::optional<std::string> Setting;
    std::optional<ThemeVariant> Expected;  // none: the system's
};

// An empty Expected means that neither word decided, which differs from an explicit light or dark.
class ThemeChoiceTest : public ::testing::TestWithParam<ThemeChoiceCase> {};

// An argument that is present settles the choice even when it is unknown: "mavi" over a "dark"
// setting gives no variant instead of falling back to the setting. Matching is case-sensitive, so
// "Dark" gives none as well.
TEST_P(ThemeChoiceTest, ExactWordsOnlyAndTheCommandLineFirst) {
    const ThemeChoiceCase& c = GetParam();
    EXPECT_EQ(ThemeTable::Choose(c.Arg, c.Setting), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeChoiceTest,
    ::testing::Values(ThemeChoiceCase{"CapitalDarkFollowsTheSystem", "Dark", std::nullopt, std::nullopt},
                      ThemeChoiceCase{"SettingLight", std::nullopt, "light", ThemeVariant::Light},
                      ThemeChoiceCase{"SettingDark", std::nullopt, "dark", ThemeVariant::Dark},
                      ThemeChoiceCase{"ArgumentWinsOverSetting", "dark", "light", ThemeVariant::Dark},
                      ThemeChoiceCase{"UnknownArgumentHidesSetting", "mavi", "dark", std::nullopt},
                      ThemeChoiceCase{"NoneFollowsTheSystem", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// Code may hold a brush pointer across a theme switch. The addresses taken under the light variant
// must therefore stay the same and show the dark colours afterwards; a rebuilt brush would leave
// such holders with a dangling pointer.
TEST(ThemeTest, BrushesFollowTheVariantWithoutBeingRebuilt) {
    Theme theme(ThemeVariant::Light);
    std::vector<const QBrush*> brushes;
    // The first BrushCount entries of the table have a brush, named by the key plus "Brush". The
    // accent entry lies beyond that range, which is why its brush name gives null below.
    for (std::size_t i = 0; i < ThemeTable::BrushCount; ++i) {
        const ThemeColor& c = ThemeTable::Colors()[i];
        const QBrush* b = theme.Brush(std::string(c.Key) + "Brush");
        ASSERT_NE(b, nullptr) << c.Key;
        EXPECT_EQ(b->color().rgba(), c.Light) << c.Key;
        brushes.push_back(b);
    }
    EXPECT_EQ(theme.Brush("SystemAccentColorBrush"), nullptr);
    EXPECT_EQ(theme.Brush("SvBg"), nullptr);
    // Fetched before the switch on purpose: the same map must carry the dark values afterwards.
    QQmlPropertyMap* qml = theme.Qml();

    theme.SetVariant(ThemeVariant::Dark);
    for (std::size_t i = 0; i < ThemeTable::BrushCount; ++i) {
        const ThemeColor& c = ThemeTable::Colors()[i];
        EXPECT_EQ(theme.Brush(std::string(c.Key) + "Brush"), brushes[i]) << c.Key;
        EXPECT_EQ(brushes[i]->color().rgba(), c.Dark) << c.Key;
    }
    EXPECT_EQ(qml->value("SvGuideBrush").value<QColor>().rgba(), 0xCC8FA8FFu);
    EXPECT_EQ(qml->value("SystemAccentColor").value<QColor>().rgba(), 0xFF8FA8FFu);
    EXPECT_TRUE(qml->value("Dark").toBool());
    // The style sheet writes colours with alpha first and in lower case, so 0xFF121419 is searched
    // for as #ff121419.
    EXPECT_TRUE(theme.StyleSheet().contains("#ff121419")) << theme.StyleSheet().toStdString();
}

TEST(AppTest, ThemeMenuWordsSwitchTheApplicationsTheme) {
    App& app = TheApp();
    ASSERT_EQ(Theme::Current(), &app.Resources());
    app.ApplyTheme("dark");
    EXPECT_EQ(app.Resources().Variant(), ThemeVariant::Dark);
    EXPECT_EQ(Lv::Res("SvBgBrush").color().rgba(), 0xFF121419u);
    EXPECT_TRUE(app.styleSheet().contains("#ff121419"));
    // The capital letter makes the word unknown, so the variant goes back to the system's and does
    // not stay at the dark set just before.
    app.ApplyTheme("Dark");
    EXPECT_EQ(app.Resources().Variant(), App::SystemVariant());
    app.ApplyTheme("light");
    EXPECT_EQ(Lv::Res("SvBgBrush").color().rgba(), 0xFFF2F3F7u);
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

// The object is created once and read before and after the switch, so the second values can only
// come from bindings that were evaluated again. It is declared after the engine and the component
// and is therefore destroyed before them.
TEST(AppTest, QmlBindingsFollowTheThemeSwitch) {
    App& app = TheApp();
    app.ApplyTheme("light");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Selvano 1.0\nQtObject { property color bg: Theme.SvBgBrush;"
                      " property color guide: Theme.SvGuide; property int radius: Theme.ControlCornerRadius }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(object->property("bg").value<QColor>().rgba(), 0xFFF2F3F7u);
    EXPECT_EQ(object->property("radius").toInt(), 8);
    app.ApplyTheme("dark");
    EXPECT_EQ(object->property("bg").value<QColor>().rgba(), 0xFF121419u);
    EXPECT_EQ(object->property("guide").value<QColor>().rgba(), 0xCC8FA8FFu);
    // Puts the shared application back to light for the tests that follow.
    app.ApplyTheme("light");
}

// A file that cannot be opened gives an empty text, which then fails the checks on its content.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// three times in "aaaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(AppTest, AFailureOnTheUiThreadIsLoggedAndTheProgramGoesOn) {
    TempDir dir;
    const std::string log = (dir.Path() / "log.txt").string();
    Log::Open(log);
    QPushButton button("Bas");
    button.resize(80, 30);
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        // Only the first click throws; the second shows that events still reach the button after
        // the failure.
        if (++clicks == 1) throw InvalidOperationError("tıklama bozuk");
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);

    bool posted = false;
    UiTask::Post(&button, [] { throw IoError("gönderi bozuk"); });
    // Serves as a marker: once it has run, the failing task posted before it is expected to have
    // been logged.
    UiTask::Post(&button, [&] { posted = true; });
    ASSERT_TRUE(testing::WaitUntil([&] { return posted; }));
    Log::Open(std::nullopt);

    const std::string text = ReadAll(log);
    // One entry for the click and one for the posted task.
    EXPECT_EQ(Count(text, "UI HATASI: "), 2u) << text;
    EXPECT_NE(text.find("tıklama bozuk"), std::string::npos) << text;
    EXPECT_NE(text.find("gönderi bozuk"), std::string::npos) << text;
}

// The limits belong to the higher level: 85 is green and 84.9 yellow, 60 is yellow and 59.9 red.
// NaN must end up red, the cautious answer for a score that compares false with every limit.
TEST(LevelTest, ScoresToLevelsAndLevelsToBrushes) {
    const std::pair<double, const char*> scores[] = {
        {85, "green"}, {84.9, "yellow"}, {60, "yellow"}, {59.9, "red"}, {std::nan(""), "red"}, {100, "green"}};
    for (const auto& [score, level] : scores) EXPECT_EQ(Lv::OfScore(score), level) << score;

    Theme* theme = Theme::Current();
    ASSERT_NE(theme, nullptr);
    const std::pair<const char*, const char*> brushes[] = {{"green", "SvGreenBrush"},   {"yellow", "SvYellowBrush"},
                                                           {"red", "SvRedBrush"},       {"accent", "SvAccentBrush"},
                                                           {"grey", "SvInkMutedBrush"}, {"Green", "SvInkMutedBrush"},
                                                           {"", "SvInkMutedBrush"}};
    // Unknown words, including "Green" with a capital and the empty text, take the muted brush.
    for (const auto& [level, key] : brushes) EXPECT_EQ(Lv::Brush(level), *theme->Brush(key)) << level;
    // A key without a brush gives a mid grey instead of failing.
    EXPECT_EQ(Lv::Res("YokBrush").color().rgba(), 0xFF808080u);
    EXPECT_DOUBLE_EQ(Conv::EnabledOpacity(true), 1.0);
    EXPECT_DOUBLE_EQ(Conv::EnabledOpacity(false), 0.45);
}

}  // namespace
}  // namespace selvano
