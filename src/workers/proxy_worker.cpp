/*
 * Makes the proxies in order on one thread; an exception becomes that job's error text and the
 * loop moves on to the next job.
 */
#include "workers/proxy_worker.h"

#include "core/proxy.h"

namespace qv {

ProxyWorker::ProxyWorker(std::vector<ProxyJob> jobs, QString folder, QObject* parent)
    : StoppableWorker(parent), _jobs(std::move(jobs)), _folder(std::move(folder)) {}

void ProxyWorker::run() {
    for (const ProxyJob& job : _jobs) {
        if (_stop)
            break;
        try {
            std::optional<QString> made = proxy::make(
                job.source, _folder, job.duration, [&](double fraction) { emit progress(job.source, fraction); },
                [this] { return _stop.load(); });
            // A missing value becomes an empty path with an empty message, which tells it from a
            // failure.
            emit ready(job.source, made.value_or(QString()), QString());
        } catch (const std::exception& error) {
            emit ready(job.source, QString(), QString::fromUtf8(error.what()));
        }
    }
}

} // namespace qv
