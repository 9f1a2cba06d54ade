#include "core/animation.h"

#include <benchmark/benchmark.h>

namespace {

const qv::Json& busy_animation() {
    static const qv::Json anim = qv::Json::parse(
        R"({"in": "spin", "in_dur": 0.8, "in_easing": "back", "out": "pop", "out_dur": 0.6, "out_easing": "bounce"})");
    return anim;
}

// The preview's per-frame cost: one parsed expression set, evaluated at a new time for every channel.
void BM_CompiledSetPerValue(benchmark::State& state) {
    const qv::CompiledAnimation compiled = qv::CompiledAnimation::from(busy_animation(), 4.0);
    double t = 0.0;
    for (auto _ : state) {
        qv::AnimationValues values = compiled.at(t);
        benchmark::DoNotOptimize(values);
        t = t > 4.0 ? 0.0 : t + 0.013;
    }
    // Four expression channels (dx, dy, scale, rotation) plus the opacity per call.
    state.counters["per_value_ns"] =
        benchmark::Counter(double(state.iterations()) * 5, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompiledSetPerValue);

// The longest single text the presets make (the bouncing scale of an Out "pop" under the bounce curve).
void BM_CachedExpression(benchmark::State& state) {
    const std::optional<qv::ExpressionSet> set = qv::expressions(busy_animation(), 4.0);
    const auto expression = qv::Expression::cached(set->scale);
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(expression->eval(t));
        t = t > 4.0 ? 0.0 : t + 0.013;
    }
}
BENCHMARK(BM_CachedExpression);

// The convenience path: builds the texts, looks each up in the cache, evaluates.
void BM_ValuesAt(benchmark::State& state) {
    double t = 0.0;
    for (auto _ : state) {
        qv::AnimationValues values = qv::values_at(busy_animation(), 4.0, t);
        benchmark::DoNotOptimize(values);
        t = t > 4.0 ? 0.0 : t + 0.013;
    }
}
BENCHMARK(BM_ValuesAt);

} // namespace

BENCHMARK_MAIN();
