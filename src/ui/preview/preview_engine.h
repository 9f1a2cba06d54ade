#pragma once

#include "core/ffmpeg_tools/preview_commands.h"
#include "core/mixer.h"
#include "core/project.h"
#include "ui/preview/decoder_streams.h"
#include "ui/preview/sound_output.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

namespace qv {

class Project;
struct Clip;
struct MediaItem;
class PreviewView;

// Plays the timeline on a PreviewView: one FFmpeg decoder per running picture layer, up to MAX_AHEAD
// more pre-started for the clips that begin within LOOKAHEAD seconds, one per audible clip, and single
// stills (with a small cache) while paused, scrubbing or starting. The clock waits ("starting") until
// the streams due now are ready (START_WAIT at the most). Interface thread only, and it never waits for
// a decoder: stopped streams are kept until their threads end. The project is read, never kept across
// `set_project` calls.
class PreviewEngine : public QObject {
    Q_OBJECT
public:
    static constexpr double LOOKAHEAD = 4.0;
    static constexpr int MAX_AHEAD = 4;
    static constexpr double SYNC_EVERY = 0.12;
    static constexpr double EMIT_EVERY = 1.0 / 30.0;
    static constexpr int TICK_MS = 6;
    static constexpr int SETTLE_MS = 70;
    static constexpr double START_WAIT = 2.0;
    static constexpr double FAILURE_RETRY = 2.0; // a failed stream is tried again after this many seconds
    // Sound streams that begin this close after the playhead must be ready before the clock starts.
    static constexpr double SOUND_LEAD_WINDOW = 0.05;
    static constexpr int STILL_CACHE = 32;
    // Seeks this close after each other, paused and forward, are scrubbing: the layers then read their
    // stills from a decoder running forward from the playhead (a feed) instead of one FFmpeg per still,
    // as reading on costs far less than seeking back to a keyframe for every still. While the seeks go
    // on, a feed that falls behind shows its frames in the meantime and starts over at the playhead
    // only beyond FEED_RESTART seconds; once they are quiet, a feed more than FEED_REACH seconds behind
    // hands its layer to the still thread, and every feed stops after FEED_IDLE_MS.
    static constexpr int SCRUB_GAP_MS = 250;
    static constexpr double FEED_REACH = 1.0;
    static constexpr double FEED_RESTART = 8.0;
    static constexpr int FEED_IDLE_MS = 1000;
    static constexpr int MAX_PREVIEW_FPS = 30;
    static constexpr int STOP_WAIT_MS = 2000;
    // The clock follows the sound the device has played: a device starts playing some milliseconds
    // after its first write, which would otherwise put the picture that much ahead for the whole run.
    // Each tick closes this share of the gap, by at most SOUND_FOLLOW_STEP seconds, and the clock never
    // moves more than SOUND_FOLLOW_MOST in all, so a device that stalls cannot hold the picture back.
    static constexpr double SOUND_FOLLOW_GAIN = 0.02;
    static constexpr double SOUND_FOLLOW_STEP = 0.0005;
    static constexpr double SOUND_FOLLOW_MOST = 0.1;
    // How far the written sound runs ahead of the clock at least (a device with a larger buffer is kept
    // full), the longest block mixed at once, the most writes in one tick, and the share of the device
    // buffer free at which late sources are no longer waited for.
    static constexpr double SOUND_LEAD = QtSoundOutput::BUFFER_SECONDS;
    static constexpr double SOUND_BLOCK_SECONDS = 0.1;
    static constexpr int SOUND_WRITES_PER_TICK = 16;
    static constexpr double STARVING_FREE = 0.75;
    // Waiting decoders kept at most: picture (two for each layer at the playhead: its stills after a seek
    // take one each, and playing soon after takes another before replacements are started) and sound.
    static constexpr int WARM_PICTURES = 8;
    // Frames a layer decodes ahead while playback starts: layers that have their first frame leave the
    // processor to those that do not, so the clock starts as soon as the slowest one has its first.
    static constexpr int STARTING_FRAMES = 2;
    static constexpr int WARM_SOUNDS = 4;
    // Picture layers that decode together take one decoder thread each up to this size: FFmpeg's own
    // threads hold back a decoder's first frame until every one of them has a frame, and the decoders
    // share the processor among themselves already. A larger picture needs them to keep up.
    static constexpr int SHARED_DECODE_PIXELS = 1920 * 1088;

