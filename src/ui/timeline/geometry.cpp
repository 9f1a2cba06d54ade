/*
 * Maps between time, tracks and pixels for the timeline canvas, and holds its view, tool and
 * selection state. Vertical positions start below the ruler with an add lane, then the tracks,
 * then a second add lane, all shifted by vscroll; horizontal ones depend on scroll and pps.
 * Changes to the view emit viewChanged so that the scroll bars can follow, and changes to the
 * picture request a repaint. The selection is a set of clip ids plus one primary clip, which the
 * selection methods keep inside that set. Small helpers format times and translate tool and side
 * names.
 */
#include "ui/timeline/timeline.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qv {

// Seconds between ruler marks. Must stay in ascending order, because ruler_step takes the first
// one that is wide enough.
const std::vector<double> RULER_STEPS = {0.04, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800};

QColor kind_color(const QString& kind) {
    if (kind == QLatin1String("video"))
        return QColor(QStringLiteral("#3B66C4"));
    if (kind == QLatin1String("image"))
        return QColor(QStringLiteral("#B7803A"));
    if (kind == QLatin1String("audio"))
        return QColor(QStringLiteral("#2A9477"));
    if (kind == QLatin1String("text"))
        return QColor(QStringLiteral("#8059DA"));
    return QColor(QStringLiteral("#888"));
}

// Returns references to function statics, so they stay valid after the call. Any flag other than
// "hidden" or "locked" gets the mute entry.
const SwitchUi& switch_ui(const QString& flag) {
    static const SwitchUi hidden{"eye", "eye_off", "Hide layer", "Show layer"};
    static const SwitchUi locked{"unlock", "lock", "Lock layer (no edits)", "Unlock layer"};
    static const SwitchUi muted{"volume", "volume_off", "Mute layer", "Unmute layer"};
    if (flag == QLatin1String("hidden"))
        return hidden;
    if (flag == QLatin1String("locked"))
        return locked;
    return muted;
}

// Formats as hours:minutes:seconds:frames. The rate loses its fraction and is at least 1; negative
// or non-finite times count as 0. At 24 fps, 3661.5 s is 87876 frames and gives 01:01:01:12.
QString format_tc(double seconds, double fps) {
    const long long rate = std::max(1LL, static_cast<long long>(std::trunc(std::isfinite(fps) ? fps : 1.0)));
    const double t = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    // Rounding the total before splitting it lets a full second carry over: 0.99 s at 25 fps
    // rounds to 25 frames and reads 00:00:01:00, not frame 25 of second 0.
    const long long total = static_cast<long long>(std::nearbyint(t * static_cast<double>(rate)));
    const long long frames = total % rate;
    const long long whole = total / rate;
    const long long hours = whole / 3600;
    const long long minutes = (whole / 60) % 60;
    const long long secs = whole % 60;
    auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(hours) + ':' + two(minutes) + ':' + two(secs) + ':' + two(frames);
}

// At 100 pps with min_px 60, the step 0.5 gives 50 px and is too narrow, so 1 is returned. If no
// step is wide enough, the largest one is used.
double ruler_step(double pps, double min_px) {
    for (double step : RULER_STEPS)
        if (step * pps >= min_px)
            return step;
    return 1800.0;
}

// Steps below one second show a decimal: 65 s reads 1:05.0 with step 0.5 and 1:05 with step 1.
// Minutes are not split into hours.
QString label_time(double t, double step) {
    const long long minutes = static_cast<long long>(std::floor(t / 60.0));
    const double rest = t - static_cast<double>(minutes) * 60.0;
    if (step < 1.0)
        return QStringLiteral("%1:%2").arg(minutes).arg(rest, 4, 'f', 1, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(static_cast<long long>(rest), 2, 10, QLatin1Char('0'));
}

TimelineCanvas::TimelineCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timelineCanvas"));
    // Delivers mouse moves even while no button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setMinimumHeight(RULER_H + LANE_H + 2 * TRACK_H);
    // Qt no longer clears the background before painting, so the paint code has to cover the whole
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Owned by the canvas as its QObject parent. It is only set up here, not started.
    _edge_timer = new QTimer(this);
    _edge_timer->setInterval(EDGE_TIMER_MS);
    connect(_edge_timer, &QTimer::timeout, this, &TimelineCanvas::_edge_tick);
}

TimelineCanvas::~TimelineCanvas() = default;

