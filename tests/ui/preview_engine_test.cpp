#include "core/ffmpeg_tools/preview_commands.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "core/proxy.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"
#include "ui/preview/composite.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"

#include "support/wait.h"
#include <QCoreApplication>
#include <QDir>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace qv {
namespace {

bool spin_until(const std::function<bool()>& condition, int ms = 10000) {
    return test::wait_until(condition, ms);
}

void spin_for(int ms) {
    spin_until([] { return false; }, ms);
}

// FFmpeg processes whose command line names a file in `folder`, or that have one open (a process
// started ahead of need is told its file on standard input).
int ffmpeg_reading(const QString& folder) {
    int count = 0;
    const QByteArray marker = folder.toUtf8();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (pid.toInt() <= 0 || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        if (!line.startsWith("ffmpeg") && !line.contains("/ffmpeg"))
            continue;
        bool reading = line.contains(marker);
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            reading = reading || fd.symLinkTarget().startsWith(folder);
        count += reading;
    }
    return count;
}

struct EngineFixture {
    test::TempDir dir;
    Project project{320, 180, 25, false};
    PreviewView view;
    PreviewEngine engine{&view};

    // At least n picture rows, numbered 0 .. n-1 from the top.
    void layers(int n) {
        while (project.video_track_count() < n)
            project.add_video_layer(false);
    }

    QString add(const QString& file, const QString& kind, int track, double start, double duration,
                double in_point = 0) {
        const QString id = project.new_media_id();
        project.put_media({id, file, kind, kind == "image" ? 0.0 : 4.0, 160, 120, kind == "image" ? 0.0 : 25.0, false});
        return test::put_clip(project, id, track, start, duration, in_point)->id;
    }
};

TEST(PreviewEngine, PausedStillsUseTheCacheAndPlaybackShowsDecodedFrames) {
    EngineFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
    const QString image = test::make_image(f.dir.file("i.png"), {160, 120}, "red");
    const QString vid = f.add(video, "video", 1, 0, 3);
    const QString img = f.add(image, "image", 0, 1, 2);
    f.engine.set_project(&f.project);
    ASSERT_TRUE(spin_until([&] { return f.view.layer_images().contains(vid); }));
    EXPECT_FALSE(f.view.layer_images().contains(img)); // not on screen at 0

    f.engine.seek(1.5);
    ASSERT_TRUE(spin_until([&] { return f.view.layer_images().contains(img); }));
    const int requests = f.engine.stats().still_requests;
    f.engine.seek(0.0);
    f.engine.seek(1.5); // both seen before: served from the cache
    EXPECT_EQ(f.engine.stats().still_requests, requests);
    EXPECT_GE(f.engine.stats().cache_hits, 2);
    EXPECT_FALSE(f.view.layer_images().contains(img) && f.engine.time() < 1.0);

    f.engine.seek(0.2);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.time() > 1.4; }, 8000));
    EXPECT_TRUE(f.engine.clock_running());
    EXPECT_GT(f.engine.stats().frames_shown, 20); // ~30 due in 1.2 s at 25 fps
    EXPECT_GE(f.engine.stats().first_frame_after, 0.0);
    EXPECT_TRUE(f.view.layer_images().contains(img));
    EXPECT_EQ(ffmpeg_reading(f.dir.path()), 1);
    f.engine.pause();
    EXPECT_EQ(f.engine.running_streams(), 0);
    EXPECT_TRUE(spin_until([&] { return ffmpeg_reading(f.dir.path()) == 0; }, 3000));

    // Playing to the end stops there.
    f.engine.seek(2.7);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return !f.engine.playing(); }, 8000));
    EXPECT_NEAR(f.engine.time(), 3.0, 1e-9);
    f.engine.shutdown();
    EXPECT_TRUE(spin_until([&] { return ffmpeg_reading(f.dir.path()) == 0; }, 3000));
}

