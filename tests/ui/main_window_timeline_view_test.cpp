/*
 * Emits the timeline canvas's signals by hand on a window that already holds one committed clip,
 * then checks the project, the undo history and the visible labels. No mouse input is involved, so
 * these tests cover the window's handling of the signals, not the canvas's hit-testing.
 */
#include "ui_fixture.h"

#include "ui/timeline/timeline.h"

#include <QLabel>
#include <QStatusBar>
#include <QTest>

namespace qv::test {
namespace {

class TimelineWiringTest : public UiTest {
protected:
    // A window whose project holds one 10-second video clip at 0, committed as one step.
    std::unique_ptr<MainWindow> window_with_clip(QString* clip_id) {
        auto w = make_window();
        w->project.put_media({"m1", "/media/a.mp4", "video", 10.0, 640, 360, 25.0, true});
        // Callers get the id instead of this pointer, since undo rebuilds the project and its
        // clips.
        Clip* clip = w->project.place_clip("m1", 0, 0.0);
        *clip_id = clip->id;
        w->commit(QStringLiteral("Add Clip"));
        return w;
    }
};

TEST_F(TimelineWiringTest, GesturesBecomeOneModelCallAndOneStepAndTheCanvasFollowsUndo) {
    QString id;
    auto w = window_with_clip(&id);
    auto* canvas = w->findChild<TimelineCanvas*>();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->project, &w->project);
    const size_t steps = w->history.size();

    emit canvas->splitRequested(id, 4.0);
    EXPECT_EQ(w->project.clips.size(), 2u);
    EXPECT_EQ(w->history.size(), steps + 1);
    EXPECT_EQ(w->labels.back(), "Split Clip");

    emit canvas->clipTrimmed(id, QStringLiteral("left"), 1.0);
    EXPECT_DOUBLE_EQ(w->project.clip(id)->start, 1.0);
    EXPECT_EQ(w->labels.back(), "Trim Clip");

    // Two undos match the two gestures: the first takes back the trim, the second the split,
    // leaving the committed single clip.
    w->undo();
    w->undo();
    EXPECT_EQ(w->project.clips.size(), 1u);
    // The project object was rebuilt; the canvas reads the new one, never the old clips.
    EXPECT_EQ(canvas->project, &w->project);
    EXPECT_DOUBLE_EQ(w->project.clip(id)->start, 0.0);

    // The last field counts frames at 30 per second, not the media's 25: 2.5 s is 2 s plus 0.5 ×
    // 30 = 15.
    emit canvas->playheadChanged(2.5);
    EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("tcMain"))->text(), "00:00:02:15");
}

TEST_F(TimelineWiringTest, LockedRowsAreRefusedWithTheLockMessage) {
    QString id;
    auto w = window_with_clip(&id);
    auto* canvas = w->findChild<TimelineCanvas*>();
    // Set directly on row 0, where the clip lies, before the history size is read.
    w->project.set_track_flag(0, QStringLiteral("locked"), true);
    const size_t steps = w->history.size();
    emit canvas->splitRequested(id, 4.0);
    EXPECT_EQ(w->project.clips.size(), 1u);
    EXPECT_EQ(w->history.size(), steps);
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith("is locked. Click its lock to edit."));
}

} // namespace
} // namespace qv::test
