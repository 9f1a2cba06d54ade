#pragma once

#include "core/captions.h"
#include "core/json.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qv {

class ClipTextCache;
struct ClipRecordText;
class Snapshot;
class ColorCurves;
struct AudioProcessingSettings;

// ---- Model constants shared by the model and the interface -------------------------------------

constexpr double MIN_CLIP = 0.1;
constexpr double IMAGE_DEFAULT_DURATION = 5.0;
constexpr int PROJECT_VERSION = 2;
inline const QString TEXT_KIND = QStringLiteral("text");
inline const QString TEXT_MEDIA_ID = QStringLiteral("mtext");
constexpr double TEXT_DEFAULT_DURATION = 4.0;
inline const QStringList STILL_KINDS = {QStringLiteral("image"), QStringLiteral("text")};
inline const QStringList VISUAL_KINDS = {QStringLiteral("video"), QStringLiteral("image"), QStringLiteral("text")};
constexpr double FREEZE_DURATION = 3.0;
constexpr int NEW_TOP = -10;
constexpr int NEW_BOTTOM = -11;
inline const QStringList TRACK_FLAGS = {QStringLiteral("hidden"), QStringLiteral("locked"), QStringLiteral("muted")};
inline const QStringList BG_MODES = {QStringLiteral("color"), QStringLiteral("blur")};
constexpr double MIN_SPEED = 0.1;
constexpr double MAX_SPEED = 20.0;
constexpr double SPEED_PRESETS[] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};
constexpr double MAX_FADE = 60.0;
constexpr double MIN_TRANSITION = 0.1;
constexpr double MAX_TRANSITION = 3.0;
constexpr double DEFAULT_TRANSITION = 0.5;
constexpr double TRANSITION_TOUCH = 0.05;
inline const QStringList KEYFRAMED_PROPS = {QStringLiteral("pos_x"), QStringLiteral("pos_y"), QStringLiteral("scale"),
                                            QStringLiteral("rotation"), QStringLiteral("opacity")};
constexpr double KF_SNAP = 0.02;
constexpr double TIME_EPS = 1e-9;
// The largest time, in seconds, that a clip, marker or cue may hold (about 115 days): every sum the
// model and the renderers form from such times stays finite and fits their integer frame and
// millisecond counts. Files with clip times beyond it are refused; edits hold their times inside it.
constexpr double MAX_TIME = 1e7;
// The largest number an id may carry (15 digits). A counter that reaches it takes the lowest number
// no record uses, so a fresh id never breaks the rule the file reader applies.
constexpr long long MAX_ID_NUMBER = 999'999'999'999'999LL;

// `t` held to [-MAX_TIME, MAX_TIME]; a value that is not finite becomes `fallback`.
double hold_time(double t, double fallback = 0.0);
// Whether `id` is `prefix` and 1 to 15 decimal digits: the rule the file reader applies to stored
// media ("m"), clip ("c") and marker ("mk") ids.
bool valid_id(const QString& id, QLatin1String prefix);
// Every digit of an id, in order, read as one number ("mk12" gives 12, "mtext" gives 0).
long long id_number(const QString& id);

struct SizePreset {
    QString label;
    int width;
    int height;
};
struct AspectPreset {
    QString label;
    int aw;
    int ah;
};
struct ExportPreset {
    QString label;
    std::optional<int> width; // absent: the project's own size
    std::optional<int> height;
};

// Canvas sizes offered by the new-project and project-settings dialog.
extern const std::vector<SizePreset> PRESETS;
// Aspect ratios offered by the canvas commands and the project dialog.
extern const std::vector<AspectPreset> ASPECTS;
// Output sizes offered by the export dialog.
extern const std::vector<ExportPreset> EXPORT_PRESETS;

// A closed interval of times or values, lowest first; an unbounded end is an infinity.
struct Range {
    double lo;
    double hi;
};

// A project file, snapshot or record that cannot be used. The message names the problem.
class ProjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Records -------------------------------------------------------------------------------------

// One source file of the media library.
struct MediaItem {
    QString id;
    QString path;
    QString kind; // "video", "audio", "image" or "text"
    double duration = 0.0;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    bool has_audio = false;

