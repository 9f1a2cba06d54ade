// Clip filter chains through the real FFmpeg: every chain must run, and where a result can be measured
// (opacity, wipe reveal, sound length, fade gain, output format) it must be what the model says.
#include "core/animation.h"
#include "core/ffmpeg_tools/clip_chains.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "project_test_helpers.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qv {
namespace {

// Outcome of one FFmpeg run: out holds what it wrote to standard output, error the last line of
// its error output.
struct FfmpegRun {
    bool ok = false;
    QByteArray out;
    QString error;
};

// Errors are the only log output, standard input is left alone and existing files are overwritten
// without a question, so a run cannot wait for an answer. The two-minute limit ends a graph that
// never finishes.
FfmpegRun ffmpeg(const QStringList& args) {
    RunOptions options;
    options.timeout_ms = 120000;
    ProcessResult r =
        ProcessRunner::run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-nostdin", "-y"} + args, options);
    return {r.ok(), r.out, r.last_error_line()};
}

// Copies instead of casting the pointer, since the byte array need not be aligned for floats. The
// count rounds down, so 10 bytes give 2 floats and the odd 2 bytes are dropped.
std::vector<float> floats(const QByteArray& bytes) {
    std::vector<float> v(static_cast<size_t>(bytes.size()) / sizeof(float));
    std::memcpy(v.data(), bytes.constData(), v.size() * sizeof(float));
    return v;
}

Keyframe kf(double t, const QString& name, double value) {
    return Keyframe(t, {{name, value}});
}

Clip clip_of(double start, double duration) {
    Clip c;
    c.id = QStringLiteral("c1");
    c.media_id = QStringLiteral("m1");
    c.start = start;
    c.duration = duration;
    return c;
}

// Width and height from a PNG's header.
std::pair<int, int> png_size(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0};
    // The 8-byte signature and the 8 bytes of chunk length and type come first, so the width is at
    // byte 16 and the height at byte 20.
    const QByteArray head = file.read(24);
    // The casts matter where char is signed: a width of 198 ends in the byte 0xC6, which would
    // otherwise extend to a negative number.
    auto be32 = [&](int at) {
        return (uchar(head[at]) << 24) | (uchar(head[at + 1]) << 16) | (uchar(head[at + 2]) << 8) | uchar(head[at + 3]);
    };
    // The length is tested before be32 reads, so a file cut short gives 0 by 0 instead of reading
    // past the end.
    return head.size() < 24 ? std::pair<int, int>{0, 0} : std::pair<int, int>{be32(16), be32(20)};
}

// The source is opaque white, so the alpha that comes out is the opacity itself and can be
// compared with the clip's own interpolation.
TEST(ClipChainsFfmpeg, KeyframedOpacityFollowsTheModel) {
    Clip c = clip_of(0, 2);
    c.keyframes = {kf(0.2, "opacity", 0.0), kf(1.2, "opacity", 1.0), kf(1.8, "opacity", 0.4)};
    const QString filter = *_kf_opacity_filter(c);
    FfmpegRun r = ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=8x8:r=10:d=2", "-vf", "format=rgba," + filter, "-f",
                          "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const int frame = 8 * 8 * 4;
    // Two seconds at 10 frames per second, four bytes a pixel. The exact size also shows that no
    // frame was lost or repeated, which the frame index below relies on.
    ASSERT_EQ(r.out.size(), 20 * frame);
    for (int n = 0; n < 20; ++n) {
        const double t = n / 10.0;
        // Stays fully opaque if the interpolation gives no opacity value.
        double expected = 1.0;
        for (const KeyframeValue& v : c.interpolate(t))
            if (v.name == "opacity")
                expected = v.value;
        // Reads the alpha of the frame's first pixel. At t 0.7, halfway from 0.2 to 1.2, the
        // opacity is 0.5 and the alpha about 127. The tolerance is one and a half of the 255
        // levels.
        EXPECT_NEAR(uchar(r.out[n * frame + 3]) / 255.0, expected, 1.5 / 255) << "t " << t;
    }
    c.keyframes.clear();
    c.opacity = 0.5;
    r = ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=8x8:r=10:d=0.1", "-vf", "format=rgba," + *_kf_opacity_filter(c),
                "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Half of 255 is 127.5, so rounding either way has to pass.
    EXPECT_NEAR(uchar(r.out[3]), 128, 1);
}

