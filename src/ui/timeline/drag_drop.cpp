/*
 * Turns mouse and drag input on the timeline into requests, and frames the canvas with its scroll
 * bars. A press in the header column hits an add lane, a switch or a track, and a track press can
 * grow into a reorder drag whose state stays in _track_drag until release. Media drags use
 * _drop_target for both the indicator and the final drop, so the two agree on row and snapped
 * time. Edits leave as signals carrying track indices. The frame copies the canvas state into the
 * bars on viewChanged, and bar movements return through set_scroll and set_vscroll.
 */
#include "ui/timeline/timeline.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Horizontal plus vertical travel in pixels that turns a header press into a drag; anything less
// stays a click.
constexpr int TRACK_DRAG_THRESHOLD = 5;
// Pixels scrolled per drag move event near a side edge. Dividing by pps gives seconds, so the step
// on screen does not depend on the zoom.
constexpr double DROP_SCROLL_PX = 72.0;

// Splits tracks into two groups, audio and everything else; drags and menu moves keep a track
// within its group.
bool is_audio(const Track& t) {
    return t.kind == QLatin1String("audio");
}

} // namespace

// Tests just the flags that switches_for gives the row, so "hidden" cannot be hit on an audio
// track. Each box accepts 2 px beyond its edge, and where grown boxes overlap the first flag in
// the list wins.
std::optional<SwitchHit> TimelineCanvas::switch_at(const QPointF& pt) const {
    if (pt.x() >= HEADER_W)
        return std::nullopt;
    const int i = track_at(pt.y());
    if (i < 0)
        return std::nullopt;
    for (const QString& flag : switches_for(i))
        if (switch_rect(i, flag).adjusted(-2, -2, 2, 2).contains(pt))
            return SwitchHit{i, flag};
    return std::nullopt;
}

// ---- header column -----------------------------------------------------------------------------

void TimelineCanvas::_header_press(const QPointF& pos) {
    const std::optional<int> lane = lane_at(pos.y());
    if (lane && *lane == NEW_TOP) {
        emit trackAddRequested(QStringLiteral("video"), 0);
        return;
    }
    // lane_at gives no lane without a project, so project->tracks can be read here. The index
    // passed is one past the last track.
    if (lane && *lane == NEW_BOTTOM) {
        emit trackAddRequested(QStringLiteral("audio"), static_cast<int>(project->tracks.size()));
        return;
    }
    // This must come before the track test: a switch lies inside its track's row, so the press
    // would otherwise start a drag.
    if (const std::optional<SwitchHit> sw = switch_at(pos)) {
        emit trackFlagToggled(sw->track, sw->flag);
        return;
    }
    const int i = track_at(pos.y());
    // Arms the drag without starting it. With moved false and target equal to source, a release
    // without enough travel emits no reorder.
    if (i >= 0)
        _track_drag = TrackDrag{i, pos, false, i};
}

