/*
 * Turns one export request into a finished file through one or more attempts. An attempt copies
 * the project, checks the output path, renders the title images and either builds the FFmpeg
 * command at once or leaves that to the worker when reversed clips must be rendered first. The
 * flow owns the worker while it runs and learns of its end through a single signal, then reports
 * success, cancellation or failure, or queues another attempt. Attempt and worker closure share
 * one state object, whose temporary folders vanish with its last holder.
 */
#include "ui/export_flow.h"

#include "core/ffmpeg_tools.h"
#include "core/project.h"
#include "ui/titles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <mutex>

namespace qv {

// The counter advances only for title clips, so a title, a video and a second title give
// title_0000.png and title_0001.png. The returned map is keyed by clip id, which is how the
// command builder finds each image.
ClipFiles render_export_titles(const Project& project, const QString& folder) {
    ClipFiles images;
    // Integer division rounds down to an even size, so 1081 becomes 1080; a size of 1 would become
    // 0 and is raised to 2.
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
    // Past this point the output exists. canonicalFilePath returns an empty string for a missing
    // file, so without this return and the exists check on the media, a new output would compare
    // equal to an offline media item.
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

// Everything but `warnings` is set in the ExportAttempt constructor and only read afterwards, so
// the mutex guards `warnings` alone. A new field that the worker writes needs the same lock.
struct ExportAttempt::State {
    ExportRequest request;
    std::unique_ptr<Project> project;
    std::unique_ptr<QTemporaryDir> titles_dir;
    std::unique_ptr<QTemporaryDir> reversed_dir;
    std::unique_ptr<QTemporaryDir> graph_dir; // a graph too long for the command line
    ClipFiles titles;
    QString partial;
    QStringList cmd; // empty when built inside the worker
    mutable std::mutex mutex;
    QStringList warnings;

    // Needs `partial`, `titles` and `graph_dir` in place, since graph_place dereferences the
    // folder pointer. `reversed` is empty when no clip has to be pre-rendered.
    ExportCommand build(const ClipFiles& reversed) const {
        return build_export_command(*project, partial, request.format, request.quality, titles, reversed, request.gpu,
                                    GraphForm::direct, graph_place());
    }
    GraphPlace graph_place() const { return GraphPlace{graph_dir->path()}; }
};

namespace {

// QTemporaryDir replaces the six X's with a unique suffix. When this throws inside the
// ExportAttempt constructor, unwinding releases the state and removes the folders already made.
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
    // The size has to change before the titles are rendered, because render_export_titles takes
    // the canvas from this copy: a 1920x1080 project exported at 1280x720 gets 1280x720 title
    // images.
    if (request.size && (request.size->width() != project.width || request.size->height() != project.height)) {
        s.project->set_format(request.size->width(), request.size->height(), project.fps);
    }
    // Checked before any folder is created or title rendered, so a refused path costs no work.
    if (std::optional<QString> problem = output_problem(*s.project, request.out_path))
        throw FfmpegError(problem->toStdString());
    s.partial = partial_sibling(request.out_path);
    s.graph_dir = temp_folder(QStringLiteral("quorvel_graph_"));
    const bool has_titles =
        std::any_of(s.project->clips.begin(), s.project->clips.end(), [](const auto& c) { return c->is_title(); });
    if (has_titles) {
        s.titles_dir = temp_folder(QStringLiteral("quorvel_titles_"));
        s.titles = render_export_titles(*s.project, s.titles_dir->path());
    }
    // With reversed clips `cmd` stays empty, and make_worker takes that as the sign that the
    // command must still be built.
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
        // The closure holds the state itself rather than the attempt, so the project and the
        // folders stay alive for as long as the worker may use them.
        std::shared_ptr<State> state = _state;
        prepare = [state](const std::function<void(double)>& progress, const std::function<bool()>& cancelled) {
            const ClipFiles reversed =
                render_reversed_media(*state->project, state->reversed_dir->path(), REVERSE_CHUNK, progress, cancelled);
            ExportCommand cmd = state->build(reversed);
            // Locked only after the slow rendering, so a call to warnings() meanwhile does not
            // wait for it.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->warnings = cmd.warnings;
            return cmd.argv;
        };
    }
    auto worker = std::make_unique<ExportWorker>(_state->cmd, total(), parent, prepare);
    worker->set_output(_state->partial, QFileInfo(_state->request.out_path).absoluteFilePath());
    return worker;
}

// Titles are named by their paths in the attempt's temporary folder, so the command refers to
// images that disappear with the attempt.
QStringList ExportAttempt::preview_command() const {
    // Reversed clips have no pre-rendered files yet, so they show as reversed inline.
    return build_export_command(*_state->project, _state->request.out_path, _state->request.format,
                                _state->request.quality, _state->titles, {}, _state->request.gpu, GraphForm::direct,
                                _state->graph_place())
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

// ---- the retry policy

namespace {

// The first filter with a fallback that a failure text names as missing ("No such filter: 'adelay'").
std::optional<QString> missing_fallback_filter(const QString& failure) {
    static const QRegularExpression pattern(QStringLiteral("No such filter: '([^']*)'"));
    QRegularExpressionMatchIterator it = pattern.globalMatch(failure);
    // Goes through all matches, because the first filter named may have no fallback while a later
    // one does.
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (FILTER_FALLBACKS.contains(name))
            return name;
    }
    return std::nullopt;
}

} // namespace

// The missing filter is tried before the GPU is given up, so a GPU encode that fails on a missing
// filter is retried on the GPU first. If the same text comes back once has_filter denies that
// filter, the next retry drops the GPU, and a further such failure ends the export.
std::optional<ExportRetry> export_retry(const ExportRequest& request, const QString& failure) {
    // A filter already noted missing was avoided in this attempt: a second retry would fail the same way.
    if (const std::optional<QString> filter = missing_fallback_filter(failure); filter && has_filter(*filter)) {
        note_missing_filter(failure);
        return ExportRetry{request,
                           QStringLiteral("This FFmpeg has no '%1' filter, retrying another way…").arg(*filter)};
    }
    if (request.gpu) {
        ExportRequest cpu = request;
        cpu.gpu.reset();
        return ExportRetry{cpu, QStringLiteral("GPU encoder failed, retrying on the CPU…")};
    }
    return std::nullopt;
}

// ---- the flow

ExportFlow::ExportFlow(QObject* parent) : QObject(parent) {}

// The wait has no time limit here, since destroying a QThread that still runs aborts the program.
ExportFlow::~ExportFlow() {
    if (_worker) {
        _worker->cancel();
        _worker->wait();
    }
}

// The snapshot copy is the source for every attempt, so a retry exports the project as it was at
// this call, whatever was edited since.
void ExportFlow::start(const Project& project, const ExportRequest& request) {
    _project = std::make_unique<Project>(Project::from_snapshot(project.snapshot()));
    _attempt(request);
}

void ExportFlow::cancel() {
    if (_worker)
        _worker->cancel();
}

void ExportFlow::stop_and_wait(int ms) {
    if (!_worker)
        return;
    _worker->cancel();
    // A negative `ms` cast to unsigned long would turn into an enormous wait, so it counts as 0.
    // When the time runs out `_worker` stays set, and the destructor still waits for it.
    _worker->wait(static_cast<unsigned long>(std::max(0, ms)));
}

void ExportFlow::_attempt(const ExportRequest& request) {
    try {
        _current = std::make_shared<ExportAttempt>(*_project, request);
    } catch (const std::exception& e) {
        _current.reset();
        emit finished(ExportOutcome{ExportOutcome::Kind::failed, QString::fromUtf8(e.what()), false});
        return;
    }
    // Ownership sits in a raw pointer until _attempt_ended wraps it again. The signals are
    // connected and attemptStarted is emitted before the thread starts, so listeners are ready for
    // its first report.
    _worker = _current->make_worker(this).release();
    connect(_worker, &ExportWorker::progress, this, &ExportFlow::progress);
    connect(_worker, &ExportWorker::status, this, &ExportFlow::status);
    connect(_worker, &ExportWorker::finished_ok, this, &ExportFlow::_attempt_ended);
    emit attemptStarted();
    _worker->start();
}

void ExportFlow::_attempt_ended(bool, const QString& message) {
    // The worker has sent its last signal; once it is gone with the attempt, the temporary folders are too.
    std::unique_ptr<ExportWorker> worker(_worker);
    // Cleared before any signal goes out, so running() is already false in the slots that handle
    // `finished` or `retrying`.
    _worker = nullptr;
    // The signal can arrive before the thread has fully returned, so it is joined before the
    // worker is deleted.
    worker->wait();
    const ExportEnd end = worker->end();
    worker.reset();
    // Moved into a local, so the attempt and its folders last until this function returns, after
    // the directly connected slots have run.
    const std::shared_ptr<ExportAttempt> attempt = std::move(_current);
    const ExportRequest request = attempt->request();
    if (end == ExportEnd::done) {
        const QString text = export_success_text(request.out_path, attempt->warnings(),
                                                 request.gpu ? gpu_label(request.gpu) : QString());
        emit finished(ExportOutcome{ExportOutcome::Kind::done, text, false});
        return;
    }
    if (end == ExportEnd::cancelled) {
        emit finished(ExportOutcome{ExportOutcome::Kind::cancelled, message, false});
        return;
    }
    // The queued call keeps its own copy of the next request and has this flow as its context, so
    // it is dropped if the flow is destroyed first.
    if (std::optional<ExportRetry> retry = export_retry(request, message)) {
        emit retrying(retry->note);
        // From the next turn of the event loop, so whatever reacts to this attempt's end finishes first.
        QTimer::singleShot(0, this, [this, next = retry->request] { _attempt(next); });
        return;
    }
    emit finished(ExportOutcome{ExportOutcome::Kind::failed, message, true});
}

} // namespace qv
