/*
 * Checks that the project can be exported, asks for the settings and the output path, then hands
 * the request to one ExportFlow and shows its progress and result. The flow starts only with a
 * non-blank absolute path, no missing media and, for an existing file, the user's consent to
 * replace it. It reports back by signals: an attempt opens the progress dialog, and a retry or the
 * end closes it. The open dialog is held in export_progress, which the helpers at the end set and
 * clear.
 */
#include "core/ffmpeg_tools.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/panels/export_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStatusBar>

#include <set>

namespace qv {

namespace {

constexpr int RETRY_NOTE_MS = 8000;
constexpr int CANCEL_NOTE_MS = 5000;
constexpr int MAX_MISSING_SHOWN = 15;

// A project saved as /work/trip.v2.qvp suggests /work/trip.v2.mp4, because completeBaseName drops
// only the last suffix.
QString suggested_output(const std::optional<QString>& project_path) {
    if (project_path) {
        const QFileInfo info(*project_path);
        return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".mp4"));
    }
    return QDir::home().filePath(QStringLiteral("Untitled.mp4"));
}

// Distinct, sorted names of the files used by remaining non-title clips that no longer exist.
QStringList missing_media(const Project& project) {
    // The set sorts the names and merges equal ones, so ten clips cut from one lost file give a
    // single line.
    std::set<QString> names;
    for (const auto& clip : project.clips) {
        if (clip->is_title())
            continue;
        const MediaItem* m = project.media_item(clip->media_id);
        // A clip whose media id the project doesn't know is passed over, and a folder at the
        // recorded path counts as missing.
        if (m && !QFileInfo(m->path).isFile())
            names.insert(m->name());
    }
    return QStringList(names.begin(), names.end());
}

} // namespace

void MainWindow::export_video() {
    if (project.clips.empty()) {
        _boxes.information(this, QStringLiteral("Export"),
                           QStringLiteral("The timeline is empty — add some clips first."));
        return;
    }
    if (!have_ffmpeg()) {
        _check_environment();
        return;
    }
    _pause_engine();
    const QString suggested = suggested_output(path);
    std::optional<ExportRequest> request;
    {
        ExportDialog dialog(project, suggested, this);
        if (_boxes.exec(dialog) == QDialog::Accepted)
            request = dialog.request();
    }
    if (!request || request->out_path.trimmed().isEmpty())
        return;
    // Made absolute before the checks below, so that the output test, the replace question and the
    // export all mean the same file.
    request->out_path = QFileInfo(request->out_path.trimmed()).absoluteFilePath();
    // Tested after the dialog has closed, so files that vanished while it was open are noticed
    // too.
    const QStringList missing = missing_media(project);
    if (!missing.isEmpty()) {
        _boxes.warning(this, QStringLiteral("Missing media"),
                       QStringLiteral("Can't export — missing files:\n\n") +
                           missing.mid(0, MAX_MISSING_SHOWN).join('\n'));
        return;
    }
    if (std::optional<QString> problem = output_problem(project, request->out_path)) {
        _boxes.critical(this, QStringLiteral("Export"), *problem);
        return;
    }
    // The path may have been typed: replacing a file is the user's decision, not a side effect.
    if (QFileInfo::exists(request->out_path) &&
        _boxes.question(this, QStringLiteral("Export"),
                        QStringLiteral("%1 already exists. Replace it?").arg(QFileInfo(request->out_path).fileName()),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    _run_export(*request);
}

void MainWindow::_run_export(const ExportRequest& request) {
    // The flow is created at the first export and kept, so its signals are connected once.
    // Connecting on each call would show the result message once per earlier export as well.
    if (!_export) {
        _export = new ExportFlow(this);
        connect(_export, &ExportFlow::attemptStarted, this, &MainWindow::_open_export_progress);
        connect(_export, &ExportFlow::retrying, this, [this](const QString& note) {
            _close_export_progress();
            statusBar()->showMessage(note, RETRY_NOTE_MS);
        });
        connect(_export, &ExportFlow::finished, this, [this](const ExportOutcome& outcome) {
            _close_export_progress();
            switch (outcome.kind) {
            case ExportOutcome::Kind::done:
                _boxes.information(this, QStringLiteral("Export"), outcome.text);
                break;
            case ExportOutcome::Kind::cancelled:
                statusBar()->showMessage(QStringLiteral("Export cancelled."), CANCEL_NOTE_MS);
                break;
            case ExportOutcome::Kind::failed:
                if (outcome.rendering)
                    _boxes.critical(this, QStringLiteral("Export failed"),
                                    outcome.text + QStringLiteral("\n\n") + ffmpeg_info());
                else
                    _boxes.critical(this, QStringLiteral("Export"), outcome.text);
                break;
            }
        });
    }
    _export->start(project, request);
}

void MainWindow::_open_export_progress() {
    // The 0 to 1000 range shows tenths of a percent: a fraction of 0.4567 becomes 456.
    auto* dialog = new QProgressDialog(QStringLiteral("Rendering…"), QStringLiteral("Cancel"), 0, 1000, this);
    dialog->setWindowTitle(QStringLiteral("Exporting"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    // With auto close or auto reset on, reaching 1000 would hide or reset the dialog before the
    // flow has reported its end.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // The dialog is the context object, so the connection ends with it and the captured pointer is
    // not used after deletion.
    connect(_export, &ExportFlow::progress, dialog,
            [dialog](double f) { dialog->setValue(static_cast<int>(std::clamp(f, 0.0, 1.0) * 1000)); });
    connect(_export, &ExportFlow::status, dialog, &QProgressDialog::setLabelText);
    connect(dialog, &QProgressDialog::canceled, _export, &ExportFlow::cancel);
    export_progress = dialog;
    dialog->show();
}

void MainWindow::_close_export_progress() {
    // Returning early lets the retry and finish handlers both call this without knowing whether a
    // dialog is open.
    if (!export_progress)
        return;
    export_progress->close();
    export_progress->deleteLater();
    export_progress = nullptr;
}

} // namespace qv
