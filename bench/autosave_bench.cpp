// Cost of the autosave tick on the interface thread: a changed 1,000-clip project is parsed back and
// written crash-safely (forced to disk), an unchanged one costs a comparison and a stat.
#include "core/autosave.h"
#include "core/project.h"
#include "support/project_builder.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace qv;

namespace {

// Builds a one-row project of `clip_count` clips and returns its text. `edit` lengthens each clip
// by that many milliseconds, so edits 0 and 1 give durations of 3.75 and 3.751 s; with starts 4 s
// apart the clips still do not overlap.
std::string project_text(int clip_count, int edit) {
    Project project(1920, 1080, 30, true);
    project.put_media(
        {project.new_media_id(), QStringLiteral("/media/clip.mp4"), "video", 3600.0, 1920, 1080, 30.0, true});
    for (int i = 0; i < clip_count; ++i) {
        Clip clip;
        clip.media_id = project.media().front().id;
        clip.track = 0;
        clip.start = i * 4.0;
        clip.in_point = 1.5;
        clip.duration = 3.75 + edit * 1e-3;
        test::put_clip(project, std::move(clip));
    }
    return project.snapshot();
}

autosave::WorkState state_for(const std::string& text) {
    autosave::WorkState state;
    // Captured by reference: the string must outlive the returned state, so both benchmarks keep
    // their text in a local that lasts beyond the loop.
    state.snapshot = [&text] { return text; };
    state.dirty = true;
    state.has_work = true;
    return state;
}

void BM_TickChanged(benchmark::State& state) {
    QTemporaryDir dir;
    autosave::Autosaver saver(dir.path());
    saver.start();
    // Both texts are built before the loop, so making them is not timed.
    const std::string texts[] = {project_text(static_cast<int>(state.range(0)), 0),
                                 project_text(static_cast<int>(state.range(0)), 1)};
    int i = 0;
    // `++i % 2` picks text 1, then 0, then 1 again, so each tick gets a different text from the
    // tick before.
    for (auto _ : state)
        benchmark::DoNotOptimize(saver.tick(state_for(texts[++i % 2])).ok);
    saver.close();
}
BENCHMARK(BM_TickChanged)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_TickUnchanged(benchmark::State& state) {
    QTemporaryDir dir;
    autosave::Autosaver saver(dir.path());
    saver.start();
    // The same text goes to each tick, so from the second one on nothing differs from the tick
    // before.
    const std::string text = project_text(1000, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(saver.tick(state_for(text)).ok);
    saver.close();
}
BENCHMARK(BM_TickUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