// Decoders started ahead of need play the picture and the sound; the engine starts no replacements
// while it plays, fills up again once paused, and leaves no FFmpeg behind.
TEST(PreviewEngine, PlaysOnDecodersStartedAheadOfNeed) {
    EngineFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25, 440.0);
    f.project.put_media({"m1", video, "video", 4.0, 160, 120, 25.0, true});
    test::put_clip(f.project, "m1", 0, 0, 3);
    test::put_clip(f.project, "m1", 1, 0, 3); // picture and sound twice: two layers, two sounds
    f.engine.set_project(&f.project);
    // Two for each layer (its stills after a seek, then playing), two sounds.
    ASSERT_TRUE(spin_until([&] { return f.engine.warm_idle() == 6; }, 20000));
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.time() > 1.0; }, 8000));
    EXPECT_GT(f.engine.stats().frames_shown, 15);
    const int left = f.engine.warm_idle();
    EXPECT_LE(left, 2);
    spin_for(2 * WarmPool::QUIET_MS);
    EXPECT_EQ(f.engine.warm_idle(), left) << "replacements are started while playing";
    f.engine.pause();
    EXPECT_TRUE(spin_until([&] { return f.engine.warm_idle() == 6; }, 20000));
    f.engine.shutdown();
    EXPECT_EQ(f.engine.stats().warm_runs, 4);
    EXPECT_TRUE(test::ffmpeg_descendants().isEmpty()) << test::ffmpeg_descendants().join(' ').toStdString();
}

TEST(PreviewEngine, FaultsNeverStallTheClock) {
    EngineFixture f;
    QFile junk(f.dir.file("junk.mp4"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
    f.add(junk.fileName(), "video", 0, 0, 3);
    const QString good = f.add(video, "video", 1, 0, 3);
    f.engine.set_project(&f.project);
    QSignalSpy messages(&f.engine, &PreviewEngine::message);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.time() > 0.5; }, 6000));
    auto named = [&] {
        for (const QList<QVariant>& m : messages)
            if (m.first().toString().contains("junk.mp4"))
                return true;
        return false;
    };
    EXPECT_TRUE(spin_until(named, 3000));
    EXPECT_TRUE(f.view.layer_images().contains(good));

    // The playing file disappears: playback goes on to its end without a stall.
    QFile::remove(video);
    f.engine.seek(1.0); // restarts the decoders on a file that is gone
    ASSERT_TRUE(spin_until([&] { return f.engine.time() > 2.0; }, 6000));
    f.engine.pause();
    EXPECT_TRUE(spin_until([&] { return ffmpeg_reading(f.dir.path()) == 0; }, 3000));
}

TEST(PreviewEngine, SeekStormSettlesToOneRestart) {
    EngineFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
    f.add(video, "video", 1, 0, 4);
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running(); }, 6000));
    const int starts = f.engine.stats().stream_starts;
    for (int i = 0; i < 40; ++i)
        f.engine.seek(0.05 * i);
    spin_for(300);
    EXPECT_EQ(f.engine.stats().stream_starts, starts + 1);
    EXPECT_EQ(f.engine.running_streams(), 1);
    // An edit while playing restarts only the changed layer's decoder.
    f.project.clips.front()->brightness = 0.3;
    f.engine.set_project(&f.project);
    spin_for(100);
    EXPECT_EQ(f.engine.stats().stream_starts, starts + 2);
    f.engine.shutdown();
    EXPECT_TRUE(spin_until([&] { return ffmpeg_reading(f.dir.path()) == 0; }, 3000));
}

