/*
 * Plays mouse gestures on the timeline canvas and checks what it reports back. For clip edits the
 * canvas stops at a request: a gesture ends in a recorded id, row, time or delta, and the test
 * hands that value to the project to see that the model lands in the same place. Marker and
 * transition drags differ, since there the project has already changed while the button is down.
 * The tests share the fixture's canvas, project and record lists. A list keeps growing until it is
 * cleared, so the checks depend on the order of the gestures. Distances assume 80 pixels per
 * second unless a test zooms.
 */
#include "timeline_fixture.h"

#include <cmath>

namespace qv::test {
namespace {

// Row indexes count from the top, so a smaller number is a higher row, and the audio row follows
// the two picture rows.
constexpr int V2 = 0;
constexpr int V1 = 1;
constexpr int A1 = 2;

using TimelineMouse = TimelineTest;

// Body drags land on the neighbour's edge, the playhead or a marker when within 9 pixels, and the
// model's move puts the clip exactly where the drag said.
TEST_F(TimelineMouse, BodyDragSnapsAndTheModelAgrees) {
    struct Case {
        const char* name;
        double playhead;
        std::optional<double> marker;
        double target; // start the pointer alone would give
        double expected;
    };
    // At 80 px/s a target of 4.1 is 8 px from the neighbour's end at 4.0 and snaps. 4.15 is 12 px
    // away, so it goes to a whole frame instead: 4.15 s is frame 124.5 at 30 fps, expected on
    // frame 125, which is 4 + 5/30. In the last case it is the clip's end that snaps: 12.05 + 3 =
    // 15.05 lies 4 px from the marker at 15, so the start becomes 12.
    const Case cases[] = {
        {"clip end within 8 px", 20.0, std::nullopt, 4.1, 4.0},
        {"clip end at 12 px: the frame under it", 20.0, std::nullopt, 4.15, 4.0 + 5.0 / 30},
        {"playhead", 12.5, std::nullopt, 12.55, 12.5},
        {"onto the neighbour: the model takes the drawn slot", 20.0, std::nullopt, 2.5, 2.5},
        {"marker", 20.0, 12.0, 11.95, 12.0},
        {"end to marker", 20.0, 15.0, 12.05, 12.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh project and canvas for each case, so that clips, markers and records don't add
        // up. The framework also calls SetUp before the body and TearDown after it, so both run
        // twice in a row here and have to allow that.
        SetUp();
        // The marker cases end near 13.5 s: keep them clear of the edge-scroll zone, whose timer would
        // otherwise carry the drag further on a slow machine.
        widget->resize(1800, 320);
        add_clip(video, V1, 0.0, 4.0);
        const Clip* b = add_clip(video, V1, 6.0, 3.0);
        if (c.marker)
            project->add_marker(*c.marker);
        canvas->playhead = c.playhead;
        // The shift is measured from the clip's start at 6, not from the grab point at 7.5,
        // because a body drag keeps the offset between pointer and start. A target of 4.1 gives
        // -1.9 s, or -152 px.
        const int dx = static_cast<int>(std::lround((c.target - 6.0) * canvas->pps));
        drag(at(7.5, V1), at(7.5, V1) + QPoint(dx, 0));
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].id, b->id);
        EXPECT_EQ(moved[0].row, V1);
        EXPECT_NEAR(moved[0].start, c.expected, 1e-9);
        // Where the landing slot was drawn: the plan's start for the clip, or the start itself.
        double slot = moved[0].start;
        if (const auto plan = project->reorder_plan(b->id, moved[0].row, moved[0].start))
            for (const PlannedStart& ps : *plan)
                if (ps.clip_id == b->id)
                    slot = ps.start;
        // The plan had to be read before this call, while the clip still sits at 6; the move
        // changes the row that the plan is worked out from.
        project->move(b->id, moved[0].row, moved[0].start);
        EXPECT_NEAR(project->clip(b->id)->start, slot, 1e-9);
        TearDown();
    }
}

TEST_F(TimelineMouse, BodyDragRowFollowsPointerOnlyOntoFittingUnlockedRows) {
    const Clip* a = add_clip(video, V2, 2.0, 3.0);
    // The reported row is not applied to the project, so the clip stays at 2.0 on V2 and each
    // later drag can grab it at the same point.
    drag(at(3.0, V2), at(3.0, V1));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.back().row, V1);
    moved.clear();
    // The extra 40 px move the start by half a second, which leaves something to report even
    // though the row stays V2.
    drag(at(3.0, V2), at(3.0, A1) + QPoint(40, 0)); // an audio row takes no picture
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.back().row, V2);
    project->set_track_flag(V1, "locked", true);
    moved.clear();
    drag(at(3.0, V2), at(3.0, V1) + QPoint(40, 0)); // locked row: stays, only the start changes
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.back().row, V2);
    moved.clear();
    // Over the strip above the top row the report carries the NEW_TOP marker value instead of a
    // row index; creating the layer is left to the receiver.
    drag(at(3.0, V2), QPoint(at(3.0, V2).x(), static_cast<int>(canvas->lane_y(NEW_TOP)) + 10));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.back().row, NEW_TOP);
    moved.clear();
    drag(at(3.0, V2), QPoint(at(3.0, V2).x() + 40, static_cast<int>(canvas->lane_y(NEW_BOTTOM)) + 10));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.back().row, V2) << "a picture clip makes no new audio track";
    EXPECT_EQ(project->clip(a->id)->start, 2.0) << "the canvas never edits clips itself";
}

