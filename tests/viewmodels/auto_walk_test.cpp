#include <gtest/gtest.h>

#include "app/host/task.h"
#include "app/viewmodels/main_view_model.h"
#include "tests/viewmodels/fakes.h"

namespace selvano {
namespace {

using testing::FakeServices;
using testing::WaitUntil;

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

    FrameSnapshot f;
    f.Path = "/kart/DCIM/A.JPG";
    f.Name = "A.JPG";
    f.Analysis = testing::AnalysisWithFace();
    f.Score = testing::ScoreOf(80);
    auto* card = new FrameVM(std::make_shared<const FrameSnapshot>(std::move(f)), &vm);
    vm.Frames()->Append(card);
    vm.Select(card);
    vm.SetStep(workflow::Step::Compare);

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

}  // namespace
}  // namespace selvano
