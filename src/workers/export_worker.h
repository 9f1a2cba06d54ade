#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

namespace qv {

// How an export run ended.
enum class ExportEnd { done, cancelled, failed };

// Runs one export: optionally a preparation step (pre-rendering reversed clips, then building the
// command), then FFmpeg, reporting progress from its "-progress" lines. Exactly one finished_ok per run.
//
// When an output pair is set the command writes `partial`, a sibling of `final_path`; only a finished
// export replaces `final_path` with it, so a failed or cancelled run leaves an earlier file untouched
// and no truncated file behind.
class ExportWorker : public QThread {
    Q_OBJECT
public:
    // Gets the pre-rendering's progress (0..1) and cancel question; returns the full argument list
    // (program first). Throws std::exception with a message for the user.
    using Prepare =
        std::function<QStringList(const std::function<void(double)>& progress, const std::function<bool()>& cancelled)>;

    ExportWorker(QStringList cmd, double total_seconds, QObject* parent = nullptr,
                 std::optional<Prepare> prepare = std::nullopt);
    ~ExportWorker() override;

    void set_output(const QString& partial, const QString& final_path);
    // How the run ended; read it once finished_ok has been received (failed before that).
    ExportEnd end() const { return _end; }

    // How an "out_time_us"/"out_time_ms" progress line maps onto the bar; absent for other lines and
    // values that are not integers.
    static std::optional<double> progress_of(const QByteArray& line, double total, double base, double scale);

public slots:
    void cancel();

signals:
    void progress(double fraction);
    void status(const QString& text);
    void finished_ok(bool ok, const QString& message);

protected:
    void run() override;

private:
    void render(const QStringList& cmd, double base, double scale);
    bool publish(QString& error);
    void finish(ExportEnd end, const QString& message);

    QStringList _cmd;
    double _total;
    std::optional<Prepare> _prepare;
    QString _partial;
    QString _final;
    std::atomic<bool> _cancel{false};
    std::atomic<ExportEnd> _end{ExportEnd::failed};
};

// "{name}.partial-{random}{.ext}" next to `out_path`: the same folder (so the rename stays on one file
// system) and the same extension (FFmpeg picks the container from it).
QString partial_sibling(const QString& out_path);

} // namespace qv
