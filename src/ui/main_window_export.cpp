#include "core/ffmpeg_tools.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "workers/export_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>

#include <set>

namespace qv {

namespace {

constexpr int RETRY_NOTE_MS = 8000;
constexpr int MAX_MISSING_SHOWN = 15;

QString suggested_output(const std::optional<QString>& project_path) {
    if (project_path) {
        const QFileInfo info(*project_path);
        return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".mp4"));
    }
    return QDir::home().filePath(QStringLiteral("Untitled.mp4"));
}

// Distinct, sorted names of the files used by remaining non-title clips that no longer exist.
QStringList missing_media(const Project& project) {
    std::set<QString> names;
    for (const auto& clip : project.clips) {
        if (clip->is_title())
            continue;
        const MediaItem* m = project.media_item(clip->media_id);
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
        if (_boxes.exec(dialog) == QDialog::Accepted) {
            const ExportDialog::Values v = dialog.values();
            request = ExportRequest{v.path, v.format, v.quality, dialog.size(), dialog.gpu_encoder()};
        }
    }
    if (!request || request->out_path.trimmed().isEmpty())
        return;
    request->out_path = QFileInfo(request->out_path.trimmed()).absoluteFilePath();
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
    std::shared_ptr<ExportAttempt> attempt;
    try {
        attempt = std::make_shared<ExportAttempt>(project, request);
    } catch (const std::exception& e) {
        _boxes.critical(this, QStringLiteral("Export"), QString::fromUtf8(e.what()));
        return;
    }
    auto* dialog = new QProgressDialog(QStringLiteral("Rendering…"), QStringLiteral("Cancel"), 0, 1000, this);
    dialog->setWindowTitle(QStringLiteral("Exporting"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    export_progress = dialog;
    ExportWorker* worker = attempt->make_worker(this).release();
    connect(worker, &ExportWorker::progress, dialog,
            [dialog](double f) { dialog->setValue(static_cast<int>(std::clamp(f, 0.0, 1.0) * 1000)); });
    connect(worker, &ExportWorker::status, dialog, &QProgressDialog::setLabelText);
    connect(dialog, &QProgressDialog::canceled, worker, &ExportWorker::cancel, Qt::DirectConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &ExportWorker::finished_ok, this, [this, attempt, dialog](bool ok, const QString& message) {
        const ExportRequest req = attempt->request();
        const QStringList warnings = attempt->warnings();
        dialog->close();
        dialog->deleteLater();
        if (export_progress == dialog)
            export_progress = nullptr;
        const bool cancelled = message.contains(QLatin1String("cancel"), Qt::CaseInsensitive);
        if (!ok && !cancelled) {
            static const QRegularExpression pattern(QStringLiteral("No such filter: '([^']*)'"));
            const QRegularExpressionMatch m = pattern.match(message);
            if (m.hasMatch() && FILTER_FALLBACKS.contains(m.captured(1)) && has_filter(m.captured(1))) {
                note_missing_filter(message);
                statusBar()->showMessage(
                    QStringLiteral("This FFmpeg has no '%1' filter, retrying another way…").arg(m.captured(1)),
                    RETRY_NOTE_MS);
                QTimer::singleShot(0, this, [this, req] { _run_export(req); });
                return;
            }
        }
        if (ok) {
            _boxes.information(this, QStringLiteral("Export"),
                               export_success_text(req.out_path, warnings, req.gpu ? gpu_label(req.gpu) : QString()));
            return;
        }
        if (cancelled)
            return;
        if (req.gpu) {
            statusBar()->showMessage(QStringLiteral("GPU encoder failed, retrying on the CPU…"), RETRY_NOTE_MS);
            ExportRequest cpu = req;
            cpu.gpu.reset();
            QTimer::singleShot(0, this, [this, cpu] { _run_export(cpu); });
            return;
        }
        _boxes.critical(this, QStringLiteral("Export failed"), message + QStringLiteral("\n\n") + ffmpeg_info());
    });
    worker->start();
    dialog->show();
}

} // namespace qv
