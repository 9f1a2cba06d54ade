#pragma once

#include "workers/stoppable_worker.h"

#include <QString>

#include <vector>

namespace qv {

// One proxy to make: the source file and its duration in seconds (for the progress fraction).
struct ProxyJob {
    QString source;
    double duration = 0.0;
};

// Makes proxies one after another into the cache folder. Emits progress() while encoding and ready()
// once per job it takes: (source, proxy path, "") on success, (source, "", message) on failure and
// (source, "", "") when stopped during the job. A stopped worker kills the running FFmpeg, leaves no
// partial file and takes no further job.
class ProxyWorker : public StoppableWorker {
    Q_OBJECT
public:
    ProxyWorker(std::vector<ProxyJob> jobs, QString folder, QObject* parent = nullptr);

signals:
    void progress(const QString& source, double fraction);
    void ready(const QString& source, const QString& proxy, const QString& error);

protected:
    void run() override;

private:
    std::vector<ProxyJob> _jobs;
    QString _folder;
};

} // namespace qv
