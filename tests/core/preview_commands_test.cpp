#include "core/ffmpeg_tools/preview_commands.h"

#include "core/ffmpeg_tools/warm_graphs.h"

#include "core/fileio.h"
#include "core/json.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/media.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace qv;
using namespace qv::test;

namespace {

QByteArray run_cmd(const FfmpegCommand& cmd) {
    RunOptions options;
    options.timeout_ms = 60000;
    ProcessResult r = ProcessRunner::run(cmd.program, cmd.args, options);
    EXPECT_TRUE(r.ok()) << r.last_error_line().toStdString();
    return r.out;
}

Clip clip_of(double in_point, double duration, double speed = 1.0, bool reverse = false) {
    Clip c;
    c.id = "c1";
    c.in_point = in_point;
    c.duration = duration;
    c.speed = speed;
    c.reverse = reverse;
    return c;
}

// Runs the command's warm form as a waiting process would: started first, told its graph afterwards.
QByteArray run_warm(const FfmpegCommand& cmd) {
    EXPECT_TRUE(cmd.warm.has_value());
    if (!cmd.warm)
        return {};
    ProcessRunner runner;
    RunOptions options;
    options.input_pipe = true;
    EXPECT_TRUE(runner.start(cmd.program, cmd.warm->args, options));
    EXPECT_TRUE(runner.send_input(cmd.warm->input));
    ProcessResult r = runner.wait(60000);
    EXPECT_TRUE(r.ok()) << r.last_error_line().toStdString() << "\n" << cmd.warm->input.toStdString();
    return r.out;
}

QByteArray probe_json(const char* format, const char* start, const char* streams) {
    return QStringLiteral(R"({"format": {"format_name": "%1", "start_time": "%2"}, "streams": [%3]})")
        .arg(format, start, streams)
        .toUtf8();
}

// The arguments after the program, with the media argument replaced by a marker.
QString args_text(const FfmpegCommand& cmd, const QString& media) {
    QStringList args = cmd.args;
    for (QString& a : args)
        if (a == QStringLiteral("file:") + media)
            a = "{path}";
    return args.join(' ');
}

} // namespace

TEST(PreviewCommands, SizesKeepAspectEvenAndNeverEnlarge) {
    struct Case {
        int w, h, limit, pw, ph;
    };
    for (const Case& c : std::vector<Case>{{1920, 1080, 960, 960, 540},
                                           {1080, 1920, 960, 540, 960},
                                           {1280, 720, 960, 960, 540},
                                           {640, 360, 960, 640, 360},
                                           {1920, 1080, 480, 480, 270},
                                           {3, 1, 960, 2, 2}}) {
        EXPECT_EQ(preview_size(c.w, c.h, c.limit), (PixelSize{c.pw, c.ph})) << c.w << "x" << c.h;
    }
    EXPECT_EQ(layer_size(3840, 2160, 960, 540, 1.0), (PixelSize{960, 540}));
    EXPECT_EQ(layer_size(3840, 2160, 960, 540, 1.5), (PixelSize{1920, 1080}));
    EXPECT_EQ(layer_size(1080, 1920, 960, 540, 1.0), (PixelSize{302, 540}));
    EXPECT_EQ(layer_size(640, 480, 960, 540, 2.0), (PixelSize{640, 480}));
    EXPECT_EQ(layer_size(0, 0, 960, 540, 2.0), (PixelSize{1920, 1080})); // unknown size: no cap
}

