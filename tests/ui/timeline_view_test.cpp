/*
 * Checks how the timeline turns times into text and pixels, and how its view reacts to zooming,
 * scrolling, selecting, header clicks and media drops. The plain functions for timecodes and ruler
 * labels are tested on their own; the rest goes through the fixture's canvas and widget. Input
 * arrives as direct calls, mouse clicks or hand-built Qt events, and the results are read from
 * canvas fields or collected from signals. A project changed behind the canvas's back is handed
 * over again with set_project, which brings the selection and scroll bars up to date.
 */
#include "timeline_fixture.h"

#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QWheelEvent>

namespace qv::test {
namespace {

// Indexes into the rows from the top down; the fixture's project has a fourth row below these.
constexpr int V2 = 0;
constexpr int V1 = 1;
constexpr int A1 = 2;

TEST(TimelineFormat, TimecodesRulerStepsAndLabels) {
    struct Tc {
        double seconds;
        double fps;
        const char* text;
    };
    // The last field counts frames, so 61.5 s at 30 fps ends in 15. Negative times read as zero, a
    // rate of 0 still gives whole seconds, and the hours field grows past two digits: 360000 s is
    // 100 hours.
    for (const Tc& c : {Tc{61.5, 30, "00:01:01:15"}, Tc{3600, 25, "01:00:00:00"}, Tc{-3, 30, "00:00:00:00"},
                        Tc{2.5, 0, "00:00:02:00"}, Tc{1.0, 29.97, "00:00:01:00"}, Tc{360000, 30, "100:00:00:00"}})
        EXPECT_EQ(format_tc(c.seconds, c.fps), c.text) << c.seconds << " at " << c.fps;
    EXPECT_EQ(format_tc(0.5 / 30.0 + 1.0 / 30.0, 30), "00:00:00:02") << "1.5 frames round to the even neighbour";
    // The step is the number of seconds between ruler labels for a given zoom: 1 s at 80 px/s is
    // 80 px, and 30 s at 4 px/s is 120 px. At 0.01 px/s the answer is 1800 s although that is just
    // 18 px.
    EXPECT_EQ(ruler_step(80), 1.0);
    EXPECT_EQ(ruler_step(4), 30.0);
    EXPECT_EQ(ruler_step(1200), 0.1);
    EXPECT_EQ(ruler_step(0.01), 1800.0);
    // The second argument is the ruler step, which decides the format: steps below a second show
    // tenths, longer ones drop them. 65.9 becomes 1:05, so the fraction is cut off and not
    // rounded.
    EXPECT_EQ(label_time(0.2, 0.2), "0:00.2");
    EXPECT_EQ(label_time(5.5, 0.5), "0:05.5");
    EXPECT_EQ(label_time(720, 0.5), "12:00.0");
    EXPECT_EQ(label_time(65.9, 5), "1:05");
}

using TimelineView = TimelineTest;

TEST_F(TimelineView, ZoomKeepsTheAnchorTimeAndStopsAtItsBounds) {
    add_clip(video, V1, 0.0, 20.0);
    canvas->set_scroll(2.0);
    const double mid = canvas->width() / 2.0;
    const double t = canvas->x2t(mid);
    // With no anchor given, the zoom holds the time at the middle of the canvas, header included.
    canvas->zoom_by(1.25);
    EXPECT_NEAR(canvas->x2t(mid), t, 1e-9);
    // Sixty steps of 1.25 go far beyond the upper bound, and the eighty steps of 0.8 below go far
    // under the lower one, so both loops must end exactly on a bound.
    for (int i = 0; i < 60; ++i)
        canvas->zoom_by(1.25);
    EXPECT_EQ(canvas->pps, 1200.0);
    for (int i = 0; i < 80; ++i)
        canvas->zoom_by(0.8);
    EXPECT_EQ(canvas->pps, 4.0);
    EXPECT_GE(canvas->scroll, 0.0);
    canvas->fit();
    // Fitting allows 5 % more than the 20 s of content and leaves 40 px free beside the header.
    EXPECT_NEAR(canvas->pps, (canvas->width() - HEADER_W - 40) / (20.0 * 1.05), 1e-9);
    EXPECT_EQ(canvas->scroll, 0.0);

    // A project without clips has no length to fit, so the zoom must stay as it was.
    Project empty;
    canvas->set_project(&empty);
    canvas->pps = 50;
    canvas->fit();
    EXPECT_EQ(canvas->pps, 50.0);
    // The empty project is a local that dies at the end of this test, so the canvas must be given
    // the fixture's project back first.
    canvas->set_project(project.get());
}

// A playhead move repaints only its band and never the static layer, where the clips are drawn.
TEST_F(TimelineView, PlayheadMovesDoNotRedrawClips) {
    for (int i = 0; i < 6; ++i)
        add_clip(video, V1, i * 3.0, 2.5);
    // Draws the static layer once before the count is taken, so that the first paint isn't charged
    // to the playhead moves.
    canvas->repaint();
    const int renders = canvas->static_render_count();
    for (int i = 0; i < 10; ++i) {
        canvas->set_playhead(1.0 + i * 0.1);
        // Lets the pending paint of this step happen; without it the moves could merge into one
        // paint.
        QApplication::processEvents();
    }
    canvas->repaint(canvas->playhead_band(canvas->playhead));
    EXPECT_EQ(canvas->static_render_count(), renders);
    EXPECT_LT(canvas->playhead_band(2.0).width(), 300);

    // Following playback past 95 % of the screen pages the view so the playhead sits 10 % in.
    const double view = canvas->view_seconds();
    // The second argument turns following on. The target is past the 95 % mark, so the scroll
    // becomes 0.96 - 0.1 = 0.86 of a view.
    canvas->set_playhead(view * 0.96, true);
    EXPECT_NEAR(canvas->scroll, view * 0.96 - view * 0.1, 1e-9);
}

TEST_F(TimelineView, SelectionOperations) {
    const Clip* a = add_clip(video, V1, 0.0, 2.0);
    const Clip* b = add_clip(video, V1, 3.0, 2.0);
    const Clip* c = add_clip(audio, A1, 0.0, 2.0);
    int emitted = 0;
    QObject::connect(canvas, &TimelineCanvas::clipSelected, [&](const std::optional<QString>&) { ++emitted; });
    canvas->select(b->id);
    canvas->select(b->id);
    EXPECT_EQ(emitted, 2) << "select emits even when nothing changed";
    canvas->select_many({a->id, c->id});
    // After a multiple selection the main clip is the one with the smallest id, whatever order the
    // ids came in.
    EXPECT_EQ(canvas->selected, std::min(a->id, c->id));
    EXPECT_EQ(messages.back(), "2 clips selected");
    canvas->toggle_select(b->id);
    EXPECT_EQ(canvas->selected, b->id);
    // The clip toggled last becomes the main one, yet it is listed in the middle: the list doesn't
    // follow the order of clicks.
    EXPECT_EQ(canvas->selected_ids(), (QStringList{a->id, b->id, c->id}));
    project->delete_clips({b->id});
    // Setting the project again drops the deleted id from the selection, and since that was the
    // main clip, the smallest remaining id takes over.
    canvas->set_project(project.get());
    EXPECT_EQ(canvas->selected, std::min(a->id, c->id));
    EXPECT_EQ(canvas->selection.size(), 2);
}

TEST_F(TimelineView, HeaderSwitchesStripsAndTrackDrags) {
    std::vector<SwitchHit> toggled;
    std::vector<std::pair<QString, int>> added;
    std::vector<std::pair<int, int>> reordered;
    QObject::connect(canvas, &TimelineCanvas::trackFlagToggled, [&](int i, const QString& f) {
        toggled.push_back({i, f});
    });
    QObject::connect(canvas, &TimelineCanvas::trackAddRequested, [&](const QString& k, int i) {
        added.push_back({k, i});
    });
    QObject::connect(canvas, &TimelineCanvas::trackReordered, [&](int s, int t) { reordered.push_back({s, t}); });

    auto centre = [&](int track, const QString& flag) { return canvas->switch_rect(track, flag).center().toPoint(); };
    QTest::mouseClick(canvas, Qt::LeftButton, {}, centre(V1, "locked"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, centre(A1, "muted"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(18, static_cast<int>(canvas->track_y(A1)) + 26));
    ASSERT_EQ(toggled.size(), 2u) << "the empty first column of an audio track toggles nothing";
    EXPECT_EQ(toggled[0].track, V1);
    EXPECT_EQ(toggled[0].flag, "locked");
    EXPECT_EQ(toggled[1].flag, "muted");

    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(60, static_cast<int>(canvas->lane_y(NEW_TOP)) + 10));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(60, static_cast<int>(canvas->lane_y(NEW_BOTTOM)) + 10));
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0], (std::pair<QString, int>{"video", 0}));
    // An audio track is added after the last of the four rows, hence index 4, while a video layer
    // goes in at index 0.
    EXPECT_EQ(added[1], (std::pair<QString, int>{"audio", 4}));

