/*
 * Runs the FFmpeg helpers both against the installed programs and against small shell scripts that
 * stand in for them. Tests that use the fixture share one folder of generated media, built before
 * the first of them and dropped after the last. Scripts are put in place through QUORVEL_FFMPEG
 * and QUORVEL_FFPROBE, and PATH is narrowed where a lookup has to fail or fall back. The helpers
 * remember version answers, missing filters and the encoder choice between calls, so the order of
 * calls inside a test matters, and some tests reset or refresh that state before relying on it.
 */
#include "core/ffmpeg_tools.h"
#include "core/process_runner.h"
#include "support/media.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace qv {
namespace {

using test::EnvGuard;
using test::TempDir;
using test::write_script;

// A failed ASSERT leaves only the function it stands in, which must return void. The calling test
// therefore goes on after a failed copy and fails again where it needs the file. QFile::copy does
// not overwrite, so the target name has to be new.
void copy_file(const QString& from, const QString& to) {
    ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
}

// Media generated once for every probe case.
class ProbeFiles : public ::testing::Test {
protected:
    // Runs once for the whole fixture, since encoding these files again for each test would be
    // slow. Tests must treat them as read-only and put their own files in a TempDir of their own.
    static void SetUpTestSuite() {
        // Has to come first: file() reads through this pointer, and the calls below use it.
        dir = std::make_unique<TempDir>();
        // The last argument decides about sound: 440 gives a file with audio, 0 one without, which
        // the probe table checks through has_audio.
        test::make_video(file("av.mp4"), 1.0, {160, 120}, 25, 440);
        test::make_video(file("silent.mp4"), 1.0, {160, 120}, 25, 0);
        test::make_image(file("still.png"), {64, 48});
        // Sound alone in a container whose extension stands for video, so the extension and the
        // streams disagree.
        test::run_ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "1", "-c:a", "aac", file("sound.mp4")});
        // The opposite disagreement: a picture without sound under an audio extension. The
        // container is named with -f so that it does not depend on the extension.
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
                          "ultrafast", "-f", "mp4", file("picture.m4a")});
        // Takes the sound from the first input and the still from the second, and marks the still
        // as an attached picture. A probe that counted it as video would report 64x48 instead of
        // an audio file without a size. It needs still.png, made above.
        test::run_ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100", "-i", file("still.png"), "-t", "1", "-map",
                          "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3",
                          file("cover.mp3")});
        // Also the source of phone.mp4 below, so it has to be written first. At 25 fps, 0.2
        // seconds are five frames, which keeps the large size cheap.
        test::make_video(file("landscape.mp4"), 0.2, {1920, 1080}, 25, 0);
        // Copies the stream without encoding and adds only a rotation. The stored picture stays
        // 1920x1080, and the probe has to turn it into 1080x1920.
        test::run_ffmpeg(
            {"-i", file("landscape.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=-90", file("phone.mp4")});
        // A raw H.264 stream: neither the container nor the stream knows a duration.
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
                          "ultrafast", "-f", "h264", file("raw.h264")});
    }
    static void TearDownTestSuite() { dir.reset(); }
    static QString file(const QString& name) { return dir->file(name); }

    // Static because the suite setup runs without a fixture object. It is null before setup and
    // after teardown, so file() may be called only in between.
    static std::unique_ptr<TempDir> dir;
};
std::unique_ptr<TempDir> ProbeFiles::dir;

