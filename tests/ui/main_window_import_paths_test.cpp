#include "ui_fixture.h"

#include "support/media.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

namespace qv::test {
namespace {

class ImportPathsTest : public UiTest {};

// The program is started as `quorvel-video a.mp4` from the media's folder: the relative path imports and
// is kept in its absolute form, so a second import of the same file is known as a duplicate.
TEST_F(ImportPathsTest, RelativePathsImportAsAbsoluteOnes) {
    make_video(dir.file("a.mp4"), 1.0, {160, 120}, 25);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    auto w = make_window();
    w->import_files({QStringLiteral("a.mp4")});
    QElapsedTimer clock;
    clock.start();
    while (w->imports_running() > 0 && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    QDir::setCurrent(before);
    ASSERT_EQ(w->project.media().size(), 1u);
    EXPECT_EQ(w->project.media().front().path, QDir::cleanPath(dir.file("a.mp4")));
    EXPECT_EQ(w->project.clips.size(), 1u);
    EXPECT_EQ(boxes.count("warning"), 0);
}

} // namespace
} // namespace qv::test
