/*
 * Gives tests a way to drive a main window directly, without real mouse gestures, timers or engine
 * reports. A test obtains the wrapper through test::access() and calls a method, which passes its
 * arguments unchanged to the window's underscored member and hands back any result. The wrapper
 * adds no checks and no state of its own, so whatever a call changes is changed in the window
 * itself. Renaming one of those members, or changing its parameters, has to be followed here.
 */
#pragma once

// The test seam of the main window: what its signals, timers and panel switches call, reachable by
// tests that play the part of those callers.
#include "ui/main_window.h"

#include <QSplitter>

namespace qv {

class MainWindowTestAccess {
public:
    explicit MainWindowTestAccess(MainWindow& window) : _w(window) {}

    // ---- the frame
    bool confirm_discard() { return _w._confirm_discard(); }
    void toggle_focus() { _w._toggle_focus(); }
    void check_environment() { _w._check_environment(); }
    void set_left_tab(int index) { _w._set_left_tab(index); }
    void autosave_tick() { _w._autosave_tick(); }
    QSplitter* hsplit() const { return _w._hsplit; }
    QSplitter* vsplit() const { return _w._vsplit; }

    // ---- the engine's reports
    void on_time(double t) { _w._on_time(t); }
    void on_playing(bool playing) { _w._on_playing(playing); }

    // ---- the timeline canvas's gestures
    void on_clip_moved(const QString& clip_id, int track, double start) { _w._on_clip_moved(clip_id, track, start); }
    void on_clips_moved(const QStringList& clip_ids, double delta) { _w._on_clips_moved(clip_ids, delta); }
    void on_clip_trimmed(const QString& clip_id, const QString& side, double edge) {
        _w._on_clip_trimmed(clip_id, side, edge);
    }
    void on_clip_rippled(const QString& clip_id, const QString& side, double edge) {
        _w._on_clip_rippled(clip_id, side, edge);
    }
    void on_clip_slipped(const QString& clip_id, double in_point) { _w._on_clip_slipped(clip_id, in_point); }
    void on_split_requested(const QString& clip_id, double t) { _w._on_split_requested(clip_id, t); }
    void on_media_dropped(const QString& media_ids, int track, double t) { _w._on_media_dropped(media_ids, track, t); }
    void on_track_add(const QString& kind, int index) { _w._on_track_add(kind, index); }
    void on_track_remove(int index) { _w._on_track_remove(index); }
    void on_track_move(int index, int delta) { _w._on_track_move(index, delta); }
    void on_track_reorder(int src, int dst) { _w._on_track_reorder(src, dst); }
    void on_track_flag(int index, const QString& key) { _w._on_track_flag(index, key); }
    void marker_added(double t) { _w._marker_added(t); }
    void on_selected(const std::optional<QString>& clip_id) { _w._on_selected(clip_id); }
    void on_keyframe_delete(const QString& clip_id, double t) { _w._on_keyframe_delete(clip_id, t); }

private:
    // Held by reference, not owned: the window must outlive the wrapper, and all wrappers of one
    // window act on the same state.
    MainWindow& _w;
};

namespace test {
// Returns a small wrapper by value, so a test can write access(window).on_time(2.0) without
// keeping it.
inline MainWindowTestAccess access(MainWindow& window) {
    return MainWindowTestAccess(window);
}
} // namespace test

} // namespace qv
