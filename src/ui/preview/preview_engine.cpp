#include "ui/preview/preview_engine.h"

#include "core/ffmpeg_tools/preview_commands.h"
#include "core/project.h"
#include "core/proxy.h"
#include "ui/preview/composite.h"
#include "ui/preview/preview_view.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr int TICK_MS = 4;

CommandLine line_of(const FfmpegCommand& cmd) {
    return {cmd.program, cmd.args};
}

bool is_video(const MediaItem* media) {
    return media && media->kind == QLatin1String("video");
}

} // namespace

PreviewEngine::PreviewEngine(PreviewView* view, QObject* parent) : QObject(parent), _view(view) {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, &PreviewEngine::_tick);
    connect(&_stills, &StillWorker::ready, this, &PreviewEngine::_on_still, Qt::QueuedConnection);
    _stills.start();
}

PreviewEngine::~PreviewEngine() {
    shutdown();
}

void PreviewEngine::shutdown() {
    if (_shut)
        return;
    _shut = true;
    _timer.stop();
    _playing = false;
    _stop_streams();
    _close_sound();
    _stills.shutdown();
    _stills.wait(3000);
}

void PreviewEngine::set_limit(int limit) {
    _limit = std::max(64, limit);
    _stop_streams();
    _cache.clear();
    if (!_playing)
        _request_stills();
}

void PreviewEngine::set_proxies(bool use, const QString& folder) {
    if (use == _use_proxies && folder == _proxy_folder)
        return;
    _use_proxies = use;
    _proxy_folder = folder;
    _proxy_paths.clear();
    if (_playing)
        _reconcile(_time);
    else
        _request_stills();
}

QString PreviewEngine::_source(const MediaItem& media) const {
    if (!_use_proxies || media.kind != QLatin1String("video"))
        return media.path;
    auto it = _proxy_paths.constFind(media.path);
    if (it == _proxy_paths.constEnd())
        it = _proxy_paths.insert(media.path, proxy::lookup(media.path, _proxy_folder).value_or(media.path));
    return *it;
}

void PreviewEngine::set_project(const Project* project) {
    _project = project;
    _proxy_paths.clear(); // a proxy made since the last edit is picked up here
    if (_view) {
        _view->set_project(project);
        if (project)
            _view->set_aspect(project->width, project->height);
    }
    if (_shut || !project)
        return;
    if (_playing)
        _reconcile(_time);
    else
        _request_stills();
}

void PreviewEngine::_set_time(double t) {
    _time = std::max(0.0, t);
    if (_view)
        _view->set_time(_time);
    emit timeChanged(_time);
}

void PreviewEngine::seek(double t) {
    if (_shut)
        return;
    if (_playing) {
        // Every decoder restarts at the new time; a burst of seeks only moves the start until the
        // next tick builds the streams once.
        _stop_streams();
        _clock_started = false;
        _since_play.restart();
        _restart_sound();
        _set_time(t);
        return;
    }
    _set_time(t);
    _since_seek.start();
    _stats.seek_still_after = -1;
    _request_stills();
}

void PreviewEngine::play() {
    if (_shut || _playing || !_project)
        return;
    if (_time >= _project->duration() - 0.001)
        _set_time(0.0);
    _playing = true;
    _clock_started = false;
    _sound = _sound_factory ? _sound_factory() : nullptr;
    _open_sound();
    _stats.first_frame_after = -1;
    _since_play.start();
    _reconcile(_time);
    _timer.start();
    emit playingChanged(true);
}

void PreviewEngine::pause() {
    if (!_playing)
        return;
    _playing = false;
    _timer.stop();
    _stop_streams();
    _close_sound();
    _request_stills();
    emit playingChanged(false);
}

// Qt's audio back-ends may run the event loop while a device opens or stops, so the tick timer can
// fire inside these calls; the tick does nothing until they return.
void PreviewEngine::_open_sound() {
    _sound_tail.clear();
    _sound_written = false;
    if (!_sound)
        return;
    _in_device_call = true;
    const bool opened = _sound->open(_mixer.rate(), _mixer.channels());
    _in_device_call = false;
    if (!opened) {
        _sound.reset();
        emit message(QStringLiteral("No sound device: playing without sound"));
    }
}

