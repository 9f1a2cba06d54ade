/*
 * Sums 16-bit sound blocks after placing each source on one global frame count. Mixer::mix reads
 * the same span from each due source and passes the blocks to mix_blocks. A source pulls chunks
 * from its take callback into a buffer; consumed plus debt is the stream frame it is due to
 * deliver next. Blocks have to be asked for in rising order, since a read behind that position
 * gives silence.
 */
#include "core/mixer.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

QByteArray mix_blocks(const std::vector<QByteArray>& blocks, int nbytes) {
    if (blocks.empty())
        return QByteArray(nbytes, '\0');
    if (blocks.size() == 1)
        return blocks.front();
    QByteArray out(nbytes, '\0');
    const int samples = nbytes / SAMPLE_BYTES;
    // The sums stay wide until every block is in, so the order of blocks does not matter: 30000 +
    // 10000 - 20000 gives 20000, where clamping after each step would give 12767.
    std::vector<int> sum(static_cast<size_t>(samples), 0);
    for (const QByteArray& block : blocks) {
        const uchar* data = reinterpret_cast<const uchar*>(block.constData());
        const int count = std::min(samples, static_cast<int>(block.size() / SAMPLE_BYTES));
        for (int i = 0; i < count; ++i)
            sum[static_cast<size_t>(i)] += qFromLittleEndian<qint16>(data + i * SAMPLE_BYTES);
    }
    uchar* target = reinterpret_cast<uchar*>(out.data());
    for (int i = 0; i < samples; ++i) {
        const int clamped = std::clamp(sum[static_cast<size_t>(i)], -32768, 32767);
        qToLittleEndian<qint16>(static_cast<qint16>(clamped), target + i * SAMPLE_BYTES);
    }
    return out;
}

MixSource::MixSource(QString key, Take take, long long start, int channels, Finished finished,
                     std::optional<long long> end)
    : _key(std::move(key)), _take(std::move(take)), _start(start), _frame_size(frame_bytes(channels)),
      _finished(std::move(finished)), _end(end) {}

bool MixSource::is_over(long long g0) const {
    // A fixed end decides alone, even with frames still buffered. It is exclusive: a block that
    // starts on it is over.
    if (_end)
        return g0 >= *_end;
    return finished() && _buffer.isEmpty();
}

void MixSource::fill(std::optional<long long> want_bytes) {
    while (!want_bytes || _buffer.size() < *want_bytes) {
        std::optional<QByteArray> chunk = _take ? _take() : std::nullopt;
        if (!chunk || chunk->isEmpty())
            break;
        _buffer += *chunk;
        pay_debt();
    }
}

void MixSource::pay_debt() {
    const long long n = std::min(_debt, buffered_frames());
    if (n <= 0)
        return;
    _buffer.remove(0, static_cast<int>(n * _frame_size));
    _debt -= n;
    _consumed += n;
}

bool MixSource::can_serve(long long g0, long long n) {
    const long long need = g0 + n - _start;
    if (need <= 0 || is_over(g0))
        return true;
    fill(std::nullopt);
    // A finished stream counts as ready because no more will arrive and read leaves the rest
    // silent.
    return _consumed + buffered_frames() >= need || finished();
}

QByteArray MixSource::read(long long g0, long long n) {
    QByteArray block(static_cast<int>(n * _frame_size), '\0');
    long long s0 = g0 - _start;
    long long lead = 0;
    // With start 100, a block of 30 frames at 90 gets 10 frames of silence and then stream frames
    // 0 to 19.
    if (s0 < 0) {
        lead = std::min(n, -s0);
        s0 += lead;
    }
    const long long want = n - lead;
    if (want <= 0)
        return block;
    const long long pos = _consumed + _debt;
    if (pos > s0)
        return block;
    _debt += s0 - pos;
    fill(std::max(want * _frame_size, 1LL) + _debt * _frame_size);
    pay_debt();
    if (_debt > 0) {
        _debt += want;
        return block;
    }
    const long long got = std::min(want, buffered_frames());
    std::memcpy(block.data() + lead * _frame_size, _buffer.constData(), static_cast<size_t>(got * _frame_size));
    _buffer.remove(0, static_cast<int>(got * _frame_size));
    _consumed += got;
    // The missing tail is owed: with 480 wanted and 300 got, 180 go into debt, so consumed plus
    // debt still points at the next block. A finished stream owes nothing.
    if (got < want && !finished())
        _debt += want - got;
    return block;
}

Mixer::Mixer(int rate, int channels) : _rate(rate), _channels(channels) {}

long long Mixer::frame_of(double seconds, double base_seconds) const {
    return static_cast<long long>(std::nearbyint((seconds - base_seconds) * _rate));
}

bool Mixer::due(const MixSource& source, long long g0, long long n) const {
    return source.start() < g0 + n && !source.is_over(g0);
}

QByteArray Mixer::mix(long long g0, long long n, const std::vector<MixSource*>& sources) const {
    std::vector<QByteArray> blocks;
    for (MixSource* source : sources)
        if (due(*source, g0, n))
            blocks.push_back(source->read(g0, n));
    return mix_blocks(blocks, static_cast<int>(n * frame_size()));
}

bool Mixer::ready(long long g0, long long n, const std::vector<MixSource*>& sources) const {
    for (MixSource* source : sources)
        if (due(*source, g0, n) && !source->can_serve(g0, n))
            return false;
    return true;
}

} // namespace qv
