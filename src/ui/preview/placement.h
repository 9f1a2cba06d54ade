#pragma once

#include <QSize>
#include <QTransform>

#include <vector>

namespace qv {

class Project;
struct Clip;

// Where the export's filter graph puts a layer's picture, worked out in whole canvas pixels the way
// its filters do (the fit to an even box, the turned picture's canvas, the even per-frame zoom, the
// overlay's truncated corner), so that the monitor, scaling the result to its frame, puts every edge
// where the export does.

// The export's canvas: the project's size rounded down to even numbers.
QSize export_canvas(const Project& project);

// A `picture` fitted inside `box` keeping its shape, each side rounded to the nearest pixel, as the
// export's "force_original_aspect_ratio=decrease" does; `box` itself for an unknown picture size.
QSize fit_inside(QSize picture, QSize box);
// The smallest size of the picture's shape that covers `box` ("force_original_aspect_ratio=increase").
QSize cover(QSize box, QSize picture);

// Clip time on the clip's frame grid: the time of the clip frame the export shows at `t_clip`.
double frame_time(double t_clip, int fps);

// One step of the export's chain after the fit, giving a picture of `out` pixels: a "rotate" of the
// picture so far about its centre by `degrees`, or a per-frame "scale" of it.
struct Step {
    enum class Kind { turn, zoom };
    Kind kind;
    double degrees; // a turn's
    QSize out;
};

struct Placement {
    QSize fitted;         // the picture after the export's fit, canvas pixels
    QTransform to_canvas; // from the fitted picture's pixels to the canvas's, every motion included
    // A layer's turns and zooms in the export's order, the first taking the fitted picture, and the
    // move of the last one's picture onto the canvas (whole pixels); no steps for a layer that is only
    // fitted and moved, nor for a title (whose picture the export pads first).
    std::vector<Step> steps;
    QTransform after_steps;
};

// The placement of `clip` (a picture of `picture` pixels, the canvas for a title) at clip time
// `t_clip`: keyframed place, size and turn, and the In/Out/Combo animation's offset, turn and zoom.
Placement placement(const Project& project, const Clip& clip, QSize picture, double t_clip);

} // namespace qv
