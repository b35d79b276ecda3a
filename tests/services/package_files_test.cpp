/*
 * Takes the package list through one round trip in a temporary home folder: without a saved file
 * the built-in packages load, a saved list lands there as the catalog's own JSON, and loading it
 * again drops the entry that asks for mars-visa. The steps depend on each other, as the second
 * load reads what the save wrote.
 */
#include "app/services/package_files.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/services/log.h"
#include "tests/archive/temp_dir.h"

namespace selvano {
namespace {

using selvano::testing::TempDir;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PackageFilesTest, SavesIntoTheSettingsFolderAndLogsDroppedPackages) {
    TempDir home;
    ::setenv("SELVANO_HOME", home.Path().c_str(), 1);
    const auto db = std::make_shared<const SpecDb>(SpecDb::LoadEmbedded());

    const PackageCatalog builtIn = PackageFiles::Load(db);
    EXPECT_EQ(builtIn.Packages().size(), 7u);
    EXPECT_FALSE(std::filesystem::exists(home / "paketler.json"));

    std::vector<PackageDef> mine = {builtIn.Packages()[0],
                                    {"yok", "Yok", "", "10x15", {{"mars-visa", 1}}, "auto", 2}};
    PackageFiles::Save(mine);
    EXPECT_EQ(Slurp(home / "paketler.json"), PackageCatalog::ToJson(mine));
    // A temporary file left behind by the save would turn up in this walk.
    for (const auto& e : std::filesystem::directory_iterator(home.Path()))
        EXPECT_EQ(e.path().filename(), "paketler.json") << "leftover file";

    Log::Open(home / "log.txt");
    const PackageCatalog loaded = PackageFiles::Load(db);
    // The log is process-wide, so it is switched off before its file is read.
    Log::Open(std::nullopt);
    ASSERT_EQ(loaded.Packages().size(), 1u);
    EXPECT_EQ(loaded.Packages()[0], builtIn.Packages()[0]);
    EXPECT_NE(Slurp(home / "log.txt").find(" ms] paket yok: bilinmeyen ölçü, atlandı\n"), std::string::npos);
    ::unsetenv("SELVANO_HOME");
}

}  // namespace
}  // namespace selvano
