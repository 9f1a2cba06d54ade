/*
 * Decodes a WAV file through FFmpeg's tools and measures the result. read_wav takes the stream
 * facts from ffprobe and then the samples from ffmpeg, stopping at the first failure; its
 * interleaved samples, channel count and rate are what tone_of needs.
 */
#include "support/wav_check.h"

#include "core/process_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv::test {

WavRead read_wav(const QString& path) {
    WavRead wav;
    RunOptions options;
    options.timeout_ms = 60000;
    const ProcessResult probe = ProcessRunner::run(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries", "stream=sample_rate,channels:format=duration", "-of", "json", path}, options);
    if (!probe.ok()) {
        wav.error = probe.last_error_line();
        return wav;
    }
    const QJsonObject facts = QJsonDocument::fromJson(probe.out).object();
    const QJsonObject stream = facts.value("streams").toArray().at(0).toObject();
    // ffprobe's JSON holds the sample rate and duration as strings but the channel count as a
    // number, so the conversions differ.
    wav.rate = stream.value("sample_rate").toString().toInt();
    wav.channels = stream.value("channels").toInt();
    wav.duration = facts.value("format").toObject().value("duration").toString().toDouble();
    const ProcessResult pcm = ProcessRunner::run(QStringLiteral("ffmpeg"),
                                                 {"-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-"}, options);
    if (!pcm.ok()) {
        wav.error = pcm.last_error_line();
        return wav;
    }
    // Two bytes make a sample; halving drops an odd last byte, and the copy below takes its length
    // from the rounded size.
    wav.samples.resize(static_cast<size_t>(pcm.out.size()) / 2);
    std::memcpy(wav.samples.data(), pcm.out.constData(), wav.samples.size() * 2);
    wav.ok = true;
    return wav;
}

// `channels` and `rate` must be above zero and `channel` counts from 0; an incomplete last frame
// is ignored.
ToneFacts tone_of(const std::vector<std::int16_t>& interleaved, int channels, int channel, int rate) {
    ToneFacts facts;
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    int crossings = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int s = interleaved[i * channels + channel];
        facts.peak = std::max(facts.peak, std::abs(s));
        if (i == 0)
            continue;
        const int before = interleaved[(i - 1) * channels + channel];
        facts.largest_step = std::max(facts.largest_step, std::abs(s - before));
        // Zero counts as positive, so a passage through exactly 0 is one crossing, not two.
        crossings += (before < 0) != (s < 0) ? 1 : 0;
    }
    // A cycle crosses zero twice: 880 crossings in 48000 frames at 48 kHz give 880 / 2 / 1 s = 440
    // Hz. With fewer than two frames the frequency stays 0.
    if (frames > 1)
        facts.frequency = crossings / 2.0 / (static_cast<double>(frames) / rate);
    return facts;
}

} // namespace qv::test
