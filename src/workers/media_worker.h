#pragma once

#include "workers/stoppable_worker.h"
#include "workers/worker_types.h"

#include <vector>

namespace qv {

// One file for MediaWorker: probe it (new imports), or only rebuild its thumbnail from a known kind
// and duration (re-opened projects).
struct MediaJob {
    QString path{};
    bool probe = true;
    QString kind{};        // used when probe is false
    double duration = 0.0; // used when probe is false
};

// Probes files and makes their 360-pixel thumbnails on a pool of up to four threads. Emits ready()
// once per job, in job order, each as soon as it and every job before it are done. A stopped worker
// skips the jobs not yet begun, kills the FFmpeg runs under way and emits nothing more.
class MediaWorker : public StoppableWorker {
    Q_OBJECT
public:
    explicit MediaWorker(std::vector<MediaJob> jobs, QObject* parent = nullptr);

    // Pool threads for `jobs` jobs on `cores` processor cores (0 or less: unknown, taken as 2).
    static int pool_size(int jobs, int cores);
    // The pool threads the last run used.
    int threads_used() const { return _threads_used; }

signals:
    void ready(const QString& path, const std::optional<qv::ProbeInfo>& info, const std::optional<QImage>& image,
               const QString& error);

protected:
    void run() override;

private:
    std::vector<MediaJob> _jobs;
    std::atomic<int> _threads_used{0};
};

} // namespace qv