// The extension is compared without regard to case, and an unknown or absent one counts as video.
// The last row has its dot in a folder name: "/a.png/b" has no extension of its own and must not
// become an image.
TEST(FfmpegToolsTest, KindsByExtensionAndTheImportFilter) {
    struct Case {
        const char* path;
        const char* kind;
    } cases[] = {{"/a/b.PNG", "image"}, {"/a/b.webp", "image"}, {"/a/b.Mp3", "audio"}, {"/a/b.m4a", "audio"},
                 {"/a/b.mov", "video"}, {"/a/b.xyz", "video"},  {"/a/noext", "video"}, {"/a.png/b", "video"}};
    for (const Case& c : cases)
        EXPECT_EQ(guess_kind(c.path), c.kind) << c.path;
    // Compared as a whole, so adding an extension to the filter means changing this text too. The
    // two semicolons are Qt's separator between the entries of a file dialog.
    EXPECT_EQ(MEDIA_FILTER, "Media files (*.3gp *.aac *.avi *.bmp *.flac *.flv *.gif *.jpeg *.jpg *.m4a *.m4v *.mkv "
                            "*.mov *.mp3 *.mp4 *.mpeg *.mpg *.ogg *.opus *.png *.tif *.tiff *.ts *.wav *.webm *.webp "
                            "*.wma *.wmv);;All files (*)");
}

// Two numbering schemes are told apart. A word such as N-99999-gabc carries a build count, and the
// limit lies between 99999 and 100001; "n-5-g1" falls under the same rule with a count of 5. Other
// words are read as releases with an optional leading n, where 4.3.2 is too old and 4.4 is not. A
// word without a usable number is given the benefit of the doubt.
TEST(FfmpegToolsTest, VersionWords) {
    struct Case {
        const char* word;
        bool too_old;
    } cases[] = {{"N-99999-gabc", true},
                 {"N-100001-gabc", false},
                 {"n-5-g1", true},
                 {"4.3.2", true},
                 {"4.4", false},
                 {"n4.4.1", false},
                 {"5", false},
                 {"3", true},
                 {"5.1.9-0+deb12u1", false},
                 {"git-2023", false},
                 {"", false},
                 {"N-x-y", false}};
    for (const Case& c : cases)
        EXPECT_EQ(version_too_old(c.word), c.too_old) << c.word;
}

// Checks the same rule through a whole program run: the path comes from the variable, the version
// word from the first line of output.
TEST(FfmpegToolsTest, VersionAndInfoFromStandInPrograms) {
    TempDir dir;
    EnvGuard ffmpeg("QUORVEL_FFMPEG");
    struct Case {
        const char* output;
        bool too_old;
    } cases[] = {{"ffmpeg version N-99999-gabc Copyright (c) the FFmpeg developers", true},
                 {"ffmpeg version N-100001-gabc Copyright (c) the FFmpeg developers", false},
                 {"ffmpeg version 4.3.2 Copyright", true},
                 {"ffmpeg version n4.4.1 Copyright", false},
                 {"ffmpeg version 5 Copyright", false},
                 {"", false}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a file name of its own, so an answer kept for the previous script cannot
        // be taken for this one. The second line printed, "built with gcc", must not show up in
        // the info text. With an empty output the first line is blank, and the info ends right
        // after its line break.
        QString script = write_script(dir.file(QStringLiteral("ff%1").arg(n++)),
                                      QStringLiteral("printf '%s\\nbuilt with gcc\\n' '%1'").arg(c.output));
        ffmpeg.set(script);
        EXPECT_EQ(ffmpeg_path(), script);
        EXPECT_EQ(ffmpeg_too_old(), c.too_old) << c.output;
        QString second = QString::fromLatin1(c.output);
        EXPECT_EQ(ffmpeg_info(), "FFmpeg: " + script + '\n' + second);
    }
    // A program that prints nothing at all is still named by its path, and the unknown version
    // does not count as too old.
    QString silent = write_script(dir.file("silent"), "exit 0");
    ffmpeg.set(silent);
    EXPECT_EQ(ffmpeg_info(), "FFmpeg: " + silent + '\n');
    EXPECT_FALSE(ffmpeg_too_old());
}

