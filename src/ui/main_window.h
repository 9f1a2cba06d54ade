#pragma once

#include "core/autosave.h"
#include "core/interchange.h"
#include "core/project.h"
#include "core/project/clip_text_cache.h"
#include "core/waveform.h"
#include "ui/export_flow.h"
#include "ui/panels/project_dialog.h"
#include "ui/voiceover/voice_recorder.h"

#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QProgressDialog;
class QTimer;
class QToolButton;

namespace qv {

class TimelineWidget;
class PreviewEngine;
class PropertiesPanel;
class ColorToolsWidget;
class StillWorker;

class MediaBin;
class MediaWorker;
class MessageBoxes;
class ProxyWorker;
class TextPanel;
class FilterPanel;
class AnimationPanel;
class TransitionPanel;
class FrameGrabWorker;
class WaveformWorker;
struct ProbeInfo;

inline const QString BUILD = QStringLiteral("oct18-g");
inline const QString PROJECT_EXT = QStringLiteral(".qvproj");
inline const QString PROJECT_FILTER = QStringLiteral("Quorvel Video project (*.qvproj)");
inline const QString LAYOUT_KEY = QStringLiteral("layout2");
constexpr int MAX_HISTORY = 100;
constexpr int AUTOSAVE_MS = autosave::AUTOSAVE_MS;
constexpr int QUALITY_LEVELS[] = {960, 640, 480};

// The timeline's editing tools in toolbar order: the id the canvas knows, the tool tip's title, the
// key and icon, and the hint the status bar shows when the tool is chosen.
struct EditingTool {
    const char* id;
    const char* title;
    const char* key;
    const char* icon;
    const char* hint;
};
inline constexpr EditingTool TOOL_HINTS[] = {
    {"select", "Select", "V", "move", "Select: drag clips to move, drag clip edges to trim."},
    {"ripple", "Ripple edit: trim an edge and later clips follow", "B", "ripple",
     "Ripple edit: drag a clip edge; later clips follow so no gap is left."},
    {"slip", "Slip: change which part of the source plays", "Y", "slip",
     "Slip: drag inside a clip to change which part of the source plays."},
    {"razor", "Razor: click a clip to cut it", "C", "razor", "Razor: click a clip to cut it (S cuts at the playhead)."},
};

// One row of the keyboard-shortcut overview.
struct ShortcutRow {
    QString label;
    QString shortcut; // in the platform's native text form
};

// What the start-up check needs to know about this machine.
struct EnvironmentFacts {
    bool ffmpeg_found = true;
    bool ffmpeg_too_old = false;
    QString ffmpeg_info;      // program path and version line, shown when it is too old
    bool multimedia = true;   // Qt Multimedia has a sound back-end to play through
    bool audio_output = true; // and that back-end offers an output device
};
// Probes this machine: FFmpeg through the bridge, sound through Qt Multimedia.
EnvironmentFacts probe_environment();

// The window's outside dependencies. Absent members take the real thing.
struct MainWindowOptions {
    MessageBoxes* boxes = nullptr;
    std::function<EnvironmentFacts()> environment;
    // The autosave folder; absent: "Autosave" in the per-user application-data folder. Older snapshots
    // are rescued into "Recovered projects" beside it.
    std::optional<QString> autosave_dir;
    std::optional<QString> proxy_dir; // the proxy cache folder; absent: the one in the application-data folder
    // Where freeze-frame stills of a never-saved project go; absent: "Freeze Frames" in the
    // application-data folder.
    std::optional<QString> freeze_dir;
    // Where voiceover takes of a never-saved project go; absent: "Voiceovers" in the application-data folder.
    std::optional<QString> voiceover_dir;
    MicrophoneSource microphones; // absent: the system's audio inputs
};

// The local files among the URLs of a drop.
QStringList dropped_local_files(const QMimeData& data);

// The one window of the editor. It owns the current project for its whole life and replaces it only on
// new, open, recovery, undo and redo; views hold the project by reference and re-read it on refresh.
// Widgets report through signals; the window calls one project operation and commits an undo step.
// The class keeps its methods in one file per concern (main_window_*.cpp). Interface thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowOptions options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- the document
    Project project;
    std::optional<QString> path;
    bool dirty = false;
    QHash<QString, QPixmap> thumbs; // media id -> thumbnail, shared with the timeline and the engine