void PreviewEngine::_close_sound() {
    if (_sound) {
        _in_device_call = true;
        _sound->close();
        _in_device_call = false;
    }
    _sound.reset();
}

void PreviewEngine::_restart_sound() {
    // The device still holds sound of the old time; reopening drops it, so the new time starts clean.
    if (_sound && _sound_written)
        _open_sound();
}

void PreviewEngine::_stop_streams() {
    for (Layer& layer : _streams)
        layer.stream->stop();
    // The destructor waits for each thread; the thread stops its FFmpeg before it ends.
    _streams.clear();
    _voices.clear();
}

// What a sound stream's samples depend on apart from where the clip sits on the timeline.
QString PreviewEngine::_voice_look(const Clip& clip) const {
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

const Clip* PreviewEngine::_continuing(const Clip& clip) const {
    for (const std::unique_ptr<Clip>& other : _project->clips)
        if (other.get() != &clip && other->track == clip.track && other->media_id == clip.media_id && !other->reverse &&
            std::abs(other->start - clip.end()) <= 0.001 &&
            std::abs(other->in_point - (clip.in_point + clip.span())) <= 0.001)
            return other.get();
    return nullptr;
}

PreviewEngine::Run PreviewEngine::_sound_run(const Clip& clip) const {
    Run run;
    run.end = clip.end();
    run.fades = clip.fades();
    const QString look = _voice_look(clip);
    // A fade at the seam would be lost in one stream, so a run only goes on through seams without one.
    const Clip* current = &clip;
    while (!clip.reverse && current->fades().fade_out <= 1e-9) {
        const Clip* next = _continuing(*current);
        if (!next || next->fades().fade_in > 1e-9 || _voice_look(*next) != look || run.covers.contains(next->id))
            break;
        run.covers.insert(next->id, _voice_key(*next));
        run.end = next->end();
        run.fades.fade_out = next->fades().fade_out;
        current = next;
    }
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

void PreviewEngine::_reconcile_sound(double t) {
    if (!_sound)
        return;
    QHash<QString, const Clip*> wanted;
    for (double probe = t; probe < t + LOOKAHEAD; probe += 0.25)
        for (const Clip* clip : _project->audible_clips_at(probe))
            if (clip->end() > t + 0.0005)
                wanted.insert(clip->id, clip);
    const auto voice_of = [this](const QString& clip_id) {
        return std::find_if(_voices.begin(), _voices.end(), [&](const Voice& v) { return v.clip_id == clip_id; });
    };
    // A stream whose clip has ended plays on into the clip that continues it (the right part of a cut).
    for (Voice& voice : _voices) {
        if (wanted.contains(voice.clip_id))
            continue;
        for (auto it = voice.covers.constBegin(); it != voice.covers.constEnd(); ++it) {
            const Clip* next = wanted.value(it.key(), nullptr);
            if (next && next->start <= t + HANDOVER_SLACK && it.value() == _voice_key(*next) &&
                voice_of(next->id) == _voices.end()) {
                voice.covers.remove(next->id);
                voice.clip_id = next->id;
                voice.stream->set_key(_voice_key(*next));
                voice.run_key = _sound_run(*next).key;
                break;
            }
        }
    }
    for (auto it = _voices.begin(); it != _voices.end();) {
        const Clip* clip = wanted.value(it->clip_id, nullptr);
        const Run run = clip ? _sound_run(*clip) : Run{};
        if (!clip || run.key != it->run_key) {
            it = _voices.erase(it);
            continue;
        }
        // The same samples still come out (a cut only renamed where they belong): keep the stream.
        it->stream->set_key(_voice_key(*clip));
        it->covers = run.covers;
        ++it;
    }
    for (const Clip* clip : wanted) {
        const QString key = _voice_key(*clip);
        if (_failed.contains(key) || voice_of(clip->id) != _voices.end() ||
            std::any_of(_voices.begin(), _voices.end(),
                        [&](const Voice& v) { return v.covers.value(clip->id) == key; }))
            continue;
        const MediaItem* media = _project->media_item(clip->media_id);
        if (!media)
            continue;
        const double s = std::max(t, clip->start);
        const Run run = _sound_run(*clip);
        const AudioProcessingSettings settings = AudioProcessingSettings::from_mapping(clip->audio_processing);
        std::vector<CommandLine> commands;
        try {
            if (clip->reverse) {
                for (const ReverseChunk& piece : reverse_chunks(*clip, s - clip->start, PREVIEW_AUDIO_CHUNK))
                    commands.push_back(line_of(audio_stream_cmd(
                        media->path, piece.src_lo, piece.src_hi - piece.src_lo, clip->volume, _mixer.rate(),
                        _mixer.channels(), clip->speed, true,
                        AudioFade{run.fades.fade_in, run.fades.fade_out, clip->duration, piece.t0}, settings)));
            } else {
                commands.push_back(line_of(audio_stream_cmd(
                    media->path, clip->source_time(s - clip->start), (run.end - s) * clip->speed, clip->volume,
                    _mixer.rate(), _mixer.channels(), clip->speed, false,
                    AudioFade{run.fades.fade_in, run.fades.fade_out, run.end - clip->start, s - clip->start},
                    settings)));
            }
        } catch (const FfmpegError& error) {
            _failed.insert(key, QString::fromUtf8(error.what()));
            emit message(QStringLiteral("%1: %2").arg(media->name(), QString::fromUtf8(error.what())));
            continue;
        }
        Voice voice;
        voice.clip_id = clip->id;
        voice.run_key = run.key;
        voice.covers = run.covers;
        voice.stream =
            std::make_unique<AudioStream>(DecoderStream::commands_from(std::move(commands)), key, s, run.end);
        AudioStream* stream = voice.stream.get();
        voice.source = std::make_unique<MixSource>(
            key, [stream] { return stream->take(); }, _mixer.frame_of(s), _mixer.channels(),
            [stream] { return stream->drained(); }, _mixer.frame_of(run.end));
        const QString name = media->name();
        connect(stream, &DecoderStream::failed, this, [this, key, name](const QString& text) {
            if (_failed.contains(key))
                return;
            _failed.insert(key, text);
            emit message(QStringLiteral("%1: %2").arg(name, text));
        });
        stream->start();
        ++_stats.sound_starts;
        _voices.push_back(std::move(voice));
    }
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
            _sound_tail.remove(0, static_cast<int>(_sound->write(_sound_tail)));
            if (!_sound_tail.isEmpty())
                break;
        }
        const qint64 free = _sound->free_bytes();
        const long long n = std::min({free / frame, target - _frontier, most});
        if (n <= 0)
            break;
        // Behind the clock, or with the device close to running dry, a late source plays silence
        // rather than the device stopping; otherwise the block waits for every source that is due.
        const bool starving = _frontier < now || (buffer > 0 && free * 4 >= buffer * 3);
        if (!starving && !_mixer.ready(_frontier, n, sources))
            break;
        const QByteArray block = _mixer.mix(_frontier, n, sources);
        _frontier += n;
        _sound_written = true;
        ++_stats.sound_blocks;
        _stats.sound_frames += n;
        const qint64 taken = _sound->write(block);
        if (taken < block.size()) {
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
    return layer_size(media ? media->width : 0, media ? media->height : 0, p.width, p.height, clip.max_scale());
}

// What a picture stream's frames depend on apart from where the clip sits on the timeline.
QString PreviewEngine::_stream_look(const Clip& clip) const {
    const MediaItem* media = _project->media_item(clip.media_id);
    const PixelSize size = _decode_size(clip);
    return QStringList{media ? _source(*media) : QString(),
                       QString::number(clip.speed, 'f', 6),
                       clip.reverse ? QStringLiteral("r") : QStringLiteral("f"),
                       QString::number(size.width),
                       QString::number(size.height),
                       QString::number(_project->fps),
                       _layer_chain(&clip, size.width, size.height, _project->fps, false)}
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
    w.src = media->kind == QLatin1String("video")
                ? clip.still_source_time(std::max(0.0, t - clip.start), _project->fps, media->fps)
                : 0.0;
    w.w = size.width;
    w.h = size.height;
    w.clip = &clip;
    // Stills of one picture at one source time and one look are the same pixels whichever clip shows them.
    w.key = QStringList{w.path,
                        w.kind,
                        QString::number(w.src, 'f', 3),
                        QString::number(w.w),
                        QString::number(w.h),
                        _layer_chain(&clip, w.w, w.h, 0, w.kind == QLatin1String("image"))}
                .join('|');
    return w;
}

void PreviewEngine::_request_stills() {
    if (!_project || _shut)
        return;
    QSet<QString> keep;
    for (const RenderedClip& rendered : _project->rendered_clips_at(_time)) {
        const Clip& clip = rendered.clip();
        std::optional<Wanted> w = _wanted(clip, _time);
        if (!w)
            continue;
        // While playing, decoders give video layers their pictures; stills serve image layers only.
        if (_playing && w->kind == QLatin1String("video")) {
            keep.insert(clip.id);
            continue;
        }
        keep.insert(clip.id);
        if (_still_keys.value(clip.id) == w->key && _view && _view->layer_images().contains(clip.id))
            continue;
        _still_keys.insert(clip.id, w->key);
        auto hit = std::find_if(_cache.begin(), _cache.end(), [&](const CachedStill& c) { return c.key == w->key; });
        if (hit != _cache.end()) {
            ++_stats.cache_hits;
            if (_view)
                _view->set_layer_image(clip.id, hit->image);
            emit stillShown(clip.id);
            continue;
        }
        try {
            const FfmpegCommand cmd = layer_still_cmd(w->path, w->kind, w->src, w->w, w->h, w->clip);
            ++_stats.still_requests;
            _stills.request(clip.id, w->key, line_of(cmd), w->w * w->h * PREVIEW_BPP);
        } catch (const FfmpegError& error) {
            emit message(QString::fromUtf8(error.what()));
        }
    }
    if (_view)
        _view->forget_layers(keep);
}

void PreviewEngine::_on_still(const QString& slot, const QString& key, const QByteArray& raw) {
    if (_shut)
        return;
    const bool image = key.section('|', 1, 1) == QLatin1String("image");
    const int w = key.section('|', 3, 3).toInt(), h = key.section('|', 4, 4).toInt();
    std::optional<QImage> picture = image_from_raw(raw, w, h, image);
    if (!picture) {
        emit message(QStringLiteral("Could not show %1").arg(key.section('|', 0, 0)));
        return;
    }
    _cache.push_back({key, *picture});
    while (static_cast<int>(_cache.size()) > STILL_CACHE)
        _cache.pop_front();
    if (_still_keys.value(slot) == key && _view) {
        if (_stats.seek_still_after < 0 && _since_seek.isValid())
            _stats.seek_still_after = _since_seek.nsecsElapsed() / 1e9;
        _view->set_layer_image(slot, *picture);
        emit stillShown(slot);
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

void PreviewEngine::_reconcile(double t) {
    if (!_project)
        return;
    // The clips on screen now and those starting within the look-ahead each want one decoder.
    QHash<QString, const Clip*> wanted;
    for (const std::unique_ptr<Clip>& clip : _project->clips) {
        if (clip->is_title() || _project->track_hidden(clip->track) || !is_video(_project->media_item(clip->media_id)))
            continue;
        if (clip->end() > t + 0.0005 && clip->start < t + LOOKAHEAD)
            wanted.insert(clip->id, clip.get());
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
            if (next && next->start <= t + HANDOVER_SLACK && it.value() == _stream_key(*next) && !has_layer(next->id)) {
                _hand_over(layer, *next);
                break;
            }
        }
    }
    for (auto it = _streams.begin(); it != _streams.end();) {
        const Clip* clip = wanted.value(it->clip_id, nullptr);
        bool keep = false;
        if (clip) {
            const QString key = _stream_key(*clip);
            keep = key == it->stream->key();
            if (!keep) {
                // A cut while playing renames the clip the stream plays, not the frames it decodes.
                const Run run = _video_run(*clip);
                if (run.key == it->run_key) {
                    it->stream->set_key(key);
                    it->stream->set_end_t(clip->end());
                    it->stream->covers = run.covers;
                    keep = true;
                }
            }
        }
        if (keep) {
            ++it;
        } else {
            it->stream->stop();
            it = _streams.erase(it);
        }
    }
    for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
        const Clip& clip = *it.value();
        const QString key = _stream_key(clip);
        if (_failed.contains(key) || has_layer(clip.id))
            continue;
        if (std::any_of(_streams.begin(), _streams.end(),
                        [&](const Layer& l) { return l.stream->covers.value(clip.id) == key; }))
            continue;
        const MediaItem* media = _project->media_item(clip.media_id);
        const double s = std::max(t, clip.start);
        const PixelSize size = _decode_size(clip);
        const double fps = std::max(1, _project->fps);
        const QString path = _source(*media);
        const Run run = _video_run(clip);
        std::vector<CommandLine> commands;
        try {
            if (clip.reverse) {
                for (const ReverseChunk& piece : reverse_chunks(clip, s - clip.start, PREVIEW_REVERSE_CHUNK, fps)) {
                    if (piece.frames && *piece.frames > 0)
                        commands.push_back(
                            line_of(layer_stream_cmd(path, piece.src_lo, piece.src_hi - piece.src_lo, size.width,
                                                     size.height, fps, &clip, piece.frames)));
                }
            } else {
                const double src = clip.source_time(s - clip.start);
                commands.push_back(line_of(
                    layer_stream_cmd(path, src, (run.end - s) * clip.speed, size.width, size.height, fps, &clip)));
            }
        } catch (const FfmpegError& error) {
            _failed.insert(key, QString::fromUtf8(error.what()));
            emit message(QStringLiteral("%1: %2").arg(media->name(), QString::fromUtf8(error.what())));
            continue;
        }
        auto stream = std::make_unique<VideoStream>(DecoderStream::commands_from(std::move(commands)), size.width,
                                                    size.height, fps, key, s, clip.end());
        stream->covers = run.covers;
        const QString name = media->name();
        connect(stream.get(), &DecoderStream::failed, this, [this, key, name](const QString& text) {
            if (_failed.contains(key))
                return;
            _failed.insert(key, text);
            emit message(QStringLiteral("%1: %2").arg(name, text));
        });
        stream->start();
        ++_stats.stream_starts;
        Layer layer;
        layer.stream = std::move(stream);
        layer.clip_id = clip.id;
        layer.run_key = run.key;
        _streams.push_back(std::move(layer));
    }
}

void PreviewEngine::_tick() {
    if (!_playing || !_project || _in_device_call)
        return;
    double t = _time;
    if (_clock_started) {
        t = _clock_base + _clock.nsecsElapsed() / 1e9;
    } else {
        _reconcile(t);
        _reconcile_sound(t);
        const bool ready =
            std::all_of(_streams.begin(), _streams.end(),
                        [&](const Layer& l) { return l.stream->t0() > t + 0.0005 || l.stream->ready(); }) &&
            std::all_of(_voices.begin(), _voices.end(),
                        [&](const Voice& v) { return v.stream->t0() > t + 0.0005 || v.stream->ready(); });
        if (!ready && _since_play.elapsed() < START_WAIT * 1000)
            return;
        _clock_started = true;
        _clock_base = t;
        _clock.start();
        _frontier = _mixer.frame_of(t);
        _sound_tail.clear();
    }
    if (t >= _project->duration()) {
        _set_time(_project->duration());
        pause();
        return;
    }
    _reconcile(t);
    _reconcile_sound(t);
    _feed_sound(t);
    for (Layer& layer : _streams) {
        if (layer.stream->t0() > t + 0.0005)
            continue;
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
            if (layer.last_shown >= 0)
                _stats.worst_gap = std::max(_stats.worst_gap, now - layer.last_shown - 1.0 / layer.stream->fps());
            layer.last_shown = now;
            if (std::optional<QImage> image =
                    image_from_raw(*raw, layer.stream->width(), layer.stream->height(), false)) {
                if (_view)
                    _view->set_layer_image(layer.clip_id, *image);
                ++_stats.frames_shown;
                if (_stats.first_frame_after < 0)
                    _stats.first_frame_after = _since_play.nsecsElapsed() / 1e9;
            }
        }
    }
    _set_time(t);
    _request_stills();
}

} // namespace qv
