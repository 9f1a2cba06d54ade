// Clip filter chains as text: the exact strings of the documented examples and the rules around them.
// The same chains run through the real FFmpeg in clip_chains_ffmpeg_test.cpp.
#include "core/ffmpeg_tools/clip_chains.h"

#include "core/animation.h"
#include "core/ffmpeg_tools.h"
#include "core/project.h"
#include "project_test_helpers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, and QString lives in the global namespace,
// so the function has to stand outside qv. It makes failed comparisons print readable text.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace qv {
namespace {

using test::add_test_media;
using test::put_clip;

Clip plain_clip(double start = 0.0, double duration = 4.0) {
    Clip c;
    c.id = QStringLiteral("c1");
    c.media_id = QStringLiteral("m1");
    c.start = start;
    c.duration = duration;
    return c;
}

Keyframe kf(double t, const QString& name, double value) {
    return Keyframe(t, {{name, value}});
}

TEST(ClipChainsText, NumberTexts) {
    struct Case {
        double x;
        const char* num;
        const char* n6;
    };
    // _num rounds to four decimals and _n6 to six, and both drop trailing zeros. A small negative
    // that rounds away keeps its sign as "-0". NaN and infinity become 0, so a filter option is
    // never left with text FFmpeg cannot read as a number.
    const Case cases[] = {{1.0, "1", "1"},
                          {0.12345, "0.1235", "0.12345"},
                          {1.0 / 3, "0.3333", "0.333333"},
                          {-0.00001, "-0", "-0.00001"},
                          {-0.0000001, "-0", "-0"},
                          {1920, "1920", "1920"},
                          {NAN, "0", "0"},
                          {INFINITY, "0", "0"}};
    for (const Case& c : cases) {
        EXPECT_EQ(_num(c.x), c.num) << c.x;
        EXPECT_EQ(_n6(c.x), c.n6) << c.x;
    }
}

TEST(ClipChainsText, TempoSteps) {
    struct Case {
        double speed;
        QStringList chain;
    };
    // Each step stays between 0.5 and 2 and the product is the speed: 5 = 2 * 2 * 1.25 and 0.3 =
    // 0.5 * 0.6. Speed 1 needs no step.
    const Case cases[] = {
        {3, {"atempo=2", "atempo=1.5"}},
        {4, {"atempo=2", "atempo=2"}},
        {5, {"atempo=2", "atempo=2", "atempo=1.25"}},
        {0.25, {"atempo=0.5", "atempo=0.5"}},
        {0.3, {"atempo=0.5", "atempo=0.6"}},
        {1, {}},
        {20, {"atempo=2", "atempo=2", "atempo=2", "atempo=2", "atempo=1.25"}},
        {0.1, {"atempo=0.5", "atempo=0.5", "atempo=0.5", "atempo=0.8"}},
        // Outside the model's range: held at its ends, never an endless loop.
        {0.0, {"atempo=0.5", "atempo=0.5", "atempo=0.5", "atempo=0.8"}},
        {NAN, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_atempo_chain(c.speed), c.chain) << c.speed;
}

TEST(ClipChainsText, FadesInBothForms) {
    struct Case {
        double offset;
        QStringList options; // FFmpeg 6 and later
        QStringList ramp;    // FFmpeg 5.1: "afade" without "silence" and "unity"
    };
    // The clip is 10 s with 1 s in and 2 s out. Starting at 0.25 leaves 0.75 s of the fade in and
    // moves the fade out from 8 to 7.75. Starting at 9 is halfway through the fade out, so it
    // begins at gain 0.5 with 1 s to go. With 0.5 ms left there is no fade, and a negative offset
    // counts as 0.
    const Case cases[] = {
        {0, {"afade=t=in:st=0:d=1", "afade=t=out:st=8:d=2"}, {"afade=t=in:st=0:d=1", "afade=t=out:st=8:d=2"}},
        {0.25,
         {"afade=t=in:st=0:d=0.75:silence=0.25", "afade=t=out:st=7.75:d=2"},
         {"aeval=exprs='val(ch)*clip((t+0.25)/1,0,1)':c=same", "afade=t=out:st=7.75:d=2"}},
        {9, {"afade=t=out:st=0:d=1:unity=0.5"}, {"aeval=exprs='val(ch)*clip((1-t)/2,0,1)':c=same"}},
        {9.9995, {}, {}},
        {-3, {"afade=t=in:st=0:d=1", "afade=t=out:st=8:d=2"}, {"afade=t=in:st=0:d=1", "afade=t=out:st=8:d=2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fade_filters(1, 2, 10, c.offset, FadeForm::afade_options), c.options) << c.offset;
        EXPECT_EQ(fade_filters(1, 2, 10, c.offset, FadeForm::gain_ramp), c.ramp) << c.offset;
    }
    // The automatic form follows what this FFmpeg's afade offers.
    const FadeForm here = afade_has_gain_options() ? FadeForm::afade_options : FadeForm::gain_ramp;
    EXPECT_EQ(fade_filters(1, 2, 10, 0.25), fade_filters(1, 2, 10, 0.25, here));
}

TEST(ClipChainsText, KeyframeExpressions) {
    Clip c = plain_clip();
    // No keyframes means no expression, so the caller falls back on the clip's fixed value.
    EXPECT_FALSE(_kf_expr(c, "pos_x", 1920));
    c.keyframes = {kf(0.5, "pos_x", 0.2), kf(2.0, "pos_x", 0.8)};
    // The factor is multiplied in: 0.2 * 1920 = 384 and 0.8 * 1920 = 1536, a rise of 1152 over 1.5
    // s. Before the first keyframe and after the last one the end values hold.
    EXPECT_EQ(_kf_expr(c, "pos_x", 1920), QString("if(lte(t,0.5),384,if(lte(t,2),(384+(1152)*(t-0.5)/1.5),1536))"));
    // The name of the time variable is a parameter because FFmpeg's geq filter calls it T where
    // others use t.
    EXPECT_EQ(_kf_expr(c, "pos_x", 1, "T"), QString("if(lte(T,0.5),0.2,if(lte(T,2),(0.2+(0.6)*(T-0.5)/1.5),0.8))"));
    // Keyframes for one property say nothing about another.
    EXPECT_FALSE(_kf_expr(c, "scale"));
    c.keyframes = {kf(1, "scale", 1.5), kf(3, "scale", 1.5)};
    // Equal keyframes reduce to a plain number, which lets callers choose the cheaper constant
    // form of a filter.
    EXPECT_EQ(_kf_expr(c, "scale"), QString("1.5"));
    EXPECT_TRUE(is_constant_expr(*_kf_expr(c, "scale")));
    // Three keyframes nest from the last pair outwards.
    c.keyframes = {kf(0, "opacity", 0), kf(1, "opacity", 1), kf(2, "opacity", 0.5)};
    EXPECT_EQ(_kf_expr(c, "opacity"),
              QString("if(lte(t,0),0,if(lte(t,1),(0+(1)*(t-0)/1),if(lte(t,2),(1+(-0.5)*(t-1)/1),0.5)))"));
}

TEST(ClipChainsText, Opacity) {
    Clip c = plain_clip();
    // Full opacity needs no filter at all.
    EXPECT_FALSE(_kf_opacity_filter(c));
    c.opacity = 0.5;
    EXPECT_EQ(_kf_opacity_filter(c), QString("colorchannelmixer=aa=0.5"));
    c.keyframes = {kf(0, "opacity", 1.2), kf(2, "opacity", 1.2)};
    EXPECT_FALSE(_kf_opacity_filter(c)); // constant, clamped to 1
    c.keyframes = {kf(0, "opacity", 0.25)};
    // A single keyframe is a constant, and it wins over the clip's own opacity of 0.5 set above.
    EXPECT_EQ(_kf_opacity_filter(c), QString("colorchannelmixer=aa=0.25"));
    c.keyframes = {kf(0, "opacity", 0), kf(2, "opacity", 1)};
    // A changing opacity is computed for each pixel, so the format is set to one with alpha first.
    // The value is limited to 0 to 1 inside the expression, since keyframes may lie outside, as
    // the 1.2 above does.
    EXPECT_EQ(_kf_opacity_filter(c),
              QString("format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*min(1,max(0,"
                      "if(lte(T,0),0,if(lte(T,2),(0+(1)*(T-0)/2),1))))'"));
}

TEST(ClipChainsText, ColourLook) {
    Clip c = plain_clip();
    EXPECT_TRUE(color_filters(&c).filters.isEmpty());
    EXPECT_TRUE(color_filters(nullptr).filters.isEmpty());
    c.brightness = 0.0005;
    // So small a change counts as none, so the picture is not filtered for nothing.
    EXPECT_TRUE(color_filters(&c).filters.isEmpty());
    c.brightness = 0.1;
    c.contrast = 1.2;
    // One eq filter carries all three values, so the untouched saturation is written as its
    // neutral 1.
    EXPECT_EQ(color_filters(&c).filters, QStringList{"eq=brightness=0.1:contrast=1.2:saturation=1"});
    c = plain_clip();
    c.temperature = 2;
    EXPECT_EQ(color_filters(&c).filters, QStringList{"colorchannelmixer=rr=1.25:gg=1:bb=0.75"});
    c = plain_clip();
    c.highlights = 1;
    c.shadows = -0.5;
    // The ends and the middle stay fixed. Highlights of 1 lift the 0.75 point by 0.12 to 0.87, and
    // shadows of -0.5 lower the 0.25 point by 0.06 to 0.19.
    EXPECT_EQ(color_filters(&c).filters, QStringList{"curves=all='0/0 0.25/0.19 0.5/0.5 0.75/0.87 1/1'"});
    c = plain_clip();
    c.sharpen = 0.5;
    c.blur = 1;
    // The blur scales with the picture's height so that a small preview and a large export look
    // alike: strength 1 is sigma 10 at 540 lines and 40 at 2160.
    EXPECT_EQ(color_filters(&c, 540).filters, (QStringList{"unsharp=5:5:1:5:5:0", "gblur=sigma=10"}));
    EXPECT_EQ(color_filters(&c, 2160).filters.last(), "gblur=sigma=40");
    // The last argument leaves out sharpening as well as blur, and nothing else was set.
    EXPECT_TRUE(color_filters(&c, 540, false).filters.isEmpty());
    c.sharpen = 0;
    c.blur = 0.01;
    // In proportion the sigma would be about 0.02, so the 0.1 here is a lower limit. A strength of
    // 0.001 counts as off.
    EXPECT_EQ(color_filters(&c, 100).filters, QStringList{"gblur=sigma=0.1"});
    c.blur = 0.001;
    EXPECT_TRUE(color_filters(&c, 100).filters.isEmpty());
}

TEST(ClipChainsText, ColourLookPassesOnLutWarnings) {
    Clip c = plain_clip();
    c.filter = Json{{"name", "lut"}, {"lut", "/no/such/look.cube"}, {"intensity", 1.0}};
    FilterChain chain = color_filters(&c);
    EXPECT_TRUE(chain.filters.isEmpty());
    // A look file that cannot be used gives a warning rather than a failure, and the rest of the
    // grade still applies, as the brightness shows next.
    ASSERT_EQ(chain.warnings.size(), 1);
    c.brightness = 0.2;
    chain = color_filters(&c);
    EXPECT_EQ(chain.filters, QStringList{"eq=brightness=0.2:contrast=1:saturation=1"});
    EXPECT_EQ(chain.warnings.size(), 1);
}

TEST(ClipChainsText, GradeKeyFollowsTheLook) {
    Clip a = plain_clip();
    Clip b = plain_clip();
    b.scale = 2; // not part of the look
    EXPECT_EQ(grade_key(a), grade_key(b));
    b.brightness = 0.0004; // rounds away
    // Values are rounded before they enter the key, so 0.0004 equals no change while 0.002 makes a
    // new key.
    EXPECT_EQ(grade_key(a), grade_key(b));
    b.brightness = 0.002;
    EXPECT_NE(grade_key(a), grade_key(b));
    // Keys that differ must also be ordered one way or the other, as a sorted container needs.
    EXPECT_TRUE(grade_key(a) < grade_key(b) || grade_key(b) < grade_key(a));
    b = plain_clip();
    b.filter = Json{{"name", "warm"}, {"intensity", 0.5}};
    EXPECT_NE(grade_key(a), grade_key(b));
    b = plain_clip();
    b.color_curves = Json{{"master", Json::array({Json::array({0, 0}), Json::array({0.5, 0.6}), Json::array({1, 1})})}};
    EXPECT_NE(grade_key(a), grade_key(b));
}

TEST(ClipChainsText, TransformPredicates) {
    Clip c = plain_clip();
    EXPECT_FALSE(has_transform(&c));
    EXPECT_FALSE(has_transform(nullptr));
    c.pos_x = 0.6;
    EXPECT_TRUE(has_transform(&c));
    Clip title = plain_clip();
    title.title = Json{{"text", "Hi"}};
    title.scale = 2;
    // A title's own scale and keyframes do not count as a transform; of the things tried here,
    // only an animation does.
    EXPECT_FALSE(has_transform(&title));
    title.keyframes = {kf(0, "scale", 1.5)};
    EXPECT_FALSE(has_transform(&title));
    title.animation = Json{{"in", "pop"}};
    EXPECT_TRUE(has_animation(&title));
    EXPECT_TRUE(has_transform(&title));
    c = plain_clip();
    c.keyframes = {kf(0, "opacity", 1)};
    EXPECT_TRUE(has_keyframes(&c));
    // Having a keyframe is enough, even one whose opacity of 1 changes nothing in the picture.
    EXPECT_TRUE(has_transform(&c));
}

TEST(ClipChainsText, FitAndRotation) {
    Clip c = plain_clip();
    EXPECT_EQ(_fit(1920, 1080, c),
              (QStringList{"scale=1920:1080:force_original_aspect_ratio=decrease", "setsar=1", "format=rgba"}));
    EXPECT_EQ(_fit(1920, 1080, c, ":flags=bilinear").first(),
              "scale=1920:1080:force_original_aspect_ratio=decrease:flags=bilinear");
    c.keyframes = {kf(0, "scale", 1.5)};
    // A constant keyframed scale goes straight into the fitted size, 1920 * 1.5 = 2880. That is
    // why no per-frame scale filter may follow; the zoom would be applied twice.
    EXPECT_EQ(_fit(1920, 1080, c).first(), "scale=2880:1620:force_original_aspect_ratio=decrease");
    EXPECT_TRUE(_anim_filters(c).scale.isEmpty());
    c.keyframes.clear();
    c.scale = 0.5;
    c.rotation = 45;
    // Half of 1921x1081 is 960.5x540.5, brought down to even whole numbers. The angle is in
    // radians, 45 * 0.0174532925.
    EXPECT_EQ(_fit(1921, 1081, c),
              (QStringList{"scale=960:540:force_original_aspect_ratio=decrease", "setsar=1", "format=rgba",
                           "rotate='0.7853981624999999':ow='rotw(0.7853981624999999)':oh='roth(0.7853981624999999)':"
                           "c=black@0"}));
    c.scale = 1;
    c.rotation = 0.002;
    // A tiny angle comes out in exponent form, which FFmpeg's expressions can read.
    EXPECT_EQ(_fit(100, 100, c).last(),
              "rotate='3.4906585e-05':ow='rotw(3.4906585e-05)':oh='roth(3.4906585e-05)':c=black@0");
    c.rotation = 0;
    c.keyframes = {kf(0, "rotation", 90), kf(1, "rotation", 90)};
    // Keyframed angles pass through the expression text and so have six decimals, unlike the fixed
    // rotation above.
    EXPECT_EQ(_fit(100, 100, c).last(), "rotate='1.570796':ow='rotw(1.570796)':oh='roth(1.570796)':c=black@0");
    c.keyframes = {kf(0, "rotation", 0), kf(1, "rotation", 180)};
    // A varying angle takes the diagonal as its size, large enough for any angle, since the frame
    // size has to stay constant.
    EXPECT_EQ(_fit(100, 100, c).last(),
              "rotate='if(lte(t,0),0,if(lte(t,1),(0+(3.141593)*(t-0)/1),3.141593))':ow='hypot(iw,ih)':"
              "oh='hypot(iw,ih)':c=black@0");
}

TEST(ClipChainsText, AnimationFiltersAndZoom) {
    Clip c = plain_clip(0, 4);
    c.animation = Json{{"in", "spin"}, {"in_dur", 0.5}, {"out", "fade"}, {"out_dur", 1.0}};
    AnimFilters a = _anim_filters(c);
    ASSERT_EQ(a.rotate.size(), 1);
    EXPECT_TRUE(a.rotate[0].startsWith("rotate='("));
    EXPECT_TRUE(a.rotate[0].endsWith(")*PI/180':ow='hypot(iw,ih)':oh='hypot(iw,ih)':c=black@0"));
    // The fade out begins at 4 - 1 = 3 s. alpha=1 fades to transparent instead of black, so lower
    // layers show through.
    EXPECT_EQ(a.fade, (QStringList{"fade=t=in:st=0:d=0.5:alpha=1", "fade=t=out:st=3:d=1:alpha=1"}));
    ASSERT_EQ(a.scale.size(), 1);
    const ExpressionSet e = *expressions(c.animation, 4);
    // Halving, truncating and doubling keeps the sides even, and the lower limit of 2 keeps a
    // scale near zero from giving an empty picture.
    EXPECT_EQ(a.scale[0], QString("scale=w='max(2,trunc(iw*(%1)/2)*2)':h='max(2,trunc(ih*(%1)/2)*2)':eval=frame:"
                                  "flags=bilinear")
                              .arg(e.scale));
    // A varying keyframed zoom shrinks from the largest scale and takes in the animation's scale.
    c.keyframes = {kf(0, "scale", 1), kf(2, "scale", 2)};
    a = _anim_filters(c);
    ASSERT_EQ(a.scale.size(), 1);
    // The picture is fitted at the largest scale, 2, hence the 200x200 below, and each frame is
    // multiplied by scale / 2. At t 0 that is 1 / 2, back to 100, so the filter shrinks and never
    // enlarges.
    EXPECT_TRUE(
        a.scale[0].startsWith("scale=w='max(2,trunc(iw*(((if(lte(t,0),1,if(lte(t,2),(1+(1)*(t-0)/2),2)))/2)*("));
    EXPECT_EQ(_fit(100, 100, c).first(), "scale=200:200:force_original_aspect_ratio=decrease");
}

TEST(ClipChainsText, Placing) {
    Clip c = plain_clip();
    // The transparent canvas has no end of its own, so shortest=1 stops the overlay with the clip.
    // Subtracting w/2 and h/2 puts the picture's centre, not its corner, on the position.
    EXPECT_EQ(_place("t0", "p0", 1920, 1080, c, 30, "e0"),
              (QStringList{"color=c=black@0:s=1920x1080:r=30,format=rgba[bge0]",
                           "[bge0][t0]overlay=x='960-w/2':y='540-h/2':format=rgb:shortest=1[p0]"}));
    c.keyframes = {kf(0.5, "pos_x", 0.2), kf(2.0, "pos_x", 0.8)};
    EXPECT_EQ(_place("t0", "p0", 1920, 1080, c, 30, "e0")[1],
              "[bge0][t0]overlay=x='(if(lte(t,0.5),384,if(lte(t,2),(384+(1152)*(t-0.5)/1.5),1536)))-w/2':y='(540)-h/2':"
              "format=rgb:shortest=1[p0]");
    c.keyframes.clear();
    c.animation = Json{{"in", "slide_left"}, {"in_dur", 0.5}, {"in_easing", "linear"}};
    // The offset starts at one canvas width and shrinks to nothing: the centre is at 150 at t 0,
    // at 100 after 0.25 s and at 50, the middle, from 0.5 s on.
    EXPECT_EQ(_place("t0", "p0", 100, 50, c, 25, "e0", "black@0", true)[1],
              "[bge0][t0]overlay=x='50+100*(((1*(1-clip(t/0.5,0,1)))))-w/2':y='25-h/2':format=rgb:shortest=1[p0]");
}

TEST(ClipChainsText, Wipes) {
    Clip c = plain_clip(2, 2);
    WipeLines w = _wipe_filters(3, c, "left", 0.5, 1920, 1080, 30, 4);
    const QString p = "(clip((T-2)/0.5,0,1)*clip((T-2)/0.5,0,1)*(3-2*clip((T-2)/0.5,0,1)))";
    const QString mask =
        "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*if(gt((X+0.5),1920*(1-" + p + ")),1,0)'";
    // The clip starts at 2 s, so a half-second wipe ends at 2.5 s. Only the head carries the
    // per-pixel mask; the tail passes through unchanged and is quicker to render.
    EXPECT_EQ(w.lines, (QStringList{"[v3]split=2[wh3][wt3]", "[wh3]trim=start=2:end=2.5," + mask + "[vh3]",
                                    "[wt3]trim=start=2.5[vt3]"}));
    ASSERT_EQ(w.parts.size(), 2u);
    EXPECT_EQ(w.parts[0].label, "vh3");
    EXPECT_DOUBLE_EQ(w.parts[0].t1 - w.parts[0].t0, 0.5);
    EXPECT_DOUBLE_EQ(w.parts[1].t1 - w.parts[1].t0, 1.5);
    w = _wipe_filters(0, c, "up", 2, 1920, 1080, 30, 4);
    // The wipe lasts as long as the clip, so no tail is left, and neither a split nor a trim is
    // needed.
    ASSERT_EQ(w.parts.size(), 1u);
    EXPECT_EQ(w.lines.size(), 1);
    EXPECT_TRUE(w.lines[0].startsWith("[v0]format=rgba,geq="));
    EXPECT_TRUE(w.lines[0].endsWith("[vh0]"));
    EXPECT_EQ(_wipe_condition("right", 1920, 1080, "P"), "lt((X+0.5),1920*P)");
    EXPECT_EQ(_wipe_condition("down", 1920, 1080, "P"), "lt((Y+0.5),1080*P)");
    EXPECT_EQ(_wipe_condition("up", 1920, 1080, "P"), "gt((Y+0.5),1080*(1-P))");
    // The radius runs from the centre to a corner, hypot(960, 540.5) = 1101.698802. The odd height
    // keeps its half pixel.
    EXPECT_EQ(_wipe_condition("circle", 1920, 1081, "P"), "lt(hypot((X+0.5)-960,(Y+0.5)-540.5),1101.698802*P)");
}

TEST(ClipChainsText, CanvasAndBackdrop) {
    Project p(1920, 1080, 30, true);
    p.bg_color = "#1A2B3C";
    EXPECT_EQ(bg_color_arg(p), "0x1A2B3C");
    p.bg_color = "#123456:c=red";
    // Text that is not a plain colour becomes black. A colon separates options in a filter, so
    // passing it on would set an option of its own.
    EXPECT_EQ(bg_color_arg(p), "0x000000");
    // The blur works at an eighth of the size and is enlarged again, which is far cheaper. 1080 /
    // 8 = 135 is lowered to the even 134.
    EXPECT_EQ(backdrop_filters(1920, 1080), (QStringList{"scale=240:134:force_original_aspect_ratio=increase",
                                                         "crop=240:134", "boxblur=luma_radius=3:luma_power=2",
                                                         "scale=1920:1080:flags=bilinear", "setsar=1", "format=rgba"}));
    EXPECT_EQ(backdrop_filters(10, 10).first(), "scale=2:2:force_original_aspect_ratio=increase");
    // A tiny canvas gets a radius its chroma planes accept.
    EXPECT_EQ(backdrop_filters(160, 90)[2], "boxblur=luma_radius=2:luma_power=2");
    EXPECT_EQ(backdrop_filters(10, 10)[2], "boxblur=luma_radius=0:luma_power=2");

    auto media = [&](int w, int h) {
        MediaItem m;
        m.path = "/media/x.mp4";
        m.kind = "video";
        m.width = w;
        m.height = h;
        return p.add_media(m)->id;
    };
    const QString wide = media(1280, 720);
    const QString square = media(640, 480);
    Clip* same_shape = put_clip(p, wide, 0, 0, 2);
    Clip* four_three = put_clip(p, square, 0, 2, 2);
    EXPECT_FALSE(wants_backdrop(p, *four_three)); // colour mode
    p.bg_mode = "blur";
    // Media with the canvas's own shape leaves no bars to fill.
    EXPECT_FALSE(wants_backdrop(p, *same_shape));
    EXPECT_TRUE(wants_backdrop(p, *four_three));
    four_three->pos_x = 0.3;
    // A moved clip counts as transformed, and those get no backdrop.
    EXPECT_FALSE(wants_backdrop(p, *four_three));
}

TEST(ClipChainsText, Roles) {
    Project p(1920, 1080, 30, true); // rows: Video, Audio
    const QString video = add_test_media(p, "video", 10, true);
    const QString mute_video = add_test_media(p, "video", 10, false);
    const QString image = add_test_media(p, "image", 0);
    const QString sound = add_test_media(p, "audio", 10, true);
    struct Case {
        QString media;
        int track;
        bool hidden, muted;
        bool picture, sound;
    };
    // Hiding a row takes away the picture but not the sound, and muting does the reverse. An image
    // or a video without sound has no sound role, and row 7 does not exist, so it yields nothing.
    const Case cases[] = {
        {video, 0, false, false, true, true},  {video, 0, true, false, false, true},
        {video, 0, false, true, true, false},  {mute_video, 0, false, false, true, false},
        {image, 0, false, false, true, false}, {sound, 1, false, false, false, true},
        {sound, 1, false, true, false, false}, {video, 7, false, false, false, false},
    };
    for (const Case& c : cases) {
        p.tracks[0].hidden = p.tracks[1].hidden = c.hidden;
        p.tracks[0].muted = p.tracks[1].muted = c.muted;
        Clip clip = plain_clip();
        clip.media_id = c.media;
        clip.track = c.track;
        // Silence by volume is not the same as having no sound role.
        clip.volume = 0; // not consulted
        const Roles r = _roles(p, clip);
        EXPECT_EQ(r.picture, c.picture) << c.media.toStdString() << " row " << c.track;
        EXPECT_EQ(r.sound, c.sound) << c.media.toStdString() << " row " << c.track;
    }
    Clip title = plain_clip();
    title.media_id = TEXT_MEDIA_ID;
    title.title = Json::object();
    // An empty title object is enough for a picture, as long as the clip uses the text media id.
    EXPECT_TRUE(_roles(p, title).picture);
    EXPECT_FALSE(_roles(p, title).sound);
}

TEST(ClipChainsText, SoundChain) {
    Clip c = plain_clip(0, 5);
    SoundChainOptions o;
    o.available = [](const QString&) { return true; };
    // The volume filter stays in even at 1, so the chain is never empty.
    EXPECT_EQ(sound_filters(c, o).filters,
              (QStringList{"aresample=48000", "aformat=channel_layouts=stereo", "volume=1"}));
    c.speed = 3;
    c.volume = 0.5;
    c.fade_in = 1;
    o.reverse = true;
    o.fade_form = FadeForm::afade_options;
    // The order matters. Reversing comes before the tempo steps (2 * 1.5 = 3), and the fade comes
    // last because its one second is timeline time; before the tempo change it would last a third
    // of that.
    EXPECT_EQ(sound_filters(c, o).filters,
              (QStringList{"areverse", "atempo=2", "atempo=1.5", "aresample=48000", "aformat=channel_layouts=stereo",
                           "volume=0.5", "afade=t=in:st=0:d=1"}));
    o.resample = false;
    o.reverse = false;
    // Without resampling, both the rate and the channel layout filters go, and the rest keeps its
    // order.
    EXPECT_EQ(sound_filters(c, o).filters,
              (QStringList{"atempo=2", "atempo=1.5", "volume=0.5", "afade=t=in:st=0:d=1"}));
    // A skipped audio filter is reported with the chain.
    c.audio_processing = Json{{"normalize_loudness", true}, {"mid_db", 3.0}};
    o.available = [](const QString& name) { return name != "loudnorm"; };
    FilterChain chain = sound_filters(c, o);
    // Losing one filter must not cost the others: the equalizer stays, and one warning tells of
    // the missing loudnorm.
    EXPECT_TRUE(chain.filters.contains("equalizer=f=1000:t=q:w=1:g=3"));
    EXPECT_FALSE(chain.filters.join(',').contains("loudnorm"));
    EXPECT_EQ(chain.warnings.size(), 1);
}

TEST(ClipChainsText, GraphHandOver) {
    const QString exact(GRAPH_INLINE_LIMIT, 'a');
    // The limit itself still goes inline; one character more moves the graph to a file.
    EXPECT_EQ(_graph_args(exact), (QStringList{"-filter_complex", exact}));
    // The extra character takes two bytes in UTF-8, so the read-back below also checks the file's
    // encoding.
    const QString longer = exact + QString::fromUtf8("é");
    const QStringList args = _graph_args(longer);
    ASSERT_EQ(args.size(), 2);
    // FFmpeg 7 has a general form for reading an option's value from a file, while earlier
    // versions need the separate script option.
    EXPECT_EQ(args[0], ffmpeg_major_version() >= 7 ? "-/filter_complex" : "-filter_complex_script");
    EXPECT_TRUE(args[1].endsWith(".ffgraph"));
    QFile file(args[1]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), longer);
    // The file must be closed to group and others, for reading as well as writing.
    EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());

    // A leading "n" before the number is accepted. Development builds named N-100001 carry no
    // release number and give 0, like unreadable text, so they take the branch for versions below
    // 7.
    EXPECT_EQ(major_version_of("ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026"), 5);
    EXPECT_EQ(major_version_of("ffmpeg version n7.0.2 Copyright"), 7);
    EXPECT_EQ(major_version_of("ffmpeg version 6-static https://"), 6);
    EXPECT_EQ(major_version_of("ffmpeg version N-100001-gabcdef Copyright"), 0);
    EXPECT_EQ(major_version_of("garbage"), 0);
}

TEST(ClipChainsText, TransitionsBecomeTheInAnimation) {
    Project p(1920, 1080, 30, true);
    const QString video = add_test_media(p, "video", 20, true);
    Clip* a = put_clip(p, video, 0, 0, 2);
    a->animation = Json{{"out", "fade"}, {"out_dur", 0.5}};
    Clip* b = put_clip(p, video, 0, 2, 4);
    b->animation = Json{{"combo", "pulse"}};
    b->transition = Json{{"type", "wipe_left"}, {"dur", 1.0}};
    // The transition replaces the clip's own animation, the combo included, and becomes its In
    // with the same length.
    EXPECT_EQ(render_animation(p, *b), (Json{{"in", "wipe_left"}, {"in_dur", 1.0}}));
    EXPECT_TRUE(render_animation(p, *a).empty()); // its Out is dropped under the transition
    const Clip copy_of_a = *a;
    // A copy gives the same answer, so the clip must be recognised by something other than its
    // address.
    EXPECT_TRUE(render_animation(p, copy_of_a).empty());
    const std::optional<ExpressionSet> e = expressions(render_animation(p, *b), b->duration);
    ASSERT_TRUE(e && e->wipe);
    EXPECT_EQ(e->wipe->kind, "left");
    // The outgoing clip is shorter than the stored length; an overlap set by the handle wins over "dur".
    a->duration = 0.6;
    b->start = 0.62;
    // A gap of 0.02 s still counts as touching. The stored length of 1 s is cut to the 0.6 s that
    // the outgoing clip lasts.
    EXPECT_DOUBLE_EQ(render_animation(p, *b)["in_dur"].get<double>(), 0.6);
    a->duration = 2;
    b->start = 2;
    b->transition["overlap"] = 0.3;
    EXPECT_DOUBLE_EQ(render_animation(p, *b)["in_dur"].get<double>(), 0.3);
    // Nothing to start from: the transition shows nothing and the clip keeps its own animation.
    b->start = 2.2;
    // A gap of 0.2 s is too wide for a transition, so both clips go back to their own animations,
    // the earlier one's Out included.
    EXPECT_EQ(render_animation(p, *b), b->animation);
    EXPECT_EQ(render_animation(p, *a), a->animation);
}

} // namespace
} // namespace qv
