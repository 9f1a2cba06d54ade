/*
 * Plays a project's timeline in the monitor, with sound, and shows single frames while it is
 * paused or scrubbed. In play, `_tick` advances a clock that leans towards the sound device,
 * `_reconcile` matches running decoders to the clips due now or soon, and decoded frames replace
 * the layers' pictures. Otherwise `_show_stills` gets each layer's picture from a cache, a
 * forward-reading feed or the still worker. String keys made from what shapes the pixels or
 * samples decide which streams and stills can be kept or shared. A cold start freezes the clock
 * until the streams are ready or a time limit passes.
 */
#include "ui/preview/preview_engine.h"

#include "core/ffmpeg_tools/preview_commands.h"
#include "core/ffmpeg_tools/warm_graphs.h"
#include "core/project.h"
#include "core/proxy.h"
#include "ui/preview/composite.h"
#include "ui/preview/preview_view.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace qv {

namespace {

CommandLine line_of(const FfmpegCommand& cmd) {
    return {cmd.program, cmd.args, cmd.warm};
}

bool is_video(const MediaItem* media) {
    return media && media->kind == QLatin1String("video");
}

// A decoded frame as an RGB32 image over its own bytes, which the image keeps alive: no copy.
QImage wrap_frame(QByteArray raw, int w, int h) {
    // Anything but exactly one frame's bytes gives a null image, as the image reads the buffer
    // without a check of its own. The product is worked out in `qsizetype`, beyond the range of
    // `int` on 64-bit systems.
    if (w <= 0 || h <= 0 || raw.size() != static_cast<qsizetype>(w) * h * PREVIEW_BPP)
        return {};
    // The bytes move into a heap object that the image's cleanup function deletes, so they last as
    // long as the last copy of the image that shares them.
    auto* bytes = new QByteArray(std::move(raw));
    return QImage(
        reinterpret_cast<const uchar*>(bytes->constData()), w, h, w * PREVIEW_BPP, QImage::Format_RGB32,
        [](void* data) { delete static_cast<QByteArray*>(data); }, bytes);
}

// The end is exclusive: with clips from 2 to 5 and from 5 to 8, only the second plays at 5.
bool plays_at(const Clip& clip, double t) {
    return clip.start <= t && t < clip.end();
}

// The longest tick is what a stall of the playback loop would show.
class CallTimer {
public:
    explicit CallTimer(double* longest) : _longest(longest) { _timer.start(); }
    ~CallTimer() { *_longest = std::max(*_longest, _timer.nsecsElapsed() / 1e9); }

private:
    double* _longest;
    QElapsedTimer _timer;
};

} // namespace

PreviewEngine::PreviewEngine(PreviewView* view, QObject* parent) : QObject(parent), _view(view) {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, &PreviewEngine::_tick);
    _settle.setSingleShot(true);
    _settle.setInterval(SETTLE_MS);
    connect(&_settle, &QTimer::timeout, this, &PreviewEngine::_settled);
    _feed_timer.setTimerType(Qt::PreciseTimer);
    _feed_timer.setInterval(TICK_MS);
    connect(&_feed_timer, &QTimer::timeout, this, &PreviewEngine::_pump_feeds);
    // `ready` is emitted on the worker's thread, while `_on_still` changes the view and the cache
    // without a lock, so the call has to be queued to the interface thread.
    connect(&_stills, &StillWorker::ready, this, &PreviewEngine::_on_still, Qt::QueuedConnection);
    _stills.set_warm_pool(&_warm);
    _stills.start();
}

PreviewEngine::~PreviewEngine() {
    shutdown();
}

void PreviewEngine::shutdown() {
    if (_shut)
        return;
    // Set first, because the entry points check it and the calls below may still run events. The
    // destructor calls `shutdown` too, which then returns at once.
    _shut = true;
    _timer.stop();
    _settle.stop();
    _playing = _starting = _hold = false;
    _stop_all();
    _stop_feeds();
    _close_sound();
    _stills.shutdown();
    // Every stream was told to stop above, so these waits overlap. The warm pool goes last, as
    // decoder threads may still be taking processes from it until they end.
    for (const std::unique_ptr<DecoderStream>& stream : _stopped)
        stream->wait(STOP_WAIT_MS);
    _forget_finished();
    _stills.wait(STOP_WAIT_MS);
    _warm.shutdown();
}

// ---- settings ------------------------------------------------------------------------------------

void PreviewEngine::set_quality(int limit) {
    if (limit == _limit)
        return;
    _limit = limit;
    // The reset is forced, so cached stills and running streams are renewed even where the new
    // limit gives the same preview size.
    if (_project)
        set_project(_project, true);
}

void PreviewEngine::set_proxies(bool use, const QString& folder) {
    if (use == _use_proxies && folder == _proxy_folder)
        return;
    _use_proxies = use;
    _proxy_folder = folder;
    proxies_changed();
}

void PreviewEngine::proxies_changed() {
    _proxies_pending = true;
    if (_playing || _shut)
        return; // the next hard start takes it: switching files now would restart every layer
    _apply_proxy_change();
    refresh();
}

void PreviewEngine::_apply_proxy_change() {
    if (!_proxies_pending)
        return;
    _proxies_pending = false;
    // `_use_proxies` and `_proxy_folder` hold what was asked for, `_proxies_on` and `_proxies_in`
    // what is in effect. Stream keys contain the path in effect, so a change during playback would
    // otherwise stop every stream at the next reconcile.
    _proxies_on = _use_proxies;
    _proxies_in = _proxy_folder;
    // Earlier lookups are remembered, including those that found no proxy, so they must go before
    // a newly made proxy can be seen.
    _proxy_paths.clear();
    _cache.clear();
    _stop_feeds();
}

void PreviewEngine::set_muted(bool muted) {
    _muted = muted;
    if (_sound)
        _sound->set_volume(muted ? 0.0 : 1.0);
}

QString PreviewEngine::_source(const MediaItem& media) const {
    if (!_proxies_on || media.kind != QLatin1String("video") || _proxies_in.isEmpty())
        return media.path;
    auto it = _proxy_paths.constFind(media.path);
    if (it == _proxy_paths.constEnd())
        it = _proxy_paths.insert(media.path, proxy::lookup(media.path, _proxies_in).value_or(media.path));
    return *it;
}

// A layer zoomed past the proxy's resolution decodes the sharp full-size file.
QString PreviewEngine::_picture_source(const MediaItem& media, const PixelSize& size) const {
    if (size.width > proxy::LONG_SIDE || size.height > proxy::LONG_SIDE)
        return media.path;
    return _source(media);
}

void PreviewEngine::set_project(const Project* project, bool reset) {
    _project = project;
    if (_view) {
        _view->set_project(project);
        if (project)
            _view->set_aspect(project->width, project->height);
    }
    if (_shut)
        return;
    if (!project) {
        // With `_project` already null, `pause` stops the streams and the sound but finds no
        // stills to show.
        pause();
        return;
    }
    const PixelSize size = preview_size(project->width, project->height, _limit);
    // A rate of 0 or less becomes 1, so times can be divided by it.
    const int fps = std::clamp(project->fps, 1, MAX_PREVIEW_FPS);
    const bool changed = !(size == _preview) || fps != _pfps;
    _preview = size;
    _pfps = fps;
    // Cached stills and feeds belong to the old size, rate or files. Without such a change
    // `refresh` is enough, and streams whose keys still match play on.
    if (changed || reset) {
        _cache.clear();
        _stop_feeds();
        if (_playing) {
            _hard_start(); // every stream decodes at the new size or rate
            if (_view)
                _view->update();
            return;
        }
    }
    refresh();
}

void PreviewEngine::forget_document() {
    _stop_feeds();
    // The worker is told before `_want_still` is cleared, since that table is the only list here
    // of the slots it may be working for.
    for (auto it = _want_still.constBegin(); it != _want_still.constEnd(); ++it)
        _stills.drop(it.key());
    _want_still.clear();
    _shown.clear();
    _on_screen.clear();
    _asked.clear();
    _failed.clear();
    _cache.clear();
    _proxy_paths.clear();
    _edge_source.reset();
    if (_view) {
        _view->show_edge(false);
        _view->clear_layers();
    }
}

void PreviewEngine::refresh() {
    if (!_project || _shut)
        return;
    _prepare_warm();
    if (_playing) {
        _resync();
    } else {
        // Forgetting what was asked for makes `_ensure_still` look at each layer again; a layer
        // whose key hasn't changed normally finds its still in the cache.
        _shown.clear();
        _show_stills();
    }
    if (_view)
        _view->update();
}

// ---- play state ----------------------------------------------------------------------------------

void PreviewEngine::_report(bool force) {
    // Reports closer together than `EMIT_EVERY` seconds are skipped unless forced, so listeners
    // aren't called at every tick. Seeks and the end of playback force theirs, or the last
    // position could be missed.
    if (!force && _last_emit.isValid() && _last_emit.nsecsElapsed() < EMIT_EVERY * 1e9)
        return;
    _last_emit.start();
    if (_view)
        _view->set_time(_time);
    emit timeChanged(_time);
}

