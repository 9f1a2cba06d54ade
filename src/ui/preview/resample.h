#pragma once

#include <QImage>
#include <QSize>

namespace qv {

// The export's own resampling of a layer picture, done on the monitor's pictures so that a sized or
// turned layer has the export's sharpness and edges rather than the painter's. Both take any 32-bit
// image and give ARGB32_Premultiplied; both may be called from any thread.

// FFmpeg's scalers the export uses: its default (bicubic, B = 0, C = 0.6) and "flags=bilinear".
enum class Scaler { bicubic, bilinear };

// `image` resized to `size` as FFmpeg's "scale" does with `scaler`: separable, the kernel widened by the
// ratio when shrinking, sample centres aligned.
QImage resized_like_export(const QImage& image, QSize size, Scaler scaler = Scaler::bicubic);

// `image` turned by `radians` (clockwise) about its centre onto a transparent picture of `out` pixels,
// sampled as FFmpeg's "rotate" does: 16.16 fixed-point steps from the centre, bilinear with the border
// pixels repeated, and every output pixel whose sample falls within one pixel of the picture opaque,
// so the turned edge is hard as in the export.
QImage turned_like_export(const QImage& image, double radians, QSize out);

} // namespace qv