TEST(ClipChainsFfmpeg, RotationSizesThePicture) {
    test::TempDir dir;
    struct Case {
        const char* name;
        double rotation;
        std::vector<Keyframe> keyframes;
        int w, h;
    };
    // 160x120 fitted into 160x120: 45 degrees needs 160·cos + 120·sin = 198 pixels each way; a varying
    // angle gets the diagonal (200) so that no angle is cut.
    const Case cases[] = {
        {"constant", 45, {}, 198, 198},
        {"keyframed constant", 0, {kf(0, "rotation", 90)}, 120, 160},
        {"keyframed varying", 0, {kf(0, "rotation", 0), kf(1, "rotation", 180)}, 200, 200},
        {"tiny", 0.002, {}, 160, 120},
    };
    for (const Case& k : cases) {
        Clip c = clip_of(0, 1);
        c.rotation = k.rotation;
        c.keyframes = k.keyframes;
        const QString png = dir.file(QString(k.name) + ".png");
        // One frame is enough even for the varying angle: its first frame has angle 0 but must
        // already have the diagonal size, as the output size cannot follow the angle from frame to
        // frame.
        FfmpegRun r = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=10:d=1", "-vf", _fit(160, 120, c).join(','),
                              "-frames:v", "1", png});
        ASSERT_TRUE(r.ok) << k.name << ": " << r.error.toStdString();
        const auto size = png_size(png);
        // One pixel of slack for rounding. The 90 degree case swaps the sides, and 0.002 degrees
        // adds far less than a pixel, so 160x120 must remain.
        EXPECT_NEAR(size.first, k.w, 1) << k.name;
        EXPECT_NEAR(size.second, k.h, 1) << k.name;
    }
}

