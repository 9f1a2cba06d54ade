/*
 * Supplies the filter, animation and transition galleries with a sample picture for the selected
 * clip. _thumb_source answers at once with a cached frame or the media thumbnail, and on a cache
 * miss starts _grab_timer. When the timer fires, _grab_thumb_frame starts a worker thread, whose
 * image goes through _frame_grabbed into _frame_cache and from there back to the panels.
 * _frame_want holds the key being grabbed, and _frame_generation marks which project a grab
 * belongs to.
 */
#include "ui/main_window.h"

#include "ui/effects.h"
#include "ui/panels/filter_panel.h"
#include "workers/frame_grab_worker.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr int FRAME_CACHE_LIMIT = 40; // one more is stored after the oldest goes
constexpr int FRAME_STOP_WAIT_MS = 1500;

} // namespace

void MainWindow::_connect_galleries() {
    connect(_grab_timer, &QTimer::timeout, this, &MainWindow::_grab_thumb_frame);
    connect(_filters, &FilterPanel::filterEdited, this, &MainWindow::_on_filter);
    connect(_filters, &FilterPanel::lutImportRequested, this, &MainWindow::import_lut);
    connect(_animations, &AnimationPanel::animationEdited, this, &MainWindow::_on_animation);
    connect(_animations, &AnimationPanel::easingEdited, this, &MainWindow::_on_animation_easing);
    connect(_transitions, &TransitionPanel::transitionEdited, this, &MainWindow::_on_transition);
}

// ---- loading the selection ------------------------------------------------------------------------

void MainWindow::_load_galleries(const Clip* clip) {
    // Looked up once and shared, because _thumb_source can also start the grab timer.
    const GalleryPicture picture = _thumb_source(clip);
    _update_filter_panel(clip, picture);
    _update_effect_panels(clip, picture);
}

void MainWindow::_update_filter_panel(const Clip* clip, const GalleryPicture& picture) {
    const ClipKind kind = _clip_kind(clip);
    // Audio mode is left before the picture and filter are loaded and entered only after them;
    // keep the two calls on either side.
    if (kind != ClipKind::Audio)
        _filters->set_audio(false);
    _filters->set_luts(project.luts);
    _filters->set_source(picture.id, picture.pixmap);
    if (kind == ClipKind::Picture)
        _filters->load_filter(clip, true);
    else
        _filters->load_filter(nullptr, false);
    if (kind == ClipKind::Audio)
        _filters->set_audio(true);
}

void MainWindow::_update_effect_panels(const Clip* clip, const GalleryPicture& picture) {
    const ClipKind kind = _clip_kind(clip);
    for (Cards* gallery : {static_cast<Cards*>(_animations), static_cast<Cards*>(_transitions)}) {
        if (kind != ClipKind::Audio)
            gallery->set_audio(false);
        gallery->set_source(picture.id, picture.pixmap);
    }
    // Titles can be animated; only pictures take a transition.
    _animations->load_animation(clip, clip && kind != ClipKind::Audio);
    const bool picture_clip = kind == ClipKind::Picture;
    // The && order matters: *clip is read only once the clip is known to be a picture. The last
    // argument is true only when the project finds a clip to make the transition from.
    _transitions->load_transition(picture_clip ? clip : nullptr, picture_clip,
                                  picture_clip && project.transition_prev(*clip) != nullptr);
    if (kind == ClipKind::Audio) {
        _animations->set_audio(true);
        _transitions->set_audio(true);
    }
}

// ---- the plain frame under the playhead -------------------------------------------------------------

MainWindow::FrameRequest MainWindow::_frame_key(const Clip& clip, const MediaItem& media) const {
    // A frame rate of zero would otherwise divide by zero in the two clamps below.
    const int fps = std::max(1, project.fps);
    // Keeps the time on a frame the clip shows: a clip at 2 s lasting 4 s at 25 fps gives 2.00 to
    // 5.96, wherever the playhead is. The inner max keeps the upper bound from falling below the
    // lower one for a clip shorter than one frame.
    const double t = std::clamp(_playhead, clip.start, clip.start + std::max(0.0, clip.duration - 1.0 / fps));
    // An image looks the same at any time, so one cache entry per media item is enough.
    if (media.kind == QLatin1String("image"))
        return {{media.id, 0}, 0.0};
    const double source = std::clamp(clip.source_time(t - clip.start), 0.0, std::max(0.0, media.duration - 1.0 / fps));
    // The key counts tenths of a second: 3.12 s and 3.14 s both give 31 and share one cached
    // frame. The request still carries the unrounded time for the grab itself.
    return {{media.id, std::llround(source * 10.0)}, source};
}

MainWindow::GalleryPicture MainWindow::_thumb_source(const Clip* clip) {
    if (_clip_kind(clip) == ClipKind::Picture) {
        const MediaItem* media = project.media_item(clip->media_id);
        const FrameKey key = _frame_key(*clip, *media).key;
        for (const auto& [cached, pixmap] : _frame_cache)
            if (cached == key)
                return {key.text(), pixmap};
        // Starting a running QTimer restarts its interval, so a run of misses, as while scrubbing,
        // puts the grab off until they pause. Until then the media thumbnail is shown.
        _grab_timer->start();
        return {media->id, thumbs.value(media->id)};
    }
    // With no picture clip selected, the first video or image in the library that has a thumbnail
    // serves as the sample.
    for (const MediaItem& media : project.library()) {
        if ((media.kind == QLatin1String("video") || media.kind == QLatin1String("image")) && thumbs.contains(media.id))
            return {media.id, thumbs.value(media.id)};
    }
    return {};
}

