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
    if (_sound && !_sound->open(_mixer.rate(), _mixer.channels())) {
        _sound.reset();
        emit message(QStringLiteral("No sound device: playing without sound"));
    }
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
    if (_sound)
        _sound->close();
    _sound.reset();
    _request_stills();
    emit playingChanged(false);
}

void PreviewEngine::_stop_streams() {
    for (Layer& layer : _streams)
        layer.stream->stop();
    // The destructor waits for each thread; the thread stops its FFmpeg before it ends.
    _streams.clear();
    _voices.clear();
}

QString PreviewEngine::_voice_key(const Clip& clip) const {
    const MediaItem* media = _project->media_item(clip.media_id);
    const Clip::Fades fades = clip.fades();
    return QStringList{clip.id,
                       media ? media->path : QString(),
                       QString::number(clip.start, 'f', 4),
                       QString::number(clip.in_point, 'f', 4),
                       QString::number(clip.duration, 'f', 4),
                       QString::number(clip.speed, 'f', 6),
                       clip.reverse ? QStringLiteral("r") : QStringLiteral("f"),
                       QString::number(clip.volume, 'f', 4),
                       QString::number(fades.fade_in, 'f', 3),
                       QString::number(fades.fade_out, 'f', 3),
                       QString::fromStdString(clip.audio_processing.dump())}
        .join('|');
}

void PreviewEngine::_reconcile_sound(double t) {
    if (!_sound)
        return;
    QHash<QString, const Clip*> wanted;
    for (double probe = t; probe < t + LOOKAHEAD; probe += 0.25)
        for (const Clip* clip : _project->audible_clips_at(probe))
            if (clip->end() > t + 0.0005)
                wanted.insert(clip->id, clip);
    for (auto it = _voices.begin(); it != _voices.end();) {
        const Clip* clip = wanted.value(it->clip_id, nullptr);
        if (!clip || _voice_key(*clip) != it->stream->key())
            it = _voices.erase(it);
        else
            ++it;
    }
    for (const Clip* clip : wanted) {
        const QString key = _voice_key(*clip);
        if (_failed.contains(key) ||
            std::any_of(_voices.begin(), _voices.end(), [&](const Voice& v) { return v.clip_id == clip->id; }))
            continue;
        const MediaItem* media = _project->media_item(clip->media_id);
        if (!media)
            continue;
        const double s = std::max(t, clip->start);
        const Clip::Fades fades = clip->fades();
        const AudioProcessingSettings settings = AudioProcessingSettings::from_mapping(clip->audio_processing);
        std::vector<CommandLine> commands;
        try {
            if (clip->reverse) {
                for (const ReverseChunk& piece : reverse_chunks(*clip, s - clip->start, PREVIEW_AUDIO_CHUNK))
                    commands.push_back(line_of(audio_stream_cmd(
                        media->path, piece.src_lo, piece.src_hi - piece.src_lo, clip->volume, _mixer.rate(),
                        _mixer.channels(), clip->speed, true,
                        AudioFade{fades.fade_in, fades.fade_out, clip->duration, piece.t0}, settings)));
            } else {
                commands.push_back(line_of(audio_stream_cmd(
                    media->path, clip->source_time(s - clip->start), (clip->end() - s) * clip->speed, clip->volume,
                    _mixer.rate(), _mixer.channels(), clip->speed, false,
                    AudioFade{fades.fade_in, fades.fade_out, clip->duration, s - clip->start}, settings)));
            }
        } catch (const FfmpegError& error) {
            _failed.insert(key, QString::fromUtf8(error.what()));
            emit message(QStringLiteral("%1: %2").arg(media->name(), QString::fromUtf8(error.what())));
            continue;
        }
        Voice voice;
        voice.clip_id = clip->id;
        voice.stream =
            std::make_unique<AudioStream>(DecoderStream::commands_from(std::move(commands)), key, s, clip->end());
        AudioStream* stream = voice.stream.get();
        voice.source = std::make_unique<MixSource>(
            key, [stream] { return stream->take(); }, _mixer.frame_of(s), _mixer.channels(),
            [stream] { return stream->drained(); }, _mixer.frame_of(clip->end()));
        const QString name = media->name();
        connect(stream, &DecoderStream::failed, this, [this, key, name](const QString& text) {
            if (_failed.contains(key))
                return;
            _failed.insert(key, text);
            emit message(QStringLiteral("%1: %2").arg(name, text));
        });
        stream->start();
        ++_stats.stream_starts;
        _voices.push_back(std::move(voice));
    }
}