    explicit PreviewEngine(PreviewView* view, QObject* parent = nullptr);
    ~PreviewEngine() override;

    // Adopts a project (after loading, undo, or any edit). `reset` drops the cached stills and, while
    // playing, restarts every stream; a change of preview size or frame rate does the same.
    void set_project(const Project* project, bool reset = false);
    // The document was replaced (open, new, recovery): clip and media ids start again, and a file may
    // have changed on disk since, so nothing decoded for the previous one is shown or reused.
    void forget_document();
    // Re-applies the current time after an edit, keeping the play state.
    void refresh();
    void play();
    void pause();
    void toggle() { _playing ? pause() : play(); }
    void seek(double t);
    // Silences or restores the sound output; the picture keeps playing.
    void set_muted(bool muted);
    bool muted() const { return _muted; }
    // Playback was asked for and the clock still waits for its streams.
    bool is_starting() const { return _playing && _starting; }
    // Longest side of the decoded frame (the playback-quality setting); the export is unaffected.
    void set_quality(int limit);
    int limit() const { return _limit; }
    // A proxy was made or deleted, or the proxy switch changed. Applied at once while paused; while
    // playing it waits for the next hard start so playback never hitches.
    void proxies_changed();
    // Heavy video plays from its proxy in `folder` when `use` is set and the proxy exists; a change is
    // a `proxies_changed`.
    void set_proxies(bool use, const QString& folder);
    bool use_proxies() const { return _use_proxies; }
    const QString& proxy_dir() const { return _proxy_folder; }
    // Stops every decoder and the still worker and waits (bounded) for their threads; the engine does
    // nothing afterwards.
    void shutdown();

    // Shows `clip` (a copy with the timing a trim drag shows) alone at its first frame, or its last
    // with `last`: the frame at the dragged edge. Pauses playback. A clip with no picture shows the
    // playhead's frame. `end_edge` goes back to the playhead's frame.
    void show_edge(const Clip& clip, bool last);
    void end_edge();
    // The source second of the edge frame shown or on its way; none outside a trim.
    std::optional<double> edge_source() const { return _edge_source; }

