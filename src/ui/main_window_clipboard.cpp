/*
 * Carries out the clip copy, paste, duplicate, detach-audio and freeze-frame commands, and follows
 * changes of the playhead and play state. Paste and duplicate both end in _paste and differ only
 * in where the clip record comes from and at what time it lands. Each editing command changes the
 * project first, commits one labelled step, then selects the new clips and brings a track into
 * view. Whatever is needed after the commit is held as ids and plain values, not read through clip
 * pointers obtained before it. A command that has nothing to change leaves without a commit.
 */
#include "ui/main_window.h"
#include "ui/panels/properties_panel.h"

#include "core/ffmpeg_tools.h"
#include "core/freeze.h"
#include "core/paths.h"
#include "ui/panels/media_bin.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <exception>

namespace qv {

namespace {

// The wait cursor for as long as the window blocks on FFmpeg, however the block is left.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so this call needs exactly one matching restore, which
    // the destructor supplies even when an exception leaves the block.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and pop an override that belongs to someone
    // else.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

// ---- clipboard -------------------------------------------------------------------------------------------

bool MainWindow::copy_selected() {
    std::optional<Json> copy = project.copy_clips(_selection);
    // The check comes before _clipboard is assigned, so a failed copy keeps the earlier clipboard
    // content usable.
    if (!copy) {
        statusBar()->showMessage(QStringLiteral("Select a clip to copy."), 3000);
        return false;
    }
    // Counted before the move in the next statement, after which copy no longer holds the clips.
    const auto n = static_cast<int>((*copy)["clips"].size());
    _clipboard = std::move(copy);
    // Thumbnails are per project: keep the copied media's pictures for a paste into another one.
    _clipboard_thumbs.clear();
    // Pictures are stored under the media's path, because _paste looks them up by path when the id
    // in the receiving project has none.
    for (const QString& id : qAsConst(_selection)) {
        const Clip* clip = project.clip(id);
        const MediaItem* media = clip ? project.media_item(clip->media_id) : nullptr;
        if (media && thumbs.contains(media->id))
            _clipboard_thumbs.insert(media->path, thumbs.value(media->id));
    }
    statusBar()->showMessage(QStringLiteral("Copied %1 clip%2. Ctrl+V pastes at the playhead.")
                                 .arg(n)
                                 .arg(n > 1 ? QStringLiteral("s") : QString()),
                             3000);
    return true;
}

// The clipboard is only read here, so the same copy can be pasted again at other playhead
// positions.
void MainWindow::paste_clips() {
    if (!_clipboard) {
        statusBar()->showMessage(QStringLiteral("Nothing to paste. Select clips and press Ctrl+C first."), 3000);
        return;
    }
    _paste(*_clipboard, _playhead, QStringLiteral("Paste Clips"));
}

// Works on a local copy of the selection, so whatever Ctrl+C stored before is still there
// afterwards.
void MainWindow::duplicate_selected() {
    const std::optional<Json> copy = project.copy_clips(_selection);
    if (!copy) {
        statusBar()->showMessage(QStringLiteral("Select a clip to duplicate."), 3000);
        return;
    }
    // The copies start where the last selected clip ends: selected clips ending at 4 s and 9 s
    // give 9, whatever their order in the selection.
    double latest_end = 0.0;
    for (const QString& id : qAsConst(_selection)) {
        if (const Clip* clip = project.clip(id))
            latest_end = std::max(latest_end, clip->end());
    }
    _paste(*copy, latest_end, QStringLiteral("Duplicate Clips"));
}

// Returns true only when at least one clip was added and committed; both early exits come before
// the commit.
bool MainWindow::_paste(const Json& buffer, double t, const QString& label) {
    std::vector<Clip*> added;
    try {
        added = project.paste_clips(buffer, t);
    } catch (const std::exception& error) {
        // The buffer comes from this window's own copy; a record it cannot read leaves the project as it was.
        statusBar()->showMessage(QString::fromUtf8(error.what()), 5000);
        return false;
    }
    if (added.empty())
        return false;
    QStringList ids;
    // The media items are copied by value, so the wave request does not depend on pointers into
    // the project.
    std::vector<MediaItem> sources;
    for (const Clip* clip : added) {
        ids << clip->id;
        const MediaItem* media = project.media_item(clip->media_id);
        if (!media)
            continue;
        // An existing thumbnail wins; the clipboard's picture only fills a gap.
        if (!thumbs.contains(media->id) && _clipboard_thumbs.contains(media->path))
            thumbs.insert(media->id, _clipboard_thumbs.value(media->path));
        sources.push_back(*media);
    }
    // Read before the commit, so that no clip pointer from added is used after it.
    const int first_track = added.front()->track;
    _request_waves(sources); // pasted into another project, the media may be new here
    commit(label);
    select_many(ids, ids.last());
    _show_track(first_track);
    return true;
}

// ---- detach audio --------------------------------------------------------------------------------------

void MainWindow::detach_audio() {
    if (_selection.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Select a video clip to detach its audio."), 3000);
        return;
    }
    QStringList sources;
    QStringList made;
    std::vector<MediaItem> media;
    // Loops over a copy of the list, so a change to _selection during the loop could not disturb
    // it.
    for (const QString& id : QStringList(_selection)) {
        Clip* audio = project.detach_audio(id);
        // A clip that yields no audio is skipped, and the rest of a mixed selection is still
        // detached.
        if (!audio)
            continue;
        sources << id;
        made << audio->id;
        if (const MediaItem* item = project.media_item(audio->media_id))
            media.push_back(*item);
    }
    if (made.isEmpty()) {
        statusBar()->showMessage(
            QStringLiteral("Nothing to detach: pick an unlocked video clip that has sound and isn't muted."), 4000);
        return;
    }
    _request_waves(media);
    commit(QStringLiteral("Detach Audio"));
    // Both the source clips and their new audio clips end up selected, so they can be handled
    // together.
    select_many(sources + made, made.last());
    if (const Clip* last = project.clip(made.last()))
        _show_track(last->track);
    const int n = static_cast<int>(made.size());
    statusBar()->showMessage(n == 1 ? QStringLiteral("Detached audio from %1 clip.").arg(n)
                                    : QStringLiteral("Detached audio from %1 clips.").arg(n),
                             3000);
}

// ---- freeze frame ----------------------------------------------------------------------------------------

void MainWindow::freeze_frame() {
    // Taken once, so the extracted frame and the still's place on the timeline use the same
    // moment.
    const double t = _playhead;
    const Clip* source = project.freeze_source(t, _selected);
    if (!source) {
        statusBar()->showMessage(QStringLiteral("Put the playhead on a video clip to freeze its frame."), 4000);
        return;
    }
    const MediaItem* media = project.media_item(source->media_id);
    if (!media || !QFileInfo(media->path).isFile()) {
        // Without a media item there is no file name to show, so the message falls back to the
        // media id.
        const QString name = media ? QFileInfo(media->path).fileName() : source->media_id;
        statusBar()->showMessage(QStringLiteral("%1 was not found on disk.").arg(name), 4000);
        return;
    }
    // A non-empty _freeze_fallback replaces the folder under the application data directory.
    const QString fallback =
        _freeze_fallback.isEmpty() ? QDir(app_data_dir()).filePath(freeze::FOLDER_NAME) : _freeze_fallback;
    const QString folder = QDir::cleanPath(freeze::frames_dir(path.value_or(QString()), fallback));
    const QString error = make_folders(folder);
    if (!error.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Can't save the frame in %1: %2").arg(folder, error), 5000);
        return;
    }
    const QString still_path = QFileInfo(freeze::next_freeze_path(folder)).absoluteFilePath();
    // The playhead becomes an offset inside the clip, which source_time then maps to the source.
    // With a clip starting at 10 s and lasting 4 s, a playhead at 12.5 gives 2.5; the clamp keeps
    // the offset between 0 and 4.
    const double source_t = source->source_time(std::clamp(t - source->start, 0.0, source->duration));
    const QString source_id = source->id;
    bool written = false;
    {
        // The inner block ends the wait cursor before any message is shown or the project is
        // changed.
        const WaitCursor wait;
        try {
            written = extract_frame(media->path, source_t, still_path, media->fps);
        } catch (const std::exception&) {
            // An exception and a plain false result share the cleanup below.
            written = false;
        }
    }
    if (!written) {
        // A half-written file would take the still's number for good.
        QFile::remove(still_path);
        statusBar()->showMessage(QStringLiteral("Couldn't read a frame at the playhead."), 4000);
        return;
    }
    Clip* still = project.add_freeze_frame(source_id, t, still_path);
    if (!still)
        return;
    const QString still_id = still->id;
    const double duration = still->duration;
    const int track = still->track;
    const QImage picture(still_path);
    // A still that cannot be loaded as an image only goes without a thumbnail; the clip is kept.
    if (!picture.isNull())
        thumbs.insert(still->media_id, QPixmap::fromImage(picture.scaledToHeight(360, Qt::SmoothTransformation)));
    commit(QStringLiteral("Freeze Frame"));
    _bin->populate(project, thumbs);
    select(still_id);
    _show_track(track);
    statusBar()->showMessage(QStringLiteral("Freeze frame added (%1 s).").arg(QString::number(duration, 'g', 12)),
                             3000);
}

// ---- playhead ------------------------------------------------------------------------------------------

void MainWindow::step(int frames) {
    _pause_engine();
    // At least 1, so the conversion between time and frames never works with a zero or negative
    // rate.
    const int fps = std::max(1, project.fps);
    const long long current = frame_index(_playhead, fps);
    // Steps in whole frames and stops at the start: from frame 10, a step of -20 gives -10, which
    // is raised to 0.
    _set_engine_time(frame_time(static_cast<double>(std::max(0LL, current + frames)), fps));
}

void MainWindow::_on_time(double t) {
    _playhead = std::max(0.0, t);
    // Only a playing timeline scrolls after the playhead; a paused one stays where the user put it.
    if (_timeline)
        _timeline->canvas->set_playhead(_playhead, _playing);
    _show_time();
    if (_props) {
        const Clip* clip = _selected ? project.clip(*_selected) : nullptr;
        _props->set_playhead_clip_time(clip ? _playhead - clip->start : 0.0, clip);
    }
    // While paused, each change of time starts the timer; during playback it is left alone.
    if (!_playing)
        _grab_timer->start();
}

void MainWindow::_on_playing(bool playing) {
    _playing = playing;
    theme::set_icon(_play_button, playing ? QStringLiteral("pause") : QStringLiteral("play"), 16,
                    QStringLiteral("on_accent"));
}

} // namespace qv