// The export's picture chain of a transformed clip (fit, rotate, look, opacity, fade, scale, then the two
// placing lines) for several animations, keyframes and extreme grades: each must run.
TEST(ClipChainsFfmpeg, TransformedChainsRun) {
    struct Case {
        const char* name;
        Json animation;
        std::vector<Keyframe> keyframes;
        double brightness, contrast, saturation, extreme;
    };
    // The last number of a row feeds several grade fields at once. The final row goes far outside
    // sensible values, which must still give filter options that FFmpeg accepts.
    const Case cases[] = {
        {"in spin, out grow", Json{{"in", "spin"}, {"out", "grow"}}, {}, 0, 1, 1, 0},
        {"pop with back easing", Json{{"in", "pop"}, {"in_easing", "back"}, {"out", "swing"}}, {}, 0, 1, 1, 0},
        {"combo pulse", Json{{"combo", "pulse"}}, {}, 0, 1, 1, 0},
        {"combo spin", Json{{"combo", "spin"}}, {}, 0, 1, 1, 0},
        {"zoom keyframes and combo zoom",
         Json{{"combo", "zoom_in"}},
         {Keyframe(0, {{"scale", 0.5}, {"pos_x", 0.2}, {"opacity", 0.2}}),
          Keyframe(1, {{"scale", 1.5}, {"pos_x", 0.8}, {"opacity", 1.0}})},
         0,
         1,
         1,
         0},
        {"keyframes only, grade high",
         Json::object(),
         {Keyframe(0, {{"rotation", -30}, {"pos_y", 0.1}}), Keyframe(1, {{"rotation", 30}, {"pos_y", 0.9}})},
         1,
         2,
         3,
         1},
        {"slide, grade low", Json{{"in", "slide_up"}, {"out", "slide_right"}}, {}, -1, 0, 0, -1},
        {"out of range grade", Json{{"in", "fade"}}, {}, 7, -5000, 9, 5},
    };
    for (const Case& k : cases) {
        Clip c = clip_of(0, 1);
        c.animation = k.animation;
        c.keyframes = k.keyframes;
        c.scale = 0.8;
        c.brightness = k.brightness;
        c.contrast = k.contrast;
        c.saturation = k.saturation;
        c.temperature = c.tint = c.highlights = c.shadows = k.extreme;
        // These two get the magnitude, so the low grade row with -1 still runs them at 1 while the
        // signed fields go negative.
        c.sharpen = c.blur = std::fabs(k.extreme);
        c.filter = Json{{"name", "vintage"}, {"intensity", 0.8}};
        // The scale of 0.8 already counts as a transform, so each row really takes the placing
        // route built below.
        ASSERT_TRUE(has_transform(&c)) << k.name;
        const AnimFilters anim = _anim_filters(c);
        QStringList chain = _fit(160, 90, c);
        chain << anim.rotate << color_filters(&c, 90).filters;
        if (std::optional<QString> opacity = _kf_opacity_filter(c))
            chain << *opacity;
        chain << anim.fade << anim.scale;
        // The chain ends in the label t0, which the placing lines read before writing p0. The
        // lines are separate graph statements, so they are joined with semicolons while the
        // filters inside one use commas.
        QStringList lines = {"[0:v]" + chain.join(',') + "[t0]"};
        lines << _place("t0", "p0", 160, 90, c, 10, "e0", "black@0", true);
        // The null output discards the frames; what is tested is that the graph is accepted and
        // runs to its end.
        FfmpegRun r = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=10:d=1", "-filter_complex", lines.join(';'),
                              "-map", "[p0]", "-f", "null", "-"});
        EXPECT_TRUE(r.ok) << k.name << ": " << r.error.toStdString() << "\n" << lines.join(';').toStdString();
    }
}

