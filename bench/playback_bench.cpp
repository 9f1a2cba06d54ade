// Plays the reference timelines (made by the benchmark kit's prepare.sh in QV_BENCH_DIR, /tmp/qvbench by default) in
// the real engine offscreen for 10 seconds, with and without proxies, and reports the playback figures as counters.
// With PULSE_SERVER set and a device that opens, sound goes to the real QAudioOutput (counter real_sound_device = 1)
// and the A/V offset (sound played out minus the picture shown) is measured; otherwise sound goes to an output that
// takes everything at once, so the frontier is the engine's own. The scrub cases drag the paused playhead across
// the bottom clip at a steady pointer rate and count the new stills every layer shows per second. The facts of the
// media are kept in QV_BENCH_DIR/movie-facts.json as the editor keeps them (QV_BENCH_NO_FACTS_STORE=1: not kept).
#include "core/ffmpeg_tools/warm_graphs.h"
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

#include <functional>
#include <limits>
#include <optional>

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

// Runs the event loop until `done` holds or `ms` pass, looking every 2 ms. The thread sleeps in between,
// as the editor's does: a loop polling for events would take a core from the decoders being timed.
bool run_until(const std::function<bool()>& done, qint64 ms) {
    if (done())
        return true;
    QElapsedTimer wait;
    wait.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || wait.elapsed() >= ms)
            loop.quit();
    });
    check.start(2);
    loop.exec();
    return done();
}

QString proxy_folder() {
    return bench_dir() + QStringLiteral("/proxies");
}

std::optional<Project> bench_project(benchmark::State& state, const char* name, bool proxies) {
    const QString path = bench_dir() + QStringLiteral("/%1.qvproj").arg(name);
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("run the benchmark kit's prepare.sh with the folder QV_BENCH_DIR names");
        return std::nullopt;
    }
    Project project = Project::load(path);
    if (proxies)
        for (const MediaItem& media : project.library())
            if (media.kind == QLatin1String("video"))
                proxy::make(media.path, proxy_folder(), media.duration);
    return project;
}

// The decoded files of the project whose facts were known when it opened: from an earlier case of this
// run, or from the facts store of an earlier run (see main).
int known_facts(const Project& project, bool proxies) {
    int known = 0;
    for (const MediaItem& media : project.library()) {
        known += movie_facts(media.path) ? 1 : 0;
        if (const std::optional<QString> proxy = proxies ? proxy::lookup(media.path, proxy_folder()) : std::nullopt)
            known += movie_facts(*proxy) ? 1 : 0;
    }
    return known;
}

bool real_sound_device() {
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER") && QtSoundOutput().open({}).has_value();
}

// Spins until every picture layer at the playhead shows its still (10 s at the most), so what comes next
// does not share the processor with stills still being decoded.
void wait_for_stills(const PreviewEngine& engine) {
    run_until([&] { return engine.stills_settled(); }, 10000);
    spin(0.05);
}

// The program monitor offscreen at the editor's usual size, and its engine.
struct Monitor {
    PreviewView view;
    PreviewEngine engine{&view};
    Monitor() { view.resize(980, 560); }
};

void play(benchmark::State& state, const char* name, bool proxies) {
    std::optional<Project> loaded = bench_project(state, name, proxies);
    if (!loaded)
        return;
    Project& project = *loaded;
    const int known_at_open = known_facts(project, proxies);
    for (auto _ : state) {
        Monitor monitor;
        PreviewEngine& engine = monitor.engine;
        const bool real_device = real_sound_device();
        if (!real_device)
            engine.set_sound_output_factory([] { return std::unique_ptr<SoundOutput>(new SinkOutput()); });
        engine.set_proxies(proxies, proxy_folder());
        engine.set_project(&project);
        wait_for_stills(engine);
        engine.seek(1.0);
        run_until([&] { return engine.stats().seek_still_after >= 0; }, 10000);
        const double seek_still = engine.stats().seek_still_after;
        engine.seek(0.0);
        wait_for_stills(engine);
        state.counters["warm_waiting_at_play"] = engine.warm_idle();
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
        state.counters["facts_known_at_open"] = known_at_open;
        state.counters["silent"] = silent ? 1 : 0;
        state.counters["decoders_started"] = s.stream_starts + s.sound_starts;
        state.counters["cold_starts"] = s.cold_starts;
        state.counters["warm_decoders"] = s.warm_runs;
        state.counters["longest_tick_ms"] = s.longest_tick * 1000;
        if (s.av_samples > 0) {
            state.counters["av_offset_mean_ms"] = s.av_offset_sum / s.av_samples * 1000;
            state.counters["av_offset_min_ms"] = s.av_offset_min * 1000;
            state.counters["av_offset_max_ms"] = s.av_offset_max * 1000;
        }
    }
}