    QString name() const; // last component of the path
    Json to_dict() const;
    static MediaItem from_dict(const Json& record); // throws ProjectError
};

struct KeyframeValue {
    QString name; // one of KEYFRAMED_PROPS
    double value;
};

// A point of keyframed motion at clip-local time `t`; values keep the order they were given in.
struct Keyframe {
    double t = 0.0;
    std::vector<KeyframeValue> values;

    Keyframe() = default;
    Keyframe(double t, std::vector<KeyframeValue> values); // drops names outside KEYFRAMED_PROPS

    std::optional<double> value(const QString& name) const;
    void set_value(const QString& name, double value); // ignored for names outside KEYFRAMED_PROPS
    bool has(const QString& name) const { return value(name).has_value(); }

    Json to_dict() const;
    static Keyframe from_dict(const Json& record); // throws ProjectError when "t" is missing
};

// One placed piece of media on a row. Sub-records whose rules live elsewhere are held as JSON maps.
struct Clip {
    QString id;
    QString media_id;
    int track = 0;
    double start = 0.0;
    double in_point = 0.0;
    double duration = 0.0;

    // Look fields, in their record order.
    double volume = 1.0;
    double opacity = 1.0;
    double brightness = 0.0;
    double contrast = 1.0;
    double saturation = 1.0;
    double temperature = 0.0;
    double tint = 0.0;
    double highlights = 0.0;
    double shadows = 0.0;
    double sharpen = 0.0;
    double blur = 0.0;
    double scale = 1.0;
    double pos_x = 0.5;
    double pos_y = 0.5;
    double rotation = 0.0;

    std::optional<Json> title; // present exactly on title clips
    std::vector<Keyframe> keyframes;
    Json animation = Json::object();
    Json filter = Json::object();
    Json color_curves = Json::object();
    double speed = 1.0;
    bool reverse = false;
    Json transition = Json::object();
    double fade_in = 0.0;
    double fade_out = 0.0;
    Json audio_processing = Json::object(); // in-memory form of AudioProcessingSettings (core/audio_processing.h)

    double end() const { return start + duration; }
    bool is_title() const { return title.has_value(); }

    // ---- timing: which source time plays when, and the audio fades
    double span() const { return duration * speed; } // seconds of source the clip plays
    bool retimed() const;
    double source_time(double t_clip) const;
    // The source second of the picture on screen at `t_clip` in a timeline of `fps` frames a second:
    // from the start of the clip's last frame on (and while that frame is held under the next clip's
    // transition) it is that last frame, never the first frame after the clip's out point. The result
    // is a seek time: the picture is the first source frame at or after it. A source of another frame
    // rate than the timeline (`media_fps`, 0 when unknown), or one played at another speed, is
    // sampled at the source frame nearest the time, as the export's frame-rate conversion does.
    double still_source_time(double t_clip, int fps, double media_fps = 0.0) const;
    struct Fades {
        double fade_in;
        double fade_out;
    };
    Fades fades() const; // scaled down together when they would not fit the clip
    double fade_gain(double t_clip) const;

    // ---- keyframed transform (values in KEYFRAMED_PROPS order where a full look is given)
    std::vector<KeyframeValue> interpolate(double t_clip) const; // only the properties some keyframe carries
    std::vector<KeyframeValue> props_at(double t_clip) const;    // all five, own values under the motion
    bool has_keyframes() const { return !keyframes.empty(); }
    double max_scale() const;

    // ---- keyframe editing. Keyframes are addressed by their index in the time-sorted list; an index
    // stays valid until the next call that adds or removes one. Lock checks are the caller's business.
    std::optional<int> keyframe_at(double t_clip, double tol = KF_SNAP) const;
    int set_keyframe(double t_clip, const std::vector<KeyframeValue>& values, double tol = KF_SNAP);
    std::optional<int> edit_at(double t_clip, const std::vector<KeyframeValue>& values);
    QString toggle_keyframe(double t_clip, double tol = KF_SNAP); // "added" or "removed"
    bool remove_keyframe(double t_clip, double tol = 0.05);
    std::optional<int> prev_keyframe(double t_clip) const;
    std::optional<int> next_keyframe(double t_clip) const;
    Range keyframe_limits(int kf) const; // (0, 0) for an index out of range
    bool move_keyframe(int kf, double new_t);
    void clear_keyframes() { keyframes.clear(); }
    // Keeps the motion attached to the picture after an edge moved by `shift` (old clip-local seconds).
    void rebase_keyframes(double shift, double new_duration);