// A wipe reveals, at every frame, the pixels the documented shape says for the smooth progress.
TEST(ClipChainsFfmpeg, WipesRevealTheProgress) {
    const int W = 64, H = 32, fps = 10;
    const Clip c = clip_of(1, 2); // a 1-second wipe on a 2-second clip at 1 s: head and tail
    for (const QString kind : {"left", "right", "up", "down", "circle"}) {
        // The index 0 names the labels: v0 is read, vh0 is the head being wiped and vt0 the tail.
        // The clip lasts from 1 to 3 s, so a 1-second wipe leaves a tail and two parts come back.
        const WipeLines w = _wipe_filters(0, c, kind, 1.0, W, H, fps, c.end());
        ASSERT_EQ(w.parts.size(), 2u);
        // The source is shifted to start at 1 s, the clip's start, because the wipe counts in
        // timeline time. Left at zero, the frames would not meet the head's time range.
        QStringList lines = {QStringLiteral("color=c=white:s=%1x%2:r=%3:d=2,format=rgba,setpts=PTS-STARTPTS+1/TB[v0]")
                                 .arg(W)
                                 .arg(H)
                                 .arg(fps)};
        lines << w.lines;
        // The graph makes its own source, so the tiny input feeds nothing. Passthrough keeps
        // frames from being added or dropped to suit the late start. The tail goes to a null
        // output because a labelled graph output has to be used.
        FfmpegRun r = ffmpeg({"-f",
                              "lavfi",
                              "-i",
                              "nullsrc=s=16x16:d=0.1",
                              "-filter_complex",
                              lines.join(';'),
                              "-map",
                              "[vh0]",
                              "-fps_mode",
                              "passthrough",
                              "-f",
                              "rawvideo",
                              "-pix_fmt",
                              "rgba",
                              "-",
                              "-map",
                              "[vt0]",
                              "-f",
                              "null",
                              "-"});
        ASSERT_TRUE(r.ok) << kind.toStdString() << ": " << r.error.toStdString();
        const int frame = W * H * 4;
        ASSERT_EQ(r.out.size(), fps * frame) << kind.toStdString(); // exactly the wipe's second
        // The expression counts from the start of the wipe, so the frame time n / fps goes in
        // without the clip's start of 1 s.
        const QString p = wipe_progress(1.0);
        for (int n = 0; n < fps; ++n) {
            const double progress = evaluate(p, n / double(fps));
            int wrong = 0;
            // Example for "left" at frame 3: the smooth progress at 0.3 is 0.09 * (3 - 0.6) =
            // 0.216, the edge lies at 64 * 0.784 = 50.2, and columns 50 to 63 must be visible.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // Pixels are judged at their centres, as the filter does with X+0.5 and Y+0.5;
                    // judging by corners would move the edge by half a pixel.
                    const double px = x + 0.5, py = y + 0.5;
                    bool shown;
                    // The circle grows to the distance from the centre to a corner, hypot(32, 16)
                    // = 35.8, so that full progress covers the corners too.
                    if (kind == "left")
                        shown = px > W * (1 - progress);
                    else if (kind == "right")
                        shown = px < W * progress;
                    else if (kind == "up")
                        shown = py > H * (1 - progress);
                    else if (kind == "down")
                        shown = py < H * progress;
                    else
                        shown = std::hypot(px - W / 2.0, py - H / 2.0) < std::hypot(W / 2.0, H / 2.0) * progress;
                    // The mask multiplies alpha by 0 or 1, so any threshold between the ends
                    // separates shown from hidden pixels.
                    const bool opaque = uchar(r.out[n * frame + (y * W + x) * 4 + 3]) > 127;
                    wrong += opaque != shown;
                }
            EXPECT_EQ(wrong, 0) << kind.toStdString() << " frame " << n << " progress " << progress;
        }
    }
}

TEST(ClipChainsFfmpeg, BackdropAndLongGraphsRun) {
    test::TempDir dir;
    Clip c = clip_of(0, 1);
    c.brightness = 0.2;
    c.blur = 1; // left out of the backdrop's look
    const QString png = dir.file("backdrop.png");
    QStringList chain = backdrop_filters(160, 90);
    // Passing false drops blur and sharpening but keeps the colour grade, here the brightness.
    chain << color_filters(&c, 90, false).filters;
    FfmpegRun r =
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=120x90:r=10:d=1", "-vf", chain.join(','), "-frames:v", "1", png});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The 4:3 source must fill the 16:9 canvas exactly, which takes enlarging and cropping rather
    // than fitting.
    EXPECT_EQ(png_size(png), (std::pair<int, int>{160, 90}));

    // A graph past the inline limit reaches FFmpeg through its file.
    QString graph = QStringLiteral("color=c=red:s=16x16:r=10:d=0.5[a];[a]");
    // Each added piece ends with a comma, so the chain stays open until the closing null[out] is
    // appended after the loop.
    while (graph.size() <= GRAPH_INLINE_LIMIT)
        graph += QStringLiteral("null,");
    graph += QStringLiteral("null[out]");
    const QStringList args = _graph_args(graph);
    // A different option name shows that the graph was not passed inline; the run below then shows
    // that FFmpeg can read the file.
    ASSERT_NE(args[0], "-filter_complex");
    r = ffmpeg(args + QStringList{"-map", "[out]", "-f", "null", "-"});
    EXPECT_TRUE(r.ok) << r.error.toStdString();
}

