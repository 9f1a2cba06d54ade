#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace qv::test {

// A WAV file as FFmpeg reads it: the stream's rate, channels and duration, and its samples decoded to
// interleaved 16-bit. `ok` is false (with FFmpeg's reason in `error`) when FFmpeg rejects the file.
struct WavRead {
    bool ok = false;
    QString error;
    int rate = 0;
    int channels = 0;
    double duration = 0.0;
    std::vector<std::int16_t> samples;
};
WavRead read_wav(const QString& path);

// What a stretch of one channel sounds like: peak, frequency from the zero crossings and the largest
// step between neighbouring samples (a clean 440 Hz half-scale sine at 48 kHz never steps by more
// than about 950; audio read from the middle of a sample is noise that jumps by thousands).
struct ToneFacts {
    int peak = 0;
    double frequency = 0.0;
    int largest_step = 0;
};
ToneFacts tone_of(const std::vector<std::int16_t>& interleaved, int channels, int channel, int rate);

} // namespace qv::test
