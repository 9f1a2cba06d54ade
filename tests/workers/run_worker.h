#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace qv::test {

// Starts a worker and runs this thread's event loop until it has finished (at most `bound_ms`), so
// its queued signals arrive here the way they reach the main window.
inline void run_worker(QThread& worker, int bound_ms = 60000) {
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(bound_ms, &loop, &QEventLoop::quit);
    worker.start();
    loop.exec();
    EXPECT_TRUE(worker.wait(5000)) << "the worker did not finish in time";
    QCoreApplication::processEvents();
}

} // namespace qv::test
