#pragma once

#include "core/ffmpeg_tools/clip_chains.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

class Project;
struct Clip;

// One output format of the export: its extension and the encoder arguments it always carries.
struct ExportFormat {
    const char* name;
    const char* ext;
    QStringList video;
    QStringList audio;
    QStringList extra;
    bool crf;          // false: quality is a ProRes "-qscale:v" value
    const char* muxer; // FFmpeg's "-f" name for the container
};
// In the order the export dialog lists them.
extern const std::vector<ExportFormat> FORMATS;
const ExportFormat* export_format(const QString& name);
// The format whose extension is `ext` (".mp4", "mp4", case ignored), or null.
const ExportFormat* export_format_for_ext(const QString& ext);

struct QualityLevel {
    const char* name;
    int crf;
    const char* qscale;
};
extern const std::vector<QualityLevel> QUALITY;
const QualityLevel* quality_level(const QString& name);

constexpr double REVERSE_CHUNK = 4.0;
constexpr int EXPORT_AUDIO_RATE = 48000;
constexpr double PREP_SHARE = 0.25;

inline const QString DEFAULT_FORMAT = QStringLiteral("MP4 (H.264 + AAC)");
inline const QString DEFAULT_QUALITY = QStringLiteral("Medium");

// The complete export run: argv[0] is the ffmpeg program. `warnings` are the chains' reasons for
// leaving a requested part out (a LUT that could not be read, a filter this FFmpeg lacks); the export
// shows them with its result.
struct ExportCommand {
    QStringList argv;
    QStringList warnings;
    double total = 0.0; // seconds of timeline rendered
};

// How the export graph brings pictures onto the composite. `direct`: a plain video picture that fills
// the frame, or sits at an even place, stays in the decoder's YUV; such whole frames that follow each
// other on a layer, cut or dissolving, play as one stream; a placed picture is laid straight onto the
// composite in a small transparent box; clips that play the same window at the same time read one
// input. `reference`: every clip reads its own input and every picture is converted to RGBA and laid
// on a full transparent canvas of its own; slower, kept as the yardstick the direct graph's frames and
// sound are compared with.
enum class GraphForm { direct, reference };

// Clip id to file (title pictures, pre-rendered reversed windows).
using ClipFiles = QMap<QString, QString>;

// The clips the export plays backwards: reverse set, video or audio media, and a picture or sound role.
std::vector<const Clip*> reversed_clips(const Project& project);

// Writes each reversed clip's source window, played backwards, into `out_dir` in pieces of `chunk`
// source seconds joined without re-encoding; clip id to the joined file. File names come from the
// clip's position in `reversed_clips`, never from its id. Throws FfmpegError ("ffmpeg not found",
// FFmpeg's last error line, "Export cancelled.").
ClipFiles render_reversed_media(const Project& project, const QString& out_dir, double chunk = REVERSE_CHUNK,
                                const std::function<void(double)>& progress = {},
                                const std::function<bool()>& cancelled = {});

// The whole timeline as one FFmpeg run. Throws FfmpegError ("ffmpeg not found", "The timeline is
// empty.", "A title has not been rendered to an image for export.", a media file FFmpeg must not open,
// an unknown format or quality, a command longer than the system allows even with the graph in a
// file). The output and every input reach FFmpeg as absolute "file:" names. A graph too long for the
// command line goes to a file in `graph_place.folder` (see _graph_args).
ExportCommand build_export_command(const Project& project, const QString& out_path, const QString& fmt = DEFAULT_FORMAT,
                                   const QString& quality = DEFAULT_QUALITY, const ClipFiles& text_images = {},
                                   const ClipFiles& reversed_media = {},
                                   const std::optional<QString>& gpu = std::nullopt, GraphForm form = GraphForm::direct,
                                   const GraphPlace& graph_place = {});

// The argument that names an output file for FFmpeg: "file:" and the absolute path.
QString output_arg(const QString& path);

} // namespace qv