// Drags the paused playhead from 0.5 s across the bottom clip: a pointer event every 1/30 s, each moving
// the playhead 0.1 s (three times real time), for three seconds. Counts, per picture layer visible all
// the way, the stills it was handed; the figure is the slowest layer's rate.
void scrub(benchmark::State& state, const char* name, bool proxies) {
    constexpr double STEP = 0.1;
    constexpr int EVENTS = 90;
    constexpr int EVENT_MS = 33;
    std::optional<Project> loaded = bench_project(state, name, proxies);
    if (!loaded)
        return;
    Project& project = *loaded;
    for (auto _ : state) {
        Monitor monitor;
        PreviewEngine& engine = monitor.engine;
        engine.set_sound_output_factory(nullptr);
        engine.set_proxies(proxies, proxy_folder());
        engine.set_project(&project);
        engine.seek(0.5);
        wait_for_stills(engine);
        QHash<QString, int> per_layer;
        bool counting = true;
        QElapsedTimer wall;
        qint64 last_still_ms = 0;
        QObject::connect(&engine, &PreviewEngine::stillShown, [&](const QString& clip_id) {
            last_still_ms = wall.elapsed();
            if (counting)
                ++per_layer[clip_id];
        });
        const int requests0 = engine.stats().still_requests;
        wall.start();
        for (int i = 1; i <= EVENTS; ++i) {
            engine.seek(0.5 + i * STEP);
            const qint64 next = static_cast<qint64>(i) * EVENT_MS;
            run_until([&] { return wall.elapsed() >= next; }, EVENT_MS);
        }
        const double seconds = wall.nsecsElapsed() / 1e9;
        // After the last pointer event the layers settle on the stills of where the playhead stopped.
        counting = false;
        const qint64 stop_ms = (EVENTS - 1) * EVENT_MS;
        run_until([&] { return wall.elapsed() - std::max(last_still_ms, stop_ms) >= 1500; }, 10000);
        // Layers that were visible all the way.
        int slowest = std::numeric_limits<int>::max();
        for (const Clip* clip : project.video_clips_at(engine.time()))
            if (clip->start <= 0.5)
                slowest = std::min(slowest, per_layer.value(clip->id));
        if (slowest == std::numeric_limits<int>::max())
            slowest = 0;
        engine.shutdown();
        state.counters["scrub_stills_per_s"] = slowest / seconds;
        state.counters["scrub_events_per_s"] = EVENTS / seconds;
        state.counters["scrub_settle_ms"] = std::max<qint64>(0, last_still_ms - stop_ms);
        state.counters["still_requests"] = engine.stats().still_requests - requests0;
        state.counters["cache_hits"] = engine.stats().cache_hits;
    }
}

BENCHMARK_CAPTURE(play, benchA, "benchA", false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(play, benchA_proxies, "benchA", true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(play, benchB, "benchB", false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(play, benchB_proxies, "benchB", true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scrub, benchA, "benchA", false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scrub, benchA_proxies, "benchA", true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scrub, benchB, "benchB", false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scrub, benchB_proxies, "benchB", true)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // As the editor does, facts of the files are kept across runs: the first run after the kit made its
    // media probes them, later ones find them (delete the store to time a first opening).
    if (!qEnvironmentVariableIsSet("QV_BENCH_NO_FACTS_STORE"))
        qv::keep_movie_facts_in(bench_dir() + QStringLiteral("/movie-facts.json"));
    return qv::run_benchmarks<QApplication>(argc, argv);
}