    // The look fields by name, in record order; absent for other names.
    static const QStringList& look_fields();
    std::optional<double> look(const QString& name) const;
    bool set_look(const QString& name, double value);

    Json to_dict() const;
    static Clip from_dict(const Json& record); // throws ProjectError
    // Every field equal bit for bit (so both write the same record).
    bool same_record(const Clip& other) const;
    // The fields outside the title, the keyframes and the JSON sub-records equal bit for bit: for two
    // plain clips, the same as `same_record`.
    bool same_fields(const Clip& other) const;
    // No title, no keyframes and every JSON sub-record an empty map, as most clips are.
    bool plain() const;
    // Applies the constructor's normalisation to the optional fields (clamps, sorting).
    void normalize();
};

// A named, coloured point on the timeline.
struct Marker {
    QString id;
    double time = 0.0;
    QString label;
    QString color; // empty: the theme's accent colour

    Json to_dict() const;
    static Marker from_dict(const Json& record);
};

// One row of the timeline. `type` is set only in typed projects.
struct Track {
    QString name;
    QString kind; // "video" or "audio"
    QString type; // empty: no "type" key
    bool hidden = false;
    bool locked = false;
    bool muted = false;

    Json to_dict() const;
    static Track from_dict(const Json& record);
};

// A registered .cube file.
struct LutEntry {
    QString name;
    QString path;
};

// The default rows of a new project.
std::vector<Track> default_tracks(bool typed);

// Canvas size for an aspect ratio, keeping the short side; both sides even and at least 2.
struct CanvasSize {
    int width;
    int height;
};
CanvasSize canvas_size(int width, int height, int aw, int ah);
// "#rrggbb" in lower case, or `fallback` when the value is no colour.
QString normalize_color(const QString& value, const QString& fallback = QStringLiteral("#000000"));

// The row a voiceover goes on, and whether it had to be made.
struct VoiceoverRow {
    int index;
    bool created;
};

// Where one clip lands in a slot plan.
struct PlannedStart {
    QString clip_id;
    double start;
};

// The timeline edge an edge gesture works on.
enum class Side { Left, Right };

// Timeline seconds by which a clip's edges can still be pulled outwards before its source runs out.
struct SourceRoom {
    double head;
    double tail;
};

// ---- Transitions, speed and fades: vocabulary and record normalisers -----------------------------

struct TransitionChoice {
    QString name;
    QString label;
};
// The transition names in gallery order with their labels; each name is also an In animation.
extern const std::vector<TransitionChoice> TRANSITIONS;
bool is_transition_name(const QString& name);

// The transition record as a clip holds it: empty, or {"type", "dur"} plus "overlap" when one was stored.
// Both lengths are kept within MIN_TRANSITION..MAX_TRANSITION, and an "overlap" beyond "dur" raises "dur"
// to it instead of being cut back, so the length a dragged handle showed survives saving and undo.
Json clean_transition(const Json& transition);
// A speed within MIN_SPEED..MAX_SPEED; anything that is no number gives 1.0.
double clamp_speed(double speed);
double clamp_speed(const Json& speed);
// A fade length within 0..MAX_FADE; anything that is no number (NaN included) gives 0.
double clamp_fade(double seconds);
double clamp_fade(const Json& seconds);

// A transition that plays: the clip it starts from and its length in seconds.
struct ActiveTransition {
    const Clip* from;
    double length;
};

// ---- Timeline queries for rendering: answer types --------------------------------------------------

// Where a picture sits on the frame, as fractions of the frame: centre and size.
struct FitBox {
    double x;
    double y;
    double width;
    double height;
};