// Returns true whenever a track drag is held, including moves below the threshold that change
// nothing.
bool TimelineCanvas::_track_drag_move(const QPointF& pos) {
    if (!_track_drag)
        return false;
    TrackDrag& d = *_track_drag;
    if (!d.moved) {
        // A move of 2 px across and 2 px down sums to 4 and is ignored; 3 and 2 reach 5 and start
        // the drag. Once moved is set, returning to the press point does not unset it.
        if (std::abs(pos.x() - d.press.x()) + std::abs(pos.y() - d.press.y()) < TRACK_DRAG_THRESHOLD)
            return true;
        d.moved = true;
        setCursor(Qt::ClosedHandCursor);
    }
    // Runs before the row is computed, so that a changed vertical scroll is already part of
    // track_y(0) below.
    _vertical_autoscroll(pos.y());
    const int n = static_cast<int>(project->tracks.size());
    // The list may have become shorter since the press, and the stored index would then point past
    // its end.
    if (d.source >= n)
        return true;
    const bool audio = is_audio(project->tracks[static_cast<size_t>(d.source)]);
    // The source track matches its own kind, so both bounds are set after the loop, as std::clamp
    // needs.
    int first = -1;
    int last = -1;
    for (int i = 0; i < n; ++i) {
        if (is_audio(project->tracks[static_cast<size_t>(i)]) == audio) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    const int row = static_cast<int>(std::floor((pos.y() - track_y(0)) / TRACK_H));
    // With two video tracks followed by two audio tracks, dragging track 0 down to row 3 clamps to
    // 0..1 and gives target 1.
    d.target = std::clamp(row, first, last);
    _invalidate_rows({});
    return true;
}

bool TimelineCanvas::_track_drag_release() {
    if (!_track_drag)
        return false;
    // Works on a copy and clears the member first, so a slot reacting to trackReordered no longer
    // finds a drag in progress.
    const TrackDrag d = *_track_drag;
    _track_drag.reset();
    _restore_cursor();
    if (d.moved && d.target != d.source)
        emit trackReordered(d.source, d.target);
    invalidate();
    return true;
}

// Builds the menu from what lies under the pointer: add actions on a lane, or switches, adding,
// moving and deletion on a track. Actions capture indices by value and emit signals.
void TimelineCanvas::_header_menu(const QPointF& pos, const QPoint& global) {
    QMenu menu(this);
    const int n = static_cast<int>(project->tracks.size());
    const std::optional<int> lane = lane_at(pos.y());
    const int i = track_at(pos.y());
    if (lane) {
        connect(menu.addAction(QStringLiteral("Add video layer on top")), &QAction::triggered, this,
                [this] { emit trackAddRequested(QStringLiteral("video"), 0); });
        connect(menu.addAction(QStringLiteral("Add audio track at the bottom")), &QAction::triggered, this,
                [this, n] { emit trackAddRequested(QStringLiteral("audio"), n); });
    } else if (i >= 0) {
        const Track& t = project->tracks[static_cast<size_t>(i)];
        const bool audio = is_audio(t);
        const QString kind = audio ? QStringLiteral("audio") : QStringLiteral("video");
        const QString noun = audio ? QStringLiteral("audio track") : QStringLiteral("layer");
        for (const QString& flag : switches_for(i)) {
            const bool on = flag == QLatin1String("hidden")   ? t.hidden
                            : flag == QLatin1String("locked") ? t.locked
                                                              : t.muted;
            const SwitchUi& ui = switch_ui(flag);
            connect(menu.addAction(on ? ui.text_on : ui.text_off), &QAction::triggered, this,
                    [this, i, flag] { emit trackFlagToggled(i, flag); });
        }
        menu.addSeparator();
        // Positions count as in the lane actions, where 0 is the top and n the bottom: for track
        // 2, above sends 2 and below sends 3.
        connect(menu.addAction(QStringLiteral("Add %1 above").arg(noun)), &QAction::triggered, this,
                [this, kind, i] { emit trackAddRequested(kind, i); });
        connect(menu.addAction(QStringLiteral("Add %1 below").arg(noun)), &QAction::triggered, this,
                [this, kind, i] { emit trackAddRequested(kind, i + 1); });
        menu.addSeparator();
        QAction* up = menu.addAction(audio ? QStringLiteral("Move up") : QStringLiteral("Move up (stack higher)"));
        QAction* down = menu.addAction(audio ? QStringLiteral("Move down") : QStringLiteral("Move down (stack lower)"));
        // The index test must stand first, since it keeps the neighbour lookup inside the list. A
        // neighbour of the other group disables the move.
        up->setEnabled(i > 0 && is_audio(project->tracks[static_cast<size_t>(i - 1)]) == audio);
        down->setEnabled(i + 1 < n && is_audio(project->tracks[static_cast<size_t>(i + 1)]) == audio);
        connect(up, &QAction::triggered, this, [this, i] { emit trackMoveRequested(i, -1); });
        connect(down, &QAction::triggered, this, [this, i] { emit trackMoveRequested(i, +1); });
        menu.addSeparator();
        QAction* del = menu.addAction(QStringLiteral("Delete %1 %2 (and its clips)").arg(noun, t.name));
        del->setEnabled(project->can_remove_track(i));
        connect(del, &QAction::triggered, this, [this, i] { emit trackRemoveRequested(i); });
    }
    // The pointer was on neither a lane nor a track, so no popup is shown.
    if (menu.isEmpty())
        return;
    menu.exec(global);
}

bool TimelineCanvas::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QPointF pos = help->pos();
        // The ruler is excluded because scrolled rows pass beneath it.
        if (project && pos.x() < HEADER_W && pos.y() >= RULER_H) {
            if (const std::optional<SwitchHit> sw = switch_at(pos)) {
                const Track& t = project->tracks[static_cast<size_t>(sw->track)];
                const bool on = sw->flag == QLatin1String("hidden")   ? t.hidden
                                : sw->flag == QLatin1String("locked") ? t.locked
                                                                      : t.muted;
                const SwitchUi& ui = switch_ui(sw->flag);
                QToolTip::showText(help->globalPos(), on ? ui.text_on : ui.text_off, this);
                return true;
            }
            if (track_at(pos.y()) >= 0) {
                QToolTip::showText(help->globalPos(), QStringLiteral("Drag to reorder layers"), this);
                return true;
            }
        }
        QToolTip::hideText();
        // Ignoring the event lets Qt offer the tooltip request to the parent widget.
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

void TimelineCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A taller view lowers the largest allowed vertical scroll, so the current value is clamped
    // again. That signals only on a change, hence the separate viewChanged for the new size.
    set_vscroll(vscroll);
    emit viewChanged();
}

// ---- media drops ---------------------------------------------------------------------------------

