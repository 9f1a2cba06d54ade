/*
 * Asks for the export's preset, format, quality, GPU use and target path, and packs the answers
 * into an ExportRequest. The constructor fills the boxes from the shared tables and connects them.
 * After that, a change of format adjusts the path's extension and the GPU box, and a change of
 * preset rewrites the summary. An absent size in the request means that no preset size applies,
 * and the summary then shows the project's own.
 */
#include "ui/panels/export_dialog.h"

#include "core/ffmpeg_tools.h"
#include "core/project.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace qv {

// ---- the dialog

ExportDialog::ExportDialog(const Project& project, const QString& default_path, QWidget* parent,
                           std::function<std::optional<QString>()> detect)
    : QDialog(parent), _project(project) {
    setWindowTitle(QStringLiteral("Export Video"));
    setMinimumWidth(460);
    // A given `detect` replaces the real lookup. The qv:: is needed because the member gpu_encoder
    // would otherwise hide the free function.
    _encoder = detect ? detect() : qv::gpu_encoder();
    auto* form = new QFormLayout(this);
    _preset = new QComboBox(this);
    // Rows keep the table's order, because size() uses the row number as an index into
    // EXPORT_PRESETS.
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
    // Connected only after the boxes are filled: adding the first item already emits
    // currentIndexChanged, at a time when _summary does not exist yet. The first summary is
    // therefore written by the direct call below.
    connect(browse, &QPushButton::clicked, this, &ExportDialog::_browse);
    connect(_format, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExportDialog::_format_changed);
    connect(_preset, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExportDialog::_update_summary);
    _update_summary();
    theme::tidy(this);
}

// The extension includes its dot. A format name that isn't in the table falls back to .mp4.
QString ExportDialog::_ext() const {
    const ExportFormat* f = export_format(_format->currentText());
    return f ? QString::fromLatin1(f->ext) : QStringLiteral(".mp4");
}

ExportDialog::Values ExportDialog::values() const {
    return {_path->text().trimmed(), _format->currentText(), _quality->currentText()};
}

// Gives no size when nothing is selected (index -1), when the index lies outside the table, or
// when the preset lacks a width or a height.
std::optional<QSize> ExportDialog::size() const {
    const int i = _preset->currentIndex();
    if (i < 0 || i >= static_cast<int>(EXPORT_PRESETS.size()))
        return std::nullopt;
    const ExportPreset& p = EXPORT_PRESETS[static_cast<size_t>(i)];
    if (!p.width || !p.height)
        return std::nullopt;
    return QSize(*p.width, *p.height);
}

// Needs an encoder that was found and a box that is both enabled and ticked. A disabled box keeps
// its tick, so going from MP4 to another format and back restores the user's choice.
std::optional<QString> ExportDialog::gpu_encoder() const {
    if (_encoder && _gpu->isEnabled() && _gpu->isChecked())
        return _encoder;
    return std::nullopt;
}

ExportRequest ExportDialog::request() const {
    const Values v = values();
    return ExportRequest{v.path, v.format, v.quality, size(), gpu_encoder()};
}

QString ExportDialog::summary() const {
    return _summary->text();
}

void ExportDialog::_format_changed() {
    const QString ext = _ext();
    QString path = _path->text();
    // Both separators count, so Windows paths work too. Only a dot after the last one starts an
    // extension: "/v/clip.mov" becomes "/v/clip.mp4", while "/a.b/clip" keeps its folder name and
    // becomes "/a.b/clip.mp4".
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
    // Compares shapes, not sizes: 1280 × 720 from a 1920 × 1080 project adds no note, while 1080 ×
    // 1920 (0.56 against 1.78) does. The 0.01 absorbs rounding, as with 854 × 480, and the height
    // checks prevent a division by zero.
    if ((w != _project.width || h != _project.height) && _project.height > 0 && h > 0 &&
        std::fabs(double(w) / h - double(_project.width) / _project.height) > 0.01)
        text += QStringLiteral(
                    "\nDifferent shape from the project: pictures are fitted inside the frame, with %1 around them.")
                    .arg(_project.bg_mode == QLatin1String("blur") ? QStringLiteral("a blurred copy of the picture")
                                                                   : QStringLiteral("the canvas color"));
    _summary->setText(text);
}

// Appends, where _format_changed replaces: for ".mp4", "Clip.MP4" stays as it is and "clip.mov"
// becomes "clip.mov.mp4".
QString ExportDialog::with_extension(const QString& path, const QString& ext) {
    return path.endsWith(ext, Qt::CaseInsensitive) ? path : path + ext;
}

void ExportDialog::_browse() {
    const QString ext = _ext();
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Export to"), _path->text(),
                                                        QStringLiteral("Video (*%1)").arg(ext));
    // A cancelled picker returns an empty string, and the path field then keeps its text.
    if (!chosen.isEmpty())
        _path->setText(with_extension(chosen, ext));
}

} // namespace qv
