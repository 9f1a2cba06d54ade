/*
 * Links the window and the timeline canvas in both directions. Canvas signals are connected to the
 * edit handlers, while _push_to_timeline and _push_waves_to_timeline copy the window's state back
 * to the canvas and ask for a repaint. Without a timeline, connecting and pushing do nothing.
 */
#include "ui/main_window.h"
#include "ui/offline_mark.h"
#include "ui/timeline/timeline.h"

#include <QStatusBar>

namespace qv {

// The canvas reports each gesture once, with plain values; every handler makes one model call and
// one history step (the marker and transition-handle drags change the model live and settle later).
void MainWindow::_connect_timeline() {
    if (!_timeline)
        return;
    TimelineCanvas* canvas = _timeline->canvas;
    // The canvas does not set _playhead itself; the new time goes through _set_engine_time like
    // other jumps.
    connect(canvas, &TimelineCanvas::playheadChanged, this, [this](double t) { _set_engine_time(t); });
    connect(canvas, &TimelineCanvas::clipSelected, this,
            [this](const std::optional<QString>& id) { _on_selected(id); });
    connect(canvas, &TimelineCanvas::clipMoved, this, &MainWindow::_on_clip_moved);
    connect(canvas, &TimelineCanvas::clipsMoved, this, &MainWindow::_on_clips_moved);
    connect(canvas, &TimelineCanvas::clipTrimmed, this, &MainWindow::_on_clip_trimmed);
    connect(canvas, &TimelineCanvas::clipRippled, this, &MainWindow::_on_clip_rippled);
    connect(canvas, &TimelineCanvas::clipSlipped, this, &MainWindow::_on_clip_slipped);
    connect(canvas, &TimelineCanvas::splitRequested, this, &MainWindow::_on_split_requested);
    connect(canvas, &TimelineCanvas::mediaDropped, this, &MainWindow::_on_media_dropped);
    connect(canvas, &TimelineCanvas::trackAddRequested, this, &MainWindow::_on_track_add);
    connect(canvas, &TimelineCanvas::trackRemoveRequested, this, &MainWindow::_on_track_remove);
    connect(canvas, &TimelineCanvas::trackMoveRequested, this, &MainWindow::_on_track_move);
    connect(canvas, &TimelineCanvas::trackFlagToggled, this, &MainWindow::_on_track_flag);
    connect(canvas, &TimelineCanvas::trackReordered, this, &MainWindow::_on_track_reorder);
    connect(canvas, &TimelineCanvas::markerAdded, this, &MainWindow::_marker_added);
    connect(canvas, &TimelineCanvas::markerMoved, this, &MainWindow::_marker_moved);
    // An empty id from the canvas means that no marker is selected.
    connect(canvas, &TimelineCanvas::markerSelected, this,
            [this](const QString& id) { selected_marker = id.isEmpty() ? std::nullopt : std::optional<QString>(id); });
    connect(canvas, &TimelineCanvas::keyframeDeleteRequested, this, &MainWindow::_on_keyframe_delete);
    connect(canvas, &TimelineCanvas::transitionChanged, this, &MainWindow::_transition_handle_changed);
    connect(canvas, &TimelineCanvas::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 4000); });
}

// The project may have been replaced (undo, redo, open): the canvas re-reads it and the selection.
void MainWindow::_push_to_timeline() {
    if (!_timeline)
        return;
    TimelineCanvas* canvas = _timeline->canvas;
    canvas->thumbs = thumbs;
    // Rebuilt from nothing each time, so media that is back on disk loses its offline mark.
    canvas->offline.clear();
    for (const MediaItem& item : project.media())
        if (media_offline(item))
            canvas->offline.insert(item.id);
    // The canvas gets a pointer to the window's own project, not a copy, which is how its live
    // drags can change the model directly. The selection and playhead follow, so they are set on
    // the project now shown.
    canvas->set_project(&project);
    canvas->selection.clear();
    // Copied without the comparison _push_selection makes: equal ids may stand for different clips
    // once the project has been replaced, so the repaint is needed regardless.
    for (const QString& id : _selection)
        canvas->selection.insert(id);
    canvas->selected = _selected;
    canvas->selected_marker = selected_marker;
    canvas->set_playhead(_playhead);
    canvas->invalidate();
}

void MainWindow::_push_waves_to_timeline() {
    if (!_timeline)
        return;
    // Collected in a new table that then replaces the canvas's whole one, so waveforms of removed
    // media do not linger. Entries without a value are left out.
    QHash<QString, Waveform> peaks;
    for (auto it = waves.cbegin(); it != waves.cend(); ++it)
        if (it.value())
            peaks.insert(it.key(), *it.value());
    _timeline->canvas->waves = std::move(peaks);
    _timeline->canvas->invalidate();
}

void MainWindow::_on_selected(const std::optional<QString>& clip_id) {
    // The canvas has updated its own selection by the time it reports the clip. With more than one
    // id there, the whole set is taken over and the reported clip becomes the primary; otherwise
    // select reduces the selection to that clip, or to nothing.
    if (_timeline && _timeline->canvas->selection.size() > 1)
        select_many(_timeline->canvas->selected_ids(), clip_id);
    else
        select(clip_id);
}

void MainWindow::_transition_handle_changed(const QString& clip_id, double overlap) {
    Q_UNUSED(clip_id); // the canvas has set the overlap already
    Q_UNUSED(overlap);
    // No commit here, since this arrives while the handle is being dragged; live_edit gathers the
    // changes.
    live_edit(QStringLiteral("Transition Length"));
}

} // namespace qv
