#pragma once

#include "core/process_runner.h"

#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace qv {

class Project;
struct Clip;

// The part of `frame` a wipe of `kind` has revealed at `progress` (0..1): a rectangle whose edge
// travels in the direction of the name, or for any other kind a circle around the frame centre.
QPainterPath wipe_region(const QRectF& frame, const QString& kind, double progress);

// The frame rectangle inside a widget of `width` x `height` with a `margin` on every side.
QRect frame_rect(int width, int height, double aspect, int margin = 10);

// Paints everything seen at `t` into `frame`, bottom layer first: picture layers from `images` (clip
// id to its decoded picture, painted at the clip's keyframed place, size, turn and opacity, with its
// animation and the blurred backdrop where the project asks for one) and titles with the title
// painter. Shared by the monitor and the command-line frame grab, so both show one picture.
void paint_composite(QPainter& painter, const QRectF& frame, const Project& project, double t,
                     const QHash<QString, QImage>& images);

// Decodes, synchronously, the still of every picture layer seen at `t`, each at its preview decode
// size for a frame of `pw` x `ph`. Layers whose media is missing or fails are left out and named in
// `problems` when given.
QHash<QString, QImage> decode_stills(const Project& project, double t, int pw, int ph, QStringList* problems = nullptr);

// The FFmpeg run that decodes the still `clip` shows at `t` (its look included) at its preview decode
// size for a frame of `pw` x `ph`, and the picture it puts out (`rgba` straight RGBA for an image, else
// "bgr0"). Absent for titles and clips without a picture; throws FfmpegError.
struct StillRequest {
    CommandLine command;
    int width;
    int height;
    bool rgba;
};
std::optional<StillRequest> still_request(const Project& project, const Clip& clip, double t, int pw, int ph);

// Decodes, synchronously, the still `clip` shows at `t` (its look included) at its preview decode
// size for a frame of `pw` x `ph`. Absent for titles and clips without a picture; a failure is also
// described in `problem` when given.
std::optional<QImage> decode_still(const Project& project, const Clip& clip, double t, int pw, int ph,
                                   QString* problem = nullptr);

// An image still arrives as straight RGBA; the painter wants premultiplied pixels.
std::optional<QImage> image_from_raw(const QByteArray& raw, int w, int h, bool rgba);

} // namespace qv
