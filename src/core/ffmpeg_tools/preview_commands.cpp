#include "core/ffmpeg_tools/preview_commands.h"

#include "core/ffmpeg_tools/clip_chains.h"
#include "core/ffmpeg_tools/warm_graphs.h"
#include "core/project.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr double SPEED_EPS = 1e-9;

int even_floor(double x) {
    const int v = static_cast<int>(std::floor(x));
    return std::max(2, v - (v % 2));
}

QString secs3(double x) {
    return QString::number(std::isfinite(x) ? x : 0.0, 'f', 3);
}

// A seek time cut down to the millisecond: a still is the first frame at or after it, so rounding a
// frame's own time up (5.7667 s to 5.767) would show the next frame.
QString secs3_down(double x) {
    const double t = std::isfinite(x) ? std::max(0.0, x) : 0.0;
    return QString::number(std::floor(t * 1000.0 + 1e-6) / 1000.0, 'f', 3);
}

QString program() {
    std::optional<QString> ffmpeg = ffmpeg_path();
    if (!ffmpeg)
        throw FfmpegError("ffmpeg not found");
    return *ffmpeg;
}

// "-i" and the guarded media argument; a path FFmpeg must not open is reported as missing media.
QStringList input(const QString& path) {
    QStringList args = input_args(path);
    if (args.isEmpty())
        throw FfmpegError(media_problem(path).toStdString());
    return args;
}

bool clip_retimed(const Clip* clip, double fps) {
    return clip && fps > 0 && (clip->reverse || std::fabs(clip->speed - 1.0) > SPEED_EPS);
}

// Banker's rounding, so cumulative frame counts split halves evenly between pieces.
long long round_even(double x) {
    return static_cast<long long>(std::nearbyint(x));
}

// The source window of a streaming decode, as "-ss" and "-t" texts.
QString start_text(double src_start) {
    return secs3(std::max(0.0, src_start));
}
QString duration_text(double duration) {
    return secs3(std::max(PREVIEW_MIN_DURATION, duration));
}

// The common head of a streaming decode: quiet, no standard input, the source window, a quick probe.
QStringList stream_input_args(const QString& path, double src_start, double duration, int decoder_threads = 0) {
    QStringList args = {
        "-v",         "error", "-nostdin",         "-ss", start_text(src_start), "-t", duration_text(duration),
        "-probesize", "5M",    "-analyzeduration", "1M"};
    if (decoder_threads > 0)
        args << "-threads" << QString::number(decoder_threads);
    args << input(path);
    return args;
}

} // namespace

PixelSize preview_size(int width, int height, int limit) {
    const double s = std::min(1.0, static_cast<double>(limit) / std::max({1, width, height}));
    return {even_floor(width * s), even_floor(height * s)};
}

PixelSize layer_size(int media_w, int media_h, int pw, int ph, double scale) {
    const bool known = media_w > 0 && media_h > 0;
    const double mw = known ? media_w : pw;
    const double mh = known ? media_h : ph;
    double f = std::min(pw / mw, ph / mh);
    if (scale > 1.001)
        f *= 2.0;
    if (known)
        f = std::min(f, 1.0);
    return {even_floor(mw * f), even_floor(mh * f)};
}

QString _layer_chain(const Clip* clip, int w, int h, double fps, bool alpha, bool still_colour) {
    const bool retimed = clip_retimed(clip, fps);
    QStringList chain;
    if (retimed)
        chain << QStringLiteral("fps=") + _n6(fps / clip->speed);
    else if (fps > 0)
        chain << QStringLiteral("fps=") + _n6(fps);
    chain << QStringLiteral("scale=%1:%2:flags=fast_bilinear").arg(w).arg(h) << QStringLiteral("setsar=1");
    // A video still's colour, at half size in most files, is interpolated up with the scaler the export
    // converts with (bicubic), in a step of its own and before the looks: otherwise the direct conversion
    // to RGB repeats each colour sample over its pixels, which differs from the export wherever it
    // rescales or converts a picture (32 dB on a hard-edged picture). Playback keeps the direct
    // conversion: the step costs a decoder half as much time again. A stream whose frames stand as stills
    // (scrubbing) takes the step too, so a frame looks the same whichever way it came.
    // A graded still goes as the export's graded picture does: its looks (blur and sharpening included)
    // work on RGBA, and its colour is then kept at half size as the exported file keeps it. Grading the
    // YUV picture instead leaves 3-5 dB (1.5-2.1/255) between monitor and export; a blur there differs
    // most (35 dB).
    const QStringList look = color_filters(clip, h).filters;
    const bool still = !alpha && (fps <= 0 || still_colour);
    if (still)
        chain << QStringLiteral("scale=flags=bicubic");
    if (still && !look.isEmpty())
        chain << QStringLiteral("format=rgba") << look << QStringLiteral("format=yuv420p")
              << QStringLiteral("scale=flags=bicubic") << QStringLiteral("format=yuv444p");
    else if (still)
        chain << QStringLiteral("format=yuv444p");
    else
        chain << look;
    if (retimed) {
        if (clip->reverse)
            chain << QStringLiteral("reverse") << QStringLiteral("tpad=stop_mode=clone:stop=4");
        chain << QStringLiteral("settb=1/") + _n6(fps) << QStringLiteral("setpts=N")
              << QStringLiteral("fps=") + _n6(fps);
    }
    chain << (alpha ? QStringLiteral("format=rgba") : QStringLiteral("format=bgr0"));
    return chain.join(',');
}

