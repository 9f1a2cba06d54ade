#include "ui/panels/export_dialog.h"

#include "core/ffmpeg_tools.h"
#include "core/project.h"
#include "ui/titles.h"
#include "workers/export_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>

namespace qv {

ClipFiles render_export_titles(const Project& project, const QString& folder) {
    ClipFiles images;
    const int width = std::max(2, project.width / 2 * 2);
    const int height = std::max(2, project.height / 2 * 2);
    int n = 0;
    for (const auto& clip : project.clips) {
        if (!clip->title)
            continue;
        const QString path = QDir(folder).filePath(QStringLiteral("title_%1.png").arg(n++, 4, 10, QLatin1Char('0')));
        images.insert(clip->id, render_title_png(path, width, height, *clip->title));
    }
    return images;
}

std::optional<QString> output_problem(const Project& project, const QString& out_path) {
    const QFileInfo out(out_path);
    if (out_path.trimmed().isEmpty())
        return QStringLiteral("No output file was given.");
    if (out.isDir())
        return QStringLiteral("The output is a folder: %1").arg(out.absoluteFilePath());
    if (!out.exists())
        return std::nullopt;
    const QString target = out.canonicalFilePath();
    for (const MediaItem& m : project.media()) {
        const QFileInfo media(m.path);
        if (media.exists() && media.canonicalFilePath() == target)
            return QStringLiteral("The output file is one of the project's own media files: %1").arg(m.name());
    }
    return std::nullopt;
}

struct ExportAttempt::State {
    ExportRequest request;
    std::unique_ptr<Project> project;
    std::unique_ptr<QTemporaryDir> titles_dir;
    std::unique_ptr<QTemporaryDir> reversed_dir;
    ClipFiles titles;
    QString partial;
    QStringList cmd; // empty when built inside the worker
    mutable std::mutex mutex;
    QStringList warnings;

    ExportCommand build(const ClipFiles& reversed) const {
        return build_export_command(*project, partial, request.format, request.quality, titles, reversed, request.gpu);
    }
};

namespace {

std::unique_ptr<QTemporaryDir> temp_folder(const QString& prefix) {
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!dir->isValid())
        throw FfmpegError("Could not create a temporary folder for the export.");
    return dir;
}

} // namespace

ExportAttempt::ExportAttempt(const Project& project, const ExportRequest& request) : _state(std::make_shared<State>()) {
    State& s = *_state;
    s.request = request;
    s.project = std::make_unique<Project>(Project::from_snapshot(project.snapshot()));
    if (request.size && (request.size->width() != project.width || request.size->height() != project.height)) {
        s.project->width = request.size->width();
        s.project->height = request.size->height();
    }
    if (std::optional<QString> problem = output_problem(*s.project, request.out_path))
        throw FfmpegError(problem->toStdString());
    s.partial = partial_sibling(request.out_path);
    const bool has_titles =
        std::any_of(s.project->clips.begin(), s.project->clips.end(), [](const auto& c) { return c->is_title(); });
    if (has_titles) {
        s.titles_dir = temp_folder(QStringLiteral("quorvel_titles_"));
        s.titles = render_export_titles(*s.project, s.titles_dir->path());
    }
    if (!reversed_clips(*s.project).empty()) {
        s.reversed_dir = temp_folder(QStringLiteral("quorvel_rev_"));
    } else {
        ExportCommand cmd = s.build({});
        s.cmd = cmd.argv;
        s.warnings = cmd.warnings;
    }
}

ExportAttempt::~ExportAttempt() = default;

std::unique_ptr<ExportWorker> ExportAttempt::make_worker(QObject* parent) const {
    std::optional<ExportWorker::Prepare> prepare;
    if (_state->cmd.isEmpty()) {
        std::shared_ptr<State> state = _state;
        prepare = [state](const std::function<void(double)>& progress, const std::function<bool()>& cancelled) {
            const ClipFiles reversed =
                render_reversed_media(*state->project, state->reversed_dir->path(), REVERSE_CHUNK, progress, cancelled);
            ExportCommand cmd = state->build(reversed);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->warnings = cmd.warnings;
            return cmd.argv;
        };
    }
    auto worker = std::make_unique<ExportWorker>(_state->cmd, total(), parent, prepare);
    worker->set_output(_state->partial, QFileInfo(_state->request.out_path).absoluteFilePath());
    return worker;
}

QStringList ExportAttempt::preview_command() const {
    // Reversed clips have no pre-rendered files yet, so they show as reversed inline.
    return build_export_command(*_state->project, _state->request.out_path, _state->request.format,
                                _state->request.quality, _state->titles, {}, _state->request.gpu)
        .argv;
}

QStringList ExportAttempt::warnings() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->warnings;
}

double ExportAttempt::total() const {
    return _state->project->duration();
}

const ExportRequest& ExportAttempt::request() const {
    return _state->request;
}

QString export_success_text(const QString& out_path, const QStringList& warnings, const QString& gpu_label) {
    QString text = QStringLiteral("Saved to\n%1").arg(out_path);
    if (!warnings.isEmpty()) {
        text += QStringLiteral("\n\nSome parts could not be exported as asked:");
        for (const QString& w : warnings)
            text += QStringLiteral("\n• ") + w;
    }
    if (!gpu_label.isEmpty())
        text += QStringLiteral("\n\nEncoded on the GPU (%1).").arg(gpu_label);
    return text;
}

} // namespace qv
