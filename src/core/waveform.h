#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qv {

// No peak could be had from a file (no sound, unreadable, FFmpeg missing).
class WaveformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int PEAKS_PER_SEC = 50;
constexpr int DECODE_RATE = 4000;
constexpr int BUCKET = 80;        // samples per peak
constexpr int READ_BYTES = 96000; // bytes read from FFmpeg at a time

// A file's sound as one byte per 1/rate seconds (0 silence, 255 full scale). Immutable once made, so
// it may be read from any thread; copies share the bytes.
class Waveform {
public:
    Waveform() = default;
    explicit Waveform(QByteArray peaks, int rate = PEAKS_PER_SEC);

    const QByteArray& peaks() const { return _peaks; }
    int rate() const { return _rate; }
    int size() const { return _peaks.size(); }
    double duration() const { return _rate > 0 ? static_cast<double>(_peaks.size()) / _rate : 0.0; }

    // The loudest peak between two source times (either order), 0..1; 0 outside the file.
    double peak(double t0, double t1) const;
    // n peaks spread evenly over t0..t1; t0 > t1 gives them in reverse order (a reversed clip).
    std::vector<double> bins(double t0, double t1, int n) const;

private:
    QByteArray _peaks;
    int _rate = PEAKS_PER_SEC;
};

// Folds a stream of signed 16-bit little-endian mono samples into peaks, bucket by bucket, keeping
// only the unfinished bucket between calls: memory stays the size of the peaks however long the sound.
class PeakFolder {
public:
    void feed(const char* data, qint64 bytes);
    void feed(const QByteArray& data) { feed(data.constData(), data.size()); }
    // Folds what is pending (the last bucket may be short) and returns every peak.
    QByteArray finish();
    qint64 pending_bytes() const { return _pending_size; }

private:
    QByteArray _peaks;
    char _pending[BUCKET * 2] = {};
    qint64 _pending_size = 0;
};

// The byte of one bucket of samples: the largest magnitude (-32768 counts as 32768) scaled to 0..255.
quint8 fold_bucket(const char* data, qint64 bytes);

// Decodes a file's sound into peaks through FFmpeg, streaming. Absent when `cancelled` answered yes
// (FFmpeg is then killed); throws WaveformError "no audio could be decoded from {path}" when no peak
// came out, or with the reason FFmpeg could not be run.
std::optional<Waveform> decode_waveform(const QString& path, const std::function<bool()>& cancelled = {});

} // namespace qv