FfmpegCommand layer_stream_cmd(const QString& path, double src_start, double duration, int w, int h, double fps,
                               const Clip* clip, std::optional<int> frames, bool still_colour, int decoder_threads) {
    FfmpegCommand cmd{program(), {}, {}};
    const QString chain = _layer_chain(clip, w, h, fps, false, still_colour);
    cmd.args << stream_input_args(path, src_start, duration, decoder_threads) << "-an"
             << "-sn"
             << "-vf" << chain;
    if (frames)
        cmd.args << "-frames:v" << QString::number(*frames);
    cmd.args << "-pix_fmt" << PREVIEW_PIX_FMT << "-f"
             << "rawvideo"
             << "-";
    cmd.warm = warm_frames(path, start_text(src_start), duration_text(duration), chain, frames, decoder_threads);
    return cmd;
}

FfmpegCommand layer_still_cmd(const QString& path, const QString& kind, double src, int w, int h, const Clip* clip) {
    const bool image = kind == QLatin1String("image");
    FfmpegCommand cmd{program(), {}, {}};
    const QString chain = _layer_chain(clip, w, h, 0, image);
    cmd.args << "-v"
             << "error"
             << "-nostdin";
    if (kind == QLatin1String("video"))
        cmd.args << "-ss" << secs3_down(src);
    cmd.args << input(path) << "-an"
             << "-sn"
             << "-frames:v"
             << "1"
             << "-vf" << chain << "-pix_fmt" << (image ? QStringLiteral("rgba") : PREVIEW_PIX_FMT) << "-f"
             << "rawvideo"
             << "-";
    if (kind == QLatin1String("video"))
        cmd.warm = warm_frames(path, secs3_down(src), std::nullopt, chain, 1, 0);
    return cmd;
}

FfmpegCommand audio_stream_cmd(const QString& path, double src_start, double duration, double volume, int rate,
                               int channels, double speed, bool reverse, std::optional<AudioFade> fade,
                               std::optional<AudioProcessingSettings> audio_settings) {
    QStringList filters;
    if (reverse)
        filters << QStringLiteral("areverse");
    filters << _atempo_chain(speed);
    filters << QStringLiteral("volume=") + _num(volume);
    if (audio_settings)
        filters << build_audio_filters(*audio_settings, has_filter, rate).filters;
    if (fade)
        filters << fade_filters(fade->fade_in, fade->fade_out, fade->duration, fade->offset);
    const QString chain = filters.join(',');
    FfmpegCommand cmd{program(), {}, {}};
    cmd.args << stream_input_args(path, src_start, duration) << "-vn"
             << "-sn"
             << "-af" << chain << "-ac" << QString::number(channels) << "-ar" << QString::number(rate) << "-f"
             << "s16le"
             << "-";
    cmd.warm = warm_sound(path, start_text(src_start), duration_text(duration), chain, rate, channels);
    return cmd;
}

std::vector<ReverseChunk> reverse_chunks(const Clip& clip, double s0, double chunk, std::optional<double> fps) {
    std::vector<ReverseChunk> pieces;
    const double duration = std::max(0.0, clip.duration);
    if (!(chunk > 0))
        chunk = PREVIEW_REVERSE_CHUNK;
    double s = std::clamp(std::isfinite(s0) ? s0 : 0.0, 0.0, duration);
    const double first = s;
    const double top = clip.in_point + clip.span();
    while (s < duration - 1e-6) {
        const double e = std::min(duration, s + chunk);
        ReverseChunk piece;
        piece.src_lo = std::max(0.0, top - e * clip.speed);
        piece.src_hi = std::max(0.0, top - s * clip.speed);
        if (fps)
            piece.frames = static_cast<int>(round_even((e - first) * *fps) - round_even((s - first) * *fps));
        piece.t0 = s;
        piece.t1 = e;
        pieces.push_back(piece);
        s = e;
    }
    return pieces;
}

} // namespace qv
