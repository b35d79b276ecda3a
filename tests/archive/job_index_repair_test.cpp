// Repairs of the job index one right after the other (the operator choosing
// "Arşivi onar" twice within a second): each keeps its own old index and the
// index stays open.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "archive/index/job_archive.h"
#include "tests/archive/job_index_fixture.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

TEST(JobIndexRepair, RepairsWithinOneSecondEachKeepTheirOldIndex) {
    testing::TempDir dir;
    auto archive = JobArchive::Open(testing::OptionsIn(dir), {}, false, false);
    testing::IndexJob(*archive, dir, "ABC-2506-01", "basildi", "Ayşe");
    std::set<std::string> kept;
    for (int i = 0; i < 3; ++i) {
        const auto report = archive->Repair();
        ASSERT_TRUE(report.OldDbMovedTo);
        EXPECT_TRUE(fs::exists(*report.OldDbMovedTo + "/selvano.db")) << *report.OldDbMovedTo;
        kept.insert(*report.OldDbMovedTo);
        EXPECT_EQ(archive->QuickCheck(), "ok");
    }
    EXPECT_EQ(kept.size(), 3u);
}

}  // namespace
}  // namespace selvano