void PreviewEngine::_feed_sound(double t) {
    if (!_sound)
        return;
    std::vector<MixSource*> sources;
    for (Voice& v : _voices)
        sources.push_back(v.source.get());
    const long long now = _mixer.frame_of(t);
    const long long target = _mixer.frame_of(t + SOUND_LEAD);
    const qint64 block_bytes = static_cast<qint64>(SOUND_BLOCK) * _mixer.frame_size();
    // A block falling behind the clock is written with silence where a source is late: the device
    // never starves and no source drifts.
    while (_frontier < target && _sound->free_bytes() >= block_bytes) {
        if (_frontier >= now && !_mixer.ready(_frontier, SOUND_BLOCK, sources))
            break;
        _sound->write(_mixer.mix(_frontier, SOUND_BLOCK, sources));
        _frontier += SOUND_BLOCK;
        ++_stats.sound_blocks;
    }
    const double lead = static_cast<double>(_frontier) / _mixer.rate() - t;
    _stats.sound_lead_min = std::min(_stats.sound_lead_min, lead);
    _stats.sound_lead_max = std::max(_stats.sound_lead_max, lead);
}

QString PreviewEngine::_stream_key(const Clip& clip) const {
    const MediaItem* media = _project->media_item(clip.media_id);
    const PixelSize p = preview_size(_project->width, _project->height, _limit);
    const PixelSize size =
        layer_size(media ? media->width : 0, media ? media->height : 0, p.width, p.height, clip.max_scale());
    return QStringList{clip.id,
                       media ? _source(*media) : QString(),
                       QString::number(clip.start, 'f', 4),
                       QString::number(clip.in_point, 'f', 4),
                       QString::number(clip.duration, 'f', 4),
                       QString::number(clip.speed, 'f', 6),
                       clip.reverse ? QStringLiteral("r") : QStringLiteral("f"),
                       QString::number(size.width),
                       QString::number(size.height),
                       QString::number(_project->fps),
                       _layer_chain(&clip, size.width, size.height, _project->fps, false)}
        .join('|');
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
    for (auto it = _streams.begin(); it != _streams.end();) {
        const Clip* clip = wanted.value(it->clip_id, nullptr);
        if (!clip || _stream_key(*clip) != it->stream->key()) {
            it->stream->stop();
            it = _streams.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
        const Clip& clip = *it.value();
        const QString key = _stream_key(clip);
        if (_failed.contains(key))
            continue;
        if (std::any_of(_streams.begin(), _streams.end(), [&](const Layer& l) { return l.clip_id == clip.id; }))
            continue;
        const MediaItem* media = _project->media_item(clip.media_id);
        const double s = std::max(t, clip.start);
        const PixelSize p = preview_size(_project->width, _project->height, _limit);
        const PixelSize size = layer_size(media->width, media->height, p.width, p.height, clip.max_scale());
        const double fps = std::max(1, _project->fps);
        const QString path = _source(*media);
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
                    layer_stream_cmd(path, src, (clip.end() - s) * clip.speed, size.width, size.height, fps, &clip)));
            }
        } catch (const FfmpegError& error) {
            _failed.insert(key, QString::fromUtf8(error.what()));
            emit message(QStringLiteral("%1: %2").arg(media->name(), QString::fromUtf8(error.what())));
            continue;
        }
        auto stream = std::make_unique<VideoStream>(DecoderStream::commands_from(std::move(commands)), size.width,
                                                    size.height, fps, key, s, clip.end());
        const QString name = media->name();
        connect(stream.get(), &DecoderStream::failed, this, [this, key, name](const QString& text) {
            if (_failed.contains(key))
                return;
            _failed.insert(key, text);
            emit message(QStringLiteral("%1: %2").arg(name, text));
        });
        stream->start();
        ++_stats.stream_starts;
        _streams.push_back({std::move(stream), clip.id, false});
    }
}

void PreviewEngine::_tick() {
    if (!_playing || !_project)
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
