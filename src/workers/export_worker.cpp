/*
 * Runs an optional preparation callback and then one FFmpeg process on the worker thread, turning
 * progress lines into a fraction of the whole job. run() settles the command and hands it to
 * render(), which reads the process until it ends and, on success, has publish() move the partial
 * file over the target. Each outcome leaves through finish(). The output paths are plain strings
 * read without a lock, so set_output() belongs before start(); the cancel flag and the end value
 * are atomic and may cross threads.
 */
#include "workers/export_worker.h"

#include "core/ffmpeg_tools/export_command.h"
#include "core/fileio.h"
#include "core/platform.h"
#include "core/process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace qv {

namespace {

const QString CANCELLED = QStringLiteral("Export cancelled.");

} // namespace

// For "/v/film.cut.mp4" this gives "/v/film.cut.partial-" plus 12 random hex digits plus ".mp4":
// only the last suffix is split off. A name without a suffix gets no trailing dot.
QString partial_sibling(const QString& out_path) {
    const QFileInfo info(out_path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    const QString token = QUuid::createUuid().toString(QUuid::Id128).left(12);
    return info.absoluteDir().filePath(QStringLiteral("%1.partial-%2%3").arg(info.completeBaseName(), token, suffix));
}

ExportWorker::ExportWorker(QStringList cmd, double total_seconds, QObject* parent, std::optional<Prepare> prepare)
    : QThread(parent), _cmd(std::move(cmd)), _total(std::max(0.001, total_seconds)), _prepare(std::move(prepare)) {}

// The thread uses this object's members, so it has to end before they are destroyed. The wait has
// no time limit.
ExportWorker::~ExportWorker() {
    cancel();
    wait();
}

void ExportWorker::set_output(const QString& partial, const QString& final_path) {
    _partial = partial;
    _final = final_path;
}

// Only raises the flag. The preparation sees it through its callback and render() looks at it
// before each line it reads, so the run ends a little later, not on return.
void ExportWorker::cancel() {
    _cancel = true;
}

// With total 20, base 0.1 and scale 0.9, "out_time_us=5000000" is 5 s, a fraction of 0.25, and
// returns 0.325. FFmpeg writes microseconds under both keys, hence the one divisor. Text such as
// "N/A" fails the integer parse and gives no value; times below zero or past the total are
// clamped.
std::optional<double> ExportWorker::progress_of(const QByteArray& line, double total, double base, double scale) {
    const QByteArray trimmed = line.trimmed();
    const int eq = trimmed.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    const QByteArray key = trimmed.left(eq);
    if (key != "out_time_us" && key != "out_time_ms")
        return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.mid(eq + 1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const double fraction = std::clamp(double(value) / 1000000.0 / std::max(0.001, total), 0.0, 1.0);
    return base + scale * fraction;
}

void ExportWorker::run() {
    try {
        QStringList cmd = _cmd;
        double base = 0.0, scale = 1.0;
        if (_prepare) {
            emit status(QStringLiteral("Preparing reversed clips…"));
            cmd = (*_prepare)([this](double f) { emit progress(PREP_SHARE * std::min(1.0, f)); },
                              [this] { return _cancel.load(); });
            emit status(QStringLiteral("Rendering…"));
            base = PREP_SHARE;
            scale = 1.0 - PREP_SHARE;
        }
        // A preparation that returns normally after a cancel is caught here, before any FFmpeg
        // process is started.
        if (_cancel) {
            finish(ExportEnd::cancelled, CANCELLED);
            return;
        }
        render(cmd, base, scale);
    } catch (const std::exception& e) {
        if (!_partial.isEmpty())
            QFile::remove(_partial);
        // An exception thrown after a cancel counts as a cancellation, though it keeps its own
        // message.
        finish(_cancel ? ExportEnd::cancelled : ExportEnd::failed, QString::fromUtf8(e.what()));
    }
}

void ExportWorker::render(const QStringList& cmd, double base, double scale) {
    if (cmd.isEmpty())
        throw std::runtime_error("ffmpeg not found");
    ProcessResult result;
    {
        // The runner (and FFmpeg's error log with it) is gone before the end is reported: a caller
        // may exit as soon as it hears of it.
        ProcessRunner runner;
        RunOptions options;
        options.err_tail_lines = 40;
        if (!runner.start(cmd.front(), cmd.mid(1), options)) {
            const ProcessResult r = runner.wait();
            throw std::runtime_error(
                (r.start_error.isEmpty() ? QStringLiteral("ffmpeg could not be started") : r.start_error)
                    .toStdString());
        }
        bool stopping = false;
        while (!runner.at_end()) {
            if (_cancel && !stopping) {
                stopping = true;
                runner.stop(3000); // terminate first, kill only when it lingers
                break;
            }
            const std::optional<QByteArray> line = runner.read_line(200);
            if (!line)
                break;
            if (std::optional<double> f = progress_of(*line, _total, base, scale))
                emit progress(*f);
        }
        result = runner.wait();
    }
    // Tested before the exit code: a cancel that arrives as FFmpeg finishes still discards the
    // complete partial file and leaves the target alone.
    if (_cancel || result.cancelled) {
        if (!_partial.isEmpty())
            QFile::remove(_partial);
        finish(ExportEnd::cancelled, CANCELLED);
        return;
    }
    if (result.started && !result.crashed && result.exit_code == 0) {
        QString error;
        if (!publish(error)) {
            finish(ExportEnd::failed, error);
            return;
        }
        // Sent only after publish() has succeeded, so a full bar means the target is in place.
        emit progress(1.0);
        finish(ExportEnd::done, QStringLiteral("Export finished."));
        return;
    }
    if (!_partial.isEmpty())
        QFile::remove(_partial);
    QString lines = result.error_lines(6).trimmed();
    if (!_partial.isEmpty())
        lines.replace(_partial, _final); // the user knows the file they chose, not the partial one
    finish(ExportEnd::failed,
           lines.isEmpty() ? QStringLiteral("ffmpeg exited with code %1").arg(result.exit_code) : lines);
}

// The end is stored before the signal goes out, so a receiver that calls end() at once reads this
// run's value.
void ExportWorker::finish(ExportEnd end, const QString& message) {
    _end = end;
    emit finished_ok(end == ExportEnd::done, message);
}

bool ExportWorker::publish(QString& error) {
    // Without an output pair there is nothing to rename, and the run counts as published.
    if (_partial.isEmpty())
        return true;
    // The rename replaces the target in one step: there is never a moment without a whole file there.
    if (platform::replace_file(system_name(_partial), system_name(_final)) != 0) {
        QFile::remove(_partial);
        error = QStringLiteral("Could not replace %1.").arg(QFileInfo(_final).fileName());
        return false;
    }
    return true;
}

} // namespace qv