// What is painted for a clip: the clip itself, or a copy whose animation carries the transitions it
// takes part in. A copy is for painting and export only; it is not part of the document.
class RenderedClip {
public:
    static RenderedClip original(const Clip& clip) { return RenderedClip(&clip, std::nullopt); }
    static RenderedClip copy(Clip clip) { return RenderedClip(nullptr, std::move(clip)); }
    const Clip& clip() const { return _copy ? *_copy : *_original; }
    const Clip* operator->() const { return &clip(); }
    bool copied() const { return _copy.has_value(); }

private:
    RenderedClip(const Clip* original, std::optional<Clip> copy) : _original(original), _copy(std::move(copy)) {}

    const Clip* _original;
    std::optional<Clip> _copy;
};

// Why a media item cannot be pointed at another file.
enum class RelinkRefusal {
    none,
    unknown_media, // no such item, or the title placeholder
    same_file,     // it already names that file
    kind_differs,  // an audio file for a video item, say: its clips sit on rows of the old kind
    no_sound,      // clips on audio rows play the item's sound, and the file has none
    too_short,     // the clips play further into the source than the file lasts
};

// ---- The document --------------------------------------------------------------------------------

// The editable timeline document. It has no user-interface dependency and no locks: it is read and
// edited on the interface thread only. Edit operations answer whether they changed anything; a refused
// edit changes nothing. Fields are public for reading; only the operations change them.
// Copies are made through snapshots (`snapshot` / `from_snapshot`), never by copying the object.
class Project {
public:
    static constexpr double CUT_TOL = 0.06;

    explicit Project(int width = 1920, int height = 1080, int fps = 30, bool typed = false);
    Project(Project&&) = default;
    Project& operator=(Project&&) = default;
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    int width = 1920;
    int height = 1080;
    int fps = 30;
    QString bg_mode = QStringLiteral("color");
    QString bg_color = QStringLiteral("#000000");
    bool typed = false;
    std::vector<Track> tracks;
    std::vector<LutEntry> luts;
    std::vector<std::unique_ptr<Clip>> clips;
    std::vector<Marker> markers;   // kept sorted by (time, id)
    std::vector<Caption> captions; // kept sorted by (start, end)

    // ---- media library (insertion order)
    const std::vector<MediaItem>& media() const { return _media; }
    const MediaItem* media_item(const QString& id) const;
    // Adds or replaces the item with the same id; returns it.
    const MediaItem& put_media(MediaItem item);
    // Removes the item and every clip that uses it, on every row and regardless of locks.
    bool remove_media(const QString& id);
    // The seconds of its source that the clips of a media item reach into (0 for stills and unused media).
    double source_used(const QString& media_id) const;
    // Why pointing a media item at another file, described by `replacement` (its path and probed facts),
    // would break the clips that use it; `none` when it would not.
    RelinkRefusal relink_refusal(const QString& media_id, const MediaItem& replacement) const;
    // Points a media item at another file: the path and probed facts of `replacement`, the id kept, so
    // every clip of that media follows, and so do the items of the same file that the new one can
    // stand in for (the sound detached from a video). Refused unchanged for every reason
    // `relink_refusal` names.
    bool relink_media(const QString& media_id, const MediaItem& replacement);

    // ---- clips
    Clip* clip(const QString& id);
    const Clip* clip(const QString& id) const;
    // Appends a clip (which must have an unused id) and returns it.
    Clip* add_clip_record(Clip clip);

    // ---- canvas
    void set_canvas(int aw, int ah);
    // The frame size and rate as given; refuses a side or a rate below 1.
    bool set_format(int width, int height, int fps);
    void set_background(const QString& mode, const std::optional<QString>& color = std::nullopt);

    // ---- ids
    QString _new_id(const QString& prefix);
    QString new_media_id() { return _new_id(QStringLiteral("m")); }

    double duration() const;

