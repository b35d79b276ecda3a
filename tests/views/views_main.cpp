#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QQuickWindow>

#include <cstdlib>
#include <filesystem>
#include <string>

// The view tests run the real Qt UI: offscreen with the software scene graph
// unless QT_QPA_PLATFORM names another platform (xcb under Xvfb).
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QSG_RENDER_LOOP", "basic", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    // QML compiled into the binary: a cache from an earlier build may not see the change.
    ::setenv("QML_DISABLE_DISK_CACHE", "1", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string dir = (std::filesystem::temp_directory_path() / "selvano-views-xdg").string();
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Inter")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
