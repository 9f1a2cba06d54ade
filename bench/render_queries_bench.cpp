// Cost of the rendering queries the playback engine asks at every synchronisation point and for its
// look-ahead, and the monitor on every repaint. The timeline: clips spread over 20 rows (10 picture
// layers, 10 audio rows), added row after row in turn; picture clips sit back to back and each has a
// dissolve from the one before, so held clips and transitions are found on every layer. 5,000 clips is the
// reference size; the other sizes show how the cost scales.
#include "core/project.h"
#include "support/project_builder.h"

#include <benchmark/benchmark.h>

using namespace qv;

namespace {

constexpr int ROWS = 20;
constexpr double CLIP = 2.0;

struct Timeline {
    Project p{1920, 1080, 30, true};
    std::vector<QString> ids;
    double middle = 0.0;
};

Timeline build(int clip_count) {
    Timeline t;
    test::add_rows(t.p, ROWS / 2, ROWS);
    MediaItem v;
    v.kind = QStringLiteral("video");
    v.duration = 100000;
    v.width = 1280;
    v.height = 720;
    v.has_audio = true;
    const QString video = t.p.add_media(v)->id;
    MediaItem a;
    a.kind = QStringLiteral("audio");
    a.duration = 100000;
    a.has_audio = true;
    const QString sound = t.p.add_media(a)->id;
    for (int i = 0; i < clip_count; ++i) {
        const int row = i % ROWS;
        const int k = i / ROWS;
        Clip c;
        c.media_id = row < ROWS / 2 ? video : sound;
        c.track = row;
        c.start = k * CLIP + row * 0.1;
        c.in_point = 10;
        c.duration = CLIP;
        if (row < ROWS / 2 && k > 0)
            c.transition = clean_transition(Json{{"type", "fade"}, {"dur", 1.0}});
        t.ids.push_back(test::put_clip(t.p, std::move(c))->id);
    }
    // Half way through, a little into a clip: every layer holds its outgoing clip.
    t.middle = (clip_count / ROWS / 2 | 1) * CLIP + 0.95;
    return t;
}

// A picture clip with an active transition near the middle of the timeline.
const Clip& incoming_clip(const Timeline& t) {
    const size_t per_row = t.ids.size() / ROWS;
    return *t.p.clip(t.ids[((per_row / 2) | 1) * ROWS + 3]);
}

void args(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
}

void BM_visual_clips_at(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.visual_clips_at(t.middle));
    state.counters["painted"] = static_cast<double>(t.p.visual_clips_at(t.middle).size());
}
BENCHMARK(BM_visual_clips_at)->Apply(args);

void BM_video_clips_at(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.video_clips_at(t.middle));
}
BENCHMARK(BM_video_clips_at)->Apply(args);

void BM_video_clips_at_playing_only(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.video_clips_at(t.middle, false, false));
}
BENCHMARK(BM_video_clips_at_playing_only)->Apply(args);

void BM_held_clips_at(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.held_clips_at(t.middle));
    state.counters["held"] = static_cast<double>(t.p.held_clips_at(t.middle).size());
}
BENCHMARK(BM_held_clips_at)->Apply(args);

void BM_audible_clips_at(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.audible_clips_at(t.middle));
}
BENCHMARK(BM_audible_clips_at)->Apply(args);

void BM_top_video_clip_at(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.top_video_clip_at(t.middle));
}
BENCHMARK(BM_top_video_clip_at)->Apply(args);

// One clip in two transitions: in from the clip before it, held under the clip after it.
void BM_render_clip(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const Clip& clip = *t.p.transition_prev(incoming_clip(t));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.render_clip(clip));
}
BENCHMARK(BM_render_clip)->Apply(args);

void BM_render_clip_plain(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const Clip& clip = *t.p.clip(t.ids[t.ids.size() / 2 + ROWS / 2]); // a sound clip
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.render_clip(clip));
}
BENCHMARK(BM_render_clip_plain)->Apply(args);

void BM_active_transition(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const Clip& clip = incoming_clip(t);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.active_transition(clip));
}
BENCHMARK(BM_active_transition)->Apply(args);

void BM_transition_limits(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = incoming_clip(t).id;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.transition_limits(id));
}
BENCHMARK(BM_transition_limits)->Apply(args);

void BM_rendered_clips_at(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.rendered_clips_at(t.middle));
}
BENCHMARK(BM_rendered_clips_at)->Apply(args);

// What one playback tick asks: the painted stack, each painted clip's render form, and the sound;
// clip by clip, and with the painted stack's render forms in one go.
void BM_playback_tick(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const Clip* c : t.p.visual_clips_at(t.middle))
            benchmark::DoNotOptimize(t.p.render_clip(*c));
        benchmark::DoNotOptimize(t.p.audible_clips_at(t.middle));
    }
}
BENCHMARK(BM_playback_tick)->Apply(args);

void BM_playback_tick_batched(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.p.rendered_clips_at(t.middle));
        benchmark::DoNotOptimize(t.p.audible_clips_at(t.middle));
    }
}
BENCHMARK(BM_playback_tick_batched)->Apply(args);

} // namespace

BENCHMARK_MAIN();