    // ---- history (snapshots of the whole project, oldest first)
    std::vector<Snapshot> history;
    QStringList labels;
    int index = -1;

    // ---- actions (the frame's own; the complete command set joins them)
    QAction* a_new = nullptr;
    QAction* a_open = nullptr;
    QAction* a_save = nullptr;
    QAction* a_saveas = nullptr;
    QAction* a_settings = nullptr;
    std::vector<QAction*> aspect_actions;
    QAction* a_bg_color = nullptr;
    QAction* a_bg_blur = nullptr;
    QAction* a_bg_pick = nullptr;
    QAction* a_quit = nullptr;
    QAction* a_theme = nullptr;
    QAction* a_view_left = nullptr;
    QAction* a_view_right = nullptr;
    QAction* a_focus = nullptr;
    QAction* a_reset_layout = nullptr;
    // editing, import and playback commands
    QAction* a_import = nullptr;
    QAction* a_title = nullptr;
    QAction* a_lower = nullptr;
    QAction* a_subtitle = nullptr;
    QAction* a_layer = nullptr;
    QAction* a_atrack = nullptr;
    QAction* a_prune = nullptr;
    QAction* a_export = nullptr;
    QAction* a_record = nullptr;
    QAction* a_marker = nullptr;
    QAction* a_marker_delete = nullptr;
    QAction* a_marker_rename = nullptr; // in the marker's context menu only
    QAction* a_srt_import = nullptr;
    QAction* a_srt_export = nullptr;
    QAction* a_export_mlt = nullptr;
    QAction* a_export_edl = nullptr;
    QAction* a_proxy_use = nullptr;
    QAction* a_proxy_all = nullptr;
    QAction* a_proxy_clear = nullptr;
    std::vector<QAction*> quality_actions;
    QAction* a_undo = nullptr;
    QAction* a_redo = nullptr;
    QAction* a_split = nullptr;
    QAction* a_split2 = nullptr;
    QAction* a_delete = nullptr;
    QAction* a_ripple = nullptr;
    QAction* a_copy = nullptr;
    QAction* a_paste = nullptr;
    QAction* a_dup = nullptr;
    QAction* a_detach = nullptr;
    QAction* a_freeze = nullptr;
    QAction* a_reverse = nullptr;
    std::vector<QAction*> speed_actions; // in SPEED_PRESETS order
    QAction* a_keyframe = nullptr;
    QAction* a_kf_prev = nullptr;
    QAction* a_kf_next = nullptr;
    QAction* a_audio_processing = nullptr;
    QAction* a_color_curves = nullptr;
    QAction* a_start = nullptr;
    QAction* a_end = nullptr;
    QAction* a_prev = nullptr;
    QAction* a_next = nullptr;
    QAction* a_zin = nullptr;
    QAction* a_zout = nullptr;
    QAction* a_fit = nullptr;
    QAction* a_snap = nullptr;
    QAction* a_shortcuts = nullptr;
    std::vector<QAction*> tool_actions; // in TOOL_HINTS order

    // ---- start-up
    bool offer_recovery();
    void import_files(const QStringList& paths);
    // The paths given at start: a project file among them is opened (the first one), the rest imported.
    void open_start_paths(const QStringList& paths);

    // ---- project-file commands
    void new_project();
    void open_project();
    bool open_project_file(const QString& file); // false when it could not be read (the error was shown)
    bool save_project(bool save_as = false);
    void project_settings();
    void switch_canvas(int aw, int ah);
    void set_canvas_background(const QString& mode);
    void pick_canvas_color();
    void export_video();
    // The progress dialog of the running export attempt (null when none).
    QProgressDialog* export_progress = nullptr;

    // ---- layout and look
    void reset_layout();
    void toggle_theme();

    // ---- history and refresh (main_window_history.cpp)
    void commit(const QString& label);
    void undo();
    void redo();
    // A live edit: the project changed already; one step under `label` follows 500 ms after the last one.
    void live_edit(const QString& label = QStringLiteral("Edit Clip"));