TEST(FfmpegToolsTest, VersionIsAskedOncePerProgramFileAndAgainWhenItChanges) {
    TempDir dir;
    EnvGuard ffmpeg("QUORVEL_FFMPEG");
    // Each start of the script appends one line here, so the number of lines is the number of
    // launches.
    const QString runs = dir.file("runs");
    // Writes to the same path on each call, so the variable needs no new value after the second
    // one. Passing both values to a single arg() call fills them in one pass, and a percent sign
    // in the folder name cannot be mistaken for a placeholder.
    const auto program = [&](const QString& version) {
        return write_script(
            dir.file("ffmpeg"),
            QStringLiteral("echo run >> '%1'\nprintf 'ffmpeg version %2 Copyright\\n'").arg(runs, version));
    };
    // A log that cannot be opened counts as no launches, which is also the state before the first
    // run.
    const auto run_count = [&] {
        QFile file(runs);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    ffmpeg.set(program(QStringLiteral("3.4.8")));
    EXPECT_TRUE(ffmpeg_too_old());
    EXPECT_TRUE(ffmpeg_info().endsWith("ffmpeg version 3.4.8 Copyright"));
    EXPECT_TRUE(ffmpeg_too_old());
    // Three questions, one launch: the age check and the info text share the same kept answer.
    EXPECT_EQ(run_count(), 1);

    // A newer build written over the same path is a new program: asked again, and no longer too old.
    program(QStringLiteral("5.1.6-0+deb12u1"));
    EXPECT_FALSE(ffmpeg_too_old());
    EXPECT_TRUE(ffmpeg_info().endsWith("ffmpeg version 5.1.6-0+deb12u1 Copyright"));
    // One more launch for the changed file, again shared by both questions.
    EXPECT_EQ(run_count(), 2);
}

// A failing ffprobe is reported by its last line of error output that is not blank, trimmed;
// without one, a general message is used. Success is not enough either, as the answer must be a
// JSON object. The last case puts the byte 0xFF, which is not valid UTF-8, into a title, and the
// other fields must still be read.
TEST_F(ProbeFiles, ProbeErrorsAndAnswersFromAStandInFfprobe) {
    TempDir dir;
    EnvGuard ffprobe("QUORVEL_FFPROBE");
    struct Case {
        const char* body;
        const char* message; // empty: succeeds
    } cases[] = {
        {"echo 'first problem' >&2; echo '  the last words  ' >&2; echo >&2; exit 1", "the last words"},
        {"exit 3", "ffprobe failed"},
        {"echo '{\"streams\": [' ; exit 0", "ffprobe gave an answer that is not JSON"},
        {"echo '[1, 2]'; exit 0", "ffprobe gave an answer that is not a JSON object"},
        {"printf '{\"streams\":[{\"codec_type\":\"video\",\"width\":4,\"height\":2,"
         "\"tags\":{\"title\":\"\\377\"}}]}'; exit 0",
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ffprobe.set(write_script(dir.file(QStringLiteral("ffprobe%1").arg(n++)), c.body));
        try {
            // The file has to exist because the path is checked before ffprobe starts, but its
            // contents play no part: the width of 4 comes from the script, not from the 160-pixel
            // video.
            ProbeInfo info = probe(file("av.mp4"));
            // Reached only when probe() returned, so a case that expected an error fails here. In
            // the other direction, an unexpected error fails in the handler, where its text is
            // compared with the empty message.
            EXPECT_STREQ(c.message, "");
            EXPECT_EQ(info.width, 4);
            // The answer names no duration, so the smallest one, 0.1 seconds, is used.
            EXPECT_DOUBLE_EQ(info.duration, 0.1);
        } catch (const FfmpegError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EnvGuard path("PATH");
    ffprobe.unset();
    path.set("/nonexistent-folder");
    // EXPECT_THROW checks only the type. The inner handler compares the message and then rethrows,
    // without which the outer check would see no exception.
    EXPECT_THROW(
        try { probe(file("av.mp4")); } catch (const FfmpegError& error) {
            EXPECT_STREQ(error.what(), "ffprobe not found");
            throw;
        },
        FfmpegError);
}

// Relative and empty PATH entries mean the working folder or something below it, so a program
// found through them would depend on where the application was started. The lookup has to skip
// them and go on to the absolute entries.
TEST(FfmpegToolsTest, ProgramsAreNeverTakenFromTheWorkingFolder) {
    TempDir dir;
    EnvGuard ffmpeg("QUORVEL_FFMPEG");
    EnvGuard path("PATH");
    ffmpeg.unset();
    // A downloaded folder with programs in every place an old lookup would have tried.
    for (const char* place : {"ffmpeg/ffmpeg", "ffmpeg/bin/ffmpeg", "bin/ffmpeg", "work/ffmpeg"})
        write_script(dir.file(place), "exit 0");
    // Asked before PATH is changed below; this is the answer the later lookups must match. The
    // test needs an installed FFmpeg.
    const QString real = QStandardPaths::findExecutable("ffmpeg");
    ASSERT_FALSE(real.isEmpty());
    const QString real_dir = QFileInfo(real).absolutePath();
    const QString old_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Both the relative "bin" and the empty entry between the two colons come before the real
    // folder, so a plain search in order would find bin/ffmpeg here first.
    path.set("bin::" + real_dir);
    std::optional<QString> from_folder = ffmpeg_path();
    ASSERT_TRUE(QDir::setCurrent(dir.file("work")));
    path.set(".:" + real_dir);
    std::optional<QString> from_dot = ffmpeg_path();
    // No absolute entry is left. From the work folder all three entries lead to an ffmpeg script:
    // ".", "../bin" and the empty one at the end. The answer must still be nothing.
    path.set(".:../bin:");
    std::optional<QString> only_relative = ffmpeg_path();
    // The working folder belongs to the whole process, so it is put back before the collected
    // answers are compared.
    QDir::setCurrent(old_cwd);
    EXPECT_EQ(from_folder, real);
    EXPECT_EQ(from_dot, real);
    EXPECT_EQ(only_relative, std::nullopt);

    // The variable wins when it names a file, and is passed over when it does not.
    ffmpeg.set(dir.file("work/ffmpeg"));
    EXPECT_EQ(ffmpeg_path(), dir.file("work/ffmpeg"));
    ffmpeg.set(dir.file("no/such/ffmpeg"));
    // PATH still holds the relative entries from above; without this the fallback would find
    // nothing.
    path.set(real_dir);
    EXPECT_EQ(ffmpeg_path(), real);
}

TEST(FfmpegToolsTest, FilterListAndMissingFilters) {
    // Missing filters are remembered for the whole process, so notes left by an earlier test are
    // cleared first.
    reset_missing_filters();
    EXPECT_TRUE(has_filter("scale"));
    EXPECT_TRUE(has_filter("adelay"));
    EXPECT_FALSE(has_filter("no_such_filter_here"));
    // A message about scale is not accepted as a missing filter, while the one about adelay
    // returns the name and is remembered. From then on has_filter() denies adelay, although the
    // installed program lists it.
    EXPECT_EQ(note_missing_filter("[AVFilterGraph] No such filter: 'scale'"), std::nullopt);
    EXPECT_EQ(note_missing_filter("Error: No such filter: 'adelay'\nfailed"), QStringLiteral("adelay"));
    EXPECT_FALSE(has_filter("adelay"));
    EXPECT_TRUE(has_filter("scale"));
    {
        // Without a program there is no filter list, and has_filter() then says yes even to an
        // invented name. A filter already noted as missing stays missing. The other helpers differ
        // in how they report the lack: waveform_cmd() throws, while thumbnail_png() returns
        // nothing.
        EnvGuard ffmpeg("QUORVEL_FFMPEG");
        EnvGuard path("PATH");
        ffmpeg.unset();
        path.set("/nonexistent-folder");
        EXPECT_EQ(ffmpeg_path(), std::nullopt);
        EXPECT_FALSE(have_ffmpeg());
        EXPECT_TRUE(has_filter("no_such_filter_here"));
        EXPECT_FALSE(has_filter("adelay"));
        EXPECT_EQ(ffmpeg_info(), "FFmpeg: not found");
        EXPECT_FALSE(ffmpeg_too_old());
        EXPECT_EQ(gpu_encoder(true), std::nullopt);
        EXPECT_THROW(waveform_cmd("/tmp/a.wav"), FfmpegError);
        EXPECT_EQ(thumbnail_png("/tmp/a.mp4", "video"), std::nullopt);
    }
    // The guards have gone out of scope, so FFmpeg can be found again. Only the remembered note
    // still hides adelay, and the reset removes it.
    reset_missing_filters();
    EXPECT_TRUE(has_filter("adelay"));
}

// The kind follows the streams rather than the extension: sound.mp4 is audio and picture.m4a is
// video. A still has a fixed length of 5 seconds and no frame rate, and the raw stream, which
// states no duration, gets 0.1.
TEST_F(ProbeFiles, EveryKindOfFileProbesIntoItsMediaFields) {
    struct Case {
        const char* name;
        const char* kind;
        int width;
        int height;
        double fps;
        bool has_audio;
        double duration; // negative: about one second
    } cases[] = {
        {"av.mp4", "video", 160, 120, 25.0, true, -1},        {"silent.mp4", "video", 160, 120, 25.0, false, -1},
        {"sound.mp4", "audio", 0, 0, 0.0, true, -1},          {"picture.m4a", "video", 160, 120, 25.0, false, -1},
        {"cover.mp3", "audio", 0, 0, 0.0, true, -1},          {"still.png", "image", 64, 48, 0.0, false, 5.0},
        {"phone.mp4", "video", 1080, 1920, 25.0, false, 0.2}, {"raw.h264", "video", 160, 120, 25.0, false, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeInfo info = probe(file(c.name));
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_DOUBLE_EQ(info.fps, c.fps);
        EXPECT_EQ(info.has_audio, c.has_audio);
        // Encoded sound rarely ends exactly on the second: 44100 samples are not a whole number of
        // AAC frames of 1024. The fixed durations are compared closely.
        if (c.duration < 0)
            EXPECT_NEAR(info.duration, 1.0, 0.1);
        else
            EXPECT_NEAR(info.duration, c.duration, 1e-6);
    }
}

TEST(FfmpegToolsTest, ProbeAnswersReadTheWayTheFieldsAreDefined) {
    // Rotation in tags or side data, the last side-data entry winning; cover art is no picture; an
    // image keeps no sound; an unreadable rate is 0.
    auto read = [](const char* json, const char* kind) { return probe_info_from_json(QByteArray(json), kind); };
    // A quarter turn swaps the sides, so the width becomes 1080. The rate is a fraction:
    // 30000/1001 is about 29.97.
    ProbeInfo tagged =
        read(R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"30000/1001",
        "tags":{"rotate":"90"}}],"format":{"duration":"3.5"}})",
             "video");
    EXPECT_EQ(tagged.width, 1080);
    EXPECT_NEAR(tagged.fps, 29.97, 0.001);
    EXPECT_DOUBLE_EQ(tagged.duration, 3.5);
    // Three rotations compete: 90 in the tags, then -90 and 180 in the side data. With 180
    // winning, the sides are not swapped and the width stays 1920.
    ProbeInfo side = read(R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"0/0",
        "tags":{"rotate":"90"},"side_data_list":[{"rotation":-90},{"rotation":180}]}]})",
                          "video");
    EXPECT_EQ(side.width, 1920);
    EXPECT_DOUBLE_EQ(side.fps, 0.0);
    EXPECT_DOUBLE_EQ(side.duration, 0.1);
    // A rotation that is not a number leaves the size alone, and an empty container duration falls
    // back to the stream's 2.0.
    ProbeInfo odd = read(R"({"streams":[{"codec_type":"video","width":640,"height":480,"tags":{"rotate":"sideways"},
        "duration":"2.0"}],"format":{"duration":""}})",
                         "video");
    EXPECT_EQ(odd.width, 640);
    EXPECT_DOUBLE_EQ(odd.duration, 2.0);
    // The caller's guess of video is overruled, since the only picture is cover art. The duration
    // comes from the audio stream.
    ProbeInfo cover = read(R"({"streams":[{"codec_type":"video","width":500,"height":500,
        "disposition":{"attached_pic":1}},{"codec_type":"audio","duration":"7"}]})",
                           "video");
    EXPECT_EQ(cover.kind, "audio");
    EXPECT_EQ(cover.width, 0);
    EXPECT_DOUBLE_EQ(cover.duration, 7.0);
    // The 9 seconds stated by the container are ignored in favour of the fixed 5 for an image.
    ProbeInfo image = read(R"({"streams":[{"codec_type":"video","width":8,"height":8},{"codec_type":"audio"}],
        "format":{"duration":"9"}})",
                           "image");
    EXPECT_DOUBLE_EQ(image.duration, 5.0);
    EXPECT_FALSE(image.has_audio);
    // An empty answer is read as one without fields and gets the smallest duration; malformed text
    // is an error.
    EXPECT_EQ(read("", "audio").duration, 0.1);
    EXPECT_THROW(read("{not json", "video"), FfmpegError);
}

