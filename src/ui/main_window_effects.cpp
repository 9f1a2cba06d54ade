/*
 * Turns edits from the properties panel, the timeline canvas and the effect commands into changes
 * of a clip, and keeps panel, canvas and preview in step with the result. Signals are wired in
 * _connect_effects; a handler typically finds its clip, refuses a locked one, changes the model
 * and ends in live_edit or commit. When a locked clip refuses a panel edit, the panel is reloaded,
 * because its control already shows the value that was not applied. Transition and animation picks
 * also play a short stretch, started by _play_preview and ended by _anim_stop_timer. Work that
 * goes on after such a commit looks the clip up again by id.
 */
#include "ui/main_window.h"

#include "core/animation.h"
#include "core/filters.h"
#include "ui/message_boxes.h"
#include "ui/panels/properties_panel.h"
#include "ui/preview/preview_engine.h"
#include "ui/timeline/timeline.h"

#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qv {

// The handlers behind the Details panel, the galleries and the keyframe and retime commands. Each makes
// one model call; continuous controls (sliders, typing, durations, intensity) leave the change live and
// let the deferred step record it, discrete picks commit at once.

namespace {

const QString LUT_FILTER = QStringLiteral("3D LUT (*.cube);;All files (*)");

// Used for step labels only, where 1.5 reads as 1.50; the keyframe itself keeps its unrounded
// time.
QString two_decimals(double t) {
    return QString::number(t, 'f', 2);
}

// A name that is not in TRANSITIONS is returned unchanged, so the label is never blank for a named
// transition.
QString transition_label(const QString& name) {
    for (const TransitionChoice& choice : TRANSITIONS)
        if (choice.name == name)
            return choice.label;
    return name;
}

// A missing key and a value that is not a string both give an empty string. Callers compare the
// result with a picked name, so they must rule out an empty name first: otherwise "remove" on a
// clip without the effect would look like the same pick again.
QString record_text(const Json& record, const char* key) {
    const Json* value = json_find(record, key);
    return value && value->is_string() ? qstr(value->get<std::string>()) : QString();
}

} // namespace

void MainWindow::_connect_effects() {
    // The preview stops once the engine's clock has passed the end of the pick. An engine still waiting
    // for its first frames (a busy machine) has not played the pick yet: the stop waits for the clock.
    connect(_anim_stop_timer, &QTimer::timeout, this, [this] {
        // Playback that has already been stopped by other means needs no further timer run.
        if (!_engine || !_engine->playing())
            return;
        const double left = _preview_end - _engine->time();
        if (_engine->is_starting() || left > 0.02) {
            // Waits for the time still left: 0.35 s gives 350 ms. The floor of 20 ms matters when
            // the engine is still starting and left is already small or negative, as the timer
            // would otherwise fire again at once.
            _anim_stop_timer->start(std::max(20, static_cast<int>(std::lround(left * 1000.0))));
            return;
        }
        _engine->pause();
    });
    if (_timeline) {
        TimelineCanvas* canvas = _timeline->canvas;
        // The canvas names the clip its keyframe belongs to, which need not be the selected one.
        connect(canvas, &TimelineCanvas::keyframeSelected, this,
                [this](const QString& clip_id, double t) { _seek_to_keyframe(t, clip_id); });
        connect(canvas, &TimelineCanvas::keyframeMoved, this, &MainWindow::_on_keyframe_moved);
    }
    PropertiesPanel* panel = _props;
    connect(panel, &PropertiesPanel::propertyEdited, this, &MainWindow::_on_property);
    connect(panel, &PropertiesPanel::titleEdited, this, &MainWindow::_on_title_edit);
    connect(panel, &PropertiesPanel::resetRequested, this, &MainWindow::_on_reset_props);
    connect(panel, &PropertiesPanel::keyframeAdded, this, &MainWindow::_on_keyframe_add);
    connect(panel, &PropertiesPanel::keyframeRemoved, this, &MainWindow::_on_keyframe_remove);
    connect(panel, &PropertiesPanel::keyframesCleared, this, &MainWindow::_on_keyframes_clear);
    connect(panel, &PropertiesPanel::keyframeToggleRequested, this, &MainWindow::_on_keyframe_toggle);
    // The panel passes no clip id, so this seek falls back to the selected clip.
    connect(panel, &PropertiesPanel::keyframeSeek, this, [this](double t) { _seek_to_keyframe(t); });
    connect(panel, &PropertiesPanel::animationEdited, this, &MainWindow::_on_animation);
    connect(panel, &PropertiesPanel::transitionEdited, this, &MainWindow::_on_transition);
    connect(panel, &PropertiesPanel::filterEdited, this, &MainWindow::_on_filter);
    connect(panel, &PropertiesPanel::lutImportRequested, this, &MainWindow::import_lut);
    // Every speed change of the panel, chips included, is live and settles into one step.
    connect(panel, &PropertiesPanel::speedEdited, this, [this](double speed) { _apply_speed(speed, true); });
    connect(panel, &PropertiesPanel::reverseEdited, this, &MainWindow::_on_reverse);
    connect(panel, &PropertiesPanel::fadeEdited, this, &MainWindow::_on_fade);
}

