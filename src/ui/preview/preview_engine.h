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
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

namespace qv {

class Project;
struct Clip;
struct MediaItem;
class PreviewView;

// Plays the timeline on a PreviewView: one FFmpeg decoder per running picture layer, pre-started up to
// LOOKAHEAD seconds ahead, a clock that starts once the pictures due now are ready (START_WAIT at the
// most), and single stills (with a small cache) while paused or scrubbing. Interface thread only; the
// project is read, never kept across `set_project` calls.
class PreviewEngine : public QObject {
    Q_OBJECT
public:
    static constexpr double LOOKAHEAD = 4.0;
    static constexpr double START_WAIT = 2.0;
    static constexpr int STILL_CACHE = 32;
    // How far the written sound runs ahead of the clock at least (a device with a larger buffer is kept
    // full), the longest block mixed at once, and the most writes in one tick.
    static constexpr double SOUND_LEAD = QtSoundOutput::BUFFER_SECONDS;
    static constexpr double SOUND_BLOCK_SECONDS = 0.1;
    static constexpr int SOUND_WRITES_PER_TICK = 16;

    explicit PreviewEngine(PreviewView* view, QObject* parent = nullptr);
    ~PreviewEngine() override;

    // The project to play; called after every edit so playback follows it live.
    void set_project(const Project* project);
    void play();
    void pause();
    void toggle() { _playing ? pause() : play(); }
    void seek(double t);
    // Stops every decoder and the still worker; the engine does nothing afterwards.
    void shutdown();

    bool playing() const { return _playing; }
    double time() const { return _time; }
    bool clock_running() const { return _clock_started; }
    // How the sound device is opened (tests hand in a recording output); a factory that gives nothing,
    // or an output that does not open, plays the picture silently.
    void set_sound_output_factory(SoundOutputFactory factory) { _sound_factory = std::move(factory); }
    bool silent() const { return !_sound; }
    // Heavy video plays from its proxy in `folder` when `use` is set and the proxy exists.
    void set_proxies(bool use, const QString& folder);
    // Longest side of the decoded frame (the playback-quality setting).
    void set_limit(int limit);
    // Counters the tests and the benchmark read.
    struct Stats {
        int frames_shown = 0;
        int stream_starts = 0; // picture decoders started
        int sound_starts = 0;  // sound decoders started
        int hand_overs = 0;    // picture streams handed on to the clip that continues theirs
        int still_requests = 0;
        int cache_hits = 0;
        double first_frame_after = -1; // seconds from play to the first picture shown
        double sound_lead_min = 1e9;   // written sound minus clock, seconds, while playing
        double sound_lead_max = -1e9;
        int sound_blocks = 0;         // writes handed to the sound output
        long long sound_frames = 0;   // sample frames mixed and handed to it
        int frames_due = 0;           // frame slots of running picture layers that came due
        double worst_gap = 0.0;       // longest wait between two pictures of one layer, past one frame
        double seek_still_after = -1; // seconds from the last paused seek to its first still
    };
    const Stats& stats() const { return _stats; }
    int running_streams() const { return static_cast<int>(_streams.size()); }

signals:
    void timeChanged(double t);
    void playingChanged(bool playing);
    void message(const QString& text);
    void stillShown(const QString& clip_id);

private:
    struct Layer {
        std::unique_ptr<VideoStream> stream;
        QString clip_id;
        QString run_key; // what the stream decodes, whichever clips it is cut into (_video_run)
        long long due = 0;
        double last_shown = -1;
    };
    struct Voice {
        std::unique_ptr<AudioStream> stream;
        std::unique_ptr<MixSource> source;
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
    // How far past a clip's end its stream may be handed to the clip that continues it.
    static constexpr double HANDOVER_SLACK = 0.002;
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

    void _tick();
    void _reconcile(double t);
    void _request_stills();
    void _on_still(const QString& slot, const QString& key, const QByteArray& raw);
    std::optional<Wanted> _wanted(const Clip& clip, double t) const;
    QString _stream_key(const Clip& clip) const;
    QString _stream_look(const Clip& clip) const;
    PixelSize _decode_size(const Clip& clip) const;
    const Clip* _continuing(const Clip& clip) const;
    Run _video_run(const Clip& clip) const;
    Run _sound_run(const Clip& clip) const;
    QString _voice_look(const Clip& clip) const;
    void _hand_over(Layer& layer, const Clip& next);
    void _stop_streams();
    void _reconcile_sound(double t);
    void _feed_sound(double t);
    void _open_sound();
    void _close_sound();
    void _restart_sound();
    QString _voice_key(const Clip& clip) const;
    void _set_time(double t);
    QString _source(const MediaItem& media) const;

    PreviewView* _view;
    const Project* _project = nullptr;
    StillWorker _stills;
    QTimer _timer;
    QElapsedTimer _clock;
    QElapsedTimer _since_play;
    QElapsedTimer _since_seek;
    std::vector<Layer> _streams;
    std::vector<Voice> _voices;
    SoundOutputFactory _sound_factory = [] { return std::unique_ptr<SoundOutput>(new QtSoundOutput()); };
    std::unique_ptr<SoundOutput> _sound;
    Mixer _mixer{48000, 2};
    long long _frontier = 0; // mixer frame up to which sound was mixed
    QByteArray _sound_tail;  // mixed bytes the device has not taken yet
    bool _sound_written = false;
    bool _in_device_call = false;
    QHash<QString, QString> _still_keys; // clip id -> the key of the still it waits for or shows
    struct CachedStill {
        QString key;
        QImage image;
    };
    std::deque<CachedStill> _cache;
    QHash<QString, QString> _failed; // stream key -> message already shown
    Stats _stats;
    double _time = 0.0;
    double _clock_base = 0.0;
    bool _playing = false;
    bool _clock_started = false;
    bool _shut = false;
    int _limit = 960;
    bool _use_proxies = false;
    QString _proxy_folder;
    mutable QHash<QString, QString> _proxy_paths; // source path -> the file decoded
};

} // namespace qv