std::optional<TimelineCanvas::DropIndicator> TimelineCanvas::_drop_target(const QPointF& pos,
                                                                          bool* locked_track) const {
    *locked_track = false;
    if (!project)
        return std::nullopt;
    int row = -1;
    if (const std::optional<int> lane = lane_at(pos.y()))
        row = *lane;
    else
        row = track_at(pos.y());
    if (row >= 0 && project->track_locked(row)) {
        *locked_track = true;
        // The row is still returned so that dropEvent can name the refused track; the time is a
        // placeholder.
        return DropIndicator{row, 0.0};
    }
    return DropIndicator{row, std::max(0.0, snap(x2t(pos.x())))};
}

void TimelineCanvas::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(MIME_MEDIA))
        event->acceptProposedAction();
}

void TimelineCanvas::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasFormat(MIME_MEDIA) || !project) {
        event->ignore();
        return;
    }
    const QPointF pos = event->posF();
    _vertical_autoscroll(pos.y());
    // Scrolling comes before _drop_target so that the pointer's time is read from the shifted
    // view. At 36 pps one event moves the view by 2 seconds, and set_scroll keeps it in range.
    if (pos.x() > width() - EDGE_SCROLL_ZONE)
        set_scroll(scroll + DROP_SCROLL_PX / pps);
    else if (pos.x() < HEADER_W + EDGE_SCROLL_ZONE)
        set_scroll(scroll - DROP_SCROLL_PX / pps);
    bool locked = false;
    const std::optional<DropIndicator> target = _drop_target(pos, &locked);
    if (locked || !target) {
        // Drops the old indicator too, or it would stay on the last row that could take the media.
        _drop.reset();
        _invalidate_rows({});
        event->ignore();
        return;
    }
    _drop = target;
    _invalidate_rows({});
    event->acceptProposedAction();
}

void TimelineCanvas::dragLeaveEvent(QDragLeaveEvent*) {
    _drop.reset();
    _invalidate_rows({});
}

void TimelineCanvas::dropEvent(QDropEvent* event) {
    _drop.reset();
    if (!event->mimeData()->hasFormat(MIME_MEDIA) || !project) {
        invalidate();
        return;
    }
    const QString ids = QString::fromUtf8(event->mimeData()->data(MIME_MEDIA));
    bool locked = false;
    // The project was checked above, so target holds a value and can be dereferenced in both
    // branches below.
    const std::optional<DropIndicator> target = _drop_target(event->posF(), &locked);
    if (locked) {
        _locked_note(target->row);
        invalidate();
        return;
    }
    emit mediaDropped(ids, target->row, target->t);
    event->acceptProposedAction();
    invalidate();
}

// ---- scrolling frame -----------------------------------------------------------------------------

TimelineWidget::TimelineWidget(Project* project, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timelineWidget"));
    canvas = new TimelineCanvas(this);
    hbar = new QScrollBar(Qt::Horizontal, this);
    vbar = new QScrollBar(Qt::Vertical, this);
    vbar->hide();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(canvas, 1);
    row->addWidget(vbar);
    outer->addLayout(row, 1);
    outer->addWidget(hbar);
    connect(canvas, &TimelineCanvas::viewChanged, this, &TimelineWidget::_sync);
    // The horizontal bar counts hundredths of a second because QScrollBar holds integers; the
    // vertical bar counts pixels.
    connect(hbar, &QScrollBar::valueChanged, this, [this](int v) { canvas->set_scroll(v / 100.0); });
    connect(vbar, &QScrollBar::valueChanged, this, [this](int v) { canvas->set_vscroll(v); });
    canvas->set_project(project);
    _sync();
}

// Copies range, page, step and position from the canvas into both bars; runs on each viewChanged.
void TimelineWidget::_sync() {
    {
        // Without the blocker, setValue would feed the truncated position back into the canvas: a
        // scroll of 1.2345 becomes 123 and would return as 1.23.
        const QSignalBlocker block(hbar);
        const double view = canvas->view_seconds();
        hbar->setRange(0, static_cast<int>(std::max(0.0, canvas->content_seconds() - view) * 100));
        hbar->setPageStep(static_cast<int>(view * 100));
        hbar->setSingleStep(static_cast<int>(view * 10));
        hbar->setValue(static_cast<int>(canvas->scroll * 100));
    }
    const QSignalBlocker block(vbar);
    const int range = static_cast<int>(std::max(0.0, canvas->content_height() - canvas->view_height()));
    vbar->setRange(0, range);
    vbar->setPageStep(static_cast<int>(canvas->view_height()));
    vbar->setSingleStep(TRACK_H / 2);
    vbar->setValue(static_cast<int>(canvas->vscroll));
    // Showing or hiding this bar changes the canvas width, which leads back here through
    // resizeEvent. The height stays the same, so the range does too and the process settles.
    vbar->setVisible(range > 0);
}

} // namespace qv