// Null both when nothing is selected and when the selected id is not in the project, so callers
// need only one check.
Clip* MainWindow::_selected_clip() {
    return _selected ? project.clip(*_selected) : nullptr;
}

// True means the edit must stop. The reload puts the model's values back into the controls.
bool MainWindow::_refuse_and_reload(const Clip& clip) {
    if (!_refuse_locked(clip.id))
        return false;
    _update_clip_panel();
    return true;
}

void MainWindow::_redraw_live() {
    dirty = true;
    _update_title();
    _preview_view->update();
    // A running timer is not restarted, so a stream of slider changes cannot keep pushing its
    // timeout back.
    if (!_live_timer->isActive())
        _live_timer->start();
}

// For live edits that also change what the timeline draws; edits that only alter the picture call
// _redraw_live and live_edit directly.
void MainWindow::_show_live_edit(const QString& label) {
    if (_timeline)
        _timeline->canvas->invalidate();
    _redraw_live();
    live_edit(label);
}

MainWindow::ClipKind MainWindow::_clip_kind(const Clip* clip) const {
    const MediaItem* media = clip ? project.media_item(clip->media_id) : nullptr;
    // A title is None even when it has a media item, so this test has to come before the media
    // kind is looked at.
    if (!media || clip->is_title())
        return ClipKind::None;
    if (media->kind == QLatin1String("video") || media->kind == QLatin1String("image"))
        return ClipKind::Picture;
    return media->kind == QLatin1String("audio") ? ClipKind::Audio : ClipKind::None;
}

// ---- property edits -------------------------------------------------------------------------------

void MainWindow::_on_property(const QString& name, double value) {
    Clip* clip = _selected_clip();
    // A property name the clip does not know gives a null look and is dropped before the lock
    // check.
    if (!clip || !clip->look(name) || _refuse_and_reload(*clip))
        return;
    // Both conditions matter: a property outside KEYFRAMED_PROPS is set on the clip as a whole
    // even if the clip is animated.
    if (clip->has_keyframes() && KEYFRAMED_PROPS.contains(name)) {
        // On an animated clip the change lands on the keyframe at the playhead, or makes one there.
        const size_t before = clip->keyframes.size();
        clip->edit_at(std::max(0.0, _playhead - clip->start), {{name, value}});
        _panel_keyframes(*clip);
        if (clip->keyframes.size() != before && _timeline)
            _timeline->canvas->invalidate();
    } else {
        clip->set_look(name, value);
    }
    _redraw_live();
    live_edit(QStringLiteral("Edit Clip"));
}

