/*
 * Turns mouse, wheel and key input on the timeline canvas into edits of the project. A press
 * chooses one gesture from the button, tool, modifiers and what lies under the pointer, and stores
 * it in its own record; moves update that record, and release clears it. Clip and keyframe drags
 * keep their result in the record and announce it by signal on release, while marker and
 * transition drags write to the project on each move. Hit tests and snapping work between pixels
 * and seconds through the current scroll and zoom. While the left button is held, a timer scrolls
 * at the sides and replays the last pointer position through the move handler, so the gesture
 * follows the moving content.
 */
#include "ui/timeline/timeline.h"

#include "core/ffmpeg_tools.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv {

namespace {

// Adds the horizontal and vertical distance and drops the fraction: a move of 1.9 by 1.0 pixels
// gives 2, which is still under DRAG_THRESHOLD.
int manhattan(const QPointF& a, const QPointF& b) {
    return static_cast<int>(std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()));
}

// Pixels of travel, both axes added, before a press on a marker, transition handle, keyframe or
// clip turns into a drag. Below it the release counts as a plain click and changes nothing.
constexpr int DRAG_THRESHOLD = 3;
// Horizontal screen pixels before a press on empty space becomes a pan; a shorter move leaves it a
// click that moves the playhead.
constexpr int PAN_THRESHOLD = 4;
constexpr int VSCROLL_STEP = 14;
constexpr int READOUT_GAP = 16; // pixels between the pointer and its readout
constexpr int NAME_EDIT_W = 180;

// A signed timecode: "+00:00:01:05", or with a minus sign; a change under half a frame reads as none.
QString signed_tc(double seconds, double fps) {
    // Compares the formatted text instead of the number, so a tiny negative change that prints as
    // zero gets a plus sign.
    const QString magnitude = format_tc(std::abs(seconds), fps);
    const bool negative = seconds < 0 && magnitude != format_tc(0.0, fps);
    return (negative ? QString(QChar(0x2212)) : QStringLiteral("+")) + magnitude;
}

} // namespace

// ---- snapping and hit tests ----------------------------------------------------------------------

double TimelineCanvas::snap(double t, const QStringList& ignore, const std::vector<double>& also) const {
    // Moves t so that t itself, or t plus one of the `also` offsets, lands on the nearest target
    // in reach. With an offset of 5 for a clip's length, t = 10.1 and a target at 15, the tail
    // lies 0.1 s off and the result is 10.
    if (!snap_on || !project)
        return t;
    // Pixels divided by pixels per second give seconds, so the pull is equally wide on screen at
    // every zoom level.
    const double reach = SNAP_PX / pps;
    // A ripple passes the rest of its row; a set keeps the walk over all clips linear.
    const QSet<QString> skip(ignore.begin(), ignore.end());
    std::vector<double> offsets{0.0};
    offsets.insert(offsets.end(), also.begin(), also.end());
    double best_d = reach;
    std::optional<double> best;
    auto consider = [&](double target) {
        for (double o : offsets) {
            const double d = std::abs(t + o - target);
            // The strict comparison lets the first of two equally near targets win and leaves a
            // target at exactly the reach without pull.
            if (d < best_d) {
                best_d = d;
                // The caller wants the new t, not the point that touched the target, so the offset
                // is taken off again.
                best = target - o;
            }
        }
    };
    consider(0.0);
    consider(playhead);
    for (const auto& c : project->clips) {
        if (skip.contains(c->id))
            continue;
        consider(c->start);
        consider(c->end());
    }
    // Markers are where an editor means to cut or land, so they pull too; a dragged marker names
    // itself in `ignore`.
    for (const Marker& m : project->markers)
        if (!skip.contains(m.id))
            consider(m.time);
    // With offsets this can fall below zero, as when a tail is pulled to 0; the clip drags clamp
    // the result to their own range.
    return best.value_or(t);
}

ClipHit TimelineCanvas::hit(const QPointF& pt) const {
    if (!project)
        return {};
    // Goes from the back of the list, so where two rectangles overlap the later clip gets the hit.
    for (auto it = project->clips.rbegin(); it != project->clips.rend(); ++it) {
        const Clip& c = **it;
        const QRectF r = clip_rect(c);
        if (!r.contains(pt))
            continue;
        // On narrow clips the edge zones shrink to a third of the width, which leaves a body to
        // grab: a clip 9 pixels wide has at most 3 at each end.
        const double e = std::min(static_cast<double>(EDGE), r.width() / 3);
        if (pt.x() - r.left() <= e)
            return {&c, Zone::left};
        if (r.right() - pt.x() <= e)
            return {&c, Zone::right};
        return {&c, Zone::body};
    }
    return {};
}

std::optional<KeyframeRef> TimelineCanvas::kf_hit(const QPointF& pt) const {
    if (!project || pt.x() < HEADER_W)
        return std::nullopt;
    for (auto it = project->clips.rbegin(); it != project->clips.rend(); ++it) {
        const Clip& c = **it;
        if (c.keyframes.empty())
            continue;
        const QRectF r = clip_rect(c);
        const double cy = r.center().y() + 6;
        // Keyframes answer in a band 6 pixels below the clip's middle. The band reaches a little
        // past both ends, so a keyframe on the clip's first or last moment can also be grabbed
        // from just outside.
        if (std::abs(pt.y() - cy) > KF_HIT + 2 || pt.x() < r.left() - KF_HIT || pt.x() > r.right() + KF_HIT)
            continue;
        const Keyframe* best = nullptr;
        double best_d = 0.0;
        for (const Keyframe& kf : c.keyframes) {
            const double d = std::abs(r.left() + kf.t * pps - pt.x());
            if (!best || d < best_d) {
                best = &kf;
                best_d = d;
            }
        }
        // The nearest keyframe counts only within the hit distance; otherwise the search goes on
        // with the clips earlier in the list. The result names the keyframe by its time within the
        // clip, so it goes stale once that time changes.
        if (best && best_d < KF_HIT + 1)
            return KeyframeRef{c.id, best->t};
    }
    return std::nullopt;
}