    // ---- tracks: switches and facts (an index out of range reads as off, false or absent)
    bool track_hidden(int i) const;
    bool track_locked(int i) const;
    bool track_muted(int i) const;
    bool clip_locked(const QString& clip_id) const;
    bool set_track_flag(int i, const QString& key, bool value);
    bool toggle_track_flag(int i, const QString& key);
    bool track_has_sound(int i) const;
    int video_track_count() const;
    bool track_is_empty(int i) const;
    bool track_accepts(int i, const QString& media_kind) const;
    std::optional<int> first_track_for(const QString& media_kind) const;
    std::optional<int> main_picture_track() const;

    // ---- tracks: changes. Rows keep picture rows above audio rows, clips follow their rows, and the
    // names are rewritten after every change in number or order.
    int insert_track(int index, const QString& kind);
    int add_video_layer(bool above = true);
    int add_audio_track();
    bool can_remove_track(int i) const;
    bool remove_track(int i);
    bool move_track(int i, int delta);
    bool reorder_track(int src, int dst);
    int remove_empty_tracks();
    VoiceoverRow voiceover_track(double start);
    bool pack_main();
    void renumber_tracks();

    // ---- tracks: free space and layer choice; `ignore` is a clip left out of the test
    bool is_free(int track, double start, double duration, const std::optional<QString>& ignore = std::nullopt) const;
    bool covered_above(int track, double start, double duration,
                       const std::optional<QString>& ignore = std::nullopt) const;
    // `automatic`: nobody chose a row (import, double-click, Add Title, paste).
    int find_layer(const QString& kind, std::optional<int> preferred, double start, double duration,
                   const std::optional<QString>& ignore = std::nullopt, bool automatic = false);
    int new_layer(const QString& kind, std::optional<int> near_track = std::nullopt, double start = 0.0,
                  double duration = 0.0);
    std::optional<int> _lane_track(const QString& kind, int track);
    double resolve_start(int track, double start, double duration,
                         const std::optional<QString>& ignore = std::nullopt) const;

    // ---- placing, moving and deleting clips. Clips of one row never overlap afterwards.
    // Gives the item a fresh id when it has none. Refused (null) when a given id breaks the id rule or
    // is taken, or the duration is not a number; the duration is held to [0, MAX_TIME].
    const MediaItem* add_media(MediaItem item);
    // Never refuses: some row is always found or made. The media id must exist.
    Clip* place_clip(const QString& media_id, std::optional<int> track = std::nullopt, double start = 0.0,
                     std::optional<double> duration = std::nullopt, double in_point = 0.0);
    std::optional<int> _cut_track(const QString& kind, std::optional<int> track, double t) const;
    double insert_gap(int track, double t, double duration, const std::optional<QString>& ignore = std::nullopt,
                      bool all_tracks = true);
    void move(const QString& clip_id, int track, double start);
    // Every other clip of the target row and the dragged clip with their new starts; absent when the spot is free.
    std::optional<std::vector<PlannedStart>> reorder_plan(const QString& clip_id, int track, double start) const;
    Range group_move_limits(const QStringList& clip_ids) const;
    bool move_many(const QStringList& clip_ids, double delta);
    // Clips on locked rows stay. With `ripple` the rest of each row closes up.
    void delete_clips(const QStringList& clip_ids, bool ripple = false);

    // ---- cutting, trimming, ripple and slip. Each limits function is what its edit stops at; they
    // expect an existing clip and answer (0, 0) for an unknown one. Still clips have unbounded limits.
    Clip* split(const QString& clip_id, double t); // the new right-hand part, or null when refused
    Range trim_limits(const QString& clip_id) const;
    // Where a trim of `side` towards `edge` stops: inside trim_limits and MIN_CLIP from the other edge,
    // the neighbour winning over the shortest length. The trims and the trim drag both stop here.
    double trim_edge(const QString& clip_id, Side side, double edge) const;
    bool trim_left(const QString& clip_id, double new_start); // true when the clip changed
    bool trim_right(const QString& clip_id, double new_end);
    Range ripple_limits(const QString& clip_id, Side side) const;
    double ripple_trim(const QString& clip_id, Side side, double edge); // shift of the later clips
    Range slip_limits(const QString& clip_id) const;
    bool slip(const QString& clip_id, double in_point);
    // The clip as a trim of its `side` edge to `edge` leaves it (start, length and the source it plays
    // from), the project unchanged; with `ripple` the start stays, as `ripple_trim` keeps it. `edge` is
    // taken as given: the caller has already held it to the limits. Empty for an unknown clip.
    std::optional<Clip> trimmed_clip(const QString& clip_id, Side side, double edge, bool ripple = false) const;
    SourceRoom _source_room(const Clip& clip, const MediaItem& media) const;
    static void _trim_head(Clip& clip, const MediaItem& media, double delta);
    static void _trim_tail(Clip& clip, const MediaItem& media, double new_duration);

