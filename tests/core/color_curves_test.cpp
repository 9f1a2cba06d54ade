/*
 * Tests curves, the filter text and level tables made from them, and the scope readings of raw
 * pixels. Points go into a Curve, curves go by channel into ColorCurves, and that yields either
 * text for FFmpeg's curves filter or, channel by channel, a table indexed by 8-bit level. Two
 * tests run the ffmpeg program and compare its pixels with the curve or the tables, so they need
 * it installed. The scope tests use small hand-made byte buffers whose counts can be worked out on
 * paper.
 */
#include "core/color_curves.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Comparing these pairs is exact, with no tolerance, so a point merged or snapped to the wrong x
// shows up even when it is off by 1e-10.
std::vector<std::pair<double, double>> pairs(const Curve& c) {
    std::vector<std::pair<double, double>> out;
    for (const CurvePoint& p : c)
        out.emplace_back(p.x, p.y);
    return out;
}

using Pairs = std::vector<std::pair<double, double>>;

TEST(Curve, BuildingKeepsTheRules) {
    EXPECT_EQ(pairs(Curve()), (Pairs{{0, 0}, {1, 1}}));
    EXPECT_EQ(pairs(Curve({{0.5, 0.8}})), (Pairs{{0, 0}, {0.5, 0.8}, {1, 1}}));
    // Points are sorted by x, and two that lie 1e-10 apart count as one: the later one given wins
    // and keeps its own x.
    EXPECT_EQ(pairs(Curve({{0.5, 0.8}, {0.2, 0.1}, {0.5000000001, 0.3}})),
              (Pairs{{0, 0}, {0.2, 0.1}, {0.5000000001, 0.3}, {1, 1}}));
    // An x this close to 0 or 1 is snapped onto it and takes the place of the default end point,
    // so no third or fourth point appears.
    EXPECT_EQ(pairs(Curve({{0.0000000001, 0.2}, {0.9999999999, 0.7}})), (Pairs{{0, 0.2}, {1, 0.7}}));
    // The first point is clamped to (0, 1) and a NaN x becomes 0, so both land on the left end and
    // the later y, 0.5, stays.
    EXPECT_EQ(pairs(Curve({{-3, 2}, {std::nan(""), 0.5}})), (Pairs{{0, 0.5}, {1, 1}}));
    // Points may be objects or two-number arrays, and numeric strings are read as numbers. An
    // entry without x, or one that is no point at all, is dropped without failing the rest.
    EXPECT_EQ(pairs(Curve::from_dict(Json::parse(R"([{"x": 0.4, "y": "0.6"}, [0.7, 0.2], {"y": 0.3}, "junk"])"))),
              (Pairs{{0, 0}, {0.4, 0.6}, {0.7, 0.2}, {1, 1}}));
    EXPECT_EQ(pairs(Curve::from_dict(Json::parse(R"({"points": [[0.5, 0.9]]})"))), (Pairs{{0, 0}, {0.5, 0.9}, {1, 1}}));
    EXPECT_EQ(pairs(Curve::from_dict(Json::parse("[]"))), (Pairs{{0, 0}, {1, 1}}));
    EXPECT_EQ(Curve({{0.5, 0.8}}).to_dict(),
              Json::parse(R"([{"x": 0.0, "y": 0.0}, {"x": 0.5, "y": 0.8}, {"x": 1.0, "y": 1.0}])"));
}

TEST(Curve, Editing) {
    Curve c;
    EXPECT_EQ(c.add_point(0, 0.3), 0);
    EXPECT_EQ(pairs(c), (Pairs{{0, 0}, {1, 1}})) << "an end point is left as it is";
    // An end point moves only in y: the 0.4 asked for as x is ignored.
    EXPECT_EQ(c.move_point(0, 0.4, 0.3), 0);
    EXPECT_EQ(pairs(c), (Pairs{{0, 0.3}, {1, 1}}));
    EXPECT_EQ(c.add_point(0.5, 0.5), 1);
    // The y of 2 is clamped to 1. The new point sorts in ahead of 0.5, which shifts to index 2,
    // the index the next call returns.
    EXPECT_EQ(c.add_point(0.25, 2), 1);
    EXPECT_EQ(c.add_point(0.5000000001, 0.6), 2) << "an interior point within tolerance is replaced";
    EXPECT_EQ(pairs(c), (Pairs{{0, 0.3}, {0.25, 1}, {0.5000000001, 0.6}, {1, 1}}));
    // Of the four points, 0 and 3 are the ends and cannot be removed. A bad index gives false
    // here, while move_point throws for one.
    EXPECT_FALSE(c.remove_point(0));
    EXPECT_FALSE(c.remove_point(3));
    EXPECT_FALSE(c.remove_point(9));
    EXPECT_TRUE(c.remove_point(1));
    EXPECT_THROW(c.move_point(7, 0, 0), CurveError);

    Curve mid({{0.5, 0.5}});
    // An interior point stays 1e-9 inside its neighbours, here the two ends, so a drag past them
    // can neither reorder the points nor merge them.
    EXPECT_EQ(mid.move_point(1, 1.2, 0.4), 1);
    EXPECT_DOUBLE_EQ(mid.points()[1].x, 1 - 1e-9);
    EXPECT_DOUBLE_EQ(mid.points()[1].y, 0.4);
    mid.move_point(1, -5, 0.4);
    EXPECT_DOUBLE_EQ(mid.points()[1].x, 1e-9);
}

