#pragma once

#include "core/ffmpeg_tools/export_command.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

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

} // namespace qv
