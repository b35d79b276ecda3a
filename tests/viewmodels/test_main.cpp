// One application object for the whole run, under the offscreen platform
// with a fresh settings folder, as the desk program builds it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "app/ui/app.h"
#include "tests/host/settings_env.h"
#include "tests/viewmodels/quiet_backend.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    selvano::testing::SettingsEnv env;
    const std::filesystem::path runtime = env.Root() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    selvano::AppServices services(selvano::AppArgs{}, selvano::testing::QuietStartup());
    selvano::App app(argc, argv, services);
    app.Initialize();
    return RUN_ALL_TESTS();
}
