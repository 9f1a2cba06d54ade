/*
 * Runs a main window through media imports with small generated files and checks the project, the
 * undo history, the status bar and the message boxes. Imports go on after import_files returns, so
 * the tests wait for imports_running() to reach 0 before they read the results. The shared boxes
 * object holds prepared dialog answers and records what was shown, so an answer has to be queued
 * before the action that asks for it. The later tests follow the work that hangs on an import:
 * canvas setup, waveforms, proxies and a close while jobs still run.
 */
#include "ui_fixture.h"

#include "support/wait.h"

#include "core/ffmpeg_tools.h"
#include "support/media.h"
#include "support/processes.h"
#include "ui/panels/media_bin.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QUrl>

#include <functional>

namespace qv::test {
namespace {

class ImportTest : public UiTest {
protected:
    // A failed ASSERT here leaves only this helper, so the calling test goes on and its own checks
    // fail next. The last processEvents delivers what is still queued when the count reaches 0.
    void import_and_wait(MainWindow& w, const QStringList& files) {
        w.import_files(files);
        ASSERT_TRUE(wait_until([&] { return w.imports_running() == 0; }));
        QCoreApplication::processEvents();
    }
    QStringList media_names(const MainWindow& w) {
        QStringList names;
        for (const MediaItem& item : w.project.media())
            names << item.name();
        return names;
    }
};

TEST_F(ImportTest, MixedBatchImportsTheGoodFilesAsOneStep) {
    const QString a = make_video(dir.file("a.mp4"), 1.0, {160, 120}, 25);
    const QString b = make_audio(dir.file("b.wav"), 1.0);
    const QString c = make_image(dir.file("c.png"), {160, 120});
    QFile text(dir.file("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just words\n");
    text.close();
    auto w = make_window();
    import_and_wait(*w, {a});
    // A window starts with one history entry, so a single import brings the size to 2.
    ASSERT_EQ(w->history.size(), 2u);
    EXPECT_EQ(w->labels.last(), "Import a.mp4");

    // Again: nothing new.
    w->import_files({a});
    // Checked without waiting: the duplicate is turned down inside the call, and no import is
    // started.
    EXPECT_EQ(w->statusBar()->currentMessage(), "Already imported.");
    EXPECT_EQ(w->imports_running(), 0);

    // The duplicate and the missing file drop out before probing; the text file fails to probe.
    import_and_wait(*w, {a, b, dir.file("notes.txt"), dir.file("missing.mp4"), c});
    // The new names keep the order of the request, with c.png last although two unusable files
    // stand before it.
    EXPECT_EQ(media_names(*w), QStringList({"a.mp4", "b.wav", "c.png"}));
    EXPECT_EQ(w->history.size(), 3u);
    // Only b.wav and c.png count here. In the warning below only notes.txt counts as a failure,
    // since the missing file never got as far as probing.
    EXPECT_EQ(w->labels.last(), "Import 2 files");
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().kind, "warning");
    EXPECT_EQ(boxes.shown.back().title, "Import");
    EXPECT_TRUE(
        boxes.shown.back().text.startsWith("1 files could not be imported.\n\nCouldn't import \u201cnotes.txt\u201d"))
        << boxes.shown.back().text.toStdString();
    EXPECT_EQ(boxes.count("warning"), 1);
    EXPECT_EQ(w->media_bin()->list->count(), 3);
    // The new items were placed one after another at the playhead, audio on an audio row.
    EXPECT_EQ(w->project.clips.size(), 3u);
    // Undo removes the whole batch at once.
    w->undo();
    // The first import is a step of its own, so one undo takes away b.wav and c.png but leaves
    // a.mp4.
    EXPECT_EQ(media_names(*w), QStringList({"a.mp4"}));
    EXPECT_EQ(w->media_bin()->list->count(), 1);
}

TEST_F(ImportTest, StartPathsOpenAProjectFileAndImportTheMedia) {
    const QString a = make_video(dir.file("a.mp4"), 1.0, {160, 120}, 25);
    const QString b = make_audio(dir.file("b.wav"), 1.0);
    {
        // The inner scope destroys the first window once the project is saved, so the next one
        // gets its media from the file alone.
        auto first = make_window();
        import_and_wait(*first, {a});
        boxes.files = {dir.file("p.qvproj")};
        ASSERT_TRUE(first->save_project());
    }
    auto w = make_window();
    w->open_start_paths({dir.file("p.qvproj")});
    EXPECT_EQ(w->path.value_or(QString()), dir.file("p.qvproj"));
    // The opened media's filmstrip pictures reach the timeline once they are grabbed.
    const QString video_id = w->project.media().front().id;
    EXPECT_TRUE(wait_until([&] { return w->findChild<TimelineCanvas*>()->thumbs.contains(video_id); }));

    auto both = make_window();
    // The project file comes second in the list, yet its a.mp4 ends up ahead of b.wav: the project
    // is opened first and the loose media are added to it.
    both->open_start_paths({b, dir.file("p.qvproj")});
    ASSERT_TRUE(wait_until([&] { return both->imports_running() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(both->path.value_or(QString()), dir.file("p.qvproj"));
    EXPECT_EQ(media_names(*both), QStringList({"a.mp4", "b.wav"}));

    // An unreadable project file says so and the media still come in.
    auto broken = make_window();
    QFile junk(dir.file("junk.qvproj"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("{not json");
    junk.close();
    broken->open_start_paths({dir.file("junk.qvproj"), a});
    ASSERT_TRUE(wait_until([&] { return broken->imports_running() == 0; }));
    EXPECT_EQ(boxes.shown.back().title, "Open failed");
    // The failed open leaves the path unset, so the window does not take junk.qvproj for its own
    // project file.
    EXPECT_FALSE(broken->path);
    EXPECT_EQ(media_names(*broken), QStringList({"a.mp4"}));
}

TEST_F(ImportTest, DialogDropAndBinButtonStartImports) {
    const QString a = make_video(dir.file("a.mp4"), 0.5, {160, 120}, 25);
    const QString b = make_audio(dir.file("b.wav"), 0.5);
    auto w = make_window();
    // No file list is queued yet, so the dialog returns nothing, but its title and filter are
    // still recorded.
    w->a_import->trigger(); // cancelled: nothing
    EXPECT_EQ(boxes.shown.back().title, "Import media");
    EXPECT_EQ(boxes.last_filter, MEDIA_FILTER);
    EXPECT_EQ(w->imports_running(), 0);
    boxes.file_lists = {{a}};
    w->a_import->trigger();
    ASSERT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
    EXPECT_EQ(w->labels.last(), "Import a.mp4");

    // The local files of a drop on the window are imported.
    QMimeData data;
    // The web address is filtered out. Had it been counted, the label below would not name b.wav
    // alone.
    data.setUrls({QUrl::fromLocalFile(b), QUrl(QStringLiteral("https://example.org/x.mp4"))});
    w->import_files(dropped_local_files(data));
    ASSERT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
    EXPECT_EQ(w->labels.last(), "Import b.wav");

    // The bin's button opens the same dialog.
    const int asked = boxes.count("open");
    w->media_bin()->findChild<QPushButton*>("primary")->click();
    EXPECT_EQ(boxes.count("open"), asked + 1);
}

TEST_F(ImportTest, SingleFailureIsReportedWithoutAStep) {
    QFile text(dir.file("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just words\n");
    text.close();
    auto w = make_window();
    import_and_wait(*w, {dir.file("notes.txt")});
    // Still just the starting entry: a failed import adds no undo step.
    EXPECT_EQ(w->history.size(), 1u);
    ASSERT_EQ(boxes.count("warning"), 1);
    EXPECT_EQ(boxes.shown.back().title, "Import failed");
    EXPECT_TRUE(boxes.shown.back().text.startsWith("Couldn't import \u201cnotes.txt\u201d: "))
        << boxes.shown.back().text.toStdString();

    // A batch where every file works says nothing more (the failure count starts at 0).
    const QString a = make_video(dir.file("a.mp4"), 1.0, {160, 120}, 25);
    const QString b = make_video(dir.file("b.mp4"), 1.0, {160, 120}, 25);
    import_and_wait(*w, {a, b});
    // The one warning is the earlier one for notes.txt; the good batch adds a single step, from 1
    // to 2.
    EXPECT_EQ(boxes.count("warning"), 1);
    EXPECT_EQ(w->history.size(), 2u);

    // Missing FFmpeg: the environment check runs instead of an import.
    auto bare = make_window([] {
        EnvironmentFacts facts;
        facts.ffmpeg_found = false;
        return facts;
    });
    // The file itself is importable, so only the missing tool can stop it.
    bare->import_files({a});
    EXPECT_EQ(boxes.shown.back().title, "FFmpeg not found");
    EXPECT_EQ(bare->imports_running(), 0);
}

TEST_F(ImportTest, FirstVideoSetsTheCanvasAndAudioFirstLeavesIt) {
    struct Case {
        QSize size;
        QString rate;
        int fps;
    };
    // 30000/1001 is about 29.97 and is rounded to 30 for the project; 24 stays as it is.
    for (const Case& c : {Case{{320, 180}, "30000/1001", 30}, Case{{200, 150}, "24", 24}}) {
        const QString v = dir.file(QStringLiteral("v%1.mp4").arg(c.size.width()));
        ASSERT_TRUE(run_ffmpeg(
            {"-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(c.size.width()).arg(c.size.height()).arg(c.rate), "-t",
             "0.5", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", v}));
        // Each case needs a fresh window, because only a first video sets the canvas.
        auto w = make_window();
        import_and_wait(*w, {v});
        EXPECT_EQ(w->project.width, c.size.width());
        EXPECT_EQ(w->project.height, c.size.height());
        EXPECT_EQ(w->project.fps, c.fps);
    }
    const QString s = make_audio(dir.file("s.wav"), 0.5);
    const QString v = make_video(dir.file("v.mp4"), 0.5, {160, 120}, 25);
    auto w = make_window();
    import_and_wait(*w, {s, v});
    // The video is 160x120 at 25 fps, but the sound came first, so the project keeps its 1920
    // width and 30 fps.
    EXPECT_EQ(w->project.width, 1920);
    EXPECT_EQ(w->project.fps, 30);
    // Waveforms come one at a time for everything with sound.
    ASSERT_TRUE(wait_until([&] { return w->waves.size() == 2 && !w->wave_running(); }));
    EXPECT_TRUE(w->waves.value(s).has_value());
}

TEST_F(ImportTest, ClosingWhileJobsRunEndsPromptlyAndLeavesNoFfmpeg) {
    const QString big = make_video(dir.file("big.mp4"), 4.0, {1280, 720}, 25);
    QStringList many;
    for (int i = 0; i < 6; ++i)
        many << make_video(dir.file(QStringLiteral("s%1.mp4").arg(i)), 3.0, {160, 120}, 25);
    MainWindowOptions options;
    options.boxes = &boxes;
    // Default facts let imports run, unlike the ones with ffmpeg_found set to false.
    options.environment = [] { return EnvironmentFacts{}; };
    options.proxy_dir = dir.file("proxies");
    auto w = std::make_unique<MainWindow>(std::move(options));
    import_and_wait(*w, {big});
    w->generate_proxies(true);
    EXPECT_TRUE(w->proxy_running());
    w->import_files(many);
    ASSERT_TRUE(wait_until([&] { return w->wave_running() || w->imports_running() == 0; }));
    // Without a live FFmpeg process at this point, the check after closing would pass without
    // proving anything.
    ASSERT_TRUE(wait_until([&] { return !ffmpeg_descendants().isEmpty(); }, 5000));
    // Queued before close(), as the import left changes that were not saved.
    boxes.answers = {QMessageBox::Discard};
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(w->close());
    EXPECT_LT(clock.elapsed(), 6500);
    w.reset();
    QCoreApplication::processEvents();
    // The window is already destroyed here, so its child processes get one second to disappear.
    EXPECT_TRUE(wait_until([] { return ffmpeg_descendants().isEmpty(); }, 1000))
        << ffmpeg_descendants().join(' ').toStdString();
    // No partial proxy is left behind.
    for (const QString& name : QDir(dir.file("proxies")).entryList(QDir::Files))
        EXPECT_FALSE(name.endsWith(".part")) << name.toStdString();
}

TEST_F(ImportTest, ProxyCommandsAndQualitySettings) {
    const QString big = make_video(dir.file("big.mp4"), 1.0, {1280, 720}, 25);
    MainWindowOptions options;
    options.boxes = &boxes;
    options.environment = [] { return EnvironmentFacts{}; };
    options.proxy_dir = dir.file("proxies");
    auto w = std::make_unique<MainWindow>(std::move(options));
    EXPECT_TRUE(w->a_proxy_use->isChecked());
    EXPECT_TRUE(w->quality_actions[0]->isChecked());
    import_and_wait(*w, {big});
    w->generate_proxies(true);
    ASSERT_TRUE(wait_until([&] { return !w->proxy_running(); }));
    EXPECT_EQ(w->statusBar()->currentMessage(),
              "1 proxy file(s) ready: the preview now plays smoothly (export always uses the originals).");
    // The proxy made above is found again, so the answer comes at once and needs no wait.
    w->generate_proxies(true);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Nothing to do: every video is already small enough or has a proxy.");
    w->clear_proxy_cache();
    // Only the start is compared; what follows the bracket is left open.
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Removed 1 proxy file(s) ("));

    w->a_proxy_use->trigger();
    EXPECT_FALSE(w->use_proxies);
    EXPECT_EQ(setting("playback/use_proxies").toBool(), false);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Preview uses the original files.");
    w->quality_actions[2]->trigger();
    EXPECT_EQ(setting("playback/limit").toInt(), 480);
    // The quality entries exclude each other: choosing the third unchecks the first.
    EXPECT_FALSE(w->quality_actions[0]->isChecked());
    // The first window is still open, so the second can only show these choices if they were
    // stored when triggered, not on closing.
    auto again = make_window();
    EXPECT_FALSE(again->a_proxy_use->isChecked());
    EXPECT_TRUE(again->quality_actions[2]->isChecked());
}

} // namespace
} // namespace qv::test