// Unusable paths must be refused before FFmpeg opens them, and broken files must end in an error.
// The concat: and file: forms and the web address are inputs FFmpeg itself could interpret, so
// they are turned away as not local. Relative names, including "-i", are refused too.
TEST_F(ProbeFiles, BadInputGivesAClearErrorQuickly) {
    TempDir dir;
    // The temporary object closes at the end of the statement and leaves a file of zero bytes.
    QFile(dir.file("empty.mp4")).open(QIODevice::WriteOnly);
    QFile text(dir.file("text.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a video\n");
    text.close();
    QFile source(file("av.mp4"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QFile truncated(dir.file("truncated.mp4"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(source.read(source.size() / 2));
    truncated.close();
    // Opening a named pipe for reading waits until something opens it for writing, which never
    // happens here. The file type has to be checked first, or the probe would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe.mp4")).constData(), 0600), 0);
    QDir().mkpath(dir.file("folder.mp4"));

    struct Case {
        QString path;
        const char* message; // empty: FFmpeg's own words
    } cases[] = {
        {dir.file("missing.mp4"), "file not found: "},
        {dir.file("folder.mp4"), "not a regular file: "},
        {dir.file("pipe.mp4"), "not a regular file: "},
        {"/dev/zero", "not a regular file: "},
        {"av.mp4", "not a local file path: "},
        {"-i", "not a local file path: "},
        {"http://127.0.0.1:9/clip.mp4", "not a local file path: "},
        {"concat:" + file("av.mp4") + "|" + file("av.mp4"), "not a local file path: "},
        {"file:" + file("av.mp4"), "not a local file path: "},
        {"", "no media file given"},
        {dir.file("empty.mp4"), ""},
        {dir.file("text.mp4"), ""},
        {dir.file("truncated.mp4"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QElapsedTimer clock;
        clock.start();
        try {
            probe(c.path);
            ADD_FAILURE() << "probe succeeded";
        } catch (const FfmpegError& error) {
            QString message = QString::fromUtf8(error.what());
            // Even where FFmpeg chooses the words, there must be some.
            EXPECT_FALSE(message.isEmpty());
            if (*c.message) {
                EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
            }
        }
        // The same bad input makes the thumbnail helper return nothing instead of throwing. The
        // ten seconds below cover both calls.
        EXPECT_EQ(thumbnail_png(c.path, "video"), std::nullopt);
        EXPECT_LT(clock.elapsed(), 10000);
    }
}

// Names with spaces, quotes, shell signs, option-like beginnings and letters beyond ASCII have to
// arrive as one unchanged argument.
TEST_F(ProbeFiles, AwkwardFileNamesReachFfmpegUnchanged) {
    TempDir dir;
    const QString names[] = {"with space.mp4",    "quote's \"double\".mp4", "-i.mp4",         "--help.mp4",
                             "ünïcødé Ωмега.mp4", "clip 🎬 emoji.mp4",       "a;b|c&$(x).mp4", "100%.mp4"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        copy_file(file("av.mp4"), dir.file(name));
        ProbeInfo info = probe(dir.file(name));
        EXPECT_EQ(info.kind, "video");
        EXPECT_EQ(info.width, 160);
        std::optional<QByteArray> png = thumbnail_png(dir.file(name), "video", 0.5);
        ASSERT_TRUE(png);
        EXPECT_EQ(QImage::fromData(*png).height(), 90);
    }
    // A still whose name looks like a numbered sequence is read literally, not as its neighbour.
    copy_file(file("still.png"), dir.file("frame%d.png"));
    // FFmpeg's image reader can take "%d" as a frame number and open frame1.png instead. The
    // neighbour is 32x32, so the width of 64 and the 32x24 thumbnail below show which file was
    // read.
    test::make_image(dir.file("frame1.png"), {32, 32}, "blue");
    EXPECT_EQ(probe(dir.file("frame%d.png")).width, 64);
    std::optional<QByteArray> png = thumbnail_png(dir.file("frame%d.png"), "image", 0, 24);
    ASSERT_TRUE(png);
    EXPECT_EQ(QImage::fromData(*png).size(), QSize(32, 24));
}

TEST_F(ProbeFiles, ThumbnailsAndSingleFrames) {
    std::optional<QByteArray> thumb = thumbnail_png(file("av.mp4"), "video", 0.3);
    ASSERT_TRUE(thumb);
    // Without a height the thumbnail is 90 high, and the width keeps the proportions: 160 * 90 /
    // 120 = 120.
    EXPECT_EQ(QImage::fromData(*thumb, "PNG").size(), QSize(120, 90));
    EXPECT_EQ(thumbnail_png(file("sound.mp4"), "audio"), std::nullopt);
    // The time of 3.0 does not matter for a still. The requested height of 24 halves 64x48.
    std::optional<QByteArray> picture = thumbnail_png(file("still.png"), "image", 3.0, 24);
    ASSERT_TRUE(picture);
    EXPECT_EQ(QImage::fromData(*picture, "PNG").size(), QSize(32, 24));
    // In proportion the width would be 160 * 61 / 120, about 81.3; the result is the even number
    // 82.
    std::optional<QByteArray> grab = grab_frame_png(file("av.mp4"), "video", 0.5, 61);
    ASSERT_TRUE(grab);
    EXPECT_EQ(QImage::fromData(*grab, "PNG").size(), QSize(82, 61)); // even width

    TempDir dir;
    // At the very end of a 25 fps second there is no frame; backing off one frame finds one.
    EXPECT_TRUE(extract_frame(file("av.mp4"), 1.0, dir.file("end.png"), 25));
    EXPECT_EQ(QImage(dir.file("end.png")).size(), QSize(160, 120));
    // Without a frame rate the helper still has to step back far enough to find a picture.
    EXPECT_TRUE(extract_frame(file("silent.mp4"), 1.0, dir.file("end default.png")));
    // The percent signs must reach the file name literally, though FFmpeg's image writer can treat
    // "%d" as a counter. The count below confirms three files in all, with no temporary file left
    // over.
    EXPECT_TRUE(extract_frame(file("av.mp4"), 0.5, dir.file("100% Freeze %d.png")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    // A relative target is refused, and a failed extraction leaves no file behind.
    EXPECT_FALSE(extract_frame(file("av.mp4"), 0.5, "relative.png"));
    EXPECT_FALSE(extract_frame(dir.file("missing.mp4"), 0.5, dir.file("x.png")));
    EXPECT_FALSE(QFile::exists(dir.file("x.png")));
}

// The rate is cut to a whole number in both directions: 29.97 becomes 29, so 2.0 seconds are frame
// 58, and frame 3 starts at 3/29. Times round to the nearest frame, so half a frame gives 1, while
// a fractional frame number such as 7.9 is cut to 7. Negative positions become 0. A rate of 0.5 is
// cut to 0 and refused, as a negative rate is.
TEST(FfmpegToolsTest, FrameNumbers) {
    EXPECT_EQ(frame_index(0.5 / 30, 30), 1);
    EXPECT_EQ(frame_index(-1, 30), 0);
    EXPECT_EQ(frame_index(2.0, 29.97), 58);
    EXPECT_DOUBLE_EQ(frame_time(3, 29.97), 3.0 / 29);
    EXPECT_DOUBLE_EQ(frame_time(-2, 25), 0.0);
    EXPECT_DOUBLE_EQ(frame_time(7.9, 25), 7.0 / 25);
    EXPECT_THROW(frame_time(1, 0.5), FfmpegError);
    EXPECT_THROW(frame_index(1, -30), FfmpegError);
}

TEST(FfmpegToolsTest, HardwareEncoderNeedsAWorkingTestEncode) {
    // This machine has no GPU: whatever its FFmpeg lists, every test encode fails.
    EXPECT_EQ(gpu_encoder(true), std::nullopt);
    EXPECT_EQ(gpu_label(), "");
    EXPECT_EQ(gpu_label(QStringLiteral("h264_amf")), "AMD AMF");
    // This encoder's scale runs the other way: as the quality number rises from 18 to 28, the
    // value falls from 65 to 40. Halfway lies 52.5, and 52 is expected.
    EXPECT_EQ(gpu_video_args("h264_videotoolbox", 18).at(3), "65");
    EXPECT_EQ(gpu_video_args("h264_videotoolbox", 23).at(3), "52");
    EXPECT_EQ(gpu_video_args("h264_videotoolbox", 28).at(3), "40");
    EXPECT_EQ(gpu_video_args("h264_qsv", 23).join(' '),
              "-c:v h264_qsv -preset medium -global_quality 23 -pix_fmt nv12");

    TempDir dir;
    EnvGuard ffmpeg("QUORVEL_FFMPEG");
    // The script writes its arguments here, one line per call, which shows the order of the
    // attempts. Its second path, "broken", is a switch: once that file exists, the Quick Sync
    // encode fails as well.
    const QString log = dir.file("calls.log");
    // Lists NVENC and Quick Sync; only Quick Sync really encodes.
    const QString script = write_script(dir.file("ffmpeg"), QStringLiteral(R"(
echo "$*" >> '%1'
case "$*" in
  *-encoders*) printf ' V....D h264_nvenc  NVIDIA\n V..... h264_qsv  Intel\n'; exit 0;;
  *h264_nvenc*) exit 1;;
  *h264_qsv*) [ -f '%2' ] && exit 1; exit 0;;
esac
exit 1)")
                                                                .arg(log, dir.file("broken")));
    ffmpeg.set(script);
    EXPECT_EQ(gpu_encoder(true), QStringLiteral("h264_qsv"));
    EXPECT_EQ(gpu_label(), "Intel Quick Sync");
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(calls.readAll()).trimmed().split('\n');
    calls.close();
    // One call for the encoder list, one failed attempt with NVENC and one successful attempt with
    // Quick Sync. The exit code decides, not the list.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains("color=c=black:s=256x256:r=30:d=0.2 -c:v h264_nvenc -preset p5 -rc vbr -cq 23"));
    // The test encode goes to the null output, so no file is written.
    EXPECT_TRUE(lines[2].endsWith("-pix_fmt nv12 -f null -"));

    // The answer is kept until a refresh is asked for.
    QFile(dir.file("broken")).open(QIODevice::WriteOnly);
    // The encoder has just stopped working, yet the kept answer still names it. The refresh below
    // runs the tests again and finds nothing, and that empty answer is kept in turn.
    EXPECT_EQ(gpu_encoder(), QStringLiteral("h264_qsv"));
    EXPECT_EQ(gpu_encoder(true), std::nullopt);
    EXPECT_EQ(gpu_encoder(), std::nullopt);
}

} // namespace
} // namespace qv
