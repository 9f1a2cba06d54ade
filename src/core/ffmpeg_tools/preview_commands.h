#pragma once

#include "core/audio_processing.h"
#include "core/ffmpeg_tools.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace qv {

struct Clip;

// The raw formats the monitor's decoders read. A video frame is w·h "bgr0" pixels, rows top to bottom
// with no padding: on a little-endian machine that is the memory of a QImage::Format_RGB32 frame. An
// image still is straight RGBA so its transparency survives. Sound is interleaved s16le.
constexpr int PREVIEW_LIMIT = 960;
inline const QString PREVIEW_PIX_FMT = QStringLiteral("bgr0");
constexpr int PREVIEW_BPP = 4;
constexpr double PREVIEW_REVERSE_CHUNK = 1.0;
constexpr double PREVIEW_AUDIO_CHUNK = 2.0;
// Streams shorter than this would make FFmpeg end before its first frame.
constexpr double PREVIEW_MIN_DURATION = 0.05;

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize& o) const { return width == o.width && height == o.height; }
};

// The even-sized preview frame with the project's aspect ratio; never larger than the project.
PixelSize preview_size(int width, int height, int limit = PREVIEW_LIMIT);
// The even size at which a picture is decoded for a pw×ph preview: fitted, twice that for an enlarged
// picture (`scale` is the clip's largest scale), never above the source's own size when that is known.
PixelSize layer_size(int media_w, int media_h, int pw, int ph, double scale = 1.0);

// The filter chain both layer commands use; fps 0 builds a still's chain (no frame-rate filter, and a
// video's colour interpolated to full size as the export's conversions do); `still_colour` gives a
// stream that colour step too, for frames that stand as stills.
QString _layer_chain(const Clip* clip, int w, int h, double fps, bool alpha, bool still_colour = false);

// Raw "bgr0" frames of one video layer from `src_start` for `duration` source seconds; `still_colour`:
// converted as stills are, for frames kept as stills. `decoder_threads` 0 leaves the count to FFmpeg.
FfmpegCommand layer_stream_cmd(const QString& path, double src_start, double duration, int w, int h, double fps,
                               const Clip* clip = nullptr, std::optional<int> frames = std::nullopt,
                               bool still_colour = false, int decoder_threads = 0);
// One raw frame: "bgr0" for kind "video" (at `src`), straight "rgba" for kind "image".
FfmpegCommand layer_still_cmd(const QString& path, const QString& kind, double src, int w, int h,
                              const Clip* clip = nullptr);

// Fades for a piece of a clip's sound already in timeline time, heard from `offset` seconds in.
struct AudioFade {
    double fade_in = 0.0;
    double fade_out = 0.0;
    double duration = 0.0;
    double offset = 0.0;
};
// Raw interleaved s16le PCM of one clip's sound, shaped like the export shapes it (reverse, tempo,
// volume, processing, fades, in that order).
FfmpegCommand audio_stream_cmd(const QString& path, double src_start, double duration, double volume = 1.0,
                               int rate = 48000, int channels = 2, double speed = 1.0, bool reverse = false,
                               std::optional<AudioFade> fade = std::nullopt,
                               std::optional<AudioProcessingSettings> audio_settings = std::nullopt);

// One piece of a reversed clip: its source range and, when a frame rate was given, its frame count.
struct ReverseChunk {
    double src_lo = 0.0;
    double src_hi = 0.0;
    std::optional<int> frames;
    double t0 = 0.0; // clip seconds where the piece starts playing
    double t1 = 0.0;
};
// The pieces in which a reversed clip plays from `s0` clip seconds to its end, the source's last
// stretch first. Frame counts are rounded cumulatively from `s0` so the pieces never drift.
std::vector<ReverseChunk> reverse_chunks(const Clip& clip, double s0 = 0.0, double chunk = PREVIEW_REVERSE_CHUNK,
                                         std::optional<double> fps = std::nullopt);

} // namespace qv
