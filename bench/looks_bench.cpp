// Scopes of a monitor-sized frame and LUT copies for a big table, the two costs a user feels while
// grading (the curve editor refreshes its scopes, the intensity slider asks for a new blend per step).
#include "core/color_curves.h"
#include "core/filters.h"

#include "bench_main.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<unsigned char> test_frame(int w, int h) {
    std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<unsigned char>(x * 255 / w);
            p[1] = static_cast<unsigned char>(y * 255 / h);
            p[2] = static_cast<unsigned char>((x + y) & 255);
            p[3] = 255;
        }
    return bytes;
}

const std::vector<unsigned char>& frame() {
    static const std::vector<unsigned char> f = test_frame(960, 540);
    return f;
}

qv::ScopeFrame scope_frame() {
    return {frame().data(), static_cast<long long>(frame().size()), 960, 540, 0, qv::PixelLayout::bgrx};
}

void BM_HistogramLuma(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::histogram(scope_frame()));
}
BENCHMARK(BM_HistogramLuma)->Unit(benchmark::kMillisecond);

void BM_HistogramRgb(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::histogram(scope_frame(), 256, QStringLiteral("rgb")));
}
BENCHMARK(BM_HistogramRgb)->Unit(benchmark::kMillisecond);

void BM_Waveform(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::waveform(scope_frame()));
}
BENCHMARK(BM_Waveform)->Unit(benchmark::kMillisecond);

QString lut_65(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("big65.cube"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray text = "LUT_3D_SIZE 65\n";
    for (int b = 0; b < 65; ++b)
        for (int g = 0; g < 65; ++g)
            for (int r = 0; r < 65; ++r)
                text += QByteArray::number(g / 64.0, 'f', 6) + ' ' + QByteArray::number(b / 64.0, 'f', 6) + ' ' +
                        QByteArray::number(r / 64.0, 'f', 6) + '\n';
    file.write(text);
    return path;
}

int intensity_step = 1;

// Cold: the file has just changed, so its table is read, halved to 33³, blended and written.
void BM_LutFileCold(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = lut_65(dir);
    for (auto _ : state) {
        state.PauseTiming();
        QFile(path).setFileTime(QDateTime::currentDateTime().addSecs(intensity_step),
                                QFileDevice::FileModificationTime);
        const double k = (intensity_step++ % 98 + 1) / 100.0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(qv::filters::lut_file(path, k));
    }
}
BENCHMARK(BM_LutFileCold)->Unit(benchmark::kMillisecond);

// A new intensity of a table already halved in memory: blend and write only.
void BM_LutFileNewIntensityMemo(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = lut_65(dir);
    qv::filters::lut_file(path, 0.5);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double k = (step++ % 98 + 1) / 100.0;
        // Remove this intensity's copy (made here if need be) so the timed call has to write it anew.
        QFile::remove(*qv::filters::lut_file(path, k));
        state.ResumeTiming();
        benchmark::DoNotOptimize(qv::filters::lut_file(path, k));
    }
}
BENCHMARK(BM_LutFileNewIntensityMemo)->Unit(benchmark::kMillisecond);

// An intensity whose copy exists: the cached answer.
void BM_LutFileCached(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = lut_65(dir);
    qv::filters::lut_file(path, 0.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::filters::lut_file(path, 0.5));
}
BENCHMARK(BM_LutFileCached)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return qv::run_benchmarks<QCoreApplication>(argc, argv);
}