    // ---- file format
    Json to_dict() const;
    static Project from_dict(const Json& record); // throws ProjectError
    std::string snapshot() const;
    static Project from_snapshot(const std::string& text); // throws ProjectError
    // The same text and the same project, reusing the clip records `cache` has written or read before;
    // the snapshot shares them with the other snapshots made through the cache.
    Snapshot snapshot(ClipTextCache& cache) const;
    // A `donor` about to be replaced (undo's current project) gives up its clip objects where an equal
    // clip is read at the same place in the list, instead of a copy being made; it keeps all of them
    // when reading fails.
    static Project from_snapshot(const std::string& text, ClipTextCache& cache,
                                 Project* donor = nullptr); // throws ProjectError
    // The project of a snapshot made through `cache`: the clips of its records are taken as they are,
    // without reading their texts again.
    static Project from_snapshot(const Snapshot& snapshot, ClipTextCache& cache,
                                 Project* donor = nullptr); // throws ProjectError
    std::string file_text() const;                          // the saved form
    void save(const QString& path) const;                   // throws ProjectError
    static Project load(const QString& path);               // throws ProjectError

    // ---- looks: registered LUT files and clip filters (rules in core/filters.h)
    // Registers a .cube file by its absolute path after checking it; the existing entry when that path
    // is registered already. Throws LutError (core/filters.h) and registers nothing for a bad file.
    LutEntry add_lut(const QString& path);
    // Gives a clip the normalised filter {name, lut, intensity}, or none when `name` is absent. False
    // for a missing clip, a locked row, a title clip, or no change.
    bool set_filter(const QString& clip_id, const std::optional<QString>& name, double intensity = 1.0,
                    const std::optional<QString>& lut = std::nullopt);

    // ---- colour curves and audio processing (core/project/tools.cpp; rules in core/color_curves.h and
    // core/audio_processing.h)
    // Gives a video or image clip these curves: the empty map when all four are identities, else their
    // record form. False for a missing clip, a locked row, a title or sound-only clip, or no change.
    bool set_color_curves(const QString& clip_id, const ColorCurves& curves);
    // Stores the normalised settings on a clip that makes sound. False for a missing clip, a locked
    // row, a clip without sound, or no change.
    bool set_audio_processing(const QString& clip_id, const AudioProcessingSettings& settings);

private:
    // The record's keys before "clips" and after it, in record order.
    Json _head_dict() const;
    Json _tail_dict() const;
    // from_dict, with the clips of the records that `reused` names (by position in "clips") taken from
    // `donor` when it holds an equal one at that place, else copied, instead of read.
    static Project _from_dict(const Json& record, const std::vector<const ClipRecordText*>* reused, Project* donor);
    void reindex_media();
    void validate_references() const; // throws ProjectError
    void reset_id_counter();

    std::vector<MediaItem> _media;
    QHash<QString, int> _media_index;
    // Position of each clip id in `clips`. Every hit is checked against the list, so edits of the list
    // never make it wrong; a stale entry only costs one rebuild.
    mutable QHash<QString, int> _clip_index;
    long long _next_id = 1;

