#include "ui/main_window.h"

#include "ui/panels/media_bin.h"
#include "ui/preview/preview_engine.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qv {

// The history keeps whole-project snapshots; undo and redo rebuild the project from them.

void MainWindow::_reset_history(const QString& label) {
    _edit_timer->stop();
    _edit_label = QStringLiteral("Edit Clip");
    history = {_snapshot()};
    labels = QStringList{label};
    index = 0;
}

void MainWindow::commit(const QString& label) {
    _edit_timer->stop();
    history.resize(static_cast<size_t>(index + 1));
    while (labels.size() > index + 1)
        labels.removeLast();
    history.push_back(_snapshot());
    labels << label;
    if (static_cast<int>(history.size()) > MAX_HISTORY) {
        // The base (the state as created or opened) always stays; the oldest step after it goes.
        history.erase(history.begin() + 1);
        labels.removeAt(1);
    }
    index = static_cast<int>(history.size()) - 1;
    dirty = true;
    _edit_label = QStringLiteral("Edit Clip");
    _refresh_all();
}

Snapshot MainWindow::_snapshot() const {
    return project.snapshot(_clip_texts);
}

void MainWindow::live_edit(const QString& label) {
    dirty = true;
    _edit_label = label;
    _edit_timer->start();
}

void MainWindow::undo() {
    // A live edit still waiting for its step becomes one first; otherwise the replaced project would drop it.
    if (_edit_timer->isActive())
        commit(_edit_label);
    if (index > 0)
        _restore(index - 1);
}

void MainWindow::redo() {
    if (_edit_timer->isActive())
        commit(_edit_label); // a new step: the redo branch is gone, as after any edit
    if (index + 1 < static_cast<int>(history.size()))
        _restore(index + 1);
}

void MainWindow::_restore(int i) {
    _edit_timer->stop();
    index = i;
    // Clips that come back unchanged are the current project's own objects, moved over: at 10,000 clips
    // copying and freeing them would cost more than the rest of the step. Only its media are read below.
    Project restored = Project::from_snapshot(history[static_cast<size_t>(i)], _clip_texts, &project);
    // Undoing an import and importing again gives the id to another file: a thumbnail is kept only
    // while its id names the same file, and the media that came back or changed get theirs again.
    std::vector<MediaItem> renamed;
    for (const MediaItem& item : restored.media()) {
        const MediaItem* before = project.media_item(item.id);
        if (!before || before->path != item.path)
            renamed.push_back(item);
    }
    for (auto it = thumbs.begin(); it != thumbs.end();) {
        const MediaItem* now = restored.media_item(it.key());
        const MediaItem* before = project.media_item(it.key());
        const bool same = now && before && now->path == before->path;
        it = same ? std::next(it) : thumbs.erase(it);
    }
    // A still of a file the restored document no longer names (a relink undone, say) must not stay
    // on the monitor while the named file is missing and cannot replace it.
    const bool sources_changed =
        !renamed.empty() || std::any_of(project.media().begin(), project.media().end(),
                                        [&](const MediaItem& m) { return !restored.media_item(m.id); });
    project = std::move(restored);
    dirty = true;
    // The restored document may give its media ids to other files; when every id names the file it
    // named, the frames and gallery pictures still show what they showed.
    if (sources_changed) {
        _clear_frame_cache();
        if (_engine)
            _engine->forget_document();
    }
    _refresh_all(true);
    _request_thumbs(renamed);
}

void MainWindow::_refresh_all(bool rebuild_bin) {
    // No view may keep clip objects across a replacement, so the selection is re-read before the
    // timeline, the engine and the labels re-read the project.
    if (_selected && !project.clip(*_selected))
        _selected.reset();
    _selection.erase(
        std::remove_if(_selection.begin(), _selection.end(), [this](const QString& id) { return !project.clip(id); }),
        _selection.end());
    if (_selected_marker_gone())
        selected_marker.reset();
    if (rebuild_bin || _bin->list->count() != _imported_count())
        _bin->populate(project, thumbs);
    if (a_undo) {
        a_undo->setEnabled(index > 0);
        a_redo->setEnabled(index + 1 < static_cast<int>(history.size()));
    }
    _push_to_timeline();
    _push_to_engine();
    if (rebuild_bin)
        _push_waves_to_timeline(); // the project was replaced: its sources may differ
    _update_clip_panel();
    _update_labels();
    _update_title();
}

bool MainWindow::_selected_marker_gone() const {
    return selected_marker && !project.marker(*selected_marker);
}

void MainWindow::_show_time() {
    _tc_label->setText(format_tc(_playhead, project.fps));
}

void MainWindow::_update_labels() {
    _dur_label->setText(QStringLiteral("/ ") + format_tc(project.duration(), project.fps));
    _show_time();
    // The Canvas menu marks the aspect the project has, if it is one of the listed ones.
    for (size_t i = 0; i < aspect_actions.size() && i < ASPECTS.size(); ++i)
        aspect_actions[i]->setChecked(static_cast<long long>(project.width) * ASPECTS[i].ah ==
                                      static_cast<long long>(project.height) * ASPECTS[i].aw);
    _fmt_label->setText(
        QStringLiteral("%1\u00d7%2 \u00b7 %3 fps").arg(project.width).arg(project.height).arg(project.fps));
    statusBar()->showMessage(
        QStringLiteral("%1 clip(s) \u00b7 %2 media file(s)").arg(project.clips.size()).arg(_imported_count()), 4000);
}

QString MainWindow::display_name() const {
    QString name = path ? QFileInfo(*path).fileName() : QStringLiteral("Untitled");
    if (dirty)
        name += QLatin1Char('*');
    return name;
}

void MainWindow::_update_title() {
    const QString name = display_name();
    setWindowTitle(name + QStringLiteral(" \u2014 Quorvel Video [build ") + BUILD + QLatin1Char(']'));
    _project_name->setText(name);
}

} // namespace qv