// A razor cut at 1.0 s while a 3-s clip plays at 0.5 s: the running decoder is kept for the left part
// and handed on to the right part at the cut, the clock never stops, pictures keep their pace across
// the cut and the one after it is the source's frame for its time.
TEST(PreviewEngine, ACutWhilePlayingHandsTheDecoderOn) {
    EngineFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
    const QString left = f.add(video, "video", 1, 0, 3);
    // The source's own frames at the layer's decode size (160x120 fits the 320x180 preview unscaled).
    const int frame_bytes = 160 * 120 * 4;
    const FfmpegCommand reference = layer_stream_cmd(video, 0.0, 3.0, 160, 120, 25);
    const ProcessResult frames = ProcessRunner::run(reference.program, reference.args);
    ASSERT_TRUE(frames.ok());
    ASSERT_GE(frames.out.size(), 70 * frame_bytes);
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running() && f.engine.time() >= 0.5; }, 6000));
    const int starts = f.engine.stats().stream_starts;
    Clip* cut = f.project.split(left, 1.0);
    ASSERT_NE(cut, nullptr);
    const QString right = cut->id;
    f.engine.set_project(&f.project);

    double last_change = -1, worst_gap = 0;
    qint64 last_key = 0;
    bool clock_kept = true;
    int checked = 0;
    QElapsedTimer wall;
    wall.start();
    while (f.engine.time() < 1.6 && wall.elapsed() < 6000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double t = f.engine.time();
        clock_kept = clock_kept && f.engine.clock_running();
        const QImage image = f.view.layer_images().value(t < 1.0 ? left : right);
        if (image.isNull() || image.cacheKey() == last_key)
            continue;
        last_key = image.cacheKey();
        if (last_change >= 0 && t > 0.7)
            worst_gap = std::max(worst_gap, t - last_change);
        last_change = t;
        if (t > 1.2 && checked < 3) {
            // The newest frame due now, or the one before when the decoder is a frame behind.
            const int due = static_cast<int>(std::floor(t * 25 + 1e-6));
            const QByteArray shown(reinterpret_cast<const char*>(image.constBits()), frame_bytes);
            EXPECT_TRUE(shown == frames.out.mid(due * frame_bytes, frame_bytes) ||
                        shown == frames.out.mid((due - 1) * frame_bytes, frame_bytes))
                << "frame due " << due << " at " << t;
            ++checked;
        }
    }
    EXPECT_GE(f.engine.time(), 1.6);
    EXPECT_EQ(checked, 3);
    EXPECT_TRUE(clock_kept);
    EXPECT_LT(worst_gap, 2.0 / 25);
    EXPECT_EQ(f.engine.stats().stream_starts, starts);
    EXPECT_EQ(f.engine.stats().hand_overs, 1);
    EXPECT_EQ(f.engine.running_streams(), 1);
    EXPECT_EQ(ffmpeg_reading(f.dir.path()), 1);
    EXPECT_FALSE(f.view.layer_images().contains(left));
    f.engine.shutdown();
}

// Three layers play; a seek stops their decoders without waiting for the threads, shows stills for
// the new time while it settles, and playback restarts once 70 ms have passed without another seek.
TEST(PreviewEngine, SeekWhilePlayingHoldsOnStillsAndRestartsAfterQuiet) {
    EngineFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
    f.layers(3);
    QStringList ids;
    for (int track = 0; track < 3; ++track)
        ids << f.add(video, "video", track, 0, 4);
    f.engine.set_sound_output_factory(nullptr); // only the decoders' stopping is timed
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running() && f.engine.time() > 0.3; }, 6000));
    ASSERT_EQ(f.engine.running_streams(), 3);
    const int starts = f.engine.stats().stream_starts;
    QSignalSpy stills(&f.engine, &PreviewEngine::stillShown);

    QElapsedTimer call;
    call.start();
    f.engine.seek(2.0);
    const double seek_ms = call.nsecsElapsed() / 1e6;
    QElapsedTimer since_seek;
    since_seek.start();
    EXPECT_LT(seek_ms, 15.0);
    EXPECT_EQ(f.engine.running_streams(), 0);
    EXPECT_EQ(f.engine.stopped_threads(), 3); // still ending on their own
    EXPECT_FALSE(f.engine.clock_running());
    EXPECT_TRUE(f.engine.playing());

    ASSERT_TRUE(spin_until([&] { return f.engine.stats().stream_starts > starts; }, 3000));
    EXPECT_GE(since_seek.elapsed(), PreviewEngine::SETTLE_MS - 2);
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running(); }, 6000));
    EXPECT_EQ(f.engine.stats().stream_starts, starts + 3);
    EXPECT_NEAR(f.engine.time(), 2.0, 0.2);
    // The stills of the new time reached all three layers while the streams started.
    QSet<QString> got;
    for (const QList<QVariant>& s : stills)
        got.insert(s.first().toString());
    EXPECT_EQ(got.size(), 3);
    EXPECT_TRUE(spin_until([&] { return f.engine.stopped_threads() == 0; }, 3000));
    f.engine.shutdown();
    EXPECT_TRUE(spin_until([&] { return ffmpeg_reading(f.dir.path()) == 0; }, 3000));
}

