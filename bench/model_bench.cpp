// Cost of the timeline model's limit functions and edits on a large project: clips spread evenly over
// 20 rows (10 picture layers, 10 audio rows), added row after row in turn as an editor would. Each
// benchmark runs at several clip counts so the scaling shows; 5,000 clips is the reference size.
#include "core/project.h"
#include "support/project_builder.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace qv;

namespace {

// Rows 0 to 9 hold video clips and rows 10 to 19 sound. Clips of a row start every CLIP + GAP =
// 2.5 s, and the offsets in the benchmarks below are chosen to fit that spacing.
constexpr int ROWS = 20;
constexpr double CLIP = 2.0;
constexpr double GAP = 0.5;

// video and sound are the ids of the two media items that all the clips share.
struct Timeline {
    Project p{1920, 1080, 30, true};
    QString video, sound;
    std::vector<QString> ids; // in insertion order
};

Timeline build(int clip_count) {
    Timeline t;
    test::add_rows(t.p, ROWS / 2, ROWS);
    MediaItem v;
    v.kind = QStringLiteral("video");
    // Far longer than any clip needs, so the end of the media does not limit the edits.
    v.duration = 100000;
    v.has_audio = true;
    t.video = t.p.add_media(v)->id;
    MediaItem a;
    a.kind = QStringLiteral("audio");
    a.duration = 100000;
    t.sound = t.p.add_media(a)->id;
    for (int i = 0; i < clip_count; ++i) {
        const int row = i % ROWS;
        Clip c;
        c.media_id = row < ROWS / 2 ? t.video : t.sound;
        c.track = row;
        // The integer division is intended: it gives the clip's column. Clips 0 to 19 all start at
        // 0, and clip 47 lands on row 7 at 2 * 2.5 = 5 s.
        c.start = (i / ROWS) * (CLIP + GAP);
        // Leaves 10 s of unused media before each clip, so a left edge or a slip can move either
        // way.
        c.in_point = 10;
        c.duration = CLIP;
        t.ids.push_back(test::put_clip(t.p, std::move(c))->id);
    }
    return t;
}

// A clip on row 3 near the end of the clip list: the id lookup is a scan, so this is the dear case.
QString late_clip(const Timeline& t) {
    // With 5,000 clips this is index 4983, the clip that starts at 249 * 2.5 = 622.5 s.
    return t.ids[t.ids.size() - ROWS + 3];
}
// Dividing before multiplying rounds down to the start of a column, so adding 3 lands on row 3 at
// every size. 5,000 clips give index 2503, starting at 312.5 s; 625 clips give index 303, starting
// at 37.5 s.
QString middle_clip(const Timeline& t) {
    return t.ids[(t.ids.size() / 2 / ROWS) * ROWS + 3];
}

// Complexity() fits a growth curve over the sizes, using the N that each benchmark passes to
// SetComplexityN.
void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {625, 1250, 2500, 5000, 10000})
        b->Arg(n);
    b->Complexity();
}

// ---- limit functions (called on every mouse move)

void BM_trim_limits(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = late_clip(t);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.trim_limits(id));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_trim_limits)->Apply(sizes);

void BM_ripple_limits(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = late_clip(t);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.ripple_limits(id, Side::Left));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ripple_limits)->Apply(sizes);

void BM_slip_limits(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = late_clip(t);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.slip_limits(id));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_slip_limits)->Apply(sizes);

void BM_keyframe_limits(benchmark::State& state) {
    // Independent of the project: the arguments here are keyframes on the one clip.
    Clip c;
    // Keyframes stand 0.5 s apart, so even 1,000 of them end at 499.5 s, well inside the clip.
    c.duration = 1000;
    for (int k = 0; k < state.range(0); ++k)
        c.set_keyframe(k * 0.5, {{QStringLiteral("scale"), 1.0 + k}});
    // The middle keyframe has a neighbour on both sides: of 10, it is index 5.
    const int kf = static_cast<int>(state.range(0) / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.keyframe_limits(kf));
}
BENCHMARK(BM_keyframe_limits)->Arg(10)->Arg(1000);