std::optional<QString> TimelineCanvas::marker_hit(const QPointF& pt, double tolerance) const {
    if (!project || pt.x() < HEADER_W)
        return std::nullopt;
    std::optional<QString> best;
    double best_d = 0.0;
    for (const Marker& m : project->markers) {
        // Only the horizontal distance counts. The callers here check first that the pointer is in
        // the ruler.
        const double d = std::abs(t2x(m.time) - pt.x());
        if (d <= tolerance && (!best || d < best_d)) {
            best = m.id;
            best_d = d;
        }
    }
    return best;
}

TransitionHit TimelineCanvas::transition_handle_hit(const QPointF& pt, double tolerance) const {
    if (!project || pt.x() < HEADER_W)
        return {};
    for (const auto& c : project->clips) {
        // A clip has a handle only if its transition is an object with a "type" entry.
        if (!c->transition.is_object() || !c->transition.contains("type"))
            continue;
        const QRectF r = clip_rect(*c);
        if (pt.y() < r.top() - tolerance || pt.y() > r.bottom() + tolerance)
            continue;
        // The handle stands where the overlap ends, at start plus overlap. The first clip in list
        // order within tolerance wins, even if a later handle is nearer.
        const double overlap = project->transition_overlap(*c);
        if (std::abs(t2x(c->start + overlap) - pt.x()) <= tolerance)
            return {c.get(), overlap};
    }
    return {};
}

// ---- helpers ---------------------------------------------------------------------------------------

double TimelineCanvas::_on_frame(double t) const {
    // Rounds to the nearest frame, with halves going up. At 25 fps, 1.03 s is 25.75 frames,
    // becomes 26 and gives 1.04 s; -0.03 s becomes frame -1, or -0.04 s. With no project or no
    // positive rate there is no frame grid, and t comes back unchanged.
    if (!project || project->fps <= 0)
        return t;
    // Before 0 as well: a slip dragged past the view's start keeps counting frames.
    const double rate = project->fps;
    return std::floor(t * rate + 0.5) / rate;
}

void TimelineCanvas::_seek(double x) {
    // Snapping runs before the frame rounding, so a clip edge that lies between two frames puts
    // the playhead on the frame nearest to that edge, not on the edge's exact time.
    double t = std::max(0.0, x2t(x));
    if (snap_on)
        t = std::max(0.0, snap(t));
    // The playhead rests on a frame: the timecode shown is then the time every edit at the playhead uses.
    t = std::max(0.0, _on_frame(t));
    playhead = t;
    emit playheadChanged(t);
    invalidate();
}

void TimelineCanvas::_locked_note(int track) {
    // Row numbers outside the track list, negative ones included, give no message.
    if (!project || track < 0 || track >= static_cast<int>(project->tracks.size()))
        return;
    emit statusMessage(project->tracks[static_cast<size_t>(track)].name +
                       QStringLiteral(" is locked. Click its lock to edit."));
}

std::optional<Marker> TimelineCanvas::add_marker_at(std::optional<double> time, const QString& label) {
    // Without a time the marker goes to the playhead, and a time before 0 becomes 0. The new
    // marker also becomes the selected one, and markerAdded goes out before markerSelected, so a
    // listener hears of the marker before it is told of its selection.
    if (!project)
        return std::nullopt;
    const Marker m = project->add_marker(std::max(0.0, time.value_or(playhead)), label);
    selected_marker = m.id;
    emit markerAdded(m.time);
    emit markerSelected(m.id);
    invalidate();
    return m;
}

bool TimelineCanvas::_drag_gesture_active() const {
    // These gestures need the timer's scrolling at the sides. A pan and a press on empty space are
    // left out because they set the scroll from the pointer themselves.
    return _scrub || _drag || _marker_drag || _kf_drag || _trans_drag || _marquee;
}

void TimelineCanvas::_vertical_autoscroll(double y) {
    // Takes one step per call when the pointer is in the bottom 18 pixels or the 16 just under the
    // ruler. Body drags call it on each move, including the moves replayed by the edge timer.
    if (y > height() - 18)
        set_vscroll(vscroll + VSCROLL_STEP);
    else if (y >= RULER_H && y < RULER_H + 16)
        set_vscroll(vscroll - VSCROLL_STEP);
}

