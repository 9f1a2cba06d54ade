#pragma once

#include <QThread>

#include <algorithm>
#include <atomic>

namespace qv {

// The common ground of the background threads: a stop flag that the work polls, and a bounded wait.
// stop() and stop_and_wait() may be called from any thread; results travel only by queued signals.
class StoppableWorker : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

    // Asks the work to end early; what a stopped worker still reports is each worker's own rule.
    void stop() { _stop = true; }
    bool stopped() const { return _stop.load(); }
    // Stops and waits up to `timeout_ms`; true when the thread has ended.
    bool stop_and_wait(int timeout_ms) {
        stop();
        return wait(static_cast<unsigned long>(std::max(0, timeout_ms)));
    }

protected:
    std::atomic<bool> _stop{false};
};

} // namespace qv