void BM_group_move_limits(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    QStringList selection;
    // Neighbouring ids lie on neighbouring rows. At 5,000 clips the selection starts at index
    // 2500, so 20 clips are one full column and 200 are ten columns.
    for (int k = 0; k < state.range(1); ++k)
        selection << t.ids[t.ids.size() / 2 + static_cast<size_t>(k)];
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.group_move_limits(selection));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_group_move_limits)
    ->ArgsProduct({{625, 1250, 2500, 5000, 10000}, {1}})
    ->Complexity()
    ->Args({5000, 20})
    ->Args({5000, 200});

void BM_reorder_plan(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = middle_clip(t);
    // For the clip at 312.5 s this gives 315.6 s, inside the next one, which covers 315 to 317 s.
    const double start = t.p.clip(id)->start + 3.1; // over the next clip of its row
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.reorder_plan(id, 3, start));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_reorder_plan)->Apply(sizes);

void BM_is_free(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    // Row 3 has a clip from 100 to 102 s and the next starts at 102.5 s, so 102.1 to 102.3 s is
    // free. With 625 clips the row ends at 79.5 s, and the spot is free as well.
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.is_free(3, 102.1, 0.2)); // a free gap: every clip is looked at
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_is_free)->Apply(sizes);

// ---- edits. Each either alternates between two real edits or undoes itself with the clock stopped.

void BM_trim_left_right(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = late_clip(t);
    // Read once before the loop: the passes switch between this start and one 0.5 s later, so the
    // clip never drifts.
    const double start = t.p.clip(id)->start;
    bool flip = false;
    for (auto _ : state) {
        t.p.trim_left(id, flip ? start : start + 0.5);
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_trim_left_right)->Apply(sizes);

void BM_ripple_trim(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = middle_clip(t);
    // The original end is kept, as the edit changes it. Growing by 1 s exceeds the 0.5 s gap, so
    // the clips behind have to give way.
    const double end = t.p.clip(id)->end();
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.p.ripple_trim(id, Side::Right, flip ? end : end + 1.0));
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ripple_trim)->Apply(sizes);

