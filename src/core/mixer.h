#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

constexpr int SAMPLE_BYTES = 2; // signed 16-bit little-endian, interleaved

inline int frame_bytes(int channels) {
    return SAMPLE_BYTES * channels;
}

// The saturating sum of equal-length 16-bit blocks: silence of `nbytes` without blocks, a copy of one.
QByteArray mix_blocks(const std::vector<QByteArray>& blocks, int nbytes);

// One decoded sound stream placed on the mixer's global frame timeline. It hands out exactly the frames
// each block asks for: frames it could not deliver in time are owed ("debt") and skipped when they
// arrive, so a late or stalled stream never drifts against the clock.
class MixSource {
public:
    using Take = std::function<std::optional<QByteArray>()>; // next chunk without blocking, or none ready
    using Finished = std::function<bool()>;                  // the stream ended and its queue is empty

    MixSource(QString key, Take take, long long start, int channels = 2, Finished finished = {},
              std::optional<long long> end = std::nullopt);

    const QString& key() const { return _key; }
    long long start() const { return _start; }
    long long consumed() const { return _consumed; }
    long long debt() const { return _debt; }
    long long buffered_frames() const { return _buffer.size() / _frame_size; }

    bool is_over(long long g0) const;
    // Whether the block [g0, g0 + n) can be served from what the stream has ready.
    bool can_serve(long long g0, long long n);
    // Exactly n frames for the block [g0, g0 + n); silence where the stream has nothing.
    QByteArray read(long long g0, long long n);

private:
    bool finished() const { return _finished && _finished(); }
    void fill(std::optional<long long> want_bytes);
    void pay_debt();

    QString _key;
    Take _take;
    long long _start;
    int _frame_size;
    Finished _finished;
    std::optional<long long> _end;
    QByteArray _buffer;
    long long _consumed = 0;
    long long _debt = 0;
};

// Sums the due sources of a block into the one stream that the sound device plays.
class Mixer {
public:
    explicit Mixer(int rate = 48000, int channels = 2);

    int rate() const { return _rate; }
    int channels() const { return _channels; }
    int frame_size() const { return frame_bytes(_channels); }

    // The global frame of a timeline time, relative to the time of frame 0 (halves round to even).
    long long frame_of(double seconds, double base_seconds = 0.0) const;
    QByteArray mix(long long g0, long long n, const std::vector<MixSource*>& sources) const;
    bool ready(long long g0, long long n, const std::vector<MixSource*>& sources) const;

private:
    bool due(const MixSource& source, long long g0, long long n) const;

    int _rate;
    int _channels;
};

} // namespace qv