    // ---- media import and background jobs (main_window_import.cpp)
    void import_dialog();
    // Asks for the file a media item should use from now on, then relinks it.
    void relink_media(const QString& media_id);
    // Points a media item at `file` after probing it: refused with a message when FFmpeg cannot read
    // it, its kind differs or it is shorter than the clips use; otherwise one undo step.
    bool relink_media_to(const QString& media_id, const QString& file);
    void toggle_proxies();
    void generate_proxies(bool force = true);
    void clear_proxy_cache();
    void set_playback_quality(int limit);
    // Running import batches, and whether a waveform or proxy job is under way.
    int imports_running() const { return static_cast<int>(_imports.size()); }
    bool wave_running() const { return _wave_worker != nullptr; }
    bool proxy_running() const { return _proxy_worker != nullptr; }
    QHash<QString, std::optional<Waveform>> waves; // source path -> peaks, none when it has no sound
    bool use_proxies = true;
    int quality_limit = 960;
    QString proxy_dir;

    // ---- timeline commands (main_window_timeline.cpp)
    void add_media_list(const QStringList& media_ids, std::optional<int> track = std::nullopt,
                        std::optional<double> time = std::nullopt, const std::optional<QString>& label = std::nullopt);
    void add_to_timeline(const QString& media_id, int track, double time);
    void remove_media(const QString& media_id);
    void add_title(const QString& preset = QStringLiteral("Title"));
    void add_marker();
    void delete_marker();
    // Opens the timeline's name field over the selected marker; the name typed there is one step.
    void rename_marker();
    void import_srt();
    void export_srt();
    // File > Export Timeline As…: writes the timeline for another editor or a finishing tool
    // (main_window_interchange.cpp).
    void export_timeline(InterchangeFormat format);
    void add_video_layer();
    void add_audio_track();
    void remove_empty_layers();
    void split_at_playhead();
    void toggle_play();
    QAction* a_play = nullptr;
    void delete_selected(bool ripple = false);

    // ---- clipboard, detach, freeze frames and frame stepping (main_window_clipboard.cpp)
    bool copy_selected();
    void paste_clips();
    void duplicate_selected();
    void detach_audio();
    void freeze_frame();
    void step(int frames);
    bool playing() const { return _playing; }
    // The detached copy the last Copy made; it outlives project changes and is never saved.
    const std::optional<Json>& clipboard() const { return _clipboard; }
    QString freeze_fallback_dir() const { return _freeze_fallback; }

    // ---- effect and property commands (main_window_effects.cpp). Continuous controls change the
    // model live and leave one deferred step; discrete picks commit at once.
    void _on_property(const QString& name, double value);
    void _on_title_edit(const QString& key, const QVariant& value);
    void add_keyframe_at_playhead();
    void _on_keyframe_add(double t);
    void _on_keyframe_remove(double t);
    void _on_keyframes_clear();
    void _on_keyframe_toggle(double t);
    void _on_keyframe_moved(const QString& clip_id, double old_t, double new_t);
    // Pauses and seeks to clip-local time t of `clip_id` (the selected clip when none is given).
    void _seek_to_keyframe(double t, const std::optional<QString>& clip_id = std::nullopt);
    void _goto_keyframe(int direction);
    // The clip a gallery or panel pick applies to: the selection, else the picture under the playhead,
    // which becomes selected. Null (after telling the user `missing`) when there is none.
    Clip* _effect_target(bool pictures_only, const QString& missing = QString());
    void _on_transition(const QString& name, double seconds);
    void _on_animation(const QString& slot, const QString& name, double seconds);
    void _on_filter(const QString& name, double intensity, const QString& lut_path);
    void import_lut();
    void _apply_speed(double value, bool live);
    void reverse_selected();
    void _on_reverse(bool flag);
    void _on_fade(const QString& which, double seconds);
    void _on_reset_props();
    // The kind of a clip for the panels: a picture (video or image, no title), sound, or neither.
    enum class ClipKind { None, Picture, Audio };
    ClipKind _clip_kind(const Clip* clip) const;
    bool _filterable(const Clip* clip) const { return _clip_kind(clip) == ClipKind::Picture; }
    // Loads the selected clip into the Details panel (and the galleries).
    void _update_clip_panel();
    // Whether the monitor is playing a pick's preview that stops by itself.
    bool preview_stop_pending() const;
    // ---- the colour-curve and audio-processing dialogs of the selected clip (main_window_tools.cpp)
    void edit_color_curves();
    void edit_audio_processing();
    // ---- voiceover (main_window_voiceover.cpp)
    // Records a take from the microphone onto an audio track at the playhead: one clip, one undo step.
    void record_voiceover();
    // "Voiceovers" next to the saved project, else the fallback folder.
    QString _voiceover_dir() const;

