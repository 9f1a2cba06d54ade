// The export command as text: the worked 1080p example exactly, and the rules that decide inputs,
// layer order, delays, holds, encoders and the sound map.
#include "core/ffmpeg_tools.h"
#include "core/ffmpeg_tools/export_command.h"
#include "core/project.h"
#include "project_test_helpers.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QSize>

#include <gtest/gtest.h>

namespace qv {
namespace {

// A media record whose file exists (the builder refuses names that are not regular files); the
// contents are never read here.
QString put_media(Project& p, test::TempDir& dir, const QString& name, const QString& kind, bool audio,
                  QSize size = {1920, 1080}) {
    // The size, length and sound flag recorded here are made up: the file holds one byte, so the
    // builder can only go by this record. Sixty seconds leaves room for each clip window used
    // below, and the returned id is what put_clip takes to refer to the media.
    const QString path = dir.file(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    MediaItem m;
    m.path = path;
    m.kind = kind;
    m.duration = 60;
    m.has_audio = audio;
    m.width = size.width();
    m.height = size.height();
    m.fps = 30;
    return p.add_media(m)->id;
}

// Gives the argument that follows the nth occurrence of a flag, counting from zero. Both a missing
// flag and a flag at the very end yield an empty string, so a text search in the result then fails
// instead of reading past the list.
QString arg_after(const QStringList& argv, const QString& flag, int nth = 0) {
    int at = -1;
    // Each round searches from just after the previous hit; starting at -1 makes the first search
    // begin at index 0. With nth = 1 the second "-i" is found.
    for (int k = 0; k <= nth; ++k) {
        at = argv.indexOf(flag, at + 1);
        if (at < 0)
            return {};
    }
    return at + 1 < argv.size() ? argv[at + 1] : QString();
}

TEST(ExportCommand, WorkedExampleExactly) {
    // The set of filters noted as missing outlives a single test and changes the graph that is
    // built, so it is cleared before the text is compared exactly.
    reset_missing_filters();
    test::TempDir dir;
    Project p(1920, 1080, 30);
    const QString m = put_media(p, dir, "clip.mp4", "video", true);
    // The clip sits on row 1 from 0 s for 5 s and starts 2 s into its source. That gives "-ss 2 -t
    // 5" before the input and the window between(t,0,5) in the reference overlay.
    test::put_clip(p, m, 1, 0, 5, 2);
    const QString out = dir.file("out.mp4");
    const QString media = QStringLiteral("file:") + dir.file("clip.mp4");
    const QString reference_graph =
        "color=c=0x000000:s=1920x1080:r=30:d=5,format=yuv420p[base];[0:v]fps=30,scale=1920:1080:force_original_"
        "aspect_ratio=decrease,setsar=1,format=rgba,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black@0,setpts=PTS-"
        "STARTPTS+0/TB[v0];[0:a]aresample=48000,aformat=channel_layouts=stereo,volume=1,adelay=0|0[a0];[base][v0]"
        "overlay=format=yuv420:enable='between(t,0,5)'[o0];[o0]format=yuv420p[vout];[a0]anull[aout]";
    // The direct graph leaves out the RGBA conversion, the background and the overlay: the picture has
    // the canvas's shape and no alpha, so it stays in the decoder's YUV and, covering the whole timeline,
    // is the frame by itself (padded onto the background only if the file is not the size it was probed at).
    const QString direct_graph =
        "[0:v]fps=30,scale=1920:1080:force_original_aspect_ratio=decrease,setsar=1,pad=1920:1080:(ow-iw)/2:(oh-"
        "ih)/2:color=0x000000,setpts=PTS-STARTPTS+0/TB[v0];[0:a]aresample=48000,aformat=channel_layouts=stereo,"
        "volume=1,adelay=0|0[a0];[v0]format=yuv420p[vout];[a0]anull[aout]";
    for (const auto& [form, graph] :
         {std::pair{GraphForm::reference, reference_graph}, std::pair{GraphForm::direct, direct_graph}}) {
        const ExportCommand cmd = build_export_command(p, out, DEFAULT_FORMAT, DEFAULT_QUALITY, {}, {}, {}, form);
        // The line is split at spaces while the paths and the graph are still placeholder words.
        // They are put in afterwards, so a space in the temporary folder's path cannot break one
        // argument into two.
        QStringList expected =
            QString("-y -v error -nostdin -ss 2 -t 5 -i MEDIA -filter_complex GRAPH -map [vout] -map "
                    "[aout] -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 23 -c:a aac -b:a 192k "
                    "-movflags +faststart -r 30 -t 5 -progress pipe:1 -nostats -f mp4 OUT")
                .split(' ');
        expected.prepend(*ffmpeg_path());
        expected.replace(expected.indexOf("MEDIA"), media);
        expected.replace(expected.indexOf("GRAPH"), graph);
        expected.replace(expected.indexOf("OUT"), QStringLiteral("file:") + out);
        EXPECT_EQ(cmd.argv, expected);
        EXPECT_TRUE(cmd.warnings.isEmpty());
        // The total is the end of the timeline, 0 + 5 s, and not the 60 s of the media.
        EXPECT_DOUBLE_EQ(cmd.total, 5.0);
    }
}

TEST(ExportCommand, FailuresAreWorded) {
    test::TempDir dir;
    Project empty;
    // FAIL after the call catches a build that returns normally; without it the test would pass
    // when nothing is thrown.
    try {
        build_export_command(empty, dir.file("o.mp4"));
        FAIL();
    } catch (const FfmpegError& e) {
        EXPECT_STREQ(e.what(), "The timeline is empty.");
    }
    // The title clip is added as a bare record and no title images are handed to the builder. The
    // timeline is therefore not empty, and the error has to be the one about the missing image.
    Project titled;
    Clip c;
    c.id = "t1";
    c.track = 0;
    c.duration = 2;
    c.title = Json::object({{"text", "Hi"}});
    titled.add_clip_record(c);
    try {
        build_export_command(titled, dir.file("o.mp4"));
        FAIL();
    } catch (const FfmpegError& e) {
        EXPECT_STREQ(e.what(), "A title has not been rendered to an image for export.");
    }
}

TEST(ExportCommand, LowerLayerFirstDelaysRoundToEvenAndOddNamesStayFileNames) {
    reset_missing_filters();
    test::TempDir dir;
    // An odd canvas, because yuv420p shares each colour sample between two columns and two rows
    // and needs even sides. The graph must say 1920x1080, each side taken down by one.
    Project p(1921, 1081, 25);
    const QString top = put_media(p, dir, "-top.mp4", "video", true);
    const QString low = put_media(p, dir, "low's,[x];.mp4", "video", true);
    // Both starts fall on half a millisecond, where the way of rounding shows. 1234.5 ms becomes
    // 1234 and 1.5 ms becomes 2, the even neighbour each time; rounding halves up would give 1235,
    // and cutting off would give 1.
    test::put_clip(p, top, 0, 1.2345, 2);
    test::put_clip(p, low, 1, 0.0015, 3);
    const ExportCommand cmd = build_export_command(p, dir.file("-out.mp4"));
    const QString graph = arg_after(cmd.argv, "-filter_complex");
    // The lower row's clip is input 0 and is overlaid first.
    EXPECT_EQ(arg_after(cmd.argv, "-i", 0), "file:" + dir.file("low's,[x];.mp4"));
    // Row 0 was placed first but comes second among the inputs, since the order follows the layers
    // from the bottom up and not the order of adding.
    EXPECT_EQ(arg_after(cmd.argv, "-i", 1), "file:" + dir.file("-top.mp4"));
    EXPECT_TRUE(graph.contains("[base][v0]overlay=format=yuv420:enable='between(t,0.0015,3.0015)'[o0];"
                               "[o0][v1]overlay=format=yuv420:enable='between(t,1.2345,3.2345)'[o1]"))
        << qPrintable(graph);
    EXPECT_TRUE(graph.contains("adelay=2|2[a0]"));
    EXPECT_TRUE(graph.contains("adelay=1234|1234[a1]"));
    EXPECT_TRUE(graph.contains("s=1920x1080:r=25"));
    // normalize=0 keeps each clip at its own volume; by default amix scales its inputs down
    // according to how many there are. duration=longest lets the mix run until the last clip has
    // ended.
    EXPECT_TRUE(graph.contains("[a0][a1]amix=inputs=2:normalize=0:duration=longest[aout]"));
    EXPECT_EQ(cmd.argv.last(), "file:" + dir.file("-out.mp4"));
}

TEST(ExportCommand, WithoutAdelayTheDelayIsSilenceAndConcat) {
    reset_missing_filters();
    // The filter's name is picked out of FFmpeg's own error line and remembered, so that the next
    // build avoids it. The assertion stops the test here if the line is not recognised, because
    // the graph below would then still use adelay.
    ASSERT_EQ(note_missing_filter("No such filter: 'adelay'"), QString("adelay"));
    test::TempDir dir;
    Project p;
    const QString m = put_media(p, dir, "a.mp4", "video", true);
    test::put_clip(p, m, 1, 0, 1);
    test::put_clip(p, m, 1, 1.5, 1);
    const QString graph = arg_after(build_export_command(p, dir.file("o.mp4")).argv, "-filter_complex");
    // Cleared as soon as the graph is in hand, so that a failing check below cannot leave adelay
    // marked as missing for the tests that follow.
    reset_missing_filters();
    // A clip that starts at 0 needs no delay, so its chain simply ends at the volume and no
    // silence is put before it.
    EXPECT_TRUE(graph.contains("[0:a]aresample=48000,aformat=channel_layouts=stereo,volume=1[a0]"))
        << qPrintable(graph);
    // The second clip starts at 1.5 s, so 1.5 s of silence is joined in front of it. Both parts go
    // through the same aformat first, because concat needs equal sample format, rate and channel
    // layout on all its segments.
    EXPECT_TRUE(graph.contains(
        "[1:a]aresample=48000,aformat=channel_layouts=stereo,volume=1,aformat=sample_fmts=fltp:sample_rates=48000:"
        "channel_layouts=stereo[ar1];anullsrc=r=48000:cl=stereo:d=1.5,aformat=sample_fmts=fltp:sample_rates=48000:"
        "channel_layouts=stereo[as1];[as1][ar1]concat=n=2:v=0:a=1[a1]"));
}

TEST(ExportCommand, AWindowPlayedTwiceAtOnceIsDecodedOnce) {
    reset_missing_filters();
    test::TempDir dir;
    Project p;
    const QString m = put_media(p, dir, "a.mp4", "video", true);
    test::put_clip(p, m, 1, 0, 2);
    test::put_clip(p, m, 1, 2.5, 2); // the same window later: an input of its own
    // This clip plays the same two source seconds at the same time as the first one, but on the
    // upper row and at 0.4 size. It can therefore share the first clip's input.
    Clip* pip = test::put_clip(p, m, 0, 0, 2);
    pip->scale = 0.4;
    const QStringList argv = build_export_command(p, dir.file("o.mp4")).argv;
    // Three clips but two inputs: the pair that starts at 0 shares one, and the clip at 2.5 s has
    // the other.
    EXPECT_EQ(argv.count("-i"), 2);
    const QString graph = arg_after(argv, "-filter_complex");
    // The copies are labelled by input and clip number: i0v0 and i0v2 are input 0 for clips 0 and
    // 2. Clip 1 reads [1:v] directly, as nothing else uses its input.
    EXPECT_TRUE(graph.contains("[0:v]split=2[i0v0][i0v2];[0:a]asplit=2[i0a0][i0a2]")) << qPrintable(graph);
    EXPECT_TRUE(graph.contains("[i0v0]fps=30,"));
    EXPECT_TRUE(graph.contains("[1:v]fps=30,"));
    // 0.4 of 1920x1080 is 768x432, so each copy is scaled for its own clip after the split.
    EXPECT_TRUE(graph.contains("[i0v2]setpts=PTS-STARTPTS,fps=30,scale=768:432"));
    EXPECT_TRUE(graph.contains("[i0a2]aresample=48000"));
    // Sharing an input must not lose a sound: all three clips still reach the mix.
    EXPECT_TRUE(graph.contains("[a0][a1][a2]amix=inputs=3"));
    // The reference graph reads every clip on its own.
    const QStringList reference =
        build_export_command(p, dir.file("o.mp4"), DEFAULT_FORMAT, DEFAULT_QUALITY, {}, {}, {}, GraphForm::reference)
            .argv;
    EXPECT_EQ(reference.count("-i"), 3);
}

// Whole-frame videos that follow each other on a layer become one stream: no canvas under them and no
// full-frame blend per clip, only the dissolve's own frames take an alpha plane. A clip off the frame
// grid keeps its own overlay.
TEST(ExportCommand, ARowOfWholeFramesIsOneStream) {
    test::TempDir dir;
    // At 30 frames a second, 2.0 s is frame 60 exactly, while 2.01 s is frame 60.3. The second
    // start also leaves a gap of 0.01 s after the first clip, and that row must not be joined.
    const struct {
        double second_start;
        bool joined;
    } rows[] = {{2.0, true}, {2.01, false}};
    for (const auto& row : rows) {
        Project p;
        const QString m = put_media(p, dir, "a.mp4", "video", false);
        test::put_clip(p, m, 1, 0, 2);
        test::put_clip(p, m, 1, row.second_start, 2);
        // The third clip follows the second without a gap in both cases, so its fade has a
        // neighbour to work with and only the second clip's start differs.
        Clip* third = test::put_clip(p, m, 1, row.second_start + 2, 2);
        ASSERT_TRUE(p.set_transition(third->id, QString("fade"), 0.5));
        test::put_clip(p, m, 0, 1, 2)->scale = 0.4;
        const QString graph = arg_after(build_export_command(p, dir.file("o.mp4")).argv, "-filter_complex");
        EXPECT_EQ(graph.contains("concat=n=3:v=1:a=0"), row.joined) << qPrintable(graph);
        // A graph that opens with a color source has a background canvas under the clips; the
        // joined row covers the frame by itself and needs none.
        EXPECT_EQ(graph.startsWith("color="), !row.joined) << qPrintable(graph);
        if (row.joined) {
            EXPECT_EQ(graph.count("format=yuva420p"), 1) << qPrintable(graph);
            EXPECT_EQ(graph.count("overlay="), 2) << qPrintable(graph); // the dissolve and the small picture
        }
    }
}

TEST(ExportCommand, ImageBeforeATransitionIsReadLongerWithoutTpad) {
    test::TempDir dir;
    Project p;
    const QString img = put_media(p, dir, "a.png", "image", false);
    const QString vid = put_media(p, dir, "b.mp4", "video", false);
    // The image lasts from 3 to 7 s and the video follows at 7 s with a one-second fade. The image
    // must stay visible underneath until 8 s, which makes 4 + 1 = 5 s to read.
    test::put_clip(p, img, 1, 3, 4);
    Clip* next = test::put_clip(p, vid, 1, 7, 3);
    ASSERT_TRUE(p.set_transition(next->id, QString("fade"), 1.0));
    const ExportCommand cmd = build_export_command(p, dir.file("o.mp4"));
    const QString joined = cmd.argv.join(' ');
    // A looped still can be read for as long as needed, so the extra second comes from "-t 5" on
    // the input and no filter has to repeat a last frame.
    EXPECT_TRUE(joined.contains("-itsoffset 3 -loop 1 -framerate 30 -t 5 -i file:")) << qPrintable(joined);
    EXPECT_FALSE(joined.contains("tpad"));
    EXPECT_TRUE(joined.contains("[0:v]setpts=PTS-STARTPTS,fps=30,"));
    EXPECT_TRUE(joined.contains("enable='between(t,3,8)'"));
    // No sound anywhere: no audio map and no audio codec.
    EXPECT_FALSE(cmd.argv.contains("[aout]"));
    EXPECT_FALSE(cmd.argv.contains("-c:a"));
}

TEST(ExportCommand, EncodersPerFormatQualityAndGpu) {
    test::TempDir dir;
    Project p;
    const QString m = put_media(p, dir, "a.mp4", "video", true);
    test::put_clip(p, m, 1, 0, 2);
    // Returns the arguments after the one that is exactly "[aout]", the value of the last -map.
    // The graph contains that text too, but it is a single longer argument and does not match. The
    // clip must have sound, or the label is absent and the whole command comes back.
    auto tail = [&](const QString& fmt, const QString& q, std::optional<QString> gpu) {
        const QStringList argv = build_export_command(p, dir.file("o"), fmt, q, {}, {}, gpu).argv;
        return argv.mid(argv.indexOf("[aout]") + 1).join(' ');
    };
    const QString nv = QString::fromLatin1(GPU_ENCODERS.front().name);
    struct Case {
        QString fmt, quality;
        std::optional<QString> gpu;
        QString starts;
    };
    // The WebM and ProRes cases pass a GPU encoder as well and must still get their software
    // encoder. In the last case the trailing "-c:a" proves that nothing stands between the GPU
    // arguments and the audio codec.
    const std::vector<Case> cases = {
        {"MP4 (H.264 + AAC)", "Draft (fastest)", std::nullopt,
         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -crf 28 -c:a aac -b:a 192k -movflags +faststart -r 30"},
        {"WebM (VP9 + Opus)", "High", nv,
         "-c:v libvpx-vp9 -b:v 0 -row-mt 1 -deadline good -cpu-used 4 -pix_fmt yuv420p -crf 18 -c:a libopus -b:a "
         "160k -r 30"},
        {"MOV (ProRes 422)", "Low", nv,
         "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -qscale:v 9 -c:a pcm_s16le -r 30"},
        {"MP4 (H.264 + AAC)", "Medium", nv, (gpu_video_args(nv, 23) + QStringList{"-c:a"}).join(' ')},
    };
    for (const Case& c : cases) {
        const QString t = tail(c.fmt, c.quality, c.gpu);
        EXPECT_TRUE(t.startsWith(c.starts)) << qPrintable(t);
    }
    // Medium passes its 23 through gpu_video_args, and the CPU encoder's -crf must not remain
    // beside it.
    EXPECT_FALSE(tail("MP4 (H.264 + AAC)", "Medium", nv).contains("-crf"));
}

TEST(ExportCommand, LongGraphsGoThroughAFile) {
    test::TempDir dir;
    Project p;
    const QString m = put_media(p, dir, "a.mp4", "video", true);
    // Forty clips of one second laid end to end, each with sound, make a graph too long to be
    // passed inline.
    for (int k = 0; k < 40; ++k)
        test::put_clip(p, m, 1, k * 1.0, 1.0);
    const QStringList argv = build_export_command(p, dir.file("o.mp4")).argv;
    EXPECT_FALSE(argv.contains("-filter_complex"));
    const QString file = arg_after(argv, "-filter_complex_script");
    // An empty name means the flag was not there; stopping here reports that instead of a missing
    // file. The graph file has to exist as soon as the command has been built.
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(QFile::exists(file));
}

} // namespace
} // namespace qv