void TimelineCanvas::_edge_tick() {
    // The timer stops itself here, so a press that started none of these gestures costs one tick
    // at most.
    if (!_left_held || !_drag_gesture_active()) {
        _edge_timer->stop();
        return;
    }
    const double x = _last_pos.x();
    double speed = 0.0;
    // The speed rises evenly from 0 at the zone's inner border to 1 at the outer one, and stays 1
    // beyond it: halfway in gives 0.5. On the left it applies only while there is something to
    // scroll back to.
    if (x > width() - EDGE_SCROLL_ZONE)
        speed = std::min(1.0, (x - (width() - EDGE_SCROLL_ZONE)) / EDGE_SCROLL_ZONE);
    else if (x < HEADER_W + EDGE_SCROLL_ZONE && scroll > 0)
        speed = -std::min(1.0, (HEADER_W + EDGE_SCROLL_ZONE - x) / EDGE_SCROLL_ZONE);
    if (speed == 0.0)
        return;
    const double before = scroll;
    // EDGE_SCROLL_MAX is in pixels per second: times the tick length it gives pixels, and divided
    // by pps the seconds that scroll is counted in.
    set_scroll(scroll + speed * EDGE_SCROLL_MAX * (EDGE_TIMER_MS / 1000.0) / pps);
    // The pointer may rest while the content slides under it, and Qt sends no move event for that.
    // A made-up move at the last position lets the gesture catch up; it is skipped when the scroll
    // did not change, as at the end of its range.
    if (std::abs(scroll - before) > 1e-12) {
        QMouseEvent move(QEvent::MouseMove, _last_pos, mapToGlobal(_last_pos.toPoint()), Qt::NoButton, Qt::LeftButton,
                         QApplication::keyboardModifiers());
        mouseMoveEvent(&move);
    }
}

// ---- press ---------------------------------------------------------------------------------------