    bool playing() const { return _playing; }
    double time() const { return _time; }
    bool clock_running() const { return _playing && !_starting && !_hold; }
    // How the sound device is opened (tests hand in a recording output); a factory that gives nothing,
    // or an output that does not open, plays the picture silently.
    void set_sound_output_factory(SoundOutputFactory factory) { _sound_factory = std::move(factory); }
    bool silent() const { return !_sound; }
    // The format the mixer and every sound stream run at: the sound device's own once it is open.
    SoundFormat sound_format() const { return {_mixer.rate(), _mixer.channels()}; }
    // Timeline time of the sound the device plays out now, when it can tell.
    std::optional<double> sound_time() const;
    // Counters the tests and the benchmark read.
    struct Stats {
        int frames_shown = 0;
        int stream_starts = 0;  // picture decoders started, pre-started ones included
        int sound_starts = 0;   // sound decoders started
        int hand_overs = 0;     // picture streams handed on to the clip that continues theirs
        int cold_starts = 0;    // reconciliations while playing that had to start a stream cold
        int sound_restarts = 0; // the sound device restarted at the playhead
        int still_requests = 0;
        int feed_starts = 0; // decoders started to feed a scrubbed layer its stills
        int cache_hits = 0;
        int warm_runs = 0;             // decoders that ran on a waiting process (stills not counted)
        double first_frame_after = -1; // seconds from play to the first picture shown
        double sound_lead_min = 1e9;   // written sound minus clock, seconds, while playing
        double sound_lead_max = -1e9;
        int sound_blocks = 0;         // writes handed to the sound output
        long long sound_frames = 0;   // sample frames mixed and handed to it
        int frames_due = 0;           // frame slots of running picture layers that came due
        double worst_gap = 0.0;       // longest wait between two pictures of one layer, past one frame
        double seek_still_after = -1; // seconds from the last seek to its first still
        double longest_tick = 0.0;    // seconds
        // Sound played out minus the time of the picture shown, seconds, sampled at every shown frame
        // while the clock runs with a device that reports its position.
        int av_samples = 0;
        double av_offset_sum = 0.0;
        double av_offset_min = 1e9;
        double av_offset_max = -1e9;
    };
    const Stats& stats() const { return _stats; }
    int running_streams() const { return static_cast<int>(_streams.size()); }
    // Every layer on screen shows the still it wants (none is still being decoded).
    bool stills_settled() const;
    // Clips whose picture decoders were started ahead of their start.
    QStringList prestarted_clips() const;
    // Stopped streams whose threads have not ended yet.
    int stopped_threads() const { return static_cast<int>(_stopped.size()); }
    // Decoders waiting to be told what to decode.
    int warm_idle() const { return _warm.idle(); }

signals:
    void timeChanged(double t);
    void playingChanged(bool playing);
    void message(const QString& text);
    void stillShown(const QString& clip_id);

private:
    struct Layer {
        std::unique_ptr<VideoStream> stream;
        QString path; // the file it decodes
        QString clip_id;
        QString run_key; // what the stream decodes, whichever clips it is cut into (_video_run)
        long long due = 0;
        double last_shown = -1;
    };
    struct Voice {
        std::unique_ptr<AudioStream> stream;
        std::unique_ptr<MixSource> source;
        QString path;
        QString clip_id;
        QString run_key;                // as Layer's (_sound_run)
        QHash<QString, QString> covers; // clips this stream plays on into: clip id to sound key
    };
    // A clip and the clips that continue it seamlessly (same media on the same row, each starting where
    // the last ended and reading on from where it stopped): one decoder plays them all, so a razor cut
    // costs no new FFmpeg. `covers` maps the continuing clips to their keys.
    struct Run {
        QString key;
        QHash<QString, QString> covers;
        double end = 0.0;
        Clip::Fades fades{0.0, 0.0}; // sound: fade-in of the first clip, fade-out of the last
    };
    struct Wanted {
        QString clip_id;
        QString key;
        QString path;
        QString kind;
        double src = 0.0;
        int w = 0;
        int h = 0;
        const Clip* clip = nullptr;
    };
    // What a file was when a stream of it failed: a change of either is worth another try.
    struct FileStamp {
        qint64 size = -1; // -1: missing
        qint64 modified_ms = -1;
        bool operator==(const FileStamp& other) const { return size == other.size && modified_ms == other.modified_ms; }
    };
    struct Failure {
        QString text;
        FileStamp stamp;
        QElapsedTimer since;
    };
    struct CachedStill {
        QString key;
        QImage image;
    };
    // Frames from `first` on of one layer's picture, decoded forward for scrubbing; the still key of
    // frame n is head + n + tail.
    struct Feed {
        std::unique_ptr<VideoStream> stream;
        QString clip_id;
        QString head;
        QString tail;
        long long first = 0;
        long long next = 0; // frame number of the next frame it delivers
    };

    void _tick();
    void _settled();
    void _hard_start();
    void _resync();
    void _enter_starting();
    bool _streams_ready() const;
    void _report(bool force);
    // Starts, keeps and stops the decoders the playhead at t needs; true when it must wait for one
    // that has only just started.
    bool _reconcile(double t);
    bool _reconcile_sound(double t);
    std::vector<double> _window_times(double t0, double t1) const;
    double _next_boundary(double t) const;
    static FileStamp _stamp(const QString& path);
    // Whether a stream of `key` that failed is not to be tried again yet: its file is as it was and the
    // back-off has not passed.
    bool _refused(const QString& key, const QString& path) const;
    // Records a failure; its message is shown unless the same failure of the same file was shown.
    void _record_failure(const QString& key, const QString& path, const QString& name, const QString& text);
    bool _start_layer(std::vector<Layer>& into, const Clip& clip, double t);
    void _stop_layer(Layer& layer);
    void _stop_voice(Voice& voice);
    void _stop_all();
    void _stop_voices();
    void _forget_finished();
    void _show_stills();
    void _ensure_still(const Wanted& w);
    void _request_still(const Wanted& w);
    void _forget_hidden(const QSet<QString>& shown_clips);
    void _on_still(const QString& slot, const QString& key, const QByteArray& raw);
    // Caches a decoded still and hands it to every layer waiting for its key; `stand_in`: the still of
    // `slot` may show while that layer waits for a later one.
    void _store_still(const QString& slot, const QString& key, const QImage& image, bool stand_in);
    void _hand_still(const QString& slot, const QString& key, const QImage& image);
    void _stills_from_streams();
    bool _feed_serves(const Wanted& w);
    void _start_feed(const Wanted& w);
    void _pump_feeds();
    void _stop_feeds();
    std::optional<Wanted> _wanted(const Clip& clip, double t) const;
    QString _stream_key(const Clip& clip) const;
    QString _stream_look(const Clip& clip) const;
    PixelSize _decode_size(const Clip& clip) const;
    int _decoder_threads(const MediaItem& media, double t) const;
    const Clip* _continuing(const Clip& clip) const;
    Run _video_run(const Clip& clip) const;
    Run _sound_run(const Clip& clip) const;
    QString _voice_look(const Clip& clip) const;
    void _hand_over(Layer& layer, const Clip& next);
    void _feed_sound(double t);
    void _restart_sound(double t);
    void _close_sound();
    QString _voice_key(const Clip& clip) const;
    QString _source(const MediaItem& media) const;
    QString _picture_source(const MediaItem& media, const PixelSize& size) const;
    void _apply_proxy_change();
    // Asks the pool for enough waiting decoders for what plays at the playhead, and to learn the files.
    void _prepare_warm();