void MainWindow::_on_title_edit(const QString& key, const QVariant& value) {
    Clip* clip = _selected_clip();
    if (!clip || _refuse_and_reload(*clip))
        return;
    Json style = Json::object();
    const std::string field = utf8(key);
    // Keeps the value's own type in the record, so a switch is stored as a boolean and a size as a
    // number. Types not listed here are stored as their text.
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Bool:
        style[field] = value.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        style[field] = value.toLongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        style[field] = value.toDouble();
        break;
    default:
        style[field] = utf8(value.toString());
    }
    if (!project.set_title(clip->id, style))
        return;
    _show_live_edit(QStringLiteral("Edit Clip"));
}

// ---- keyframes ------------------------------------------------------------------------------------

void MainWindow::add_keyframe_at_playhead() {
    const Clip* clip = _selected_clip();
    if (!clip) {
        statusBar()->showMessage(QStringLiteral("Select a clip to add a keyframe."), 3000);
        return;
    }
    // Keyframe times count from the clip's start: a playhead at 12 s on a clip starting at 10 s
    // gives 2. A playhead before the clip gives 0.
    _on_keyframe_add(std::max(0.0, _playhead - clip->start));
}

void MainWindow::_on_keyframe_add(double t) {
    Clip* clip = _selected_clip();
    if (!clip || _refuse_and_reload(*clip))
        return;
    // The new keyframe takes the values the clip already has at t, so adding it records the
    // current look instead of changing it.
    clip->set_keyframe(t, clip->props_at(t));
    _panel_keyframes(*clip);
    commit(QStringLiteral("Add Keyframe @ %1s").arg(two_decimals(t)));
}

void MainWindow::_on_keyframe_remove(double t) {
    Clip* clip = _selected_clip();
    if (!clip || _refuse_and_reload(*clip))
        return;
    // The match has a tolerance of 0.05 s, so a keyframe at 1.98 is found from 2.0. A miss leaves
    // the project without a new step.
    if (!clip->remove_keyframe(t, 0.05)) {
        statusBar()->showMessage(QStringLiteral("No keyframe near the playhead to remove."), 3000);
        return;
    }
    _panel_keyframes(*clip);
    commit(QStringLiteral("Remove Keyframe @ %1s").arg(two_decimals(t)));
}

void MainWindow::_on_keyframes_clear() {
    Clip* clip = _selected_clip();
    // A clip without keyframes ends here, so clearing nothing adds no step.
    if (!clip || _refuse_and_reload(*clip) || !clip->has_keyframes())
        return;
    clip->clear_keyframes();
    _panel_keyframes(*clip);
    commit(QStringLiteral("Clear Keyframes"));
}

void MainWindow::_on_keyframe_toggle(double t) {
    Clip* clip = _selected_clip();
    if (!clip || _refuse_and_reload(*clip))
        return;
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    const double at = std::clamp(t, 0.0, std::max(0.0, clip->duration));
    const bool added = clip->toggle_keyframe(at) == QLatin1String("added");
    // The marked keyframe may be the one just removed, so the canvas must not keep pointing at it.
    if (_timeline)
        _timeline->canvas->sel_kf.reset();
    _panel_keyframes(*clip);
    commit(
        (added ? QStringLiteral("Add Keyframe @ %1s") : QStringLiteral("Remove Keyframe @ %1s")).arg(two_decimals(at)));
}

void MainWindow::_on_keyframe_moved(const QString& clip_id, double old_t, double new_t) {
    // Goes by the id in the signal, since the dragged keyframe may sit on a clip that is not
    // selected.
    Clip* clip = project.clip(clip_id);
    if (!clip || project.track_locked(clip->track))
        return; // a drag on a locked row is ignored without a word
    // The old time identifies the dragged keyframe, hence a much tighter tolerance than for
    // removal.
    const std::optional<int> kf = clip->keyframe_at(old_t, 0.001);
    if (!kf || !clip->move_keyframe(*kf, new_t))
        return;
    // Read back from the clip, so the mark and the label use the time the model stored, which may
    // differ from new_t.
    const double moved_to = clip->keyframes[static_cast<size_t>(*kf)].t;
    const KeyframeRef mark{clip_id, moved_to};
    if (_timeline)
        _timeline->canvas->sel_kf = mark;
    _panel_keyframes(*clip);
    commit(QStringLiteral("Move Keyframe to %1s").arg(two_decimals(moved_to)));
    // The refresh may have dropped the mark; the moved diamond stays the selected one.
    if (_timeline) {
        _timeline->canvas->sel_kf = mark;
        _timeline->canvas->invalidate();
    }
}