void TimelineCanvas::mousePressEvent(QMouseEvent* event) {
    // Taking the focus also ends a marker rename in progress: the name field loses the focus for a
    // mouse reason, and the event filter then keeps the typed name.
    setFocus(Qt::MouseFocusReason);
    if (!project)
        return;
    const QPointF pos = event->localPos();
    _last_pos = pos;
    const Qt::MouseButton button = event->button();
    if (button == Qt::MiddleButton || (button == Qt::LeftButton && tool == Tool::hand)) {
        // Stores the screen position and scroll of the press. Moves work out the scroll from these
        // two, so rounding and clamping don't add up over a long pan.
        _pan = Pan{event->globalPos().x(), scroll};
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (button == Qt::RightButton) {
        if (pos.x() < HEADER_W && pos.y() >= RULER_H) {
            _header_menu(pos, event->globalPos());
            return;
        }
        if (const std::optional<KeyframeRef> kf = kf_hit(pos)) {
            if (selected != kf->clip_id)
                select(kf->clip_id);
            sel_kf = kf;
            invalidate();
            _show_keyframe_menu(*kf, event->globalPos());
            return;
        }
        if (pos.y() < RULER_H) {
            if (const std::optional<QString> m = marker_hit(pos)) {
                selected_marker = m;
                emit markerSelected(*m);
                invalidate();
                emit markerMenuRequested(*m, event->globalPos());
            }
            return;
        }
        // The menu's commands work on the selection, so an unselected clip becomes it first; a clip
        // of a multi-selection keeps the selection.
        if (const ClipHit h = hit(pos); h.clip) {
            const QString id = h.clip->id;
            if (!selection.contains(id))
                select(id);
            emit clipMenuRequested(id, event->globalPos());
        }
        return;
    }
    if (button != Qt::LeftButton)
        return;
    // Must be set before a tick can arrive, since _edge_tick stops the timer when the button is
    // not held.
    _left_held = true;
    _edge_timer->start();

    if (pos.y() < RULER_H && pos.x() >= HEADER_W) {
        if (const std::optional<QString> m = marker_hit(pos)) {
            selected_marker = m;
            emit markerSelected(*m);
            const Marker* mk = project->marker(*m);
            _marker_drag = MarkerDrag{*m, pos, false, mk ? mk->time : 0.0};
            _seek(pos.x());
        } else if (event->modifiers() & Qt::ShiftModifier) {
            add_marker_at(x2t(pos.x()));
            _seek(pos.x());
        } else {
            _scrub = true;
            _seek(pos.x());
        }
        return;
    }
    if (pos.x() < HEADER_W) {
        if (pos.y() >= RULER_H)
            _header_press(pos);
        return;
    }
    if (tool == Tool::zoom) {
        // The two factors cancel out (1.25 times 0.8 is 1), so an Alt click takes back the factor
        // of a plain click.
        zoom_by((event->modifiers() & Qt::AltModifier) ? 0.8 : 1.25, pos.x());
        return;
    }
    if (tool == Tool::select) {
        // Transition handles and keyframes lie on top of clips, so they are tested first; the clip
        // test would otherwise claim the press. A handle on a locked track is passed over, and the
        // press goes on to the tests below.
        const TransitionHit th = transition_handle_hit(pos);
        if (th.clip && !project->track_locked(th.clip->track)) {
            select(th.clip->id);
            _trans_drag = TransitionDrag{th.clip->id, th.overlap, th.overlap, pos, false};
            return;
        }
        if (const std::optional<KeyframeRef> kf = kf_hit(pos)) {
            if (selected != kf->clip_id)
                select(kf->clip_id);
            sel_kf = kf;
            const Clip* c = project->clip(kf->clip_id);
            // The lock is noted, not refused: a keyframe on a locked track can still be selected,
            // and the moves and the release check the flag.
            _kf_drag = KeyframeDrag{kf->clip_id, kf->t, kf->t, pos, false, c && project->track_locked(c->track)};
            emit keyframeSelected(kf->clip_id, kf->t);
            invalidate();
            return;
        }
    }
    const ClipHit h = hit(pos);
    if (tool == Tool::razor) {
        if (h.clip) {
            // The clip being cut is left out of the snap targets, so its own edges don't pull the
            // cut onto themselves.
            if (project->track_locked(h.clip->track))
                _locked_note(h.clip->track);
            else
                emit splitRequested(h.clip->id, snap(x2t(pos.x()), {h.clip->id}));
        }
        return;
    }
    const bool multi = tool == Tool::select && (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
    if (!h.clip) {
        const bool in_area = pos.x() >= HEADER_W && pos.y() >= RULER_H;
        if (multi && in_area) {
            // Keeps the selection as it was at the press, because each move builds the new
            // selection from this base.
            _marquee = Marquee{pos, pos, selection};
            return;
        }
        if (selected || !selection.isEmpty())
            select(std::nullopt);
        // Whether this is a pan or a click is settled later, by how far the pointer travels before
        // the release.
        if (in_area)
            _empty = EmptyPress{event->globalPos().x(), scroll, pos.x(), false};
        return;
    }
    const Clip& clip = *h.clip;
    // A press with Ctrl or Shift only changes the selection and never starts a drag.
    if (multi) {
        toggle_select(clip.id);
        return;
    }
    // A body press on a clip of a multi-selection drags the whole group, so the selection must
    // survive it. That is why the pressed clip is made the main one by hand below instead of
    // through select().
    const bool group_press =
        tool == Tool::select && h.zone == Zone::body && selection.size() > 1 && selection.contains(clip.id);
    if (group_press) {
        if (selected != clip.id) {
            selected = clip.id;
            sel_kf.reset();
            emit clipSelected(clip.id);
            invalidate();
        }
    } else if (!(selection.size() == 1 && selection.contains(clip.id))) {
        select(clip.id);
    }
    // Checked after the selection has changed: a clip on a locked track can be selected but not
    // dragged.
    if (project->track_locked(clip.track)) {
        _locked_note(clip.track);
        return;
    }
    Zone zone = h.zone;
    // The ripple tool works on edges, so a body press does no more than select the clip.
    if (tool == Tool::ripple && zone == Zone::body)
        return;
    if (tool == Tool::slip) {
        const MediaItem* m = project->media_item(clip.media_id);
        if (!m || m->kind == QLatin1String("image") || m->kind == QLatin1String("text")) {
            emit statusMessage(
                QStringLiteral("Slip needs a video or audio clip (images and titles have no source range)."));
            return;
        }
        // With the slip tool it does not matter where the clip is grabbed; edge presses slip as
        // well.
        zone = Zone::slip;
    }
    ClipDrag d;
    d.clip_id = clip.id;
    d.zone = zone;
    // Seconds between the clip's start and the pointer, taken off again on each move so the clip
    // doesn't jump to the pointer. A clip at 10 s grabbed at 12 s has a grab of 2; with the
    // pointer at 15 s its start is 13 s.
    d.grab = x2t(pos.x()) - clip.start;
    // The fields ending in 0 hold the state at the press and stay fixed. The readout and the
    // release compare the current values with them.
    d.start0 = d.start = clip.start;
    d.duration0 = d.duration = clip.duration;
    d.row0 = d.row = clip.track;
    d.press = pos;
    d.ripple = tool == Tool::ripple && (zone == Zone::left || zone == Zone::right);
    d.in0 = d.in_point = clip.in_point;
    d.t_press = x2t(pos.x());
    if (group_press) {
        for (const QString& id : selected_ids()) {
            const Clip* c = project->clip(id);
            // Members on locked tracks stay where they are while the rest of the group moves.
            if (c && !project->track_locked(c->track))
                d.group << id;
        }
        // Worked out once at the press and used for the whole drag, which holds because the drag
        // itself doesn't change the project before the release.
        d.delta_limits = project->group_move_limits(d.group);
    }
    _drag = d;
}

void TimelineCanvas::_show_keyframe_menu(const KeyframeRef& kf, const QPoint& global) {
    // exec() blocks until the menu closes, so the menu can live on the stack. "Go to" sends the
    // same signal as a click on the keyframe, and "Delete" only sends a request, so neither
    // changes the project here.
    QMenu menu(this);
    QAction* go = menu.addAction(QStringLiteral("Go to keyframe"));
    QAction* del = menu.addAction(QStringLiteral("Delete keyframe"));
    const Clip* c = project->clip(kf.clip_id);
    del->setEnabled(c && !project->track_locked(c->track));
    connect(go, &QAction::triggered, this, [this, kf] { emit keyframeSelected(kf.clip_id, kf.t); });
    connect(del, &QAction::triggered, this, [this, kf] { emit keyframeDeleteRequested(kf.clip_id, kf.t); });
    menu.exec(global);
}

// ---- move ----------------------------------------------------------------------------------------

void TimelineCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->localPos();
    // Stored before any return, since the edge timer reads it. The gestures below are tried in the
    // same order as in the release, and the first active one takes the event.
    _last_pos = pos;
    if (!project)
        return;
    if (_track_drag) {
        _track_drag_move(pos);
        return;
    }
    if (_pan) {
        // Pulling the content right shows earlier time: 100 pixels to the right at 50 pixels per
        // second lower the scroll by 2 s.
        set_scroll(_pan->scroll - (event->globalPos().x() - _pan->screen_x) / pps);
        return;
    }
    if (_empty) {
        if (!_empty->moved && std::abs(event->globalPos().x() - _empty->screen_x) < PAN_THRESHOLD)
            return;
        if (!_empty->moved) {
            _empty->moved = true;
            setCursor(Qt::ClosedHandCursor);
        }
        set_scroll(_empty->scroll - (event->globalPos().x() - _empty->screen_x) / pps);
        return;
    }
    if (_marker_drag) {
        if (!_marker_drag->moved && manhattan(pos, _marker_drag->press) < DRAG_THRESHOLD)
            return;
        _marker_drag->moved = true;
        // The marker may have been removed while the button was down; the drag then goes on
        // without effect until the release.
        if (!project->marker(_marker_drag->id))
            return;
        const double t = std::max(0.0, snap(x2t(pos.x()), {_marker_drag->id}));
        _marker_drag->t = t;
        // Written to the project at once, so the release only has to clear the record.
        project->update_marker(_marker_drag->id, t);
        emit markerMoved(_marker_drag->id, t);
        setCursor(Qt::SizeHorCursor);
        _invalidate_rows({}); // markers are drawn over the rows
        return;
    }
    if (_trans_drag) {
        if (!_trans_drag->moved && manhattan(pos, _trans_drag->press) < DRAG_THRESHOLD)
            return;
        _trans_drag->moved = true;
        const Clip* c = project->clip(_trans_drag->clip_id);
        if (!c)
            return;
        const Range r = project->transition_limits(c->id);
        // Measured from the clip's start, as in the handle's hit test. With this nesting the lower
        // limit wins if the two limits ever cross.
        const double overlap = std::max(r.lo, std::min(x2t(pos.x()) - c->start, r.hi));
        _trans_drag->overlap = overlap;
        project->set_transition_overlap(c->id, overlap);
        emit transitionChanged(c->id, overlap);
        setCursor(Qt::SizeHorCursor);
        _invalidate_rows({c->track});
        return;
    }
    if (_scrub) {
        _seek(pos.x());
        return;
    }
    if (_marquee) {
        _marquee->b = pos;
        const QRectF r = QRectF(_marquee->a, _marquee->b).normalized();
        // Starting from the base each time drops clips the rectangle no longer touches, while
        // those selected before the press stay.
        QSet<QString> ids = _marquee->base;
        for (const auto& c : project->clips)
            if (clip_rect(*c).intersects(r))
                ids.insert(c->id);
        select_many(ids);
        return;
    }
    if (_kf_drag) {
        if (!_kf_drag->moved && manhattan(pos, _kf_drag->press) < DRAG_THRESHOLD)
            return;
        _kf_drag->moved = true;
        if (_kf_drag->locked)
            return;
        const Clip* c = project->clip(_kf_drag->clip_id);
        if (!c)
            return;
        // The project is not touched during the drag, so the keyframe is still found at its
        // original time, within a millisecond. The new time lives in the drag record until the
        // release.
        const std::optional<int> index = c->keyframe_at(_kf_drag->t0, 0.001);
        if (!index)
            return;
        double t = x2t(pos.x()) - c->start;
        // Keyframe times count from the clip's start, so the playhead is converted before it is
        // taken over. It is the only thing a keyframe snaps to.
        if (snap_on && std::abs(c->start + t - playhead) < SNAP_PX / pps)
            t = playhead - c->start;
        const Range r = c->keyframe_limits(*index);
        _kf_drag->t = std::max(r.lo, std::min(t, r.hi));
        setCursor(Qt::SizeHorCursor);
        _invalidate_rows({c->track});
        return;
    }
    if (!_drag) {
        _hover(pos);
        return;
    }
    _move_clip_drag(pos, event->modifiers());
}

void TimelineCanvas::_hover(const QPointF& pos) {
    // Previews with the cursor what a press would grab, testing keyframes before clips as the
    // press does. In the track area the cursor is left alone for tools other than select, ripple
    // and slip.
    if (pos.x() < HEADER_W && pos.y() >= RULER_H) {
        if (switch_at(pos))
            setCursor(Qt::PointingHandCursor);
        else if (track_at(pos.y()) >= 0)
            setCursor(Qt::OpenHandCursor);
        else
            setCursor(Qt::ArrowCursor);
        return;
    }
    if (tool == Tool::select) {
        if (kf_hit(pos)) {
            setCursor(Qt::PointingHandCursor);
            return;
        }
        const ClipHit h = hit(pos);
        if (h.on_edge())
            setCursor(Qt::SizeHorCursor);
        else if (h.clip)
            setCursor(Qt::OpenHandCursor);
        else
            setCursor(Qt::ArrowCursor);
    } else if (tool == Tool::ripple) {
        const ClipHit h = hit(pos);
        setCursor(h.on_edge() ? Qt::SplitHCursor : Qt::ArrowCursor);
    } else if (tool == Tool::slip) {
        setCursor(hit(pos).clip ? Qt::SizeHorCursor : Qt::ArrowCursor);
    }
}

void TimelineCanvas::_move_clip_drag(const QPointF& pos, Qt::KeyboardModifiers) {
    // Fills in the drag record from the pointer and the clip as it still stands in the project.
    // Nothing is written to the project, so the clip's own start and length are those before the
    // gesture.
    ClipDrag& d = *_drag;
    if (!d.moved && manhattan(pos, d.press) < DRAG_THRESHOLD)
        return;
    const Clip* c = project->clip(d.clip_id);
    if (!c)
        return;
    d.moved = true;
    const int row_before = d.row;
    // Pointer times land on frames (snapping may still pull them to an edge that does not).
    const double t = _on_frame(x2t(pos.x()));
    if (d.zone == Zone::slip) {
        // Dragging right brings earlier source material into view, so the in point falls by the
        // drag time multiplied by the speed: 1 s to the right at speed 2 lowers it by 2 s. On a
        // reversed clip it rises instead.
        const double k = c->reverse ? c->speed : -c->speed;
        const Range r = project->slip_limits(c->id);
        // Rounding both the pointer and the press time makes the drag count in whole frames,
        // wherever within a frame it began.
        d.in_point = std::max(r.lo, std::min(d.in0 + k * (t - _on_frame(d.t_press)), r.hi));
    } else if (d.ripple) {
        // The clips behind this one on its track will move along with the edge, so their present
        // positions are no use as snap targets.
        QStringList ignore{c->id};
        for (const auto& o : project->clips)
            if (o->track == c->track && o->id != c->id && o->start >= c->end() - TIME_EPS)
                ignore << o->id;
        const Side side = zone_side(d.zone);
        const Range r = project->ripple_limits(c->id, side);
        const double edge = std::max(r.lo, std::min(snap(t, ignore), r.hi));
        d.start = c->start;
        // A left ripple keeps the start and takes the change out of the length. For a clip from 10
        // to 15 s with its left edge dragged to 11, the length becomes 4 and the clips behind
        // shift by -1.
        if (side == Side::Left) {
            d.duration = c->duration - (edge - c->start);
            d.ripple_shift = -(edge - c->start);
        } else {
            // For the same clip with its right edge dragged to 17, the length becomes 7 and the
            // clips behind shift by +2.
            d.duration = edge - c->start;
            d.ripple_shift = edge - c->end();
        }
        if (const std::optional<Clip> trimmed = project->trimmed_clip(c->id, side, edge, true))
            d.in_point = trimmed->in_point;
    } else if (d.zone == Zone::body && !d.group.isEmpty()) {
        // The grabbed clip is snapped by its start or its end, and the distance it moved then
        // applies to the whole group. Limiting that one distance keeps the gaps between the
        // members.
        const double raw = snap(_on_frame(x2t(pos.x()) - d.grab), d.group, {c->duration}) - d.start0;
        d.delta = std::max(d.delta_limits.lo, std::min(raw, d.delta_limits.hi));
        d.start = d.start0 + d.delta;
    } else if (d.zone == Zone::body) {
        _vertical_autoscroll(pos.y());
        // Passing the length as an offset lets the clip's end snap as well as its start.
        d.start = std::max(0.0, snap(_on_frame(x2t(pos.x()) - d.grab), {c->id}, {c->duration}));
        const MediaItem* m = project->media_item(c->media_id);
        const QString kind = m ? m->kind : QString();
        const std::optional<int> lane = lane_at(pos.y());
        const bool audio = kind == QLatin1String("audio");
        // A clip can be dropped on a lane for a new track: audio on the bottom one, other kinds on
        // the top one.
        if (lane && ((*lane == NEW_BOTTOM && audio) || (*lane == NEW_TOP && !audio))) {
            d.row = *lane;
        } else {
            const int tr = track_at(pos.y());
            // Over no track, a locked one or one that refuses this kind, the clip falls back to
            // its original row while its time still follows the pointer.
            d.row = (tr < 0 || !project->track_accepts(tr, kind) || project->track_locked(tr)) ? d.row0 : tr;
        }
        // A plan needs an existing row; a row below zero drops the plan left from an earlier move.
        if (d.row >= 0)
            d.plan = project->reorder_plan(c->id, d.row, d.start);
        else
            d.plan.reset();
    } else {
        const Side side = zone_side(d.zone);
        const double edge = project->trim_edge(c->id, side, snap(t, {c->id}));
        // The opposite edge stays put. A clip from 10 to 15 s trimmed on the left to 11 starts at
        // 11 with length 4; trimmed on the right to 13 it keeps its start and has length 3.
        d.start = side == Side::Left ? edge : c->start;
        d.duration = side == Side::Left ? c->end() - edge : edge - c->start;
        if (const std::optional<Clip> trimmed = project->trimmed_clip(c->id, side, edge))
            d.in_point = trimmed->in_point;
    }
    _show_readout(pos);
    // Trims, ripples and slips change which source frames the clip shows, so they announce the
    // edge; a body move doesn't.
    if (d.zone != Zone::body)
        _preview_edge();
    // Only the rows the gesture draws on change: where the clip was, was shown and is shown now.
    std::vector<int> rows{d.row0, row_before, d.row};
    for (const QString& id : d.group)
        if (const Clip* member = project->clip(id))
            rows.push_back(member->track);
    _invalidate_rows(rows);
}

void TimelineCanvas::_show_readout(const QPointF& pos) {
    // Shows two parts: the change since the press, and the value it leads to.
    const ClipDrag& d = *_drag;
    const double fps = project->fps;
    QString change;
    QString value;
    if (d.zone == Zone::slip) {
        change = signed_tc(d.in_point - d.in0, fps);
        value = QStringLiteral("In ") + format_tc(d.in_point, fps);
    } else if (d.zone == Zone::left) {
        // The edge's own move: a ripple keeps the start and lets the rest of the row follow instead.
        change = signed_tc(d.duration0 - d.duration, fps);
        value = QStringLiteral("In ") + format_tc(d.in_point, fps);
    } else if (d.zone == Zone::right) {
        change = signed_tc(d.duration - d.duration0, fps);
        value = QStringLiteral("Length ") + format_tc(d.duration, fps);
    } else {
        change = signed_tc(d.start - d.start0, fps);
        value = QStringLiteral("Start ") + format_tc(d.start, fps);
    }
    // Made on the first drag and used again later; the canvas is its parent and deletes it.
    if (!_readout) {
        _readout = new QLabel(this);
        _readout->setObjectName(QStringLiteral("dragReadout"));
        // The label can come under the pointer, where it would otherwise take the mouse events.
        _readout->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    _readout->setText(change + QStringLiteral("  ") + value);
    // Must follow setText and come before the placement, which reads the label's width and height.
    _readout->adjustSize();
    // Above and to the right of the pointer; to its left near the right edge, below it under the top.
    QPoint at = pos.toPoint() + QPoint(READOUT_GAP, -READOUT_GAP - _readout->height());
    if (at.x() + _readout->width() > width())
        at.setX(static_cast<int>(pos.x()) - READOUT_GAP - _readout->width());
    if (at.y() < 0)
        at.setY(static_cast<int>(pos.y()) + READOUT_GAP);
    _readout->move(std::max(0, at.x()), at.y());
    _readout->show();
    _readout->raise();
}

void TimelineCanvas::_hide_readout() {
    if (_readout)
        _readout->hide();
}

std::optional<QString> TimelineCanvas::drag_readout() const {
    // isHidden() asks whether the label itself was hidden, so the text is also found when the
    // canvas's window is not on screen.
    if (!_readout || _readout->isHidden())
        return std::nullopt;
    return _readout->text();
}

void TimelineCanvas::_preview_edge() {
    const ClipDrag& d = *_drag;
    const QString side = side_name(d.zone == Zone::right ? Side::Right : Side::Left);
    // Remembered so that the release sends edgePreviewEnded only if a preview was sent. A slip is
    // reported as the left side, since its in point is what moves.
    _drag->edge_shown = true;
    emit edgePreviewed(d.clip_id, d.start, d.duration, d.in_point, side);
}

// ---- release -------------------------------------------------------------------------------------

void TimelineCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        _left_held = false;
    // A track drag is settled first and ends the handling here.
    if (_track_drag_release())
        return;
    _edge_timer->stop();
    if (_pan) {
        _pan.reset();
        _restore_cursor();
        return;
    }
    if (_empty) {
        const EmptyPress e = *_empty;
        _empty.reset();
        _restore_cursor();
        // The press was a click after all: the playhead goes to where the button went down, not to
        // where it came up.
        if (!e.moved)
            _seek(e.x);
        return;
    }
    if (_marker_drag) {
        _marker_drag.reset();
        _restore_cursor();
        invalidate();
        return;
    }
    if (_trans_drag) {
        _trans_drag.reset();
        _restore_cursor();
        invalidate();
        return;
    }
    if (_scrub) {
        _scrub = false;
        return;
    }
    if (_marquee) {
        _marquee.reset();
        invalidate();
        return;
    }
    if (_kf_drag) {
        const KeyframeDrag k = *_kf_drag;
        _kf_drag.reset();
        _restore_cursor();
        // A keyframe brought back to its old time sends nothing. Otherwise the selection takes the
        // new time before the signal, since a keyframe is named by its time.
        if (k.moved && !k.locked && std::abs(k.t - k.t0) > 1e-6) {
            sel_kf = KeyframeRef{k.clip_id, k.t};
            emit keyframeMoved(k.clip_id, k.t0, k.t);
        }
        invalidate();
        return;
    }
    if (_drag) {
        // Works on a copy and clears the record first, so slots run by the signals below find no
        // drag in progress.
        const ClipDrag d = *_drag;
        _drag.reset();
        _hide_readout();
        if (d.edge_shown)
            emit edgePreviewEnded();
        if (!d.moved) {
            invalidate();
            return;
        }
        if (d.zone == Zone::slip) {
            if (std::abs(d.in_point - d.in0) > 1e-6)
                emit clipSlipped(d.clip_id, d.in_point);
        } else if (d.ripple) {
            const Side side = zone_side(d.zone);
            if (std::abs(d.ripple_shift) > 1e-6) {
                // The left edge is rebuilt from the change in length because a ripple keeps the
                // start: a clip from 10 to 15 s cut to length 4 reports 11.
                const double edge = side == Side::Left ? d.start0 + (d.duration0 - d.duration) : d.start0 + d.duration;
                emit clipRippled(d.clip_id, side_name(side), edge);
            }
        } else if (d.zone == Zone::body && !d.group.isEmpty()) {
            if (std::abs(d.delta) > 1e-6)
                emit clipsMoved(d.group, d.delta);
        } else if (d.zone == Zone::body) {
            // A change of row alone is enough; the time may be the same.
            if (std::abs(d.start - d.start0) > 1e-6 || d.row != d.row0)
                emit clipMoved(d.clip_id, d.row, d.start);
        } else if (d.zone == Zone::left) {
            if (std::abs(d.start - d.start0) > 1e-6)
                emit clipTrimmed(d.clip_id, side_name(Side::Left), d.start);
        } else {
            if (std::abs(d.start + d.duration - (d.start0 + d.duration0)) > 1e-6)
                emit clipTrimmed(d.clip_id, side_name(Side::Right), d.start + d.duration);
        }
        _restore_cursor();
        invalidate();
    }
}

// ---- marker names ----------------------------------------------------------------------------------

void TimelineCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPointF pos = event->localPos();
    if (project && event->button() == Qt::LeftButton && pos.y() < RULER_H) {
        if (const std::optional<QString> m = marker_hit(pos)) {
            // Returning here keeps the second press from starting another marker drag, so the
            // release that follows finds no gesture to end.
            edit_marker_name(*m);
            return;
        }
    }
    QWidget::mouseDoubleClickEvent(event); // a press, as a second click elsewhere always was
}

