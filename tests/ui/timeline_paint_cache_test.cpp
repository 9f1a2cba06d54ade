// The canvas keeps pictures between paints: row pictures that a horizontal scroll step shifts instead
// of drawing again, clip-part sprites, filmstrip tiles, shaped labels. A fresh canvas shown the same
// state has none of them, so a stale picture anywhere shows as a pixel that differs.
#include "timeline_fixture.h"

#include <QLinearGradient>
#include <QPainter>

#include <functional>

namespace qv::test {
namespace {

constexpr int V2 = 0;
constexpr int V1 = 1;
constexpr int A1 = 2;
// At 64 pixels per second a whole number of pixels is an exact binary fraction of a second, so a
// scroll step of n pixels moves every box by exactly n pixels.
constexpr double PPS = 64.0;

QPixmap gradient(int hue) {
    QPixmap pm(160, 90);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 160, 90);
    g.setColorAt(0, QColor::fromHsv(hue, 160, 220));
    g.setColorAt(1, QColor::fromHsv((hue + 140) % 360, 220, 80));
    p.fillRect(pm.rect(), g);
    return pm;
}

Waveform peaks(unsigned seed) {
    QByteArray bytes(60 * PEAKS_PER_SEC, 0);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 37 + seed * 101 + (i / 7) * seed) % 256);
    return Waveform(bytes);
}

class TimelineCache : public TimelineTest {
protected:
    void SetUp() override {
        TimelineTest::SetUp();
        // Rows full of clips whose edges fall between pixels, with fades, keyframes and a selection:
        // every cached part shows somewhere.
        for (int k = 0; k < 24; ++k) {
            Clip* v = add_clip(video, V1, k * 1.4 + 0.2 / PPS, 1.1 + (k % 3) * 0.1, 0.5);
            if (k % 2 == 0)
                v->fade_in = 0.3;
            if (k % 5 == 0)
                v->keyframes = {Keyframe(0.1, {{"scale", 1.0}}), Keyframe(0.6, {{"scale", 1.2}})};
            Clip* a = add_clip(audio, A1, k * 1.3 + 0.45 / PPS, 1.0 + (k % 4) * 0.1, 1.0);
            if (k % 3 == 0)
                a->fade_out = 0.4;
            add_clip(image, V2, k * 2.0 + 0.7 / PPS, 1.5);
        }
        project->add_marker(3.0, "Cue");
        canvas->thumbs.insert(video, gradient(210));
        canvas->thumbs.insert(image, gradient(30));
        canvas->waves.insert(QStringLiteral("/media/voice.wav"), peaks(1));
        canvas->pps = PPS;
        canvas->select_many({project->clips[3]->id, project->clips[4]->id});
        canvas->invalidate();
    }

    QImage shown() { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QImage from_scratch() {
        TimelineCanvas fresh;
        fresh.resize(canvas->size());
        fresh.thumbs = canvas->thumbs;
        fresh.waves = canvas->waves;
        fresh.set_project(project.get());
        fresh.pps = canvas->pps;
        fresh.scroll = canvas->scroll;
        fresh.vscroll = canvas->vscroll;
        fresh.playhead = canvas->playhead;
        fresh.selection = canvas->selection;
        fresh.selected = canvas->selected;
        fresh.sel_kf = canvas->sel_kf;
        return fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(TimelineCache, ScrollStepsDrawOnlyTheUncoveredStripAndMatchAFullRender) {
    const int before = canvas->clip_draw_count();
    shown();
    const int full = canvas->clip_draw_count() - before;
    ASSERT_GT(full, 20);
    for (int px : {40, 37, -52, 300, 1}) {
        const int drawn = canvas->clip_draw_count();
        canvas->set_scroll(canvas->scroll + px / PPS);
        const QImage after = shown();
        EXPECT_LT(canvas->clip_draw_count() - drawn, full / 2) << px << " px: only the uncovered strip is drawn";
        EXPECT_EQ(after, from_scratch()) << "after a scroll step of " << px << " px";
    }
    // A step that is not a whole pixel draws the rows again.
    const int drawn = canvas->clip_draw_count();
    canvas->set_scroll(canvas->scroll + 0.3 / PPS);
    const QImage after = shown();
    EXPECT_GE(canvas->clip_draw_count() - drawn, full - 6);
    EXPECT_EQ(after, from_scratch());
}

TEST_F(TimelineCache, EditsAndNewInputsDropCachedPictures) {
    const QString moved = project->clips[0]->id;
    const QString sound = project->clips[1]->id;
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"clip moved and trimmed",
         [&] {
             Clip* c = project->clip(moved);
             c->start += 0.5;
             c->duration -= 0.3;
             canvas->set_project(project.get());
         }},
        {"volume and fade",
         [&] {
             Clip* c = project->clip(sound);
             c->volume = 0.4;
             c->fade_out = 0.6;
             canvas->invalidate();
         }},
        {"thumbnail replaced",
         [&] {
             canvas->thumbs.insert(video, gradient(90));
             canvas->invalidate();
         }},
        {"peaks replaced",
         [&] {
             canvas->waves.insert(QStringLiteral("/media/voice.wav"), peaks(7));
             canvas->invalidate();
         }},
        {"selection", [&] { canvas->select(moved); }},
        {"zoom", [&] { canvas->zoom_by(1.25); }},
        {"row locked",
         [&] {
             project->set_track_flag(V1, "locked", true);
             canvas->invalidate();
         }},
        {"theme", [&] { theme::set_theme(*qApp, QStringLiteral("light")); }},
        {"size", [&] { widget->resize(900, 300); }},
    };
    for (const Change& change : changes) {
        const QImage before = shown();
        change.apply();
        const QImage after = shown();
        EXPECT_NE(after, before) << change.what;
        EXPECT_EQ(after, from_scratch()) << change.what;
    }
}

} // namespace
} // namespace qv::test