    // ---- selection panels and gallery pictures (main_window_selection.cpp)
    // The galleries draw their cards on the selected clip's plain frame under the playhead, fetched in
    // the background once the playhead has rested and cached by media and tenth of a second.
    struct FrameKey {
        QString media_id;
        long long bucket = 0; // source seconds x 10, rounded; 0 for an image
        bool operator==(const FrameKey& other) const { return media_id == other.media_id && bucket == other.bucket; }
        QString text() const { return media_id + QLatin1Char('@') + QString::number(bucket); }
    };
    struct FrameRequest {
        FrameKey key;
        double source_time = 0.0;
    };
    // The picture the galleries draw on and the id that names it; no id means the sample scene.
    struct GalleryPicture {
        std::optional<QString> id;
        QPixmap pixmap;
    };
    FrameRequest _frame_key(const Clip& clip, const MediaItem& media) const;
    GalleryPicture _thumb_source(const Clip* clip);
    void _grab_thumb_frame();
    void _frame_grabbed(const FrameKey& key, const std::optional<QImage>& image);
    // Stops every frame grab still running (waiting up to 1500 ms in all when asked).
    void _stop_frame_worker(bool wait = false);
    void _update_filter_panel(const Clip* clip, const GalleryPicture& picture);
    void _update_effect_panels(const Clip* clip, const GalleryPicture& picture);
    // A curve picked in the animation gallery for a slot that holds a preset.
    void _on_animation_easing(const QString& slot, const QString& easing);
    FilterPanel* filter_panel() const { return _filters; }
    AnimationPanel* animation_panel() const { return _animations; }
    TransitionPanel* transition_panel() const { return _transitions; }
    int frame_grabs_running() const { return static_cast<int>(_frame_workers.size()); }
    int frame_cache_size() const { return static_cast<int>(_frame_cache.size()); }
    qint64 frame_cache_bytes() const;

    // ---- tools and views (main_window_actions.cpp)
    void select_tool(const QString& tool_id);
    void show_shortcuts();
    // The rows of the shortcut overview, built from the window's actions in the order they were added.
    std::vector<ShortcutRow> shortcut_rows() const;
    // ---- selection and playhead (main_window_timeline_view.cpp): the timeline drives them, the
    // commands read them.
    void select(const std::optional<QString>& clip_id);
    void select_many(const QStringList& clip_ids, const std::optional<QString>& primary);
    void set_playhead(double t) { _set_engine_time(t); }
    double playhead() const { return _playhead; }
    std::optional<QString> selected() const { return _selected; }
    QStringList selected_ids() const { return _selection; }
    std::optional<QString> selected_marker;
    MediaBin* media_bin() const { return _bin; }
    PropertiesPanel* properties_panel() const { return _props; }
    TextPanel* text_panel() const { return _texts; }

    // The name shown in the title and the top bar: file name or "Untitled", "*" while dirty.
    QString display_name() const;
    QMenu* menu(const QString& title) const;

