#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

namespace qv::voiceover {

constexpr int SAMPLE_WIDTH = 2;      // bytes per sample: takes are 16-bit PCM
constexpr double MIN_TAKE = 0.25;    // seconds; shorter takes are thrown away
constexpr int WAV_HEADER_BYTES = 44; // the canonical PCM header the sink writes
inline const QString FOLDER_NAME = QStringLiteral("Voiceovers");

// One take file being written: a RIFF/WAVE file of 16-bit signed little-endian PCM at `rate` and
// `channels`, written straight to disk as the audio arrives.
//
// The file is created exclusively: an existing file of that name is never opened, let alone
// truncated. Bytes that end inside a sample frame are kept for the next write, so a device that
// delivers odd-sized reads is recorded intact; only at close is such a remainder dropped. The header's
// two size fields are rewritten after every second of audio written, so the file reads as a valid
// WAV of nearly everything recorded even when the program dies mid-take; `close` completes them.
//
// `frames` counts only what the file accepted. The first failed or short write ends the take: the
// sink keeps what was written, refuses further writes and names the reason in `error`.
class WavSink {
public:
    WavSink(const QString& path, int rate = 48000, int channels = 1);
    ~WavSink();
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;

    // The file was created and no write has failed yet.
    bool is_open() const { return _file.isOpen() && _error.isEmpty(); }
    // Creation was refused because the name is taken (by a file, a folder or a link).
    bool name_taken() const { return _name_taken; }
    // Appends the whole frames among the carried bytes and `pcm`. False when the sink is closed or
    // failed, or when this write failed; an empty chunk on an open sink is a success that writes nothing.
    bool write(const QByteArray& pcm);
    // Completes the header and closes the file. False when that failed (see `error`); repeated calls
    // answer as the first one did.
    bool close();

    double duration() const { return static_cast<double>(_frames) / _rate; }
    qint64 frames() const { return _frames; }
    const QString& path() const { return _path; }
    int rate() const { return _rate; }
    int channels() const { return _channels; }
    int frame_bytes() const { return SAMPLE_WIDTH * _channels; }
    // Bytes of an unfinished frame held for the next write.
    int pending_bytes() const { return _carry.size(); }
    // Why creation or a write failed, in words a user can act on; empty while all is well.
    const QString& error() const { return _error; }

private:
    bool _write_header();
    void _fail(const QString& reason);

    QString _path;
    int _rate;
    int _channels;
    QFile _file;
    qint64 _frames = 0;
    qint64 _data_bytes = 0;     // bytes of sample data in the file, a partial frame after a short write included
    qint64 _header_frames = -1; // frames the header on disk counts
    QByteArray _carry;          // the start of a frame whose end has not arrived yet
    QString _error;
    bool _name_taken = false;
    bool _closed = false;
    bool _close_ok = true;
};

// The loudest sample of a chunk of 16-bit little-endian PCM as 0..1 (-32768 reads as 1.0); a trailing
// odd byte is ignored, and a chunk without a whole sample is 0.
double peak_level(const QByteArray& pcm);

// Where takes go: "Voiceovers" next to the saved project file, or `fallback` for a project never saved
// (no or an empty path).
QString recordings_dir(const std::optional<QString>& project_path, const QString& fallback);

// "Voiceover {n}.wav" in `folder`.
QString take_path(const QString& folder, unsigned long long n);
// The next take name: one more than the largest number among the names in `folder` that read
// "Voiceover", a blank, digits and ".wav" in any letter case; "Voiceover 1.wav" when there is none or
// the folder cannot be listed. Gaps are not filled.
QString next_voiceover_path(const QString& folder);

// Creates the take file with the lowest free number from `first` upward (the next number after the
// listing when `first` is 0), stepping past names taken in the meantime. Null with `error` set when
// no file could be created.
std::unique_ptr<WavSink> create_take(const QString& folder, int rate, int channels, QString* error,
                                     unsigned long long first = 0);

} // namespace qv::voiceover
