// The whole timeline in both themes, checked at known places: the playhead's head in the theme's colour,
// an empty stretch of a row in the row's colour, and the retiming badge of a sped-up clip. With
// QV_TIMELINE_SHOTS set to a folder it also writes timeline_light.png, timeline_dark.png and two
// mid-gesture pictures there for looking at by eye (best under a real display such as Xvfb).
#define QTEST_QPA_MOUSE_HANDLING
#include "support/media.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"

#include "core/animation.h"
#include "core/waveform.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cmath>
#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Within a few steps of each channel: antialiasing and blending move colours a little.
bool near(QRgb pixel, const QColor& expected) {
    return std::abs(qRed(pixel) - expected.red()) <= 12 && std::abs(qGreen(pixel) - expected.green()) <= 12 &&
           std::abs(qBlue(pixel) - expected.blue()) <= 12;
}

TEST(TimelineShots, LightAndDark) {
    const QString out = qEnvironmentVariable("QV_TIMELINE_SHOTS");
    TempDir dir;
    const QString video_path = make_video(dir.file("beach.mp4"), 2.0, {160, 120});
    // A tone whose loudness swells and fades, so the waveform has a shape to look at.
    const QString audio_path = dir.file("music.wav");
    ASSERT_TRUE(run_ffmpeg(
        {"-f", "lavfi", "-i", "aevalsrc=sin(2*PI*220*t)*(0.15+0.85*abs(sin(PI*t*0.6))):s=8000:d=8", audio_path}));
    const QString image_path = make_image(dir.file("logo.png"), {160, 120}, "#2277cc");
    const QString thumb_path = dir.file("thumb.png");
    ASSERT_TRUE(run_ffmpeg({"-i", video_path, "-frames:v", "1", "-vf", "scale=96:-2", thumb_path}));

    Project p(1920, 1080, 30, true);
    p.add_video_layer();
    p.add_video_layer();
    p.add_audio_track();
    auto media = [&](const char* kind, const QString& path, double dur) {
        MediaItem m;
        m.kind = QLatin1String(kind);
        m.path = path;
        m.duration = dur;
        m.has_audio = m.kind != QLatin1String("image");
        return p.add_media(m)->id;
    };
    const QString v = media("video", video_path, 30.0);
    const QString a = media("audio", audio_path, 8.0);
    const QString img = media("image", image_path, 0.0);
    auto clip = [&](const QString& m, int track, double start, double dur, double in = 0.0) {
        return test::put_clip(p, m, track, start, dur, in);
    };
    // Rows: 0 and 1 new layers, 2 "Video", 3 "Audio", 4 the second audio track.
    Clip* c1 = clip(v, 2, 0.0, 4.0);
    c1->fade_in = 1.0;
    Clip* c2 = clip(v, 2, 4.0, 3.0, 2.0);
    c2->transition = Json{{"type", "fade"}, {"dur", 0.8}};
    c2->speed = 2.0;
    Clip* c3 = clip(v, 2, 7.0, 5.0, 1.0);
    c3->reverse = true;
    c3->set_keyframe(0.5, {{"scale", 1.0}});
    c3->set_keyframe(3.0, {{"scale", 1.4}});
    Clip* c4 = clip(img, 1, 2.0, 3.0);
    c4->animation = set_slot(Json::object(), "in", IN_PRESETS.front());
    Clip* title = p.add_title(6.0, 3.0, 0);
    p.set_title(title->id, Json{{"text", "Summer\n  trip"}});
    clip(img, 0, 10.0, 2.5);
    Clip* m1 = clip(a, 3, 0.0, 6.0);
    m1->fade_out = 2.0;
    Clip* m2 = clip(a, 3, 6.5, 4.0, 2.0);
    m2->volume = 0.5;
    clip(a, 4, 1.0, 3.0);
    Clip* m4 = clip(a, 4, 5.0, 5.0);
    m4->speed = 1.5;
    clip(v, 0, 0.5, 1.2); // a short clip: no badge room
    p.set_track_flag(4, "locked", true);
    p.set_track_flag(1, "hidden", true);
    p.add_marker(3.0, "Intro");
    p.add_marker(9.5, "", "#e5484d");

    theme::init(*qApp);
    TimelineWidget widget(&p);
    auto save = [&](const QString& name) {
        if (!out.isEmpty()) {
            EXPECT_TRUE(widget.grab().save(QDir(out).filePath(name)));
        }
    };
    TimelineCanvas* canvas = widget.canvas;
    QImage thumb(thumb_path);
    ASSERT_FALSE(thumb.isNull());
    canvas->thumbs.insert(v, QPixmap::fromImage(thumb));
    canvas->thumbs.insert(img, QPixmap(image_path));
    canvas->waves.insert(audio_path, *decode_waveform(audio_path));
    widget.resize(1300, 330);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    canvas->select(c3->id);
    canvas->sel_kf = KeyframeRef{c3->id, 0.5};
    canvas->set_playhead(5.2);
    for (const char* name : {"light", "dark"}) {
        SCOPED_TRACE(name);
        theme::set_theme(*qApp, QLatin1String(name));
        canvas->invalidate();
        QTest::qWait(100);
        const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto x_of = [&](double t) { return static_cast<int>(std::lround(canvas->t2x(t))); };
        const QColor head =
            QLatin1String(name) == QLatin1String("dark") ? QColor(Qt::white) : QColor(theme::token("text"));
        EXPECT_TRUE(near(shot.pixel(x_of(5.2), 4), head)) << "the playhead's head";
        const int row2_mid = static_cast<int>(canvas->track_y(2)) + TRACK_H / 2;
        EXPECT_TRUE(near(shot.pixel(x_of(14.3), row2_mid), QColor(theme::token("surface")))) << "an empty row";
        const QRectF fast = canvas->clip_rect(*c2);
        EXPECT_GT(qGray(shot.pixel(static_cast<int>(fast.right()) - 6, static_cast<int>(fast.top()) + LABEL_H / 2)),
                  190)
            << "the 2x badge";
        save(QStringLiteral("timeline_%1.png").arg(name));
    }
    // Mid-gesture: a body drag over the next clip (landing slot and neighbours sliding), then a slip.
    auto point = [&](double t, int row) {
        return QPoint(static_cast<int>(canvas->t2x(t)), static_cast<int>(canvas->track_y(row)) + 18);
    };
    QTest::mousePress(canvas, Qt::LeftButton, {}, point(2.0, 2));
    QTest::mouseMove(canvas, point(2.2, 2));
    QTest::mouseMove(canvas, point(4.6, 2));
    QTest::qWait(50);
    save("timeline_drag.png");
    QTest::keyPress(canvas, Qt::Key_Escape);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, point(4.6, 2));
    canvas->set_tool("slip");
    QTest::mousePress(canvas, Qt::LeftButton, {}, point(9.0, 2));
    QTest::mouseMove(canvas, point(8.8, 2));
    QTest::mouseMove(canvas, point(8.5, 2));
    QTest::qWait(50);
    save("timeline_slip.png");
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, point(8.5, 2));
}

} // namespace
} // namespace qv::test
