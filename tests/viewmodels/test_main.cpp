#include <gtest/gtest.h>

#include <QCoreApplication>

#include <clocale>

// The view models post their results to the thread of a running Qt
// application; the tests run its queue while they wait.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