    const autosave::Autosaver& autosaver() const { return _autosaver; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's tests call the handlers that signals and timers call through this seam
    // (tests/ui/window_access.h).
    friend class MainWindowTestAccess;

    // main_window.cpp
    void _create_timers();
    // The handlers behind the panel switches, the discard question and the timers.
    bool _confirm_discard();
    void _apply_panels();
    void _toggle_focus();
    void _check_environment();
    // Finds the FFmpeg facts the check needs on a pool thread, off the start-up path.
    void _find_ffmpeg_facts();
    void _set_left_tab(int index);
    void _autosave_tick();
    QSplitter* _hsplit = nullptr;
    QSplitter* _vsplit = nullptr;

    // main_window_export.cpp: runs the export flow for a request that export_video has checked
    void _run_export(const ExportRequest& request);

    // main_window_actions.cpp
    void _toggle_snap();

    // main_window_timeline.cpp: handlers of the timeline canvas's gestures; the canvas connects to them.
    void _on_clip_moved(const QString& clip_id, int track, double start);
    void _on_clips_moved(const QStringList& clip_ids, double delta);
    void _on_clip_trimmed(const QString& clip_id, const QString& side, double edge);
    void _on_clip_rippled(const QString& clip_id, const QString& side, double edge);
    void _on_clip_slipped(const QString& clip_id, double in_point);
    void _on_split_requested(const QString& clip_id, double t);
    void _on_media_dropped(const QString& media_ids, int track, double t);
    void _on_track_add(const QString& kind, int index);
    void _on_track_remove(int index);
    void _on_track_move(int index, int delta);
    void _on_track_reorder(int src, int dst);
    void _on_track_flag(int index, const QString& key);
    void _marker_added(double t);
    void _marker_moved(const QString& marker_id, double t);
    void _marker_renamed(const QString& marker_id, const QString& label);
    void _transition_handle_changed(const QString& clip_id, double overlap);
    void _on_selected(const std::optional<QString>& clip_id);

    // main_window_timeline_view.cpp: the timeline widget follows the project and reports gestures
    void _connect_timeline();
    void _push_to_timeline();
    void _push_waves_to_timeline();
    // The timeline's request to delete a keyframe diamond (clip-local time t).
    void _on_keyframe_delete(const QString& clip_id, double t);
    // The context menus of a clip and of a marker, made of the window's own actions.
    void _show_clip_menu(const QPoint& global_pos);
    void _show_marker_menu(const QPoint& global_pos);
    // The monitor follows a dragged trim edge: the clip with the timing the drag shows.
    void _show_edge_frame(const QString& clip_id, double start, double duration, double in_point, const QString& side);

    // What the engine reports: the playhead moved, playback started or stopped.
    void _on_time(double t);
    void _on_playing(bool playing);

    void _create_views();
    void _shutdown();

    // main_window_actions.cpp
    QAction* _act(const QString& text, std::function<void()> handler, const QString& shortcut = {},
                  const QString& icon = {}, bool checkable = false);
    void _build_actions();
    void _build_menus();

    // main_window_workspace.cpp
    void _build_workspace();
    QWidget* _build_top_bar();
    QFrame* _build_left_panel();
    QFrame* _build_player_panel();
    QFrame* _build_details_panel();
    QFrame* _build_timeline_panel();
    QFrame* _frame(const std::function<void(QHBoxLayout*, QFrame*)>& header, QWidget* content, int min_width = 0,
                   QWidget* parent = nullptr);
    QToolButton* _icon_button(QAction* action, const QString& name = QStringLiteral("tlBtn"), int size = 16);
    QFrame* _vsep();
    QWidget* _placeholder(const QString& name, const QString& caption);

    // main_window_layout.cpp
    void _restore_layout();
    void _save_layout();
    void _default_sizes();

    // main_window_project.cpp
    void _adopt_project(Project loaded, const std::optional<QString>& from, const QString& label,
                        bool dirty_flag = false);
    // Whether the project holds work worth keeping: what the "Unsaved changes" question and the
    // autosave both ask.
    bool _has_unsaved_work() const;
    void _remember_canvas();
    void _warn_missing_media();
    struct ProjectChoice {
        ProjectValues values;
        CanvasBackground background;
    };
    // Runs the project dialog seeded with `seed`; absent when cancelled.
    std::optional<ProjectChoice> _ask_project(const QString& title, const ProjectChoice& seed);

    // main_window_export.cpp: the flow of the running export and its progress dialog
    void _open_export_progress();
    void _close_export_progress();
    ExportFlow* _export = nullptr;

    // main_window_history.cpp
    void _reset_history(const QString& label);
    void _refresh_all(bool rebuild_bin = false);
    void _update_labels();
    void _update_title();

    // main_window_autosave.cpp
    void _recover(const autosave::Entry& entry);
    void _rescue_older(const std::vector<autosave::Entry>& entries);
    bool _autosave_now();
    autosave::WorkState _work_state() const;
    void _release_recovered();
    void _forget_autosave();
    QString _autosave_dir() const;
    QString _recovered_dir() const;
    // The recovered snapshot whose project is open here and whose files still exist; the autosaver
    // holds it until the work is safe elsewhere.
    const std::optional<autosave::Entry>& _recovered_entry() const { return _autosaver.taken(); }

    // main_window_import.cpp
    struct ImportBatch {
        int total = 0;
        int done = 0;
        int added = 0;
        int failed = 0;
        QStringList failures; // the message of each file that failed, in arrival order
        QStringList new_ids;
    };
    void _on_media_ready(MediaWorker* worker, const QString& path, const std::optional<ProbeInfo>& info,
                         const std::optional<QImage>& image, const QString& error);
    void _finish_import(MediaWorker* worker);
    void _on_thumb_ready(const QString& path, const std::optional<QImage>& image);
    void _request_waves(const std::vector<MediaItem>& items);
    void _request_thumbs(const std::vector<MediaItem>& items); // skips files that are not there
    void _next_wave();
    void _request_proxies(const std::vector<MediaItem>& items, bool force = false);
    void _next_proxy();
    void _stop_media_jobs();
    std::vector<MediaItem> _imported_media() const;
    int _imported_count() const;
    bool _ffmpeg_present() const;
    QHash<MediaWorker*, ImportBatch> _imports;
    QStringList _wave_queue;
    WaveformWorker* _wave_worker = nullptr;
    struct ProxyRequest {
        QString path;
        double duration;
    };
    std::vector<ProxyRequest> _proxy_queue;
    ProxyWorker* _proxy_worker = nullptr;
    int _proxy_total = 0;
    int _proxy_done = 0;
    int _proxy_batch = 0;
    std::vector<MediaWorker*> _thumb_workers;
    std::optional<QString> _last_import;

    // main_window_timeline.cpp
    bool _refuse_locked(const QString& clip_id);
    bool _refuse_locked_track(int track); // the lock note when the row is locked
    void _reveal(const Clip& clip);
    void _show_track(int track); // scrolls the timeline so the row is in view
    // The canvas shows the window's selection (no signals: the window already knows it).
    void _push_selection();

    // main_window_effects.cpp
    void _connect_effects();
    Clip* _selected_clip();
    // A refused edit: the panels show the model again, so a control that already moved snaps back.
    bool _refuse_and_reload(const Clip& clip);
    // Checks shared by speed and reverse; null (after telling the user why) when the clip cannot be retimed.
    Clip* _retime_target();
    // After a live change: the title shows the unsaved work, the monitor shows the live project now and
    // the engine re-reads it a moment later.
    void _redraw_live();
    // A live change the timeline draws too (a title field, a transition or animation length): redraws
    // the clip and the monitor and merges the change into the running live edit.
    void _show_live_edit(const QString& label);
    // Plays `span` seconds from `from` once, then pauses.
    void _play_preview(double from, double span);
    double _preview_end = 0.0; // the timeline second at which the running pick preview stops
    void _preview_transition(const Clip& clip);
    void _preview_animation(const Clip& clip, const QString& slot);
    // The Details panel's keyframe list, fade rows and speed read-out after a live edit.
    void _panel_keyframes(const Clip& clip);
    void _panel_fades(const Clip& clip);
    void _panel_speed(const Clip& clip);
    // main_window_tools.cpp: the monitor shows a clip through its curves, so the curves dialog's scopes
    // get the picture before them decoded in the background; null when it cannot be decoded.
    StillWorker* _still_before_curves(const Clip& clip, ColorToolsWidget* tools);

    // main_window_selection.cpp
    void _connect_galleries();
    // Loads the selected clip and its picture into the three galleries.
    void _load_galleries(const Clip* clip);
    void _apply_gallery_picture();                          // the picture of the selection, to every gallery
    std::vector<std::pair<FrameKey, QPixmap>> _frame_cache; // oldest first
    std::optional<FrameKey> _frame_want;
    FrameGrabWorker* _frame_worker = nullptr;     // the grab started last, while it runs
    std::vector<FrameGrabWorker*> _frame_workers; // every grab whose thread may still run
    int _frame_generation = 0;                    // grabs of an older generation belong to a replaced project
    FilterPanel* _filters = nullptr;
    AnimationPanel* _animations = nullptr;
    TransitionPanel* _transitions = nullptr;

    // main_window_clipboard.cpp
    // Pastes `buffer` at t under `label`; selects the new clips. False when nothing was added.
    bool _paste(const Json& buffer, double t, const QString& label);
    std::optional<Json> _clipboard;
    QHash<QString, QPixmap> _clipboard_thumbs; // source path -> thumbnail of the copied media
    QString _freeze_fallback;
    QString _voiceover_fallback;
    MicrophoneSource _microphones;
    bool _playing = false;
    double _playhead = 0.0;
    std::optional<QString> _selected;
    QStringList _selection;

    // main_window_history.cpp
    void _restore(int i);
    // The current project's snapshot, written through the clip texts of earlier ones.
    Snapshot _snapshot() const;
    // Clip records of the history's snapshots, shared by every snapshot and undo of this window.
    mutable ClipTextCache _clip_texts;
    void _show_time(); // the timecode label at the playhead
    bool _selected_marker_gone() const;

    // main_window_playback.cpp
    QWidget* _create_preview();
    void _connect_playback();
    void _push_to_engine();
    void _stop_playback();
    // Live moves and resizes on the monitor; the monitor's gesture end commits the step.
    void _on_clip_dragged(const QString& clip_id, const QVariantMap& fields);
    void _on_title_dragged(const QString& clip_id, const QVariantMap& fields);
    PreviewEngine* _engine = nullptr;

    // The engine's pause and seek, the gallery frame cache, and the waveform and proxy jobs of the
    // project's media.
    void _pause_engine();
    void _set_engine_time(double t);
    void _clear_frame_cache();
    void _forget_document_pictures();
    void _queue_media_jobs();

    std::unique_ptr<MessageBoxes> _own_boxes; // before `_boxes`: it may be what `_boxes` refers to
    MessageBoxes& _boxes;
    bool _probes_machine; // the environment check asks this machine, not a stand-in
    std::function<EnvironmentFacts()> _environment;

    autosave::Autosaver _autosaver;
    bool _autosave_warned = false; // the "isn't working" message was shown in this run

    // The canvas as it was when the project was created, opened or last saved.
    struct CanvasState {
        int width;
        int height;
        int fps;
        QString bg_mode;
        QString bg_color;
        bool operator==(const CanvasState& other) const;
    };
    CanvasState _canvas_baseline{};
    CanvasState _canvas_now() const;

    QString _edit_label = QStringLiteral("Edit Clip");

    QTimer* _live_timer = nullptr;
    QTimer* _edit_timer = nullptr;
    QTimer* _grab_timer = nullptr;
    QTimer* _anim_stop_timer = nullptr;
    QTimer* _env_timer = nullptr;
    QTimer* _autosave_timer = nullptr;

    // Views. The gallery and Details areas are named placeholder frames.
    QWidget* _preview_view = nullptr;
    QWidget* _timeline_view = nullptr;
    TimelineWidget* _timeline = nullptr; // the same widget as _timeline_view
    QWidget* _media_bin = nullptr;
    QWidget* _text_panel = nullptr;
    MediaBin* _bin = nullptr;
    TextPanel* _texts = nullptr;
    QWidget* _filter_panel = nullptr;
    QWidget* _animation_panel = nullptr;
    QWidget* _transition_panel = nullptr;
    QWidget* _properties_panel = nullptr;
    PropertiesPanel* _props = nullptr; // the same widget as _properties_panel

    QHash<QString, QMenu*> _menus;
    std::vector<QToolButton*> _menu_buttons;
    QFrame* _left_panel = nullptr;
    QFrame* _right_panel = nullptr;
    QStackedWidget* _left_stack = nullptr;
    QButtonGroup* _left_tabs = nullptr;
    QLabel* _project_name = nullptr;
    QLabel* _fmt_label = nullptr;
    QLabel* _tc_label = nullptr;
    QLabel* _dur_label = nullptr;
    QToolButton* _play_button = nullptr;
    QPushButton* _export_button = nullptr;
};

} // namespace qv