    PreviewView* _view;
    const Project* _project = nullptr;
    WarmPool _warm; // outlives every stream and the still thread, which take processes from it
    StillWorker _stills;
    QTimer _timer;
    QTimer _settle;
    QElapsedTimer _clock;         // base_m: monotonic time the clock last (re)started
    QElapsedTimer _start_request; // when the clock began waiting for its streams
    QElapsedTimer _last_sync;
    QElapsedTimer _last_emit;
    QElapsedTimer _since_play;
    QElapsedTimer _since_seek;
    std::vector<Layer> _streams; // running picture decoders
    std::vector<Layer> _next;    // pre-started picture decoders of clips that have not begun
    std::vector<Voice> _voices;
    std::vector<std::unique_ptr<DecoderStream>> _stopped;
    SoundOutputFactory _sound_factory = [] { return std::unique_ptr<SoundOutput>(new QtSoundOutput()); };
    std::unique_ptr<SoundOutput> _sound;
    bool _sound_tried = false; // this play asked the factory already
    bool _muted = false;
    Mixer _mixer{48000, 2};
    long long _frontier = 0;    // mixer frame (frame 0 at timeline time 0) up to which sound was mixed
    double _sound_origin = 0.0; // timeline time of the first sound written since the device (re)started
    QByteArray _sound_tail;     // mixed bytes the device has not taken yet
    bool _sound_written = false;
    bool _in_device_call = false;
    QHash<QString, QString> _shown;      // clip id -> still key on screen
    QHash<QString, QString> _want_still; // clip id -> still key the layer waits for or shows
    QHash<QString, QString> _on_screen;  // clip id -> still key of the image the view shows now
    // clip id -> still keys asked of the still thread for this document since the layer last showed
    // the still it wanted: only these may stand in while it waits.
    QHash<QString, QSet<QString>> _asked;
    std::deque<CachedStill> _cache; // least recently used first
    std::vector<Feed> _feeds;
    QTimer _feed_timer;
    QElapsedTimer _last_seek;
    double _last_seek_t = 0.0;
    bool _scrubbing = false;         // the seek being applied continues a forward scrub
    QHash<QString, Failure> _failed; // stream key -> its last failure, whose message was shown
    Stats _stats;
    double _time = 0.0;
    std::optional<double> _edge_source;
    double _clock_base = 0.0;  // base_t
    double _clock_shift = 0.0; // seconds the clock moved to follow the sound since it started
    double _next_sync = 0.0;
    bool _playing = false;
    bool _starting = false;
    bool _hold = false;
    bool _shut = false;
    int _limit = PREVIEW_LIMIT;
    PixelSize _preview{960, 540};
    int _pfps = 30;
    bool _use_proxies = false;
    QString _proxy_folder;
    bool _proxies_pending = false;
    // The switch and folder decoding follows: the ones asked for, from the last applied change on.
    bool _proxies_on = false;
    QString _proxies_in;
    mutable QHash<QString, QString> _proxy_paths; // source path -> the file decoded
};

} // namespace qv
