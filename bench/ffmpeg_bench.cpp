// Figures of the FFmpeg bridge on generated media: probe and thumbnail time per file, proxy encoding
// speed for a 1080p clip, and waveform decoding speed and peak memory for long sound files.
#include "core/ffmpeg_tools.h"
#include "core/process_runner.h"
#include "core/proxy.h"
#include "core/waveform.h"

#include "bench_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

// The directory is a function static: it appears at the first call, is shared by the benchmarks
// that generate media, and is deleted with its contents when the program ends normally.
QTemporaryDir& media_dir() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qv-bench-XXXXXX"));
    return dir;
}

// Generates a file once per run with FFmpeg's own sources.
QString generated(const QString& name, const QStringList& args) {
    // Only the name is the key; the arguments are not compared. A caller must therefore put
    // whatever varies into the name, as clip does with width, height and seconds, or it would get
    // a file made with other arguments.
    static std::map<QString, QString> made;
    auto found = made.find(name);
    if (found != made.end())
        return found->second;
    const QString path = media_dir().filePath(name);
    // -y lets FFmpeg overwrite without asking and -nostdin keeps it from reading the terminal. The
    // path is appended last because FFmpeg applies output options to the file named after them.
    QStringList full = {"-y", "-v", "error", "-nostdin"};
    full += args;
    full << path;
    qv::RunOptions options;
    options.capture_stdout = false;
    qv::ProcessResult result = qv::ProcessRunner::run(*qv::ffmpeg_path(), full, options);
    if (!result.ok())
        std::fprintf(stderr, "could not generate %s: %s\n", qPrintable(name), qPrintable(result.last_error_line()));
    made[name] = path;
    return path;
}

// Both lavfi sources are endless, so -t sets the length. clip(640, 360, 2) yields
// clip_640x360_2s.mp4.
QString clip(int width, int height, int seconds) {
    return generated(QStringLiteral("clip_%1x%2_%3s.mp4").arg(width).arg(height).arg(seconds),
                     {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(width).arg(height), "-f",
                      "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", QString::number(seconds), "-pix_fmt",
                      "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", "-shortest"});
}

QString sound(int seconds) {
    // A warbling tone, stereo AAC at 48 kHz: what a long voice or music import looks like to FFmpeg.
    return generated(QStringLiteral("sound_%1s.m4a").arg(seconds),
                     {"-f", "lavfi", "-i", "sine=frequency=440:beep_factor=4:sample_rate=48000", "-t",
                      QString::number(seconds), "-ac", "2", "-c:a", "aac", "-b:a", "128k"});
}

// The result is in KiB, or -1 if the file can't be opened or has no such line. From "VmHWM:   5120
// kB" the key is cut off, trimming drops the padding, and the first word gives 5120. The key needs
// its colon, otherwise the colon would stay in front of the number.
long kib_from_status(const char* key, const QString& process = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Lets the peak resident size start again from the current one (Linux 4.0 and later).
void reset_peak_memory() {
    // If the file can't be opened nothing is reset, and VmHWM keeps the highest value since the
    // process started.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Watches the child processes of this program while `work` runs and returns the largest peak resident
// size any of them reached (the FFmpeg decoder's own memory).
template <class Work> long children_peak_kib(Work&& work) {
    // The flag is atomic because two threads use it at once. The plain peak needs no lock: only
    // the watcher writes it, and it is read after the join.
    std::atomic<bool> done{false};
    long peak = 0;
    std::thread watcher([&] {
        // Linux lists children under the thread that started them, so each thread's list is read,
        // whichever one launched FFmpeg.
        const QString tasks = QStringLiteral("/proc/%1/task").arg(::getpid());
        while (!done) {
            for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile children(tasks + '/' + task + QStringLiteral("/children"));
                if (!children.open(QIODevice::ReadOnly))
                    continue;
                for (const QByteArray& pid : children.readAll().split(' '))
                    if (!pid.trimmed().isEmpty())
                        peak = std::max(peak, kib_from_status("VmHWM:", QString::fromLatin1(pid.trimmed())));
            }
            // VmHWM is itself a running maximum, so a spike between two looks still counts at the
            // next one. A child that has already exited reads as -1, which never beats the
            // starting peak of 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    work();
    done = true;
    watcher.join();
    return peak;
}

void BM_Probe(benchmark::State& state) {
    // Made before the loop, so generating the clip is not timed.
    const QString path = clip(640, 360, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::probe(path));
    state.SetLabel("640x360 H.264 + AAC, per file");
}
BENCHMARK(BM_Probe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail(benchmark::State& state) {
    const QString path = clip(1920, 1080, 2);
    const int height = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::thumbnail_png(path, QStringLiteral("video"), 1.0, height));
    state.SetLabel("1080p source, frame at 1 s");
}
BENCHMARK(BM_Thumbnail)->Arg(90)->Arg(360)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Proxy1080p(benchmark::State& state) {
    const int seconds = 10;
    const QString path = clip(1920, 1080, seconds);
    QTemporaryDir cache(QDir::tempPath() + QStringLiteral("/qv-bench-proxies-XXXXXX"));
    double encoded = 0;
    for (auto _ : state) {
        // Emptied on each pass so that make can't answer with the proxy of the pass before.
        qv::proxy::clear(cache.path());
        benchmark::DoNotOptimize(qv::proxy::make(path, cache.path(), seconds));
        encoded += seconds;
    }
    // kIsRate divides by the measured time: two passes encode 20 s of video, so 5 s of work would
    // show as 4.
    state.counters["x_realtime"] = benchmark::Counter(encoded, benchmark::Counter::kIsRate);
    state.SetLabel("1920x1080 30 fps H.264 to a 960x540 proxy");
}
BENCHMARK(BM_Proxy1080p)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_WaveformPeaks(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const QString path = sound(seconds);
    long peak_kib = 0;
    long ffmpeg_kib = 0;
    int peaks = 0;
    double decoded = 0;
    for (auto _ : state) {
        reset_peak_memory();
        // Read after the reset and before decoding, so the difference is growth alone: 40000
        // before and a peak of 52000 give 12000.
        const long before = kib_from_status("VmRSS:");
        std::optional<qv::Waveform> wave;
        // The lambda stores the waveform through its reference, since children_peak_kib returns
        // only the memory figure.
        ffmpeg_kib = std::max(ffmpeg_kib, children_peak_kib([&] { wave = qv::decode_waveform(path); }));
        peak_kib = std::max(peak_kib, kib_from_status("VmHWM:") - before);
        peaks = wave ? wave->size() : 0;
        decoded += seconds;
    }
    state.counters["x_realtime"] = benchmark::Counter(decoded, benchmark::Counter::kIsRate);
    state.counters["editor_peak_growth_KiB"] = static_cast<double>(peak_kib);
    state.counters["peaks"] = peaks;
    state.counters["ffmpeg_maxrss_KiB"] = static_cast<double>(ffmpeg_kib);
    state.SetLabel("stereo AAC 48 kHz");
}
BENCHMARK(BM_WaveformPeaks)->Arg(360)->Arg(3600)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return qv::run_benchmarks<QCoreApplication>(argc, argv);
}