    // ---- titles, markers, caption cues and clip animations (core/project/titles.cpp, markers.cpp, animations.cpp)
public:
    // Adds a title clip on "mtext" (created on demand) with TITLE_DEFAULTS overlaid by `style`. On a
    // given row that takes text it goes to the nearest free start; otherwise exactly at `start` on the top
    // layer when that is free (and, typed, nothing above covers it), else on a new layer. Never null.
    Clip* add_title(double start, double duration = TEXT_DEFAULT_DURATION, std::optional<int> track = std::nullopt,
                    const Json& style = Json::object());
    // Lays the given keys over the title map; false for a missing clip, a clip that is no title, a locked row.
    bool set_title(const QString& clip_id, const Json& style);

    // A new marker (time at least 0) with the given id when that id is a free "mk" id, else a fresh one.
    Marker add_marker(double time, const QString& label = {}, const QString& color = {},
                      const std::optional<QString>& marker_id = std::nullopt);
    const Marker* marker(const QString& marker_id) const;
    // Sets the given values (time clamped to at least 0); true when anything differs.
    bool update_marker(const QString& marker_id, std::optional<double> time = std::nullopt,
                       const std::optional<QString>& label = std::nullopt,
                       const std::optional<QString>& color = std::nullopt);
    bool remove_marker(const QString& marker_id);

    // Replaces the caption cues, validated (SrtError leaves the old cues) and sorted by (start, end).
    const std::vector<Caption>& set_captions(const std::vector<Caption>& cues);
    const std::vector<Caption>& set_captions(const Json& records); // caption records
    // Reads an SRT file (SrtError, FileError) and replaces the cues only when the whole file reads.
    const std::vector<Caption>& import_srt(const QString& path, bool strict = true);
    // Writes the stored cues (not the title clips made from them) as SRT; returns the text. FileError.
    QString export_srt(const QString& path) const;

    // Sets or clears (empty name) one animation slot of a clip; false when the clip is missing or locked,
    // the slot is unknown, the name is not a preset of that slot, or nothing changes.
    bool set_animation(const QString& clip_id, const QString& slot, const QString& name,
                       std::optional<double> duration = std::nullopt);
    bool clear_animation(const QString& clip_id);
    // Gives the preset in a slot another curve; false when the clip is missing or locked, the slot holds
    // no preset, the curve is unknown, or nothing changes.
    bool set_animation_easing(const QString& clip_id, const QString& slot, const QString& easing);

    // ---- transitions, speed and fades (core/project/transitions.cpp, retiming.cpp)
    // A transition is virtual: the two clips stay back to back; for its first seconds the incoming clip
    // plays the transition as its In animation over the outgoing clip, held on its last frame.
public:
    // The picture clip a transition into `clip` starts from: on the same row, ending within
    // TRANSITION_TOUCH of its start, the nearest end winning. Null for titles and non-picture clips.
    const Clip* transition_prev(const Clip& clip) const;
    // The clip the transition starts from and the length it plays; absent without both.
    std::optional<ActiveTransition> active_transition(const Clip& clip) const;
    // The stored length ("overlap", else "dur") capped at the clip's duration; 0 without a transition.
    double transition_overlap(const Clip& clip) const;
    // Handle lengths the timeline may drag to: from MIN_TRANSITION up to the shorter of the two clips,
    // and never beyond MAX_TRANSITION, the longest a record holds. (0, 0) for a missing clip or one
    // without a transition.
    Range transition_limits(const QString& clip_id) const;
    // The handle drag: stores "overlap" clamped into transition_limits; "dur" rises with it.
    bool set_transition_overlap(const QString& clip_id, double overlap);
    // The clip whose active transition starts from `clip`, or null.
    const Clip* transition_next(const Clip& clip) const;
    // Seconds the last frame of `clip` stays on screen after its end, under the next clip's transition.
    double hold_after(const Clip& clip) const;
    // Clips that have ended at t but are still shown under an incoming transition, in clip-list order.
    std::vector<const Clip*> held_clips_at(double t) const;
    // Sets (a transition name) or removes (no name) the transition into a picture clip. False for a
    // missing clip, a locked row, a title or non-picture clip, an unknown name, or no change.
    bool set_transition(const QString& clip_id, const std::optional<QString>& name,
                        std::optional<double> duration = std::nullopt, std::optional<double> overlap = std::nullopt);