// The blocks assembled the way the export graph uses them: a 4:3 video with a blurred backdrop on a
// 16:9 canvas, held under a wipe transition into a second, moved and graded clip; both with sound.
TEST(ClipChainsFfmpeg, BlocksMakeAWorkingExportGraph) {
    test::TempDir dir;
    const QString path = test::make_video(dir.file("v.mp4"), 2.0, {160, 120}, 10, 440);
    Project p(160, 90, 10, true);
    p.bg_mode = "blur";
    MediaItem m;
    m.path = path;
    m.kind = "video";
    m.duration = 2;
    m.width = 160;
    m.height = 120;
    m.has_audio = true;
    const QString media = p.add_media(m)->id;
    Clip* a = test::put_clip(p, media, 0, 0, 1);
    a->fade_in = 0.3;
    Clip* b = test::put_clip(p, media, 0, 1, 1, 0.5);
    b->transition = Json{{"type", "wipe_left"}, {"dur", 0.5}};
    b->pos_x = 0.6;
    b->contrast = 1.3;
    b->fade_out = 0.4;
    b->audio_processing = Json{{"normalize_loudness", true}};
    // The first clip is 4:3 on a 16:9 canvas, unmoved and in blur mode, so it needs the backdrop.
    // The second is moved by pos_x and gets none, so the loop takes both of its routes.
    ASSERT_TRUE(wants_backdrop(p, *a));

    const int W = 160, H = 90, fps = 10;
    QStringList inputs, lines = {"color=c=" + bg_color_arg(p) + ":s=160x90:r=10:d=2,format=yuv420p[base]"};
    std::vector<TimedPart> parts;
    QStringList sounds;
    int i = 0;
    for (Clip* original : {a, b}) {
        // Works on a copy so that the animation for rendering does not overwrite the project's.
        // The function is given the original, since the transition depends on the neighbouring
        // clips.
        Clip c = *original;
        c.animation = render_animation(p, *original);
        // The first clip ends at 1 s but has to be seen until 1.5 s, beneath the half-second wipe
        // of the second.
        const double hold = original == a ? 0.5 : 0.0; // b's transition holds a's last frame
        // These options apply to the input that follows them, so they stand before its -i. Both
        // clips read the same file, but as inputs 0 and 1.
        inputs << "-ss" << _num(c.in_point) << "-t" << _num(c.span()) << "-i" << path;
        QString head = QStringLiteral("fps=%1").arg(fps);
        // Added ahead of the split, so the picture and its backdrop are held alike: 10 frames plus
        // 5 repeats of the last.
        if (hold > 0)
            head += ",tpad=stop_mode=clone:stop_duration=" + _n6(hold);
        const bool backdrop = wants_backdrop(p, c);
        const QString n = QString::number(i);
        QStringList chain;
        // A graph label can be read once, so the stream is split: copy a becomes the picture, copy
        // b the backdrop.
        if (backdrop)
            lines << QStringLiteral("[%1:v]%2,split[s%1a][s%1b]").arg(n, head);
        else
            chain << head;
        chain << _fit(W, H, c);
        // Without placing lines nothing else brings the picture to canvas size. The bars are
        // transparent so that the backdrop shows through them.
        if (!has_transform(&c))
            chain << QStringLiteral("pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black@0").arg(W).arg(H);
        const AnimFilters anim = _anim_filters(c);
        chain << anim.rotate << color_filters(&c, H).filters;
        if (backdrop) {
            QStringList back = backdrop_filters(W, H);
            back << color_filters(&c, H, false).filters;
            // The backdrop's part is added before the clip's own, because the overlays below stack
            // the parts in list order.
            lines << QStringLiteral("[s%1b]%2,setpts=PTS-STARTPTS+%3/TB[b%1]").arg(n, back.join(','), _num(c.start));
            parts.push_back({"b" + n, c.start, c.end() + hold});
        }
        if (std::optional<QString> opacity = _kf_opacity_filter(c))
            chain << *opacity;
        chain << anim.fade << anim.scale;
        // Placing counts time from the clip's start, so the shift to timeline time comes after it.
        // Shifted earlier, keyframes and animations would run at the wrong moment.
        if (has_transform(&c)) {
            lines << QStringLiteral("[%1:v]%2[t%1]").arg(n, chain.join(','));
            lines << _place("t" + n, "p" + n, W, H, c, fps, "e" + n, "black@0", true);
            lines << QStringLiteral("[p%1]setpts=PTS-STARTPTS+%2/TB[v%1]").arg(n, _num(c.start));
        } else {
            // No placing here, so the same shift simply ends the chain.
            chain << QStringLiteral("setpts=PTS-STARTPTS+%1/TB").arg(_num(c.start));
            lines << QStringLiteral("[%1]%2[v%3]").arg(backdrop ? "s" + n + "a" : n + ":v", chain.join(','), n);
        }
        // The wipe comes after the shift because it works in timeline time. It turns v1 into a
        // head and a tail that replace the single part.
        const std::optional<ExpressionSet> e = expressions(c.animation, c.duration);
        if (e && e->wipe) {
            const WipeLines w = _wipe_filters(i, c, e->wipe->kind, e->wipe->seconds, W, H, fps, c.end() + hold);
            lines << w.lines;
            parts.insert(parts.end(), w.parts.begin(), w.parts.end());
        } else {
            parts.push_back({"v" + n, c.start, c.end() + hold});
        }
        const FilterChain sound = sound_filters(c);
        EXPECT_TRUE(sound.warnings.isEmpty());
        // The delay is in milliseconds with one value for each channel: the second clip at 1 s
        // gives adelay=1000|1000.
        const int delay = int(std::nearbyint(c.start * 1000));
        lines << QStringLiteral("[%1:a]%2,adelay=%3|%3[a%1]").arg(n, sound.filters.join(',')).arg(delay);
        sounds << "[a" + n + "]";
        ++i;
    }
    ASSERT_EQ(parts.size(), 4u); // backdrop, first clip, wipe head, wipe tail
    QString previous = "base";
    // Each overlay draws on the result of the one before: base and part 0 give o0, o0 and part 1
    // give o1, and so on to o3. A part is enabled between its own times, which keeps it from
    // covering the rest.
    for (size_t k = 0; k < parts.size(); ++k) {
        const QString out = QStringLiteral("o%1").arg(k);
        lines << QStringLiteral("[%1][%2]overlay=format=yuv420:enable='between(t,%3,%4)'[%5]")
                     .arg(previous, parts[k].label, _num(parts[k].t0), _num(parts[k].t1), out);
        previous = out;
    }
    lines << "[" + previous + "]format=yuv420p[vout]";
    // normalize=0 leaves each sound at its own level; by default the mixer would scale its inputs
    // down.
    lines << sounds.join("") + "amix=inputs=2:normalize=0:duration=longest[aout]";
    const QString video_out = dir.file("out.mkv");
    // One run writes two outputs: the lossless picture to a file, and the sound as WAV to standard
    // output, which is what the checks below read.
    FfmpegRun r = ffmpeg(inputs + _graph_args(lines.join(';')) +
                         QStringList{"-map", "[vout]", "-c:v", "ffv1", "-t", "2", video_out, "-map", "[aout]", "-t",
                                     "2", "-f", "wav", "-"});
    ASSERT_TRUE(r.ok) << r.error.toStdString() << "\n" << lines.join(";\n").toStdString();
    // Guards the fixed header offsets that are read next.
    ASSERT_GE(r.out.size(), 44);
    EXPECT_EQ(uchar(r.out[22]), 2);                                                          // stereo
    EXPECT_EQ(uchar(r.out[24]) | (uchar(r.out[25]) << 8) | (uchar(r.out[26]) << 16), 48000); // Hz
    // A frame is 4 bytes, 16 bits for each of two channels, so 2 s come to 384000 bytes. The
    // tolerance also absorbs any extra header chunk.
    EXPECT_NEAR((r.out.size() - 44) / 4.0 / 48000, 2.0, 0.05);
}

