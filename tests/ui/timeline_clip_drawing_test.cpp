// What the clip painter draws, read back from the canvas's pixels: waveform bars that follow the source's
// direction, the clip volume and its fades; the retiming badge and its texts; the placeholder of an empty
// title; the stripes of a clip whose media is offline.
#include "core/waveform.h"
#include "timeline_fixture.h"

#include <QImage>

#include <cmath>

namespace qv::test {
namespace {

class ClipDrawing : public TimelineTest {
protected:
    // Peaks that rise from silence to full scale over the first 10 s of the source, then stay full.
    void load_ramp() {
        QByteArray peaks(30 * PEAKS_PER_SEC, char(255));
        for (int i = 0; i < 10 * PEAKS_PER_SEC; ++i)
            peaks[i] = char(i * 255 / (10 * PEAKS_PER_SEC));
        canvas->waves.insert(QStringLiteral("/media/voice.wav"), Waveform(peaks));
        canvas->invalidate();
    }
    QImage shot() const { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The height in pixels of the waveform bar under time t on an audio row: the light pixels of the
    // tallest column among the few around t (bars stand on a 2-pixel grid).
    int bar(const QImage& image, double t, int row) const {
        const int x0 = static_cast<int>(std::lround(canvas->t2x(t)));
        const int top = static_cast<int>(canvas->track_y(row)) + LABEL_H + 4;
        const int bottom = static_cast<int>(canvas->track_y(row)) + TRACK_H - 3;
        int best = 0;
        for (int x = x0 - 2; x <= x0 + 2; ++x) {
            int n = 0;
            for (int y = top; y < bottom; ++y)
                n += qGray(image.pixel(x, y)) > 170 ? 1 : 0;
            best = std::max(best, n);
        }
        return best;
    }
};

TEST_F(ClipDrawing, WaveformBarsFollowTheSourceTheVolumeAndTheFades) {
    canvas->zoom_by(0.25, HEADER_W); // 20 px/s: the whole scene is in view
    const int a1 = 2, a2 = 3;
    add_clip(audio, a1, 0.0, 10.0); // plays the rising ramp
    Clip* reversed = add_clip(audio, a2, 0.0, 10.0);
    reversed->reverse = true;
    add_clip(audio, a1, 11.0, 6.0, 10.0)->volume = 0.5; // full peaks at half volume
    add_clip(audio, a2, 11.0, 6.0, 10.0);               // full peaks
    add_clip(audio, a1, 18.0, 6.0, 10.0)->fade_in = 3.0;
    load_ramp();
    const QImage image = shot();

    const int full = bar(image, 14.0, a2);
    ASSERT_GE(full, 8) << "no bars drawn";
    EXPECT_LT(bar(image, 1.0, a1), bar(image, 9.0, a1) - 4) << "the ramp rises";
    for (double t : {1.0, 3.0, 5.0, 7.0, 9.0})
        EXPECT_NEAR(bar(image, t, a2), bar(image, 10.0 - t, a1), 2) << "the reversed clip mirrors at " << t;
    EXPECT_NEAR(bar(image, 14.0, a1), full / 2.0, 1.5) << "half volume, half height";
    EXPECT_LT(bar(image, 18.5, a1), full / 2) << "the fade starts low";
    EXPECT_NEAR(bar(image, 23.0, a1), full, 1) << "past the fade the bars are whole";
}

TEST_F(ClipDrawing, RetimedClipsWideEnoughCarryTheirBadge) {
    struct Case {
        const char* what;
        double speed;
        bool reverse;
        double duration;
        const char* badge;
        bool drawn;
    };
    const Case cases[] = {
        {"plain", 1.0, false, 3.0, "", false},     {"faster", 2.0, false, 3.0, "2×", true},
        {"slower", 0.5, false, 3.0, "0.5×", true}, {"reversed", 1.0, true, 3.0, "◀", true},
        {"both", 1.5, true, 3.0, "◀ 1.5×", true},  {"too narrow for it", 2.0, false, 0.7, "2×", false},
    };
    canvas->zoom_by(0.5, HEADER_W); // 40 px/s: all of them in view
    double start = 0.0;
    std::vector<const Clip*> clips;
    for (const Case& c : cases) {
        Clip* clip = add_clip(video, 1, start, c.duration);
        clip->speed = c.speed;
        clip->reverse = c.reverse;
        clips.push_back(clip);
        start += c.duration + 0.5;
    }
    canvas->invalidate();
    const QImage image = shot();
    for (size_t i = 0; i < clips.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(speed_badge(*clips[i]), QString::fromUtf8(c.badge)) << c.what;
        // The badge is a light pill at the right end of the label bar.
        const QRectF box = canvas->clip_rect(*clips[i]);
        const QPoint probe(static_cast<int>(box.right()) - 6, static_cast<int>(box.top()) + LABEL_H / 2);
        EXPECT_EQ(qGray(image.pixel(probe)) > 190, c.drawn) << c.what << ": gray " << qGray(image.pixel(probe));
    }
}

TEST_F(ClipDrawing, AnEmptyTitleShowsItsPlaceholder) {
    project->put_media({TEXT_MEDIA_ID, QString(), TEXT_KIND, TEXT_DEFAULT_DURATION});
    const char* texts[] = {"", " \n\t ", "(empty title)", "Summer"};
    std::vector<const Clip*> titles;
    for (int i = 0; i < 4; ++i) {
        Clip* t = add_clip(TEXT_MEDIA_ID, 1, i * 4.0, 3.0); // 320 px apart: whole pixels
        t->title = Json{{"text", texts[i]}};
        titles.push_back(t);
    }
    canvas->invalidate();
    const QImage image = shot();
    auto inside = [&](const Clip* c) {
        return image.copy(canvas->clip_rect(*c).toAlignedRect().adjusted(3, 3, -3, -3));
    };
    EXPECT_EQ(inside(titles[0]), inside(titles[2])) << "no text draws the placeholder";
    EXPECT_EQ(inside(titles[1]), inside(titles[2])) << "blank text draws the placeholder";
    EXPECT_NE(inside(titles[3]), inside(titles[2]));
}

TEST_F(ClipDrawing, OfflineMediaCarriesWarningStripesOnEveryClipOfIt) {
    const Clip* lost_picture = add_clip(video, 1, 0.0, 3.0);
    const Clip* lost_sound = add_clip(video, 2, 4.0, 3.0);
    const Clip* present = add_clip(audio, 3, 0.0, 3.0);
    canvas->offline.insert(video);
    canvas->invalidate();
    const QImage image = shot();
    // The share of amber pixels below the label bar.
    auto amber = [&](const Clip* c) {
        const QRect area = canvas->clip_rect(*c).toAlignedRect().adjusted(3, LABEL_H + 2, -3, -3);
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor px = image.pixelColor(x, y);
                n += px.red() > 200 && px.green() > 130 && px.green() < 190 && px.blue() < 80 ? 1 : 0;
            }
        return double(n) / (area.width() * area.height());
    };
    EXPECT_GT(amber(lost_picture), 0.2);
    EXPECT_GT(amber(lost_sound), 0.2);
    EXPECT_LT(amber(present), 0.01);
}

} // namespace
} // namespace qv::test
