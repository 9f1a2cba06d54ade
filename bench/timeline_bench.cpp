// Timeline costs on a 2,000-clip, 20-row project with thumbnails and peaks: a full repaint of the
// visible area, a horizontal scroll step, a zoom step, a playhead-only repaint during playback, and
// one mouse move of a drag (limit queries and the repaint it causes).
#include "support/project_builder.h"
#include "ui/timeline/timeline.h"

#include "bench_main.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using namespace qv;

struct Bench {
    std::unique_ptr<Project> project;
    std::unique_ptr<TimelineCanvas> canvas;
    QStringList row_clip; // a clip in view on the row, per row
};

QPixmap thumbnail(int i) {
    QPixmap pm(160, 90);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 160, 90);
    g.setColorAt(0, QColor::fromHsv((i * 37) % 360, 160, 200));
    g.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 90));
    p.fillRect(pm.rect(), g);
    return pm;
}

Bench& bench() {
    static Bench b = [] {
        Bench out;
        out.project = std::make_unique<Project>(1920, 1080, 30, false);
        Project& p = *out.project;
        while (p.video_track_count() < 10)
            p.add_video_layer();
        while (static_cast<int>(p.tracks.size()) < 20)
            p.add_audio_track();
        out.canvas = std::make_unique<TimelineCanvas>();
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> byte(0, 255);
        QStringList video_media, audio_media;
        for (int i = 0; i < 10; ++i) {
            MediaItem v;
            v.kind = "video";
            v.path = QStringLiteral("/media/video%1.mp4").arg(i);
            v.duration = 600;
            v.has_audio = true;
            video_media << p.add_media(v)->id;
            out.canvas->thumbs.insert(video_media.back(), thumbnail(i));
            MediaItem a;
            a.kind = "audio";
            a.path = QStringLiteral("/media/audio%1.wav").arg(i);
            a.duration = 600;
            audio_media << p.add_media(a)->id;
            QByteArray peaks(600 * PEAKS_PER_SEC, 0);
            for (char& c : peaks)
                c = static_cast<char>(byte(rng));
            out.canvas->waves.insert(a.path, Waveform(peaks));
            out.canvas->waves.insert(v.path, Waveform(peaks));
        }
        std::uniform_real_distribution<double> length(2.0, 4.0);
        for (int row = 0; row < 20; ++row) {
            const bool audio = p.tracks[static_cast<size_t>(row)].kind == QLatin1String("audio");
            double t = 0.0;
            for (int k = 0; k < 100; ++k) {
                Clip c;
                c.media_id = (audio ? audio_media : video_media)[(row + k) % 10];
                c.track = row;
                c.start = t;
                c.duration = length(rng);
                c.in_point = 1.0;
                c.fade_in = k % 3 == 0 ? 0.5 : 0.0;
                if (k % 4 == 0)
                    c.keyframes = {Keyframe(0.2, {{"scale", 1.0}}), Keyframe(1.5, {{"scale", 1.2}})};
                t += c.duration + 0.5;
                const QString id = test::put_clip(p, std::move(c))->id;
                if (k == 2)
                    out.row_clip << id;
            }
        }
        out.canvas->resize(1600, RULER_H + 2 * LANE_H + 20 * TRACK_H);
        out.canvas->set_project(&p);
        out.canvas->show();
        QApplication::processEvents();
        return out;
    }();
    return b;
}

// The bench canvas at `pps`, scrolled to the start and drawn once from scratch.
TimelineCanvas& drawn_at(double pps) {
    TimelineCanvas& c = *bench().canvas;
    c.pps = pps;
    c.scroll = 0;
    c.invalidate();
    c.repaint();
    return c;
}

// Back to the view the other benchmarks start from.
void reset_view(TimelineCanvas& c) {
    c.pps = 80;
    c.scroll = 0;
}