// Samples of FFmpeg's output for a constant 0.5 stereo signal of `seconds` through `filters`.
std::vector<float> through(const QStringList& filters, double seconds, QString* error) {
    // The filter option needs at least one filter, so an empty list becomes anull, which changes
    // nothing. The samples come back interleaved, left then right. A failed run fills *error, and
    // callers check for an empty result before using it.
    FfmpegRun r =
        ffmpeg({"-f", "lavfi", "-i", QStringLiteral("aevalsrc=0.5|0.5:s=48000:d=%1").arg(_n6(seconds)), "-af",
                filters.isEmpty() ? QStringLiteral("anull") : filters.join(','), "-f", "f32le", "-ac", "2", "-"});
    if (!r.ok)
        *error = r.error;
    return floats(r.out);
}

TEST(ClipChainsFfmpeg, FadeGainAtEveryInstantIsTheModels) {
    Clip c = clip_of(0, 4);
    c.fade_in = 1.0;
    c.fade_out = 1.5;
    std::vector<FadeForm> forms = {FadeForm::automatic, FadeForm::gain_ramp};
    if (afade_has_gain_options())
        forms.push_back(FadeForm::afade_options);
    for (FadeForm form : forms) {
        // The fade in ends at 1 s and the fade out begins at 2.5 s. The offsets start playback
        // before and inside the fade in, between the fades, and inside the fade out.
        for (double offset : {0.0, 0.25, 0.9, 2.0, 3.0, 3.7}) {
            const Clip::Fades f = c.fades();
            const QStringList filters = fade_filters(f.fade_in, f.fade_out, c.duration, offset, form);
            QString error;
            const std::vector<float> s = through(filters, c.duration - offset, &error);
            ASSERT_FALSE(s.empty()) << offset << ": " << error.toStdString();
            // Steps by 480 floats, which is 240 stereo frames or 5 ms; the index stays even, so
            // s[k] is a left sample.
            for (size_t k = 0; k + 1 < s.size(); k += 2 * 240) {
                const double t = double(k / 2) / 48000;
                // The output begins at the offset, so its time t is clip time offset + t. At
                // offset 3 the gain starts at 1 / 1.5 = 0.667, so the first sample must be about
                // 0.333.
                EXPECT_NEAR(s[k], 0.5 * c.fade_gain(offset + t), 0.0015)
                    << "offset " << offset << " at " << t << " form " << int(form) << " "
                    << filters.join(',').toStdString();
                // Both channels carry the same input, so the fade must treat them exactly alike.
                EXPECT_EQ(s[k], s[k + 1]);
            }
        }
    }
}

