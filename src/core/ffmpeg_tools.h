#pragma once

#include "core/process_runner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qv {

// A failure of the FFmpeg bridge a user can act on: FFmpeg missing, a file FFmpeg cannot read.
class FfmpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A program and its arguments, ready for ProcessRunner (never a shell string).
struct FfmpegCommand {
    QString program;
    QStringList args;
    std::optional<WarmRun> warm = std::nullopt; // the same output from an FFmpeg started ahead of need
};

// ---- file kinds

extern const QStringList IMAGE_EXTS; // lower case, with the dot
extern const QStringList AUDIO_EXTS;
extern const QStringList VIDEO_EXTS;
// The import dialog's filter: every extension above, sorted, then "All files (*)".
extern const QString MEDIA_FILTER;

// "image", "audio" or "video" by extension; unknown extensions count as video.
QString guess_kind(const QString& path);

// ---- programs

// Where the FFmpeg programs are, resolved afresh on every call; absent when not found. The order is
// QUORVEL_FFMPEG / QUORVEL_FFPROBE, the "ffmpeg" and "ffmpeg/bin" folders next to the running program,
// then the absolute folders of the search path. The current working folder is never searched: a folder
// the user merely downloaded must not decide which program runs.
std::optional<QString> ffmpeg_path();
std::optional<QString> ffprobe_path();
// Both programs were found.
bool have_ffmpeg();

// Whether this FFmpeg build offers the filter `name` (every filter counts as present without FFmpeg).
// The build's filter list is read once per process.
bool has_filter(const QString& name);
// Filters that have a portable alternative in the graph builders ("adelay").
extern const QStringList FILTER_FALLBACKS;
// Reads an export's error text; when it names a missing filter from FILTER_FALLBACKS ("No such filter:
// 'adelay'"), has_filter answers no for it from now on and the name is returned.
std::optional<QString> note_missing_filter(const QString& error_text);
// Forgets the filters noted missing (a fresh start for tests).
void reset_missing_filters();

// What "ffmpeg -version" printed for the FFmpeg in use. A program file (path, size, modification
// time) is asked once per process, a second caller waiting for the first answer; a run that fails
// is not kept, so the next caller asks again.
struct FfmpegVersion {
    bool ran = false;  // started and finished within the time-out
    QByteArray output; // its standard output when it ran
    QString error;     // why it could not run, otherwise
};
FfmpegVersion ffmpeg_version();

// True when the FFmpeg in use is older than 4.4; unreadable answers count as not too old.
bool ffmpeg_too_old();
// The rule behind ffmpeg_too_old for one version word ("5.1.2", "n4.4.1", "N-100001-gabc").
bool version_too_old(const QString& word);
// Two lines naming the FFmpeg in use ("FFmpeg: {path}" and its version line), or "FFmpeg: not found".
QString ffmpeg_info();

// ---- paths handed to FFmpeg

// The argument that names a local media file for FFmpeg: "file:" plus the absolute path, so neither a
// leading dash nor a protocol word ("http:", "concat:") in a name can change what FFmpeg opens.
// Absent for anything but the absolute path of an existing regular file (relative names, URLs,
// folders, pipes, devices), which callers treat as missing media.
std::optional<QString> media_arg(const QString& path);
// The input options and input argument ("-i" {media}) for a media file; empty when media_arg refuses
// it. Still pictures whose names hold "%" are read literally instead of as a numbered sequence.
QStringList input_args(const QString& path);
// Why media_arg refused `path`, in words for the user.
QString media_problem(const QString& path);

// ---- probing

// What a file holds, as the media item records it.
struct ProbeInfo {
    QString kind; // "video", "audio" or "image"
    double duration = 0.0;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    bool has_audio = false;
};

// Generous bounds for runs that read outside files: a stalled mount or an endless stream is killed.
constexpr int PROBE_TIMEOUT_MS = 60000;
constexpr int THUMBNAIL_TIMEOUT_MS = 60000;
constexpr int FRAME_GRAB_TIMEOUT_MS = 30000;
constexpr int EXTRACT_TIMEOUT_MS = 60000;

// Probes a file with ffprobe. Throws FfmpegError ("ffprobe not found", ffprobe's last error line,
// "ffprobe failed", an unreadable answer, missing media, a file with no picture or sound stream, or
// a time-out). `cancel` ends it early.
ProbeInfo probe(const QString& path, const std::atomic<bool>* cancel = nullptr);
// The arguments of ffprobe's JSON answer on streams and format for `input` (as `input_args` gives it).
QStringList probe_args(const QStringList& input);
// Reads ffprobe's JSON answer for a file whose extension gives `guessed_kind`.
ProbeInfo probe_info_from_json(const QByteArray& ffprobe_json, const QString& guessed_kind);

// PNG bytes of one frame scaled to `height`, absent for sound, without FFmpeg or on any failure.
std::optional<QByteArray> thumbnail_png(const QString& path, const QString& kind, double at = 0.0, int height = 90,
                                        const std::atomic<bool>* cancel = nullptr);
// The plain picture under the playhead for the galleries (PNG bytes, even width), absent on failure.
std::optional<QByteArray> grab_frame_png(const QString& path, const QString& kind, double at, int height = 360,
                                         const std::atomic<bool>* cancel = nullptr);
// Writes the full-size frame shown `at` seconds into a video to `out_path` (an absolute path; the
// format follows its extension), backing off a frame or three when `at` is at the very end.
bool extract_frame(const QString& path, double at, const QString& out_path, double fps = 0.0);

// Frame stepping; both truncate fps to an integer and throw FfmpegError when it is below 1.
double frame_time(double frame, double fps);
long long frame_index(double seconds, double fps);

// ---- hardware encoders

struct GpuEncoder {
    const char* name;  // FFmpeg encoder name
    const char* label; // shown to the user
};
// In detection order.
extern const std::vector<GpuEncoder> GPU_ENCODERS;
// The video arguments of a hardware encoder for quality (CRF) `q`; empty for an unknown name.
QStringList gpu_video_args(const QString& name, int q);
// The first hardware H.264 encoder that really encodes here, or absent; cached after the first call.
std::optional<QString> gpu_encoder(bool refresh = false);
// The label of `name`, or of the detected encoder; empty when there is none.
QString gpu_label(const std::optional<QString>& name = std::nullopt);

// ---- waveform decoding

// The command that decodes a file's first audio stream to 4 kHz mono signed 16-bit PCM on standard
// output. Throws FfmpegError without ffmpeg or for missing media.
FfmpegCommand waveform_cmd(const QString& path);

} // namespace qv
