/*
 * Checks which media need a proxy, how a proxy's file name is derived, what an encode produces,
 * and what a cancelled or failed job leaves in the cache folder. The path from proxy_path ties the
 * steps together: make returns it, lookup finds a finished file there, and the same path with
 * .part added stands for an unfinished one. Encoded results are judged from outside by ffprobe, so
 * both ffprobe and a working ffmpeg must be reachable. Tests that write files do so in their own
 * TempDir, but two of them change environment variables of the whole process for a while, and
 * later encodes depend on these being put back.
 */
#include "core/process_runner.h"
#include "core/project.h"
#include "core/proxy.h"
#include "support/media.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

// GoogleTest finds PrintTo by argument-dependent lookup. QString is a global type, so this must
// stay outside namespace qv, or failed comparisons would no longer print the text in quotes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace qv {
namespace {

using test::TempDir;

// The video stream of a file as ffprobe reports it: "codec,width,height" and the key-frame flags.
struct VideoFacts {
    QString stream;
    // One character per frame in the order ffprobe lists them, 1 for a key frame and 0 for any
    // other, without separators.
    QString keys;
    // Counts streams of every type, not just video, so a sound track in the file would raise it
    // above 1.
    int streams = 0;
};

// Runs ffprobe three times on the same file, each with its own 30-second limit. Exit states are
// not looked at here: missing output leaves empty strings and a count of 0, which then fail the
// caller's comparisons.
VideoFacts video_facts(const QString& path) {
    VideoFacts facts;
    RunOptions options;
    options.timeout_ms = 30000;
    facts.stream = QString::fromUtf8(ProcessRunner::run("ffprobe",
                                                        {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                         "stream=codec_name,width,height", "-of", "csv=p=0", path},
                                                        options)
                                         .out)
                       .trimmed();
    // ffprobe prints one line per frame, sometimes with a trailing comma. simplified turns the
    // line breaks into single spaces, and the two removals drop those and the commas, so "1", "0",
    // "0" on three lines becomes "100".
    facts.keys = QString::fromUtf8(ProcessRunner::run("ffprobe",
                                                      {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "frame=key_frame", "-of", "csv=p=0", path},
                                                      options)
                                       .out)
                     .simplified()
                     .remove(' ')
                     .remove(',');
    // No stream is selected here, so ffprobe lists one index per line for the whole file. Skipping
    // empty parts makes empty output count as 0 instead of 1.
    facts.streams =
        QString::fromUtf8(ProcessRunner::run("ffprobe",
                                             {"-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", path},
                                             options)
                              .out)
            .trimmed()
            .split('\n', Qt::SkipEmptyParts)
            .size();
    return facts;
}

// Hidden files are included so that a dot-file left by a job cannot go unnoticed. A folder that
// does not exist gives an empty list, so an empty result does not prove that the folder was
// created.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

MediaItem video(int width, int height, double fps, const char* kind = "video") {
    MediaItem item;
    item.kind = kind;
    item.width = width;
    item.height = height;
    item.fps = fps;
    return item;
}

// Each row gives the expected answer without and with the second argument of needs_proxy. For
// 1920x1080, 30 and 60.5 fps are not enough on their own but 120 is. Forcing still refuses a long
// side of 960 or less, while 1000x1000 passes. Unknown dimensions, images and audio are refused
// both ways.
TEST(ProxyTest, WhoNeedsAProxy) {
    struct Case {
        MediaItem media;
        bool automatic;
        bool forced;
    } cases[] = {
        {video(3840, 2160, 30), true, true},
        {video(2160, 3840, 30), true, true},
        {video(1920, 1080, 30), false, true},
        {video(1920, 1080, 120), true, true},
        {video(1920, 1080, 60.5), false, true},
        {video(1000, 1000, 25), false, true},
        {video(1280, 720, 30), false, true},
        {video(960, 540, 240), false, false},
        {video(960, 540, 30), false, false},
        {video(0, 0, 30), false, false},
        {video(3840, 2160, 30, "image"), false, false},
        {video(3840, 2160, 0, "audio"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2@%3 %4")
                         .arg(c.media.width)
                         .arg(c.media.height)
                         .arg(c.media.fps)
                         .arg(c.media.kind)
                         .toStdString());
        EXPECT_EQ(proxy::needs_proxy(c.media), c.automatic);
        EXPECT_EQ(proxy::needs_proxy(c.media, true), c.forced);
    }
}

// A run of unsuitable characters becomes a single underscore: in "my clip (final)!" the space and
// bracket before "final" give one, and the bracket and exclamation mark after it give another. An
// empty stem falls back to "media", and the 43-character name is cut to 40.
TEST(ProxyTest, NamesFollowTheSourceAndItsState) {
    struct Case {
        const char* source;
        const char* stem;
    } cases[] = {{"/m/my clip (final)!.MOV", "my_clip_final_"},
                 {"/m/a.b-c_d.mp4", "a.b-c_d"},
                 {"/m/日本語 video.mkv", "_video"},
                 {"/m/.mp4", "media"},
                 {"/m/0123456789012345678901234567890123456789abc.mp4", "0123456789012345678901234567890123456789"}};
    for (const Case& c : cases)
        EXPECT_EQ(proxy::proxy_stem(c.source), c.stem) << c.source;

    TempDir dir;
    const QString cache = proxy::cache_dir(dir.path());
    EXPECT_EQ(cache, dir.path() + "/Proxies");
    const QString source = dir.file("my clip (final)!.MOV");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really a video");
    file.close();
    const QString path = proxy::proxy_path(source, cache);
    // The double underscore is not a slip: the first belongs to the stem "my_clip_final_", the
    // second separates the stem from the 16 hex digits.
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(cache) + "/my_clip_final__[0-9a-f]{16}\\.mp4$")
                    .match(path)
                    .hasMatch())
        << path.toStdString();
    EXPECT_EQ(proxy::proxy_path(source, cache), path);
    EXPECT_EQ(proxy::lookup(source, cache), std::nullopt);