TEST(PreviewCommands, LayerChains) {
    Clip plain = clip_of(0, 2);
    EXPECT_EQ(_layer_chain(&plain, 960, 540, 30, false),
              "fps=30,scale=960:540:flags=fast_bilinear,setsar=1,format=bgr0");
    Clip fast = clip_of(0, 2, 2.0);
    EXPECT_EQ(_layer_chain(&fast, 960, 540, 30, false),
              "fps=15,scale=960:540:flags=fast_bilinear,setsar=1,settb=1/30,setpts=N,fps=30,format=bgr0");
    Clip back = clip_of(0, 2, 1.0, true);
    EXPECT_EQ(_layer_chain(&back, 320, 180, 25, false),
              "fps=25,scale=320:180:flags=fast_bilinear,setsar=1,reverse,tpad=stop_mode=clone:stop=4,settb=1/25,"
              "setpts=N,fps=25,format=bgr0");
    // A still never retimes, a video still's colour is interpolated to full size before any look, and an
    // image still keeps its alpha.
    EXPECT_EQ(_layer_chain(&fast, 160, 120, 0, false),
              "scale=160:120:flags=fast_bilinear,setsar=1,scale=flags=bicubic,format=yuv444p,format=bgr0");
    EXPECT_EQ(_layer_chain(&fast, 160, 120, 0, true), "scale=160:120:flags=fast_bilinear,setsar=1,format=rgba");
    Clip graded = clip_of(0, 2);
    graded.brightness = 0.2;
    const QString chain = _layer_chain(&graded, 160, 120, 30, false);
    EXPECT_TRUE(chain.startsWith("fps=30,scale=160:120:flags=fast_bilinear,setsar=1,")) << chain.toStdString();
    EXPECT_TRUE(chain.contains("eq=")) << chain.toStdString();
    EXPECT_TRUE(chain.endsWith(",format=bgr0"));
    // A graded still is graded on RGBA, then its colour halved and interpolated as the exported file's
    // is; the playback stream grades the decoded picture as it comes.
    const QString still = _layer_chain(&graded, 160, 120, 0, false);
    const qsizetype rgba = still.indexOf(",format=rgba,eq="), halved = still.indexOf(",format=yuv420p,");
    EXPECT_TRUE(rgba > 0 && halved > rgba) << still.toStdString();
    EXPECT_TRUE(still.endsWith(",format=yuv420p,scale=flags=bicubic,format=yuv444p,format=bgr0"))
        << still.toStdString();
    EXPECT_FALSE(chain.contains("rgba")) << chain.toStdString();
}

TEST(PreviewCommands, CommandLinesAndClamps) {
    TempDir dir;
    const QString video = make_video(dir.file("v.mp4"), 1.0, {160, 120}, 25);
    const QString image = make_image(dir.file("i.png"), {160, 120});
    EXPECT_EQ(args_text(layer_stream_cmd(video, -1, 0.01, 160, 120, 25), video),
              "-v error -nostdin -ss 0.000 -t 0.050 -probesize 5M -analyzeduration 1M -i {path} -an -sn -vf "
              "fps=25,scale=160:120:flags=fast_bilinear,setsar=1,format=bgr0 -pix_fmt bgr0 -f rawvideo -");
    EXPECT_TRUE(args_text(layer_stream_cmd(video, 0.5, 1, 160, 120, 25, nullptr, 7), video)
                    .contains("format=bgr0 -frames:v 7 -pix_fmt bgr0"));
    EXPECT_EQ(args_text(layer_still_cmd(video, "video", 0.25, 80, 60), video),
              "-v error -nostdin -ss 0.250 -i {path} -an -sn -frames:v 1 -vf "
              "scale=80:60:flags=fast_bilinear,setsar=1,scale=flags=bicubic,format=yuv444p,format=bgr0 -pix_fmt bgr0 "
              "-f rawvideo -");
    EXPECT_EQ(args_text(layer_still_cmd(image, "image", 3, 80, 60), image),
              "-v error -nostdin -i {path} -an -sn -frames:v 1 -vf "
              "scale=80:60:flags=fast_bilinear,setsar=1,format=rgba -pix_fmt rgba -f rawvideo -");
    EXPECT_EQ(args_text(audio_stream_cmd(video, 0.5, 1.25, 0.5, 44100, 1, 2.0, true), video),
              "-v error -nostdin -ss 0.500 -t 1.250 -probesize 5M -analyzeduration 1M -i {path} -vn -sn -af "
              "areverse,atempo=2,volume=0.5 -ac 1 -ar 44100 -f s16le -");
    const QString faded =
        args_text(audio_stream_cmd(video, 0, 1, 1, 48000, 2, 1, false, AudioFade{0.5, 0, 2, 0}), video);
    EXPECT_TRUE(faded.contains("-af volume=1,")) << faded.toStdString();
    // A path FFmpeg must not open (missing file, relative name) is refused rather than handed over.
    EXPECT_THROW(layer_stream_cmd(dir.file("gone.mp4"), 0, 1, 160, 120, 25), FfmpegError);
    EXPECT_THROW(audio_stream_cmd("-i.wav", 0, 1), FfmpegError);
}

