#include "ui/titles.h"

#include "bench_main.h"

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const qv::Json& busy_title() {
    static const qv::Json title = {{"text", "Quorvel Video\nA second line of the title"},
                                   {"font", ""},
                                   {"size", 96},
                                   {"bold", true},
                                   {"italic", false},
                                   {"color", "#FFFFFF"},
                                   {"align", "center"},
                                   {"pos_x", 0.5},
                                   {"pos_y", 0.5},
                                   {"stroke", true},
                                   {"box", true},
                                   {"box_color", "#000000"},
                                   {"box_opacity", 0.55}};
    return title;
}

// The export's cost per title: lay out and paint into a transparent 1080p picture.
void BM_RenderTitle1080p(benchmark::State& state) {
    for (auto _ : state) {
        QImage image = qv::render_title_image(1920, 1080, busy_title());
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderTitle1080p)->Unit(benchmark::kMillisecond);

// The same with the PNG written, as the export flow does it.
void BM_RenderTitlePng1080p(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("t.png");
    for (auto _ : state)
        qv::render_title_png(path, 1920, 1080, busy_title());
}
BENCHMARK(BM_RenderTitlePng1080p)->Unit(benchmark::kMillisecond);

// The monitor's cost: the layout alone, asked on every paint for handles and hit tests.
void BM_Layout540p(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::layout(busy_title(), QRectF(0, 0, 960, 540)));
}
BENCHMARK(BM_Layout540p);

} // namespace

int main(int argc, char** argv) {
    return qv::run_benchmarks<QGuiApplication>(argc, argv);
}