void MainWindow::_seek_to_keyframe(double t, const std::optional<QString>& clip_id) {
    const Clip* clip = clip_id ? project.clip(*clip_id) : _selected_clip();
    if (!clip)
        return;
    _pause_engine();
    // The target stays inside the clip: for a clip from 10 s to 14 s, a t of 5 is held to 4 and
    // seeks to 14.
    _set_engine_time(clip->start + std::clamp(t, 0.0, std::max(0.0, clip->duration)));
}

void MainWindow::_goto_keyframe(int direction) {
    const Clip* clip = _selected_clip();
    if (!clip || !clip->has_keyframes()) {
        statusBar()->showMessage(QStringLiteral("Select a clip with keyframes first."), 3000);
        return;
    }
    const double t = _playhead - clip->start;
    // Zero counts as forward. When there is no keyframe in that direction the playhead stays put.
    const std::optional<int> kf = direction < 0 ? clip->prev_keyframe(t) : clip->next_keyframe(t);
    if (kf)
        _seek_to_keyframe(clip->keyframes[static_cast<size_t>(*kf)].t, clip->id);
}

// ---- transitions, animations and looks ------------------------------------------------------------

Clip* MainWindow::_effect_target(bool pictures_only, const QString& missing) {
    // Picks the clip an effect goes to. The selected clip comes first, unless pictures_only is set
    // and it cannot take a filter; then the top video clip under the playhead is used.
    Clip* clip = _selected_clip();
    if (clip && (!pictures_only || _filterable(clip)))
        return clip;
    if (const Clip* under = project.top_video_clip_at(_playhead)) {
        // The fallback clip becomes the selection, so the panel and later edits refer to the clip
        // that gets the effect. The second lookup supplies the pointer that may be modified.
        select(under->id);
        return project.clip(under->id);
    }
    statusBar()->showMessage(
        missing.isEmpty() ? QStringLiteral("Put the playhead on a clip (or select one) to apply this.") : missing,
        4000);
    // The panel or gallery still shows the pick that found no clip, so it is reloaded.
    _update_clip_panel();
    return nullptr;
}

void MainWindow::_on_transition(const QString& name, double seconds) {
    Clip* clip = _effect_target(true);
    if (!clip || _refuse_and_reload(*clip))
        return;
    const QString id = clip->id;
    // Must be worked out before set_transition overwrites the record. The same name again means
    // that only the length was changed, which is a live edit without a preview.
    const bool duration_only = !name.isEmpty() && name == record_text(clip->transition, "type");
    // An empty name becomes nullopt, which removes the transition.
    if (!project.set_transition(id, name.isEmpty() ? std::nullopt : std::optional<QString>(name), seconds)) {
        _update_clip_panel();
        return;
    }
    if (duration_only) {
        _show_live_edit(QStringLiteral("Change Transition"));
        return;
    }
    commit(name.isEmpty() ? QStringLiteral("Remove Transition")
                          : QStringLiteral("Transition: ") + transition_label(name));
    if (!name.isEmpty())
        if (const Clip* now = project.clip(id))
            _preview_transition(*now);
}

