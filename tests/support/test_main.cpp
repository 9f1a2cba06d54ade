#include "core/paths.h"

#include <QApplication>
#include <gtest/gtest.h>

// Every test program runs inside a QApplication on the offscreen platform, so widget and painting
// tests work without a display.
int main(int argc, char** argv) {
    qv::prepare_headless_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QuorvelTests"));
    QApplication::setApplicationName(QStringLiteral("VideoEditorTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