void BM_slip(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = late_clip(t);
    bool flip = false;
    for (auto _ : state) {
        // The first pass goes to 12 because build already set the in point to 10; starting with 10
        // would change nothing.
        benchmark::DoNotOptimize(t.p.slip(id, flip ? 10.0 : 12.0));
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_slip)->Apply(sizes);

void BM_split(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = middle_clip(t);
    // The pointer is kept for all passes. The list holds its clips by pointer, so growing it does
    // not move them, and the undo below relies on the left part staying in this same object.
    Clip* c = t.p.clip(id);
    const double cut = c->start + 1.0;
    for (auto _ : state) {
        Clip* right = t.p.split(id, cut);
        // Undoing takes two steps: drop the right part, which must be the last entry, then restore
        // the left part's length from 1 s to 2 s. Without this the next cut would fall on the
        // clip's end.
        state.PauseTiming();
        t.p.clips.pop_back(); // the right part was appended
        c->duration = CLIP;
        (void)right;
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_split)->Apply(sizes);

void BM_move_free_spot(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = middle_clip(t);
    // Computed once, before the clip moves there. Taken again on each pass, it would run further
    // out, because the moved clip itself extends the project.
    const double start = t.p.duration() + 5.0; // free on every row
    bool flip = false;
    for (auto _ : state) {
        // The clip starts on row 3, so the first pass goes to row 4 and each later one changes
        // rows too.
        t.p.move(id, flip ? 3 : 4, start);
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_move_free_spot)->Apply(sizes);

void BM_move_reorder(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = middle_clip(t);
    const double start = t.p.clip(id)->start;
    bool flip = false;
    for (auto _ : state) {
        // 2.6 s is just past the 2.5 s spacing: a clip from 312.5 s is dropped at 315.1 s, on its
        // neighbour that starts at 315 s.
        t.p.move(id, 3, flip ? start : start + 2.6); // swaps places with its right neighbour and back
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_move_reorder)->Apply(sizes);

void BM_move_many(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    QStringList selection;
    for (int k = 0; k < 20; ++k)
        selection << t.ids[t.ids.size() / 2 + static_cast<size_t>(k)];
    bool flip = false;
    for (auto _ : state) {
        // A shift of 0.25 s is half the gap, so the selected clips stay clear of those that remain
        // in place, and the next pass brings them back.
        benchmark::DoNotOptimize(t.p.move_many(selection, flip ? -0.25 : 0.25));
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_move_many)->Apply(sizes);

void BM_ripple_delete(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = middle_clip(t);
    // A copy rather than a pointer, because deletion removes the clip while its id, row and times
    // are still needed to put it back.
    const Clip keep = *t.p.clip(id);
    for (auto _ : state) {
        t.p.delete_clips({id}, true);
        state.PauseTiming();
        // The gap is opened first, since the ripple delete pulled later clips into the deleted
        // clip's place. The record returns with its old id, so the next pass finds it.
        t.p.insert_gap(keep.track, keep.start, keep.duration, std::nullopt, false);
        t.p.add_clip_record(keep);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ripple_delete)->Apply(sizes);

void BM_insert_gap_all_rows(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    // All rows share the same start times, so this point cuts no clip on any of them. The gaps are
    // not undone; later clips move further out from pass to pass, but the number of clips stays
    // the same.
    const double at = t.p.clip(middle_clip(t))->start;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.insert_gap(3, at, 0.5));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_insert_gap_all_rows)->Apply(sizes);

void BM_place_clip_insert(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    const QString id = middle_clip(t);
    for (auto _ : state) {
        const double at = t.p.clip(id)->start; // an insert edit at a clip's start: no split needed
        Clip* placed = t.p.place_clip(t.video, 3, at, 1.0);
        state.PauseTiming();
        // The ripple delete also closes the second that the insert opened, bringing the following
        // clips back.
        t.p.delete_clips({placed->id}, true);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_place_clip_insert)->Apply(sizes);

void BM_place_clip_automatic(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    // Each row has a clip from start to start + 2, so the span from start + 0.5 to start + 1.5 is
    // taken everywhere.
    const double at = t.p.clip(middle_clip(t))->start + 0.5; // busy on every layer: a new top layer
    for (auto _ : state) {
        Clip* placed = t.p.place_clip(t.video, std::nullopt, at, 1.0);
        state.PauseTiming();
        // A clip on row 0 together with more than ROWS rows means a layer was added for it, and
        // that whole layer goes. Otherwise just the clip is removed. Either way the next pass
        // starts with ROWS rows.
        if (placed->track == 0 && t.p.tracks.size() > ROWS)
            t.p.remove_track(0);
        else
            t.p.delete_clips({placed->id});
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_place_clip_automatic)->Apply(sizes);

void BM_resolve_start(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    // Half a second into a 2 s clip, so a 1 s span can't stay where it was asked for.
    const double at = t.p.clip(middle_clip(t))->start + 0.5; // busy: the candidates are searched
    for (auto _ : state)
        benchmark::DoNotOptimize(t.p.resolve_start(3, at, 1.0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_resolve_start)->Apply(sizes);

void BM_insert_and_remove_track(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Insertion and removal are both timed, so the figure is for the pair. Removing the
        // returned row restores the layout.
        const int row = t.p.insert_track(2, QStringLiteral("video"));
        benchmark::DoNotOptimize(t.p.remove_track(row));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_insert_and_remove_track)->Apply(sizes);

void BM_move_track(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        // Row 2 goes down one place, then row 3 goes up one, which restores the order every second
        // pass.
        benchmark::DoNotOptimize(t.p.move_track(flip ? 3 : 2, flip ? -1 : 1));
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_move_track)->Apply(sizes);

void BM_reorder_track(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        // Both ends are picture rows, and the second call reverses the first.
        benchmark::DoNotOptimize(flip ? t.p.reorder_track(7, 0) : t.p.reorder_track(0, 7));
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_reorder_track)->Apply(sizes);

void BM_pack_main(benchmark::State& state) {
    Timeline t = build(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Stretching is left out of the time. Clips packed at 0, 2 and 4 s go to 0, 2.5 and 5 s:
        // the order holds and the 0.5 s gaps are back. Without it, passes after the first would
        // find nothing to close.
        state.PauseTiming();
        // Re-open the gaps of the main row so every pass moves clips.
        for (auto& c : t.p.clips)
            if (c->track == ROWS / 2 - 1)
                c->start *= 1.25;
        state.ResumeTiming();
        benchmark::DoNotOptimize(t.p.pack_main());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_pack_main)->Apply(sizes);

} // namespace

int main(int argc, char** argv) {
    return qv::run_benchmarks<QCoreApplication>(argc, argv);
}
