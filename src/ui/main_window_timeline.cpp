/*
 * Carries out the edits made on the timeline: selecting, placing, moving, trimming, splitting and
 * deleting clips, changing tracks and markers, and taking SRT captions in and out. A typical
 * handler checks that its target exists and is not on a locked row, makes its change through
 * project, then calls commit with the text for the history step. Where the model's answer is
 * tested, commit is skipped if nothing changed. _selected is the primary clip and _selection the
 * ids of all selected ones; _push_selection copies both to the canvas. Clips are looked up again
 * by id after a commit instead of being reached through an earlier pointer.
 */
#include "ui/main_window.h"

#include "core/message_text.h"
#include "core/project/titles.h"
#include "ui/message_boxes.h"
#include "ui/panels/media_bin.h"
#include "ui/timeline/timeline.h"

#include <QFileInfo>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <exception>

namespace qv {

namespace {

const QString SRT_OPEN_FILTER = QStringLiteral("SubRip captions (*.srt);;All files (*)");
const QString SRT_SAVE_FILTER = QStringLiteral("SubRip captions (*.srt)");

Json preset_style(const QString& name) {
    for (const TitlePreset& preset : TITLE_PRESETS) {
        if (preset.name == name)
            return preset.values;
    }
    return Json::object(); // an unknown name gives the plain title
}

// The verbs of the track switches: the first when the flag is now set, the second when cleared.
struct FlagLabel {
    const char* key;
    const char* set;
    const char* cleared;
};
// The keys are the flag names that _on_track_flag receives.
const FlagLabel FLAG_LABELS[] = {{"hidden", "Hide", "Show"}, {"locked", "Lock", "Unlock"}, {"muted", "Mute", "Unmute"}};

// A time within TIME_EPS of either edge counts as outside, so a cut there would not leave an empty
// piece. For a clip from 2 s to 5 s, 3 s is inside while 2 s and 5 s are not.
bool strictly_inside(const Clip& clip, double t) {
    return clip.start + TIME_EPS < t && t < clip.end() - TIME_EPS;
}

} // namespace

// ---- selection and playhead ----------------------------------------------------------------------------

void MainWindow::select(const std::optional<QString>& clip_id) {
    // An id the project does not know clears the selection, just as no id does.
    _selected = clip_id && project.clip(*clip_id) ? clip_id : std::nullopt;
    _selection = _selected ? QStringList{*_selected} : QStringList{};
    _push_selection();
    _update_clip_panel();
}

// Keeps the given order but drops unknown and repeated ids: a, a, x, b with x gone becomes a, b. A
// primary that did not survive leaves the clips selected with no primary among them.
void MainWindow::select_many(const QStringList& clip_ids, const std::optional<QString>& primary) {
    _selection.clear();
    for (const QString& id : clip_ids) {
        if (project.clip(id) && !_selection.contains(id))
            _selection << id;
    }
    _selected = primary && _selection.contains(*primary) ? primary : std::nullopt;
    _push_selection();
    _update_clip_panel();
}

void MainWindow::_push_selection() {
    if (!_timeline)
        return;
    TimelineCanvas* canvas = _timeline->canvas;
    // The ids in _selection are unique, so equal sizes plus every id found means the two sets are
    // the same. A selection made on the canvas itself therefore comes back here without a needless
    // repaint.
    if (canvas->selected == _selected && canvas->selection.size() == _selection.size() &&
        std::all_of(_selection.cbegin(), _selection.cend(),
                    [canvas](const QString& id) { return canvas->selection.contains(id); }))
        return;
    // A keyframe diamond stays selected only on the clip it belongs to.
    if (canvas->sel_kf && canvas->sel_kf->clip_id != _selected)
        canvas->sel_kf.reset();
    canvas->selection.clear();
    for (const QString& id : qAsConst(_selection))
        canvas->selection.insert(id);
    canvas->selected = _selected;
    canvas->invalidate();
}

void MainWindow::_show_track(int track) {
    if (_timeline)
        _timeline->canvas->ensure_track_visible(track);
}

void MainWindow::_reveal(const Clip& clip) {
    _show_track(clip.track);
    _set_engine_time(clip.start);
}

// False for an unknown id as well, so it does not prove that the clip exists. The gesture handlers
// test project.clip first for that reason.
bool MainWindow::_refuse_locked(const QString& clip_id) {
    const Clip* clip = project.clip(clip_id);
    return clip && _refuse_locked_track(clip->track);
}

// Tells the user as well as answering, so call it only when an edit is really being tried. For a
// silent test use project.clip_locked, as delete_selected does.
bool MainWindow::_refuse_locked_track(int track) {
    if (!project.track_locked(track))
        return false;
    statusBar()->showMessage(
        QStringLiteral("%1 is locked. Click its lock to edit.").arg(project.tracks[static_cast<size_t>(track)].name),
        4000);
    return true;
}

// ---- media on the timeline ---------------------------------------------------------------------------

void MainWindow::add_media_list(const QStringList& media_ids, std::optional<int> track, std::optional<double> time,
                                const std::optional<QString>& label) {
    // Unknown ids go first; if nothing is left, there is no placing and no history step.
    QStringList ids;
    for (const QString& id : media_ids) {
        if (project.media_item(id))
            ids << id;
    }
    if (ids.isEmpty())
        return;
    // A negative track means the same as none: no row is asked for, and place_clip chooses it.
    const bool track_given = track.has_value() && *track >= 0;
    std::optional<int> row = track_given ? track : std::nullopt;
    double at = time.value_or(_playhead);
    QStringList placed;
    for (const QString& id : ids) {
        const Clip* clip = project.place_clip(id, row, at);
        // The id is kept, not the pointer, because the clips are looked up again after the commit.
        placed << clip->id;
        // The next one follows on the row this one ended on.
        row = clip->track;
        // Taken from where the clip really landed: one of 4 s placed at 10 s makes the next one
        // ask for 14 s.
        at = clip->end();
    }
    if (track_given)
        project.pack_main();
    // The caller's label wins; otherwise the text depends on how many clips were placed. The whole
    // list is a single history step.
    commit(label                ? *label
           : placed.size() == 1 ? QStringLiteral("Add Clip")
                                : QStringLiteral("Add %1 Clips").arg(placed.size()));
    select(placed.last());
    if (const Clip* last = project.clip(placed.last()))
        _show_track(last->track);
    // Read after pack_main and the commit, so the playhead goes to the start the first clip has
    // now. The last clip is the selected one, but the playhead goes to the first.
    if (const Clip* first = project.clip(placed.first()))
        _set_engine_time(first->start);
}

void MainWindow::add_to_timeline(const QString& media_id, int track, double time) {
    add_media_list({media_id}, track, time);
}

void MainWindow::remove_media(const QString& media_id) {
    if (!project.media_item(media_id))
        return;
    // All clips are checked before anything is changed: a single user of the media on a locked row
    // stops the whole removal.
    int users = 0;
    for (const auto& clip : project.clips) {
        if (clip->media_id != media_id)
            continue;
        // Removing the media would delete this clip: a locked row refuses it like any other edit.
        if (_refuse_locked_track(clip->track))
            return;
        ++users;
    }
    // Unused media goes without a question. No is the default button, so pressing Enter by habit
    // removes nothing.
    if (users > 0 &&
        _boxes.question(
            this, QStringLiteral("Remove media"),
            QStringLiteral("This media is used by %1 clip(s) on the timeline. Remove it and those clips?").arg(users),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    project.remove_media(media_id);
    thumbs.remove(media_id);
    // Empties the cache for all media, not just this one, and makes any grab still running count
    // as out of date.
    _clear_frame_cache();
    commit(QStringLiteral("Remove Media"));
    _bin->populate(project, thumbs);
}

// ---- timeline gestures -----------------------------------------------------------------------------------

void MainWindow::_on_clip_moved(const QString& clip_id, int track, double start) {
    if (!project.clip(clip_id) || _refuse_locked(clip_id))
        return;
    // The result of move is not looked at, so each accepted gesture makes a history step, even one
    // that ends where it began.
    project.move(clip_id, track, start);
    commit(QStringLiteral("Move Clip"));
}

void MainWindow::_on_clips_moved(const QStringList& clip_ids, double delta) {
    // Clips on locked rows stay where they are inside the model.
    if (project.move_many(clip_ids, delta))
        commit(QStringLiteral("Move Clips"));
}

void MainWindow::_on_clip_trimmed(const QString& clip_id, const QString& side_text, double edge) {
    // A side name that side_named does not know gives no value, and the gesture is ignored.
    const std::optional<Side> side = side_named(side_text);
    if (!side || !project.clip(clip_id) || _refuse_locked(clip_id))
        return;
    if (*side == Side::Left)
        project.trim_left(clip_id, edge);
    else
        project.trim_right(clip_id, edge);
    commit(QStringLiteral("Trim Clip"));
}

void MainWindow::_on_clip_rippled(const QString& clip_id, const QString& side_text, double edge) {
    const std::optional<Side> side = side_named(side_text);
    if (!side || !project.clip(clip_id) || _refuse_locked(clip_id))
        return;
    // The shift may have either sign, hence the abs. One no larger than TIME_EPS counts as no
    // change and makes no history step.
    const double shift = project.ripple_trim(clip_id, *side, edge);
    if (std::abs(shift) > TIME_EPS)
        commit(QStringLiteral("Ripple Trim"));
}

void MainWindow::_on_clip_slipped(const QString& clip_id, double in_point) {
    if (!project.clip(clip_id) || _refuse_locked(clip_id))
        return;
    if (project.slip(clip_id, in_point))
        commit(QStringLiteral("Slip Clip"));
}

void MainWindow::_on_split_requested(const QString& clip_id, double t) {
    if (!project.clip(clip_id) || _refuse_locked(clip_id))
        return;
    if (project.split(clip_id, t))
        commit(QStringLiteral("Split Clip"));
}

void MainWindow::_on_media_dropped(const QString& media_ids, int track, double t) {
    // The dropped ids come as one string with a line break between them; empty parts are skipped,
    // so a trailing break adds nothing. A negative track leaves the choice of row open.
    add_media_list(media_ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts), track, t);
}

void MainWindow::_on_track_add(const QString& kind, int index) {
    // The row the track ended up on is returned and used for scrolling, since it need not be the
    // index asked for.
    const int landed = project.insert_track(index, kind);
    commit(kind == QLatin1String("video") ? QStringLiteral("Add Video Layer") : QStringLiteral("Add Audio Track"));
    _show_track(landed);
}

void MainWindow::_on_track_remove(int index) {
    if (_refuse_locked_track(index))
        return;
    if (!project.can_remove_track(index)) {
        statusBar()->showMessage(QStringLiteral("Keep at least one video and one audio track."), 4000);
        return;
    }
    // Copied now because the commit text needs the name after the track itself is gone.
    const QString name = project.tracks[static_cast<size_t>(index)].name;
    int n = 0;
    for (const auto& clip : project.clips)
        n += clip->track == index ? 1 : 0;
    // An empty track is deleted without asking. The count is only for the question; remove_track
    // does the work.
    if (n > 0 && _boxes.question(this, QStringLiteral("Delete track"),
                                 QStringLiteral("Delete %1 and its %2 clip(s)?").arg(name).arg(n),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (project.remove_track(index))
        commit(QStringLiteral("Delete %1").arg(name));
}

void MainWindow::_on_track_move(int index, int delta) {
    if (project.move_track(index, delta))
        commit(QStringLiteral("Reorder Layers"));
}

void MainWindow::_on_track_reorder(int src, int dst) {
    if (project.reorder_track(src, dst))
        commit(QStringLiteral("Reorder Layers"));
}

void MainWindow::_on_track_flag(int index, const QString& key) {
    // The flag is switched first and read afterwards, so the verb names the new state: a track
    // that has just become hidden gives "Hide", one shown again gives "Show".
    if (!project.toggle_track_flag(index, key))
        return;
    const Track& track = project.tracks[static_cast<size_t>(index)];
    // Any key other than hidden or locked reads the muted flag.
    const bool on = key == QLatin1String("hidden")   ? track.hidden
                    : key == QLatin1String("locked") ? track.locked
                                                     : track.muted;
    QString verb;
    for (const FlagLabel& label : FLAG_LABELS) {
        if (key == QLatin1String(label.key))
            verb = QLatin1String(on ? label.set : label.cleared);
    }
    commit(verb + QLatin1Char(' ') + track.name);
}

void MainWindow::_marker_added(double t) {
    Q_UNUSED(t); // the canvas has added the marker already
    commit(QStringLiteral("Add Timeline Marker"));
}

void MainWindow::_marker_moved(const QString& marker_id, double t) {
    Q_UNUSED(marker_id); // the canvas moves the marker live
    Q_UNUSED(t);
    // Sent during the drag, so it goes through live_edit and not commit, which would make a
    // history step for each small move.
    live_edit(QStringLiteral("Move Timeline Marker"));
}

// ---- titles, markers and captions ----------------------------------------------------------------------

void MainWindow::add_title(const QString& preset) {
    const Clip* clip = project.add_title(_playhead, TEXT_DEFAULT_DURATION, std::nullopt, preset_style(preset));
    // Copied before the commit; afterwards the clip is reached only through this id.
    const QString id = clip->id;
    commit(QStringLiteral("Add %1").arg(preset));
    select(id);
    _reveal(*project.clip(id));
}

void MainWindow::add_marker() {
    // The number is the present count plus one: with two markers the new one is "Marker 3". It is
    // only a name, and after a deletion the same number can come up again.
    project.add_marker(_playhead, QStringLiteral("Marker %1").arg(project.markers.size() + 1));
    commit(QStringLiteral("Add Timeline Marker"));
}

void MainWindow::delete_marker() {
    // remove_marker is reached only with a marker selected. If it reports no removal, the
    // selection is kept.
    if (!selected_marker || !project.remove_marker(*selected_marker))
        return;
    selected_marker.reset();
    commit(QStringLiteral("Delete Timeline Marker"));
}

void MainWindow::import_srt() {
    const QString file = _boxes.open_file(this, QStringLiteral("Import SRT captions"), QString(), SRT_OPEN_FILTER);
    if (file.isEmpty())
        return;
    try {
        // The qv:: is needed, since inside the class the plain name would find this method.
        // Reading comes before any change to the model, so a file that cannot be parsed leaves the
        // project as it was.
        std::vector<Caption> cues = qv::import_srt(file);
        // A file without a single cue would only wipe the cues the project has.
        if (cues.empty()) {
            _boxes.warning(this, QStringLiteral("Import captions"), captions_failed_text(file, QString()));
            return;
        }
        // The titles are made from the list set_captions returns, not from the cues as read, so
        // clips and stored captions agree.
        cues = project.set_captions(cues);
        for (const Caption& cue : cues) {
            Json style = preset_style(QStringLiteral("Subtitle"));
            style["text"] = cue.text.toStdString();
            // A cue that ends where it starts, or before, still gets a clip of MIN_CLIP length.
            project.add_title(cue.start, std::max(MIN_CLIP, cue.end - cue.start), std::nullopt, style);
        }
        const int n = static_cast<int>(cues.size());
        // One commit after the loop, so a single undo takes back the captions and all their title
        // clips.
        commit(QStringLiteral("Import %1 SRT caption(s)").arg(n));
        statusBar()->showMessage(QStringLiteral("Imported %1 captions as editable title clips.").arg(n), 5000);
    } catch (const std::exception& error) {
        _boxes.warning(this, QStringLiteral("Import captions"),
                       captions_failed_text(file, QString::fromUtf8(error.what())));
    }
}

void MainWindow::export_srt() {
    // The stored cues are what counts here; title clips alone do not make the project exportable
    // as SRT.
    if (project.captions.empty()) {
        _boxes.information(this, QStringLiteral("Export captions"),
                           QStringLiteral("This project has no imported SRT caption cues."));
        return;
    }
    QString file =
        _boxes.save_file(this, QStringLiteral("Export SRT captions"), QStringLiteral("captions.srt"), SRT_SAVE_FILTER);
    if (file.isEmpty())
        return;
    // "subs" becomes "subs.srt" and "SUBS.SRT" stays as it is. Another ending is kept and added
    // to, so "notes.txt" becomes "notes.txt.srt".
    if (!file.endsWith(QStringLiteral(".srt"), Qt::CaseInsensitive))
        file += QStringLiteral(".srt");
    try {
        project.export_srt(file);
        statusBar()->showMessage(QStringLiteral("SRT captions exported."), 4000);
    } catch (const std::exception& error) {
        _boxes.warning(this, QStringLiteral("Export captions"), QString::fromUtf8(error.what()));
    }
}

// ---- tracks ----------------------------------------------------------------------------------------------

void MainWindow::add_video_layer() {
    // Index 0 asks for the first row; add_audio_track passes the track count instead, one past the
    // last row.
    _on_track_add(QStringLiteral("video"), 0);
}

void MainWindow::add_audio_track() {
    _on_track_add(QStringLiteral("audio"), static_cast<int>(project.tracks.size()));
}

void MainWindow::remove_empty_layers() {
    const int n = project.remove_empty_tracks();
    if (n > 0)
        commit(QStringLiteral("Remove %1 Empty Track(s)").arg(n));
    else
        statusBar()->showMessage(QStringLiteral("No empty layers to remove."), 3000);
}

// ---- split and delete ------------------------------------------------------------------------------------

void MainWindow::split_at_playhead() {
    const double t = _playhead;
    // Ids are gathered first and the cuts made afterwards, so project.clips is not changed while
    // it is being walked.
    QStringList targets;
    for (const QString& id : qAsConst(_selection)) {
        const Clip* clip = project.clip(id);
        if (clip && strictly_inside(*clip, t))
            targets << id;
    }
    // With no selected clip under the playhead, every clip there is a target. This also happens
    // when clips are selected but lie elsewhere.
    if (targets.isEmpty()) {
        for (const auto& clip : project.clips) {
            if (strictly_inside(*clip, t))
                targets << clip->id;
        }
    }
    bool any = false;
    // split must stay on the left of the ||: with any first, the loop would stop cutting after the
    // first success.
    for (const QString& id : qAsConst(targets))
        any = project.split(id, t) != nullptr || any;
    if (any)
        commit(QStringLiteral("Split Clip"));
    else
        statusBar()->showMessage(QStringLiteral("Nothing to split at the playhead."), 3000);
}

void MainWindow::delete_selected(bool ripple) {
    // A keyframe diamond picked on the primary clip is what Delete means; a ripple delete always takes clips.
    if (!ripple && _selected && _timeline) {
        const std::optional<KeyframeRef>& kf = _timeline->canvas->sel_kf;
        // Only a diamond on the primary clip counts. The return below holds even if the keyframe
        // could not be deleted, so the clip is not deleted in its place.
        if (kf && kf->clip_id == *_selected) {
            _on_keyframe_delete(kf->clip_id, kf->t);
            return;
        }
    }
    if (_selection.isEmpty())
        return;
    // A single locked clip gets the message that names its track. With several selected, the
    // locked ones are left out below: three clips with one locked deletes two.
    if (_selection.size() == 1 && _refuse_locked(_selection.first()))
        return;
    QStringList kept;
    for (const QString& id : qAsConst(_selection)) {
        if (!project.clip_locked(id))
            kept << id;
    }
    if (kept.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("The selected clips are on locked layers. Click the lock to edit."),
                                 4000);
        return;
    }
    // Cleared before the deletion so that neither the canvas nor the clip panel keeps an id that
    // is about to go. Locked clips left behind lose their selection too.
    select(std::nullopt);
    project.delete_clips(kept, ripple);
    const bool one = kept.size() == 1;
    if (ripple)
        commit(one ? QStringLiteral("Ripple Delete") : QStringLiteral("Ripple Delete Clips"));
    else
        commit(one ? QStringLiteral("Delete Clip") : QStringLiteral("Delete Clips"));
}

void MainWindow::_on_keyframe_delete(const QString& clip_id, double t) {
    Clip* clip = project.clip(clip_id);
    if (!clip || _refuse_locked(clip_id))
        return;
    // The diamond names its own time: only that keyframe, not a neighbour close by.
    if (!clip->remove_keyframe(t, 0.001))
        return;
    // Coming from delete_selected, clip_id refers to the string inside sel_kf, so it must not be
    // read after this reset. t is a copy and can still be used in the text below.
    if (_timeline)
        _timeline->canvas->sel_kf.reset();
    commit(QStringLiteral("Delete Keyframe @ %1s").arg(t, 0, 'f', 2));
}

} // namespace qv
