/*
 * Replaces, changes and saves the document that the window holds. The New and Open commands ask
 * about unsaved work, then swap in the other project and reset the path, dirty flag, playhead,
 * cached pictures, canvas baseline and history before refreshing. Changes to format or background
 * go straight into the live project and are then committed under a label. The dirty flag and the
 * canvas baseline feed the question about unsaved work, and a successful save clears the first and
 * renews the second. Load and save report failure by exception, which leaves the path and dirty
 * flag as they were.
 */
#include "ui/main_window.h"

#include "core/message_text.h"
#include "ui/message_boxes.h"
#include "ui/preview/preview_engine.h"

#include <QFileInfo>
#include <QStatusBar>

#include <exception>

namespace qv {

namespace {

// Caps the names shown in the missing media warning: with 20 files gone, the first 15 are listed.
constexpr int MISSING_LISTED = 15;

} // namespace

// A canvas setting left out of this comparison would not count as unsaved work. With all five
// compared, going from 30 to 25 fps alone is enough to differ from the baseline.
bool MainWindow::CanvasState::operator==(const CanvasState& other) const {
    return width == other.width && height == other.height && fps == other.fps && bg_mode == other.bg_mode &&
           bg_color == other.bg_color;
}

MainWindow::CanvasState MainWindow::_canvas_now() const {
    return {project.width, project.height, project.fps, project.bg_mode, project.bg_color};
}

// Call this only once the project holds its final canvas values, because whatever it holds now
// becomes the state that counts as unchanged.
void MainWindow::_remember_canvas() {
    _canvas_baseline = _canvas_now();
}

bool MainWindow::_has_unsaved_work() const {
    // Work is more than clips and media: markers, captions, LUTs and a changed canvas are lost too.
    return autosave::holds_work(project) || !(_canvas_now() == _canvas_baseline);
}

// True means the caller may replace the project. Choosing Save passes on the result of
// save_project, so a cancelled file dialog or a failed write also stops the caller and the work
// stays open.
bool MainWindow::_confirm_discard() {
    if (!dirty || !_has_unsaved_work())
        return true;
    const QMessageBox::StandardButton answer =
        _boxes.question(this, QStringLiteral("Unsaved changes"), QStringLiteral("Save changes to this project first?"),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return save_project();
    return answer == QMessageBox::Discard;
}

// The seed fills the dialog, and an empty result means it was not accepted. The project itself is
// not touched here, so callers apply the choice themselves.
std::optional<MainWindow::ProjectChoice> MainWindow::_ask_project(const QString& title, const ProjectChoice& seed) {
    ProjectDialog dialog(this, seed.values.width, seed.values.height, seed.values.fps, title, seed.background.mode,
                         seed.background.color, &_boxes);
    if (_boxes.exec(dialog) != QDialog::Accepted)
        return std::nullopt;
    return ProjectChoice{dialog.values(), dialog.background()};
}

void MainWindow::new_project() {
    if (!_confirm_discard())
        return;
    std::optional<ProjectChoice> choice = _ask_project(
        QStringLiteral("New Project"), {{1920, 1080, 30}, {QStringLiteral("color"), QStringLiteral("#000000")}});
    if (!choice)
        return;
    // Both dialogs have been answered by now, so backing out of either one leaves the current
    // document whole.
    _pause_engine();
    project = Project(choice->values.width, choice->values.height, choice->values.fps, true);
    project.set_background(choice->background.mode, choice->background.color);
    path.reset();
    dirty = false;
    _forget_autosave();
    _forget_document_pictures();
    _set_engine_time(0.0);
    // Taken after the chosen size and background are in place; earlier, the user's own starting
    // canvas would look like a change.
    _remember_canvas();
    _reset_history(QStringLiteral("New Project"));
    _refresh_all(true);
}

void MainWindow::project_settings() {
    std::optional<ProjectChoice> choice =
        _ask_project(QStringLiteral("Project Settings"),
                     {{project.width, project.height, project.fps}, {project.bg_mode, project.bg_color}});
    if (!choice)
        return;
    project.set_format(choice->values.width, choice->values.height, choice->values.fps);
    project.set_background(choice->background.mode, choice->background.color);
    commit(QStringLiteral("Project Settings"));
}

// The two numbers are an aspect ratio, so 9 and 16 give the history label "Canvas 9:16".
void MainWindow::switch_canvas(int aw, int ah) {
    _pause_engine();
    project.set_canvas(aw, ah);
    commit(QStringLiteral("Canvas %1:%2").arg(aw).arg(ah));
}

void MainWindow::set_canvas_background(const QString& mode) {
    project.set_background(mode);
    commit(QStringLiteral("Canvas Background"));
}

void MainWindow::pick_canvas_color() {
    const QColor chosen = _boxes.pick_color(this, QColor(project.bg_color), QStringLiteral("Canvas color"));
    // An invalid colour means there is no choice to apply, so nothing is changed or committed.
    if (!chosen.isValid())
        return;
    project.set_background(QStringLiteral("color"), chosen.name(QColor::HexRgb));
    commit(QStringLiteral("Canvas Background"));
}

void MainWindow::open_project() {
    if (!_confirm_discard())
        return;
    const QString file = _boxes.open_file(this, QStringLiteral("Open project"), QString(), PROJECT_FILTER);
    if (!file.isEmpty())
        open_project_file(file);
}

// Does not ask about unsaved work, so callers confirm first, as open_project and open_start_paths
// do. Returns false if loading failed.
bool MainWindow::open_project_file(const QString& file) {
    std::optional<Project> loaded;
    try {
        // Loading into a separate object keeps the current project intact until the whole file has
        // been read.
        loaded.emplace(Project::load(file));
    } catch (const std::exception& error) {
        _boxes.critical(this, QStringLiteral("Open failed"),
                        open_failed_text(file, QString::fromStdString(error.what())));
        return false;
    }
    _adopt_project(std::move(*loaded), file, QStringLiteral("Open Project"));
    return true;
}

void MainWindow::open_start_paths(const QStringList& paths) {
    QStringList media;
    std::optional<QString> project_file;
    for (const QString& p : paths) {
        // The first path with the project extension, in any letter case, is the one to open; all
        // remaining paths go to the import in their given order.
        if (!project_file && p.endsWith(PROJECT_EXT, Qt::CaseInsensitive))
            project_file = p;
        else
            media << p;
    }
    // A recovered project is unsaved work: opening a file over it asks first, as the Open command does.
    if (project_file && _confirm_discard())
        open_project_file(*project_file);
    // Runs after the project is opened, so the media joins that project instead of being replaced
    // along with the old one. If the user declines to discard, the media still goes into the
    // current project.
    if (!media.isEmpty())
        import_files(media);
}

void MainWindow::_adopt_project(Project loaded, const std::optional<QString>& from, const QString& label,
                                bool dirty_flag) {
    // Playback is paused before the project is overwritten, since the engine is handed a pointer
    // to this same member.
    _pause_engine();
    project = std::move(loaded);
    path = from;
    dirty = dirty_flag;
    // A recovered project arrives dirty, so its unsaved state goes on being snapshotted.
    if (!dirty)
        _forget_autosave();
    _forget_document_pictures();
    _set_engine_time(0.0);
    // Recovered work is unsaved work even when all it changed was the canvas: no baseline matches it
    // until it is saved, so it is snapshotted and asked about like any other edit.
    if (dirty)
        _canvas_baseline = CanvasState{};
    else
        _remember_canvas();
    _reset_history(label);
    _refresh_all(true);
    _warn_missing_media();
    _queue_media_jobs();
}

// Every picture made for the previous document is keyed by ids the new one reuses for other files.
void MainWindow::_forget_document_pictures() {
    thumbs.clear();
    _clear_frame_cache();
    if (_engine)
        _engine->forget_document();
}

void MainWindow::_warn_missing_media() {
    QStringList missing;
    for (const MediaItem& item : project.media()) {
        // Text items are skipped because they are not expected to have a file on disk.
        if (item.kind != TEXT_KIND && !QFileInfo::exists(item.path))
            missing << item.name();
    }
    if (missing.isEmpty())
        return;
    _boxes.warning(this, QStringLiteral("Missing media"),
                   QStringLiteral("These files could not be found:\n\n") + missing.mid(0, MISSING_LISTED).join('\n'));
}

// Returns true only after the project was written, which _confirm_discard relies on before letting
// work go.
bool MainWindow::save_project(bool save_as) {
    // The new name is kept apart from the stored path, so a cancelled dialog or failed write
    // leaves the document tied to its old file.
    QString target = path.value_or(QString());
    if (save_as || !path) {
        const QString seed = path.value_or(QStringLiteral("Untitled") + PROJECT_EXT);
        target = _boxes.save_file(this, QStringLiteral("Save project"), seed, PROJECT_FILTER);
        if (target.isEmpty())
            return false;
        if (!target.endsWith(PROJECT_EXT, Qt::CaseSensitive))
            target += PROJECT_EXT;
    }
    try {
        project.save(target);
    } catch (const std::exception& error) {
        _boxes.critical(this, QStringLiteral("Save failed"), QString::fromStdString(error.what()));
        return false;
    }
    // From here the write has succeeded; clearing the dirty flag or dropping the autosave any
    // earlier would lose the protection of unsaved work if it failed.
    path = target;
    dirty = false;
    _forget_autosave();
    _remember_canvas();
    _refresh_all();
    statusBar()->showMessage(QStringLiteral("Project saved."), 3000);
    return true;
}

} // namespace qv
