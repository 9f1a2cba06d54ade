#include "ui/panels/export_dialog.h"

#include "core/ffmpeg_tools.h"
#include "core/project.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"
#include "ui/titles.h"
#include "workers/export_worker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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

// ---- the dialog

ExportDialog::ExportDialog(const Project& project, const QString& default_path, QWidget* parent,
                           std::function<std::optional<QString>()> detect)
    : QDialog(parent), _project(project) {
    setWindowTitle(QStringLiteral("Export Video"));
    setMinimumWidth(460);
    _encoder = detect ? detect() : qv::gpu_encoder();
    auto* form = new QFormLayout(this);
    _preset = new QComboBox(this);
    for (const ExportPreset& p : EXPORT_PRESETS)
        _preset->addItem(p.label);
    form->addRow(QStringLiteral("Social preset"), _preset);
    _format = new QComboBox(this);
    for (const ExportFormat& f : FORMATS)
        _format->addItem(QString::fromLatin1(f.name));
    form->addRow(QStringLiteral("Format"), _format);
    _quality = new QComboBox(this);
    for (const QualityLevel& q : QUALITY)
        _quality->addItem(QString::fromLatin1(q.name));
    _quality->setCurrentText(DEFAULT_QUALITY);
    form->addRow(QStringLiteral("Quality"), _quality);
    _gpu = new QCheckBox(this);
    if (_encoder) {
        _gpu->setText(QStringLiteral("Use GPU encoding (%1)").arg(gpu_label(_encoder)));
        _gpu->setChecked(true);
    } else {
        _gpu->setText(QStringLiteral("GPU encoding (no supported GPU found)"));
        _gpu->setEnabled(false);
    }
    _gpu->setToolTip(
        QStringLiteral("Much faster export on MP4. If the GPU encoder fails, the export is retried on the CPU."));
    form->addRow(QString(), _gpu);
    auto* row = new QHBoxLayout;
    _path = new QLineEdit(default_path, this);
    auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
    row->addWidget(_path, 1);
    row->addWidget(browse);
    form->addRow(QStringLiteral("Save to"), row);
    _summary = new QLabel(this);
    _summary->setWordWrap(true);
    _summary->setStyleSheet(QStringLiteral("color: %1;").arg(theme::token(QStringLiteral("muted"))));
    form->addRow(QStringLiteral("Output"), _summary);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &ExportDialog::_browse);
    connect(_format, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExportDialog::_format_changed);
    connect(_preset, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExportDialog::_update_summary);
    _update_summary();
}

QString ExportDialog::_ext() const {
    const ExportFormat* f = export_format(_format->currentText());
    return f ? QString::fromLatin1(f->ext) : QStringLiteral(".mp4");
}

ExportDialog::Values ExportDialog::values() const {
    return {_path->text().trimmed(), _format->currentText(), _quality->currentText()};
}

std::optional<QSize> ExportDialog::size() const {
    const int i = _preset->currentIndex();
    if (i < 0 || i >= static_cast<int>(EXPORT_PRESETS.size()))
        return std::nullopt;
    const ExportPreset& p = EXPORT_PRESETS[static_cast<size_t>(i)];
    if (!p.width || !p.height)
        return std::nullopt;
    return QSize(*p.width, *p.height);
}

std::optional<QString> ExportDialog::gpu_encoder() const {
    if (_encoder && _gpu->isEnabled() && _gpu->isChecked())
        return _encoder;
    return std::nullopt;
}

QString ExportDialog::summary() const {
    return _summary->text();
}

void ExportDialog::_format_changed() {
    const QString ext = _ext();
    QString path = _path->text();
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        path.truncate(dot);
    _path->setText(path + ext);
    _gpu->setEnabled(_encoder.has_value() && ext == QLatin1String(".mp4"));
}

void ExportDialog::_update_summary() {
    const std::optional<QSize> chosen = size();
    const int w = chosen ? chosen->width() : _project.width;
    const int h = chosen ? chosen->height() : _project.height;
    QString text = QStringLiteral("%1 × %2  ·  %3 fps  ·  %4")
                       .arg(w)
                       .arg(h)
                       .arg(_project.fps)
                       .arg(format_tc(_project.duration(), _project.fps));
    if ((w != _project.width || h != _project.height) && _project.height > 0 && h > 0 &&
        std::fabs(double(w) / h - double(_project.width) / _project.height) > 0.01)
        text += QStringLiteral(
                    "\nDifferent shape from the project: pictures are fitted inside the frame, with %1 around them.")
                    .arg(_project.bg_mode == QLatin1String("blur") ? QStringLiteral("a blurred copy of the picture")
                                                                   : QStringLiteral("the canvas color"));
    _summary->setText(text);
}

QString ExportDialog::with_extension(const QString& path, const QString& ext) {
    return path.endsWith(ext, Qt::CaseInsensitive) ? path : path + ext;
}

void ExportDialog::_browse() {
    const QString ext = _ext();
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Export to"), _path->text(),
                                                        QStringLiteral("Video (*%1)").arg(ext));
    if (!chosen.isEmpty())
        _path->setText(with_extension(chosen, ext));
}

} // namespace qv
