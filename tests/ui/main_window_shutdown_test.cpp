// Closing the window while everything runs at once: playback, an export, frame grabs for the
// galleries and the filter cards' renders. The close must end every FFmpeg program it started and
// come back quickly.
#include "ui_fixture.h"

#include "support/media.h"
#include "support/processes.h"
#include "support/project_builder.h"
#include "support/wait.h"
#include "ui/panels/export_dialog.h"
#include "ui/panels/filter_panel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMetaObject>
#include <QTest>
#include <QToolButton>

namespace qv::test {
namespace {

class ShutdownTest : public UiTest {
protected:
    // A shown window with one imported ten-second video repeated six times on its row, so an export
    // of it takes a while.
    std::unique_ptr<MainWindow> busy_window() {
        const QString video = make_video(dir.file("v.mp4"), 10.0, {640, 360}, 25, 440.0);
        auto w = shown_window();
        w->import_files({video});
        EXPECT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(w->project.clips.size(), 1u);
        if (w->project.clips.empty())
            return w;
        const Clip first = *w->project.clips.front();
        for (int i = 1; i < 6; ++i)
            put_clip(w->project, first.media_id, first.track, 10.0 * i, 10.0);
        w->commit(QStringLiteral("Add Clips"));
        return w;
    }
    void open_tab(MainWindow& w, const QString& caption) {
        for (QToolButton* tab : w.findChildren<QToolButton*>(QStringLiteral("catTab")))
            if (tab->text() == caption)
                QTest::mouseClick(tab, Qt::LeftButton);
    }
    // Export starts on a high-quality encode of the whole timeline to `out`.
    void start_export(MainWindow& w, const QString& out) {
        boxes.on_dialog = [out](QDialog& d) {
            auto* e = dynamic_cast<ExportDialog*>(&d);
            if (!e)
                return int(QDialog::Rejected);
            e->path_edit()->setText(out);
            e->quality_box()->setCurrentText(QStringLiteral("High"));
            return int(QDialog::Accepted);
        };
        w.export_video();
    }
};

TEST_F(ShutdownTest, ClosingWhileEverythingRunsEndsEveryFfmpegWithinTheBounds) {
    auto w = busy_window();
    ASSERT_EQ(w->project.clips.size(), 6u);
    open_tab(*w, QStringLiteral("Filters"));
    const QString out = dir.file("out.mp4");
    start_export(*w, out);
    ASSERT_NE(w->export_progress, nullptr);

    w->select(w->project.clips.front()->id);
    w->toggle_play();
    ASSERT_TRUE(wait_until([&] { return w->playing(); }, 10000));
    // Grabs of other frames while the first cards are still being drawn.
    ASSERT_TRUE(wait_until([&] { return w->filter_panel()->rendering(); }, 20000));
    w->set_playhead(4.2);
    w->_grab_thumb_frame();
    w->set_playhead(7.7);
    w->_grab_thumb_frame();
    ASSERT_GT(w->frame_grabs_running(), 0);
    ASSERT_TRUE(w->filter_panel()->rendering());
    ASSERT_TRUE(w->export_progress);
    ASSERT_TRUE(w->playing());
    // Decoders come and go as playback starts (a still ends, its layer's stream begins): a reading of
    // the process table at one instant may fall between them.
    ASSERT_TRUE(wait_until([] { return ffmpeg_descendants().size() >= 3; }, 5000))
        << ffmpeg_descendants().join(' ').toStdString();

    boxes.answers.push_back(QMessageBox::Discard);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(w->close());
    const qint64 took = clock.elapsed();
    // Each running job may take its own wait bound and no more: the frame grabs 1500 ms, the engine
    // 2000 ms, the filter cards 1500 ms and the export 2000 ms.
    EXPECT_LT(took, 1500 + 2000 + 1500 + 2000);
    EXPECT_EQ(ffmpeg_descendants(), QStringList());
    EXPECT_FALSE(QFile::exists(out)) << "a half-written export is left under the chosen name";
    // The application quitting afterwards finds nothing left to stop.
    QMetaObject::invokeMethod(qApp, "aboutToQuit");
    w.reset();
    QTest::qWait(100);
    EXPECT_EQ(ffmpeg_descendants(), QStringList());
}

TEST_F(ShutdownTest, TheApplicationQuittingStopsPlayback) {
    auto w = busy_window();
    ASSERT_FALSE(w->project.clips.empty());
    w->toggle_play();
    ASSERT_TRUE(wait_until([&] { return w->playing() && !ffmpeg_descendants().isEmpty(); }, 10000));
    // Quitting without a close (the session ends, quit() is called) still ends the decoders.
    QMetaObject::invokeMethod(qApp, "aboutToQuit");
    EXPECT_TRUE(wait_until([] { return ffmpeg_descendants().isEmpty(); }, 2000))
        << ffmpeg_descendants().join(' ').toStdString();
}

} // namespace
} // namespace qv::test
