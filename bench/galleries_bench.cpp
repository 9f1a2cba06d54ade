// The galleries on the real window: time from selecting a clip to the first filter card rendered and
// to every card (six looks and three LUTs) rendered on its plain frame; the interface thread's cost of
// one animation tick with every card in view (drawing and painting); and the memory the thumbnail and
// frame caches hold at their limits. Run it on two cores: taskset -c 0,1 build/bench/galleries_bench
#include "bench_main.h"
#include "ui/effects.h"
#include "ui/main_window.h"
#include "ui/panels/filter_panel.h"
#include "ui/window_access.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace qv;

namespace {

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y", "-nostdin"} + args);
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// A 17-point LUT: a gentle tone curve per channel, as exported grading LUTs are.
QString write_lut(int n) {
    const QString path = scratch().filePath(QStringLiteral("look%1.cube").arg(n));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("LUT_3D_SIZE 17\n");
    for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
            for (int r = 0; r < 17; ++r)
                f.write(QByteArray::number(std::pow(r / 16.0, 0.8 + 0.1 * n), 'f', 5) + ' ' +
                        QByteArray::number(g / 16.0, 'f', 5) + ' ' +
                        QByteArray::number(std::pow(b / 16.0, 1.2 - 0.1 * n), 'f', 5) + '\n');
    return path;
}

bool wait_for(const std::function<bool()>& done, int ms = 120000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// A shown window with one 1280x720 clip and three imported LUTs, the Filters tab open.
std::unique_ptr<MainWindow> g_window; // released before the application goes

MainWindow& window() {
    if (!g_window)
        g_window = [] {
            const QString video = scratch().filePath(QStringLiteral("clip.mp4"));
            ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=6", "-pix_fmt", "yuv420p", video});
            MainWindowOptions options;
            options.environment = [] { return EnvironmentFacts{}; };
            options.autosave_dir = scratch().filePath(QStringLiteral("Autosave"));
            auto win = std::make_unique<MainWindow>(std::move(options));
            win->resize(1480, 900);
            win->show();
            win->import_files({video});
            wait_for([&] { return win->imports_running() == 0 && !win->thumbs.isEmpty(); });
            for (int n = 0; n < 3; ++n)
                win->project.add_lut(write_lut(n));
            win->commit(QStringLiteral("LUTs"));
            test::access(*win).set_left_tab(2);
            return win;
        }();
    return *g_window;
}

void BM_SelectToEveryCardRendered(benchmark::State& state) {
    MainWindow& w = window();
    const QString clip = w.project.clips.front()->id;
    const QString media = w.project.clips.front()->media_id;
    FilterPanel* panel = w.filter_panel();
    double first_ms = 0, first_frame_ms = 0, all_ms = 0;
    double t = 2.0;
    for (auto _ : state) {
        // A cold start: undo and redo replace the document, which empties every gallery cache.
        w.select(std::nullopt);
        w.undo();
        w.redo();
        t = t > 4.0 ? 2.0 : t + 0.7;
        w.set_playhead(t);
        wait_for([&] { return !panel->rendering(); });
        const QString frame = media + QStringLiteral("@") + QString::number(std::llround(t * 10));
        std::optional<double> first, first_frame;
        QElapsedTimer clock;
        auto connection = QObject::connect(panel, &FilterPanel::cardRendered, panel, [&] {
            if (!first)
                first = clock.nsecsElapsed() / 1e6;
            if (!first_frame && panel->source_id() == frame)
                first_frame = clock.nsecsElapsed() / 1e6;
        });
        clock.start();
        w.select(clip);
        wait_for([&] { return panel->source_id() == frame && !panel->rendering() && panel->rendered_all(); });
        const double elapsed = clock.nsecsElapsed() / 1e6;
        QObject::disconnect(connection);
        state.SetIterationTime(elapsed / 1000.0);
        first_ms += first.value_or(0);
        first_frame_ms += first_frame.value_or(0);
        all_ms += elapsed;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_card_ms"] = first_ms / n;
    state.counters["first_card_on_frame_ms"] = first_frame_ms / n;
    state.counters["all_cards_ms"] = all_ms / n;
    state.counters["cards"] = 9;
}
BENCHMARK(BM_SelectToEveryCardRendered)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One 33 ms tick: every card's next frame drawn and set, then the panel painted.
template <class Panel> void tick_cost(benchmark::State& state) {
    Panel panel;
    panel.resize(360, 1900); // every card in view
    panel.show();
    QImage still(1280, 720, QImage::Format_RGB32);
    still.fill(QColor(90, 140, 200));
    panel.set_source(QStringLiteral("m1@0"), QPixmap::fromImage(still));
    panel.shutdown(); // the benchmark drives the ticks
    QCoreApplication::processEvents();
    for (auto _ : state) {
        panel.tick();
        panel.repaint();
    }
}
void BM_AnimationTickInCards(benchmark::State& state) {
    tick_cost<AnimationPanel>(state);
}
void BM_TransitionTickAllCards(benchmark::State& state) {
    tick_cost<TransitionPanel>(state);
}
BENCHMARK(BM_AnimationTickInCards)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransitionTickAllCards)->Unit(benchmark::kMillisecond);

// Thumbnails and frames are stored at fixed sizes, so the caches' memory at their limits is the size
// of one stored entry times the limit.
void BM_CacheMemoryAtLimits(benchmark::State& state) {
    MainWindow& w = window();
    FilterPanel* panel = w.filter_panel();
    w.select(w.project.clips.front()->id);
    wait_for([&] { return w.frame_cache_size() > 0 && !panel->rendering() && panel->rendered_all(); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(panel->cache_bytes());
    }
    const double thumb = static_cast<double>(panel->cache_bytes()) / std::max(1, panel->cached_count());
    const double frame = static_cast<double>(w.frame_cache_bytes()) / std::max(1, w.frame_cache_size());
    state.counters["thumbnail_KB"] = thumb / 1024.0;
    state.counters["thumbnails_at_limit_MB"] = thumb * FilterPanel::CACHE_LIMIT / 1048576.0;
    state.counters["frame_KB"] = frame / 1024.0;
    state.counters["frames_at_limit_MB"] = frame * 41 / 1048576.0; // 40 kept, one more stored before the oldest goes
}
BENCHMARK(BM_CacheMemoryAtLimits)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return qv::run_window_benchmarks<QApplication>(argc, argv, [] { g_window.reset(); });
}