// Tempo, volume and fades together: the fades act in timeline time, after the tempo change.
TEST(ClipChainsFfmpeg, FadesFollowTheTimelineAfterTempo) {
    Clip c = clip_of(0, 1.6);
    c.speed = 2.5; // four seconds of source
    c.volume = 0.8;
    c.fade_in = 0.4;
    c.fade_out = 0.5;
    for (double offset : {0.0, 0.3, 1.3}) {
        SoundChainOptions o;
        // Reports each filter as present, so the chain does not depend on a lookup.
        o.available = [](const QString&) { return true; };
        o.offset = offset;
        o.resample = offset == 0.0; // the export's form, and the preview's
        QString error;
        // Feeds just the source that is left: the span is 1.6 * 2.5 = 4 s, and offset 0.3 skips
        // 0.75 s of it. The remaining 3.25 s play in 1.3 s.
        const std::vector<float> s = through(sound_filters(c, o).filters, c.span() - offset * c.speed, &error);
        ASSERT_FALSE(s.empty()) << error.toStdString();
        EXPECT_NEAR(s.size() / 2.0 / 48000, c.duration - offset, 0.025);
        // Leaves out 480 frames, or 10 ms, at each end, so the gain is compared inside the sound
        // and not at its edges.
        for (size_t k = 2 * 480; k + 1 < s.size() - 2 * 480; k += 2 * 240) {
            const double t = double(k / 2) / 48000;
            // Fades applied before the tempo change would be squeezed by 2.5 and miss these values
            // by far.
            EXPECT_NEAR(s[k], 0.5 * 0.8 * c.fade_gain(offset + t), 0.004) << "offset " << offset << " at " << t;
        }
    }
}