TEST_F(TimelineMouse, SmallMovesAndLockedRowsEmitNothing) {
    add_clip(video, V1, 6.0, 3.0);
    press(at(7.5, V1));
    // One pixel each way is too little to turn the press into a drag, so this counts as a click
    // and the clip keeps its place.
    move(at(7.5, V1) + QPoint(1, 1));
    release(at(7.5, V1) + QPoint(1, 1));
    EXPECT_TRUE(moved.empty());
    project->set_track_flag(V1, "locked", true);
    drag(at(7.5, V1), at(7.5, V1) + QPoint(100, 0));
    // Two pixels inside the left edge is the trim grip, so the lock is tried against a trim as
    // well as against the body drag above.
    drag(at(6.0, V1) + QPoint(2, 0), at(6.0, V1) + QPoint(-100, 0));
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(trimmed.empty());
    // This has to be an ASSERT, since back() on an empty list is undefined.
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.back(), "V1 is locked. Click its lock to edit.");
}

// Plain trims stop at trim_limits and MIN_CLIP; the model's trim lands on the same edge.
TEST_F(TimelineMouse, TrimsStopAtTheModelLimits) {
    struct Case {
        const char* name;
        bool left;
        double to;
    };
    // The clip runs from 6 to 9. The first four targets overshoot a limit on purpose. 8.3 is free,
    // and it is a whole pixel (332 at 40 px/s) as well as a whole frame (249 at 30 fps), so it
    // must come back unchanged.
    const Case cases[] = {{"left past the neighbour", true, 2.0},
                          {"left past the end", true, 12.0},
                          {"right past the source", false, 40.0},
                          {"right past the start", false, 3.0},
                          {"right inside", false, 8.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        add_clip(video, V1, 0.0, 4.5);
        const Clip* b = add_clip(video, V1, 6.0, 3.0, 1.0);
        // Anchoring the zoom at the header's right edge keeps time 0 in place there, so the view
        // doesn't scroll.
        canvas->zoom_by(0.5, HEADER_W); // 40 px/s: the whole source fits on screen
        const Range lim = project->trim_limits(b->id);
        // The grip is taken 2 px inside the clip, which is 0.05 s or 1.5 frames at this zoom. The
        // edge must still follow the pointer's own time, or the 8.3 case would land on another
        // frame.
        const QPoint grip = c.left ? at(6.0, V1) + QPoint(2, 0) : at(9.0, V1) - QPoint(2, 0);
        drag(grip, at(c.to, V1));
        ASSERT_EQ(trimmed.size(), 1u);
        const double edge = trimmed[0].edge;
        EXPECT_EQ(trimmed[0].side, c.left ? "left" : "right");
        // The minimum length is applied last and so wins over the limits: a left edge dragged to
        // 12 ends at 9 - MIN_CLIP, and a right edge dragged to 3 ends at 6 + MIN_CLIP.
        double expected = c.to;
        if (c.left)
            expected = std::min(std::max(c.to, lim.lo), 9.0 - MIN_CLIP);
        else
            expected = std::max(std::min(c.to, lim.hi), 6.0 + MIN_CLIP);
        EXPECT_NEAR(edge, expected, 1e-9);
        if (c.left)
            project->trim_left(b->id, edge);
        else
            project->trim_right(b->id, edge);
        EXPECT_NEAR(c.left ? project->clip(b->id)->start : project->clip(b->id)->end(), edge, 1e-9);
        TearDown();
    }
}

// A clip stored shorter than MIN_CLIP between two neighbours: the model keeps it off them, and so must
// the drag, which then has no edge to report.
TEST_F(TimelineMouse, TrimDragsOfAClipShorterThanTheMinimumStopAtItsNeighbours) {
    add_clip(video, V1, 0.0, 4.5);
    const Clip* b = add_clip(video, V1, 4.5, 0.05, 1.0);
    add_clip(video, V1, 4.55, 2.0);
    canvas->zoom_by(12.5, HEADER_W); // 1000 px/s: the short clip is 50 px wide
    // Scrolling comes after the zoom because at 1000 px/s the clip would otherwise lie 4500 px to
    // the right; from 4.0 it starts 500 px past the header.
    canvas->set_scroll(4.0);
    drag(at(4.5, V1) + QPoint(2, 0), at(4.3, V1));
    // Pulling the right edge inwards would shorten a clip that is already under the minimum, so
    // the edge stays at 4.55 and there is no change to report.
    drag(at(4.55, V1) - QPoint(2, 0), at(4.52, V1));
    // The streamed text is evaluated just when the check fails, and then the list has an entry, so
    // front() is valid.
    EXPECT_TRUE(trimmed.empty()) << trimmed.front().side.toStdString() << " " << trimmed.front().edge;
    // Asks the model for the same two edges directly; both answers are the neighbours' touching
    // edges, hence the exact comparison.
    EXPECT_EQ(project->trim_edge(b->id, Side::Left, 4.3), 4.5);
    EXPECT_EQ(project->trim_edge(b->id, Side::Right, 4.52), 4.55);
}

TEST_F(TimelineMouse, RippleToolMovesTheRestOfTheRowWithTheEdge) {
    canvas->set_tool("ripple");
    const Clip* b = add_clip(video, V1, 6.0, 3.0, 1.0);
    const Clip* c = add_clip(video, V1, 10.0, 2.0);
    const Clip* other = add_clip(video, V2, 13.0, 2.0);
    press(at(7.5, V1)); // a body press starts nothing
    move(at(7.5, V1) + QPoint(50, 0));
    release(at(7.5, V1) + QPoint(50, 0));
    EXPECT_TRUE(moved.empty());

    // Right edge to 10.1: the later clip's start at 10 is no snap target, it moves along.
    drag(at(9.0, V1) - QPoint(2, 0), at(10.1, V1));
    // 10.1 is 8 px past the later clip's start at 10, close enough to snap, so an edge of 10.0
    // here would mean that start was wrongly offered as a target.
    ASSERT_EQ(rippled.size(), 1u);
    EXPECT_EQ(rippled[0].side, "right");
    EXPECT_NEAR(rippled[0].edge, 10.1, 1e-9);
    const Range r = project->ripple_limits(b->id, Side::Right);
    EXPECT_GE(rippled[0].edge, r.lo);
    EXPECT_LE(rippled[0].edge, r.hi);
    project->ripple_trim(b->id, Side::Right, rippled[0].edge);
    // The right edge went from 9 to 10.1, so the later clip shifts by the same 1.1 s, from 10 to
    // 11.1. The clip on V2 stays, as a ripple works within one row.
    EXPECT_NEAR(project->clip(c->id)->start, 11.1, 1e-9);
    EXPECT_NEAR(project->clip(other->id)->start, 13.0, 1e-9);

    // Left edge in by one second: the start stays and the edge reads start + change of length.
    drag(at(6.0, V1) + QPoint(2, 0), at(7.0, V1));
    ASSERT_EQ(rippled.size(), 2u);
    EXPECT_EQ(rippled[1].side, "left");
    EXPECT_NEAR(rippled[1].edge, 7.0, 1e-9);
    // The clip was 4.1 s long after the first ripple. Taking one second off the front leaves 3.1
    // s, keeps the start at 6 and pulls the later clip back from 11.1 to 10.1.
    project->ripple_trim(b->id, Side::Left, rippled[1].edge);
    EXPECT_NEAR(project->clip(b->id)->start, 6.0, 1e-9);
    EXPECT_NEAR(project->clip(b->id)->duration, 3.1, 1e-9);
    EXPECT_NEAR(project->clip(c->id)->start, 10.1, 1e-9);
}

TEST_F(TimelineMouse, SlipFollowsThePointerWithinSlipLimits) {
    canvas->set_tool("slip");
    const Clip* b = add_clip(video, V1, 6.0, 3.0, 5.0);
    const Clip* still = add_clip(image, V2, 6.0, 3.0);
    drag(at(7.0, V1), at(8.0, V1)); // right shows earlier source
    ASSERT_EQ(slipped.size(), 1u);
    EXPECT_NEAR(slipped[0].t, 4.0, 1e-9);
    // The clip still has its in point of 5, as the earlier slip was not applied. 800 px is 10 s,
    // which would ask for -5, so the lower limit is reported.
    drag(at(7.0, V1), at(7.0, V1) + QPoint(800, 0));
    ASSERT_EQ(slipped.size(), 2u);
    EXPECT_NEAR(slipped[1].t, project->slip_limits(b->id).lo, 1e-9);
    drag(at(8.0, V1), at(8.0, V1) - QPoint(1200, 0));
    ASSERT_EQ(slipped.size(), 3u);
    EXPECT_NEAR(slipped[2].t, project->slip_limits(b->id).hi, 1e-9);
    EXPECT_TRUE(project->slip(b->id, slipped[2].t));
    EXPECT_NEAR(project->clip(b->id)->in_point, slipped[2].t, 1e-9);

    // The image clip adds no slip record, hence the count of 3 from the earlier drags; the user
    // gets a message instead.
    drag(at(7.0, V2), at(8.0, V2));
    EXPECT_EQ(slipped.size(), 3u);
    EXPECT_EQ(messages.back(), "Slip needs a video or audio clip (images and titles have no source range).");
    EXPECT_EQ(project->clip(still->id)->in_point, 0.0);
}

TEST_F(TimelineMouse, RazorCutsAtTheSnappedPointerTimeExceptOnLockedRows) {
    canvas->set_tool("razor");
    const Clip* b = add_clip(video, V1, 6.0, 3.0);
    add_clip(audio, A1, 0.0, 7.3);
    // Puts the playhead far from the cut so that the audio clip's end is the snap target in reach.
    canvas->playhead = 20.0;
    const QPoint p = at(7.0, V1) + QPoint(20, 0); // 7.25 s, within 9 px of the audio clip's end
    press(p);
    release(p);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].id, b->id);
    EXPECT_NEAR(splits[0].t, 7.3, 1e-9);
    // Without snapping the cut isn't rounded to a frame either: 7.25 s is frame 217.5 at 30 fps,
    // and the pointer's exact time is expected.
    canvas->snap_on = false;
    press(p);
    release(p);
    EXPECT_NEAR(splits[1].t, canvas->x2t(p.x()), 1e-9);
    project->set_track_flag(A1, "locked", true);
    press(at(3.0, A1));
    release(at(3.0, A1));
    EXPECT_EQ(splits.size(), 2u);
    EXPECT_EQ(messages.back(), "A1 is locked. Click its lock to edit.");
    // Both cuts were reports; the project still holds the two clips it began with.
    EXPECT_EQ(project->clips.size(), 2u);
}

