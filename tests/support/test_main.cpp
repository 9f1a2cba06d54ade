#include "core/paths.h"

#include <QApplication>
#include <gtest/gtest.h>

// Every test program runs inside a QApplication on the offscreen platform, so widget and painting
// tests work without a display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        if (std::optional<QString> runtime = qv::private_temp_dir(QStringLiteral("quorvel-runtime")))
            qputenv("XDG_RUNTIME_DIR", runtime->toLocal8Bit());
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QuorvelTests"));
    QApplication::setApplicationName(QStringLiteral("VideoEditorTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
