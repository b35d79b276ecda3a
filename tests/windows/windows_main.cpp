#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <cstdlib>
#include <filesystem>
#include <string>

// The window tests run the real Qt Widgets UI, offscreen unless
// QT_QPA_PLATFORM names another platform (xcb under Xvfb).
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string dir = (std::filesystem::temp_directory_path() / "selvano-windows-xdg").string();
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Inter")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