// Playback starts its sound streams on the interface thread: asking FFmpeg what its "afade" can do
// there stalls the start, so it is asked only for a fade entered part-way, which needs the answer.
TEST(PreviewCommands, SoundStartsAskFfmpegOnlyForAFadeEnteredPartWay) {
    TempDir dir;
    const QString video = make_video(dir.file("v.mp4"), 1.0, {160, 120}, 25);
    const QString log = dir.file("asked.log");
    const QString stand_in = write_script(dir.file("ffmpeg"), QStringLiteral("echo \"$*\" >> '%1'").arg(log));
    EnvGuard ffmpeg("QUORVEL_FFMPEG", stand_in);
    audio_stream_cmd(video, 0, 1);
    audio_stream_cmd(video, 0, 1, 1, 48000, 2, 1, false, AudioFade{0.5, 0.5, 2, 0});
    audio_stream_cmd(video, 1, 1, 1, 48000, 2, 1, false, AudioFade{0.5, 0.5, 2, 1.0});
    EXPECT_FALSE(QFileInfo::exists(log));
    audio_stream_cmd(video, 0.25, 1, 1, 48000, 2, 1, false, AudioFade{0.5, 0, 2, 0.25});
    QFile asked(log);
    ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
    EXPECT_TRUE(asked.readAll().contains("filter=afade"));
}

TEST(PreviewCommands, ReversePieces) {
    Clip c = clip_of(1.0, 2.5, 1.0, true); // source window 1..3.5
    std::vector<ReverseChunk> p = reverse_chunks(c, 0, 1.0, 30.0);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(*p[0].frames, 30);
    EXPECT_EQ(*p[1].frames, 30);
    EXPECT_EQ(*p[2].frames, 15);
    EXPECT_NEAR(p[0].src_lo, 2.5, 1e-9);
    EXPECT_NEAR(p[0].src_hi, 3.5, 1e-9);
    EXPECT_NEAR(p[1].src_lo, 1.5, 1e-9);
    EXPECT_NEAR(p[2].src_lo, 1.0, 1e-9);
    EXPECT_NEAR(p[2].src_hi, 1.5, 1e-9);

    p = reverse_chunks(c, 2.4, 1.0, 30.0);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(*p[0].frames, 3);

    Clip early = clip_of(0.0, 2.0, 1.5, true); // top 3: the last piece would reach below 0
    p = reverse_chunks(early, 0, 1.0);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_FALSE(p[0].frames.has_value());
    EXPECT_NEAR(p[1].src_lo, 0.0, 1e-9);
    EXPECT_NEAR(p[1].src_hi, 1.5, 1e-9);
    EXPECT_TRUE(reverse_chunks(c, 5.0).empty());
}

// At 30 frames per second most frame times are no whole milliseconds; a still asked for at a frame's
// own time shows that frame, the same one a time just after the frame before it gives.
TEST(PreviewCommands, AStillAtAFramesTimeShowsThatFrame) {
    TempDir dir;
    const QString video = make_video(dir.file("v30.mp4"), 0.5, {64, 48}, 30, 0.0);
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const QByteArray at_frame = run_cmd(layer_still_cmd(video, "video", n / 30.0, 64, 48));
        const QByteArray after_previous = run_cmd(layer_still_cmd(video, "video", (n - 1) / 30.0 + 0.01, 64, 48));
        ASSERT_EQ(at_frame.size(), 64 * 48 * 4);
        EXPECT_EQ(at_frame, after_previous);
    }
}