// ---- geometry ------------------------------------------------------------------------------------

double TimelineCanvas::lane_y(int code) const {
    if (code == NEW_TOP)
        return RULER_H - vscroll;
    return track_y(project ? static_cast<int>(project->tracks.size()) : 0);
}

double TimelineCanvas::row_top(int row) const {
    // A clip shown on a lane keeps full track height and is centred on the lane. If a lane were 20
    // px and a track 50 px, the top would lie 15 px above the lane.
    if (row == NEW_TOP || row == NEW_BOTTOM)
        return lane_y(row) + LANE_H / 2.0 - TRACK_H / 2.0;
    return track_y(row);
}

double TimelineCanvas::content_height() const {
    if (!project)
        return 0.0;
    // Leaves out the ruler, as view_height does, so the difference of the two is the largest
    // vertical scroll.
    return 2.0 * LANE_H + static_cast<double>(project->tracks.size()) * TRACK_H;
}

double TimelineCanvas::view_height() const {
    return std::max(1.0, static_cast<double>(height() - RULER_H));
}

int TimelineCanvas::track_at(double y) const {
    if (!project || y < RULER_H)
        return -1;
    // floor keeps a point just above the first track out of it: -0.3 becomes -1, while a plain
    // cast would give 0.
    const int i = static_cast<int>(std::floor((y - track_y(0)) / TRACK_H));
    return i >= 0 && i < static_cast<int>(project->tracks.size()) ? i : -1;
}

std::optional<int> TimelineCanvas::lane_at(double y) const {
    if (!project || y < RULER_H)
        return std::nullopt;
    for (int code : {NEW_TOP, NEW_BOTTOM}) {
        const double top = lane_y(code);
        // The lower edge is exclusive, so a point on the border belongs to what follows the lane.
        if (y >= top && y < top + LANE_H)
            return code;
    }
    return std::nullopt;
}

// Each optional argument replaces the clip's own value, which allows a rectangle for a position
// the clip does not have yet. The width is at least 2 px: 0.1 s at 4 pps would be 0.4 px.
QRectF TimelineCanvas::clip_rect(const Clip& clip, std::optional<double> start, std::optional<double> duration,
                                 std::optional<int> row) const {
    const double s = start.value_or(clip.start);
    const double d = duration.value_or(clip.duration);
    const int r = row.value_or(clip.track);
    return QRectF(t2x(s), row_top(r) + 3.0, std::max(2.0, d * pps), TRACK_H - 6.0);
}

double TimelineCanvas::view_seconds() const {
    // The lower bound keeps the result positive when the widget is narrower than the header.
    return std::max(0.1, (width() - HEADER_W) / pps);
}

double TimelineCanvas::content_seconds() const {
    const double dur = project ? project->duration() : 0.0;
    const double view = view_seconds();
    // Leaves room after the last clip: a duration of 100 s in a 20 s view gives 115 s, so scroll
    // can reach 95. An empty project in a 60 s view gives 60 and cannot scroll.
    return std::max(dur + std::max(15.0, view / 2.0), view);
}

QRectF TimelineCanvas::switch_rect(int i, const QString& flag) const {
    // The column is the place in the full SWITCHES list, not in switches_for, so a flag keeps its
    // column on audio tracks. The flag must be in that list, as indexOf gives -1 otherwise.
    const int column = static_cast<int>(SWITCHES.indexOf(flag));
    return QRectF(10 + column * (BTN + BTN_GAP), track_y(i) + TRACK_H - BTN - 2, BTN, BTN);
}

QStringList TimelineCanvas::switches_for(int i) const {
    if (!project || i < 0 || i >= static_cast<int>(project->tracks.size()))
        return {};
    if (project->tracks[static_cast<size_t>(i)].kind == QLatin1String("audio"))
        return {QStringLiteral("locked"), QStringLiteral("muted")};
    return SWITCHES;
}

// ---- view operations -----------------------------------------------------------------------------

void TimelineCanvas::set_scroll(double s) {
    // Callers may pass values out of range, such as the steps of a drag near the edge; the
    // position is limited here. Tiny differences are dropped so that they cause neither repaint
    // nor signal.
    s = std::clamp(s, 0.0, std::max(0.0, content_seconds() - view_seconds()));
    if (std::abs(s - scroll) > 1e-9) {
        scroll = s;
        _invalidate_rows({}); // each row shifts its picture when it can (see _render_row)
        emit viewChanged();
    }
}

