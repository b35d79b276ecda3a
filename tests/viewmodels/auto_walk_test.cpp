#include <gtest/gtest.h>

#include "app/host/task.h"
#include "app/services/log.h"
#include "core/base/errors.h"
#include "app/viewmodels/main_view_model.h"
#include "tests/archive/temp_dir.h"
#include "tests/viewmodels/fakes.h"

namespace selvano {
namespace {

using testing::FakeServices;
using testing::WaitUntil;

// One scored frame, with a face unless told, selected on the compare step.
void ShowOneFrame(MainViewModel& vm, bool face = true) {
    FrameSnapshot f;
    f.Path = "/kart/DCIM/A.JPG";
    f.Name = "A.JPG";
    f.Analysis = testing::AnalysisWithFace(face);
    f.Score = testing::ScoreOf(80);
    auto* card = new FrameVM(std::make_shared<const FrameSnapshot>(std::move(f)), &vm);
    vm.Frames()->Append(card);
    vm.Select(card);
    vm.SetStep(workflow::Step::Compare);
}

// The walk-through over fake services whose processing never ends: it
// takes its pictures in order up to the package and then fails in time
// instead of waiting for ever.
TEST(AutoWalkTest, ProcessingThatNeverEndsFailsWithinItsBound) {
    auto s = std::make_shared<FakeServices>();
    s->args.Auto = true;
    s->args.Package = s->Catalog()->Packages().at(1).Id;
    s->processGate = std::make_shared<std::latch>(1);
    MainViewModel vm(s);
    vm.AutoWaits.ProcessingMs = 300;
    std::vector<std::string> shots;
    vm.ShotHook = [&](const std::string& name, MainViewModel::Done taken) {
        shots.push_back(name);
        taken(nullptr);
    };

    ShowOneFrame(vm);

    std::optional<std::exception_ptr> ended;
    vm.AutoAsync([&](std::exception_ptr failure) { ended = failure; });
    ASSERT_TRUE(WaitUntil([&] { return ended.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(*ended);
    EXPECT_EQ(TaskFailures::Message(*ended), "otomatik: işleme 1 s içinde bitmedi");
    EXPECT_EQ(shots, (std::vector<std::string>{"e1-kareler", "e3-paket"}));
    EXPECT_EQ(vm.SelectedPackage(), vm.Packages()->As<PackageCardVM>().at(1));
    EXPECT_TRUE(vm.Processing());

    s->processGate->count_down();
    ASSERT_TRUE(WaitUntil([&] { return !vm.Processing(); }));
}

// A job that does not open (no index, a full disk) ends the walk-through at
// once, not after the processing bound.
TEST(AutoWalkTest, AJobThatDoesNotOpenEndsTheWalkAtOnce) {
    auto s = std::make_shared<FakeServices>();
    s->args.Auto = true;
    s->openFailure = std::make_exception_ptr(InvalidOperationError("arşiv açık değil"));
    MainViewModel vm(s);
    vm.AutoWaits.ProcessingMs = 600000;

    ShowOneFrame(vm);

    std::optional<std::exception_ptr> ended;
    vm.AutoAsync([&](std::exception_ptr failure) { ended = failure; });
    ASSERT_TRUE(WaitUntil([&] { return ended.has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(*ended);
    EXPECT_EQ(TaskFailures::Message(*ended), "otomatik: işlenemedi");
    EXPECT_NE(vm.ErrorText().toStdString().find("arşiv açık değil"), std::string::npos);
}

// A card whose only frame shows no face never reaches the package step:
// the walk-through says so at once instead of waiting for a print preview.
TEST(AutoWalkTest, AFrameWithoutAFaceEndsTheWalkAtOnce) {
    auto s = std::make_shared<FakeServices>();
    s->args.Auto = true;
    MainViewModel vm(s);
    vm.AutoWaits.ScreenMs = 600000;
    ShowOneFrame(vm, false);

    std::optional<std::exception_ptr> ended;
    vm.AutoAsync([&](std::exception_ptr failure) { ended = failure; });
    ASSERT_TRUE(WaitUntil([&] { return ended.has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(*ended);
    EXPECT_EQ(TaskFailures::Message(*ended), "otomatik: yüz yok (A.JPG)");
    EXPECT_EQ(vm.Step(), workflow::Step::Compare);
    EXPECT_FALSE(vm.Processing());
}

// A source the walk-through cannot start from ends the run with a failure
// (and a log line) instead of leaving it waiting for frames.
struct NoStart {
    const char* Name;
    std::function<std::vector<CardFrame>(const std::string&)> List;
    const char* Logged;
};

class AutoNoStartTest : public ::testing::TestWithParam<NoStart> {};

TEST_P(AutoNoStartTest, EndsTheRun) {
    testing::TempDir logDir;
    const std::string log = (logDir.Path() / "log.txt").string();
    Log::Open(log);
    auto s = std::make_shared<FakeServices>();
    s->args.Auto = true;
    s->list = GetParam().List;
    MainViewModel vm(s);
    std::optional<bool> ok;
    QObject::connect(&vm, &MainViewModel::AutoFinished, [&](bool good, const QString&) { ok = good; });
    // A folder that is there: one that is gone was pulled, not unreadable.
    vm.OpenSourceAsync(logDir.Path().string(), "klasör", true);
    ASSERT_TRUE(WaitUntil([&] { return ok.has_value(); }, std::chrono::seconds(60)));
    Log::Open(std::nullopt);
    EXPECT_FALSE(*ok);
    const std::string text = testing::ReadFile(log);
    EXPECT_NE(text.find("otomatik çalıştırma başarısız — otomatik: "), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().Logged), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AutoNoStartTest,
    ::testing::Values(
        NoStart{"NoNewFrame", [](const std::string&) { return std::vector<CardFrame>{}; }, "yeni kare yok"},
        // What the error bar shows is in the log too.
        NoStart{"UnreadableFolder",
                [](const std::string&) -> std::vector<CardFrame> {
                    throw IoError("klasör okunamadı: /kart: Permission denied");
                },
                "hata çubuğu: Kart okunamadı: klasör okunamadı: /kart: izin yok (Permission denied)"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace selvano
