/*
 * Turns the sound of a media file into one loudness byte per short stretch of time and answers
 * queries on those bytes. The decoder reads FFmpeg's output in chunks of arbitrary length, the
 * folder cuts them into equal buckets and keeps the loudest sample of each, and the result becomes
 * a waveform. Queries turn times into bucket positions and take the loudest byte in between.
 */
#include "core/waveform.h"

#include "core/ffmpeg_tools.h"
#include "core/process_runner.h"

#include <algorithm>
#include <cstring>

namespace qv {

Waveform::Waveform(QByteArray peaks, int rate) : _peaks(std::move(peaks)), _rate(rate > 0 ? rate : PEAKS_PER_SEC) {}

double Waveform::peak(double t0, double t1) const {
    if (t1 < t0)
        std::swap(t0, t1);
    long long a = static_cast<long long>(t0 * _rate);
    long long b = std::max(a + 1, static_cast<long long>(t1 * _rate + 0.999999));
    a = std::max(0LL, a);
    b = std::min<long long>(b, _peaks.size());
    if (a >= b)
        return 0.0;
    // Plain char may be signed, which would make loud peaks above 127 compare as negative.
    const auto* bytes = reinterpret_cast<const unsigned char*>(_peaks.constData());
    return *std::max_element(bytes + a, bytes + b) / 255.0;
}

std::vector<double> Waveform::bins(double t0, double t1, int n) const {
    std::vector<double> result;
    if (n <= 0)
        return result;
    result.reserve(static_cast<size_t>(n));
    // The step is negative for a reversed range; `peak` swaps each pair of times, so only the
    // order of the results turns round.
    const double step = (t1 - t0) / n;
    for (int i = 0; i < n; ++i)
        result.push_back(peak(t0 + i * step, t0 + (i + 1) * step));
    return result;
}

quint8 fold_bucket(const char* data, qint64 bytes) {
    int loudest = 0;
    const auto* raw = reinterpret_cast<const unsigned char*>(data);
    for (qint64 i = 0; i + 1 < bytes; i += 2) {
        auto sample = static_cast<qint16>(static_cast<quint16>(raw[i] | (raw[i + 1] << 8)));
        loudest = std::max(loudest, sample < 0 ? -static_cast<int>(sample) : static_cast<int>(sample));
    }
    // A magnitude of 16384 gives 127; anything below 129 rounds down to 0.
    return static_cast<quint8>(std::min(255, loudest * 255 / 32768));
}

// A bucket is 160 bytes. With 100 pending and 500 arriving, 60 complete the first bucket, two more
// are folded straight from the input and 120 stay pending.
void PeakFolder::feed(const char* data, qint64 bytes) {
    constexpr qint64 BUCKET_BYTES = BUCKET * 2;
    if (_pending_size > 0) {
        qint64 take = std::min(bytes, BUCKET_BYTES - _pending_size);
        std::memcpy(_pending + _pending_size, data, static_cast<size_t>(take));
        _pending_size += take;
        data += take;
        bytes -= take;
        // Going on from here would set the pending size to 0 and lose the bytes just stored.
        if (_pending_size < BUCKET_BYTES)
            return;
        _peaks.append(static_cast<char>(fold_bucket(_pending, BUCKET_BYTES)));
        _pending_size = 0;
    }
    while (bytes >= BUCKET_BYTES) {
        _peaks.append(static_cast<char>(fold_bucket(data, BUCKET_BYTES)));
        data += BUCKET_BYTES;
        bytes -= BUCKET_BYTES;
    }
    std::memcpy(_pending, data, static_cast<size_t>(bytes));
    _pending_size = bytes;
}

QByteArray PeakFolder::finish() {
    // Clearing the lowest bit drops half a sample: 81 pending bytes become 80.
    qint64 even = _pending_size & ~qint64(1);
    if (even >= 2)
        _peaks.append(static_cast<char>(fold_bucket(_pending, even)));
    _pending_size = 0;
    return _peaks;
}

std::optional<Waveform> decode_waveform(const QString& path, const std::function<bool()>& cancelled) {
    FfmpegCommand command;
    try {
        // The error type is translated so that callers need to catch only WaveformError for a
        // command that can't be built.
        command = waveform_cmd(path);
    } catch (const FfmpegError& error) {
        throw WaveformError(error.what());
    }
    RunOptions options;
    options.err_tail_lines = 2;
    ProcessRunner runner; // its destructor kills and reaps FFmpeg on every way out
    if (!runner.start(command.program, command.args, options))
        throw WaveformError("ffmpeg could not be started");
    PeakFolder folder;
    for (;;) {
        if (cancelled && cancelled()) {
            runner.stop(0);
            return std::nullopt;
        }
        // The limited wait brings the loop back to the `cancelled` check even while FFmpeg
        // delivers nothing.
        QByteArray data = runner.read(READ_BYTES, 100);
        if (data.isEmpty()) {
            if (!runner.running()) {
                // FFmpeg may have written its last output and exited between the empty read and
                // the check, so one more read decides whether the stream is at its end.
                data = runner.read(READ_BYTES, 0);
                if (data.isEmpty())
                    break;
            } else {
                continue;
            }
        }
        folder.feed(data);
    }
    runner.wait(5000);
    QByteArray peaks = folder.finish();
    // Success is judged by the peaks alone; how FFmpeg exited is not looked at.
    if (peaks.isEmpty())
        throw WaveformError(("no audio could be decoded from " + path).toStdString());
    return Waveform(peaks, PEAKS_PER_SEC);
}

} // namespace qv
