#include "ui/main_window.h"

#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace qv {

// The history keeps whole-project snapshots; undo and redo rebuild the project from them.

void MainWindow::_reset_history(const QString& label) {
    history = {project.snapshot()};
    labels = QStringList{label};
    index = 0;
}

void MainWindow::commit(const QString& label) {
    _edit_timer->stop();
    history.resize(static_cast<size_t>(index + 1));
    while (labels.size() > index + 1)
        labels.removeLast();
    history.push_back(project.snapshot());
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

void MainWindow::_refresh_all(bool rebuild_bin) {
    // The timeline, the engine, the media bin and the selection panels are refreshed here once they exist.
    Q_UNUSED(rebuild_bin);
    _update_labels();
    _update_title();
}

void MainWindow::_update_labels() {
    // The timecode and duration labels follow the engine time once the timeline's timecode text exists.
    _fmt_label->setText(
        QStringLiteral("%1\u00d7%2 \u00b7 %3 fps").arg(project.width).arg(project.height).arg(project.fps));
    int media = 0;
    for (const MediaItem& item : project.media())
        media += item.kind != TEXT_KIND ? 1 : 0;
    statusBar()->showMessage(QStringLiteral("%1 clip(s) \u00b7 %2 media file(s)").arg(project.clips.size()).arg(media),
                             4000);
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
