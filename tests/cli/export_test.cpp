// quorvel-cli export and export-command on a small saved project: the file it renders, the printed
// argument list, refused outputs, and Ctrl+C.
#include "core/ffmpeg_tools.h"
#include "core/ffmpeg_tools/export_command.h"
#include "core/json.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/cli.h"
#include "support/files.h"
#include "support/media.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace qv {
namespace {

struct Fixture {
    test::TempDir dir;
    QString project_path = dir.file("p.qvproj");
    QString media = dir.file("a.mp4");

    explicit Fixture(double image_seconds = 0.0) {
        test::make_video(media, 1.0, {160, 90}, 25, 440.0);
        Project project(160, 90, 25);
        project.put_media({"m1", media, "video", 1.0, 160, 90, 25.0, true});
        test::put_clip(project, "m1", 1, 0.0, 1.0);
        if (image_seconds > 0) {
            const QString png = test::make_image(dir.file("still.png"), {160, 90}, "red");
            project.put_media({"m2", png, "image", 0.0, 160, 90, 0.0, false});
            test::put_clip(project, "m2", 0, 0.0, image_seconds);
        }
        project.save(project_path);
    }
};

TEST(CliExport, RendersWithSizeAndReportsPercentages) {
    Fixture fx;
    const QString out = fx.dir.file("-out.webm");
    const test::CliResult r = test::run_cli({"export", fx.project_path, out, "--quality", "draft", "--size", "80x46"});
    ASSERT_EQ(r.exit_code, 0) << qPrintable(r.err);
    const ProbeInfo info = probe(out);
    EXPECT_EQ(info.width, 80);
    EXPECT_EQ(info.height, 46);
    EXPECT_NEAR(info.duration, 1.0, 0.1);
    EXPECT_TRUE(info.has_audio);
    EXPECT_TRUE(r.err.contains("100%")) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains("Saved to\n" + out));
    // Nothing is left next to the output.
    EXPECT_EQ(QDir(fx.dir.path()).entryList({"*partial*"}, QDir::Files), QStringList());
}

// One JSON list keeps every argument whole, even a path with a line break in it.
TEST(CliExport, CommandIsPrintedAsOneJsonList) {
    Fixture fx;
    const QString out = fx.dir.file("o\nsecond line.mov");
    const test::CliResult r = test::run_cli({"export-command", fx.project_path, out, "--quality", "high"});
    ASSERT_EQ(r.exit_code, 0) << qPrintable(r.err);
    ASSERT_EQ(r.out.count('\n'), 1);
    const Json list = parse_json(r.out.toStdString());
    ASSERT_TRUE(list.is_array());
    QStringList lines;
    for (const Json& a : list)
        lines << qstr(a.get<std::string>());
    EXPECT_EQ(lines.first(), *ffmpeg_path());
    EXPECT_EQ(lines.last(), "file:" + out);
    EXPECT_EQ(lines[lines.size() - 2], "mov"); // the container is given, never guessed from the name
    EXPECT_TRUE(lines.contains("prores_ks"));
    EXPECT_EQ(lines[lines.indexOf("-qscale:v") + 1], "4");
    EXPECT_EQ(lines[lines.indexOf("-i") + 1], "file:" + fx.media);
    EXPECT_FALSE(QFile::exists(out));
}

// --reference prints the reference graph's command, the one the export's graph is checked against, with
// the same options; only export-command takes it.
TEST(CliExport, ReferencePrintsTheReferenceGraphsCommand) {
    Fixture fx;
    const QString out = fx.dir.file("o.mp4");
    auto printed = [&](const QStringList& extra) {
        const test::CliResult r = test::run_cli(QStringList{"export-command", fx.project_path, out} + extra);
        EXPECT_EQ(r.exit_code, 0) << qPrintable(r.err);
        QStringList argv;
        for (const Json& a : parse_json(r.out.toStdString()))
            argv << qstr(a.get<std::string>());
        return argv;
    };
    const Project project = Project::load(fx.project_path);
    for (const GraphForm form : {GraphForm::direct, GraphForm::reference}) {
        const QStringList extra = form == GraphForm::reference ? QStringList{"--reference"} : QStringList{};
        EXPECT_EQ(printed(extra + QStringList{"--quality", "low"}),
                  build_export_command(project, out, DEFAULT_FORMAT, "Low", {}, {}, {}, form).argv);
    }
    EXPECT_NE(printed({"--reference"}), printed({}));
    EXPECT_EQ(test::run_cli({"export", fx.project_path, out, "--reference"}).exit_code, 2);
    EXPECT_FALSE(QFile::exists(out));
}

