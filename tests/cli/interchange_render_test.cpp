// quorvel-cli interchange: the MLT XML document rendered by melt against the project's own export,
// frame by frame at chosen instants and by sound level over chosen windows.
#include "core/process_runner.h"
#include "core/project.h"
#include "support/cli.h"
#include "support/media.h"
#include "support/pictures.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QImage>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

// The canvas of both tests, and the layout frame_at() relies on: one RGB24 frame is 320 * 180 * 3
// = 172800 bytes.
constexpr int W = 320, H = 180, FPS = 30;

// Returns what ffmpeg writes to standard output. The options follow the input, so they shape the
// output, and they must name a raw format because "-" has no suffix to derive one from. A failed
// run is recorded without ending the test; the caller then gets whatever bytes arrived.
QByteArray decode(const QString& file, const QStringList& output) {
    RunOptions options;
    options.timeout_ms = 120000;
    QStringList args = {"-v", "error", "-nostdin", "-i", file};
    args += output;
    args << "-";
    const ProcessResult r = ProcessRunner::run(QStringLiteral("ffmpeg"), args, options);
    EXPECT_TRUE(r.ok()) << r.err_tail.toStdString();
    return r.out;
}

// Picks the frame on show at t, counting from 0. The small addend keeps a product such as 2.1 *
// 30, which rounding may leave just under 63, from falling back to frame 62.
QImage frame_at(const QByteArray& frames, double t) {
    const int bytes = W * H * 3;
    const int k = static_cast<int>(std::floor(t * FPS + 1e-6));
    // A time past the last whole frame gives a null image, which the caller must check for.
    if ((k + 1) * bytes > frames.size())
        return {};
    // The first QImage only borrows the buffer, with rows packed at W * 3 bytes. Converting to
    // another format makes a copy, so the result may outlive `frames`.
    return QImage(reinterpret_cast<const uchar*>(frames.constData()) + k * bytes, W, H, W * 3, QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}

// Root mean square of mono 48 kHz samples over [from, to), in dB below full scale.
double level_db(const QByteArray& pcm, double from, double to) {
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    // Both ends are clamped to the samples present, so a window past the end of the sound is empty
    // and counts as silence.
    const qsizetype a = std::min<qsizetype>(count, std::llround(from * 48000));
    const qsizetype b = std::min<qsizetype>(count, std::llround(to * 48000));
    double sum = 0.0;
    for (qsizetype i = a; i < b; ++i)
        sum += double(samples[i]) * samples[i];
    const double rms = b > a ? std::sqrt(sum / double(b - a)) / 32768.0 : 0.0;
    // The floor of 1e-6 keeps log10 away from zero and makes digital silence -120 dB.
    return 20.0 * std::log10(std::max(rms, 1e-6));
}

// Builds one project, renders it twice, by the tool's export and by melt from the interchange
// document, then decodes both files the same way and compares pictures and loudness. Levels are
// compared instead of samples, so small shifts in sample timing do not matter.
TEST(CliInterchange, MeltRendersWhatTheExportRenders) {
    if (QStandardPaths::findExecutable("melt").isEmpty())
        GTEST_SKIP() << "melt is not installed (scripts/install-deps.sh installs it)";
    test::TempDir dir;
    const QString a = test::make_video(dir.file("a.mp4"), 6.0, {W, H}, FPS, 0.0);
    // Twice the canvas in each direction, so both renderers have to scale this clip down.
    const QString b = test::make_video(dir.file("b.mp4"), 6.0, {640, 360}, FPS, 0.0);
    const QString picture = test::make_image(dir.file("p.png"), {160, 160}, "#30c060");
    const QString music = test::make_audio(dir.file("music.wav"), 6.0, 880.0);
    const QString voice = test::make_audio(dir.file("voice.wav"), 6.0, 330.0);

    Project project(W, H, FPS); // rows V2, V1, A1, A2
    project.put_media({"m1", a, "video", 6.0, W, H, double(FPS), false});
    project.put_media({"m2", b, "video", 6.0, 640, 360, double(FPS), false});
    project.put_media({"m3", picture, "image", 0.0, 160, 160, 0.0, false});
    project.put_media({"m4", music, "audio", 6.0, 0, 0, 0.0, true});
    project.put_media({"m5", voice, "audio", 6.0, 0, 0, 0.0, true});
    test::put_clip(project, "m1", 1, 0.0, 2.0, 1.0);                   // a cut
    Clip* dissolved = test::put_clip(project, "m2", 1, 2.0, 2.0, 0.5); // dissolves in from the cut
    dissolved->transition = Json{{"type", "fade"}, {"dur", 0.5}};
    // The clip before ends at 4.0 s, which leaves the row empty until 4.5 s. At double speed, 1.5
    // s on the timeline uses up 3 s of the source.
    Clip* fast = test::put_clip(project, "m1", 1, 4.5, 1.5, 0.0); // after a gap, at double speed
    fast->speed = 2.0;
    Clip* placed = test::put_clip(project, "m3", 0, 1.0, 2.5); // a placed picture above
    placed->scale = 0.4;
    placed->pos_x = 0.7;
    placed->pos_y = 0.3;
    placed->opacity = 0.8;
    Clip* bed = test::put_clip(project, "m4", 2, 0.0, 5.0);
    bed->volume = 0.5;
    bed->fade_in = 1.0;
    test::put_clip(project, "m5", 3, 2.0, 2.0);
    const QString project_path = dir.file("p.qvproj");
    project.save(project_path);

    const QString document = dir.file("cut.mlt");
    const test::CliResult written = test::run_cli({"interchange", project_path, document});
    ASSERT_EQ(written.exit_code, 0) << qPrintable(written.err);
    EXPECT_EQ(written.out.trimmed(), document);
    // Features that cannot be carried over are listed on standard error even when the exit code is
    // 0, so an empty stream shows that the whole project was translated.
    EXPECT_EQ(written.err, QString()) << "nothing here lacks a counterpart";

    const QString exported = dir.file("export.mov");
    const test::CliResult ours = test::run_cli({"export", project_path, exported, "--quality", "high"});
    ASSERT_EQ(ours.exit_code, 0) << qPrintable(ours.err);
    const QString rendered = dir.file("melt.mov");
    RunOptions options;
    options.timeout_ms = 120000;
    // A negative real_time makes melt render without dropping frames, here with two threads;
    // dropped frames would upset the comparison by time. terminate_on_pause ends the run when the
    // document has played out.
    const ProcessResult melt =
        ProcessRunner::run(QStringLiteral("melt"),
                           {"-silent", "-quiet", document, "-consumer", "avformat:" + rendered, "vcodec=prores_ks",
                            "acodec=pcm_s16le", "real_time=-2", "terminate_on_pause=1"},
                           options);
    ASSERT_TRUE(melt.ok()) << melt.err_tail.toStdString();

    // Forcing the size gives both decoded streams the frame length that frame_at() counts in.
    const QStringList video = {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", QStringLiteral("%1x%2").arg(W).arg(H)};
    const QByteArray our_frames = decode(exported, video);
    const QByteArray melt_frames = decode(rendered, video);
    struct Instant {
        double t;
        const char* what;
    };
    // Each instant isolates one feature. The dissolve runs for 0.5 s from 2.0 s, so 2.1 s is a
    // fifth of the way in, and the picture above lasts from 1.0 to 3.5 s, so it also covers the
    // instants at 2.1 and 3.2 s.
    const Instant instants[] = {{0.5, "the first cut"},
                                {1.5, "the placed picture over the cut"},
                                {2.1, "early in the dissolve"},
                                {3.2, "the incoming clip under the picture"},
                                {4.2, "the gap"},
                                {5.3, "the clip at double speed"}};
    for (const Instant& instant : instants) {
        const QImage mine = frame_at(our_frames, instant.t), theirs = frame_at(melt_frames, instant.t);
        ASSERT_FALSE(mine.isNull() || theirs.isNull()) << instant.what;
        const double db = test::psnr(mine, theirs);
        std::printf("%-40s %6.1f dB\n", instant.what, db);
        // With a peak of 255, 30 dB allows a root mean square difference of about 8 levels.
        EXPECT_GE(db, 30.0) << instant.what << " at " << instant.t << " s";
    }

    // Mono at 48 kHz in 16-bit samples is what level_db() assumes when it turns seconds into
    // sample positions.
    const QStringList sound = {"-map", "0:a", "-f", "s16le", "-ac", "1", "-ar", "48000"};
    const QByteArray our_sound = decode(exported, sound);
    const QByteArray melt_sound = decode(rendered, sound);
    struct Window {
        double from, to;
        const char* what;
    };
    // The bed plays from 0 to 5 s and the voice from 2 to 4 s; the windows keep clear of those
    // edges, so a small offset cannot change which sources are heard.
    const Window windows[] = {{0.4, 0.6, "the bed fading in"},
                              {1.2, 1.9, "the bed at half volume"},
                              {2.5, 3.5, "the bed and the voice"},
                              {4.3, 4.9, "the bed alone again"}};
    for (const Window& w : windows) {
        const double mine = level_db(our_sound, w.from, w.to), theirs = level_db(melt_sound, w.from, w.to);
        std::printf("%-40s %6.1f dB / %6.1f dB\n", w.what, mine, theirs);
        // 1 dB is a difference of about 12 % in amplitude.
        EXPECT_NEAR(mine, theirs, 1.0) << w.what;
    }
    // The bed ends at 5 s and the clip still running has no sound. -60 dB is a thousandth of full
    // scale, and a sound track that stops early passes too, as an empty window reads -120 dB.
    EXPECT_LT(level_db(melt_sound, 5.3, 5.9), -60.0) << "nothing sounds after the bed and the voice";
}

TEST(CliInterchange, ListsWhatHasNoCounterpartAndRefusesOtherNames) {
    test::TempDir dir;
    Project project(W, H, FPS);
    const QString media = test::add_test_media(project, "video", 4.0);
    Clip* clip = test::put_clip(project, media, 1, 0.0, 2.0);
    clip->filter = Json{{"name", "bw"}};
    project.add_title(0.0, 1.0);
    const QString project_path = dir.file("p.qvproj");
    project.save(project_path);

    const test::CliResult edl = test::run_cli({"interchange", project_path, dir.file("cut.edl")});
    ASSERT_EQ(edl.exit_code, 0) << qPrintable(edl.err);
    // The given name serves as a pattern: each video row gets a file of its own with the row's
    // name before the suffix, listed from the top row down. Skipping empty parts drops the piece
    // after the final line break.
    EXPECT_EQ(edl.out.split('\n', Qt::SkipEmptyParts), QStringList({dir.file("cut_V2.edl"), dir.file("cut_V1.edl")}));
    EXPECT_TRUE(edl.err.contains("not carried over: filter looks and LUTs (1 clip)")) << qPrintable(edl.err);
    EXPECT_TRUE(edl.err.contains("not carried over: titles (1 clip)")) << qPrintable(edl.err);
    EXPECT_TRUE(QFile::exists(dir.file("cut_V1.edl")));

    // The suffix selects the format, so an unknown one is a usage error with exit code 2, whereas
    // features lost in the EDL above still leave the run a success.
    const test::CliResult wrong = test::run_cli({"interchange", project_path, dir.file("cut.xml")});
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_TRUE(wrong.err.contains("must end in .mlt or .edl")) << qPrintable(wrong.err);
}

} // namespace
} // namespace qv