void PreviewEngine::seek(double t) {
    if (_shut)
        return;
    _time = std::max(0.0, t);
    // Only a forward seek soon after another counts as scrubbing, because a feed reads its source
    // forwards. A seek back or a single jump asks for a still.
    _scrubbing = !_playing && _last_seek.isValid() && _last_seek.elapsed() < SCRUB_GAP_MS && _time > _last_seek_t;
    _last_seek.start();
    _last_seek_t = _time;
    if (_playing) {
        // Scrubbing while playing shows stills; playback restarts once the seeks pause for SETTLE_MS.
        _hold = true;
        _stop_all();
        _close_sound();
        _settle.start();
    }
    _since_seek.start();
    // -1 marks the time as not measured yet; the first wanted still that is handed over fills it
    // in.
    _stats.seek_still_after = -1;
    _shown.clear();
    _show_stills();
    // The flag matters only inside `_show_stills`, where `_ensure_still` chooses between a feed
    // and a single still.
    _scrubbing = false;
    _report(true);
}

void PreviewEngine::_settled() {
    if (_playing && !_shut)
        _hard_start();
}

void PreviewEngine::play() {
    if (_shut || _playing || !_project || _project->duration() <= 0.0)
        return;
    // Playing from the end starts over at 0; the millisecond of tolerance covers a playhead that
    // stopped just short of it.
    if (_time >= _project->duration() - 0.001) {
        _time = 0.0;
        _report(true);
    }
    _playing = true;
    _stop_feeds();
    // Gives the sound device a new chance in each playback after an earlier one failed to open.
    _sound_tried = false;
    _settle.stop();
    _stats.first_frame_after = -1;
    _since_play.start();
    _hard_start();
    _timer.start();
    emit playingChanged(true);
}

void PreviewEngine::pause() {
    if (!_playing)
        return;
    // The flags are cleared before the stills are asked for, because `_store_still` holds back a
    // still for a layer it believes is being played.
    _playing = _starting = _hold = false;
    _warm.hold(false);
    _timer.stop();
    _settle.stop();
    _stop_all();
    _close_sound();
    emit playingChanged(false);
    _shown.clear();
    _show_stills();
}

// Throws away every stream and builds the whole set anew at `_time`: on play, when seeks settle,
// and when size, rate or sources change. Stopping comes before `_reconcile`, which would otherwise
// keep streams whose keys still match although they have decoded for another position.
void PreviewEngine::_hard_start() {
    _hold = false;
    _settle.stop();
    _apply_proxy_change();
    _stop_all();
    _shown.clear();
    _enter_starting();
    // Asked for before the decoders start, so a cached picture can show at once while the clock
    // waits.
    _show_stills();
    // Every decoder starts before the sound device opens, which takes tens of milliseconds: the sound
    // ones decode at the format the device gave last time, and start over should it give another.
    const SoundFormat expected{_mixer.rate(), _mixer.channels()};
    _reconcile(_time);
    _restart_sound(_time);
    // If the device opened with another format, the sound decoded so far has the wrong rate or
    // channel count and is started again; if there is no device, the sound decoders are just
    // stopped.
    if (!_sound || SoundFormat{_mixer.rate(), _mixer.channels()} != expected) {
        _stop_voices();
        if (_sound)
            _reconcile_sound(_time);
    }
}

void PreviewEngine::_resync() {
    if (_hold)
        return;
    // While the clock is already waiting, another cold stream simply joins the wait; entering the
    // state again would restart its time limit.
    if (_reconcile(_time) && !_starting) {
        ++_stats.cold_starts;
        _enter_starting();
    }
}

void PreviewEngine::_enter_starting() {
    _starting = true;
    _start_request.start();
    // Playback needs the processor: replacements for the decoders it took wait until it pauses.
    _warm.hold(true);
    // Sound mixed ahead of the frozen clock would play early once it runs on again: the device and its
    // streams start over at the playhead with the picture.
    if (_sound && _sound_written) {
        _stop_voices();
        _restart_sound(_time);
        _reconcile_sound(_time);
    }
}

bool PreviewEngine::_streams_ready() const {
    for (const Layer& layer : _streams)
        if (!layer.stream->ready())
            return false;
    // Sound that begins later than the lead window isn't waited for, as it isn't needed for the
    // first blocks.
    for (const Voice& voice : _voices)
        if (voice.stream->t0() <= _time + SOUND_LEAD_WINDOW && !voice.stream->ready())
            return false;
    return true;
}

// ---- sound device --------------------------------------------------------------------------------

// Qt's audio back-ends may run the event loop while a device opens or stops, so the tick timer can
// fire inside these calls; the tick does nothing until they return.
void PreviewEngine::_restart_sound(double t) {
    _sound_tail.clear();
    _frontier = _mixer.frame_of(t);
    // The origin is taken back from the whole frame number, not from `t`, so that it names exactly
    // the first sample to be mixed. `sound_time` counts from it.
    _sound_origin = static_cast<double>(_frontier) / _mixer.rate();
    bool fresh = false;
    if (!_sound) {
        // A device that could not be opened isn't tried again at each reconcile; `play` and
        // `_close_sound` clear the mark.
        if (_sound_tried)
            return;
        _sound_tried = true;
        _sound = _sound_factory ? _sound_factory() : nullptr;
        if (!_sound)
            return;
        fresh = true;
    }
    if (!fresh && !_sound_written)
        return; // open and still empty: nothing to drop
    if (!fresh)
        ++_stats.sound_restarts;
    _in_device_call = true;
    // Opening again is also how sound already written for another position is discarded. The
    // format is a request, and the device's answer may differ.
    const std::optional<SoundFormat> opened = _sound->open({_mixer.rate(), _mixer.channels()});
    _in_device_call = false;
    _sound_written = false;
    if (!opened) {
        _sound.reset();
        emit message(QStringLiteral("No sound device: playing without sound"));
        return;
    }
    // Every caller has stopped the sound streams, so the ones started next decode at the device's format.
    if (*opened != SoundFormat{_mixer.rate(), _mixer.channels()}) {
        // Frame numbers count at the mixer's rate, so frontier and origin are worked out again: 2
        // s is frame 88200 at 44100 Hz but frame 96000 at 48000 Hz.
        _mixer = Mixer(opened->rate, opened->channels);
        _frontier = _mixer.frame_of(t);
        _sound_origin = static_cast<double>(_frontier) / _mixer.rate();
    }
    _sound->set_volume(_muted ? 0.0 : 1.0);
}

std::optional<double> PreviewEngine::sound_time() const {
    // Until something has been written there is no sound position, and the playback clock runs on
    // its own.
    if (!_sound || !_sound_written)
        return std::nullopt;
    const std::optional<double> played = _sound->played_out();
    if (!played)
        return std::nullopt;
    return _sound_origin + *played;
}

void PreviewEngine::_close_sound() {
    if (_sound) {
        _in_device_call = true;
        _sound->close();
        _in_device_call = false;
    }
    _sound.reset();
    _sound_tried = false;
    _sound_tail.clear();
}

// ---- streams -------------------------------------------------------------------------------------

// A stopped thread ends on its own within about 50 ms; it is kept until then so no thread object is
// destroyed while it runs, and the interface thread never waits for it.
void PreviewEngine::_stop_layer(Layer& layer) {
    layer.stream->stop();
    _stopped.push_back(std::move(layer.stream));
}

void PreviewEngine::_stop_voice(Voice& voice) {
    // The source goes first, because its callbacks hold a bare pointer to the stream.
    voice.source.reset();
    voice.stream->stop();
    _stopped.push_back(std::move(voice.stream));
}

void PreviewEngine::_stop_voices() {
    for (Voice& voice : _voices)
        _stop_voice(voice);
    _voices.clear();
}

void PreviewEngine::_stop_all() {
    _forget_finished();
    for (std::vector<Layer>* layers : {&_streams, &_next}) {
        for (Layer& layer : *layers)
            _stop_layer(layer);
        layers->clear();
    }
    _stop_voices();
}

void PreviewEngine::_forget_finished() {
    // The warm-run counts are collected just before the finished streams are erased, so each
    // stream is counted once.
    for (const std::unique_ptr<DecoderStream>& s : _stopped)
        if (s->isFinished())
            _stats.warm_runs += s->warm_runs();
    _stopped.erase(std::remove_if(_stopped.begin(), _stopped.end(),
                                  [](const std::unique_ptr<DecoderStream>& s) { return s->isFinished(); }),
                   _stopped.end());
}

