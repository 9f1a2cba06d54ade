/*
 * Spreads the jobs over a local thread pool and emits their results in job order from the worker's
 * own thread. Each task fills its own slot of a shared vector under a mutex, and run() waits for
 * one slot after another, so a quick later job is held back until the earlier ones are out.
 */
#include "workers/media_worker.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace qv {

namespace {

struct MediaResult {
    bool done = false;
    std::optional<ProbeInfo> info;
    std::optional<QImage> image;
    QString error;
};

// Exceptions become text here because none may escape a pool task. If the probe works and the
// thumbnail fails, the result carries both the info and the error.
MediaResult work(const MediaJob& job, const std::atomic<bool>* cancel) {
    MediaResult result;
    try {
        QString kind = job.kind;
        double duration = job.duration;
        if (job.probe) {
            result.info = probe(job.path, cancel);
            kind = result.info->kind;
            duration = result.info->duration;
        }
        // A 4 s video is pictured at 0.4 s, a 60 s one at 1 s; other kinds use time 0.
        const double at = kind == QLatin1String("video") ? std::min(1.0, 0.1 * duration) : 0.0;
        result.image = image_from_png(thumbnail_png(job.path, kind, at, 360, cancel));
    } catch (const std::exception& error) {
        result.error = QString::fromUtf8(error.what());
    }
    return result;
}

} // namespace

MediaWorker::MediaWorker(std::vector<MediaJob> jobs, QObject* parent)
    : StoppableWorker(parent), _jobs(std::move(jobs)) {
    register_worker_types();
}

// 10 jobs on 8 cores get 4 threads, 2 jobs get 2, and an empty list still gets 1.
int MediaWorker::pool_size(int jobs, int cores) {
    if (cores <= 0)
        cores = 2;
    return std::max(1, std::min({4, cores, jobs}));
}

void MediaWorker::run() {
    const int count = static_cast<int>(_jobs.size());
    const int threads = pool_size(count, QThread::idealThreadCount());
    _threads_used = threads;
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    pool.setExpiryTimeout(-1);

    std::vector<MediaResult> results(_jobs.size());
    std::mutex mutex;
    std::condition_variable arrived;
    for (int i = 0; i < count; ++i) {
        pool.start(QRunnable::create([this, i, &results, &mutex, &arrived] {
            MediaResult result;
            if (!_stop)
                result = work(_jobs[static_cast<size_t>(i)], &_stop);
            // Set for skipped jobs too: the loop below may be waiting on this slot and would
            // otherwise never wake.
            result.done = true;
            std::lock_guard<std::mutex> lock(mutex);
            results[static_cast<size_t>(i)] = std::move(result);
            arrived.notify_all();
        }));
    }
    for (int i = 0; i < count; ++i) {
        MediaResult result;
        {
            std::unique_lock<std::mutex> lock(mutex);
            arrived.wait(lock, [&] { return results[static_cast<size_t>(i)].done; });
            result = results[static_cast<size_t>(i)];
        }
        if (_stop)
            break;
        emit ready(_jobs[static_cast<size_t>(i)].path, result.info, result.image, result.error);
    }
    // Tasks hold references to the results, mutex and condition, which are destroyed before the
    // pool because they were declared after it. Leaving early without this wait would let tasks
    // touch dead objects.
    pool.waitForDone();
}

} // namespace qv