    // A finished proxy is found; an empty one, a partial one or one for a gone source is not.
    QDir().mkpath(cache);
    // The temporary QFile creates an empty file and closes it at the end of the statement, so only
    // the existence of the name is being tested.
    QFile(path + ".part").open(QIODevice::WriteOnly);
    EXPECT_EQ(proxy::lookup(source, cache), std::nullopt);
    QFile(path).open(QIODevice::WriteOnly);
    EXPECT_EQ(proxy::lookup(source, cache), std::nullopt);
    QFile finished(path);
    ASSERT_TRUE(finished.open(QIODevice::WriteOnly));
    // Five bytes of plain text are enough for lookup to accept the file, so it does not check that
    // the content is a playable video.
    finished.write("proxy");
    finished.close();
    EXPECT_EQ(proxy::lookup(source, cache), path);
    EXPECT_EQ(proxy::lookup(source, ""), std::nullopt);

    // Touching the source (a new modification time) or changing its size gives it another name.
    struct utimbuf times {
        1000000000, 1000000000
    };
    // Only the modification time differs from the state that produced path; name and size are
    // unchanged. A whole-second value far in the past cannot coincide with the time at which the
    // file was just written.
    ASSERT_EQ(::utime(QFile::encodeName(source).constData(), &times), 0);
    EXPECT_NE(proxy::proxy_path(source, cache), path);
    EXPECT_EQ(proxy::lookup(source, cache), std::nullopt);
    const QString touched = proxy::proxy_path(source, cache);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("!");
    file.close();
    // Appending also moved the modification time, so it is set back to the same fixed value. That
    // leaves the size, 18 bytes before and 19 now, as the only difference from touched.
    ASSERT_EQ(::utime(QFile::encodeName(source).constData(), &times), 0);
    EXPECT_NE(proxy::proxy_path(source, cache), touched);
    QFile::remove(source);
    EXPECT_EQ(proxy::lookup(source, cache), std::nullopt);
    EXPECT_NE(proxy::proxy_path(source, cache), touched); // the "missing" signature
}