TEST(ClipChainsFfmpeg, TempoKeepsTheLengthAtDurationOverSpeed) {
    const double source = 2.0;
    // Includes speeds that need several tempo steps in a row, where an error in one step would add
    // up.
    for (double speed : {0.1, 0.25, 0.3, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 5.0, 8.0, 12.5, 20.0}) {
        Clip c = clip_of(0, source / speed);
        c.speed = speed;
        SoundChainOptions o;
        o.available = [](const QString&) { return true; };
        QString error;
        const std::vector<float> s = through(sound_filters(c, o).filters, source, &error);
        ASSERT_FALSE(s.empty()) << speed << ": " << error.toStdString();
        const double seconds = s.size() / 2.0 / 48000;
        // The slack grows with the length: speed 0.1 makes 20 s and allows 0.2 s, while speed 2
        // makes 1 s and falls back to 0.025 s.
        EXPECT_NEAR(seconds, source / speed, std::max(0.025, 0.01 * source / speed)) << "speed " << speed;
    }
}

// Whatever the processing, the sound leaves the chain at 48000 Hz stereo, with the warnings of any
// skipped filter.
TEST(ClipChainsFfmpeg, EveryAudioProcessingCombinationGivesStereoAt48k) {
    // The three bits switch the tone controls, noise reduction and loudness normalising, so 0 to 7
    // covers each mix, including none.
    for (int combo = 0; combo < 8; ++combo) {
        // One source is mono at 22050 Hz, the other stereo at 44100 Hz. Neither has the wanted
        // format, so the chain has to convert both.
        for (const char* source :
             {"sine=frequency=300:sample_rate=22050:duration=1", "aevalsrc=0.2*sin(2*PI*500*t)|0.1:s=44100:d=1"}) {
            Clip c = clip_of(0, 1 / 1.5);
            c.speed = 1.5;
            c.fade_in = 0.2;
            c.fade_out = 0.2;
            c.audio_processing = Json{{"low_db", combo & 1 ? 6.0 : 0.0},
                                      {"high_db", combo & 1 ? -4.0 : 0.0},
                                      {"noise_reduction_db", combo & 2 ? 12.0 : 0.0},
                                      {"normalize_loudness", bool(combo & 4)}};
            SoundChainOptions o;
            o.offset = 0.1;
            const FilterChain chain = sound_filters(c, o);
            EXPECT_TRUE(chain.warnings.isEmpty()) << chain.warnings.join(' ').toStdString();
            FfmpegRun r = ffmpeg({"-f", "lavfi", "-i", source, "-af", chain.filters.join(','), "-f", "wav", "-"});
            ASSERT_TRUE(r.ok) << combo << ": " << r.error.toStdString() << "\n"
                              << chain.filters.join(',').toStdString();
            ASSERT_GE(r.out.size(), 44);
            // Builds a little-endian number from its highest byte down: 80 BB 00 00 gives 0xBB80 =
            // 48000.
            auto le = [&](int at, int bytes) {
                long v = 0;
                for (int b = bytes - 1; b >= 0; --b)
                    v = (v << 8) | uchar(r.out[at + b]);
                return v;
            };
            EXPECT_EQ(le(22, 2), 2) << "channels, combination " << combo << " " << source;
            // The loudnorm filter can put out 192 kHz, so the rate has to be set after it and not
            // merely at the input.
            EXPECT_EQ(le(24, 4), 48000) << "rate, combination " << combo << " " << source;
        }
    }
}

} // namespace
} // namespace qv