TEST_F(TimelineMouse, GroupMoveStopsAtGroupMoveLimits) {
    add_clip(video, V1, 0.0, 5.5);
    const Clip* a = add_clip(video, V2, 2.0, 2.0);
    const Clip* b = add_clip(video, V1, 6.0, 3.0);
    press(at(3.0, V2), Qt::ControlModifier);
    release(at(3.0, V2));
    press(at(7.0, V1), Qt::ControlModifier);
    release(at(7.0, V1));
    ASSERT_EQ(canvas->selection.size(), 2);
    // A plain drag on one selected clip moves the whole selection. It asks for -2 s, but the V1
    // clip has just 0.5 s of room before its neighbour's end at 5.5, and that smaller limit holds
    // for both clips.
    drag(at(7.0, V1), at(5.0, V1));
    ASSERT_EQ(group_deltas.size(), 1u);
    const Range lim = project->group_move_limits({a->id, b->id});
    EXPECT_NEAR(group_deltas[0], lim.lo, 1e-9);
    EXPECT_NEAR(group_deltas[0], -0.5, 1e-9);
    EXPECT_EQ(group_ids, (QStringList{a->id, b->id}));
    EXPECT_TRUE(project->move_many(group_ids, group_deltas[0]));
    EXPECT_NEAR(project->clip(b->id)->start, 5.5, 1e-9);
    EXPECT_NEAR(project->clip(a->id)->start, 1.5, 1e-9);
}