TEST(PreviewCommands, RealFfmpegGivesTheRawFormats) {
    TempDir dir;
    const QString video = make_video(dir.file("v.mp4"), 1.0, {160, 120}, 25);
    const QString audio = make_audio(dir.file("a.wav"), 1.0, 440.0);
    // A PNG with a transparent half.
    QImage png(64, 48, QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x)
            png.setPixel(x, y, qRgba(255, 0, 0, 255));
    ASSERT_TRUE(png.save(dir.file("alpha.png")));

    EXPECT_EQ(run_cmd(layer_stream_cmd(video, 0.2, 0.4, 80, 60, 25)).size(), 10 * 80 * 60 * PREVIEW_BPP);
    EXPECT_EQ(run_cmd(layer_stream_cmd(video, 0, 1, 80, 60, 25, nullptr, 4)).size(), 4 * 80 * 60 * PREVIEW_BPP);
    Clip back = clip_of(0, 1, 1.0, true);
    for (const ReverseChunk& piece : reverse_chunks(back, 0, 0.6, 25.0)) {
        QByteArray raw = run_cmd(
            layer_stream_cmd(video, piece.src_lo, piece.src_hi - piece.src_lo, 80, 60, 25, &back, piece.frames));
        EXPECT_EQ(raw.size(), *piece.frames * 80 * 60 * PREVIEW_BPP);
    }

    QByteArray still = run_cmd(layer_still_cmd(video, "video", 0.5, 80, 60));
    ASSERT_EQ(still.size(), 80 * 60 * 4);
    QByteArray rgba = run_cmd(layer_still_cmd(dir.file("alpha.png"), "image", 0, 64, 48));
    ASSERT_EQ(rgba.size(), 64 * 48 * 4);
    const auto* px = reinterpret_cast<const unsigned char*>(rgba.constData());
    EXPECT_GT(px[0], 200); // red, opaque on the left
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[63 * 4 + 3], 0); // transparent on the right

    QByteArray pcm = run_cmd(audio_stream_cmd(audio, 0.25, 0.5, 0.5));
    EXPECT_NEAR(pcm.size(), 0.5 * 48000 * 2 * 2, 2 * 2 * 48); // within a millisecond
    double peak = 0;
    for (int i = 0; i + 1 < pcm.size(); i += 2) {
        qint16 s;
        std::memcpy(&s, pcm.constData() + i, 2);
        peak = std::max(peak, std::fabs(s / 32768.0));
    }
    EXPECT_GT(peak, 0.02);
    QByteArray mono = run_cmd(audio_stream_cmd(audio, 0, 0.5, 1, 22050, 1, 2.0));
    EXPECT_NEAR(mono.size(), 0.25 * 22050 * 2, 2 * 300); // atempo trims a few milliseconds
}

TEST(WarmGraphs, FactsAdmitOnlyFilesTheSourceFiltersReadAsInputDoes) {
    const char* picture = R"({"codec_type": "video", "time_base": "1/15360"})";
    const char* sound = R"({"codec_type": "audio", "time_base": "1/48000", "sample_rate": "48000"})";
    const QString both = QStringLiteral("%1, %2").arg(picture, sound);
    struct Case {
        QByteArray json;
        bool picture;
        bool sound;
    };
    const std::vector<Case> cases = {
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "0.000000", both.toUtf8()), true, true},
        // Started late (FFmpeg subtracts the start; the source filters do not).
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "1.443444", both.toUtf8()), false, false},
        // Another demuxer seeks otherwise.
        {probe_json("matroska,webm", "0.000000", both.toUtf8()), false, false},
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "0.000000", QStringLiteral("%1, %1, %2").arg(picture, sound).toUtf8()),
         false, true},
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "0.000000",
                    R"({"codec_type": "video", "time_base": "1/15360",
                        "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]})"),
         false, false},
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "0.000000",
                    R"({"codec_type": "audio", "time_base": "1/44100", "sample_rate": "48000"})"),
         false, false},
        {"not json", false, false},
    };
    for (const Case& c : cases) {
        const MovieFacts facts = movie_facts_from_json(c.json);
        EXPECT_EQ(facts.picture, c.picture) << c.json.toStdString();
        EXPECT_EQ(facts.sound, c.sound) << c.json.toStdString();
    }
    EXPECT_EQ(movie_facts_from_json(cases[0].json).picture_tb_den, 15360);
}

