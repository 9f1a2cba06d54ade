// Real exports of tiny generated projects, measured in the files: layers, placement, titles, the
// blurred backdrop, a transition's held frame, reversed clips, each clip's tone, all three formats and a
// graph read from a file.
#include "core/ffmpeg_tools.h"
#include "core/ffmpeg_tools/export_command.h"
#include "core/platform.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "project_test_helpers.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qv {
namespace {

// The canvas of these projects is small to keep the encodes quick, and both sides are even for
// yuv420p. pixel() computes its offsets from W, so it can only read files that are exactly this
// wide.
constexpr int W = 160;
constexpr int H = 90;

// A picture of one colour (an lavfi expression allowed) with an optional tone.
QString colour_video(const QString& path, const QString& picture, double seconds, double tone = 0.0,
                     QSize size = {W, H}) {
    // The size, rate and length are appended as further options, so the picture has to be a source
    // that already has one option: "color=c=red" becomes "color=c=red:s=160x90:r=25:d=2".
    QStringList args{
        "-f", "lavfi", "-i",
        QStringLiteral("%1:s=%2x%3:r=25:d=%4").arg(picture).arg(size.width()).arg(size.height()).arg(seconds)};
    // A tone of 0 adds no second input, and the file then has no audio stream at all. The audio
    // flag given to add() has to agree with this.
    if (tone > 0)
        args << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("sine=f=%1:sample_rate=48000:d=%2").arg(tone).arg(seconds);
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-pix_fmt"
         << "yuv420p";
    if (tone > 0)
        args << "-c:a"
             << "aac"
             << "-shortest";
    args << path;
    QString error;
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. The path is
    // returned even after a failure, so the later steps fail too.
    EXPECT_TRUE(test::run_ffmpeg(args, &error)) << qPrintable(error);
    return path;
}

// Registers a generated file without probing it. The duration is a fixed 10 s whatever the file
// holds, so the tests themselves must keep their clips inside the real length, and size and sound
// must match what colour_video wrote.
QString add(Project& p, const QString& path, const QString& kind, bool audio, QSize size = {W, H}) {
    MediaItem m;
    m.path = path;
    m.kind = kind;
    m.duration = 10;
    m.has_audio = audio;
    m.width = size.width();
    m.height = size.height();
    m.fps = 25;
    return p.add_media(m)->id;
}

// The first word is the program and the rest are its arguments, as build_export_command lays them
// out. The two-minute limit keeps a stuck FFmpeg from hanging the tests.
ProcessResult run(const QStringList& argv) {
    RunOptions o;
    o.timeout_ms = 120000;
    return ProcessRunner::run(argv.front(), argv.mid(1), o);
}

void export_to(const Project& p, const QString& out, const QString& fmt = DEFAULT_FORMAT, const ClipFiles& titles = {},
               const ClipFiles& reversed = {}) {
    const ProcessResult r = run(build_export_command(p, out, fmt, "Draft (fastest)", titles, reversed).argv);
    // A failed ASSERT leaves only this helper; the calling test goes on and its own checks then
    // fail on the missing output.
    ASSERT_TRUE(r.ok()) << qPrintable(r.error_lines(6));
}

struct Rgb {
    int r, g, b;
};
// Decodes a single frame at time t to raw RGB and picks out one pixel. A failure gives -1 in each
// channel, which would satisfy a "less than" check, so a test should also check that some channel
// is high.
Rgb pixel(const QString& file, double t, int x, int y) {
    const ProcessResult r = run({*ffmpeg_path(), "-v", "error", "-nostdin", "-ss", QString::number(t), "-i", file,
                                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // Rows are stored one after another with three bytes a pixel: (40, 22) starts at (22 * 160 +
    // 40) * 3 = 10680.
    const int at = (y * W + x) * 3;
    if (!r.ok() || r.out.size() < at + 3)
        return {-1, -1, -1};
    // A plain char may be signed, and a full 255 would then read as -1.
    auto c = [&](int k) { return static_cast<unsigned char>(r.out[at + k]); };
    return {c(0), c(1), c(2)};
}

// Decodes the sound to one channel of 32-bit floats at the given rate. The integer division drops
// an incomplete last sample, and if nothing was decoded the result is empty, which tone_level
// reads as silence.
std::vector<float> mono_pcm(const QString& file, int rate) {
    const ProcessResult r = run({*ffmpeg_path(), "-v", "error", "-nostdin", "-i", file, "-vn", "-ac", "1", "-ar",
                                 QString::number(rate), "-f", "f32le", "-"});
    std::vector<float> v(static_cast<size_t>(r.out.size()) / sizeof(float));
    std::memcpy(v.data(), r.out.constData(), v.size() * sizeof(float));
    return v;
}

// Amplitude of one frequency over [t0, t1) (Goertzel): a full-scale sine reads about 1.
double tone_level(const std::vector<float>& pcm, int rate, double freq, double t0, double t1) {
    // Times become sample indices, so 0.1 to 0.4 s at 8000 Hz is 800 up to 3200. The end is held
    // to the data, and the check below keeps the unsigned b - a from wrapping when the sound is
    // shorter than t0.
    const size_t a = static_cast<size_t>(t0 * rate), b = std::min(pcm.size(), static_cast<size_t>(t1 * rate));
    if (b <= a)
        return 0;
    // The samples are compared with both a cosine and a sine, so the result does not depend on the
    // phase. A sine of amplitude A adds up to about A * n / 2 over n samples, hence the factor 2 /
    // n at the end.
    const double w = 2 * M_PI * freq / rate;
    double re = 0, im = 0;
    for (size_t n = a; n < b; ++n) {
        re += pcm[n] * std::cos(w * n);
        im += pcm[n] * std::sin(w * n);
    }
    return 2 * std::hypot(re, im) / double(b - a);
}

QString stream_codecs(const QString& file) {
    const ProcessResult r =
        run({*ffprobe_path(), "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file});
    // ffprobe prints one codec per line in stream order; simplified() turns the line breaks into
    // single spaces, giving "h264 aac".
    return QString::fromUtf8(r.out).simplified();
}

TEST(ExportRender, LayersPlacementAndEachClipsToneAtItsVolume) {
    test::TempDir dir;
    Project p(W, H, 25);
    const QString red = add(p, colour_video(dir.file("red.mp4"), "color=c=red", 2, 440), "video", true);
    const QString blue = add(p, colour_video(dir.file("blue.mp4"), "color=c=blue", 2, 1000), "video", true);
    test::put_clip(p, red, 1, 0, 2);
    Clip* top = test::put_clip(p, blue, 0, 0.5, 1);
    // Half size is 80x45, and centred on a quarter of the canvas it fills the top left quarter. So
    // (40, 22) is about its middle, and (120, 70) lies well outside on the red.
    top->scale = 0.5;
    top->pos_x = 0.25;
    top->pos_y = 0.25;
    top->volume = 0.5;
    top->fade_in = 0.4;
    // A dash, a quote, a space and brackets in the output name must reach FFmpeg as plain
    // characters of one file name.
    const QString out = dir.file("-out's [1].mp4");
    export_to(p, out);

    ProbeInfo info = probe(out);
    EXPECT_NEAR(info.duration, 2.0, 0.1);
    EXPECT_EQ(info.width, W);
    EXPECT_EQ(info.height, H);
    EXPECT_EQ(stream_codecs(out), "h264 aac");

    const Rgb placed = pixel(out, 1.0, 40, 22);
    EXPECT_GT(placed.b, 180);
    EXPECT_LT(placed.r, 80);
    const Rgb outside = pixel(out, 1.0, 120, 70);
    EXPECT_GT(outside.r, 180);
    EXPECT_LT(outside.b, 80);
    EXPECT_GT(pixel(out, 0.2, 40, 22).r, 180); // before the upper clip starts

    // 8000 samples a second can hold frequencies up to 4000 Hz, well above both tones.
    const int rate = 8000;
    const std::vector<float> pcm = mono_pcm(out, rate);
    // Red's tone throughout at full volume, blue's only between 0.5 and 1.5 at half, faded in.
    const double full = tone_level(pcm, rate, 440, 0.1, 0.4);
    // This level is the divisor and the yardstick for the checks below, so it must first be
    // clearly above silence.
    EXPECT_GT(full, 0.05);
    EXPECT_NEAR(tone_level(pcm, rate, 440, 1.6, 1.9) / full, 1.0, 0.15);
    EXPECT_LT(tone_level(pcm, rate, 1000, 0.1, 0.4), full * 0.05);
    // The window lies between the end of the fade-in at 0.5 + 0.4 = 0.9 s and the clip's end at
    // 1.5 s, where the volume is steady. Both source tones are generated equally loud, so the
    // ratio to red's is the clip's volume, 0.5.
    const double upper = tone_level(pcm, rate, 1000, 0.95, 1.45);
    EXPECT_NEAR(upper / full, 0.5, 0.1);
    // Its fade-in: quiet at first, rising to the clip's level by 0.9 s.
    EXPECT_LT(tone_level(pcm, rate, 1000, 0.5, 0.6), upper * 0.4);
    // A straight rise over 0.4 s would stand at about 0.75 in the middle of this window and at
    // about 0.125 in the one before, which leaves room on both sides of the limits.
    EXPECT_GT(tone_level(pcm, rate, 1000, 0.75, 0.85), upper * 0.6);
    EXPECT_LT(tone_level(pcm, rate, 1000, 1.65, 1.95), full * 0.05);
}

TEST(ExportRender, TitleOverVideoAndBackdropInBlurMode) {
    test::TempDir dir;
    Project p(W, H, 25);
    p.set_background("blur");
    // A narrow red picture on the main row: the sides show its blurred, stretched copy, not black.
    const QString narrow =
        add(p, colour_video(dir.file("narrow.mp4"), "color=c=red", 1, 0, {48, 90}), "video", false, {48, 90});
    test::put_clip(p, narrow, 1, 0, 1);
    const QString png = dir.file("title.png");
    // A transparent picture the size of the canvas with an opaque green box from (100, 10) to
    // (139, 39). The alpha must survive, or the black around the box would cover the video.
    ASSERT_TRUE(test::run_ffmpeg(
        {"-f", "lavfi", "-i",
         "color=c=black:s=160x90,format=rgba,geq=r=0:g=255:b=0:a='255*between(X,100,139)*between(Y,10,39)'",
         "-frames:v", "1", png}));
    Clip t;
    // A slash and a line break in the id check that it serves only as the key to the title's image
    // and does not have to be a usable file name.
    t.id = "title/\n1";
    t.track = 0;
    t.duration = 1;
    t.title = Json::object({{"text", "x"}});
    p.add_clip_record(t);
    const QString out = dir.file("out.mp4");
    export_to(p, out, DEFAULT_FORMAT, {{t.id, png}});
    // The 48-pixel picture is centred from x = 56 to 104, so x = 10 shows only the backdrop. The
    // limit is lower than at the centre because the backdrop need not be as bright as the picture.
    const Rgb side = pixel(out, 0.5, 10, 45);
    EXPECT_GT(side.r, 120) << side.r << "," << side.g << "," << side.b;
    const Rgb centre = pixel(out, 0.5, 80, 45);
    EXPECT_GT(centre.r, 180);
    // (120, 25) is in the green box but to the right of the narrow picture, so the title is seen
    // over the backdrop here.
    const Rgb title = pixel(out, 0.5, 120, 25);
    EXPECT_GT(title.g, 180);
    EXPECT_LT(title.r, 80);
}

TEST(ExportRender, DissolveShowsTheHeldOutgoingFrame) {
    test::TempDir dir;
    Project p(W, H, 25);
    // In FFmpeg's colour names lime is full green, while green is only half as bright.
    const QString green = add(p, colour_video(dir.file("g.mp4"), "color=c=lime", 2), "video", false);
    const QString blue = add(p, colour_video(dir.file("b.mp4"), "color=c=blue", 2), "video", false);
    test::put_clip(p, green, 1, 0, 1);
    Clip* b = test::put_clip(p, blue, 1, 1, 1);
    ASSERT_TRUE(p.set_transition(b->id, QString("fade"), 1.0));
    const QString out = dir.file("out.mp4");
    export_to(p, out);
    // Halfway through the dissolve the green clip has ended, yet its last frame is still under the blue.
    const Rgb mid = pixel(out, 1.5, 80, 45);
    EXPECT_GT(mid.g, 60) << mid.r << "," << mid.g << "," << mid.b;
    EXPECT_GT(mid.b, 60);
    // At 25 frames a second 1.96 s is the last frame of the export, 24/25 of the way through the
    // fade, so blue has almost fully taken over.
    const Rgb after = pixel(out, 1.96, 80, 45);
    EXPECT_GT(after.b, 180);
}

TEST(ExportRender, ReversedClipRunsBackwardsFromPieces) {
    test::TempDir dir;
    Project p(W, H, 25);
    // The brightness encodes the source time: 100 per second.
    colour_video(dir.file("black.mp4"), "color=c=black", 2.0);
    // The ramp reaches 200 at 2 s and so never meets the clip at 255. Neutral chroma makes it
    // grey, so one channel is enough to read it, and the very low crf keeps the brightness close
    // to what was written.
    ASSERT_TRUE(test::run_ffmpeg({"-i", dir.file("black.mp4"), "-vf", "geq=lum='clip(T*100,0,255)':cb=128:cr=128",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-crf", "1", dir.file("ramp.mp4")}));
    const QString ramp = add(p, dir.file("ramp.mp4"), "video", false);
    Clip* c = test::put_clip(p, ramp, 1, 0, 2);
    c->reverse = true;
    ASSERT_EQ(reversed_clips(p).size(), 1u);
    std::vector<double> steps;
    // Two seconds in pieces of 0.5 s make four renders, and joining them is the fifth step, so the
    // progress moves by 0.2 each time. The result maps the clip to its reversed file, which the
    // export below takes as input.
    const ClipFiles files = render_reversed_media(p, dir.path(), 0.5, [&](double f) { steps.push_back(f); });
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(steps, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0})); // four pieces and the join
    EXPECT_FALSE(QFileInfo(files.first()).fileName().contains(c->id));
    const QString out = dir.file("out.mp4");
    export_to(p, out, DEFAULT_FORMAT, {}, files);
    // Backwards, 0.2 s shows source time 1.8 s and 1.8 s shows 0.2 s, so 180 and 20 are expected.
    // Widening video range to full RGB moves these to about 191 and 5, which the tolerance of 25
    // allows for.
    const int early = pixel(out, 0.2, 80, 45).g, late = pixel(out, 1.8, 80, 45).g;
    EXPECT_NEAR(early, 180, 25);
    EXPECT_NEAR(late, 20, 25);

    try {
        // The last argument is asked whether to stop; answering yes at once must end the work with
        // this error instead of returning files.
        render_reversed_media(p, dir.path(), 0.5, {}, [] { return true; });
        FAIL();
    } catch (const FfmpegError& e) {
        EXPECT_STREQ(e.what(), "Export cancelled.");
    }
}

TEST(ExportRender, AllThreeFormatsReadBack) {
    test::TempDir dir;
    Project p(W, H, 25);
    // The tone matters here: without sound the files would have no audio stream, and the second
    // codec name could not be checked.
    const QString m = add(p, colour_video(dir.file("a.mp4"), "color=c=red", 1, 440), "video", true);
    test::put_clip(p, m, 1, 0, 1);
    struct Case {
        QString fmt, file, codecs;
    };
    for (const Case& c :
         {Case{"MP4 (H.264 + AAC)", "o.mp4", "h264 aac"}, Case{"WebM (VP9 + Opus)", "o.webm", "vp9 opus"},
          Case{"MOV (ProRes 422)", "o.mov", "prores pcm_s16le"}}) {
        export_to(p, dir.file(c.file), c.fmt);
        EXPECT_EQ(stream_codecs(dir.file(c.file)), c.codecs);
        EXPECT_NEAR(probe(dir.file(c.file)).duration, 1.0, 0.1) << qPrintable(c.fmt);
        EXPECT_GT(pixel(dir.file(c.file), 0.5, 80, 45).r, 180);
    }
}

// A hash of every decoded frame and sample.
QByteArray decoded_md5(const QString& file) {
    // Mapping input 0 as a whole covers picture and sound, and hashing after decoding leaves out
    // what differs only in the container.
    const ProcessResult r = run({*ffmpeg_path(), "-v", "error", "-nostdin", "-i", file, "-map", "0", "-f", "md5", "-"});
    EXPECT_TRUE(r.ok()) << qPrintable(r.error_lines(3));
    return r.out.trimmed();
}

// Turns the arguments into the byte strings that platform::command_size measures, in the encoding
// used for file names, so a character may count for more than one unit.
std::vector<std::string> words(const QStringList& argv) {
    std::vector<std::string> out;
    for (const QString& a : argv)
        out.push_back(QFile::encodeName(a).toStdString());
    return out;
}

// A command line one unit too short for the inline graph: the graph goes to a file in the job's folder,
// and FFmpeg renders from it exactly what it renders from the inline graph.
TEST(ExportRender, AGraphPastTheCommandLineLimitRendersTheSameFromAFile) {
    test::TempDir dir;
    Project p(W, H, 25);
    const QString red = add(p, colour_video(dir.file("red.mp4"), "color=c=red", 1, 440), "video", true);
    const QString blue = add(p, colour_video(dir.file("blue.mp4"), "color=c=blue", 1, 1000), "video", true);
    test::put_clip(p, red, 1, 0, 1);
    Clip* top = test::put_clip(p, blue, 0, 0.2, 0.8);
    top->scale = 0.5;
    top->rotation = 20;
    const QString draft = QStringLiteral("Draft (fastest)");
    // Built with the default limit, under which this two-clip graph is still passed inline. It
    // supplies the reference render, the graph text and the size from which the limit is derived.
    const ExportCommand inline_cmd = build_export_command(p, dir.file("inline.mp4"), DEFAULT_FORMAT, draft);
    const int at = inline_cmd.argv.indexOf("-filter_complex");
    ASSERT_GE(at, 0);
    const QString graph = inline_cmd.argv[at + 1];

    const QString job = dir.file("job");
    ASSERT_TRUE(QDir().mkpath(job));
    GraphPlace place{job};
    // The name "script.mp4" is as long as "inline.mp4", so the same command with its graph inline
    // would be exactly one unit over this limit. Keep the lengths equal if the names are changed.
    place.limit.whole = platform::command_size(words(inline_cmd.argv)) - 1;
    const QStringList file_cmd =
        build_export_command(p, dir.file("script.mp4"), DEFAULT_FORMAT, draft, {}, {}, {}, GraphForm::direct, place)
            .argv;
    EXPECT_FALSE(file_cmd.contains("-filter_complex"));
    const int file_at = file_cmd.indexOf("-filter_complex_script");
    ASSERT_GE(file_at, 0);
    const QString graph_file = file_cmd[file_at + 1];
    EXPECT_EQ(QFileInfo(graph_file).absolutePath(), QFileInfo(job).absoluteFilePath());
    EXPECT_TRUE(graph_file.endsWith(".ffgraph"));
    QFile written(graph_file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file must hold the inline graph unchanged, with no escaping or extra line added on the
    // way.
    EXPECT_EQ(QString::fromUtf8(written.readAll()), graph);

    ASSERT_TRUE(run(inline_cmd.argv).ok());
    const ProcessResult from_file = run(file_cmd);
    ASSERT_TRUE(from_file.ok()) << qPrintable(from_file.error_lines(6));
    EXPECT_EQ(decoded_md5(dir.file("script.mp4")), decoded_md5(dir.file("inline.mp4")));

    // With no room even for the command around the graph file, the export is refused with a reason.
    place.limit.whole = platform::command_size(words(file_cmd)) - 1;
    try {
        build_export_command(p, dir.file("noroom.mp4"), DEFAULT_FORMAT, draft, {}, {}, {}, GraphForm::direct, place);
        ADD_FAILURE() << "a command past the limit was built";
    } catch (const FfmpegError& e) {
        // Only the telling part of the message is looked for, so the words around it may change.
        EXPECT_NE(std::string(e.what()).find("longer FFmpeg command than this system allows"), std::string::npos);
    }
}

} // namespace
} // namespace qv