// Holding a trim in the right edge zone keeps scrolling and keeps extending the trim to the time
// under the pointer; the left zone does nothing at scroll 0.
TEST_F(TimelineMouse, EdgeAutoScrollCarriesTheDrag) {
    const Clip* b = add_clip(audio, A1, 1.0, 3.0);
    canvas->snap_on = false;
    const QPoint grip = at(4.0, A1) - QPoint(2, 0);
    const QPoint edge(canvas->width() - 4, grip.y());
    press(grip);
    // A short step first turns the press into a drag, before the pointer jumps to the edge zone.
    move(grip + QPoint(5, 0));
    move(edge);
    const double before = canvas->x2t(edge.x());
    // Runs the event loop with the pointer at rest, so any further scrolling comes from the timer
    // and not from mouse moves.
    QTest::qWait(250);
    EXPECT_GT(canvas->scroll, 0.0);
    release(edge);
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_GT(trimmed[0].edge, before);
    EXPECT_NEAR(trimmed[0].edge, canvas->x2t(edge.x()), 0.5 / project->fps + 1e-9); // the frame under it
    EXPECT_LE(trimmed[0].edge, project->trim_limits(b->id).hi);

    // The trim was not applied, so the clip still ends at 4.0 and, once the view is back at 0, the
    // grip's old pixel position is right again.
    canvas->set_scroll(0.0);
    press(grip);
    move(grip - QPoint(5, 0));
    move(QPoint(HEADER_W + 2, grip.y()));
    QTest::qWait(100);
    EXPECT_EQ(canvas->scroll, 0.0);
    release(QPoint(HEADER_W + 2, grip.y()));
}