void TimelineCanvas::set_vscroll(double v) {
    v = std::clamp(v, 0.0, std::max(0.0, content_height() - view_height()));
    if (std::abs(v - vscroll) > 1e-9) {
        vscroll = v;
        _invalidate_rows({}); // rows keep their pictures; they only move
        emit viewChanged();
    }
}

// Scrolls by the least amount that shows the whole track, and not at all if it is already in view.
// Index 0 or below goes to the very top, which also shows the upper lane.
void TimelineCanvas::ensure_track_visible(int i) {
    if (i <= 0) {
        set_vscroll(0.0);
        return;
    }
    // Measured from the top of the scrolled content, the same origin as vscroll, not in widget
    // coordinates.
    const double top = LANE_H + static_cast<double>(i) * TRACK_H;
    if (top < vscroll)
        set_vscroll(top);
    else if (top + TRACK_H > vscroll + view_height())
        set_vscroll(top + TRACK_H - view_height());
}

void TimelineCanvas::zoom_by(double factor, std::optional<double> anchor_x) {
    // The playhead in view stays where it is on screen; otherwise the time under the pointer does.
    const double px = t2x(playhead);
    const bool playhead_shown = px >= HEADER_W && px <= width();
    const double ax = playhead_shown ? px : anchor_x.value_or(width() / 2.0);
    // The anchor time must be read before pps changes. With the anchor 300 px right of the header
    // at 100 pps and scroll 0, t is 3; doubling the zoom gives scroll 3 - 300 / 200 = 1.5.
    const double t = x2t(ax);
    pps = std::clamp(pps * factor, 4.0, 1200.0);
    scroll = std::max(0.0, t - (ax - HEADER_W) / pps);
    invalidate();
    emit viewChanged();
}

void TimelineCanvas::fit() {
    const double dur = project ? project->duration() : 0.0;
    if (dur > 0.0)
        pps = std::max(4.0, (width() - HEADER_W - 40) / (dur * 1.05));
    scroll = 0.0;
    invalidate();
    emit viewChanged();
}

void TimelineCanvas::set_playhead(double t, bool follow) {
    const double old = playhead;
    playhead = std::max(0.0, t);
    if (follow) {
        const double view = view_seconds();
        // Jumps when the playhead passes 95% of the view or lies before it, then places it 10% in.
        // In a 20 s view at scroll 0, a playhead at 19.5 moves scroll to 17.5.
        if (playhead > scroll + view * 0.95 || playhead < scroll) {
            set_scroll(playhead - view * 0.1);
            // set_scroll does nothing when the clamped position is unchanged, so the repaint for
            // the moved playhead is requested here as well.
            update();
            return;
        }
    }
    // Both bands are needed: the old one to erase the line, the new one to draw it.
    QRegion band(playhead_band(old));
    band += playhead_band(playhead);
    update(band);
}

// Marks the canvas dirty as well as repainting. Playhead and recording changes call update() alone
// and leave _dirty as it is.
void TimelineCanvas::invalidate() {
    _dirty = true;
    update();
}

namespace {

struct ToolName {
    Tool tool;
    const char* name;
};
// Serves both lookups, so a tool added here is known by name and by value together.
constexpr ToolName TOOL_NAMES[] = {{Tool::select, "select"}, {Tool::ripple, "ripple"}, {Tool::slip, "slip"},
                                   {Tool::razor, "razor"},   {Tool::hand, "hand"},     {Tool::zoom, "zoom"}};

} // namespace

std::optional<Tool> tool_named(const QString& name) {
    for (const ToolName& t : TOOL_NAMES)
        if (name == QLatin1String(t.name))
            return t.tool;
    return std::nullopt;
}

QString tool_name(Tool tool) {
    for (const ToolName& t : TOOL_NAMES)
        if (t.tool == tool)
            return QLatin1String(t.name);
    return {};
}

QString side_name(Side side) {
    return side == Side::Left ? QStringLiteral("left") : QStringLiteral("right");
}

std::optional<Side> side_named(const QString& name) {
    if (name == QLatin1String("left"))
        return Side::Left;
    if (name == QLatin1String("right"))
        return Side::Right;
    return std::nullopt;
}

void TimelineCanvas::set_tool(const QString& name) {
    if (const std::optional<Tool> named = tool_named(name))
        tool = *named;
    // An unknown name keeps the current tool; the cursor is set again either way.
    _restore_cursor();
}