// Looks the picture up afresh instead of taking the frame just grabbed. If the selection or
// playhead has moved on meanwhile, the lookup misses and starts the timer again, so an old frame
// is not shown for a new position.
void MainWindow::_apply_gallery_picture() {
    const Clip* clip = _selected_clip();
    if (!clip)
        return;
    const GalleryPicture picture = _thumb_source(clip);
    _filters->set_source(picture.id, picture.pixmap);
    _animations->set_source(picture.id, picture.pixmap);
    _transitions->set_source(picture.id, picture.pixmap);
}

void MainWindow::_grab_thumb_frame() {
    const Clip* clip = _selected_clip();
    if (_clip_kind(clip) != ClipKind::Picture)
        return;
    const MediaItem* media = project.media_item(clip->media_id);
    const FrameRequest request = _frame_key(*clip, *media);
    for (const auto& entry : _frame_cache) {
        if (entry.first == request.key) {
            _apply_gallery_picture();
            return;
        }
    }
    // The same frame is already on its way; a second worker would only repeat the work.
    if (_frame_want == request.key)
        return;
    // Asks earlier grabs to stop but does not wait, so the interface thread is not held up. They
    // stay in _frame_workers until their threads end.
    _stop_frame_worker();
    _frame_want = request.key;
    // Unparented: a grab still running when the window goes must not be destroyed with it. Each one
    // deletes itself when its thread ends.
    auto* worker = new FrameGrabWorker(request.key.text(), media->path, media->kind, request.source_time);
    const int generation = _frame_generation;
    const FrameKey key = request.key;
    connect(worker, &FrameGrabWorker::ready, this,
            [this, generation, key](const QVariant&, const std::optional<QImage>& image) {
                // A grab for a replaced project names media ids that may now be other files.
                if (generation == _frame_generation)
                    _frame_grabbed(key, image);
            });
    // Takes the pointer off the list so that _stop_frame_worker does not call a deleted worker.
    // _frame_worker is cleared only if no newer grab has replaced it.
    connect(worker, &QThread::finished, this, [this, worker] {
        _frame_workers.erase(std::remove(_frame_workers.begin(), _frame_workers.end(), worker), _frame_workers.end());
        if (_frame_worker == worker)
            _frame_worker = nullptr;
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    _frame_workers.push_back(worker);
    _frame_worker = worker;
    worker->start();
}

void MainWindow::_frame_grabbed(const FrameKey& key, const std::optional<QImage>& image) {
    // A late result from an earlier grab must not clear the key of the one now running.
    if (_frame_want == key)
        _frame_want.reset();
    // A failed grab leaves the galleries as they are; with _frame_want cleared, the same frame can
    // be asked for again.
    if (!image || image->isNull())
        return;
    _frame_cache.erase(std::remove_if(_frame_cache.begin(), _frame_cache.end(),
                                      [&key](const auto& entry) { return entry.first == key; }),
                       _frame_cache.end());
    // The test runs before the store: 40 entries become 41, and from then on the front entry goes
    // first, so the size stays at 41. The front is the oldest stored, since a cache hit does not
    // move an entry.
    if (static_cast<int>(_frame_cache.size()) > FRAME_CACHE_LIMIT)
        _frame_cache.erase(_frame_cache.begin());
    _frame_cache.emplace_back(key, QPixmap::fromImage(*image));
    _apply_gallery_picture();
}

qint64 MainWindow::frame_cache_bytes() const {
    qint64 bytes = 0;
    for (const auto& entry : _frame_cache)
        bytes += static_cast<qint64>(entry.second.width()) * entry.second.height() * entry.second.depth() / 8;
    return bytes;
}

void MainWindow::_stop_frame_worker(bool wait) {
    // All workers are told to stop before any is waited for, so they wind down side by side.
    for (FrameGrabWorker* worker : _frame_workers)
        worker->stop();
    if (!wait)
        return;
    // One deadline covers all the workers together: if the first takes 1000 ms, the rest share the
    // remaining 500 ms.
    const QDeadlineTimer deadline(FRAME_STOP_WAIT_MS);
    for (FrameGrabWorker* worker : _frame_workers)
        worker->wait(deadline);
}

// The frames and gallery thumbnails are keyed by media id, and ids start again in every document: a
// replaced project must not inherit them.
void MainWindow::_clear_frame_cache() {
    _frame_cache.clear();
    _frame_want.reset();
    // Results still queued from workers of the old project carry the former number and are dropped
    // in the ready handler.
    ++_frame_generation;
    _stop_frame_worker();
    _filters->forget_source();
    _animations->forget_source();
    _transitions->forget_source();
}

// ---- edits from the animation gallery ----------------------------------------------------------------

void MainWindow::_on_animation_easing(const QString& slot, const QString& easing) {
    Clip* clip = _selected_clip();
    if (!clip || _refuse_and_reload(*clip))
        return;
    // When the project turns the change down, the panel is reloaded from the clip and no history
    // step is made.
    if (!project.set_animation_easing(clip->id, slot, easing)) {
        _update_clip_panel();
        return;
    }
    commit(QStringLiteral("Animation Curve"));
}

} // namespace qv
