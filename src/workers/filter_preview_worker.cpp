#include "workers/filter_preview_worker.h"

#include "core/ffmpeg_tools.h"
#include "core/filters.h"
#include "core/process_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

namespace qv {

namespace {

constexpr int RENDER_TIMEOUT_MS = 30000;

} // namespace

FilterPreviewWorker::FilterPreviewWorker(QString src_png, std::vector<FilterPreviewJob> jobs, QObject* parent)
    : QThread(parent), _src_png(std::move(src_png)), _jobs(std::move(jobs)) {}

FilterPreviewWorker::~FilterPreviewWorker() {
    stop();
    wait();
}

void FilterPreviewWorker::run() {
    const std::optional<QString> ffmpeg = ffmpeg_path();
    if (!ffmpeg) {
        for (const FilterPreviewJob& job : _jobs) {
            if (_stopped)
                return;
            emit ready(job.key, QImage());
        }
        return;
    }
    // Removed with everything in it when this goes out of scope, whichever way the loop ends.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quorvel_fprev_XXXXXX"));
    for (size_t i = 0; i < _jobs.size(); ++i) {
        if (_stopped)
            return;
        const FilterPreviewJob& job = _jobs[i];
        const QStringList filters = filters::chain(job.filter).filters;
        QImage image;
        if (folder.isValid() && !filters.isEmpty())
            image = render(*ffmpeg, folder.path(), static_cast<int>(i), filters);
        if (_stopped)
            return;
        emit ready(job.key, image);
    }
}

QImage FilterPreviewWorker::render(const QString& ffmpeg, const QString& folder, int index,
                                   const QStringList& filters) {
    const QString out = folder + QStringLiteral("/p%1.png").arg(index);
    const QStringList args = {
        QStringLiteral("-v"),  QStringLiteral("error"), QStringLiteral("-y"),        QStringLiteral("-i"), _src_png,
        QStringLiteral("-vf"), filters.join(','),       QStringLiteral("-frames:v"), QStringLiteral("1"),  out};
    ProcessRunner runner;
    // Standard output stays captured (FFmpeg writes nothing there): reading it is what lets the wait
    // below return as soon as the process ends.
    if (!runner.start(ffmpeg, args))
        return {};
    // Polled in short slices so that stop() does not wait for a slow render to finish.
    QElapsedTimer clock;
    clock.start();
    while (runner.running()) {
        if (_stopped || clock.elapsed() > RENDER_TIMEOUT_MS) {
            runner.stop(0);
            return {};
        }
        runner.read(4096, 50);
    }
    if (!runner.wait(0).ok() || !QFileInfo(out).isFile())
        return {};
    QImage image(out);
    return image.isNull() ? QImage() : image;
}

} // namespace qv