void TimelineCanvas::edit_marker_name(const QString& marker_id) {
    const Marker* m = project ? project->marker(marker_id) : nullptr;
    if (!m)
        return;
    if (!_marker_edit) {
        _marker_edit = new QLineEdit(this);
        _marker_edit->setObjectName(QStringLiteral("markerNameEdit"));
        _marker_edit->installEventFilter(this);
    }
    // A non-empty id means that a rename is open; the event filter, focusInEvent and
    // _finish_marker_edit all test it.
    _marker_edit_id = marker_id;
    selected_marker = marker_id;
    const int h = RULER_H - 4;
    // The field sits just right of the marker but inside the canvas. The inner max matters when
    // the canvas is narrow: std::clamp needs an upper bound no lower than the lower one.
    const int x = std::clamp(static_cast<int>(t2x(m->time)) + 3, HEADER_W, std::max(HEADER_W, width() - NAME_EDIT_W));
    _marker_edit->setGeometry(x, 2, NAME_EDIT_W, h);
    _marker_edit->setText(m->label);
    _marker_edit->selectAll();
    _marker_edit->show();
    _marker_edit->raise();
    _marker_edit->setFocus(Qt::OtherFocusReason);
    invalidate();
}

// Enter and leaving the field keep the name, as renaming in place does elsewhere; Esc keeps the old
// one. A menu or another window opening over it is no leaving.
bool TimelineCanvas::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _marker_edit || _marker_edit_id.isEmpty())
        return QWidget::eventFilter(watched, event);
    // Qt sends ShortcutOverride before the key press; accepting it makes the key arrive here as a
    // normal press. The edit ends only on that press, because closing it on the first event would
    // send the press to another widget.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter || key->key() == Qt::Key_Escape) {
            event->accept(); // not the window's shortcuts
            if (event->type() == QEvent::KeyPress)
                _finish_marker_edit(enter);
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            _finish_marker_edit(true);
    }
    return QWidget::eventFilter(watched, event);
}