TEST_F(TimelineMouse, KeyframeDragStopsAtItsNeighbour) {
    Clip* b = add_clip(video, V1, 6.0, 3.0);
    b->set_keyframe(0.5, {{"scale", 1.0}});
    b->set_keyframe(2.0, {{"scale", 2.0}});
    // The keyframes were set on the clip directly, so the canvas has to be told to draw again.
    canvas->invalidate();
    std::vector<double> moved_to;
    QObject::connect(canvas, &TimelineCanvas::keyframeMoved, [&](const QString&, double from, double to) {
        moved_to = {from, to};
    });
    const QRectF box = canvas->clip_rect(*b);
    const QPoint diamond(static_cast<int>(std::lround(box.left() + 0.5 * canvas->pps)),
                         static_cast<int>(box.center().y() + 6));
    // 200 px is 2.5 s, which would carry the keyframe from 0.5 to 3.0, past its neighbour at 2.0;
    // the reported time stops at the keyframe's upper limit.
    drag(diamond, diamond + QPoint(200, 0));
    ASSERT_EQ(moved_to.size(), 2u);
    EXPECT_NEAR(moved_to[0], 0.5, 1e-9);
    EXPECT_NEAR(moved_to[1], b->keyframe_limits(0).hi, 1e-9);
    EXPECT_TRUE(b->move_keyframe(0, moved_to[1]));

    project->set_track_flag(V1, "locked", true);
    moved_to.clear();
    drag(diamond, diamond - QPoint(20, 0));
    EXPECT_TRUE(moved_to.empty()) << "a keyframe on a locked row is selected, never moved";
}

