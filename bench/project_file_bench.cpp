// Cost of the project record forms: whole-project snapshots are taken on every edit, so snapshot plus
// rebuild must stay well inside one 60 Hz frame for a 1,000-clip project.
#include "core/project.h"
#include "support/project_builder.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace qv;

namespace {

// Builds the same project for a given count on every call, since all values come from the loop
// index, so timings at one size compare like with like. Media and rows must exist before the clips
// that refer to them.
Project make_project(int clip_count) {
    Project project(1920, 1080, 30, true);
    for (int i = 0; i < 8; ++i)
        project.tracks.insert(project.tracks.begin(), Track{QStringLiteral("Layer"), "video", "video"});
    for (int m = 0; m < 50; ++m)
        project.put_media({project.new_media_id(), QStringLiteral("/media/clip %1.mp4").arg(m), "video", 60.0, 1920,
                           1080, 29.97, true});
    // Clips are dealt across tracks 0 to 9 in turn: clip 57 lands on track 7 at 20.0 s and uses
    // media 7.
    for (int i = 0; i < clip_count; ++i) {
        Clip clip;
        clip.media_id = project.media()[static_cast<size_t>(i % 50)].id;
        clip.track = i % 10;
        // The integer division gives ten consecutive clips one start time. Starts are 4 s apart
        // and clips last 3.75 s, so clips on one track never overlap.
        clip.start = (i / 10) * 4.0;
        clip.in_point = 1.5;
        clip.duration = 3.75;
        clip.opacity = 0.8;
        // 3 shares no factor with the 10 tracks, so keyframed clips fall on every track; 1,000
        // clips give 334 of them.
        if (i % 3 == 0)
            clip.keyframes.push_back(Keyframe(0.5, {{"scale", 1.2}, {"opacity", 0.5}}));
        // As the track is i % 10, transitions land only on tracks 0 and 5, where every clip has
        // one.
        if (i % 5 == 0)
            clip.transition = Json{{"type", "fade"}, {"dur", 0.5}};
        test::put_clip(project, std::move(clip));
    }
    return project;
}

void BM_Snapshot(benchmark::State& state) {
    Project project = make_project(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(project.snapshot());
}

// The text is made once before the loop, so only the rebuild is timed, including the destruction
// of each rebuilt project.
void BM_RebuildFromSnapshot(benchmark::State& state) {
    std::string text = make_project(static_cast<int>(state.range(0))).snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(Project::from_snapshot(text));
}

void BM_SnapshotAndRebuild(benchmark::State& state) {
    Project project = make_project(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Project::from_snapshot(project.snapshot()));
}

// Each pass saves to the same path, so all but the first find a file already there. The folder
// goes when dir leaves scope.
void BM_Save(benchmark::State& state) {
    QTemporaryDir dir;
    Project project = make_project(static_cast<int>(state.range(0)));
    const QString path = dir.filePath(QStringLiteral("bench.qvproj"));
    for (auto _ : state)
        project.save(path);
}

void BM_Load(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.qvproj"));
    make_project(static_cast<int>(state.range(0))).save(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(Project::load(path));
}

} // namespace

BENCHMARK(BM_Snapshot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildFromSnapshot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotAndRebuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

namespace {
// Text to Json alone; with BM_FromDictOnly it shows which stage of a rebuild costs more.
void BM_ParseOnly(benchmark::State& state) {
    std::string text = make_project(static_cast<int>(state.range(0))).snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_json(text));
}
// Stops at the record, so the gap to BM_Snapshot hints at the cost of writing text.
void BM_ToDictOnly(benchmark::State& state) {
    Project project = make_project(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(project.to_dict());
}
} // namespace
BENCHMARK(BM_ParseOnly)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToDictOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

namespace {
void BM_FromDictOnly(benchmark::State& state) {
    // Parsed ahead of the loop to keep parsing out of the figure.
    Json record = parse_json(make_project(static_cast<int>(state.range(0))).snapshot());
    for (auto _ : state)
        benchmark::DoNotOptimize(Project::from_dict(record));
}
} // namespace
BENCHMARK(BM_FromDictOnly)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
