/*
 * Checks the archive dialog at three levels. The save rules are tested through the static Apply on
 * plain settings, without a window. Next the dialog is opened on shared settings to see that it
 * starts from them, that Cancel leaves them alone and that Save reaches the file. Last, the trial
 * of a folder is run for real and the layout of its result rows is measured. WindowEnv supplies
 * the services, the settings folder and the theme, so it is created before the dialog in each of
 * these tests.
 */
#include "app/windows/archive_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <filesystem>

#include "app/windows/level_brush.h"
#include "tests/windows/window_env.h"

namespace selvano {
namespace {

using testing::Find;
using testing::WindowEnv;

// The first fields are the input: the stored root, the typed text and the quota, where no value
// means an empty quota field. Root, IdKept and QuotaGb are what the settings must hold afterwards.
struct SaveCase {
    const char* Name;
    std::string Before;
    QString Typed;
    std::optional<double> Quota;
    std::string Root;
    bool IdKept;
    double QuotaGb;
};

class ArchiveDialogSave : public ::testing::TestWithParam<SaveCase> {};

// The stored quota of 750 appears in none of the expected results, so a quota that was simply left
// untouched fails the case.
TEST_P(ArchiveDialogSave, TrimsRootClearsIdOnChangeAndDefaultsQuota) {
    const SaveCase& c = GetParam();
    AppSettings s;
    s.ArchiveRoot = c.Before;
    s.ArchiveId = "kimlik-1";
    s.FifoQuotaGb = 750;
    // Works on the settings object passed in, so the rules can be checked without a dialog or a
    // file.
    ArchiveDialog::Apply(s, c.Typed, BufferPolicy::Fifo, c.Quota);
    EXPECT_EQ(s.ArchiveRoot, c.Root);
    EXPECT_EQ(s.ArchiveId.has_value(), c.IdKept);
    EXPECT_EQ(s.FifoQuotaGb, c.QuotaGb);
    EXPECT_EQ(s.BufferPolicy, BufferPolicy::Fifo);
}

// The archive id belongs to one root, so it is kept only if the trimmed text equals the old root.
// "  /mnt/arsiv \t" still counts as the same; "/mnt/Arsiv" does not, because case matters. Blanks
// alone clear both root and id, and an empty quota becomes 500. The names end up in the test
// names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveDialogSave,
    ::testing::Values(SaveCase{"BlanksAroundSameRoot", "/mnt/arsiv", "  /mnt/arsiv \t", 1000.0, "/mnt/arsiv", true, 1000},
                      SaveCase{"OtherRoot", "/mnt/arsiv", "/mnt/yeni", 1000.0, "/mnt/yeni", false, 1000},
                      SaveCase{"CaseOnly", "/mnt/arsiv", "/mnt/Arsiv", 1000.0, "/mnt/Arsiv", false, 1000},
                      SaveCase{"Emptied", "/mnt/arsiv", "   ", 1000.0, "", false, 1000},
                      SaveCase{"EmptyQuota", "/mnt/arsiv", "/mnt/arsiv", std::nullopt, "/mnt/arsiv", true, 500}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ArchiveDialog, StartsFromTheSettings) {
    WindowEnv env;
    env.Services().Settings.ChangeInMemory([](AppSettings& s) {
        s.ArchiveRoot = "/srv/arsiv";
        s.BufferPolicy = BufferPolicy::Fifo;
        s.FifoQuotaGb = 1250;
    });
    ArchiveDialog dialog(env.Services().Settings);
    EXPECT_EQ(Find<QLineEdit>(&dialog, "root")->text(), "/srv/arsiv");
    // The number in the button name selects the policy: policy1 is Fifo here, and policy0 saves as
    // DeleteAfterVerify in the next test.
    EXPECT_FALSE(Find<QRadioButton>(&dialog, "policy0")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>(&dialog, "policy1")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(&dialog, "policy2")->isChecked());
    EXPECT_EQ(Find<QSpinBox>(&dialog, "quota")->value(), 1250);
}

TEST(ArchiveDialog, CancelWritesNothingAndSaveWritesTheFile) {
    WindowEnv env;
    SharedSettings& s = env.Services().Settings;
    s.ChangeInMemory([](AppSettings& a) {
        a.ArchiveRoot = "/srv/arsiv";
        a.ArchiveId = "kimlik-1";
    });
    // A full copy to compare with after Cancel, so a change to any compared setting would show,
    // not just the two edited ones.
    const AppSettings before = s.Get();
    {
        // The inner scope destroys the cancelled dialog before a second one is opened on the same
        // settings.
        ArchiveDialog dialog(s);
        Find<QLineEdit>(&dialog, "root")->setText("/srv/baska");
        Find<QRadioButton>(&dialog, "policy0")->setChecked(true);
        Find<QPushButton>(&dialog, "cancel")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(s.Get(), before);
    // ChangeInMemory wrote no file either, so a file found here could only come from the cancelled
    // dialog.
    EXPECT_FALSE(std::filesystem::exists(env.Settings().File()));

    ArchiveDialog dialog(s);
    Find<QLineEdit>(&dialog, "root")->setText(" /srv/baska ");
    Find<QRadioButton>(&dialog, "policy0")->setChecked(true);
    Find<QPushButton>(&dialog, "save")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Reads the file back instead of asking the shared object, which proves that Save reached the
    // disk. The root arrives trimmed, and the id is gone because the root changed.
    const AppSettings read = AppSettings::Load();
    EXPECT_EQ(read.ArchiveRoot, "/srv/baska");
    EXPECT_FALSE(read.ArchiveId.has_value());
    EXPECT_EQ(read.BufferPolicy, BufferPolicy::DeleteAfterVerify);
}

TEST(ArchiveDialog, EmptyRootStartsNoTrial) {
    WindowEnv env;
    ArchiveDialog dialog(env.Services().Settings);
    Find<QLineEdit>(&dialog, "root")->setText("   ");
    // Blanks count as no root: RunTest returns false and the results area stays empty, without
    // even the waiting text.
    EXPECT_FALSE(dialog.RunTest());
    EXPECT_TRUE(Find<QWidget>(&dialog, "results")->findChildren<QLabel*>().isEmpty());
}

TEST(ArchiveDialog, LevelsHaveTheirSymbolsAndBrushes) {
    // The last row covers a level that is none of the known words: it is shown like "info".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"ok", "✓", "SvGreenBrush"},
        {"warn", "!", "SvYellowBrush"},
        {"fail", "✕", "SvRedBrush"},
        {"info", "i", "SvInkMutedBrush"},
        {"", "i", "SvInkMutedBrush"},
    };
    for (const auto& [level, symbol, key] : cases) {
        EXPECT_EQ(ArchiveDialog::Symbol(level), QString::fromUtf8(symbol)) << level;
        EXPECT_EQ(ArchiveDialog::LevelKey(level), key) << level;
    }
}

// The trial of a real folder: the rows replace "Deneniyor…"; screenshots in
// both themes.
TEST(ArchiveDialog, TrialOfARealFolderShowsItsChecks) {
    WindowEnv env;
    SharedSettings& s = env.Services().Settings;
    const auto root = env.Settings().Root() / "arsiv-koku";
    std::filesystem::create_directories(root);
    s.ChangeInMemory([&](AppSettings& a) {
        a.ArchiveRoot = root.string();
        // The buffer also lies inside the test's own folder, so the trial does not touch a real
        // one.
        a.BufferDir = (env.Settings().Root() / "tampon").string();
        a.BufferPolicy = BufferPolicy::Fifo;
    });
    for (ThemeVariant variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
        env.SetTheme(variant);
        ArchiveDialog dialog(s);
        // True means that the trial has started, not that it has passed; its rows come in later
        // through the event loop.
        ASSERT_TRUE(dialog.RunTest());
        auto* results = Find<QWidget>(&dialog, "results");
        // No events have been handled since the start, so the single label is the waiting text.
        EXPECT_EQ(results->findChildren<QLabel*>().size(), 1);
        // The rows arrive while the event loop turns. Five is the least number expected, so
        // further checks can be added without breaking this.
        ASSERT_TRUE(QTest::qWaitFor([&] { return results->findChildren<QWidget*>("check").size() >= 5; }, 20000));
        // Lets pending layout work finish, as the positions and widths below are read from the
        // laid out rows.
        QApplication::processEvents();
        const auto symbols = results->findChildren<QLabel*>("symbol");
        ASSERT_FALSE(symbols.isEmpty());
        EXPECT_EQ(symbols.front()->text(), "✓");
        WindowEnv::Shot(&dialog, variant == ThemeVariant::Dark ? "archive_dialog_dark" : "archive_dialog_light");
        // Every name whole, with a clear gap before its details.
        for (QWidget* row : results->findChildren<QWidget*>("check")) {
            auto* name = row->findChild<QLabel*>("checkName");
            auto* detail = row->findChild<QLabel*>("checkDetail");
            ASSERT_TRUE(name && detail);
            // The label must be at least as wide as its text in the current font, or the name
            // would be cut off.
            EXPECT_GE(name->width(), name->fontMetrics().horizontalAdvance(name->text())) << name->text().toStdString();
            // Measured from the end of the text, not from the edge of the label: a name at x 30
            // with a text width of 100 needs its details at 142 or further right.
            EXPECT_GE(detail->x() - (name->x() + name->fontMetrics().horizontalAdvance(name->text())), 12)
                << name->text().toStdString();
        }
    }
}

}  // namespace
}  // namespace selvano