void MainWindow::_preview_transition(const Clip& clip) {
    const std::optional<ActiveTransition> active = project.active_transition(clip);
    // A transition can be stored without taking effect yet, so there is nothing to play and the
    // message explains when it will show.
    if (!active) {
        statusBar()->showMessage(QStringLiteral("Transition set. It shows once another clip on the same layer ends "
                                                "exactly where this one starts."),
                                 6000);
        return;
    }
    // Starts 0.8 s before the clip and runs 0.4 s past the transition. For a start of 5 s and a
    // length of 1 s it plays from 4.2 for 2.2 s, to 6.4. Near the timeline's start the lead-in
    // shrinks, but the end point stays the same distance after the clip's start.
    const double from = std::max(0.0, clip.start - 0.8);
    _play_preview(from, clip.start - from + active->length + 0.4);
}

void MainWindow::_on_animation(const QString& slot, const QString& name, double seconds) {
    Clip* clip = _effect_target(false);
    if (!clip || _refuse_and_reload(*clip))
        return;
    const QString id = clip->id;
    // The slot is the key in the animation record, so the same name in another slot counts as a
    // new pick and not as a change of length.
    const bool duration_only = !name.isEmpty() && name == record_text(clip->animation, utf8(slot).c_str());
    if (!project.set_animation(id, slot, name, seconds)) {
        _update_clip_panel();
        return;
    }
    if (duration_only) {
        _show_live_edit(QStringLiteral("Edit Clip"));
        return;
    }
    if (name.isEmpty()) {
        // Capitalises the slot for the label: "in" gives "Remove In Animation".
        commit(QStringLiteral("Remove %1 Animation").arg(slot.left(1).toUpper() + slot.mid(1)));
        return;
    }
    commit(QStringLiteral("Animation: ") + preset_label(slot, name));
    if (const Clip* now = project.clip(id))
        _preview_animation(*now, slot);
}

void MainWindow::_preview_animation(const Clip& clip, const QString& slot) {
    if (record_text(clip.animation, utf8(slot).c_str()).isEmpty())
        return;
    const EdgeDurations edges = durations(clip.animation, clip.duration);
    if (slot == QLatin1String("in")) {
        // Plays the entrance and 0.7 s after it, but not much beyond a short clip: 0.5 s of
        // entrance on a 4 s clip gives 1.3 s in all.
        _play_preview(clip.start, std::min(clip.duration, edges.in + 0.7) + 0.1);
    } else if (slot == QLatin1String("out")) {
        // Starts 0.5 s before the exit begins, though not before the clip. A clip ending at 14 s
        // with an exit of 0.5 s plays from 13 for 1.1 s.
        const double from = std::max(clip.start, clip.end() - edges.out - 0.5);
        _play_preview(from, clip.end() - from + 0.1);
    } else {
        // For the remaining slots the preview starts at the clip's beginning and covers up to 3 s
        // of it.
        _play_preview(clip.start, std::min(clip.duration, 3.0) + 0.1);
    }
}

void MainWindow::_play_preview(double from, double span) {
    if (!_engine)
        return;
    // The engine is paused before the seek and handed the project before it plays, so the preview
    // begins at from with the edit just made.
    _engine->pause();
    _set_engine_time(from);
    _engine->set_project(&project);
    _engine->play();
    _preview_end = from + span;
    // Only a first estimate by wall clock. The timeout handler compares _preview_end with the
    // engine's own time and waits longer if playback lags behind.
    _anim_stop_timer->start(static_cast<int>(std::lround(span * 1000.0)));
}

bool MainWindow::preview_stop_pending() const {
    return _anim_stop_timer->isActive();
}

void MainWindow::_on_filter(const QString& name, double intensity, const QString& lut_path) {
    Clip* clip = _effect_target(
        true, QStringLiteral("Put the playhead on a video or photo clip (or select one) to apply a filter."));
    if (!clip || _refuse_and_reload(*clip))
        return;
    const QString id = clip->id;
    // The LUT path is compared too: another file under the same filter name is a new pick and gets
    // its own step.
    const bool intensity_only =
        !name.isEmpty() && name == record_text(clip->filter, "name") && lut_path == record_text(clip->filter, "lut");
    const std::optional<QString> wanted = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    const std::optional<QString> lut = lut_path.isEmpty() ? std::nullopt : std::optional<QString>(lut_path);
    if (!project.set_filter(id, wanted, intensity, lut)) {
        _update_clip_panel();
        return;
    }
    if (intensity_only) {
        _redraw_live();
        live_edit(QStringLiteral("Change Filter Intensity"));
        return;
    }
    // The label is built from the filter the model now holds, not from the name that was passed
    // in.
    commit(name.isEmpty() ? QStringLiteral("Remove Filter")
                          : QStringLiteral("Filter: ") + filters::label(project.clip(id)->filter));
}