// The warm form must give exactly the bytes of the cold command: which frame at which time, its colour
// and size, and the same samples. The folder name holds every character that means something in a
// filter graph.
TEST(WarmGraphs, WarmRunsGiveTheColdCommandsBytes) {
    TempDir tmp;
    const QString folder = tmp.file(QStringLiteral("it's, [a]; b:c"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString video = make_video(folder + QStringLiteral("/v.mp4"), 3.0, {160, 120}, 30, 440.0);
    EXPECT_FALSE(movie_facts(video).has_value());
    EXPECT_FALSE(layer_stream_cmd(video, 0.5, 1.0, 96, 72, 30).warm.has_value()); // facts not learned yet
    learn_movie_facts(video);
    ASSERT_TRUE(movie_facts(video) && movie_facts(video)->picture && movie_facts(video)->sound);

    Clip graded = clip_of(0, 3);
    graded.brightness = 0.2;
    const Clip fast = clip_of(0, 1.5, 2.0);
    const Clip back = clip_of(0, 3, 1.0, true);
    struct Case {
        const char* name;
        FfmpegCommand cmd;
    };
    const std::vector<Case> cases = {
        {"from the start", layer_stream_cmd(video, 0.0, 1.0, 96, 72, 30)},
        {"between frames", layer_stream_cmd(video, 1.013, 0.4, 96, 72, 30, &graded)},
        {"to the end", layer_stream_cmd(video, 2.9, 0.3, 96, 72, 30)},
        {"past the end", layer_stream_cmd(video, 2.95, 1.0, 96, 72, 30)},
        {"faster", layer_stream_cmd(video, 1.0, 2.0, 96, 72, 30, &fast)},
        {"reversed piece", layer_stream_cmd(video, 2.0, 1.0, 96, 72, 30, &back, 30)},
        {"still", layer_still_cmd(video, "video", 1.5, 96, 72)},
        {"still colour feed", layer_stream_cmd(video, 0.5, 0.5, 96, 72, 30, nullptr, std::nullopt, true)},
        {"one decoder thread", layer_stream_cmd(video, 1.013, 1.0, 96, 72, 30, nullptr, std::nullopt, false, 1)},
        {"sound", audio_stream_cmd(video, 0.513, 1.0, 0.5, 44100, 2)},
        {"sound to the end", audio_stream_cmd(video, 2.5, 2.0, 1.0, 48000, 1)},
        {"sound faded and faster",
         audio_stream_cmd(video, 1.0, 1.5, 1.0, 48000, 2, 1.5, false, AudioFade{0.3, 0.3, 1.0, 0.1})},
        {"sound reversed", audio_stream_cmd(video, 1.0, 1.0, 1.0, 48000, 2, 1.0, true)},
    };
    for (const Case& c : cases) {
        const QByteArray cold = run_cmd(c.cmd);
        EXPECT_FALSE(cold.isEmpty()) << c.name;
        EXPECT_TRUE(run_warm(c.cmd) == cold) << c.name;
    }
}

// A sound decoder names its codec's decoder as the only one FFmpeg may open while it learns the file's
// format, so the picture is not decoded for it. A codec whose first decoder has another name (MP3's is
// "mp3float") must not be named: the sound would not open at all.
TEST(WarmGraphs, SoundDecodersOpenOnlyTheSoundsDecoderAndGiveTheSameSamples) {
    TempDir tmp;
    struct Case {
        const char* encoder;
        const char* file;
        bool named;
    };
    const std::vector<Case> cases = {
        {"aac", "aac.mp4", true},         {"alac", "alac.mp4", true}, {"flac", "flac.mp4", true},
        {"libopus", "opus.mp4", true},    {"ac3", "ac3.mp4", true},   {"pcm_s16le", "pcm.mov", true},
        {"libmp3lame", "mp3.mp4", false},
    };
    for (const Case& c : cases) {
        const QString path = tmp.file(c.file);
        ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=1", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:d=1", "-c:v", "libx264", "-c:a", c.encoder,
                                "-strict", "-2", path}))
            << c.encoder;
        learn_movie_facts(path);
        const FfmpegCommand cmd = audio_stream_cmd(path, 0.25, 0.5, 1.0, 48000, 2);
        ASSERT_TRUE(cmd.warm.has_value()) << c.encoder;
        EXPECT_EQ(cmd.warm->input.contains("codec_whitelist"), c.named) << c.encoder;
        const QByteArray cold = run_cmd(cmd);
        EXPECT_FALSE(cold.isEmpty()) << c.encoder;
        EXPECT_TRUE(run_warm(cmd) == cold) << c.encoder;
    }
}