// Tells the warm pool which files it will need facts about and how many processes to keep waiting,
// judged by what is at the playhead. Without FFmpeg or media there is nothing to prepare.
void PreviewEngine::_prepare_warm() {
    const std::optional<QString> program = ffmpeg_path();
    if (!program || _project->media().empty())
        return;
    // The files at the playhead are learned first, its pictures before its sound; the rest in the
    // background, so that they never slow down what is on screen.
    QStringList now;
    int pictures = 0;
    for (const Clip* clip : _project->video_clips_at(_time))
        if (const MediaItem* media = _project->media_item(clip->media_id); is_video(media)) {
            // Pictures may come from a proxy but sound is read from the original file, so a video
            // can add two different paths.
            now << _source(*media);
            ++pictures;
        }
    const std::vector<const Clip*> audible = _project->audible_clips_at(_time);
    for (const Clip* clip : audible)
        if (const MediaItem* media = _project->media_item(clip->media_id))
            now << media->path;
    _warm.learn(now, FactsNeed::Now);
    QStringList later;
    for (const MediaItem& media : _project->media()) {
        if (media.kind != QLatin1String("video") && media.kind != QLatin1String("audio"))
            continue;
        if (media.kind == QLatin1String("video"))
            later << _source(media);
        later << media.path;
    }
    _warm.learn(later, FactsNeed::Later);
    const int sounds = static_cast<int>(audible.size());
    // Asks for two waiting picture processes per video at the playhead and one sound process per
    // audible clip, each up to its limit. With nothing at the playhead the numbers are 0.
    _warm.keep(*program, warm_args(WarmOutput::Frames), std::min(WARM_PICTURES, 2 * pictures));
    _warm.keep(*program, warm_args(WarmOutput::Sound), std::min(WARM_SOUNDS, sounds));
}

// Compares the still each layer wants with the one last handed to the view; any difference means a
// decode is outstanding or has failed.
bool PreviewEngine::stills_settled() const {
    for (auto it = _want_still.constBegin(); it != _want_still.constEnd(); ++it)
        if (_on_screen.value(it.key()) != it.value())
            return false;
    return true;
}

QStringList PreviewEngine::prestarted_clips() const {
    QStringList ids;
    for (const Layer& layer : _next)
        ids << layer.clip_id;
    return ids;
}

// What a sound stream's samples depend on apart from where the clip sits on the timeline.
QString PreviewEngine::_voice_look(const Clip& clip) const {
    // The clip's id and times are left out, so both halves of a cut have the same look. Fixed
    // decimals keep tiny rounding differences from counting as a change.
    const MediaItem* media = _project->media_item(clip.media_id);
    return QStringList{media ? media->path : QString(), QString::number(clip.speed, 'f', 6),
                       clip.reverse ? QStringLiteral("r") : QStringLiteral("f"), QString::number(clip.volume, 'f', 4),
                       QString::fromStdString(clip.audio_processing.dump())}
        .join('|');
}

QString PreviewEngine::_voice_key(const Clip& clip) const {
    const Clip::Fades fades = clip.fades();
    return QStringList{clip.id,
                       QString::number(clip.start, 'f', 4),
                       QString::number(clip.in_point, 'f', 4),
                       QString::number(clip.duration, 'f', 4),
                       QString::number(fades.fade_in, 'f', 3),
                       QString::number(fades.fade_out, 'f', 3),
                       _voice_look(clip)}
        .join('|');
}

// Finds the clip that takes up both timeline and source where this one stops, within a
// millisecond. A clip from 10 to 14 with in point 3 and a span of 4 is continued by one on the
// same track and media that starts at 14 with in point 7. The callers rule out a reversed `clip`
// themselves.
const Clip* PreviewEngine::_continuing(const Clip& clip) const {
    for (const std::unique_ptr<Clip>& other : _project->clips)
        if (other.get() != &clip && other->track == clip.track && other->media_id == clip.media_id && !other->reverse &&
            std::abs(other->start - clip.end()) <= 0.001 &&
            std::abs(other->in_point - (clip.in_point + clip.span())) <= 0.001)
            return other.get();
    return nullptr;
}

// Works out how far one decoder can play from `clip` through the clips continuing it. `covers`
// records the key each of them had, so a later edit to one is noticed before the stream is passed
// on to it.
PreviewEngine::Run PreviewEngine::_sound_run(const Clip& clip) const {
    Run run;
    run.end = clip.end();
    run.fades = clip.fades();
    const QString look = _voice_look(clip);
    // A fade at the seam would be lost in one stream, so a run only goes on through seams without one.
    const Clip* current = &clip;
    while (!clip.reverse && current->fades().fade_out <= 1e-9) {
        const Clip* next = _continuing(*current);
        // A clip already in `covers` ends the walk, so clips that lead back to each other can't
        // make it endless.
        if (!next || next->fades().fade_in > 1e-9 || _voice_look(*next) != look || run.covers.contains(next->id))
            break;
        run.covers.insert(next->id, _voice_key(*next));
        run.end = next->end();
        run.fades.fade_out = next->fades().fade_out;
        current = next;
    }
    // `in_point - start * speed` is the source time that falls on timeline 0. Cutting a clip from
    // 10 to 20 at 14 leaves this value, the run's start 10 and its end 20 as they were, so the key
    // stays the same and the stream is kept.
    run.key = clip.reverse ? _voice_key(clip)
                           : QStringList{look,
                                         QString::number(clip.in_point - clip.start * clip.speed, 'f', 4),
                                         QString::number(clip.start, 'f', 4),
                                         QString::number(run.end, 'f', 4),
                                         QString::number(run.fades.fade_in, 'f', 3),
                                         QString::number(run.fades.fade_out, 'f', 3)}
                                 .join('|');
    return run;
}