void MainWindow::import_lut() {
    // The dialog opens in the project's folder, or without a set folder while the project has no
    // path.
    const QStringList files = _boxes.open_files(this, QStringLiteral("Import LUT"),
                                                path ? QFileInfo(*path).absolutePath() : QString(), LUT_FILTER);
    if (files.isEmpty())
        return;
    QStringList errors;
    std::optional<LutEntry> last;
    int added = 0;
    for (const QString& file : files) {
        // Each file has its own try block, so one unreadable LUT is noted and the others are still
        // added.
        try {
            last = project.add_lut(file);
            ++added;
        } catch (const LutError& error) {
            errors << QString::fromStdString(error.what());
        }
    }
    if (!errors.isEmpty())
        _boxes.warning(this, QStringLiteral("Import LUT"), errors.join(QLatin1Char('\n')));
    // When every file failed, the warning is the only result and no step is recorded.
    if (!last)
        return;
    // Only a clip that can take a filter gets the new look; an audio clip or a title keeps its own.
    Clip* clip = _selected_clip();
    // With several files, the last one added is applied at full intensity. This happens before the
    // commit, so the import and the new look are undone as one step.
    if (_filterable(clip) && !_refuse_locked(clip->id))
        project.set_filter(clip->id, filters::LUT, 1.0, last->path);
    commit(QStringLiteral("Import LUT: ") + last->name);
    statusBar()->showMessage(
        added == 1 ? QStringLiteral("Imported 1 LUT.") : QStringLiteral("Imported %1 LUTs.").arg(added), 4000);
}

// ---- speed, direction and fades -------------------------------------------------------------------

Clip* MainWindow::_retime_target() {
    // The common gate for speed and direction changes: a clip must be selected, not locked, and of
    // a kind that can be retimed. Each refusal reports itself, so callers just return on null.
    Clip* clip = _selected_clip();
    if (!clip) {
        statusBar()->showMessage(QStringLiteral("Select a clip first."), 3000);
        return nullptr;
    }
    if (_refuse_and_reload(*clip))
        return nullptr;
    if (!project.can_retime(clip->id)) {
        statusBar()->showMessage(QStringLiteral("Photos and titles have no source to speed up or reverse: just trim "
                                                "them to the length you want."),
                                 4000);
        return nullptr;
    }
    return clip;
}

void MainWindow::_apply_speed(double value, bool live) {
    Clip* clip = _retime_target();
    if (!clip)
        return;
    const QString id = clip->id;
    const double fastest = project.max_speed(id);
    // The small margin keeps a value equal to the limit, apart from rounding, from being reported
    // as too fast.
    const bool clamped = value > fastest + 1e-6;
    const bool changed = project.set_speed(id, value);
    // A live change refreshes the window piece by piece and leaves the step to live_edit;
    // otherwise commit records it at once.
    if (changed && live) {
        dirty = true;
        _push_to_timeline(); // clip lengths changed
        _update_labels();
        _redraw_live();
        _panel_speed(*clip);
        live_edit(QStringLiteral("Change Speed"));
    } else if (changed) {
        commit(QStringLiteral("Change Speed"));
    }
    if (clamped)
        statusBar()->showMessage(
            QStringLiteral("This clip can't go faster than %1\u00d7: it would be shorter than 0.1 s.")
                .arg(decimal_text(fastest, 2)),
            5000);
    // A value that was limited or refused differs from what the control shows, so the panel is
    // loaded again from the clip.
    if (clamped || !changed)
        _update_clip_panel();
}

