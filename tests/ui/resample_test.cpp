// The monitor's own resampling of turned and zoomed layers gives FFmpeg's pixels: each case runs the
// export's filter on a testsrc2 picture and holds ours to its output.
#include "support/media.h"
#include "support/temp_dir.h"
#include "ui/preview/resample.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

// The largest difference of one channel, alpha included, of two straight-RGBA pictures.
int worst_channel(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888), y = b.convertToFormat(QImage::Format_RGBA8888);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 4; ++i)
            worst = std::max(worst, std::abs(x.constScanLine(row)[i] - y.constScanLine(row)[i]));
    return worst;
}

TEST(Resample, MatchesTheExportsFilters) {
    test::TempDir dir;
    // An odd-sized picture with hard colour edges, as RGBA so that FFmpeg and the monitor start alike.
    const QString source = dir.file("source.png");
    ASSERT_TRUE(test::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=s=98x56:r=1", "-frames:v", "1", "-vf", "format=rgba,crop=97:55", source}));
    const QImage picture(source);
    ASSERT_EQ(picture.size(), QSize(97, 55));
    struct Case {
        const char* name;
        QString filter;
        std::function<QImage()> ours;
    };
    const double a = 30 * M_PI / 180, b = -0.35;
    const Case cases[] = {
        {"turned onto its bounding box",
         QStringLiteral("rotate=%1:ow=rotw(%1):oh=roth(%1):c=black@0").arg(a, 0, 'g', 17),
         [&] {
             const QSize out(static_cast<int>(97 * std::cos(a) + 55 * std::sin(a) + 0.5),
                             static_cast<int>(97 * std::sin(a) + 55 * std::cos(a) + 0.5));
             return turned_like_export(picture, a, out);
         }},
        {"turned back onto a square", QStringLiteral("rotate=%1:ow=hypot(iw\\,ih):oh=hypot(iw\\,ih):c=black@0").arg(b),
         [&] {
             const int d = static_cast<int>(std::hypot(97, 55) + 0.5);
             return turned_like_export(picture, b, {d, d});
         }},
        {"shrunk by the default scaler", QStringLiteral("scale=62:31"),
         [&] {
             return resized_like_export(picture, {62, 31});
         }},
        {"enlarged by the default scaler", QStringLiteral("scale=160:90"),
         [&] {
             return resized_like_export(picture, {160, 90});
         }},
        {"shrunk bilinearly", QStringLiteral("scale=70:40:flags=bilinear"),
         [&] {
             return resized_like_export(picture, {70, 40}, Scaler::bilinear);
         }},
        {"enlarged bilinearly", QStringLiteral("scale=130:74:flags=bilinear"),
         [&] {
             return resized_like_export(picture, {130, 74}, Scaler::bilinear);
         }},
    };
    for (const Case& c : cases) {
        const QString out = dir.file(QStringLiteral("%1.png").arg(c.name));
        ASSERT_TRUE(test::run_ffmpeg({"-i", source, "-vf", c.filter + ",format=rgba", out})) << c.name;
        EXPECT_LE(worst_channel(c.ours(), QImage(out)), 1) << c.name;
    }
}

} // namespace
} // namespace qv
