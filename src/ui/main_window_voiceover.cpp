/*
 * Records a microphone take and turns it into a clip on the timeline. record_voiceover checks for
 * a device, pauses the engine, fixes the start time and the track, then runs a modal dialog that
 * gets all it needs in one struct. An accepted take becomes a media item and then a clip,
 * committed together as one step. When there is no usable take, a track created for the attempt is
 * taken out again if it is still empty.
 */
#include "ui/main_window.h"

#include "core/paths.h"
#include "core/voiceover.h"
#include "ui/message_boxes.h"
#include "ui/preview/preview_engine.h"
#include "ui/timeline/timeline.h"
#include "ui/voiceover/voiceover_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

namespace qv {

// A set _voiceover_fallback takes the place of the folder under the app data directory. Either one
// is handed to recordings_dir along with `path`, and cleanPath then folds any ".." and doubled
// separators.
QString MainWindow::_voiceover_dir() const {
    const QString fallback =
        _voiceover_fallback.isEmpty() ? QDir(app_data_dir()).filePath(voiceover::FOLDER_NAME) : _voiceover_fallback;
    return QDir::cleanPath(voiceover::recordings_dir(path, fallback));
}

void MainWindow::record_voiceover() {
    // Checked before anything else, so without a microphone neither the engine nor the project's
    // tracks are touched.
    VoiceRecorder probe(_microphones);
    if (probe.devices().empty()) {
        _boxes.warning(this, QStringLiteral("No microphone"),
                       QStringLiteral("Quorvel Video couldn't find a microphone.\n\nConnect one (and, on macOS or "
                                      "Windows, allow this app to use it in the system privacy settings), then "
                                      "try again."));
        return;
    }
    _pause_engine();
    // Copied once after the pause: the track choice and the dialog both work from this same time.
    const double start = _playhead;
    const VoiceoverRow row = project.voiceover_track(start);
    _push_to_timeline();
    _show_track(row.index);

    VoiceoverInputs inputs;
    inputs.engine = _engine;
    inputs.project = &project;
    inputs.canvas = _timeline ? _timeline->canvas : nullptr;
    inputs.track = row.index;
    inputs.start = start;
    inputs.folder = _voiceover_dir();
    inputs.microphones = _microphones;
    VoiceoverDialog dialog(std::move(inputs), this);
    const int answer = _boxes.exec(dialog);
    // Runs however the dialog ended, before the outcome is looked at.
    if (_timeline)
        _timeline->canvas->clear_recording();

    const std::optional<VoiceoverTake>& take = dialog.result_info();
    if (answer != QDialog::Accepted || !take) {
        if (row.created && project.track_is_empty(row.index))
            project.remove_track(row.index);
        _refresh_all();
        return;
    }
    MediaItem item;
    item.path = QFileInfo(take->path).absoluteFilePath();
    item.kind = QStringLiteral("audio");
    item.duration = take->duration;
    item.has_audio = true;
    const MediaItem* added = project.add_media(item);
    if (!added) { // a take whose length is no number: the file stays, nothing is placed
        if (row.created && project.track_is_empty(row.index))
            project.remove_track(row.index);
        _refresh_all();
        statusBar()->showMessage(QStringLiteral("Couldn't add %1.").arg(QFileInfo(take->path).fileName()), 6000);
        return;
    }
    // A copy, so the calls below that change the project don't depend on the returned pointer.
    const MediaItem media = *added;
    Clip* clip = project.place_clip(media.id, take->track, take->start, take->duration);
    // Id, track and end are read now because the clip is looked up afresh by id after the removal
    // and the commit.
    const QString clip_id = clip->id;
    const int landed = clip->track;
    const double end = clip->end();
    // The clip may land on another track than the one asked for. If a new row 2 was made and the
    // clip went to row 3, row 2 is dropped, and the clip's index may no longer be 3.
    if (row.created && landed != row.index && project.track_is_empty(row.index))
        project.remove_track(row.index);
    commit(QStringLiteral("Record Voiceover"));
    _request_waves({media});
    const Clip* placed = project.clip(clip_id);
    const int track = placed ? placed->track : landed;
    select(clip_id);
    _show_track(track);
    _set_engine_time(end);
    const QString track_name = project.tracks[static_cast<size_t>(track)].name;
    const QString file_name = QFileInfo(take->path).fileName();
    statusBar()->showMessage(QStringLiteral("Voiceover added to %1: %2").arg(track_name, file_name), 6000);
    // A recording that broke off still counts as a take, so this warning comes after the commit. A
    // duration of 12.34 is shown as 12.3.
    if (!take->problem.isEmpty())
        _boxes.warning(this, QStringLiteral("Recording stopped"),
                       QStringLiteral("%1\n\nThe %2 s recorded up to there were kept and added to %3: %4")
                           .arg(take->problem, QString::number(take->duration, 'f', 1), track_name,
                                QDir::toNativeSeparators(take->path)));
}

} // namespace qv
