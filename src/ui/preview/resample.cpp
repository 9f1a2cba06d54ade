/*
 * Resizes and turns pictures in plain arithmetic that follows FFmpeg's filters. Resizing works out
 * the weights of each output column and row once, then runs across into floating-point rows and
 * down into bytes. Turning goes the other way round, walking over the output and finding for each
 * pixel its place in the source in 16.16 fixed point. Both convert the input to premultiplied ARGB
 * first and return a null image for a null input or an empty size.
 */
#include "ui/preview/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv {

namespace {

// FFmpeg's default bicubic ("param" B = 0, C = 0.6).
constexpr double CUBIC_B = 0.0;
constexpr double CUBIC_C = 0.6;

double triangle(double x) {
    return std::max(0.0, 1 - std::fabs(x));
}

// The weight is 1 at 0, falls to 0 at 1 and dips below zero between 1 and 2, for example -0.075 at
// 1.5. These negative parts sharpen edges but can push a sum below 0 or above 255.
double cubic(double x) {
    const double B = CUBIC_B, C = CUBIC_C;
    x = std::fabs(x);
    if (x < 1)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}

// The taps of one output sample: `count` weights from source index `first`, edges repeated.
struct Taps {
    // May be negative or run past the end near the borders; the loops that read the pixels clamp
    // each index.
    int first;
    int count;
    std::vector<float> weights;
};

// `to` must be above 0, which resized_like_export ensures by turning away empty sizes.
std::vector<Taps> taps_for(int from, int to, Scaler scaler) {
    std::vector<Taps> all(static_cast<size_t>(to));
    const double ratio = double(from) / to;
    const double widen = std::max(1.0, ratio);
    const double reach = (scaler == Scaler::bicubic ? 2 : 1) * widen;
    double (*kernel)(double) = scaler == Scaler::bicubic ? cubic : triangle;
    for (int i = 0; i < to; ++i) {
        // Matches the middle of the output sample to the source. Taking 4 samples to 2 with
        // bilinear, output 0 has its centre at 0.5 and a reach of 2, so it takes indexes -1 to 2
        // with weights 0.125, 0.375, 0.375 and 0.125 once normalised.
        const double centre = (i + 0.5) * ratio - 0.5;
        Taps& t = all[static_cast<size_t>(i)];
        t.first = static_cast<int>(std::floor(centre - reach)) + 1;
        const int last = static_cast<int>(std::ceil(centre + reach)) - 1;
        t.count = last - t.first + 1;
        t.weights.resize(static_cast<size_t>(t.count));
        double sum = 0;
        for (int k = 0; k < t.count; ++k) {
            const double w = kernel((t.first + k - centre) / widen);
            t.weights[static_cast<size_t>(k)] = static_cast<float>(w);
            sum += w;
        }
        // Makes the weights add up to 1, so a flat area keeps its value whatever the ratio.
        for (float& w : t.weights)
            w = static_cast<float>(w / sum);
    }
    return all;
}

// Adding a half before the cut rounds to the nearest value, and the clamp holds overshoot: 260
// becomes 255 and -7 becomes 0.
uchar byte(float v) {
    return static_cast<uchar>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

} // namespace

QImage resized_like_export(const QImage& image, QSize size, Scaler scaler) {
    const QImage in = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (in.isNull() || size.isEmpty())
        return {};
    if (in.size() == size)
        return in;
    const int sw = in.width(), sh = in.height(), w = size.width(), h = size.height();
    const std::vector<Taps> across = taps_for(sw, w, scaler), down = taps_for(sh, h, scaler);
    // Across first, into floating-point rows of the new width.
    std::vector<float> rows(static_cast<size_t>(w) * sh * 4);
    for (int y = 0; y < sh; ++y) {
        const uchar* line = in.constScanLine(y);
        float* out = &rows[static_cast<size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x) {
            const Taps& t = across[static_cast<size_t>(x)];
            // The sums are stored unrounded and unclamped, so overshoot from this pass still
            // counts in the downward one and rounding happens just once.
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < t.count; ++k) {
                const uchar* p = line + std::clamp(t.first + k, 0, sw - 1) * 4;
                const float wk = t.weights[static_cast<size_t>(k)];
                for (int c = 0; c < 4; ++c)
                    acc[c] += wk * p[c];
            }
            std::copy(acc, acc + 4, out + x * 4);
        }
    }
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const Taps& t = down[static_cast<size_t>(y)];
        uchar* line = result.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < t.count; ++k) {
                const float* p = &rows[(static_cast<size_t>(std::clamp(t.first + k, 0, sh - 1)) * w + x) * 4];
                const float wk = t.weights[static_cast<size_t>(k)];
                for (int c = 0; c < 4; ++c)
                    acc[c] += wk * p[c];
            }
            // Premultiplied: no colour above its alpha, as the ringing of the cubic could leave.
            const uchar a = byte(acc[3]);
            for (int c = 0; c < 3; ++c)
                line[x * 4 + c] = std::min(a, byte(acc[c]));
            // Byte 3 is the alpha because a 32-bit ARGB pixel lies in memory as blue, green, red,
            // alpha on a little-endian machine.
            line[x * 4 + 3] = a;
        }
    }
    return result;
}