TEST(ColorCurves, ChannelsRecordsAndFilterText) {
    ColorCurves curves;
    EXPECT_TRUE(curves.is_identity());
    // Identity curves give an empty optional, so the result may be dereferenced only when some
    // channel differs from the diagonal.
    EXPECT_FALSE(ffmpeg_curves_filter(curves));
    curves.set_curve("Master", Curve({{0.5, 0.6}}));
    EXPECT_EQ(*ffmpeg_curves_filter(curves), "curves=master='0/0 0.5/0.6 1/1'");
    EXPECT_THROW(curves.curve("alpha"), CurveError);
    try {
        curves.set_curve("alpha", Curve());
    } catch (const CurveError& e) {
        EXPECT_STREQ(e.what(), "unknown curve channel: alpha");
    }

    // The constructor folds channel names to lower case, unlike from_dict, which skips "RED"
    // further down.
    ColorCurves red({{"RED", Curve({{0, 0.1}, {1, 0.9}})}});
    EXPECT_EQ(*ffmpeg_curves_filter(red), "curves=red='0/0.1 1/0.9'");
    // With true, all four channels are written, identity ones included.
    EXPECT_EQ(ffmpeg_curves_expression(red, true), "master='0/0 1/1':red='0/0.1 1/0.9':green='0/0 1/1':blue='0/0 1/1'");
    EXPECT_EQ(ffmpeg_curve_expression(Curve({{1.0 / 3, 0.1234567}})), "0/0 0.333333/0.123457 1/1");

    // A point 1e-10 off the diagonal still counts as lying on it.
    ColorCurves diagonal({{"green", Curve({{0.3, 0.3}, {0.6, 0.6000000001}})}});
    EXPECT_TRUE(diagonal.is_identity());
    EXPECT_FALSE(ffmpeg_curves_filter(diagonal));

    const Json record = red.to_dict();
    EXPECT_EQ(std::vector<std::string>({"master", "red", "green", "blue"}),
              std::vector<std::string>({record.begin().key(), std::next(record.begin()).key(),
                                        std::next(record.begin(), 2).key(), std::next(record.begin(), 3).key()}));
    EXPECT_EQ(ColorCurves::from_dict(record).curve("red"), red.curve("red"));
    EXPECT_TRUE(ColorCurves::from_dict(Json::parse("[1]")).is_identity());
    EXPECT_TRUE(ColorCurves::from_dict(Json::parse(R"({"RED": [[0, 1]]})")).is_identity()) << "keys are lower case";
}

TEST(ColorCurves, ClipRecordsHoldTheNormalForm) {
    // Unsorted points, a y above 1 and an unknown key: reading sorts, clamps to 1, adds the ends
    // and drops the key.
    Json r = Json::parse(R"({"id": "c1", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2,
                             "color_curves": {"red": [[0.5, 0.7], [0.2, 9]], "extra": 1}})");
    Clip c = Clip::from_dict(r);
    EXPECT_EQ(c.color_curves, ColorCurves({{"red", Curve({{0.2, 1}, {0.5, 0.7}})}}).to_dict());
    EXPECT_EQ(Clip::from_dict(c.to_dict()).to_dict(), c.to_dict());
    r["color_curves"] = Json::parse(R"({"master": [[0.5, 0.5]]})");
    EXPECT_FALSE(Clip::from_dict(r).to_dict().contains("color_curves")) << "identity curves are not stored";
    r["color_curves"] = "nonsense";
    EXPECT_TRUE(Clip::from_dict(r).color_curves.empty());
}