TEST_F(TimelineMouse, MarkerDragEditsTheMarkerLiveAndStopsAtZero) {
    const Marker m = project->add_marker(5.0);
    canvas->invalidate();
    std::vector<double> seen;
    QObject::connect(canvas, &TimelineCanvas::markerMoved, [&](const QString&, double t) { seen.push_back(t); });
    const QPoint head(static_cast<int>(std::lround(canvas->t2x(5.0))), 10);
    press(head);
    move(head + QPoint(40, 0));
    ASSERT_FALSE(seen.empty());
    // Checked before the release: 40 px is half a second, and the project's marker already reads
    // 5.5 in the middle of the drag.
    EXPECT_NEAR(project->marker(m.id)->time, 5.5, 1e-9);
    // 60 px left of the lanes stands for a time below zero, so both the stored marker and the last
    // signal must read exactly 0.
    move(QPoint(HEADER_W - 60, 10));
    release(QPoint(HEADER_W - 60, 10));
    EXPECT_EQ(project->marker(m.id)->time, 0.0);
    EXPECT_EQ(seen.back(), 0.0);
}

TEST_F(TimelineMouse, ShiftClickInTheRulerAddsAMarker) {
    std::vector<double> added;
    QObject::connect(canvas, &TimelineCanvas::markerAdded, [&](double t) { added.push_back(t); });
    const QPoint p(static_cast<int>(std::lround(canvas->t2x(3.0))), 10);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, p);
    // The canvas adds this marker to the project itself, then reports it and makes it the selected
    // one.
    ASSERT_EQ(project->markers.size(), 1u);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NEAR(added[0], 3.0, 1e-9);
    EXPECT_EQ(canvas->selected_marker, project->markers[0].id);
}

TEST_F(TimelineMouse, TransitionHandleDragClampsToTransitionLimits) {
    const Clip* a = add_clip(video, V1, 0.0, 2.0);
    Clip* b = add_clip(video, V1, 2.0, 3.0);
    b->transition = Json{{"type", "fade"}, {"dur", 0.5}};
    canvas->invalidate();
    std::vector<double> seen;
    QObject::connect(canvas, &TimelineCanvas::transitionChanged,
                     [&](const QString&, double overlap) { seen.push_back(overlap); });
    const QRectF box = canvas->clip_rect(*b);
    // The handle sits where the overlap ends: the clip starts at 2.0 and overlaps by 0.5 s, so it
    // is at 2.5.
    const QPoint handle(static_cast<int>(std::lround(canvas->t2x(2.5))), static_cast<int>(box.top() + 8));
    drag(handle, handle + QPoint(400, 0));
    ASSERT_FALSE(seen.empty());
    const Range lim = project->transition_limits(b->id);
    // 400 px would add 5 s to the overlap. It stops at the upper limit, here the full 2 s of the
    // earlier clip, and the project already holds that value.
    EXPECT_NEAR(seen.back(), lim.hi, 1e-9);
    EXPECT_NEAR(lim.hi, a->duration, 1e-9);
    EXPECT_NEAR(project->transition_overlap(*b), seen.back(), 1e-9);
    EXPECT_TRUE(moved.empty()) << "the handle press never starts a clip drag";
}

TEST_F(TimelineMouse, ClickOnEmptySpaceSeeksAndDragPans) {
    const Clip* b = add_clip(video, V1, 6.0, 3.0);
    canvas->select(b->id);
    canvas->zoom_by(4.0, HEADER_W); // 320 px/s so there is room to pan
    std::vector<double> seeks;
    QObject::connect(canvas, &TimelineCanvas::playheadChanged, [&](double t) { seeks.push_back(t); });
    const QPoint p = at(2.0, V2);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, p);
    EXPECT_FALSE(canvas->selected.has_value());
    ASSERT_EQ(seeks.size(), 1u);
    // A click can land just on whole pixels, so the time may be off by half a pixel.
    EXPECT_NEAR(seeks[0], 2.0, 0.5 / canvas->pps);
    canvas->set_scroll(3.0);
    // Both points are worked out at scroll 3.0 before the drag starts. Pulling the view left by
    // one second raises the scroll to 4.0, and the seek count shows that a pan doesn't move the
    // playhead.
    drag(at(5.0, V2), at(4.0, V2));
    EXPECT_NEAR(canvas->scroll, 4.0, 1e-6);
    EXPECT_EQ(seeks.size(), 1u);
}

} // namespace
} // namespace qv::test