// Sets the cursor from the current tool; also used after a track drag, which replaces it with a
// closed hand.
void TimelineCanvas::_restore_cursor() {
    switch (tool) {
    case Tool::hand:
        setCursor(Qt::OpenHandCursor);
        break;
    case Tool::razor:
    case Tool::zoom:
        setCursor(Qt::CrossCursor);
        break;
    case Tool::slip:
        setCursor(Qt::SizeHorCursor);
        break;
    case Tool::select:
    case Tool::ripple:
        setCursor(Qt::ArrowCursor);
        break;
    }
}

// ---- selection -----------------------------------------------------------------------------------

void TimelineCanvas::select(const std::optional<QString>& id) {
    // sel_kf belongs to the primary clip, so it is cleared when that clip changes. Unlike
    // select_many, this method emits clipSelected even for the same id.
    if (id != selected)
        sel_kf.reset();
    selected = id;
    selection.clear();
    if (id)
        selection.insert(*id);
    emit clipSelected(id);
    invalidate();
}

QStringList TimelineCanvas::selected_ids() const {
    QStringList out;
    if (!project)
        return out;
    // Walking the project's clips gives their order rather than the set's unspecified one, and
    // leaves out ids the project does not contain.
    for (const auto& c : project->clips)
        if (selection.contains(c->id))
            out << c->id;
    return out;
}

namespace {

// QSet has no fixed order, so taking the smallest id makes the choice of primary repeatable. An
// empty set gives no id.
std::optional<QString> smallest(const QSet<QString>& ids) {
    std::optional<QString> best;
    for (const QString& id : ids)
        if (!best || id < *best)
            best = id;
    return best;
}

} // namespace

void TimelineCanvas::select_many(const QSet<QString>& ids, const std::optional<QString>& primary) {
    // The primary is the requested id, else the current one, else the smallest, and must be in
    // ids. With "b" selected and ids "a" and "c", it becomes "a"; an empty set leaves none.
    std::optional<QString> p;
    if (primary && ids.contains(*primary))
        p = primary;
    else if (selected && ids.contains(*selected))
        p = selected;
    else
        p = smallest(ids);
    selection = ids;
    if (p != selected) {
        sel_kf.reset();
        selected = p;
        emit clipSelected(p);
    }
    if (ids.size() > 1)
        emit statusMessage(QStringLiteral("%1 clips selected").arg(ids.size()));
    invalidate();
}

void TimelineCanvas::toggle_select(const QString& id) {
    QSet<QString> ids = selection;
    if (ids.contains(id)) {
        ids.remove(id);
        // If the removed clip was the primary, select_many picks a new one from the rest; an added
        // clip becomes the primary itself.
        select_many(ids);
    } else {
        ids.insert(id);
        select_many(ids, id);
    }
}

void TimelineCanvas::select_all() {
    if (!project)
        return;
    QSet<QString> ids;
    for (const auto& c : project->clips)
        ids.insert(c->id);
    select_many(ids, selected);
}

void TimelineCanvas::set_project(Project* p) {
    project = p;
    // The new project may have fewer tracks, so the old scroll is clamped to its height; without a
    // project it becomes 0.
    set_vscroll(vscroll);
    if (project) {
        QSet<QString> kept;
        for (const QString& id : selection)
            if (project->clip(id))
                kept.insert(id);
        selection = kept;
    } else {
        selection.clear();
    }
    // Runs after the set is reduced to clips the project has, so a vanished primary is replaced by
    // a surviving one, or by none.
    if (selected && !selection.contains(*selected)) {
        selected = smallest(selection);
        sel_kf.reset();
        emit clipSelected(selected);
    }
    emit viewChanged();
    invalidate();
}

// ---- recording overlay -----------------------------------------------------------------------------

void TimelineCanvas::set_recording(int track, double t0, double t1, std::vector<double> levels, double step) {
    // An end before the start is raised to t0, so the overlay has no negative length. The levels
    // are moved in, not copied again.
    rec = RecordingOverlay{track, t0, std::max(t0, t1), std::move(levels), step};
    update();
}

void TimelineCanvas::clear_recording() {
    // Without an overlay there is nothing to remove, so no repaint is requested.
    if (rec) {
        rec.reset();
        update();
    }
}

} // namespace qv
