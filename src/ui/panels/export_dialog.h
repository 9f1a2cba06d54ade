#pragma once

#include "core/ffmpeg_tools/export_command.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QObject;

namespace qv {

class ExportWorker;
class Project;

// What the user chose for one export.
struct ExportRequest {
    QString out_path;
    QString format = DEFAULT_FORMAT;
    QString quality = DEFAULT_QUALITY;
    std::optional<QSize> size; // absent: the project's own size
    std::optional<QString> gpu;
};

// Renders every title clip to a transparent PNG of the even-sized canvas in `folder`, named by the
// clip's position ("title_0000.png" ...): a clip id may hold characters no file name can.
ClipFiles render_export_titles(const Project& project, const QString& folder);

// Why `out_path` must not be written, or absent: refuses a folder and any of the project's own media
// files (canonical paths, so links and "." and ".." do not hide one).
std::optional<QString> output_problem(const Project& project, const QString& out_path);

// One export attempt, shared by the editor and quorvel-cli. The worker gets a copy of the project
// rebuilt from its snapshot (with the requested size), never the live document, and renders into a
// partial sibling of the output that replaces it only when FFmpeg has finished. The title and
// reversed-clip folders live as long as the attempt.
class ExportAttempt {
public:
    // Renders the titles and, when no clip needs pre-rendering, builds the command. Throws
    // std::exception with the message for the user.
    ExportAttempt(const Project& project, const ExportRequest& request);
    ~ExportAttempt();

    std::unique_ptr<ExportWorker> make_worker(QObject* parent = nullptr) const;
    // The arguments of the run, writing straight to the output, with reversed clips reversed inline.
    QStringList preview_command() const;
    // The chains' warnings; complete once the worker has finished.
    QStringList warnings() const;
    double total() const;
    const ExportRequest& request() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

// The text shown after a finished export: "Saved to" and the path, the warnings when there are any,
// and the GPU line when one was used.
QString export_success_text(const QString& out_path, const QStringList& warnings, const QString& gpu_label = {});

// "Export Video": size preset, format, quality, hardware encoding and the output path, with a one-line
// summary of what will be rendered. It only collects values.
class ExportDialog : public QDialog {
    Q_OBJECT
public:
    // `detect` finds the working hardware encoder (default: the FFmpeg bridge's cached test-encode).
    ExportDialog(const Project& project, const QString& default_path, QWidget* parent = nullptr,
                 std::function<std::optional<QString>()> detect = {});

    struct Values {
        QString path; // blanks trimmed; empty: do not export
        QString format;
        QString quality;
    };
    Values values() const;
    std::optional<QSize> size() const;
    std::optional<QString> gpu_encoder() const;
    QString summary() const;

    QComboBox* preset_box() const { return _preset; }
    QComboBox* format_box() const { return _format; }
    QComboBox* quality_box() const { return _quality; }
    QCheckBox* gpu_box() const { return _gpu; }
    QLineEdit* path_edit() const { return _path; }

    // The save dialog's answer with the format's extension appended when it lacks it (any case).
    static QString with_extension(const QString& path, const QString& ext);

private:
    void _format_changed();
    void _update_summary();
    void _browse();
    QString _ext() const;

    const Project& _project;
    std::optional<QString> _encoder;
    QComboBox* _preset = nullptr;
    QComboBox* _format = nullptr;
    QComboBox* _quality = nullptr;
    QCheckBox* _gpu = nullptr;
    QLineEdit* _path = nullptr;
    QLabel* _summary = nullptr;
};

} // namespace qv
