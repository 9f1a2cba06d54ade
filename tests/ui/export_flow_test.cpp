// The export flow with the real FFmpeg: the retry policy, a failing GPU encode that finishes on the CPU,
// a missing filter retried once and avoided afterwards, a cancelled pre-render that leaves nothing, and a
// long graph handed over in a file of the job.
#include "core/ffmpeg_tools.h"
#include "core/project.h"
#include "support/media.h"
#include "support/programs.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"
#include "ui/export_flow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace qv {
namespace {

// What one run of the flow reported.
struct FlowRun {
    // Counts attemptStarted, so a retry adds one and a run that fails during setup stays at zero.
    int attempts = 0;
    QStringList notes;
    // Empty until the flow has finished. It also ends the wait loop, so a run that timed out is
    // recognised by its absence.
    std::optional<ExportOutcome> outcome;
};

FlowRun run_flow(const Project& project, const ExportRequest& request, bool cancel_at_start = false) {
    ExportFlow flow;
    FlowRun run;
    QObject::connect(&flow, &ExportFlow::attemptStarted, [&] {
        ++run.attempts;
        // Cancels from inside the signal, while the flow is still announcing the attempt.
        if (cancel_at_start)
            flow.cancel();
    });
    QObject::connect(&flow, &ExportFlow::retrying, [&](const QString& note) { run.notes << note; });
    QObject::connect(&flow, &ExportFlow::finished, [&](const ExportOutcome& o) { run.outcome = o; });
    // Started only after the connections are made, so signals sent from within start() are counted
    // too.
    flow.start(project, request);
    QElapsedTimer clock;
    clock.start();
    // No event loop runs in a test, so events are delivered here by hand until the flow reports.
    // The limit of 60 s keeps a stuck encode from hanging the test run.
    while (!run.outcome && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return run;
}

// A one-second clip with sound that starts half a second in, so its sound is delayed ("adelay").
class Flow : public ::testing::Test {
protected:
    // Missing filters are remembered beyond a single flow, so the record is cleared before and
    // after each test. Otherwise one test would change which graph the next one builds.
    void SetUp() override {
        reset_missing_filters();
        test::make_video(media, 1.0, {160, 90}, 25, 440.0);
        project.put_media({"m1", media, "video", 1.0, 160, 90, 25.0, true});
        // Starting at 0.5 s and lasting 1.0 s, the clip makes a timeline of 1.5 s, the duration
        // the tests below expect of the output.
        test::put_clip(project, "m1", 1, 0.5, 1.0);
    }
    void TearDown() override { reset_missing_filters(); }

    ExportRequest request(const QString& name) const {
        ExportRequest r;
        r.out_path = dir.file(name);
        r.quality = QStringLiteral("Draft (fastest)");
        return r;
    }

    // Must stay ahead of media, whose initialiser calls dir.file(); members are initialised in the
    // order of declaration.
    test::TempDir dir;
    QString media = dir.file("a.mp4");
    Project project{160, 90, 25, true};
};

TEST_F(Flow, RetryPolicy) {
    ExportRequest gpu = request("o.mp4");
    gpu.gpu = QStringLiteral("h264_nvenc");
    const ExportRequest cpu = request("o.mp4");
    const QString adelay = QStringLiteral("[AVFilterGraph @ 0x1] No such filter: 'adelay'\nError");
    struct Case {
        const char* what;
        const ExportRequest& request;
        QString failure;
        std::optional<QString> note; // absent: no retry
        bool gpu_after;
    };
    // The order matters: the fourth case records 'adelay' as missing, and the fifth gets no retry
    // because of that record.
    const Case cases[] = {
        {"a CPU encode that failed", cpu, "Conversion failed!", std::nullopt, false},
        {"a GPU encode that failed", gpu, "Conversion failed!", "GPU encoder failed, retrying on the CPU…", false},
        {"a filter without fallback", cpu, "No such filter: 'scale'", std::nullopt, false},
        {"a missing filter with a fallback", gpu, adelay, "This FFmpeg has no 'adelay' filter, retrying another way…",
         true},
        {"the same filter once more", cpu, adelay, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const std::optional<ExportRetry> retry = export_retry(c.request, c.failure);
        // Stops the test on a mismatch, because the note is dereferenced below.
        ASSERT_EQ(retry.has_value(), c.note.has_value()) << c.what;
        if (!retry)
            continue;
        EXPECT_EQ(retry->note, *c.note) << c.what;
        // A failed GPU encode drops the encoder for the retry, while a missing filter keeps it,
        // since the encoder was not the cause.
        EXPECT_EQ(retry->request.gpu.has_value(), c.gpu_after) << c.what;
        EXPECT_EQ(retry->request.out_path, c.request.out_path) << c.what;
    }
    EXPECT_FALSE(has_filter("adelay"));
}

TEST_F(Flow, AFailingGpuEncodeFinishesOnTheCpu) {
    ExportRequest r = request("gpu.mp4");
    r.gpu = QStringLiteral("h264_nvenc"); // this machine has no GPU: the encode fails
    const FlowRun run = run_flow(project, r);
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->kind, ExportOutcome::Kind::done) << qPrintable(run.outcome->text);
    EXPECT_EQ(run.notes, QStringList{"GPU encoder failed, retrying on the CPU…"});
    // One attempt on the GPU and one on the CPU.
    EXPECT_EQ(run.attempts, 2);
    EXPECT_EQ(run.outcome->text, "Saved to\n" + r.out_path); // no GPU line: the CPU made it
    EXPECT_NEAR(probe(r.out_path).duration, 1.5, 0.1);
}

TEST_F(Flow, AMissingFilterIsRetriedOnceAndAvoidedAfterwards) {
    // Looked up before the variable is replaced; afterwards the lookup could return the script,
    // which would then run itself.
    const QString real = *ffmpeg_path();
    test::EnvGuard ffmpeg("QUORVEL_FFMPEG", test::write_script(dir.file("bin/ffmpeg"), QStringLiteral(R"(case "$*" in
  *adelay=*) echo "[AVFilterGraph @ 0x1] No such filter: 'adelay'" >&2; exit 1;;
esac
exec '%1' "$@")")
                                                                                           .arg(real)));
    const FlowRun first = run_flow(project, request("first.mp4"));
    ASSERT_TRUE(first.outcome);
    EXPECT_EQ(first.outcome->kind, ExportOutcome::Kind::done) << qPrintable(first.outcome->text);
    EXPECT_EQ(first.notes, QStringList{"This FFmpeg has no 'adelay' filter, retrying another way…"});
    EXPECT_NEAR(probe(dir.file("first.mp4")).duration, 1.5, 0.1);

    // The script is still in place and the record is not reset, so a single attempt without notes
    // proves that the graph avoided the filter from the start.
    const FlowRun later = run_flow(project, request("later.mp4"));
    ASSERT_TRUE(later.outcome);
    EXPECT_EQ(later.outcome->kind, ExportOutcome::Kind::done);
    EXPECT_EQ(later.attempts, 1);
    EXPECT_TRUE(later.notes.isEmpty());
}

TEST_F(Flow, CancellingThePreRenderEndsQuietlyAndLeavesNoFolders) {
    const QString temp = dir.file("tmp");
    QDir().mkpath(temp);
    // Redirects temporary folders into an empty one of the test's own, so anything left behind
    // shows up in the listing below.
    test::EnvGuard tmpdir("TMPDIR", temp);
    // Playing the clip in reverse is what calls for a pre-render.
    project.clips.front()->reverse = true;
    const FlowRun run = run_flow(project, request("rev.mp4"), true);
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->kind, ExportOutcome::Kind::cancelled) << qPrintable(run.outcome->text);
    // A cancelled run must not be taken for a failure and retried.
    EXPECT_TRUE(run.notes.isEmpty());
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_FALSE(QFileInfo::exists(dir.file("rev.mp4")));
}