QImage turned_like_export(const QImage& image, double radians, QSize out) {
    const QImage in = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (in.isNull() || out.isEmpty())
        return {};
    QImage result(out, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    constexpr int ONE = 1 << 16;
    const int inw = in.width(), inh = in.height(), outw = out.width(), outh = out.height();
    const int c = static_cast<int>(ONE * std::cos(radians)), s = static_cast<int>(ONE * std::sin(radians));
    // The integer arithmetic of the filter, truncations included, so every sample lands where its does.
    const int xi = -(outw - 1) * c / 2, yi = (outw - 1) * s / 2;
    int xprime = -(outh - 1) * s / 2, yprime = -(outh - 1) * c / 2;
    const int stride = static_cast<int>(in.bytesPerLine());
    const uchar* src = in.constBits();
    // One row down moves the source point by (s, c) and one column right by (c, -s), so the loops
    // only add. For a 3x3 picture turned by 90 degrees, c is 0 and s is 65536, and the top-left
    // output pixel reads source column 0, row 2: the bottom-left corner has moved to the top left,
    // a clockwise turn.
    for (int j = 0; j < outh; ++j, xprime += s, yprime += c) {
        int x = xprime + xi + ONE * (inw - 1) / 2;
        int y = yprime + yi + ONE * (inh - 1) / 2;
        uchar* line = result.scanLine(j);
        for (int i = 0; i < outw; ++i, x += c, y -= s) {
            const int x1 = x >> 16, y1 = y >> 16;
            // Pixels skipped here keep the transparent fill from above.
            if (x1 < -1 || x1 > inw || y1 < -1 || y1 > inh)
                continue;
            const int ix = std::clamp(x1, 0, inw - 1), iy = std::clamp(y1, 0, inh - 1);
            const int ix1 = std::min(ix + 1, inw - 1), iy1 = std::min(iy + 1, inh - 1);
            // The fractions weigh the neighbours out of 65536: halfway between 100 and 200 gives
            // 150 * 65536. Weighting both ways scales by 2 to the 32nd, which needs 64 bits and is
            // undone by the shift.
            const std::int64_t fx = x & 0xFFFF, fy = y & 0xFFFF;
            const uchar* r0 = src + iy * stride;
            const uchar* r1 = src + iy1 * stride;
            for (int k = 0; k < 4; ++k) {
                const std::int64_t top = (ONE - fx) * r0[ix * 4 + k] + fx * r0[ix1 * 4 + k];
                const std::int64_t bottom = (ONE - fx) * r1[ix * 4 + k] + fx * r1[ix1 * 4 + k];
                line[i * 4 + k] = static_cast<uchar>(((ONE - fy) * top + fy * bottom) >> 32);
            }
        }
    }
    return result;
}

} // namespace qv