// Decoders start ahead for the clips that begin within the look-ahead, sampled at every clip start in
// the window (a 0.5-s clip between two long ones is not missed), at most MAX_AHEAD of them, earliest
// first; playing across such clips never stops the clock.
TEST(PreviewEngine, PreStartsTheNextClipsUpToMaxAhead) {
    {
        EngineFixture f;
        const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
        f.add(video, "video", 0, 0, 2);
        const QString shorter = f.add(video, "video", 0, 2, 0.5, 0.5); // not continuing the first
        const QString last = f.add(video, "video", 0, 2.5, 1.0);
        f.engine.set_project(&f.project);
        f.engine.seek(0.3);
        f.engine.play();
        QStringList ahead = f.engine.prestarted_clips();
        ahead.sort();
        QStringList expected{shorter, last};
        expected.sort();
        EXPECT_EQ(ahead, expected);
        bool short_shown = false, clock_kept = true;
        QElapsedTimer wall;
        wall.start();
        ASSERT_TRUE(spin_until([&] { return f.engine.clock_running(); }, 6000));
        while (f.engine.time() < 2.8 && wall.elapsed() < 8000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            const double t = f.engine.time();
            clock_kept = clock_kept && f.engine.clock_running();
            short_shown = short_shown || (t > 2.1 && t < 2.45 && f.view.layer_images().contains(shorter));
        }
        EXPECT_TRUE(short_shown);
        EXPECT_TRUE(clock_kept);
        EXPECT_EQ(f.engine.stats().cold_starts, 0);
        f.engine.shutdown();
    }
    {
        EngineFixture f;
        const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
        f.layers(7);
        f.add(video, "video", 0, 0, 4);
        QStringList later;
        for (int i = 0; i < 6; ++i) // starting at 0.5, 1.0 ... 3.0
            later << f.add(video, "video", i + 1, 0.5 * (i + 1), 0.4);
        f.engine.set_project(&f.project);
        f.engine.play();
        QStringList ahead = f.engine.prestarted_clips();
        ahead.sort();
        QStringList first_four = later.mid(0, PreviewEngine::MAX_AHEAD);
        first_four.sort();
        EXPECT_EQ(ahead, first_four);
        EXPECT_EQ(f.engine.running_streams(), 1);
        f.engine.pause();
        // From 1.2 the clip at 1.0 plays and the window holds the four after it.
        f.engine.seek(1.2);
        f.engine.play();
        ahead = f.engine.prestarted_clips();
        ahead.sort();
        QStringList next_four = later.mid(2, PreviewEngine::MAX_AHEAD);
        next_four.sort();
        EXPECT_EQ(ahead, next_four);
        EXPECT_EQ(f.engine.running_streams(), 2);
        f.engine.shutdown();
    }
}

// Proxies made or switched on while playing wait for the next hard start (here a seek's), so the
// layers playing now do not restart; while paused the change applies at once.
TEST(PreviewEngine, ProxyChangesWaitForTheNextHardStart) {
    EngineFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
    const QString folder = f.dir.file("proxies");
    ASSERT_TRUE(QDir().mkpath(folder));
    test::make_video(proxy::proxy_path(video, folder), 4.0, {160, 120}, 25);
    f.add(video, "video", 0, 0, 4);
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running(); }, 6000));
    const int starts = f.engine.stats().stream_starts;
    f.engine.set_proxies(true, folder);
    f.engine.set_project(&f.project); // an edit meanwhile changes nothing either
    spin_for(300);
    EXPECT_EQ(f.engine.stats().stream_starts, starts);
    EXPECT_EQ(ffmpeg_reading(folder), 0);
    EXPECT_TRUE(f.engine.clock_running());
    f.engine.seek(1.0);
    EXPECT_TRUE(spin_until([&] { return ffmpeg_reading(folder) == 1; }, 3000));
    f.engine.pause();
    const int requests = f.engine.stats().still_requests;
    f.engine.set_proxies(false, folder);
    EXPECT_EQ(f.engine.stats().still_requests, requests + 1); // the original's still, not a cached one
    f.engine.shutdown();
}