void TimelineCanvas::focusInEvent(QFocusEvent* event) {
    // Focus given back after a menu closed belongs to the name being typed.
    if (!_marker_edit_id.isEmpty()) {
        _marker_edit->setFocus(event->reason());
        return;
    }
    QWidget::focusInEvent(event);
}

std::optional<QString> TimelineCanvas::marker_being_renamed() const {
    if (_marker_edit_id.isEmpty())
        return std::nullopt;
    return _marker_edit_id;
}

void TimelineCanvas::_finish_marker_edit(bool accept) {
    if (_marker_edit_id.isEmpty())
        return; // hiding the field moves the focus, which finishes the edit a second time
    // The id is cleared before the focus moves: with it still set, focusInEvent would hand the
    // focus straight back to the field.
    const QString id = std::exchange(_marker_edit_id, QString());
    const QString label = _marker_edit->text().trimmed();
    _marker_edit->hide();
    setFocus(Qt::OtherFocusReason);
    // Looked up again because the marker may have gone while its name was typed. An emptied field
    // counts as a new, empty name, and an unchanged one sends nothing.
    const Marker* m = project ? project->marker(id) : nullptr;
    if (accept && m && m->label != label)
        emit markerRenamed(id, label);
}

// ---- wheel and keys ------------------------------------------------------------------------------