TEST(WarmGraphs, FilesTheSourceFiltersWouldReadOtherwiseKeepTheirColdCommand) {
    TempDir tmp;
    // MPEG-TS starts at 1.4 s: "-ss" counts from there, a source filter would not.
    const QString late = tmp.file("late.ts");
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=1", "-c:v", "mpeg2video", late}));
    const QString image = make_image(tmp.file("p.png"));
    learn_movie_facts(late);
    learn_movie_facts(image);
    EXPECT_FALSE(layer_stream_cmd(late, 0.5, 0.5, 96, 72, 30).warm.has_value());
    EXPECT_FALSE(layer_still_cmd(image, "image", 0, 96, 72).warm.has_value());
    // A file replaced since its facts were learned is learned anew before it runs warm.
    const QString video = make_video(tmp.file("v.mp4"), 1.0, {160, 120}, 30, 0);
    learn_movie_facts(video);
    ASSERT_TRUE(layer_stream_cmd(video, 0, 0.5, 96, 72, 30).warm.has_value());
    ASSERT_TRUE(
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=2", "-c:v", "mpeg4", "-f", "matroska", video}));
    EXPECT_FALSE(layer_stream_cmd(video, 0, 0.5, 96, 72, 30).warm.has_value());
}

// The store is how a file seen in an earlier run skips its probe: what it holds for a file that is still
// the same is taken in without running ffprobe; an entry for a file changed since, or one that is not
// whole, is not; and what a probe learns is written to it.
TEST(WarmGraphs, TheFactsStoreCarriesFactsToTheNextRunWhileTheFileStaysTheSame) {
    TempDir tmp;
    const QString seen = make_video(tmp.file("seen.mp4"), 1.0, {160, 120}, 30, 440.0);
    const QString changed = make_video(tmp.file("changed.mp4"), 1.0, {160, 120}, 30, 0);
    const QString torn = make_video(tmp.file("torn.mp4"), 1.0, {160, 120}, 30, 0);
    const QString probed = make_video(tmp.file("probed.mp4"), 1.0, {160, 120}, 30, 440.0);
    auto entry = [](const QString& path, qint64 size_change) {
        const QFileInfo info(path);
        Json item = json_map(9);
        json_put(item, "path", utf8(path));
        json_put(item, "size", info.size() + size_change);
        json_put(item, "modified_ms", info.lastModified().toMSecsSinceEpoch());
        json_put(item, "picture", true);
        json_put(item, "picture_tb_num", 1);
        json_put(item, "picture_tb_den", 12345); // no probe gives this: only the store can have
        json_put(item, "sound", true);
        json_put(item, "sample_rate", 44100);
        json_put(item, "sound_codec", "aac");
        return item;
    };
    Json broken = entry(torn, 0);
    broken["picture_tb_den"] = "many";
    Json root = json_map(2);
    json_put(root, "version", 2);
    json_put(root, "files", Json::array({entry(seen, 0), entry(changed, 1), broken}));
    const QString store = tmp.file("facts.json");
    atomic_write_text(store, write_json(root, JsonStyle::Compact));

    keep_movie_facts_in(store);
    ASSERT_TRUE(movie_facts(seen).has_value());
    EXPECT_EQ(movie_facts(seen)->picture_tb_den, 12345);
    EXPECT_EQ(movie_facts(seen)->sample_rate, 44100);
    EXPECT_EQ(movie_facts(seen)->sound_codec, "aac");
    EXPECT_FALSE(movie_facts(changed).has_value());
    EXPECT_FALSE(movie_facts(torn).has_value());

    learn_movie_facts(probed);
    save_movie_facts();
    keep_movie_facts_in(QString());
    const Json written = parse_json(read_file_bytes(store));
    ASSERT_TRUE(written["files"].is_array());
    const Json& last = written["files"].back();
    EXPECT_EQ(qstr(last["path"].get<std::string>()), probed);
    EXPECT_EQ(last["picture_tb_den"], movie_facts(probed)->picture_tb_den);
    EXPECT_EQ(last["size"], QFileInfo(probed).size());

    // A store that is not the store's text is no harm: it starts empty.
    const QString odd = tmp.file("odd.json");
    atomic_write_text(odd, "{\"version\": 1, \"files\": 7}");
    keep_movie_facts_in(odd);
    keep_movie_facts_in(QString());
    EXPECT_TRUE(movie_facts(seen).has_value()); // what this run knows stays known
}