// The container follows --format whatever the name says: an image pattern in the name gives one
// video file of that very name, not one picture per frame.
TEST(CliExport, AnImagePatternInTheNameStillWritesOneFile) {
    Fixture fx;
    const QString out = fx.dir.file("frame%03d.png");
    const QStringList before = QDir(fx.dir.path()).entryList(QDir::Files | QDir::Hidden);
    const test::CliResult r = test::run_cli({"export", fx.project_path, out, "--format", "mp4", "--quality", "draft"});
    ASSERT_EQ(r.exit_code, 0) << qPrintable(r.err);
    QStringList after = QDir(fx.dir.path()).entryList(QDir::Files | QDir::Hidden);
    after.removeOne(QStringLiteral("frame%03d.png"));
    EXPECT_EQ(after, before);
    // Probed under a plain name: the pattern would make FFprobe read it as a picture sequence.
    ASSERT_TRUE(QFile::copy(out, fx.dir.file("copy.mp4")));
    const ProbeInfo info = probe(fx.dir.file("copy.mp4"));
    EXPECT_NEAR(info.duration, 1.0, 0.1);
    EXPECT_TRUE(info.has_audio);
}

TEST(CliExport, RefusesBadOutputsAndOptions) {
    Fixture fx;
    const test::CliResult own = test::run_cli({"export", fx.project_path, fx.media});
    EXPECT_EQ(own.exit_code, 1);
    EXPECT_TRUE(own.err.contains("one of the project's own media files")) << qPrintable(own.err);
    EXPECT_EQ(test::run_cli({"export", fx.project_path, fx.dir.file("o.avi")}).exit_code, 2);
    EXPECT_EQ(test::run_cli({"export", fx.project_path, fx.dir.file("o.mp4"), "--quality", "best"}).exit_code, 2);
    EXPECT_EQ(test::run_cli({"export", fx.dir.file("none.qvproj"), fx.dir.file("o.mp4")}).exit_code, 1);
}

TEST(CliExport, CtrlCCancelsAndKeepsTheEarlierFile) {
    Fixture fx(600.0);
    const QString out = fx.dir.file("o.mp4");
    test::write_file(out, "earlier");
    ProcessRunner runner;
    RunOptions options;
    ASSERT_TRUE(runner.start(QStringLiteral(QV_CLI_PATH), {"export", fx.project_path, out}, options));
    QThread::msleep(1500);
    ASSERT_TRUE(runner.running());
    ::kill(static_cast<pid_t>(runner.pid()), SIGINT);
    const ProcessResult r = runner.wait(20000);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err_tail.contains("Export cancelled.")) << qPrintable(r.err_tail);
    EXPECT_EQ(test::read_file(out), "earlier");
    EXPECT_EQ(QDir(fx.dir.path()).entryList({"*partial*"}, QDir::Files), QStringList());
}

// Whether an FFmpeg whose command line names something inside `folder` still runs.
bool ffmpeg_runs_for(const QString& folder) {
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        if (line.contains("ffmpeg") && line.contains(QFile::encodeName(folder)))
            return true;
    }
    return false;
}

// A polite kill and a closed terminal cancel like Ctrl+C: FFmpeg stops, and neither the partial
// output nor the title folder, the reversed pieces or FFmpeg's error logs stay behind. A kill that
// cannot be caught still takes FFmpeg with the tool.
TEST(CliExport, SignalsStopFfmpegAndLeaveNothingBehind) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        Fixture fx(600.0);
        Project project = Project::load(fx.project_path);
        project.add_title(0.0, 600.0, std::nullopt, Json{{"text", "Hi"}});
        project.set_reverse(project.clips[0]->id, true);
        project.save(fx.project_path);
        const QString out = fx.dir.file("o.mp4");
        test::write_file(out, "earlier");
        test::TempDir temp; // the tool's own temporary folder, to see what it leaves there
        const QByteArray saved_tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        // This runner's own error log lands in that folder too, until the runner is gone.
        auto runner = std::make_unique<ProcessRunner>();
        const bool started = runner->start(QStringLiteral(QV_CLI_PATH), {"export", fx.project_path, out}, {});
        qputenv("TMPDIR", saved_tmp);
        ASSERT_TRUE(started);
        // The titles and reversed pieces come first; on a loaded machine that takes a while.
        for (int waited = 0; waited < 30000 && !ffmpeg_runs_for(fx.dir.path()); waited += 100)
            QThread::msleep(100);
        ASSERT_TRUE(runner->running());
        ASSERT_TRUE(ffmpeg_runs_for(fx.dir.path()));
        ::kill(static_cast<pid_t>(runner->pid()), signal);
        const ProcessResult r = runner->wait(20000);
        runner.reset();
        EXPECT_FALSE(r.timed_out);
        QThread::msleep(200);
        EXPECT_FALSE(ffmpeg_runs_for(fx.dir.path()));
        EXPECT_EQ(test::read_file(out), "earlier");
        if (signal == SIGKILL)
            continue;
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err_tail.contains("Export cancelled.")) << qPrintable(r.err_tail);
        EXPECT_EQ(QDir(fx.dir.path()).entryList({"*partial*"}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

} // namespace
} // namespace qv
