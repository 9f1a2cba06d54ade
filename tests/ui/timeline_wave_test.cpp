// What the clip painter draws of a clip's sound: every 2-pixel slice from the clip's first on.
#include "timeline_fixture.h"

namespace qv::test {
namespace {

constexpr int A1 = 2;
constexpr double PPS = 64.0; // a whole pixel is an exact binary fraction of a second

class TimelineWave : public TimelineTest {};

TEST_F(TimelineWave, TheFirstSliceIsDrawnLikeTheOthers) {
    Clip* clip = add_clip(audio, A1, 1.0, 2.0);
    canvas->pps = PPS;
    const QRectF box = canvas->clip_rect(*clip);
    // Near the top of the sound band, which only a loud slice's bar reaches; slice k is centred on
    // box.left + 2k + 1.
    const double y = box.top() + LABEL_H + 4;
    auto shown_with = [&](char level) {
        canvas->waves.insert(QStringLiteral("/media/voice.wav"), Waveform(QByteArray(60 * PEAKS_PER_SEC, level)));
        canvas->invalidate();
        return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto brightness = [&](const QImage& shown, int slice) {
        const double dpr = shown.devicePixelRatio();
        const QColor c =
            shown.pixelColor(static_cast<int>((box.left() + 2 * slice + 1) * dpr), static_cast<int>(y * dpr));
        return c.red() + c.green() + c.blue();
    };
    const QImage loud = shown_with(char(255));
    const QImage silent = shown_with(0);
    EXPECT_EQ(brightness(loud, 0), brightness(loud, 1)) << "the first slice is a bar like the second";
    EXPECT_GT(brightness(loud, 0), brightness(silent, 0) + 150) << "and it is drawn at all";
}

} // namespace
} // namespace qv::test
