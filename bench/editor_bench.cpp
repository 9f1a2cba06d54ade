// Cost of one edit step in the window with a 1,000-clip project: the model edit, the whole-project
// snapshot of the commit and the view refresh; undo and redo, which rebuild the project from a snapshot
// and refresh every view; and the memory a full 100-step history of that project holds.
#include "bench_main.h"
#include "bench_projects.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

using namespace qv;

namespace {

constexpr int CLIPS = 1000;
constexpr int MEDIA = 20;

std::unique_ptr<MainWindow> window_with_clips() {
    MainWindowOptions options;
    options.environment = [] { return EnvironmentFacts{}; };
    auto w = std::make_unique<MainWindow>(std::move(options));
    add_bench_clips(w->project, CLIPS, MEDIA);
    w->commit(QStringLiteral("Setup"));
    return w;
}

void BM_EditCommitRefresh(benchmark::State& state) {
    auto w = window_with_clips();
    const QString id = w->project.clips[500]->id;
    int i = 0;
    for (auto _ : state) {
        const Clip* clip = w->project.clip(id);
        w->project.trim_right(id, clip->start + (++i % 2 ? 3.5 : 3.75));
        w->commit(QStringLiteral("Trim Clip"));
    }
}
BENCHMARK(BM_EditCommitRefresh)->Unit(benchmark::kMillisecond);

void BM_UndoOrRedo(benchmark::State& state) {
    auto w = window_with_clips();
    const QString id = w->project.clips[500]->id;
    w->project.trim_right(id, w->project.clip(id)->start + 3.5);
    w->commit(QStringLiteral("Trim Clip"));
    bool back = true;
    for (auto _ : state) {
        if (back)
            w->undo();
        else
            w->redo();
        back = !back;
    }
}
BENCHMARK(BM_UndoOrRedo)->Unit(benchmark::kMillisecond);

void BM_FullHistoryMemory(benchmark::State& state) {
    auto w = window_with_clips();
    const QString id = w->project.clips[500]->id;
    for (auto _ : state) {
        for (int i = 0; i < MAX_HISTORY; ++i) {
            w->project.trim_right(id, w->project.clip(id)->start + (i % 2 ? 3.5 : 3.75));
            w->commit(QStringLiteral("Trim Clip"));
        }
    }
    size_t bytes = 0;
    for (const std::string& snapshot : w->history)
        bytes += snapshot.capacity();
    state.counters["steps"] = static_cast<double>(w->history.size());
    state.counters["history_MB"] = static_cast<double>(bytes) / 1048576.0;
    state.counters["snapshot_KB"] = static_cast<double>(w->history.back().size()) / 1024.0;
}
BENCHMARK(BM_FullHistoryMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return qv::run_window_benchmarks<QApplication>(argc, argv);
}
