#pragma once

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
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

// The same for benchmarks of the main window, which reads and writes its settings and standard folders:
// both are kept out of the user's own for the run.
template <class App> int run_window_benchmarks(int argc, char** argv, const std::function<void()>& before_exit = {}) {
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    return run_benchmarks<App>(argc, argv, before_exit);
}

} // namespace qv
