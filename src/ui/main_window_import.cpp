/*
 * Brings media files into the project and keeps their thumbnails, waveforms and proxies supplied
 * by background workers. An import probes its files in a MediaWorker, adds each readable one to
 * the project as its result arrives, and records the history step when the batch ends. Relinking
 * instead probes one file while the user waits and then replaces the source of an existing item.
 * Waveforms are made one file at a time and proxies one batch at a time, each from a queue that
 * restarts itself when its worker finishes. Results return to the window by signals, and closing
 * must disconnect and stop the workers.
 */
#include "ui/main_window.h"
#include "ui/preview/preview_engine.h"
#include "ui/timeline/timeline.h"

#include "core/ffmpeg_tools.h"
#include "core/message_text.h"
#include "core/proxy.h"
#include "ui/message_boxes.h"
#include "ui/panels/media_bin.h"
#include "ui/theme.h"
#include "workers/media_worker.h"
#include "workers/proxy_worker.h"
#include "workers/waveform_worker.h"
#include "workers/worker_types.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>

#include <cmath>

namespace qv {

namespace {

// The bound applies to each worker separately, and workers are stopped one after another, so three
// busy ones can take up to 6 seconds.
constexpr unsigned long WORKER_WAIT_MS = 2000;
constexpr int MAX_FAILURES_LISTED = 15;
constexpr int FPS_CHOICES[] = {24, 25, 30, 50, 60};

// The frame rate among FPS_CHOICES nearest to a video's rate (the lower on a tie), 30 without one.
int project_rate_for(double fps) {
    // The negated test also catches NaN, which a plain fps <= 0.0 would let through.
    if (!(fps > 0.0))
        return 30;
    int best = FPS_CHOICES[0];
    for (int choice : FPS_CHOICES) {
        // The strict comparison keeps the earlier choice on a tie, so the list must stay in
        // ascending order. 29.97 gives 30, 120 gives 60, and 27.5, which is 2.5 away from both 25
        // and 30, stays at 25.
        if (std::abs(choice - fps) < std::abs(best - fps))
            best = choice;
    }
    return best;
}

// A media item (without an id) for the file at `path` as probing found it.
MediaItem probed_media(const QString& path, const ProbeInfo& info) {
    MediaItem item;
    item.path = path;
    item.kind = info.kind;
    item.duration = info.duration;
    item.width = info.width;
    item.height = info.height;
    item.fps = info.fps;
    item.has_audio = info.has_audio;
    return item;
}

// Decides which items get a waveform: audio by its kind alone, video only if probing found a sound
// stream, and images not at all.
bool has_sound(const MediaItem& item) {
    return item.kind == QLatin1String("audio") || (item.kind == QLatin1String("video") && item.has_audio);
}

// Stops a worker and waits the close bound. One that is still busy afterwards is let go: it deletes
// itself when it ends, so no thread object is destroyed while it runs.
void stop_worker(StoppableWorker* worker, QObject* window) {
    // Disconnected before the wait, so that a worker ending now no longer reaches the window's
    // finished handlers, which would start the next queued job.
    worker->disconnect(window);
    if (!worker->stop_and_wait(static_cast<int>(WORKER_WAIT_MS))) {
        // Without a parent the thread is no longer among the window's children, which are deleted
        // with the window.
        worker->setParent(nullptr);
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    }
}

} // namespace

// Leaves out the TEXT_KIND items, so no thumbnail, waveform or proxy work is requested for them
// from this list. The result holds copies, which stay valid when the project changes.
std::vector<MediaItem> MainWindow::_imported_media() const {
    std::vector<MediaItem> items;
    for (const MediaItem& item : project.media()) {
        if (item.kind != TEXT_KIND)
            items.push_back(item);
    }
    return items;
}

// Must skip the same items as _imported_media. _refresh_all compares this number with the rows in
// the bin to decide whether to fill it again.
int MainWindow::_imported_count() const {
    int n = 0;
    for (const MediaItem& item : project.media())
        n += item.kind != TEXT_KIND ? 1 : 0;
    return n;
}

bool MainWindow::_ffmpeg_present() const {
    return have_ffmpeg();
}

// ---- import batches ----------------------------------------------------------------------------------

void MainWindow::import_dialog() {
    const QStringList files = _boxes.open_files(this, QStringLiteral("Import media"), QString(), MEDIA_FILTER);
    if (!files.isEmpty())
        import_files(files);
}

// Returns as soon as the worker is started: results arrive later in _on_media_ready, and
// _finish_import closes the batch. Several batches can run side by side, because each has its own
// counters in _imports under its worker.
void MainWindow::import_files(const QStringList& paths) {
    // Paths from the command line may be relative to the folder the program was started in; the
    // project records, the workers and the duplicate test all want the one absolute form.
    QStringList files;
    // Folders and missing files are dropped without a message. The rest are normalised:
    // /v/x/../a.mp4 becomes /v/a.mp4, so both spellings match the same project record below.
    for (const QString& p : paths) {
        const QFileInfo info(p);
        if (info.isFile())
            files << QDir::cleanPath(info.absoluteFilePath());
    }
    if (files.isEmpty())
        return;
    if (!_environment().ffmpeg_found) {
        _check_environment();
        return;
    }
    QStringList used;
    for (const MediaItem& item : project.media())
        used << item.path;
    QStringList fresh;
    for (const QString& p : files) {
        if (!used.contains(p))
            fresh << p;
    }
    if (fresh.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Already imported."), 3000);
        return;
    }
    statusBar()->showMessage(QStringLiteral("Importing %1 file(s)\u2026").arg(fresh.size()));
    // The result signals carry std::optional values from another thread, and Qt's queued
    // connections need such types to be registered.
    register_worker_types();
    std::vector<MediaJob> jobs;
    for (const QString& p : fresh)
        jobs.push_back(MediaJob{p});
    auto* worker = new MediaWorker(std::move(jobs), this);
    ImportBatch batch;
    batch.total = fresh.size();
    // The batch has to be in the map before the worker starts, because both handlers ignore a
    // worker they can't find there.
    _imports.insert(worker, batch);
    connect(worker, &MediaWorker::ready, this,
            [this, worker](const QString& p, const std::optional<ProbeInfo>& info, const std::optional<QImage>& image,
                           const QString& error) { _on_media_ready(worker, p, info, image, error); });
    connect(worker, &QThread::finished, this, [this, worker] { _finish_import(worker); });
    worker->start();
}

void MainWindow::_on_media_ready(MediaWorker* worker, const QString& file, const std::optional<ProbeInfo>& info,
                                 const std::optional<QImage>& image, const QString& error) {
    auto found = _imports.find(worker);
    // _stop_media_jobs empties the map, so a result that still arrives after it leaves the project
    // alone.
    if (found == _imports.end())
        return;
    ImportBatch& batch = *found;
    // Counts failed files too: the third result of four shows 3/4 even if the first one failed.
    batch.done += 1;
    if (!info) {
        batch.failed += 1;
        batch.failures << import_failed_text(file, error);
        // A single file reports its failure at once. Larger batches collect theirs for one message
        // in _finish_import, which tests for more than one file.
        if (batch.total == 1)
            _boxes.warning(this, QStringLiteral("Import failed"), batch.failures.last());
        return;
    }
    statusBar()->showMessage(QStringLiteral("Importing\u2026 %1/%2").arg(batch.done).arg(batch.total));
    // Must be read before the item is added, since the count is at least 1 afterwards.
    const bool was_empty = _imported_count() == 0 && project.clips.empty();
    MediaItem item = probed_media(file, *info);
    item.id = project.new_media_id();
    const MediaItem& added = *project.add_media(item); // a fresh id is never refused
    if (image && !image->isNull())
        thumbs.insert(added.id, QPixmap::fromImage(*image));
    // Only the first item of an empty project can set the format. If an image or a sound file
    // arrives first, a later video of the same batch finds was_empty false and leaves the format
    // alone.
    if (was_empty && added.kind == QLatin1String("video") && added.width > 0 && added.height > 0) {
        // Integer division rounds each side down to an even number: 1921×1081 at 29.97 fps gives a
        // project of 1920×1080 at 30 fps.
        project.set_format(added.width / 2 * 2, added.height / 2 * 2, project_rate_for(added.fps));
        statusBar()->showMessage(QStringLiteral("Project set to match first clip: %1\u00d7%2 @ %3 fps")
                                     .arg(project.width)
                                     .arg(project.height)
                                     .arg(project.fps),
                                 6000);
    }
    batch.added += 1;
    batch.new_ids << added.id;
    _last_import = added.id;
    // The calls below get a copy instead of a reference into the project's own list.
    const MediaItem copy = added;
    _request_waves({copy});
    if (use_proxies)
        _request_proxies({copy});
    const auto thumb = thumbs.constFind(copy.id);
    _bin->add_item(copy, thumb != thumbs.constEnd() ? std::optional<QPixmap>(fit_tile(*thumb)) : std::nullopt);
}

// The items went into the project one by one without a history step. This passes one label for the
// whole batch, either to add_media_list with the new ids or straight to commit.
void MainWindow::_finish_import(MediaWorker* worker) {
    const auto found = _imports.find(worker);
    if (found == _imports.end())
        return;
    // Copied before the erase, which would leave a reference to the entry dangling. With the entry
    // gone, a second call for the same worker does nothing.
    const ImportBatch batch = *found;
    _imports.erase(found);
    worker->deleteLater();
    if (batch.added > 0) {
        QString label = QStringLiteral("Import ");
        const MediaItem* last = project.media_item(batch.new_ids.last());
        // One added file gives "Import " and its name, three give "Import 3 files". The name is
        // also replaced by the count when the last item has left the project in the meantime.
        if (batch.added == 1 && last)
            label += last->name();
        else
            label += QStringLiteral("%1 files").arg(batch.added);
        _bin->populate(project, thumbs);
        _set_left_tab(0);
        QStringList alive;
        // An undo or redo while the batch was running replaces the project with a snapshot that
        // may lack the new items, so only ids that still exist are passed on.
        for (const QString& id : batch.new_ids) {
            if (project.media_item(id))
                alive << id;
        }
        if (!alive.isEmpty())
            add_media_list(alive, std::nullopt, std::nullopt, label);
        else
            commit(label);
    }
    // With 20 failures the message counts all 20 but lists the first 15. A batch of one has
    // already shown its own warning.
    if (batch.total > 1 && batch.failed > 0)
        _boxes.warning(this, QStringLiteral("Import"),
                       QStringLiteral("%1 files could not be imported.\n\n").arg(batch.failed) +
                           batch.failures.mid(0, MAX_FAILURES_LISTED).join(QLatin1Char('\n')));
}

void MainWindow::_queue_media_jobs() {
    // After opening: thumbnails of the known media (no probing), then waveforms and proxies.
    const std::vector<MediaItem> items = _imported_media();
    if (items.empty() || !_ffmpeg_present())
        return;
    _request_thumbs(items);
    _request_waves(items);
    if (use_proxies)
        _request_proxies(items);
}

void MainWindow::_request_thumbs(const std::vector<MediaItem>& items) {
    if (items.empty() || !_ffmpeg_present())
        return;
    std::vector<MediaJob> jobs;
    for (const MediaItem& item : items) {
        // The kind and duration already recorded are handed along with the job. Files that are
        // missing now are left out without a message.
        if (QFileInfo(item.path).isFile())
            jobs.push_back(MediaJob{item.path, false, item.kind, item.duration});
    }
    if (!jobs.empty()) {
        register_worker_types();
        auto* worker = new MediaWorker(std::move(jobs), this);
        // Listed here so that _stop_media_jobs can find the worker. It is taken off the list and
        // deleted when its thread finishes.
        _thumb_workers.push_back(worker);
        connect(worker, &MediaWorker::ready, this,
                [this](const QString& p, const std::optional<ProbeInfo>&, const std::optional<QImage>& image,
                       const QString&) { _on_thumb_ready(p, image); });
        connect(worker, &QThread::finished, this, [this, worker] {
            // The list must lose the pointer before the worker is deleted, or closing the window
            // would later try to stop a deleted object.
            _thumb_workers.erase(std::remove(_thumb_workers.begin(), _thumb_workers.end(), worker),
                                 _thumb_workers.end());
            worker->deleteLater();
        });
        worker->start();
    }
}

void MainWindow::_on_thumb_ready(const QString& file, const std::optional<QImage>& image) {
    if (!image || image->isNull())
        return;
    const QPixmap picture = QPixmap::fromImage(*image);
    // The result names only a path, so it is matched against the project as it is now. Every item
    // with that path gets the picture, and if the items were removed or relinked meanwhile nothing
    // matches.
    for (const MediaItem& item : project.media()) {
        if (item.path == file) {
            thumbs.insert(item.id, picture);
            _bin->set_thumb(item.id, picture);
        }
    }
    // The canvas keeps its own copy of the map and a cached picture of the clips: both are renewed.
    if (_timeline) {
        _timeline->canvas->thumbs = thumbs;
        _timeline->canvas->invalidate();
    }
    _timeline_view->update();
}

// ---- relinking ---------------------------------------------------------------------------------------

namespace {

QString kind_phrase(const QString& kind) {
    if (kind == QLatin1String("audio"))
        return QStringLiteral("an audio file");
    if (kind == QLatin1String("image"))
        return QStringLiteral("an image");
    return QStringLiteral("a video");
}

// Why a relink that the project refused would break the clips, after "Couldn't relink “a” to “b”: ".
QString refusal_text(RelinkRefusal refusal, const MediaItem& old, const MediaItem& replacement, double used) {
    switch (refusal) {
    case RelinkRefusal::kind_differs:
        return QStringLiteral("it is %1, but %2 is %3.")
            .arg(kind_phrase(replacement.kind), quoted_name(old.path), kind_phrase(old.kind));
    case RelinkRefusal::no_sound:
        return QStringLiteral("it has no sound, and clips on audio tracks play the sound of %1.")
            .arg(quoted_name(old.path));
    // With a replacement of 4.5 s and clips that use 6.25 s, the text reads "it lasts 4.50 s, but
    // the clips use 6.25 s of", then the old file's name.
    case RelinkRefusal::too_short:
        return QStringLiteral("it lasts %1 s, but the clips use %2 s of %3.")
            .arg(replacement.duration, 0, 'f', 2)
            .arg(used, 0, 'f', 2)
            .arg(quoted_name(old.path));
    // relink_media_to deals with these cases before it asks for a text. Listing them without a
    // default lets the compiler warn when a new refusal has no case here.
    case RelinkRefusal::none:
    case RelinkRefusal::unknown_media:
    case RelinkRefusal::same_file:
        break;
    }
    return {};
}

} // namespace

void MainWindow::relink_media(const QString& media_id) {
    const MediaItem* item = project.media_item(media_id);
    if (!item || item->kind == TEXT_KIND)
        return;
    // The dialog opens where the file was when that folder is still there, else beside the project.
    QString start = QFileInfo(item->path).absolutePath();
    if (!QFileInfo(start).isDir())
        start = path ? QFileInfo(*path).absolutePath() : QString();
    const QString file =
        _boxes.open_file(this, QStringLiteral("Relink %1").arg(quoted_name(item->path)), start, MEDIA_FILTER);
    // The id is passed on, not the item, so relink_media_to looks it up again and refuses if the
    // item disappeared while the dialog was open.
    if (!file.isEmpty())
        relink_media_to(media_id, file);
}

// Returns true only after the relink is done and committed. Every refusal comes before the first
// change to the project, so a false result leaves the clips and the history as they were.
bool MainWindow::relink_media_to(const QString& media_id, const QString& file) {
    const MediaItem* item = project.media_item(media_id);
    if (!item || item->kind == TEXT_KIND)
        return false;
    if (!_environment().ffmpeg_found) {
        _check_environment();
        return false;
    }
    // Copied because the record is about to change, while the later messages and the step's label
    // still need the old name.
    const MediaItem old = *item;
    const QString target = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const QString head = QStringLiteral("Couldn't relink %1 to %2: ").arg(quoted_name(old.path), quoted_name(target));
    // One probe of a local file: quick enough to wait for, like a freeze frame's grab.
    std::optional<ProbeInfo> info;
    QString error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Catching here lets a failed probe reach the cursor reset below. It also leaves info empty,
    // so the single test after it covers every failure.
    try {
        info = probe(target);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QApplication::restoreOverrideCursor();
    if (!info) {
        _boxes.warning(this, QStringLiteral("Relink failed"), head + unreadable_media_text(target, error));
        return false;
    }
    const MediaItem replacement = probed_media(target, *info);
    const RelinkRefusal refusal = project.relink_refusal(media_id, replacement);
    // Choosing the file already in use does no harm, so it gets a status bar note instead of the
    // warning box used for real refusals.
    if (refusal == RelinkRefusal::same_file) {
        statusBar()->showMessage(QStringLiteral("%1 already uses that file.").arg(old.name()), 4000);
        return false;
    }
    if (refusal != RelinkRefusal::none) {
        _boxes.warning(this, QStringLiteral("Relink failed"),
                       head + refusal_text(refusal, old, replacement, project.source_used(media_id)));
        return false;
    }
    _pause_engine();
    project.relink_media(media_id, replacement);
    // Pictures, stills and frames made for the old file must not answer for the new one; waveforms
    // and proxies are keyed by path, so the new file simply gets its own.
    thumbs.remove(media_id);
    _clear_frame_cache();
    if (_engine)
        _engine->forget_document();
    commit(QStringLiteral("Relink ") + old.name());
    // A relink keeps the number of items the same, so the count test in _refresh_all can't notice
    // it and the bin has to be filled again here.
    _bin->populate(project, thumbs);
    // Read again after the change, so the requests below carry the new path.
    const MediaItem now = *project.media_item(media_id);
    _request_thumbs({now});
    _request_waves({now});
    if (use_proxies)
        _request_proxies({now});
    statusBar()->showMessage(QStringLiteral("Relinked %1 to %2.").arg(old.name(), now.name()), 5000);
    return true;
}

// ---- waveform queue ----------------------------------------------------------------------------------

void MainWindow::_request_waves(const std::vector<MediaItem>& items) {
    for (const MediaItem& item : items) {
        // A path that already has an entry in waves is skipped even if that entry is empty, so a
        // file that gave no waveform is not tried again at each request.
        if (has_sound(item) && !waves.contains(item.path) && !_wave_queue.contains(item.path) &&
            QFileInfo(item.path).isFile())
            _wave_queue << item.path;
    }
    _next_wave();
}

void MainWindow::_next_wave() {
    // Called after each request and after each finished file. While a worker exists the call does
    // nothing, and that worker's end makes the next one, so the queue empties one file at a time.
    if (_wave_worker || _wave_queue.isEmpty() || !_ffmpeg_present())
        return;
    register_worker_types();
    _wave_worker = new WaveformWorker(_wave_queue.takeFirst(), this);
    // The handlers capture this local pointer because the member may be null or name a later
    // worker by the time they run.
    WaveformWorker* worker = _wave_worker;
    connect(worker, &WaveformWorker::ready, this, [this](const QString& p, const std::optional<Waveform>& peaks) {
        waves.insert(p, peaks); // also when empty: the file is not decoded again
        _push_waves_to_timeline();
    });
    connect(worker, &QThread::finished, this, [this, worker] {
        // The member must be cleared before _next_wave is called, whose first test would otherwise
        // return and leave the remaining files waiting.
        if (_wave_worker == worker)
            _wave_worker = nullptr;
        worker->deleteLater();
        _next_wave();
    });
    worker->start();
}

// ---- proxy queue -------------------------------------------------------------------------------------

void MainWindow::_request_proxies(const std::vector<MediaItem>& items, bool force) {
    if (!_ffmpeg_present())
        return;
    for (const MediaItem& item : items) {
        const bool queued = std::any_of(_proxy_queue.begin(), _proxy_queue.end(),
                                        [&item](const ProxyRequest& r) { return r.path == item.path; });
        // force only affects the needs_proxy test. A file whose proxy is already in proxy_dir
        // stays out of the queue even when forced.
        if (proxy::needs_proxy(item, force) && QFileInfo(item.path).isFile() && !queued &&
            !proxy::lookup(item.path, proxy_dir))
            _proxy_queue.push_back({item.path, item.duration});
    }
    _next_proxy();
}

void MainWindow::_next_proxy() {
    // The whole queue becomes one batch, and requests made while it runs wait for the next.
    // _proxy_done and _proxy_total count within a batch, while _proxy_batch adds up the successes
    // until the queue is empty.
    if (_proxy_worker || _proxy_queue.empty())
        return;
    std::vector<ProxyJob> jobs;
    for (const ProxyRequest& request : _proxy_queue)
        jobs.push_back({request.path, request.duration});
    _proxy_queue.clear();
    _proxy_total = static_cast<int>(jobs.size());
    _proxy_done = 0;
    _proxy_worker = new ProxyWorker(std::move(jobs), proxy_dir, this);
    ProxyWorker* worker = _proxy_worker;
    connect(worker, &ProxyWorker::progress, this, [this](const QString& source, double fraction) {
        // With one of three files done and a fraction of 0.456, this shows "Making proxy 2/3:",
        // the file name and 45%.
        statusBar()->showMessage(QStringLiteral("Making proxy %1/%2: %3 %4%")
                                     .arg(_proxy_done + 1)
                                     .arg(_proxy_total)
                                     .arg(QFileInfo(source).fileName())
                                     .arg(static_cast<int>(fraction * 100.0)));
    });
    connect(worker, &ProxyWorker::ready, this,
            [this](const QString& source, const QString& made, const QString& error) {
                // Advances for failures too, so the numbering stays right. A result with neither
                // an error nor a file changes nothing else.
                _proxy_done += 1;
                const QString name = QFileInfo(source).fileName();
                if (!error.isEmpty()) {
                    statusBar()->showMessage(QStringLiteral("Proxy for %1 failed: %2").arg(name, error), 8000);
                } else if (!made.isEmpty()) {
                    _proxy_batch += 1;
                    if (_engine)
                        _engine->proxies_changed();
                    statusBar()->showMessage(QStringLiteral("Proxy ready: %1").arg(name), 3000);
                }
            });
    connect(worker, &QThread::finished, this, [this, worker] {
        if (_proxy_worker == worker)
            _proxy_worker = nullptr;
        worker->deleteLater();
        // The summary waits until no batch is left: three successes followed by a batch with two
        // more are reported once, as 5.
        if (!_proxy_queue.empty()) {
            _next_proxy();
        } else if (_proxy_batch > 0) {
            statusBar()->showMessage(QStringLiteral("%1 proxy file(s) ready: the preview now plays smoothly (export "
                                                    "always uses the originals).")
                                         .arg(_proxy_batch),
                                     8000);
            _proxy_batch = 0;
        }
    });
    worker->start();
}

// ---- proxy and quality commands ----------------------------------------------------------------------

void MainWindow::toggle_proxies() {
    use_proxies = a_proxy_use->isChecked();
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(QStringLiteral("playback/use_proxies"), use_proxies);
    statusBar()->showMessage(use_proxies ? QStringLiteral("Preview uses proxies when available.")
                                         : QStringLiteral("Preview uses the original files."),
                             4000);
    // The engine is told of either setting. Turning proxies on also queues the missing ones, while
    // turning them off doesn't stop a batch that is running.
    if (_engine)
        _engine->set_proxies(use_proxies, proxy_dir);
    if (use_proxies)
        _request_proxies(_imported_media());
}

void MainWindow::generate_proxies(bool force) {
    if (!_environment().ffmpeg_found) {
        _check_environment();
        return;
    }
    // The queue's size can't tell the whole story, because _request_proxies empties it into a new
    // worker when none is running. One new file then gives 0 before and after, and only the new
    // _proxy_worker shows that work was found.
    const size_t before = _proxy_queue.size();
    const bool running = _proxy_worker != nullptr;
    _request_proxies(_imported_media(), force);
    if (_proxy_queue.size() == before && !running && !_proxy_worker)
        statusBar()->showMessage(QStringLiteral("Nothing to do: every video is already small enough or has a proxy."),
                                 5000);
}

void MainWindow::clear_proxy_cache() {
    if (_proxy_worker) {
        _proxy_worker->stop();
        // The running encode is killed; its partial file is removed by the worker, the rest here.
        _proxy_worker->wait(WORKER_WAIT_MS);
    }
    // The worker's finished handler is queued for this thread and runs after this function
    // returns. It then finds no old requests with which to start another batch.
    _proxy_queue.clear();
    // Measured before clearing, while the files still exist. The message rounds to whole units of
    // 1048576 bytes, so 5,500,000 bytes are shown as 5 MB.
    const qint64 bytes = proxy::cache_size(proxy_dir);
    const int removed = proxy::clear(proxy_dir);
    if (_engine)
        _engine->proxies_changed();
    statusBar()->showMessage(QStringLiteral("Removed %1 proxy file(s) (%2 MB).")
                                 .arg(removed)
                                 .arg(std::llround(static_cast<double>(bytes) / 1048576.0)),
                             5000);
}

void MainWindow::set_playback_quality(int limit) {
    // Stored and saved even when there is no engine yet to receive it.
    quality_limit = limit;
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(QStringLiteral("playback/limit"), limit);
    if (_engine)
        _engine->set_quality(limit);
}

// ---- close ---------------------------------------------------------------------------------------------

void MainWindow::_stop_media_jobs() {
    // The queues go first, so nothing is left to start once the running workers end. Each worker
    // pointer is then taken out of its member before the wait.
    _wave_queue.clear();
    _proxy_queue.clear();
    if (_wave_worker)
        stop_worker(std::exchange(_wave_worker, nullptr), this);
    if (_proxy_worker)
        stop_worker(std::exchange(_proxy_worker, nullptr), this);
    // The workers are listed before the map is emptied, since its keys are the only record of them
    // here.
    const QList<MediaWorker*> imports = _imports.keys();
    _imports.clear();
    for (MediaWorker* worker : imports)
        stop_worker(worker, this);
    // Taking the list out of the member means the loop walks a container that no handler can
    // change.
    for (MediaWorker* worker : std::exchange(_thumb_workers, {}))
        stop_worker(worker, this);
}

} // namespace qv