TEST_F(Flow, ALongGraphIsReadFromAFileOfTheJobThatGoesWithIt) {
    const QString temp = dir.file("tmp");
    QDir().mkpath(temp);
    test::EnvGuard tmpdir("TMPDIR", temp);
    // Adds 199 clips of 0.1 s without gaps: the first starts at 1.5, where the fixture's clip
    // ends, and the last at 21.3, so the output lasts 21.4 s.
    for (int k = 1; k < 200; ++k) // enough clips for a graph past the inline length
        test::put_clip(project, "m1", 1, 1.4 + k * 0.1, 0.1);
    QStringList graph_files;
    ExportFlow flow;
    std::optional<ExportOutcome> outcome;
    // The folder is gone once the job ends, so the graph file has to be looked for while an
    // attempt is starting. A retry would add a second name to the list.
    QObject::connect(&flow, &ExportFlow::attemptStarted, [&] {
        for (const QFileInfo& folder : QDir(temp).entryInfoList({"quorvel_graph_*"}, QDir::Dirs))
            graph_files << QDir(folder.filePath()).entryList({"*.ffgraph"}, QDir::Files);
    });
    QObject::connect(&flow, &ExportFlow::finished, [&](const ExportOutcome& o) { outcome = o; });
    flow.start(project, request("long.mp4"));
    QElapsedTimer clock;
    clock.start();
    while (!outcome && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ExportOutcome::Kind::done) << qPrintable(outcome->text);
    EXPECT_EQ(graph_files.size(), 1) << qPrintable(graph_files.join(' '));
    EXPECT_NEAR(probe(dir.file("long.mp4")).duration, 21.4, 0.1);
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(Flow, AnAttemptThatCannotBeSetUpFailsBeforeRendering) {
    ExportRequest nowhere = request("x.mp4");
    nowhere.out_path.clear();
    const FlowRun run = run_flow(project, nowhere);
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->kind, ExportOutcome::Kind::failed);
    // Tells a failure during setup from one during the render.
    EXPECT_FALSE(run.outcome->rendering);
    EXPECT_EQ(run.attempts, 0);
    EXPECT_EQ(run.outcome->text, "No output file was given.");
}

} // namespace
} // namespace qv