// Every clip is drawn again: what a scroll step, a zoom step or an edit costs.
void BM_FullRepaint(benchmark::State& state) {
    TimelineCanvas& c = drawn_at(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        c.invalidate();
        c.repaint();
    }
    state.counters["visible_s"] = c.view_seconds();
    reset_view(c);
}
BENCHMARK(BM_FullRepaint)->Arg(80)->Arg(8)->Unit(benchmark::kMillisecond);

// One horizontal scroll step of 40 pixels (a wheel notch is 60), back and forth over 20 steps: the
// rows shift what they show and draw only the uncovered strip.
void BM_ScrollStep(benchmark::State& state) {
    TimelineCanvas& c = drawn_at(static_cast<double>(state.range(0)));
    const double step = 40.0 / c.pps;
    const int drawn = c.clip_draw_count();
    int k = 0;
    for (auto _ : state) {
        k = (k + 1) % 40;
        c.set_scroll((k <= 20 ? k : 40 - k) * step);
        c.repaint();
    }
    state.counters["clips_per_step"] =
        benchmark::Counter(c.clip_draw_count() - drawn, benchmark::Counter::kAvgIterations);
    reset_view(c);
}
BENCHMARK(BM_ScrollStep)->Arg(80)->Arg(8)->Unit(benchmark::kMillisecond);

// One zoom step around the middle: five steps in by 1.1, five out, and a slight drift each round so
// that no zoom repeats; every clip is drawn again at the new scale.
void BM_ZoomStep(benchmark::State& state) {
    TimelineCanvas& c = drawn_at(static_cast<double>(state.range(0)));
    int k = 0;
    for (auto _ : state) {
        double factor = k % 10 < 5 ? 1.1 : 1 / 1.1;
        if (k % 10 == 9)
            factor *= 1.0007;
        ++k;
        c.zoom_by(factor);
        c.repaint();
    }
    reset_view(c);
}
BENCHMARK(BM_ZoomStep)->Arg(80)->Arg(8)->Unit(benchmark::kMillisecond);

// One playback tick: the band around the old and the new playhead, from the cached static layer.
void BM_PlayheadRepaint(benchmark::State& state) {
    Bench& b = bench();
    b.canvas->invalidate();
    b.canvas->repaint();
    const int renders = b.canvas->static_render_count();
    double t = 1.0;
    for (auto _ : state) {
        const QRect old = b.canvas->playhead_band(b.canvas->playhead);
        t += 1.0 / 30.0;
        if (t > 15)
            t = 1.0;
        b.canvas->set_playhead(t);
        b.canvas->repaint(QRegion(old) + b.canvas->playhead_band(t));
    }
    state.counters["static_renders"] = b.canvas->static_render_count() - renders; // must stay 0
}
BENCHMARK(BM_PlayheadRepaint)->Unit(benchmark::kMicrosecond);

void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// One mouse move of a drag on a clip of row 10 (the first audio row): the limit query of the gesture,
// and with range(1) the repaint that follows it. range(0): 0 body move (reorder plan), 1 right trim
// (trim limits), 2 ripple (ripple limits), 3 slip (slip limits).
void BM_DragMove(benchmark::State& state) {
    Bench& b = bench();
    TimelineCanvas& c = *b.canvas;
    c.scroll = 0;
    c.pps = 80;
    static const char* tools[] = {"select", "select", "ripple", "slip"};
    c.set_tool(tools[state.range(0)]);
    const Clip* clip = b.project->clip(b.row_clip[10]);
    const QRectF box = c.clip_rect(*clip);
    const bool edge = state.range(0) == 1 || state.range(0) == 2;
    const QPoint start(static_cast<int>(edge ? box.right() - 2 : box.center().x()), static_cast<int>(box.center().y()));
    send(&c, QEvent::MouseButtonPress, start, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 40;
        send(&c, QEvent::MouseMove, start + QPoint(10 + step * 3, 0), Qt::LeftButton);
        if (state.range(1))
            c.repaint();
    }
    send(&c, QEvent::MouseButtonRelease, start, Qt::NoButton);
    c.set_tool("select");
}
BENCHMARK(BM_DragMove)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return qv::run_benchmarks<QApplication>(argc, argv, [] { bench().canvas.reset(); });
}
