#include "ui_fixture.h"

#include "support/media.h"
#include "support/wait.h"
#include "ui/preview/preview_view.h"

#include <QTest>

namespace qv::test {
namespace {

// Moves and resizes made with the mouse on the program monitor, as the window applies them.
class MonitorEditTest : public UiTest {
protected:
    std::unique_ptr<MainWindow> w = make_window();
    PreviewView* view = nullptr;

    void SetUp() override {
        w->resize(1280, 800);
        w->show();
        view = w->findChild<PreviewView*>();
        ASSERT_NE(view, nullptr);
        w->project.width = 320;
        w->project.height = 180;
        MediaItem media;
        media.id = w->project.new_media_id();
        media.path = make_video(dir.file("v.mp4"), 2.0, {320, 180}, 25);
        media.kind = "video";
        media.duration = 2.0;
        media.width = 320;
        media.height = 180;
        w->project.put_media(media);
        test::access(*w).on_media_dropped(media.id, -1, 0.0);
        ASSERT_EQ(w->project.clips.size(), 1u);
        clip_id = w->project.clips[0]->id;
        test::access(*w).on_selected(clip_id);
        w->set_playhead(0.5);
        // The picture can be grabbed once its still is on the monitor.
        ASSERT_TRUE(wait_until([&] { return view->layer_images().contains(clip_id); }));
    }

    // A left-button drag from `from` to `to` (widget pixels), with one intermediate move.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(view, Qt::LeftButton, mods, from);
        for (QPoint p : {(from + to) / 2, to}) {
            QMouseEvent move(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, mods);
            QCoreApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, mods, to);
        QApplication::processEvents();
    }
    const Clip& clip() const { return *w->project.clip(clip_id); }
    QString clip_id;
};

TEST_F(MonitorEditTest, MovesAndResizesBecomeOneStepEach) {
    const QRect f = view->frame();
    const int dx = f.width() / 4;
    size_t steps = w->history.size();
    drag(f.center(), f.center() + QPoint(dx, 0));
    EXPECT_NEAR(clip().pos_x, 0.5 + double(dx) / f.width(), 1e-4);
    EXPECT_DOUBLE_EQ(clip().pos_y, 0.5); // a vertical move under the snap distance stays centred
    ASSERT_EQ(w->history.size(), steps + 1);
    EXPECT_EQ(w->labels.last(), "Move Clip");
    EXPECT_TRUE(w->dirty);

    // The bottom-right handle of the moved box: pulling it outwards doubles the distance to the centre.
    const QPoint centre(f.left() + qRound(clip().pos_x * f.width()), f.center().y());
    const QPoint corner = f.bottomRight() + QPoint(dx, 0) + QPoint(1, 1);
    steps = w->history.size();
    drag(corner, centre + (corner - centre) * 2);
    EXPECT_NEAR(clip().scale, 2.0, 0.02);
    ASSERT_EQ(w->history.size(), steps + 1);
    EXPECT_EQ(w->labels.last(), "Resize Clip");

    w->undo();
    EXPECT_DOUBLE_EQ(clip().scale, 1.0);
    w->undo();
    EXPECT_DOUBLE_EQ(clip().pos_x, 0.5);

    // A click, or a drag back to where it started, records nothing.
    steps = w->history.size();
    drag(f.center(), f.center());
    EXPECT_EQ(w->history.size(), steps);
}

TEST_F(MonitorEditTest, KeyframedClipsGetTheMoveAtThePlayheadAndLockedRowsRefuse) {
    Clip* c = w->project.clip(clip_id);
    c->set_keyframe(0.0, c->props_at(0.0));
    c->set_keyframe(1.0, c->props_at(1.0));
    w->commit("Add Keyframe");
    const QRect f = view->frame();
    const int dy = f.height() / 5;
    drag(f.center(), f.center() + QPoint(0, dy));
    ASSERT_EQ(clip().keyframes.size(), 3u);
    const std::optional<int> at = clip().keyframe_at(0.5);
    ASSERT_TRUE(at);
    EXPECT_NEAR(clip().keyframes[*at].value("pos_y").value_or(0), 0.5 + double(dy) / f.height(), 1e-4);
    EXPECT_DOUBLE_EQ(clip().pos_y, 0.5); // the static value stays under the motion
    EXPECT_EQ(w->labels.last(), "Move Clip");

    w->project.set_track_flag(clip().track, "locked", true);
    const std::string before = w->project.snapshot();
    const size_t steps = w->history.size();
    drag(f.center(), f.center() + QPoint(f.width() / 4, 0));
    EXPECT_EQ(w->project.snapshot(), before);
    EXPECT_EQ(w->history.size(), steps);
}

TEST_F(MonitorEditTest, TitlesMoveAndResizeThroughTheirStyle) {
    w->set_playhead(0.5);
    w->add_title();
    ASSERT_EQ(w->project.clips.size(), 2u);
    const QString title = w->selected().value_or(QString());
    ASSERT_TRUE(w->project.clip(title) && w->project.clip(title)->is_title());
    const Json before = *w->project.clip(title)->title;
    const QRect f = view->frame();
    const QPoint at(f.left() + qRound(json_double(before.value("pos_x", Json(0.5))).value_or(0.5) * f.width()),
                    f.top() + qRound(json_double(before.value("pos_y", Json(0.5))).value_or(0.5) * f.height()));
    drag(at, at - QPoint(f.width() / 5, 0));
    const Json& moved = *w->project.clip(title)->title;
    EXPECT_NEAR(json_double(moved["pos_x"]).value_or(0), 0.3, 0.01);
    EXPECT_EQ(w->labels.last(), "Move Title");
    EXPECT_EQ(moved["size"], before["size"]);

    // Its corner handle scales the text size, kept a whole number as the file stores it.
    std::optional<QRectF> box;
    for (const PreviewView::Box& b : view->boxes())
        if (b.clip_id == title)
            box = b.rect;
    ASSERT_TRUE(box);
    const QPointF corner = box->bottomRight(), centre = box->center();
    drag(corner.toPoint(), (centre + (corner - centre) * 1.5).toPoint());
    const Json& resized = *w->project.clip(title)->title;
    ASSERT_TRUE(resized["size"].is_number_integer());
    EXPECT_NEAR(resized["size"].get<double>(), before["size"].get<double>() * 1.5, 3);
    EXPECT_EQ(w->labels.last(), "Resize Title");
}

} // namespace
} // namespace qv::test
