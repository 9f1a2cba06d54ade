#include "ui/main_window.h"

#include "ui/message_boxes.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

#include <exception>

namespace qv {

// The window's side of the autosave: the timer tick, the recovery offer at start and its messages. The
// file rules live in core/autosave; nothing here lets an autosave failure reach the user as an error.

QString MainWindow::_autosave_dir() const {
    return _autosaver.directory();
}

QString MainWindow::_recovered_dir() const {
    return QFileInfo(_autosave_dir()).dir().filePath(QString::fromLatin1(autosave::RECOVERED_FOLDER));
}

autosave::WorkState MainWindow::_work_state() const {
    autosave::WorkState state;
    state.snapshot = [this] { return _snapshot().text(); };
    state.dirty = dirty;
    state.has_work = _has_unsaved_work();
    state.project_path = path;
    return state;
}

bool MainWindow::_autosave_now() {
    return _autosaver.save_now(_work_state()).ok;
}

void MainWindow::_autosave_tick() {
    if (_autosaver.tick(_work_state()).ok || _autosave_warned)
        return;
    _autosave_warned = true;
    statusBar()->showMessage(QString::fromLatin1(autosave::WARNING_TEXT), autosave::WARNING_MS);
}

void MainWindow::_release_recovered() {
    _autosaver.release();
}

void MainWindow::_forget_autosave() {
    _autosaver.drop();
}

bool MainWindow::offer_recovery() {
    std::optional<autosave::RecoveryOffer> offer = _autosaver.find_offer();
    if (!offer)
        return false;
    const RecoveryChoice answer =
        _boxes.recovery(this, QString::fromLatin1(autosave::OFFER_TITLE), QString::fromLatin1(autosave::OFFER_TEXT),
                        autosave::offer_details(offer->newest));
    if (answer == RecoveryChoice::later)
        return true; // everything stays in place and is offered again at the next start
    if (answer == RecoveryChoice::recover)
        _recover(offer->newest);
    else
        autosave::discard(offer->newest);
    _rescue_older(offer->older);
    return true;
}

void MainWindow::_recover(const autosave::Entry& entry) {
    std::optional<Project> recovered;
    try {
        recovered.emplace(Project::from_dict(entry.project));
    } catch (const std::exception& error) {
        autosave::quarantine(entry);
        _boxes.critical(this, QString::fromLatin1(autosave::RECOVERY_FAILED_TITLE),
                        autosave::recovery_failed_text(QString::fromStdString(error.what())));
        return;
    }
    // Another copy that started meanwhile may have taken this work already; it stays with that copy.
    if (!_autosaver.take(entry))
        return;
    _adopt_project(std::move(*recovered), autosave::recovered_path(entry),
                   QString::fromLatin1(autosave::RECOVER_UNDO_LABEL), true);
    // The old session's files go as soon as this session's own snapshot holds the work.
    _autosave_now();
    statusBar()->showMessage(QString::fromLatin1(autosave::RECOVERED_TEXT), autosave::RECOVERED_MS);
}

void MainWindow::_rescue_older(const std::vector<autosave::Entry>& entries) {
    if (entries.empty())
        return;
    const QString folder = _recovered_dir();
    const int saved = autosave::rescue(entries, folder, PROJECT_EXT);
    if (saved > 0)
        _boxes.information(this, QString::fromLatin1(autosave::MORE_RECOVERED_TITLE),
                           autosave::more_recovered_text(saved, folder));
}

} // namespace qv