    // The top layer dragged far down stops at the last video layer; 4 pixels is no drag.
    const QPoint name(60, static_cast<int>(canvas->track_y(V2)) + 8);
    drag(name, name + QPoint(0, 200));
    drag(name, name + QPoint(0, 4));
    ASSERT_EQ(reordered.size(), 1u);
    EXPECT_EQ(reordered[0], (std::pair<int, int>{V2, V1}));
}

TEST_F(TimelineView, MediaDropsOnRowsAndStripsAndLockedRowsRefuse) {
    add_clip(video, V1, 0.0, 4.0);
    struct Dropped {
        QString ids;
        int row;
        double t;
    };
    std::vector<Dropped> drops;
    QObject::connect(canvas, &TimelineCanvas::mediaDropped, [&](const QString& ids, int row, double t) {
        drops.push_back({ids, row, t});
    });
    // Sends the three events in the order a real drag does. The drop is sent even when the move
    // was refused, so a locked row is also shown to ignore the drop itself.
    auto drop_at = [&](QPoint p) {
        QMimeData data;
        data.setData(MIME_MEDIA, QByteArray("m1\nm2\nm3"));
        QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(canvas, &enter);
        QDragMoveEvent over(p, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(canvas, &over);
        QDropEvent drop(p, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(canvas, &drop);
        return over.isAccepted();
    };
    EXPECT_TRUE(drop_at(at(10.0, V2)));
    // 4.05 s is 4 px from the end of the clip on V1, so the drop time becomes 4.0.
    EXPECT_TRUE(drop_at(at(4.05, V2))) << "snaps to the clip end on another row";
    EXPECT_TRUE(drop_at(QPoint(at(6.0, V2).x(), static_cast<int>(canvas->lane_y(NEW_TOP)) + 10)));
    project->set_track_flag(V1, "locked", true);
    EXPECT_FALSE(drop_at(at(6.0, V1)));
    ASSERT_EQ(drops.size(), 3u);
    EXPECT_EQ(drops[0].ids, "m1\nm2\nm3");
    EXPECT_EQ(drops[0].row, V2);
    EXPECT_NEAR(drops[0].t, 10.0, 1e-9);
    EXPECT_NEAR(drops[1].t, 4.0, 1e-9);
    EXPECT_EQ(drops[2].row, NEW_TOP);
    EXPECT_EQ(messages.back(), "V1 is locked. Click its lock to edit.");
}

TEST_F(TimelineView, ScrollBarsFollowTheView) {
    add_clip(video, V1, 0.0, 60.0);
    canvas->zoom_by(2.0);
    canvas->set_scroll(12.345);
    // The scroll bar counts in hundredths of a second, so its value is the scroll times 100 with
    // the rest cut off. In the other direction, 500 on the bar is 5 s.
    EXPECT_EQ(widget->hbar->value(), static_cast<int>(canvas->scroll * 100));
    EXPECT_EQ(widget->hbar->maximum(),
              static_cast<int>(std::max(0.0, canvas->content_seconds() - canvas->view_seconds()) * 100));
    EXPECT_TRUE(widget->vbar->isHidden()) << "four rows fit";
    widget->hbar->setValue(500);
    EXPECT_NEAR(canvas->scroll, 5.0, 1e-9);

    // Alt+wheel one notch down scrolls one row; Ctrl+wheel zooms around the pointer.
    for (int i = 0; i < 6; ++i)
        project->add_audio_track();
    canvas->set_project(project.get());
    EXPECT_TRUE(widget->vbar->isVisible());
    const QPointF p(500, 100);
    // An angle delta of 120 is one wheel notch, and a negative one turns the wheel down.
    QWheelEvent alt(p, QPointF(canvas->mapToGlobal(p.toPoint())), {}, {0, -120}, Qt::NoButton, Qt::AltModifier,
                    Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &alt);
    EXPECT_EQ(canvas->vscroll, TRACK_H);
    EXPECT_EQ(widget->vbar->value(), TRACK_H);
    const double t = canvas->x2t(500);
    const double before = canvas->pps;
    QWheelEvent ctrl(p, QPointF(canvas->mapToGlobal(p.toPoint())), {}, {0, 120}, Qt::NoButton, Qt::ControlModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &ctrl);
    // One notch up multiplies the zoom by 1.2, and the time under the pointer at x = 500 stays
    // where it was.
    EXPECT_NEAR(canvas->pps, before * 1.2, 1e-9);
    EXPECT_NEAR(canvas->x2t(500), t, 1e-9);
}

} // namespace
} // namespace qv::test
