// Cost of one edit step in the shown window with 1,000- and 10,000-clip projects: the model edit (a
// trim or a move), the whole-project snapshot of the commit, the view refresh and the repaint it asks
// for; undo and redo, which rebuild the project from a snapshot and refresh every view; and the memory
// a full 100-step history of that project holds. The clips are made of real (small) files, so the
// views draw them as they draw a user's online media.
#include "bench_main.h"
#include "bench_projects.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_set>

using namespace qv;

namespace {

constexpr int MEDIA = 20;
constexpr int SETTLE_MS = 4000;

std::unique_ptr<MainWindow> window_with_clips(int clips) {
    MainWindowOptions options;
    options.environment = [] { return EnvironmentFacts{}; };
    auto w = std::make_unique<MainWindow>(std::move(options));
    add_bench_clips(w->project, clips, MEDIA, bench_media_files(MEDIA));
    w->commit(QStringLiteral("Setup"));
    w->show();
    // Opening starts the window's own background work: media facts, the bin's pictures, decoders waiting
    // for the monitor. It shares the two cores with whatever runs next, so the steps are timed once it
    // is over, as an edit made a few seconds after opening would be.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < SETTLE_MS)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return w;
}

// The clip in the middle of the clip list, whose row neighbours leave room to trim and move.
QString middle_clip(const MainWindow& w) {
    return w.project.clips[w.project.clips.size() / 2]->id;
}

// Each step ends with the events it posted handled, so the repaint of the changed views is counted.
void BM_EditCommitRefresh(benchmark::State& state) {
    auto w = window_with_clips(static_cast<int>(state.range(0)));
    const QString id = middle_clip(*w);
    int i = 0;
    for (auto _ : state) {
        const Clip* clip = w->project.clip(id);
        w->project.trim_right(id, clip->start + (++i % 2 ? 3.5 : 3.75));
        w->commit(QStringLiteral("Trim Clip"));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_EditCommitRefresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MoveCommitRefresh(benchmark::State& state) {
    auto w = window_with_clips(static_cast<int>(state.range(0)));
    const QString id = middle_clip(*w);
    const Clip* clip = w->project.clip(id);
    const double home = clip->start;
    const int row = clip->track;
    int i = 0;
    for (auto _ : state) {
        // Into the quarter second free after the clip's end and back again.
        w->project.move(id, row, home + (++i % 2 ? 0.2 : 0.0));
        w->commit(QStringLiteral("Move Clip"));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MoveCommitRefresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UndoOrRedo(benchmark::State& state) {
    auto w = window_with_clips(static_cast<int>(state.range(0)));
    const QString id = middle_clip(*w);
    w->project.trim_right(id, w->project.clip(id)->start + 3.5);
    w->commit(QStringLiteral("Trim Clip"));
    bool back = true;
    for (auto _ : state) {
        if (back)
            w->undo();
        else
            w->redo();
        back = !back;
        QApplication::processEvents();
    }
}
BENCHMARK(BM_UndoOrRedo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FullHistoryMemory(benchmark::State& state) {
    auto w = window_with_clips(static_cast<int>(state.range(0)));
    const QString id = middle_clip(*w);
    for (auto _ : state) {
        for (int i = 0; i < MAX_HISTORY; ++i) {
            w->project.trim_right(id, w->project.clip(id)->start + (i % 2 ? 3.5 : 3.75));
            w->commit(QStringLiteral("Trim Clip"));
        }
    }
    // Records shared by several snapshots count once.
    std::unordered_set<const void*> seen;
    size_t bytes = 0;
    for (const Snapshot& snapshot : w->history)
        bytes += snapshot.held_bytes(seen);
    state.counters["steps"] = static_cast<double>(w->history.size());
    state.counters["history_MB"] = static_cast<double>(bytes) / 1048576.0;
    state.counters["snapshot_KB"] = static_cast<double>(w->history.back().size()) / 1024.0;
}
BENCHMARK(BM_FullHistoryMemory)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return qv::run_window_benchmarks<QApplication>(argc, argv);
}
