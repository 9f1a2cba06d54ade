/*
 * Writes microphone-style PCM chunks into numbered WAV files and measures how loud a chunk is. A
 * sink starts its file with a header that counts no audio, appends whole frames behind it, and
 * goes back to correct the header as the take grows and again on closing. The count of data bytes
 * ties this together: it gives the place to continue after each header rewrite and the number of
 * whole frames. New takes get their name by trying to create the file, so finding a free number
 * and claiming it are one step.
 */
#include "core/voiceover.h"

#include "core/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qv::voiceover {

namespace {

// The RIFF size field is 32 bits wide: no take may grow its data past this.
constexpr qint64 MAX_DATA_BYTES = std::numeric_limits<std::uint32_t>::max() - (WAV_HEADER_BYTES - 8);

void append_le(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// For one second of 48000 Hz mono, `block` is 2, the byte rate 96000, the data size 96000 and the
// RIFF size 96036, which leaves out the first 8 bytes of the file.
QByteArray wav_header(int rate, int channels, qint64 data_bytes) {
    const auto block = static_cast<std::uint32_t>(SAMPLE_WIDTH * channels);
    QByteArray header;
    header.reserve(WAV_HEADER_BYTES);
    header.append("RIFF");
    append_le(header, static_cast<std::uint32_t>(WAV_HEADER_BYTES - 8 + data_bytes), 4);
    header.append("WAVEfmt ");
    append_le(header, 16, 4);
    append_le(header, 1, 2); // PCM
    append_le(header, static_cast<std::uint32_t>(channels), 2);
    append_le(header, static_cast<std::uint32_t>(rate), 4);
    append_le(header, static_cast<std::uint32_t>(rate) * block, 4);
    append_le(header, block, 2);
    append_le(header, 8 * SAMPLE_WIDTH, 2);
    header.append("data");
    append_le(header, static_cast<std::uint32_t>(data_bytes), 4);
    return header;
}

} // namespace

WavSink::WavSink(const QString& path, int rate, int channels)
    : _path(path), _rate(std::max(1, rate)), _channels(std::max(1, channels)), _file(path) {
    // NewOnly refuses an existing name (a dangling link included) instead of truncating it; Unbuffered
    // makes every write reach the file system at once, so what `frames` counts is on disk.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        // `exists` follows links and answers no for a dangling one, hence the second test.
        const QFileInfo there(path);
        _name_taken = there.exists() || there.isSymLink();
        _error =
            _name_taken
                ? QStringLiteral("%1 exists already.").arg(QDir::toNativeSeparators(path))
                : QStringLiteral("Couldn't create %1: %2").arg(QDir::toNativeSeparators(path), _file.errorString());
        // Marking the sink closed here makes `write` and `close` answer false without touching a
        // file that was never opened.
        _closed = true;
        _close_ok = false;
        return;
    }
    // Writing the header for zero frames reserves the first 44 bytes, so the first sample lands
    // behind it.
    if (!_write_header())
        _fail(_file.errorString());
}

WavSink::~WavSink() {
    close();
}

// The sizes in the header count whole frames, while the final seek goes by `_data_bytes`. Without
// that seek the next chunk would overwrite samples at the start of the take.
bool WavSink::_write_header() {
    const qint64 end = WAV_HEADER_BYTES + _data_bytes;
    const QByteArray header = wav_header(_rate, _channels, _frames * frame_bytes());
    if (!_file.seek(0) || _file.write(header) != header.size() || !_file.seek(end))
        return false;
    _header_frames = _frames;
    return true;
}

// The first reason is kept, so a follow-up failure in `close` can't hide the cause. Setting it
// also turns `is_open` false, which is what stops later writes.
void WavSink::_fail(const QString& reason) {
    if (_error.isEmpty())
        _error = QStringLiteral("Couldn't write %1: %2").arg(QDir::toNativeSeparators(_path), reason);
}

