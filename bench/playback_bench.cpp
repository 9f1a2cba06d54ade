// Plays the reference timelines (made by the benchmark kit's prepare.sh in QV_BENCH_DIR, /tmp/qvbench by default) in
// the real engine offscreen for 10 seconds, with and without proxies, and reports the playback figures as counters.
// With PULSE_SERVER set and a device that opens, sound goes to the real QAudioOutput (counter real_sound_device = 1);
// otherwise to an output that takes everything at once, so the frontier is the engine's own.
#include "core/project.h"
#include "core/proxy.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"

#include "bench_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

using namespace qv;

class SinkOutput : public SoundOutput {
public:
    std::optional<SoundFormat> open(SoundFormat wanted) override { return wanted; }
    qint64 free_bytes() const override { return 1 << 20; }
    qint64 write(const QByteArray& bytes) override { return bytes.size(); }
    void close() override {}
};

QString bench_dir() {
    const QString dir = qEnvironmentVariable("QV_BENCH_DIR");
    return dir.isEmpty() ? QStringLiteral("/tmp/qvbench") : dir;
}

double cpu_seconds() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto secs = [](const timeval& v) { return v.tv_sec + v.tv_usec / 1e6; };
    return secs(self.ru_utime) + secs(self.ru_stime) + secs(children.ru_utime) + secs(children.ru_stime);
}

double resident_mb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Runs the event loop without spinning, so the process's own CPU time is the engine's.
void spin(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void play(benchmark::State& state, const char* name, bool proxies) {
    const QString path = bench_dir() + QStringLiteral("/%1.qvproj").arg(name);
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("run the benchmark kit's prepare.sh with the folder QV_BENCH_DIR names");
        return;
    }
    Project project = Project::load(path);
    const QString proxy_folder = bench_dir() + QStringLiteral("/proxies");
    if (proxies)
        for (const MediaItem& media : project.library())
            if (media.kind == QLatin1String("video"))
                proxy::make(media.path, proxy_folder, media.duration);
    for (auto _ : state) {
        PreviewView view;
        view.resize(980, 560);
        PreviewEngine engine(&view);
        const bool real_device = !qEnvironmentVariableIsEmpty("PULSE_SERVER") && QtSoundOutput().open({}).has_value();
        if (!real_device)
            engine.set_sound_output_factory([] { return std::unique_ptr<SoundOutput>(new SinkOutput()); });
        engine.set_proxies(proxies, proxy_folder);
        engine.set_project(&project);
        engine.seek(1.0);
        QElapsedTimer wait;
        wait.start();
        while (engine.stats().seek_still_after < 0 && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const double seek_still = engine.stats().seek_still_after;
        engine.seek(0.0);
        spin(0.3);
        const double cpu0 = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        engine.play();
        spin(10.0);
        const bool silent = engine.silent();
        engine.pause();
        const double wall_s = wall.nsecsElapsed() / 1e9;
        const double rss = resident_mb();
        // Stopped decoders end on their own threads; their FFmpeg's time counts once they are reaped.
        engine.shutdown();
        const double cpu = cpu_seconds() - cpu0;
        const PreviewEngine::Stats& s = engine.stats();
        state.counters["on_time_share"] = s.frames_due ? double(s.frames_shown) / s.frames_due : 0;
        state.counters["frames_due"] = s.frames_due;
        state.counters["worst_late_ms"] = s.worst_gap * 1000;
        state.counters["play_to_first_frame_ms"] = s.first_frame_after * 1000;
        state.counters["seek_to_still_ms"] = seek_still * 1000;
        state.counters["sound_lead_min_ms"] = s.sound_lead_min * 1000;
        state.counters["sound_lead_max_ms"] = s.sound_lead_max * 1000;
        state.counters["cpu_share_of_core"] = cpu / wall_s;
        state.counters["rss_mb"] = rss;
        state.counters["real_sound_device"] = real_device ? 1 : 0;
        state.counters["silent"] = silent ? 1 : 0;
        state.counters["decoders_started"] = s.stream_starts + s.sound_starts;
        state.counters["cold_starts"] = s.cold_starts;
        state.counters["longest_tick_ms"] = s.longest_tick * 1000;
    }
}

void BM_BenchA(benchmark::State& s) {
    play(s, "benchA", false);
}
void BM_BenchA_Proxies(benchmark::State& s) {
    play(s, "benchA", true);
}
void BM_BenchB(benchmark::State& s) {
    play(s, "benchB", false);
}
void BM_BenchB_Proxies(benchmark::State& s) {
    play(s, "benchB", true);
}
BENCHMARK(BM_BenchA)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BenchA_Proxies)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BenchB)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BenchB_Proxies)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return qv::run_benchmarks<QApplication>(argc, argv);
}