    // The clip exists and plays a source range (not a still).
    bool can_retime(const QString& clip_id) const;
    // The fastest speed that keeps the clip at least MIN_CLIP long; MAX_SPEED for a missing clip.
    double max_speed(const QString& clip_id) const;
    // Keeps the source piece and changes the length; later clips of the row move on when it grows.
    bool set_speed(const QString& clip_id, double speed);
    bool set_reverse(const QString& clip_id, bool flag);
    // The clip has sound: audio media, or video with audio.
    bool can_fade(const QString& clip_id) const;
    // `which` is "in" or "out" (anything else is a programming error: std::invalid_argument). The two
    // fades never overlap; values below 0.01 s become 0, others are rounded to the millisecond.
    bool set_fade(const QString& clip_id, const QString& which, double seconds);

    // ---- timeline queries for rendering (core/project/queries.cpp)
    // A clip is at t when start <= t < end. Lists are bottom layer first unless said otherwise. These
    // are read many times a second during playback; each is one pass over the clip list that tests
    // times before anything dearer, so no cache needs dropping after an edit.
public:
    // The clips of a row sorted by start (stable), without the one named `ignore`.
    std::vector<const Clip*> track_clips(int track, const std::optional<QString>& ignore = std::nullopt) const;
    // The first clip in clip-list order on the row that is at t.
    const Clip* clip_at(int track, double t) const;
    // The topmost picture clip (no title) at t on a visible picture row.
    const Clip* top_video_clip_at(double t) const;
    // The picture's box on the frame, from its own position and scale or, with `t_clip`, its keyframes.
    FitBox fit_box(const Clip& clip, std::optional<double> t_clip = std::nullopt) const;
    // Picture clips seen at t (with those held under a transition when `held`), bottom layer first.
    std::vector<const Clip*> video_clips_at(double t, bool include_hidden = false, bool held = true) const;
    // Everything painted at t, titles included, held clips included, hidden rows left out; bottom first.
    std::vector<const Clip*> visual_clips_at(double t) const;
    RenderedClip render_clip(const Clip& clip) const;
    // `visual_clips_at(t)` with each clip through `render_clip`, in the same order: what one frame
    // paints, in two passes over the clip list however many clips are painted.
    std::vector<RenderedClip> rendered_clips_at(double t) const;
    // The imported media, in library order, without the title placeholder.
    std::vector<MediaItem> library() const;
    // Every clip that makes sound at t, top row first; hidden rows still sound, muted rows do not.
    std::vector<const Clip*> audible_clips_at(double t) const;

    // ---- clipboard, audio detach and freeze frames (core/project/clipboard.cpp)
public:
    // The copy buffer {"clips": records sorted by (start, row), "media": {id: record}}, an independent
    // copy; absent when none of the ids names a clip.
    std::optional<Json> copy_clips(const QStringList& clip_ids) const;
    // Pastes the buffer so its earliest clip starts at t (at least 0), keeping the spacing and, where
    // free, the rows; transitions are dropped. Returns the new clips in buffer order. Throws
    // ProjectError and pastes nothing when a record of the buffer cannot be read.
    std::vector<Clip*> paste_clips(const Json& buffer, double t);
    // The media item a pasted clip uses, added from `record` when the project has no match; absent
    // when the record cannot be read as a media record.
    std::optional<QString> _paste_media(const QString& media_id, const Json& record);
    // The clip is on an unlocked row, has video media with sound and a volume above 0.
    bool can_detach_audio(const QString& clip_id) const;
    // A new audio clip with the sound of a video clip, which is silenced; null when refused.
    Clip* detach_audio(const QString& clip_id);
    // The video clip whose frame a freeze at t captures (both ends of a clip count), `prefer` first.
    const Clip* freeze_source(double t, const std::optional<QString>& prefer = std::nullopt) const;
    // The still written from `clip_id` at t placed as a clip with the source's look at t; null for an
    // unknown source clip.
    Clip* add_freeze_frame(const QString& clip_id, double t, const QString& image_path,
                           double duration = FREEZE_DURATION);
};

} // namespace qv