bool WavSink::write(const QByteArray& pcm) {
    if (!is_open() || _closed)
        return false;
    if (pcm.isEmpty())
        return true;
    // Stereo frames are 4 bytes: with 3 carried bytes and 6 new ones, 8 are written and 1 is
    // carried on.
    QByteArray bytes = _carry + pcm;
    const qint64 whole = bytes.size() / frame_bytes() * frame_bytes();
    _carry = bytes.mid(static_cast<int>(whole));
    bytes.truncate(static_cast<int>(whole));
    if (whole == 0)
        return true;
    // Checked before anything is written, so a chunk that would overflow the 32-bit size is
    // refused whole and the file stays valid up to the previous chunk.
    if (_data_bytes + whole > MAX_DATA_BYTES) {
        _fail(QStringLiteral("the take reached the largest size a WAV file can hold"));
        return false;
    }
    // A short write reports no error of its own; writing on from there gives the reason.
    qint64 written = 0;
    while (written < whole) {
        const qint64 n = _file.write(bytes.constData() + written, whole - written);
        if (n <= 0)
            break;
        written += n;
    }
    _data_bytes += written;
    // The division rounds down: if a stereo file took 10 bytes, 2 frames count and the other 2
    // bytes are left for `close` to cut off.
    _frames = _data_bytes / frame_bytes();
    if (written != whole) {
        _fail(_file.errorString());
        return false;
    }
    // At 48000 Hz the header is rewritten once at least 48000 frames have come in since the last
    // time.
    if (_frames - _header_frames >= _rate && !_write_header()) {
        _fail(_file.errorString());
        return false;
    }
    return true;
}

bool WavSink::close() {
    if (_closed)
        return _close_ok;
    _closed = true;
    _carry.clear();
    // A short write may have left part of a frame behind the last whole one.
    const qint64 whole_end = WAV_HEADER_BYTES + _frames * frame_bytes();
    // The cut has to come before the header, because `_write_header` seeks to the end given by
    // `_data_bytes`. If the cut fails, the header is left alone.
    bool ok = _data_bytes == _frames * frame_bytes() || _file.resize(whole_end);
    _data_bytes = _frames * frame_bytes();
    ok = ok && _write_header() && _file.flush();
    if (!ok)
        _fail(_file.errorString());
    _file.close();
    // A take that failed earlier still gets its header completed, but is reported as not ok.
    _close_ok = ok && _error.isEmpty();
    return _close_ok;
}

double peak_level(const QByteArray& pcm) {
    const int n = pcm.size() / SAMPLE_WIDTH;
    if (n == 0)
        return 0.0;
    const auto* bytes = reinterpret_cast<const uchar*>(pcm.constData());
    int highest = 0;
    for (int i = 0; i < n; ++i) {
        // Held as an int, -32768 can be negated without overflow. A loudest sample of 16384 gives
        // 0.5.
        const int sample = qFromLittleEndian<qint16>(bytes + SAMPLE_WIDTH * i);
        highest = std::max(highest, sample < 0 ? -sample : sample);
    }
    return std::min(1.0, highest / 32768.0);
}

QString recordings_dir(const std::optional<QString>& project_path, const QString& fallback) {
    if (!project_path || project_path->isEmpty())
        return fallback;
    return QDir(QFileInfo(*project_path).absolutePath()).filePath(FOLDER_NAME);
}

QString take_path(const QString& folder, unsigned long long n) {
    return QDir(folder).filePath(QStringLiteral("Voiceover %1.wav").arg(n));
}

QString next_voiceover_path(const QString& folder) {
    return take_path(folder, highest_numbered_name(folder, QStringLiteral("Voiceover "), QStringLiteral(".wav")) + 1);
}

std::unique_ptr<WavSink> create_take(const QString& folder, int rate, int channels, QString* error,
                                     unsigned long long first) {
    // An explicit `first` skips listing the folder.
    unsigned long long n =
        first > 0 ? first : highest_numbered_name(folder, QStringLiteral("Voiceover "), QStringLiteral(".wav")) + 1;
    // Every taken name is stepped over; the bound only stops a folder that refuses every name.
    for (int tries = 0; tries < 10000; ++tries, ++n) {
        // Creating the sink is itself the test for a free name. If the listing ended at 3 but 4
        // and 5 have appeared since, the loop passes both and returns take 6.
        auto sink = std::make_unique<WavSink>(take_path(folder, n), rate, channels);
        if (sink->is_open())
            return sink;
        // A cause other than a taken name would most likely meet the next number too, so it is
        // reported at once.
        if (!sink->name_taken()) {
            if (error)
                *error = sink->error();
            return nullptr;
        }
    }
    if (error)
        *error = QStringLiteral("Couldn't find a free take name in %1.").arg(QDir::toNativeSeparators(folder));
    return nullptr;
}

} // namespace qv::voiceover
