// The monitor's placement of a layer is the export's, pixel for pixel: the sizes and corners below are
// what FFmpeg's filters produce for the same clip (read from its output).
#include "core/project.h"
#include "support/scenes.h"
#include "ui/preview/placement.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

Clip* picture(Project& p, QSize size) {
    return test::add_media_clip(p, QStringLiteral("v.mp4"), QStringLiteral("video"), size, 0, 0, 2.0, 3.0);
}

TEST(Placement, FitsAndCoversLikeTheScaleFilter) {
    struct Fit {
        QSize picture, box, inside, covering;
    };
    for (const Fit& f :
         {Fit{{240, 180}, {320, 180}, {240, 180}, {320, 240}}, Fit{{320, 180}, {224, 126}, {224, 126}, {224, 126}},
          Fit{{240, 180}, {40, 22}, {29, 22}, {40, 30}}, Fit{{0, 0}, {64, 36}, {64, 36}, {64, 36}}}) {
        EXPECT_EQ(fit_inside(f.picture, f.box), f.inside) << f.picture.width() << "x" << f.picture.height();
        EXPECT_EQ(cover(f.box, f.picture), f.covering) << f.picture.width() << "x" << f.picture.height();
    }
}

TEST(Placement, TurnedPictureSitsOnTheExportsPixels) {
    Project p(320, 180, 25, false);
    Clip* clip = picture(p, {320, 180});
    clip->scale = 0.7;
    clip->rotation = 30;
    const Placement place = placement(p, *clip, {320, 180}, 0.4);
    EXPECT_EQ(place.fitted, QSize(224, 126));
    // "rotate" makes a 257x221 picture; "overlay" puts its corner at (31, -20) (truncated toward zero).
    const QPointF centre = place.to_canvas.map(QPointF(112, 63));
    EXPECT_NEAR(centre.x(), 31 + 257 / 2.0, 1e-6);
    EXPECT_NEAR(centre.y(), -20 + 221 / 2.0, 1e-6);
    // A corner of the picture lands where FFmpeg draws it.
    const QPointF corner = place.to_canvas.map(QPointF(200.5, 20.5));
    EXPECT_NEAR(corner.x(), 31 + 225.9 + 0.5, 0.05);
    EXPECT_NEAR(corner.y(), -20 + 117.4 + 0.5, 0.05);
}

TEST(Placement, KeyframedZoomShrinksToEvenSizes) {
    Project p(640, 360, 25, false);
    Clip* clip = picture(p, {640, 360});
    clip->keyframes.emplace_back(0.0, std::vector<KeyframeValue>{{"scale", 1.0}});
    clip->keyframes.emplace_back(2.0, std::vector<KeyframeValue>{{"scale", 1.6}});
    // Fitted once for the largest scale (1024x576), then at 0.8 s scaled by 1.24/1.6 to even sides
    // (792x446), centred with the corner truncated toward zero.
    const Placement place = placement(p, *clip, {640, 360}, 0.8);
    EXPECT_EQ(place.fitted, QSize(1024, 576));
    EXPECT_EQ(place.to_canvas.map(QPointF(0, 0)), QPointF(-76, -43));
    EXPECT_EQ(place.to_canvas.map(QPointF(1024, 576)), QPointF(716, 403));
}

TEST(Placement, UntouchedPictureIsCentredInWholePixels) {
    Project p(321, 181, 25, false);
    Clip* clip = picture(p, {240, 180});
    const Placement place = placement(p, *clip, {240, 180}, 0.0);
    EXPECT_EQ(export_canvas(p), QSize(320, 180));
    EXPECT_EQ(place.fitted, QSize(240, 180));
    EXPECT_EQ(place.to_canvas.map(QPointF(0, 0)), QPointF(40, 0));
    EXPECT_DOUBLE_EQ(frame_time(0.5, 25), 0.48);
    EXPECT_DOUBLE_EQ(frame_time(0.52, 25), 0.52);
}

} // namespace
} // namespace qv