// Lists the instants at which a new clip can appear: `t0` itself and each start after it up to
// `t1`. With a window from 5 to 7 and starts at 4, 6, 6 and 7 the result is 5, 6, 7.
std::vector<double> PreviewEngine::_window_times(double t0, double t1) const {
    std::vector<double> times{t0};
    for (const std::unique_ptr<Clip>& clip : _project->clips)
        if (clip->start > t0 && clip->start <= t1)
            times.push_back(clip->start);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

double PreviewEngine::_next_boundary(double t) const {
    double next = std::numeric_limits<double>::infinity();
    // Each clip matters at three times: when it may be started ahead, when it begins and when it
    // ends. The tolerance skips an edge just dealt with, or `_tick` would reconcile again every
    // time.
    for (const std::unique_ptr<Clip>& clip : _project->clips)
        for (double edge : {clip->start - LOOKAHEAD, clip->start, clip->end()})
            if (edge > t + 0.000001)
                next = std::min(next, edge);
    return next;
}

// Brings the sound streams in line with the clips heard now or soon, in four steps: pass streams
// on at cuts, stop those that no longer fit, find clips without a stream, and start them. Returns
// true when sound due at `t` had to be started, for which the clock should wait.
bool PreviewEngine::_reconcile_sound(double t) {
    // Before its device is first tried (as playback starts) sound decodes at the mixer's format.
    if (!_sound && (_sound_tried || !_playing))
        return false;
    // Mixing runs ahead of the clock, so clips are gathered both for what is heard at `t` and for
    // what is mixed next at the frontier. Looking only at `t` could bring a stream in too late for
    // the mixer.
    const double frontier = _playing ? std::max(t, static_cast<double>(_frontier) / _mixer.rate()) : t;
    std::vector<double> instants = _window_times(t, t + LOOKAHEAD);
    instants.push_back(frontier);
    for (double s : _window_times(frontier, frontier + LOOKAHEAD))
        instants.push_back(s);
    std::sort(instants.begin(), instants.end());
    std::vector<const Clip*> collected;
    for (double s : instants)
        for (const Clip* clip : _project->audible_clips_at(s))
            if (std::find(collected.begin(), collected.end(), clip) == collected.end())
                collected.push_back(clip);
    const auto find_collected = [&](const QString& id) -> const Clip* {
        for (const Clip* clip : collected)
            if (clip->id == id)
                return clip;
        return nullptr;
    };
    const auto voice_of = [this](const QString& clip_id) {
        return std::find_if(_voices.begin(), _voices.end(), [&](const Voice& v) { return v.clip_id == clip_id; });
    };
    // A stream whose clip has ended plays on into the clip that continues it (the right part of a cut).
    for (Voice& voice : _voices) {
        if (find_collected(voice.clip_id))
            continue;
        for (auto it = voice.covers.constBegin(); it != voice.covers.constEnd(); ++it) {
            const Clip* next = find_collected(it.key());
            // The next clip must have begun, be unchanged since the run was worked out, and have
            // no stream of its own; otherwise two streams would play the same sound.
            if (next && next->start <= t + 0.000001 && it.value() == _voice_key(*next) &&
                voice_of(next->id) == _voices.end()) {
                // Removing the entry invalidates the loop's iterator, which is why the loop is
                // left right after the hand-over.
                voice.covers.remove(next->id);
                voice.clip_id = next->id;
                voice.stream->set_key(_voice_key(*next));
                voice.run_key = _sound_run(*next).key;
                break;
            }
        }
    }
    const auto path_of = [this](const Clip& clip) {
        const MediaItem* media = _project->media_item(clip.media_id);
        return media ? media->path : QString();
    };
    for (auto it = _voices.begin(); it != _voices.end();) {
        const Clip* clip = find_collected(it->clip_id);
        const Run run = clip ? _sound_run(*clip) : Run{};
        // A failed stream stays in the list until `_refused` lets go, when its retry time has
        // passed or the file has changed; only then is it replaced.
        const bool retry = it->stream->has_failed() && !_refused(it->stream->key(), it->path);
        if (!clip || run.key != it->run_key || retry) {
            _stop_voice(*it);
            it = _voices.erase(it);
            continue;
        }
        // The same samples still come out (a cut only renamed where they belong): keep the stream.
        it->stream->set_key(_voice_key(*clip));
        it->covers = run.covers;
        ++it;
    }
    std::vector<const Clip*> fresh;
    for (const Clip* clip : collected) {
        const QString key = _voice_key(*clip);
        // Left out are clips refused after a recent failure, clips with a stream, and clips that a
        // running stream will reach by itself with the same key.
        if (_refused(key, path_of(*clip)) || voice_of(clip->id) != _voices.end() ||
            std::any_of(_voices.begin(), _voices.end(),
                        [&](const Voice& v) { return v.covers.value(clip->id) == key; }))
            continue;
        fresh.push_back(clip);
    }
    // A stream tried again after a failure joins the sound in step without holding the clock.
    const bool cold = std::any_of(fresh.begin(), fresh.end(),
                                  [&](const Clip* c) { return plays_at(*c, t) && !_failed.contains(_voice_key(*c)); });
    // With nothing playing or written yet, the new streams can simply start below. Otherwise the
    // device holds sound mixed without them, so it is emptied and the list of clips to start is
    // built again from everything collected.
    if (cold && (!_voices.empty() || _sound_written)) {
        // Sound due now changed: everything starts over at the playhead, in step with itself.
        _stop_voices();
        _restart_sound(t);
        if (!_sound)
            return true;
        fresh.clear();
        for (const Clip* clip : collected)
            if (!_refused(_voice_key(*clip), path_of(*clip)))
                fresh.push_back(clip);
    }
    for (const Clip* clip : fresh) {
        const QString key = _voice_key(*clip);
        const MediaItem* media = _project->media_item(clip->media_id);
        if (!media)
            continue;
        // A clip started ahead begins at its own start, one already under way at the playhead.
        const double s = std::max(t, clip->start);
        const Run run = _sound_run(*clip);
        const AudioProcessingSettings settings = AudioProcessingSettings::from_mapping(clip->audio_processing);
        std::vector<CommandLine> commands;
        try {
            if (clip->reverse) {
                // A reversed clip is decoded in pieces, one command each, which the stream runs in
                // turn. `piece.t0` places the piece within the clip, so a fade goes on across the
                // pieces.
                for (const ReverseChunk& piece : reverse_chunks(*clip, s - clip->start, PREVIEW_AUDIO_CHUNK))
                    commands.push_back(line_of(audio_stream_cmd(
                        media->path, piece.src_lo, piece.src_hi - piece.src_lo, clip->volume, _mixer.rate(),
                        _mixer.channels(), clip->speed, true,
                        AudioFade{run.fades.fade_in, run.fades.fade_out, clip->duration, piece.t0}, settings)));
            } else {
                // The length to read is in source seconds: 6 s of timeline at speed 2 needs 12 s
                // of source. The fades are measured over the whole run, with `s - clip->start` as
                // the point where decoding enters it.
                commands.push_back(line_of(audio_stream_cmd(
                    media->path, clip->source_time(s - clip->start), (run.end - s) * clip->speed, clip->volume,
                    _mixer.rate(), _mixer.channels(), clip->speed, false,
                    AudioFade{run.fades.fade_in, run.fades.fade_out, run.end - clip->start, s - clip->start},
                    settings)));
            }
        } catch (const FfmpegError& error) {
            _record_failure(key, media->path, media->name(), QString::fromUtf8(error.what()));
            continue;
        }
        Voice voice;
        voice.clip_id = clip->id;
        voice.path = media->path;
        voice.run_key = run.key;
        voice.covers = run.covers;
        voice.stream =
            std::make_unique<AudioStream>(DecoderStream::commands_from(std::move(commands)), key, s, run.end);
        voice.stream->set_warm_pool(&_warm);
        // The mixer's callbacks use this bare pointer. It stays valid because stream and source
        // live in one `Voice`, and `_stop_voice` drops the source before it gives the stream away.
        AudioStream* stream = voice.stream.get();
        voice.source = std::make_unique<MixSource>(
            key, [stream] { return stream->take(); }, _mixer.frame_of(s), _mixer.channels(),
            [stream] { return stream->drained(); }, _mixer.frame_of(run.end));
        const QString name = media->name(), path = media->path;
        // The texts are captured by value, since the failure arrives from the decoder thread and
        // the clip or media item may be gone by then.
        connect(stream, &DecoderStream::failed, this,
                [this, key, path, name](const QString& text) { _record_failure(key, path, name, text); });
        stream->start();
        ++_stats.sound_starts;
        _voices.push_back(std::move(voice));
    }
    return cold;
}

void PreviewEngine::_feed_sound(double t) {
    if (!_sound)
        return;
    std::vector<MixSource*> sources;
    for (Voice& v : _voices)
        sources.push_back(v.source.get());
    const int frame = _mixer.frame_size();
    const long long now = _mixer.frame_of(t);
    const qint64 buffer = _sound->buffer_bytes();
    // A device with a buffer of its own is kept full, so what it plays now is the clock's time; it must
    // be filled to the last frame anyway, as PulseAudio starts (and restarts after a gap) a stream only
    // once its whole pre-buffer is there. Writes take whatever room there is, never a fixed block.
    const double lead = std::max(SOUND_LEAD, static_cast<double>(buffer / frame) / _mixer.rate());
    const long long target = _mixer.frame_of(t + lead);
    const long long most = static_cast<long long>(_mixer.rate() * SOUND_BLOCK_SECONDS);
    for (int i = 0; i < SOUND_WRITES_PER_TICK; ++i) {
        if (!_sound_tail.isEmpty()) {
            // Bytes the device had no room for go out before anything new is mixed, or they would
            // be missing from the sound.
            _sound_tail.remove(0, static_cast<int>(_sound->write(_sound_tail)));
            if (!_sound_tail.isEmpty())
                break;
        }
        const qint64 free = _sound->free_bytes();
        // A block is limited by the room in the device, by the distance to the target and by the
        // longest block allowed; nothing is mixed when one of these is used up.
        const long long n = std::min({free / frame, target - _frontier, most});
        if (n <= 0)
            break;
        // Behind the clock, or with the device close to running dry, a late source plays silence
        // rather than the device stopping; otherwise the block waits for every source that is due.
        const bool starving = _frontier < now || (buffer > 0 && free >= STARVING_FREE * buffer);
        if (!starving && !_mixer.ready(_frontier, n, sources))
            break;
        const QByteArray block = _mixer.mix(_frontier, n, sources);
        // The frontier moves by the whole block even if the device takes only part of it, because
        // the rest waits in `_sound_tail` and must not be mixed twice.
        _frontier += n;
        _sound_written = true;
        ++_stats.sound_blocks;
        _stats.sound_frames += n;
        const qint64 taken = _sound->write(block);
        if (taken < block.size()) {
            // A negative count from the device is treated as nothing taken, so the whole block is
            // kept for the next attempt.
            _sound_tail = block.mid(static_cast<int>(std::max<qint64>(0, taken)));
            break;
        }
    }
    const double ahead = static_cast<double>(_frontier) / _mixer.rate() - t;
    _stats.sound_lead_min = std::min(_stats.sound_lead_min, ahead);
    _stats.sound_lead_max = std::max(_stats.sound_lead_max, ahead);
}

PixelSize PreviewEngine::_decode_size(const Clip& clip) const {
    const MediaItem* media = _project->media_item(clip.media_id);
    const PixelSize p = preview_size(_project->width, _project->height, _limit);
    // Uses the clip's largest scale, so one decode size holds for its whole length and a keyframed
    // zoom doesn't need a new stream halfway.
    return layer_size(media ? media->width : 0, media ? media->height : 0, p.width, p.height, clip.max_scale());
}

// What a picture stream's frames depend on apart from where the clip sits on the timeline.
QString PreviewEngine::_stream_look(const Clip& clip) const {
    // The path comes from `_picture_source`, so a changed proxy or a zoom beyond the proxy's size
    // changes the look and with it the stream.
    const MediaItem* media = _project->media_item(clip.media_id);
    const PixelSize size = _decode_size(clip);
    return QStringList{media ? _picture_source(*media, size) : QString(),
                       QString::number(clip.speed, 'f', 6),
                       clip.reverse ? QStringLiteral("r") : QStringLiteral("f"),
                       QString::number(size.width),
                       QString::number(size.height),
                       QString::number(_pfps),
                       _layer_chain(&clip, size.width, size.height, _pfps, false)}
        .join('|');
}

QString PreviewEngine::_stream_key(const Clip& clip) const {
    return QStringList{clip.id, QString::number(clip.start, 'f', 4), QString::number(clip.in_point, 'f', 4),
                       QString::number(clip.duration, 'f', 4), _stream_look(clip)}
        .join('|');
}

PreviewEngine::Run PreviewEngine::_video_run(const Clip& clip) const {
    Run run;
    run.end = clip.end();
    const QString look = _stream_look(clip);
    const Clip* current = &clip;
    while (!clip.reverse) {
        const Clip* next = _continuing(*current);
        // Unlike `_sound_run`, this walk doesn't stop at fades; the layer chain inside the look
        // must match instead.
        if (!next || _stream_look(*next) != look || run.covers.contains(next->id))
            break;
        run.covers.insert(next->id, _stream_key(*next));
        run.end = next->end();
        current = next;
    }
    // Two runs with the same look, the same source time at every timeline time and the same end
    // decode the same frames, whichever clips they are cut into.
    run.key = clip.reverse ? _stream_key(clip)
                           : QStringList{look, QString::number(clip.in_point - clip.start * clip.speed, 'f', 4),
                                         QString::number(run.end, 'f', 4)}
                                 .join('|');
    return run;
}

// Describes the still a clip shows at `t`. Titles, sound and clips without media give nothing, and
// callers then leave the layer out.
std::optional<PreviewEngine::Wanted> PreviewEngine::_wanted(const Clip& clip, double t) const {
    const MediaItem* media = _project->media_item(clip.media_id);
    if (clip.is_title() || !media || (media->kind != QLatin1String("video") && media->kind != QLatin1String("image")))
        return std::nullopt;
    const PixelSize p = preview_size(_project->width, _project->height, _limit);
    const PixelSize size = layer_size(media->width, media->height, p.width, p.height, clip.max_scale());
    Wanted w;
    w.clip_id = clip.id;
    w.path = _source(*media);
    w.kind = media->kind;
    // Time before the clip's start is taken as 0. An image has one picture, so its source time
    // stays 0 and its key doesn't change as the playhead moves.
    w.src = media->kind == QLatin1String("video")
                ? clip.still_source_time(std::max(0.0, t - clip.start), _project->fps, media->fps)
                : 0.0;
    w.w = size.width;
    w.h = size.height;
    w.clip = &clip;
    w.path = _picture_source(*media, size);
    // Stills of one picture at one source frame and one look are the same pixels whichever clip shows
    // them. The size and kind lead, so the arriving still can be built from its key alone.
    const long long frame = std::llround(w.src * _project->fps);
    // The order of the fields matters elsewhere: `_on_still` reads width, height and kind from
    // fields 1 to 3, and `_start_feed` splits the key around the frame number in field 4.
    w.key = QStringList{QStringLiteral("L"),
                        QString::number(w.w),
                        QString::number(w.h),
                        w.kind == QLatin1String("image") ? QStringLiteral("image") : QStringLiteral("video"),
                        QString::number(frame),
                        w.path,
                        _layer_chain(&clip, w.w, w.h, 0, w.kind == QLatin1String("image"))}
                .join('|');
    return w;
}

void PreviewEngine::_hand_still(const QString& slot, const QString& key, const QImage& image) {
    if (_stats.seek_still_after < 0 && _since_seek.isValid() && _want_still.value(slot) == key)
        _stats.seek_still_after = _since_seek.nsecsElapsed() / 1e9;
    _on_screen.insert(slot, key);
    // Once the wanted still is there, the older requests are forgotten, so a late one can't stand
    // in for it and turn the picture back.
    if (_want_still.value(slot) == key)
        _asked.remove(slot);
    if (_view)
        _view->set_layer_image(slot, image);
    emit stillShown(slot);
}

// Tries the cheapest source first: nothing to do, the cache, a running feed, and only then a new
// decode. The key goes into `_shown` before the outcome is known, so a failed decode isn't asked
// for again until that table is cleared.
void PreviewEngine::_ensure_still(const Wanted& w) {
    if (_shown.value(w.clip_id) == w.key)
        return;
    _shown.insert(w.clip_id, w.key);
    _want_still.insert(w.clip_id, w.key);
    auto hit = std::find_if(_cache.begin(), _cache.end(), [&](const CachedStill& c) { return c.key == w.key; });
    if (hit != _cache.end()) {
        // A hit moves to the back of the cache, while `_store_still` discards from the front, so
        // the stills used least recently go first.
        CachedStill still = std::move(*hit);
        _cache.erase(hit);
        _cache.push_back(std::move(still));
        ++_stats.cache_hits;
        _stills.drop(w.clip_id); // what the layer asked for before is no longer wanted
        _hand_still(w.clip_id, w.key, _cache.back().image);
        return;
    }
    if (_feed_serves(w)) {
        _stills.drop(w.clip_id);
        return;
    }
    if (_scrubbing)
        _start_feed(w);
    else
        _request_still(w);
}

void PreviewEngine::_request_still(const Wanted& w) {
    try {
        const FfmpegCommand cmd = layer_still_cmd(w.path, w.kind, w.src, w.w, w.h, w.clip);
        ++_stats.still_requests;
        // Remembers the key, so that this still may be shown for a moment even if the layer wants
        // a later one when it arrives.
        _asked[w.clip_id].insert(w.key);
        _stills.request(w.clip_id, w.key, line_of(cmd), w.w * w.h * PREVIEW_BPP);
    } catch (const FfmpegError& error) {
        emit message(QString::fromUtf8(error.what()));
    }
}

namespace {

// The frame number a still key holds (see _wanted), or -1.
long long key_frame(const QString& key, const QString& head, const QString& tail) {
    // The key must be longer than head and tail together, so they can't overlap and at least one
    // character is left for the number. Head "L|640|360|video|" and tail "|a.mp4|x" turn
    // "L|640|360|video|120|a.mp4|x" into 120.
    if (key.size() <= head.size() + tail.size() || !key.startsWith(head) || !key.endsWith(tail))
        return -1;
    bool ok = false;
    const long long frame = key.mid(head.size(), key.size() - head.size() - tail.size()).toLongLong(&ok);
    return ok ? frame : -1;
}

} // namespace

bool PreviewEngine::_feed_serves(const Wanted& w) {
    auto feed = std::find_if(_feeds.begin(), _feeds.end(), [&](const Feed& f) { return f.clip_id == w.clip_id; });
    if (feed == _feeds.end())
        return false;
    const long long frame = key_frame(w.key, feed->head, feed->tail);
    // A feed can't go back, and reading through a long gap is slower than starting again. A frame
    // before `next`, one too far ahead, or a key with another size, file or look (-1) ends the
    // feed.
    if (frame >= feed->next && frame - feed->next <= std::llround(FEED_RESTART * _project->fps) &&
        !feed->stream->has_failed())
        return true;
    feed->stream->stop();
    _stopped.push_back(std::move(feed->stream));
    _feeds.erase(feed);
    return false;
}

// Feeds read the source forward at the project's frame rate, so frame n of the feed is the still key's
// frame n only for a clip played forward at normal speed from media of that rate; others keep stills.
void PreviewEngine::_start_feed(const Wanted& w) {
    const MediaItem* media = _project->media_item(w.clip->media_id);
    const int fps = _project->fps;
    if (w.kind != QLatin1String("video") || w.clip->reverse || std::fabs(w.clip->speed - 1.0) > 1e-9 || !media ||
        std::fabs(media->fps - fps) > 1e-3 || fps > MAX_PREVIEW_FPS) {
        _request_still(w);
        return;
    }
    // Everything after the frame number is joined together again, so a path or layer chain that
    // itself contains the separator comes back unchanged.
    const QStringList fields = w.key.split('|');
    const QString head = QStringList(fields.mid(0, 4)).join('|') + '|';
    const QString tail = '|' + QStringList(fields.mid(5)).join('|');
    const long long frame = key_frame(w.key, head, tail);
    const double src = static_cast<double>(frame) / fps;
    const double span = w.clip->in_point + w.clip->span() - src;
    // With no more than one frame of source left there is nothing to read ahead, so a single still
    // does.
    if (frame < 0 || span <= 1.0 / fps) {
        _request_still(w);
        return;
    }
    std::vector<CommandLine> commands;
    try {
        commands.push_back(line_of(layer_stream_cmd(w.path, src, span, w.w, w.h, fps, w.clip, std::nullopt, true,
                                                    _decoder_threads(*media, _time))));
    } catch (const FfmpegError&) {
        _request_still(w);
        return;
    }
    _stills.drop(w.clip_id);
    Feed feed;
    // The stream's time starts at 0 and not at a timeline position, so its frame n is due at n /
    // fps.
    feed.stream = std::make_unique<VideoStream>(DecoderStream::commands_from(std::move(commands)), w.w, w.h, fps,
                                                QStringLiteral("feed"), 0.0, span);
    feed.stream->set_warm_pool(&_warm);
    feed.stream->start();
    ++_stats.feed_starts;
    feed.clip_id = w.clip_id;
    feed.head = head;
    feed.tail = tail;
    // `first` is the source frame that the stream counts as 0, and `next` the earliest frame it
    // can still deliver.
    feed.first = feed.next = frame;
    _feeds.push_back(std::move(feed));
    if (!_feed_timer.isActive())
        _feed_timer.start();
}

// Hands each scrubbed layer the newest frame its feed has up to the frame it wants (on the way there
// the frames show as the still in the meantime); a feed that failed or ran out hands its layer back to
// the still thread.
void PreviewEngine::_pump_feeds() {
    // Playback or a pause in the seeks ends the feeds, so they don't hold decoders nobody is
    // using.
    if (_playing || _shut || !_project || !_last_seek.isValid() || _last_seek.elapsed() > FEED_IDLE_MS) {
        _stop_feeds();
        return;
    }
    for (auto it = _feeds.begin(); it != _feeds.end();) {
        const QString want = _want_still.value(it->clip_id);
        const long long frame = key_frame(want, it->head, it->tail);
        const bool waiting = frame >= 0 && _on_screen.value(it->clip_id) != want;
        long long seq = -1;
        // With the feed's first frame 100 and frame 110 wanted at 25 fps, the stream is asked for
        // time 0.4. If it has decoded only up to number 6, frame 106 comes out and `next` becomes
        // 107.
        std::optional<QByteArray> raw =
            waiting ? it->stream->pop_due(static_cast<double>(frame - it->first) / _project->fps, &seq) : std::nullopt;
        if (raw) {
            it->next = it->first + seq + 1;
            const QImage image = wrap_frame(std::move(*raw), it->stream->width(), it->stream->height());
            // Stored under the key of the frame it really is, not the one wanted, so the cache
            // holds the right picture; the last argument lets it stand in on the way.
            if (!image.isNull())
                _store_still(it->clip_id, it->head + QString::number(it->first + seq) + it->tail, image, true);
        }
        const bool quiet = _last_seek.elapsed() > SCRUB_GAP_MS;
        const bool behind = frame - it->next > std::llround(FEED_REACH * _project->fps);
        // When the seeks have paused and the wanted frame is still far ahead, the feed is ended as
        // well, and a still is asked for directly.
        if (frame >= 0 && !it->stream->has_failed() && !it->stream->drained() && !(quiet && behind)) {
            ++it;
            continue;
        }
        const QString clip_id = it->clip_id;
        it->stream->stop();
        _stopped.push_back(std::move(it->stream));
        it = _feeds.erase(it);
        // The screen is checked again, because the frame handed over above may have been the one
        // wanted.
        const Clip* clip = waiting && _on_screen.value(clip_id) != want ? _project->clip(clip_id) : nullptr;
        // Time or project may have moved on since the want was recorded, so the still is requested
        // only if it would have the same key now.
        if (const std::optional<Wanted> w = clip ? _wanted(*clip, _time) : std::nullopt; w && w->key == want)
            _request_still(*w);
    }
    if (_feeds.empty())
        _feed_timer.stop();
}

void PreviewEngine::_stop_feeds() {
    for (Feed& feed : _feeds) {
        feed.stream->stop();
        _stopped.push_back(std::move(feed.stream));
    }
    _feeds.clear();
    _feed_timer.stop();
}

void PreviewEngine::show_edge(const Clip& clip, bool last) {
    if (_shut || !_project)
        return;
    // Playback must stop first, as its frames would go on replacing the layers.
    if (_playing)
        pause();
    std::optional<Wanted> w = _wanted(clip, clip.start + (last ? clip.duration : 0.0));
    if (!w) {
        end_edge();
        return;
    }
    // The picture gets a slot of its own, so the clip's ordinary layer and its pending still
    // aren't disturbed.
    w->clip_id = PreviewView::EDGE_LAYER;
    _edge_source = w->src;
    if (_view)
        _view->show_edge(true);
    _ensure_still(*w);
}

void PreviewEngine::end_edge() {
    // Does nothing when no edge is shown, so `show_edge` can call it for a clip without a picture.
    if (!_edge_source)
        return;
    _edge_source.reset();
    _stills.drop(PreviewView::EDGE_LAYER);
    _want_still.remove(PreviewView::EDGE_LAYER);
    _shown.remove(PreviewView::EDGE_LAYER);
    if (_view)
        _view->show_edge(false);
    refresh();
}

// Clips no longer seen lose their image, what they showed and any still they still wait for.
void PreviewEngine::_forget_hidden(const QSet<QString>& shown_clips) {
    QSet<QString> visible = shown_clips;
    if (_edge_source)
        visible.insert(PreviewView::EDGE_LAYER);
    for (auto it = _want_still.begin(); it != _want_still.end();) {
        if (visible.contains(it.key())) {
            ++it;
        } else {
            _stills.drop(it.key());
            it = _want_still.erase(it);
        }
    }
    // Both branches yield the following element, as erasing the current one would leave `it`
    // invalid for an ordinary step.
    for (QHash<QString, QString>* by_clip : {&_shown, &_on_screen})
        for (auto it = by_clip->begin(); it != by_clip->end();)
            it = visible.contains(it.key()) ? std::next(it) : by_clip->erase(it);
    for (auto it = _asked.begin(); it != _asked.end();)
        it = visible.contains(it.key()) ? std::next(it) : _asked.erase(it);
    if (_view)
        _view->forget_layers(visible);
}

void PreviewEngine::_show_stills() {
    if (!_project || _shut)
        return;
    QSet<QString> visible;
    for (const RenderedClip& rendered : _project->rendered_clips_at(_time)) {
        const Clip& clip = rendered.clip();
        std::optional<Wanted> w = _wanted(clip, _time);
        if (!w)
            continue;
        visible.insert(clip.id);
        _ensure_still(*w);
    }
    // Runs after the loop, when the full set of visible clips is known; anything not in it loses
    // its picture and its request.
    _forget_hidden(visible);
    if (_view)
        _view->update(_view->frame());
}

void PreviewEngine::_on_still(const QString& slot, const QString& key, const QByteArray& raw) {
    if (_shut)
        return;
    // The result was queued from another thread, so the layer may want another still by now. A
    // failure then passes silently, while a good picture is still worth caching.
    const bool wanted = _want_still.value(slot) == key;
    const bool image = key.section('|', 3, 3) == QLatin1String("image");
    const int w = key.section('|', 1, 1).toInt(), h = key.section('|', 2, 2).toInt();
    std::optional<QImage> picture = raw.isEmpty() ? std::nullopt : image_from_raw(raw, w, h, image);
    if (!picture) {
        // The layer shows nothing rather than a picture it had before, which may be another file's.
        if (wanted) {
            emit message(QStringLiteral("Preview: could not decode this frame."));
            if (_view && _view->layer_images().contains(slot)) {
                // `forget_layers` takes the layers to keep, so the other layers are listed to
                // remove this one.
                QSet<QString> keep;
                for (auto it = _view->layer_images().constBegin(); it != _view->layer_images().constEnd(); ++it)
                    if (it.key() != slot)
                        keep.insert(it.key());
                _view->forget_layers(keep);
            }
        }
        return;
    }
    _store_still(slot, key, *picture, _asked.value(slot).contains(key));
}

void PreviewEngine::_store_still(const QString& slot, const QString& key, const QImage& picture, bool stand_in) {
    // An entry with the same key is removed first, so the cache holds one copy and the new one
    // counts as the most recent.
    _cache.erase(std::remove_if(_cache.begin(), _cache.end(), [&](const CachedStill& c) { return c.key == key; }),
                 _cache.end());
    _cache.push_back({key, picture});
    while (static_cast<int>(_cache.size()) > STILL_CACHE)
        _cache.pop_front();
    // While a layer's decoder runs, its frames are newer than any still. Layers showing the same
    // picture wait for the same key: one decode serves them all.
    QStringList slots_wanting;
    for (auto it = _want_still.constBegin(); it != _want_still.constEnd(); ++it)
        if (it.value() == key)
            slots_wanting << it.key();
    // A scrubbed layer has moved on by the time its still arrives; it shows the still in the meantime
    // while the one it wants is still being decoded (stills arrive in the order they were asked for).
    const auto waiting = _want_still.constFind(slot);
    if (stand_in && !slots_wanting.contains(slot) && waiting != _want_still.constEnd() &&
        _on_screen.value(slot) != *waiting)
        slots_wanting << slot;
    for (const QString& wanting : slots_wanting) {
        // Other layers waiting for this key are served by it now, so their own requests are
        // withdrawn.
        if (wanting != slot)
            _stills.drop(wanting);
        const bool decoded =
            std::any_of(_streams.begin(), _streams.end(), [&](const Layer& l) { return l.clip_id == wanting; });
        // A layer with a running decoder takes the still only while the clock is waiting or held;
        // later it would replace a newer frame.
        if (!_playing || _starting || _hold || !decoded)
            _hand_still(wanting, key, picture);
    }
}

// While the clock waits, a stream that has decoded its first frame shows it as its layer's still of
// this time (the same source frame, at the same size and look), usually long before the still thread
// would deliver it. Retimed and reversed clips decode through other filters, so they wait for theirs.
void PreviewEngine::_stills_from_streams() {
    for (const Layer& layer : _streams) {
        const QString key = _want_still.value(layer.clip_id);
        if (key.isEmpty() || _on_screen.value(layer.clip_id) == key || std::abs(layer.stream->t0() - _time) > 1e-6)
            continue;
        // The frame is left in the queue, so playback still shows and counts it once the clock
        // runs.
        std::optional<QByteArray> raw = layer.stream->first_frame();
        const Clip* clip = raw ? _project->clip(layer.clip_id) : nullptr;
        if (!clip || clip->reverse || std::fabs(clip->speed - 1.0) > 1e-9)
            continue;
        const std::optional<Wanted> w = _wanted(*clip, _time);
        // Size, file and source time must all agree with the still: the still's time follows the
        // frame grid, and the stream may have started between two frames.
        if (!w || w->key != key || w->path != layer.path || w->w != layer.stream->width() ||
            w->h != layer.stream->height() || std::fabs(w->src - clip->source_time(_time - clip->start)) > 1e-6)
            continue;
        const QImage image = wrap_frame(std::move(*raw), w->w, w->h);
        if (image.isNull())
            continue;
        _stills.drop(layer.clip_id);
        _store_still(layer.clip_id, key, image, false);
    }
}

void PreviewEngine::_hand_over(Layer& layer, const Clip& next) {
    layer.stream->covers.remove(next.id);
    layer.stream->set_key(_stream_key(next));
    layer.stream->set_end_t(next.end());
    // The picture on screen stays until the stream's next frame replaces it under the new clip.
    if (_view && _view->layer_images().contains(layer.clip_id))
        _view->set_layer_image(next.id, _view->layer_images().value(layer.clip_id));
    layer.clip_id = next.id;
    layer.run_key = _video_run(next).key;
    ++_stats.hand_overs;
}

PreviewEngine::FileStamp PreviewEngine::_stamp(const QString& path) {
    const QFileInfo info(path);
    // A missing file gives the default stamp, so it stays refused while absent and counts as
    // changed once it appears.
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

bool PreviewEngine::_refused(const QString& key, const QString& path) const {
    const auto it = _failed.constFind(key);
    // A key is refused only while its file has the same size and time and the last failure is
    // recent, so a replaced file is tried at once and an unchanged one after `FAILURE_RETRY`
    // seconds.
    return it != _failed.constEnd() && it->stamp == _stamp(path) && it->since.isValid() &&
           it->since.elapsed() < FAILURE_RETRY * 1000;
}

void PreviewEngine::_record_failure(const QString& key, const QString& path, const QString& name, const QString& text) {
    const FileStamp stamp = _stamp(path);
    const auto it = _failed.constFind(key);
    // The same error on the same unchanged file is reported once; the retry clock starts again in
    // either case.
    const bool shown = it != _failed.constEnd() && it->text == text && it->stamp == stamp;
    Failure failure{text, stamp, {}};
    failure.since.start();
    _failed.insert(key, failure);
    if (!shown)
        emit message(QStringLiteral("%1: %2").arg(name, text));
}

// Returns 1 only when several videos are visible at `t` and this one has at most
// `SHARED_DECODE_PIXELS` pixels, so that the decoders share the processor; otherwise 0 sets no
// limit of its own.
int PreviewEngine::_decoder_threads(const MediaItem& media, double t) const {
    if (static_cast<long long>(media.width) * media.height > SHARED_DECODE_PIXELS)
        return 0;
    const std::vector<const Clip*> visible = _project->video_clips_at(t);
    const auto pictures = std::count_if(visible.begin(), visible.end(),
                                        [this](const Clip* c) { return is_video(_project->media_item(c->media_id)); });
    return pictures > 1 ? 1 : 0;
}

// Starts a decoder for `clip` at the later of `t` and its start, and adds it to `into`: `_streams`
// for a clip on screen, `_next` for one started ahead. Returns false, leaving the list alone, when
// the media is missing, a recent failure stands or no command can be built.
bool PreviewEngine::_start_layer(std::vector<Layer>& into, const Clip& clip, double t) {
    const QString key = _stream_key(clip);
    const MediaItem* media = _project->media_item(clip.media_id);
    if (!media)
        return false;
    const double s = std::max(t, clip.start);
    const PixelSize size = _decode_size(clip);
    const double fps = _pfps;
    const QString path = _picture_source(*media, size);
    if (_refused(key, path))
        return false;
    const Run run = _video_run(clip);
    std::vector<CommandLine> commands;
    try {
        if (clip.reverse) {
            for (const ReverseChunk& piece : reverse_chunks(clip, s - clip.start, PREVIEW_REVERSE_CHUNK, fps)) {
                // Pieces that would give no frame are skipped, as they would start FFmpeg for
                // nothing.
                if (piece.frames && *piece.frames > 0)
                    commands.push_back(line_of(layer_stream_cmd(path, piece.src_lo, piece.src_hi - piece.src_lo,
                                                                size.width, size.height, fps, &clip, piece.frames)));
            }
        } else {
            const double src = clip.source_time(s - clip.start);
            // Reads to the end of the whole run, in source seconds, so the stream can go on into
            // the clips it covers.
            commands.push_back(line_of(layer_stream_cmd(path, src, (run.end - s) * clip.speed, size.width, size.height,
                                                        fps, &clip, std::nullopt, false, _decoder_threads(*media, s))));
        }
    } catch (const FfmpegError& error) {
        _record_failure(key, path, media->name(), QString::fromUtf8(error.what()));
        return false;
    }
    // The end given here is the clip's own, although the command may decode further; `_hand_over`
    // moves it on when the next clip takes the stream.
    auto stream = std::make_unique<VideoStream>(DecoderStream::commands_from(std::move(commands)), size.width,
                                                size.height, fps, key, s, clip.end());
    if (!clip.reverse)
        stream->covers = run.covers;
    stream->set_warm_pool(&_warm);
    // While the clock is frozen a visible layer queues only a few frames, which leaves the
    // processor to the other decoders; `_tick` raises the limit when the clock starts.
    if (_starting && &into == &_streams)
        stream->set_queue_limit(STARTING_FRAMES);
    const QString name = media->name();
    connect(stream.get(), &DecoderStream::failed, this,
            [this, key, path, name](const QString& text) { _record_failure(key, path, name, text); });
    stream->start();
    ++_stats.stream_starts;
    Layer layer;
    layer.stream = std::move(stream);
    layer.path = path;
    layer.clip_id = clip.id;
    layer.run_key = run.key;
    into.push_back(std::move(layer));
    return true;
}

namespace {

// Keeps a stream whose key changed while what it decodes did not (a cut renames the clip it plays).
bool adopt_run(VideoStream* stream, const QString& key, const QString& run_key, const QString& stream_run_key,
               const QHash<QString, QString>& covers, double end) {
    // Equal run keys mean the same frames at the same times, so only the bookkeeping changes. Key,
    // end and covers are replaced together, as later checks compare them with the project as it is
    // now.
    if (run_key != stream_run_key)
        return false;
    stream->set_key(key);
    stream->set_end_t(end);
    stream->covers = covers;
    return true;
}

} // namespace

// Makes the running picture and sound streams match the project at `t`: pass streams on at cuts,
// stop those that no longer fit, start or promote those needed now, and start the coming ones
// ahead. Returns true when something due now isn't ready, on which the caller freezes the clock.
bool PreviewEngine::_reconcile(double t) {
    if (!_project)
        return false;
    _next_sync = _next_boundary(t);
    _last_sync.start();
    bool cold = false;
    const std::vector<const Clip*> visible = _project->video_clips_at(t);
    QHash<QString, const Clip*> wanted;
    QSet<QString> visible_ids;
    for (const Clip* clip : visible) {
        visible_ids.insert(clip->id);
        // A visible clip may be past its own end and just hold its last picture. It then stays in
        // `visible_ids`, which keeps that picture, but gets no decoder.
        if (is_video(_project->media_item(clip->media_id)) && plays_at(*clip, t))
            wanted.insert(clip->id, clip);
    }
    const auto has_layer = [this](const QString& clip_id) {
        return std::any_of(_streams.begin(), _streams.end(), [&](const Layer& l) { return l.clip_id == clip_id; });
    };
    // A stream whose clip has ended decodes on into the clip that continues it: no new FFmpeg at a cut.
    for (Layer& layer : _streams) {
        if (wanted.contains(layer.clip_id))
            continue;
        for (auto it = layer.stream->covers.constBegin(); it != layer.stream->covers.constEnd(); ++it) {
            const Clip* next = wanted.value(it.key(), nullptr);
            // The recorded key is compared with the clip as it is now, so one edited since the run
            // was worked out gets a stream of its own.
            if (next && it.value() == _stream_key(*next) && !has_layer(next->id)) {
                _hand_over(layer, *next);
                break;
            }
        }
    }
    QSet<QString> retried; // clips whose failed stream is tried again: the clock does not wait for them
    for (auto it = _streams.begin(); it != _streams.end();) {
        const Clip* clip = wanted.value(it->clip_id, nullptr);
        bool keep = false;
        if (clip) {
            const QString key = _stream_key(*clip);
            keep = key == it->stream->key();
            if (!keep) {
                const Run run = _video_run(*clip);
                keep = adopt_run(it->stream.get(), key, run.key, it->run_key, run.covers, clip->end());
            }
            // A failed stream stays in the list while refused, which stops the loop below from
            // starting it again at every reconcile.
            if (keep && it->stream->has_failed() && !_refused(it->stream->key(), it->path)) {
                keep = false;
                retried.insert(clip->id);
            }
        }
        if (keep) {
            ++it;
        } else {
            _stop_layer(*it);
            it = _streams.erase(it);
        }
    }
    for (const Clip* clip : visible) {
        if (!wanted.contains(clip->id) || has_layer(clip->id))
            continue;
        const QString key = _stream_key(*clip);
        auto ahead = std::find_if(_next.begin(), _next.end(), [&](const Layer& l) { return l.clip_id == clip->id; });
        if (ahead != _next.end() && ahead->stream->key() == key) {
            // A stream started ahead is taken over as it is; the clock has to wait only if it has
            // no frame yet.
            cold = cold || !ahead->stream->ready();
            _streams.push_back(std::move(*ahead));
            _next.erase(ahead);
            continue;
        }
        if (_start_layer(_streams, *clip, t) && !retried.contains(clip->id))
            cold = true;
    }
    // Image layers show their still; a held video clip keeps the last picture it showed.
    for (const Clip* clip : visible)
        if (!is_video(_project->media_item(clip->media_id)))
            if (std::optional<Wanted> w = _wanted(*clip, t))
                _ensure_still(*w);
    _forget_hidden(visible_ids);

    // Pre-start the clips that begin within the look-ahead: every instant at which the picture stack
    // changes is sampled, so a clip shorter than the window is not missed.
    std::vector<const Clip*> ahead;
    for (double s : _window_times(t, t + LOOKAHEAD))
        for (const Clip* clip : _project->video_clips_at(s, false, false))
            if (is_video(_project->media_item(clip->media_id)) && !wanted.contains(clip->id) &&
                std::find(ahead.begin(), ahead.end(), clip) == ahead.end())
                ahead.push_back(clip);
    // Sorted by start, so the limit cuts off the clips that are needed last.
    std::stable_sort(ahead.begin(), ahead.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
    if (static_cast<int>(ahead.size()) > MAX_AHEAD)
        ahead.resize(MAX_AHEAD);
    for (const Clip* clip : ahead) {
        const QString key = _stream_key(*clip);
        const auto has_key = [&](const Layer& l) { return l.stream->key() == key; };
        // A clip is skipped if a visible or waiting stream already has its key, or if a visible
        // stream will run on into it.
        if (std::any_of(_streams.begin(), _streams.end(), has_key) ||
            std::any_of(_next.begin(), _next.end(), has_key) ||
            std::any_of(_streams.begin(), _streams.end(),
                        [&](const Layer& l) { return l.stream->covers.value(clip->id) == key; }))
            continue;
        auto old = std::find_if(_next.begin(), _next.end(), [&](const Layer& l) { return l.clip_id == clip->id; });
        if (old != _next.end()) {
            const Run run = _video_run(*clip);
            if (adopt_run(old->stream.get(), key, run.key, old->run_key, run.covers, clip->end()))
                continue;
            _stop_layer(*old);
            _next.erase(old);
        }
        _start_layer(_next, *clip, t);
    }
    for (auto it = _next.begin(); it != _next.end();) {
        if (std::any_of(ahead.begin(), ahead.end(), [&](const Clip* c) { return c->id == it->clip_id; })) {
            ++it;
        } else {
            _stop_layer(*it);
            it = _next.erase(it);
        }
    }
    // The sound comes first in the expression, because with `cold` in front a cold picture would
    // skip the sound streams altogether.
    return _reconcile_sound(t) || cold;
}

void PreviewEngine::_tick() {
    // `_in_device_call` matters because opening or closing the device can run events, and a tick
    // in the middle of it would use a device that is half set up.
    if (!_playing || !_project || _hold || _in_device_call)
        return;
    CallTimer call(&_stats.longest_tick);
    _forget_finished();
    if (_starting) {
        _stills_from_streams();
        // The wait ends after `START_WAIT` seconds even if a stream isn't ready, so one slow file
        // can't freeze playback.
        if (!_streams_ready() && _start_request.nsecsElapsed() < START_WAIT * 1e9)
            return;
        _starting = false;
        for (const Layer& layer : _streams)
            layer.stream->set_queue_limit(VideoStream::MAX_FRAMES);
        // The clock starts from the frozen position with no correction, since the sound was
        // started at that same playhead.
        _clock_base = _time;
        _clock_shift = 0.0;
        _clock.start();
        // From now on decoded frames replace any still of these layers: a still not yet decoded would
        // only take processor time from them.
        for (const Layer& layer : _streams)
            _stills.drop(layer.clip_id);
    }
    double t = _clock_base + _clock_shift + _clock.nsecsElapsed() / 1e9;
    // Where the device has got to, read once a tick: the clock follows it and the offset is measured by it.
    const std::optional<double> heard = sound_time();
    if (heard) {
        // Each tick closes only part of the gap to the sound, and by no more than
        // `SOUND_FOLLOW_STEP`, so the picture doesn't jump. The total correction has a limit too,
        // which keeps a misreporting device from pulling the clock far away.
        const double step = std::clamp(SOUND_FOLLOW_GAIN * (*heard - t), -SOUND_FOLLOW_STEP, SOUND_FOLLOW_STEP);
        const double shift = std::clamp(_clock_shift + step, -SOUND_FOLLOW_MOST, SOUND_FOLLOW_MOST);
        // `t` already contains the old shift, so only the difference is added.
        t += shift - _clock_shift;
        _clock_shift = shift;
    }
    if (t >= _project->duration()) {
        // Set before `pause`, which shows the stills for `_time`.
        _time = _project->duration();
        pause();
        _report(true);
        return;
    }
    _time = t;
    // Reconciling is costly, so it is done only when a clip edge is reached or `SYNC_EVERY`
    // seconds have passed.
    if (t >= _next_sync || _last_sync.nsecsElapsed() >= SYNC_EVERY * 1e9) {
        if (_reconcile(t)) {
            ++_stats.cold_starts;
            _enter_starting();
            _report(true);
            return;
        }
    }
    std::optional<double> picture; // timeline time of the newest frame shown in this tick
    for (Layer& layer : _streams) {
        // Counts the frames due since the stream's start, the first one included: from 10 at 30
        // fps, a `t` of 10.1 gives 3 + 1 = 4. Time past the clip's end isn't counted.
        const long long due =
            static_cast<long long>(
                std::floor((std::min(t, layer.stream->end_t()) - layer.stream->t0()) * layer.stream->fps() + 1e-6)) +
            1;
        if (due > layer.due) {
            _stats.frames_due += static_cast<int>(due - layer.due);
            layer.due = due;
        }
        if (std::optional<QByteArray> raw = layer.stream->pop_due(t)) {
            const double now = _since_play.nsecsElapsed() / 1e9;
            // Only the delay beyond the normal frame time counts: 0.05 s between two frames at 30
            // fps is a gap of about 0.017 s.
            if (layer.last_shown >= 0)
                _stats.worst_gap = std::max(_stats.worst_gap, now - layer.last_shown - 1.0 / layer.stream->fps());
            layer.last_shown = now;
            const QImage image = wrap_frame(std::move(*raw), layer.stream->width(), layer.stream->height());
            if (!image.isNull()) {
                // The layer now shows a played frame and no longer the still recorded there, so
                // the record must go or a later check would take that still for visible.
                _on_screen.remove(layer.clip_id);
                if (_view)
                    _view->set_layer_image(layer.clip_id, image);
                ++_stats.frames_shown;
                // `due` counts from 1, so `due - 1` is the number of the newest frame due, and
                // this is its time on the timeline.
                const double at = layer.stream->t0() + static_cast<double>(layer.due - 1) / layer.stream->fps();
                picture = std::max(picture.value_or(at), at);
                if (_stats.first_frame_after < 0)
                    _stats.first_frame_after = _since_play.nsecsElapsed() / 1e9;
            }
        }
    }
    _feed_sound(t);
    if (picture && heard) {
        // Positive when the sound is ahead of the picture. It is sampled only in ticks that showed
        // a new frame and could read the device's position.
        const double offset = *heard - *picture;
        ++_stats.av_samples;
        _stats.av_offset_sum += offset;
        _stats.av_offset_min = std::min(_stats.av_offset_min, offset);
        _stats.av_offset_max = std::max(_stats.av_offset_max, offset);
    }
    _report(false);
}

} // namespace qv
