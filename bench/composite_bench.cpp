// The monitor's paint of one frame at 960x540 from decoded layer pictures already in memory (no
// decoding): a full-frame video layer alone, a letterboxed layer over its blurred backdrop, and a busy
// stack (turned, zoomed and animated pictures under a stroked title and a boxed, spinning one), and a
// turned picture alone.
#include "core/project.h"
#include "ui/preview/composite.h"

#include "bench_main.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

using namespace qv;

constexpr int FRAME_W = 960;
constexpr int FRAME_H = 540;

QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    for (int k = 0; k < 8; ++k)
        p.fillRect(k * w / 8, 0, w / 8 + 1, h, QColor::fromHsv(k * 45, 200, 220));
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("00:00:01.000"));
    return image;
}

struct Scene {
    Project project{1920, 1080, 30, false};
    QHash<QString, QImage> images;

    Clip* add_picture(int track, int w, int h) {
        const QString id = project.new_media_id();
        project.put_media({id, QStringLiteral("clip.mp4"), QStringLiteral("video"), 10.0, w, h, 30.0, false});
        Clip clip;
        clip.id = project._new_id(QStringLiteral("c"));
        clip.media_id = id;
        clip.track = track;
        clip.start = 0;
        clip.duration = 10;
        Clip* added = project.add_clip_record(clip);
        images.insert(added->id, picture(FRAME_W * w / 1920, FRAME_H * h / 1080));
        return added;
    }
};

Scene make_scene(int kind) {
    Scene s;
    if (kind == 0) {
        s.add_picture(0, 1920, 1080);
    } else if (kind == 1) {
        s.project.bg_mode = QStringLiteral("blur");
        s.add_picture(0, 1440, 1080);
    } else if (kind == 3) {
        Clip* turned = s.add_picture(0, 1920, 1080);
        turned->scale = 0.6;
        turned->rotation = 20;
    } else {
        s.add_picture(4, 1920, 1080);
        Clip* turned = s.add_picture(3, 1920, 1080);
        turned->scale = 0.6;
        turned->rotation = 20;
        Clip* zoomed = s.add_picture(2, 1920, 1080);
        zoomed->keyframes.emplace_back(0.0, std::vector<KeyframeValue>{{"scale", 0.3}, {"pos_x", 0.2}});
        zoomed->keyframes.emplace_back(10.0, std::vector<KeyframeValue>{{"scale", 0.6}, {"pos_x", 0.8}});
        Clip* spun = s.add_picture(1, 1920, 1080);
        spun->scale = 0.4;
        spun->animation = Json{{"combo", "pulse"}};
        s.project.add_title(0, 10, 0, Json{{"text", "Quorvel Video"}, {"size", 120}, {"bold", true}, {"stroke", true}});
        Clip* boxed = s.project.add_title(0, 10, 0, Json{{"text", "A boxed line"}, {"box", true}, {"pos_y", 0.8}});
        boxed->animation = Json{{"combo", "swing"}};
    }
    return s;
}

// range(0): the stack (3: one turned picture alone); range(1): 1 when every paint has new layer pictures (as in
// playback), 0 when it repaints the same ones (a paused monitor, the editing overlay).
void BM_PaintComposite(benchmark::State& state) {
    const Scene scene = make_scene(static_cast<int>(state.range(0)));
    // Two sets of equal pictures that are different images to the painter's caches.
    QHash<QString, QImage> other;
    for (auto it = scene.images.begin(); it != scene.images.end(); ++it)
        other.insert(it.key(), it.value().copy());
    const bool fresh = state.range(1) != 0;
    QImage target(FRAME_W, FRAME_H, QImage::Format_RGB32);
    double t = 1.0;
    bool flip = false;
    for (auto _ : state) {
        flip = fresh && !flip;
        QPainter painter(&target);
        paint_composite(painter, QRectF(0, 0, FRAME_W, FRAME_H), scene.project, t, flip ? other : scene.images);
        t += 1.0 / 30;
        if (t > 9)
            t = 1.0;
    }
}
BENCHMARK(BM_PaintComposite)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return qv::run_benchmarks<QGuiApplication>(argc, argv);
}