// The long side is brought down to 960 and the other side follows: 3840x2160 is divided by 4 to
// give 960x540, and a portrait source gives 540x960. A 320x240 source keeps its size, as make
// never enlarges these inputs.
TEST(ProxyTest, ProxiesKeepTheShapeWithinTheLongSide) {
    TempDir dir;
    const QString cache = dir.file("Proxies");
    struct Case {
        const char* name;
        QSize size;
        double seconds;
        const char* expected;
    } cases[] = {{"uhd.mp4", {3840, 2160}, 0.2, "h264,960,540"},
                 {"portrait.mp4", {2160, 3840}, 0.2, "h264,540,960"},
                 {"square.mp4", {1000, 1000}, 1.0, "h264,960,960"},
                 {"small.mp4", {320, 240}, 0.2, "h264,320,240"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = test::make_video(dir.file(c.name), c.seconds, c.size, 25, 440);
        std::vector<double> fractions;
        std::optional<QString> made = proxy::make(source, cache, c.seconds, [&](double f) { fractions.push_back(f); });
        ASSERT_TRUE(made);
        EXPECT_EQ(*made, proxy::proxy_path(source, cache));
        EXPECT_EQ(proxy::lookup(source, cache), made);
        VideoFacts facts = video_facts(*made);
        EXPECT_EQ(facts.stream, c.expected);
        EXPECT_EQ(facts.streams, 1); // picture only: sound always comes from the source
        ASSERT_FALSE(fractions.empty());
        EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
        // Every report before the last must stay at or below 0.99, so a caller can take 1.0 as the
        // sign that the job is done.
        for (size_t i = 0; i + 1 < fractions.size(); ++i)
            EXPECT_LE(fractions[i], 0.99);
        // One second at 25 fps gives 25 frames, with key frames at 0, 12 and 24. The 0.2-second
        // clips are too short to reach a second key frame, so just the square one is checked.
        if (c.seconds >= 1.0) { // a key frame every 12 frames
            EXPECT_EQ(facts.keys, "1000000000001000000000001");
        }
    }
    EXPECT_EQ(files_in(cache).filter(".part").size(), 0);
    EXPECT_EQ(QFileInfo(cache).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);
    // Asking again returns the finished proxy without encoding.
    int calls = 0;
    const QString square = dir.file("square.mp4");
    // The callback count is the evidence that nothing was encoded, since every real run above
    // ended with at least one report.
    EXPECT_EQ(proxy::make(square, cache, 1.0, [&](double) { ++calls; }), proxy::proxy_path(square, cache));
    EXPECT_EQ(calls, 0);

    EXPECT_GT(proxy::cache_size(cache), 0);
    QFile(cache + "/left.mp4.part").open(QIODevice::WriteOnly);
    QFile(cache + "/notes.txt").open(QIODevice::WriteOnly);
    // The five removed files are the four proxies and left.mp4.part. clear must leave alone what
    // does not look like its own work, so notes.txt stays.
    EXPECT_EQ(proxy::clear(cache), 5);
    EXPECT_EQ(files_in(cache), QStringList{"notes.txt"});
    EXPECT_EQ(proxy::cache_size(cache), 0);
    EXPECT_EQ(proxy::clear(dir.file("no such folder")), 0);
    EXPECT_EQ(proxy::cache_size(dir.file("no such folder")), 0);
}

TEST(ProxyTest, InterruptedOrFailedJobsLeaveNothingBehind) {
    TempDir dir;
    const QString cache = dir.file("Proxies");
    const QString source = test::make_video(dir.file("heavy.mp4"), 2.0, {3840, 2160}, 25, 0);

    // Cancelled once encoding reports progress: FFmpeg is killed mid-file.
    bool seen_progress = false;
    // The cancel callback reads the flag that the progress callback sets, so cancelling cannot
    // happen before the first report. Cancelling is an ordinary outcome that returns nullopt,
    // whereas the failures below throw ProxyError.
    std::optional<QString> cancelled = proxy::make(
        source, cache, 2.0, [&](double) { seen_progress = true; }, [&] { return seen_progress; });
    EXPECT_EQ(cancelled, std::nullopt);
    EXPECT_EQ(files_in(cache), QStringList());
    EXPECT_EQ(proxy::lookup(source, cache), std::nullopt);

    // A source FFmpeg cannot read fails with FFmpeg's own words.
    QFile text(dir.file("text.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello\n");
    text.close();
    try {
        proxy::make(dir.file("text.mp4"), cache);
        ADD_FAILURE() << "a text file made a proxy";
    } catch (const proxy::ProxyError& error) {
        EXPECT_TRUE(QString(error.what()).contains("Invalid data")) << error.what();
    }
    EXPECT_THROW(proxy::make(dir.file("missing.mp4"), cache), proxy::ProxyError);
    // The bare name throws even though the same file, given by its full path, encodes at the end
    // of this test.
    EXPECT_THROW(proxy::make("heavy.mp4", cache), proxy::ProxyError);
    EXPECT_EQ(files_in(cache), QStringList());

    // FFmpeg dying half-way (here a stand-in that writes part of a file, then kills itself).
    {
        // The loop leaves the last argument, the output path, in out, and the expansion strips a
        // leading "file:". SIGKILL gives the script no chance to tidy up, so removing the
        // half-written file is up to make. The inner scope ends the override before the real
        // encode below.
        test::EnvGuard ffmpeg("QUORVEL_FFMPEG", test::write_script(dir.file("ffmpeg"), R"(for out; do :; done
printf 'half a file' > "${out#file:}"
echo out_time_us=500000
kill -9 $$)"));
        EXPECT_THROW(proxy::make(source, cache, 2.0), proxy::ProxyError);
    }
    EXPECT_EQ(files_in(cache), QStringList());
    EXPECT_EQ(proxy::lookup(source, cache), std::nullopt);

    // A leftover partial file from a crash is never taken for a proxy and is simply replaced.
    QDir().mkpath(cache);
    // Built from proxy_path so that it collides with the name the next job for this source would
    // use.
    QFile stale(proxy::proxy_path(source, cache) + ".part");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("crashed");
    stale.close();
    EXPECT_EQ(proxy::lookup(source, cache), std::nullopt);
    std::optional<QString> made = proxy::make(source, cache, 2.0);
    ASSERT_TRUE(made);
    EXPECT_EQ(video_facts(*made).stream, "h264,960,540");
    // Comparing the whole listing proves both that the proxy exists and that the stale .part is
    // gone.
    EXPECT_EQ(files_in(cache), QStringList{QFileInfo(*made).fileName()});
}

// Both ways to an encoder are closed: the variable is empty and PATH names a folder without
// programs. build_command has to report this itself, before anything is run, and the two /tmp
// files need not exist.
TEST(ProxyTest, MissingFfmpeg) {
    qputenv("QUORVEL_FFMPEG", "");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent-folder");
    try {
        proxy::build_command("/tmp/a.mp4", "/tmp/b.mp4");
        ADD_FAILURE() << "no error without ffmpeg";
    } catch (const proxy::ProxyError& error) {
        EXPECT_STREQ(error.what(), "ffmpeg not found");
    }
    // PATH belongs to the whole process, so without this line later tests could not start ffmpeg
    // or ffprobe.
    qputenv("PATH", path);
    qunsetenv("QUORVEL_FFMPEG");
}

} // namespace
} // namespace qv