void TimelineCanvas::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QPoint angle = event->angleDelta();
    const QPoint pixel = event->pixelDelta();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & Qt::AltModifier) {
        // Alt turns a vertical wheel into a horizontal one on some systems, so either axis counts.
        const int d = angle.y() != 0 ? angle.y() : angle.x();
        // One wheel notch is 120 units and scrolls by the height of one track.
        set_vscroll(vscroll - d / 120.0 * TRACK_H);
        return;
    }
    if (mods & Qt::ControlModifier) {
        const int d = angle.y() != 0 ? angle.y() : angle.x();
        // Only the direction counts, one fixed step for each event. The two factors are inverses,
        // so a step in and a step out cancel.
        zoom_by(d > 0 ? 1.2 : 1 / 1.2, event->position().x());
        return;
    }
    // Devices that report pixels, such as touchpads, move the content one to one along the
    // stronger axis.
    if (!pixel.isNull()) {
        const int d = std::abs(pixel.x()) >= std::abs(pixel.y()) ? pixel.x() : pixel.y();
        set_scroll(scroll - d / pps);
        return;
    }
    const int d = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    // A notch moves the view by 60 pixels at any zoom: at 30 pixels per second that is 2 s.
    set_scroll(scroll - d / 120.0 * 60.0 / pps);
}

void TimelineCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        select_all();
        return;
    }
    // With nothing selected, Esc goes on to the base class, which leaves it free for a parent
    // widget.
    if (event->key() == Qt::Key_Escape && !selection.isEmpty()) {
        select(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace qv
