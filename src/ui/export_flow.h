#pragma once

// The export as one job that the window, its dialog and quorvel-cli all run: a request, the attempts
// that carry it out, the retries that may follow a failed one, and how it ended.
#include "core/ffmpeg_tools/export_command.h"
#include "workers/export_worker.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qv {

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

// One export attempt. The worker gets a copy of the project rebuilt from its snapshot (with the
// requested size), never the live document, and renders into a partial sibling of the output that
// replaces it only when FFmpeg has finished. The folders of its titles, reversed clips and a filter
// graph too long for the command line live as long as the attempt.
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

// The next attempt after a failed one and the note that announces it.
struct ExportRetry {
    ExportRequest request;
    QString note;
};
// The retry policy. A failure naming a missing FFmpeg filter that has a fallback, not noted before,
// notes it (the command builder avoids it from then on) and retries the same request; any other
// failure of a GPU encode retries on the CPU. Absent when nothing would help.
std::optional<ExportRetry> export_retry(const ExportRequest& request, const QString& failure);

// How an export ended. `text` is the success text, the cancellation notice or what went wrong.
struct ExportOutcome {
    enum class Kind { done, cancelled, failed };
    Kind kind = Kind::failed;
    QString text;
    // A failure while FFmpeg ran (its last lines are the text), not while the attempt was set up
    // (titles, the command, the output's folder).
    bool rendering = false;
};

// Runs an export to its end: attempts one after another until one finishes, is cancelled or fails
// with no retry left (`export_retry`). Each attempt works on its own copy of the project, so the
// caller's document is only read in `start`. Interface thread only; one export per object.
class ExportFlow : public QObject {
    Q_OBJECT
public:
    explicit ExportFlow(QObject* parent = nullptr);
    ~ExportFlow() override; // cancels a running attempt and waits for it

    // Starts the first attempt. When it cannot be set up, `finished` is emitted before this returns.
    void start(const Project& project, const ExportRequest& request);
    bool running() const { return _worker != nullptr; }
    // Cancels the running attempt and waits up to `ms` for its worker.
    void stop_and_wait(int ms);

public slots:
    void cancel();

signals:
    void attemptStarted();
    void progress(double fraction);
    void status(const QString& text);
    // An attempt failed and the next one starts from the next turn of the event loop.
    void retrying(const QString& note);
    void finished(const qv::ExportOutcome& outcome);

private:
    void _attempt(const ExportRequest& request);
    void _attempt_ended(bool ok, const QString& message);

    std::unique_ptr<Project> _project;
    std::shared_ptr<ExportAttempt> _current;
    ExportWorker* _worker = nullptr;
};

} // namespace qv