// Stills are keyed by the source frame: two times within one frame share a decode. The cache keeps the
// 32 most recently used, so a revisit after more distinct stills decodes again. A picture that cannot
// be decoded says so while its layer still wants it.
// Dragging the paused playhead forward: the layer shows new stills on the way (a clip at normal speed
// from one decoder reading on, not an FFmpeg per seek; a retimed one from stills that arrive after the
// playhead moved on), and where the drag stops it shows the very frame a still decoded there shows.
TEST(PreviewEngine, ScrubbingShowsStillsOnTheWayAndTheExactFrameWhereItStops) {
    for (double speed : {1.0, 2.0}) {
        SCOPED_TRACE(speed);
        EngineFixture f;
        const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
        const QString vid = f.add(video, "video", 0, 0, 2);
        Clip* clip = f.project.clips.back().get();
        clip->speed = speed;
        f.engine.set_project(&f.project);
        ASSERT_TRUE(spin_until([&] { return f.view.layer_images().contains(vid); }));
        int on_the_way = 0;
        bool moving = true;
        QObject::connect(&f.engine, &PreviewEngine::stillShown, [&] { on_the_way += moving; });
        const int decodes = f.engine.stats().still_requests + f.engine.stats().feed_starts;
        double t = 0.2;
        for (int i = 0; i < 40; ++i, t += 0.04) {
            f.engine.seek(t);
            spin_for(30);
        }
        moving = false;
        t -= 0.04;
        EXPECT_GE(on_the_way, 2);
        if (speed == 1.0) {
            EXPECT_LE(f.engine.stats().still_requests + f.engine.stats().feed_starts - decodes, 2);
        }

        const double src = clip->still_source_time(t, f.project.fps, 25.0);
        const FfmpegCommand still = layer_still_cmd(video, "video", src, 160, 120, clip);
        const ProcessResult expected = ProcessRunner::run(still.program, still.args);
        ASSERT_TRUE(expected.ok());
        const auto exact = [&] {
            const QImage shown = f.view.layer_images().value(vid);
            return shown.size() == QSize(160, 120) && QByteArray(reinterpret_cast<const char*>(shown.constBits()),
                                                                 160 * 120 * 4) == expected.out.left(160 * 120 * 4);
        };
        EXPECT_TRUE(spin_until(exact, 5000));
        f.engine.shutdown();
    }
}

TEST(PreviewEngine, StillsAreCachedPerSourceFrame) {
    EngineFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 4.0, {160, 120}, 25);
    const QString vid = f.add(video, "video", 0, 0, 4);
    f.engine.set_project(&f.project);
    const auto show = [&](double t) {
        f.engine.seek(t);
        return spin_until([&] { return f.engine.stats().seek_still_after >= 0; }, 5000);
    };
    // Stills come from the still thread or, for quick forward seeks, from a scrubbing feed.
    const auto decodes = [&] { return f.engine.stats().still_requests + f.engine.stats().feed_starts; };
    ASSERT_TRUE(show(1.0));
    const int after_first = decodes();
    ASSERT_TRUE(show(1.01)); // frame 25 again
    EXPECT_EQ(decodes(), after_first);
    for (int i = 1; i <= PreviewEngine::STILL_CACHE; ++i) {
        ASSERT_TRUE(show(1.0 + i / 25.0));
        if (i == 16) {
            ASSERT_TRUE(show(1.0)); // used again: now among the most recent
        }
    }
    int requests = decodes();
    ASSERT_TRUE(show(1.0));
    EXPECT_EQ(decodes(), requests);    // kept, it was used recently
    ASSERT_TRUE(show(1.0 + 1 / 25.0)); // the oldest: evicted
    EXPECT_EQ(decodes(), requests + 1);
    EXPECT_TRUE(f.view.layer_images().contains(vid));

    QFile junk(f.dir.file("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(512, 'x'));
    junk.close();
    f.add(junk.fileName(), "image", 1, 0, 4);
    QSignalSpy messages(&f.engine, &PreviewEngine::message);
    f.engine.set_project(&f.project);
    EXPECT_TRUE(spin_until(
        [&] {
            for (const QList<QVariant>& m : messages)
                if (m.first().toString() == QLatin1String("Preview: could not decode this frame."))
                    return true;
            return false;
        },
        5000));
    f.engine.shutdown();
}

TEST(PreviewView, FrameRectAndWipeRegion) {
    EXPECT_EQ(frame_rect(220, 140, 16.0 / 9.0), QRect(10, 14, 200, 112));
    EXPECT_EQ(frame_rect(1000, 400, 9.0 / 16.0), QRect(10 + (980 - 213) / 2, 10, 213, 380));
    const QPainterPath circle = wipe_region(QRectF(0, 0, 1920, 1080), "circle", 0.5);
    EXPECT_NEAR(circle.boundingRect().width() / 2, 550.7, 0.1);
    EXPECT_EQ(wipe_region(QRectF(0, 0, 100, 50), "left", 0.25).boundingRect(), QRectF(75, 0, 25, 50));
    EXPECT_EQ(wipe_region(QRectF(0, 0, 100, 50), "down", 2.0).boundingRect(), QRectF(0, 0, 100, 50));
}

} // namespace
} // namespace qv
