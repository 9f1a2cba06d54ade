#include "ui_fixture.h"

#include "support/media.h"
#include "support/pictures.h"
#include "support/wait.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"
#include "ui/timeline/timeline.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <cmath>

namespace qv::test {
namespace {

// What a clip drag shows while it runs, on the real window: the readout beside the pointer and the
// frame at the dragged edge on the monitor.
class DragFeedbackTest : public UiTest {
protected:
    std::unique_ptr<MainWindow> w;
    TimelineCanvas* canvas = nullptr;

    void SetUp() override {
        UiTest::SetUp();
        open_window();
    }
    void open_window() {
        w.reset();
        w = shown_window();
        w->resize(1280, 800);
        canvas = w->findChild<TimelineCanvas*>();
        ASSERT_NE(canvas, nullptr);
        canvas->snap_on = false;
    }

    QPoint at(double t, int row) const {
        return QPoint(static_cast<int>(std::lround(canvas->t2x(t))), static_cast<int>(canvas->track_y(row)) + 18);
    }
    void press(QPoint p) { QTest::mousePress(canvas, Qt::LeftButton, {}, p); }
    void move(QPoint p) {
        QMouseEvent event(QEvent::MouseMove, p, canvas->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(canvas, &event);
    }
    void release(QPoint p) { QTest::mouseRelease(canvas, Qt::LeftButton, {}, p); }
    QLabel* readout() const { return canvas->findChild<QLabel*>(QStringLiteral("dragReadout")); }
};

// At 90 pixels per second and 30 frames per second a frame is 3 pixels; presses land within a pixel
// of an edge, as a hand does.
TEST_F(DragFeedbackTest, TheReadoutShowsTheChangeAndTheProjectTakesExactlyThat) {
    struct Case {
        const char* tool;
        double press_t; // where on the clip the press lands
        int press_dx;   // pixels off that time
        int dx;         // the drag
        const char* readout;
        double start, duration, in_point; // the clip after the release
        double next_start;                // the clip after it on the row
        const char* label;
    };
    const Case cases[] = {
        {"select", 2.0, 1, 36, "+00:00:00:12  In 00:00:01:12", 2.4, 3.6, 1.4, 8.0, "Trim Clip"},
        {"select", 6.0, -1, -45, "\u221200:00:00:15  Length 00:00:03:15", 2.0, 3.5, 1.0, 8.0, "Trim Clip"},
        {"select", 4.0, 0, 60, "+00:00:00:20  Start 00:00:02:20", 2.0 + 20.0 / 30, 4.0, 1.0, 8.0, "Move Clip"},
        {"slip", 4.0, 0, 30, "\u221200:00:00:10  In 00:00:00:20", 2.0, 4.0, 1.0 - 10.0 / 30, 8.0, "Slip Clip"},
        {"ripple", 6.0, -1, 30, "+00:00:00:10  Length 00:00:04:10", 2.0, 4.0 + 10.0 / 30, 1.0, 8.0 + 10.0 / 30,
         "Ripple Trim"},
        {"ripple", 2.0, 1, -27, "\u221200:00:00:09  In 00:00:00:21", 2.0, 4.3, 0.7, 8.3, "Ripple Trim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.readout);
        open_window();
        w->project.put_media({"m1", "/media/a.mp4", "video", 20.0, 640, 360, 30.0, true});
        const QString id = w->project.place_clip("m1", 0, 2.0)->id;
        ASSERT_TRUE(w->project.trim_right(id, 6.0));
        ASSERT_TRUE(w->project.slip(id, 1.0));
        const QString next = w->project.place_clip("m1", 0, 8.0)->id;
        w->commit(QStringLiteral("Lay Out"));
        ASSERT_EQ(w->project.fps, 30);
        canvas->pps = 90.0;
        canvas->set_scroll(0.0);
        w->select_tool(QString::fromUtf8(c.tool));
        const size_t steps = w->history.size();

        const QPoint from = at(c.press_t, 0) + QPoint(c.press_dx, 0);
        press(from);
        move(from + QPoint(c.dx > 0 ? 4 : -4, 0));
        move(from + QPoint(c.dx, 0));
        ASSERT_NE(readout(), nullptr);
        EXPECT_TRUE(readout()->isVisible());
        EXPECT_EQ(readout()->text(), QString::fromUtf8(c.readout));
        // Beside the pointer, inside the canvas.
        const QPoint pointer = from + QPoint(c.dx, 0);
        EXPECT_LT((readout()->geometry().center() - pointer).manhattanLength(), 200);
        EXPECT_TRUE(canvas->rect().contains(readout()->geometry()));
        release(pointer);
        EXPECT_FALSE(readout()->isVisible());

        const Clip* clip = w->project.clip(id);
        ASSERT_NE(clip, nullptr);
        EXPECT_NEAR(clip->start, c.start, 1e-9);
        EXPECT_NEAR(clip->duration, c.duration, 1e-9);
        EXPECT_NEAR(clip->in_point, c.in_point, 1e-9);
        EXPECT_NEAR(w->project.clip(next)->start, c.next_start, 1e-9);
        ASSERT_EQ(w->history.size(), steps + 1);
        EXPECT_EQ(w->labels.last(), c.label);
    }
}

// The mean difference of two pictures' pixels, 0 to 255, the second scaled to the first.
double difference(const QImage& a, const QImage& b) {
    return mean_error(a.convertToFormat(QImage::Format_RGB32),
                      b.scaled(a.size()).convertToFormat(QImage::Format_RGB32));
}

QImage frame_of(const QString& file, double seconds, const QString& png) {
    EXPECT_TRUE(run_ffmpeg({"-ss", QString::number(seconds, 'f', 3), "-i", file, "-frames:v", "1", png}));
    return QImage(png);
}

TEST_F(DragFeedbackTest, TheMonitorShowsTheDraggedEdgeThenThePlayheadAgain) {
    auto* view = w->findChild<PreviewView*>();
    auto* engine = w->findChild<PreviewEngine*>();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(engine, nullptr);
    w->project.width = 320;
    w->project.height = 180;
    w->project.fps = 25;
    const QString file = make_video(dir.file("v.mp4"), 4.0, {320, 180}, 25, 0.0);
    w->project.put_media({"m1", file, "video", 4.0, 320, 180, 25.0, false});
    const QString id = w->project.place_clip("m1", 0, 1.0)->id;
    ASSERT_TRUE(w->project.trim_right(id, 3.0));
    ASSERT_TRUE(w->project.slip(id, 1.0));
    w->commit(QStringLiteral("Lay Out"));
    canvas->pps = 100.0;
    canvas->set_scroll(0.0);
    w->set_playhead(2.0); // source second 2.0
    ASSERT_TRUE(wait_until([&] { return view->layer_images().contains(id); }));

    // The left edge out by 0.6 s: the monitor asks for source second 0.4 and shows it.
    const QPoint from = at(1.0, 0) + QPoint(1, 0);
    press(from);
    move(from - QPoint(4, 0));
    move(from - QPoint(60, 0));
    ASSERT_TRUE(engine->edge_source().has_value());
    EXPECT_NEAR(*engine->edge_source(), 0.4, 1e-9);
    const QImage wanted = frame_of(file, 0.4, dir.file("at04.png"));
    const QImage playhead = frame_of(file, 2.0, dir.file("at20.png"));
    // A still of an earlier step of the drag may stand in until the one of the edge arrives.
    EXPECT_TRUE(wait_until(
        [&] {
            const QImage edge = view->layer_images().value(PreviewView::EDGE_LAYER);
            return view->showing_edge() && !edge.isNull() && difference(edge, wanted) * 3 < difference(edge, playhead);
        },
        15000));
    release(from - QPoint(60, 0));
    EXPECT_FALSE(engine->edge_source().has_value());
    EXPECT_FALSE(view->showing_edge());
    EXPECT_NEAR(w->project.clip(id)->start, 0.4, 1e-9);
    EXPECT_NEAR(w->project.clip(id)->in_point, 0.4, 1e-9);
    ASSERT_TRUE(wait_until([&] { return view->layer_images().contains(id); }));
    EXPECT_NEAR(engine->time(), 2.0, 1e-9);

    // The right edge in by 0.4 s shows the clip's new last frame: 0.4 + 2.2 s less one frame.
    const QPoint end = at(3.0, 0) - QPoint(1, 0);
    press(end);
    move(end - QPoint(4, 0));
    move(end - QPoint(40, 0));
    ASSERT_TRUE(engine->edge_source().has_value());
    EXPECT_NEAR(*engine->edge_source(), 0.4 + 2.2 - 1.0 / 25, 1e-6);
    release(end - QPoint(40, 0));
    EXPECT_NEAR(w->project.clip(id)->duration, 2.2, 1e-9);
    EXPECT_FALSE(engine->edge_source().has_value());
}

} // namespace
} // namespace qv::test
