#pragma once

#include <QImage>

namespace qv::test {

// Mean absolute difference per colour channel, 0..255; 255 when the sizes differ.
double mean_error(const QImage& a, const QImage& b);
// Peak signal-to-noise ratio over the three colour channels in dB; 99 for equal pictures, 0 when the
// sizes differ.
double psnr(const QImage& a, const QImage& b);

} // namespace qv::test
