#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <benchmark/benchmark.h>

#include <functional>

namespace qv {

// Runs this program's benchmarks inside a Qt application of type App: QCoreApplication for model and
// process work, QGuiApplication or QApplication for painting and widgets, which draw offscreen unless
// a platform is named. `before_exit` releases what must go while the application still exists.
template <class App> int run_benchmarks(int argc, char** argv, const std::function<void()>& before_exit = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (before_exit)
        before_exit();
    return 0;
}

} // namespace qv