// FFmpeg's curves filter passes through every control point, so a grey level at a point's x comes
// out at that point's y.
TEST(ColorCurves, FfmpegMapsGreyWhereTheCurveSays) {
    struct Case {
        const char* channel;
        double y;
    };
    for (const Case& c : {Case{"master", 0.7}, Case{"green", 0.25}}) {
        SCOPED_TRACE(c.channel);
        // The middle point sits exactly on the input grey, 0x80 or 128, so the output should be y
        // times 255: 0.25 gives 63.75, rounded to 64.
        ColorCurves curves({{c.channel, Curve({{0.2, 0.3}, {128 / 255.0, c.y}, {0.8, 0.85}})}});
        const QString filter = *ffmpeg_curves_filter(curves);
        ProcessResult result = ProcessRunner::run(
            "ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=0x808080:s=8x8", "-vf",
                       "format=rgb24," + filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_TRUE(result.ok()) << result.last_error_line().toStdString();
        ASSERT_GE(result.out.size(), 3);
        const int expected = static_cast<int>(std::lround(c.y * 255));
        const int green = static_cast<unsigned char>(result.out[1]);
        const int red = static_cast<unsigned char>(result.out[0]);
        EXPECT_NEAR(green, expected, 1);
        // A master curve moves red as well; a green curve must leave it at 128.
        EXPECT_NEAR(red, c.channel == std::string("master") ? expected : 128, 1);
    }
}

// Every level of a grey ramp comes out of FFmpeg's curves filter where the editor's level table says,
// for a gentle curve, one that overshoots (clipped) and a per-channel curve under a master curve.
TEST(ColorCurves, LevelTablesMatchFfmpeg) {
    test::TempDir dir;
    const QString ramp = dir.file("ramp.rgb");
    {
        // The block ends the file object's life, so the ramp is flushed and closed before ffmpeg
        // opens it. Pixel v holds grey level v in all three bytes.
        QFile f(ramp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes;
        for (int v = 0; v < 256; ++v)
            bytes.append(3, static_cast<char>(v));
        f.write(bytes);
    }
    // In the last case 0.001 is 0.255 on the 0 to 255 scale and shares level 0 with the end point,
    // while 0.5 and 0.5019 come to 127.5 and 127.98.
    const std::vector<ColorCurves> cases = {
        ColorCurves({{"master", Curve({{0.25, 0.4}, {0.7, 0.8}})}}),
        ColorCurves({{"master", Curve({{0.1, 0.6}, {0.2, 0.0}, {0.9, 1.0}})}}),
        ColorCurves({{"red", Curve({{0.5, 0.2}})}, {"master", Curve({{0.3, 0.5}})}}),
        // Points FFmpeg would put on one input level (it refuses such a curve): the later one is kept.
        ColorCurves({{"master", Curve({{0.001, 0.4}, {0.5, 0.2}, {0.5019, 0.8}})}}),
    };
    for (const ColorCurves& curves : cases) {
        const QString filter = *ffmpeg_curves_filter(curves);
        SCOPED_TRACE(filter.toStdString());
        ProcessResult result = ProcessRunner::run("ffmpeg", {"-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt",
                                                             "rgb24", "-s", "256x1", "-i", ramp, "-vf", filter, "-f",
                                                             "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_TRUE(result.ok()) << result.last_error_line().toStdString();
        ASSERT_EQ(result.out.size(), 768);
        const auto master = curve_levels(curves.curve("master"));
        const auto red = curve_levels(curves.curve("red"));
        int worst = 0;
        for (int v = 0; v < 256; ++v) {
            // The channel's own curve applies first and master to its result. In the third case
            // red 128 becomes about 51, and master is then looked up at 51. Green has no curve of
            // its own in these cases, so master alone gives its level. The cast keeps bytes above
            // 127 from turning negative where char is signed.
            worst = std::max(worst, std::abs(static_cast<unsigned char>(result.out[v * 3]) - master[red[v]]));
            worst = std::max(worst, std::abs(static_cast<unsigned char>(result.out[v * 3 + 1]) - master[v]));
        }
        EXPECT_LE(worst, 1); // FFmpeg works in single precision
    }
}

// The frame is given a pointer to the bytes, so the vector must outlive it. The 0 is the row
// stride, for rows without padding.
ScopeFrame frame_of(const std::vector<unsigned char>& bytes, int w, int h, PixelLayout layout) {
    return {bytes.data(), static_cast<long long>(bytes.size()), w, h, 0, layout};
}

TEST(Scopes, HistogramAndWaveform) {
    const std::vector<unsigned char> white_black = {255, 255, 255, 0, 0, 0};
    const ScopeFrame f = frame_of(white_black, 2, 1, PixelLayout::rgb);
    ScopeHistogram h = histogram(f, 4);
    EXPECT_EQ(h.counts, (std::vector<std::vector<long long>>{{1, 0, 0, 1}}));
    EXPECT_EQ(h.maximum(), 1);
    EXPECT_EQ(histogram(f, 1).counts[0].size(), 2u) << "at least 2 bins";
    ScopeWaveform w = waveform(f, 2, 2);
    // Row 0 is the brightest: white fills the top cell of column 0, black the bottom cell of
    // column 1. A single pixel gives 0.25 here.
    EXPECT_EQ(w.columns, (std::vector<std::vector<double>>{{0.25, 0}, {0, 0.25}}));

    // Pure red as RGBA and as Qt's RGB32 memory order (B, G, R, X) reads the same.
    const std::vector<unsigned char> rgba = {255, 0, 0, 9, 255, 0, 0, 9, 0, 0, 255, 9};
    const std::vector<unsigned char> bgrx = {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255};
    for (const auto& frame : {frame_of(rgba, 3, 1, PixelLayout::rgba), frame_of(bgrx, 3, 1, PixelLayout::bgrx)}) {
        ScopeHistogram rgb = histogram(frame, 2, "RGB");
        EXPECT_EQ(rgb.channel, "rgb");
        // Rows are red, green, blue. Two red pixels and a blue one give red one low and two high,
        // green three low, blue two low and one high. The fourth byte differs between the layouts
        // and has no effect.
        EXPECT_EQ(rgb.counts, (std::vector<std::vector<long long>>{{1, 2}, {3, 0}, {2, 1}}));
        EXPECT_EQ(histogram(frame, 2, "blue").counts, (std::vector<std::vector<long long>>{{2, 1}}));
        EXPECT_EQ(rgb.normalized()[1], (std::vector<double>{1, 0}));
    }

    // Many pixels of one level saturate their cell at 1.
    const std::vector<unsigned char> grey(3 * 10, 128);
    ScopeWaveform flat = waveform(frame_of(grey, 10, 1, PixelLayout::rgb), 1, 4);
    EXPECT_EQ(flat.columns[0], (std::vector<double>{0, 1, 0, 0}));

    // Padded rows are read through the stride only.
    const std::vector<unsigned char> padded = {255, 255, 255, 7, 7, 7, 0, 0, 0, 7, 7, 7};
    // Each 6-byte row is one 3-byte pixel plus 3 bytes of padding, so the second pixel starts at
    // byte 6.
    EXPECT_EQ(histogram({padded.data(), 12, 1, 2, 6, PixelLayout::rgb}, 2).counts[0], (std::vector<long long>{1, 1}));

    // A default frame is valid and gives zeroed results of the requested size, whereas real bytes
    // with zero width and height are refused.
    EXPECT_EQ(histogram(ScopeFrame{}, 4).counts[0], (std::vector<long long>{0, 0, 0, 0}));
    EXPECT_EQ(waveform(ScopeFrame{}, 3, 2).columns, (std::vector<std::vector<double>>(3, {0, 0})));
}

TEST(Scopes, BadInputIsRefused) {
    const std::vector<unsigned char> bytes(12, 0);
    // A call that is accepted yields "no error", so the comparison fails with readable text.
    // Exceptions of other types pass through to the test framework.
    auto message = [](auto&& call) {
        try {
            call();
        } catch (const CurveError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { histogram(frame_of(bytes, 0, 0, PixelLayout::rgb)); }),
              "width and height are required for raw scope data");
    // 3 by 2 RGB pixels need 18 bytes and only 12 are there.
    EXPECT_EQ(message([&] { waveform(frame_of(bytes, 3, 2, PixelLayout::rgb)); }),
              "raw scope data is shorter than width*height RGB pixels");
    // 2 by 2 pixels fit the 12 bytes exactly, which leaves the channel name as the only reason to
    // refuse.
    EXPECT_EQ(message([&] { histogram(frame_of(bytes, 2, 2, PixelLayout::rgb), 8, "alpha"); }),
              "channel must be luma, rgb, red, green, or blue");
}

} // namespace
} // namespace qv