void MainWindow::reverse_selected() {
    if (const Clip* clip = _selected_clip())
        _on_reverse(!clip->reverse);
    else
        statusBar()->showMessage(QStringLiteral("Select a clip first."), 3000);
}

void MainWindow::_on_reverse(bool flag) {
    Clip* clip = _retime_target();
    if (!clip)
        return;
    // A refused change records no step, and the reload puts the panel's switch back.
    if (!project.set_reverse(clip->id, flag)) {
        _update_clip_panel();
        return;
    }
    commit(flag ? QStringLiteral("Reverse Clip") : QStringLiteral("Play Clip Forward"));
}

void MainWindow::_on_fade(const QString& which, double seconds) {
    Clip* clip = _selected_clip();
    if (!clip || _refuse_and_reload(*clip))
        return;
    const bool changed = project.set_fade(clip->id, which, seconds);
    _panel_fades(*clip); // the model may have held the value back
    // The fade controls have been refreshed by now, so an unchanged value needs neither a redraw
    // nor a step.
    if (!changed)
        return;
    dirty = true;
    if (_timeline)
        _timeline->canvas->invalidate();
    _update_labels();
    _redraw_live();
    live_edit(QStringLiteral("Change Fade"));
}

void MainWindow::_on_reset_props() {
    Clip* clip = _selected_clip();
    if (!clip || _refuse_and_reload(*clip))
        return;
    // The whole clip is recorded first, because the reset writes every field without checking
    // whether it differs.
    const Json before = clip->to_dict();
    // A freshly built clip supplies the default looks, so the reset values need no list of their
    // own here.
    const Clip defaults;
    for (const QString& name : Clip::look_fields())
        clip->set_look(name, *defaults.look(name));
    clip->animation = Json::object();
    clip->transition = Json::object();
    clip->filter = Json::object();
    clip->clear_keyframes();
    // Nothing differed from the defaults, so the reset leaves no empty step in the history.
    if (clip->to_dict() == before) {
        _update_clip_panel();
        return;
    }
    _panel_keyframes(*clip);
    commit(QStringLiteral("Reset Clip Effects"));
}

// ---- the selection panels -------------------------------------------------------------------------

void MainWindow::_update_clip_panel() {
    // The full reload from the model, also used to undo what a control shows after a refused edit.
    // A null clip is passed on, so the panels can show that nothing is selected.
    const Clip* clip = _selected ? project.clip(*_selected) : nullptr;
    if (_props) {
        const MediaItem* media = clip ? project.media_item(clip->media_id) : nullptr;
        _props->set_luts(project.luts);
        _props->set_clip(clip, media, project.fps);
        _props->set_playhead_clip_time(clip ? _playhead - clip->start : 0.0, clip);
        // Whether a transition has a partner and how far the clips overlap depend on neighbouring
        // clips, so the project works these out for the panel.
        if (clip)
            _props->load_transition(clip, project.transition_prev(*clip) != nullptr, project.transition_overlap(*clip));
    }
    // Runs even without a properties panel, as the galleries are loaded separately.
    _load_galleries(clip);
}

// Shows changed keyframes in both places that display them, without the full reload of
// _update_clip_panel.
void MainWindow::_panel_keyframes(const Clip& clip) {
    if (_props)
        _props->set_keyframes(clip.keyframes);
    if (_timeline)
        _timeline->canvas->invalidate();
}

// Refreshes the fade controls alone, so a fade being dragged does not reload the whole panel.
void MainWindow::_panel_fades(const Clip& clip) {
    if (_props)
        _props->refresh_fades(clip);
}

// Used on the live path of _apply_speed, where a full reload at each slider movement would be more
// than is needed.
void MainWindow::_panel_speed(const Clip& clip) {
    if (_props)
        _props->refresh_speed_info(clip);
}

} // namespace qv
