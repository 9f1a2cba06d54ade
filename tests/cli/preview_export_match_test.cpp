// The program monitor against the export: for projects that use every kind of layer, motion, look and
// title, the monitor's composite (quorvel-cli frame, at 320x180 and at 960x540) and the exported file's
// frame at the same time must be the same picture, up to what H.264 and 4:2:0 colour do to it. The same
// projects also hold the export's direct graph to the reference graph, frame by frame and sample by sample.
#include "core/ffmpeg_tools.h"
#include "core/ffmpeg_tools/export_command.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/cli.h"
#include "support/media.h"
#include "support/pictures.h"
#include "support/scenes.h"
#include "support/temp_dir.h"
#include "ui/panels/export_dialog.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace qv {
namespace {

constexpr int FPS = 25;

// The media every case draws from, generated once per monitor size: `times` times 320x180, every
// picture in proportion.
struct Media {
    explicit Media(int times) : k(times) {}
    int k;
    QSize size = {320 * k, 180 * k}; // the monitor's and, unless a case says otherwise, the canvas's
    QSize size43 = {240 * k, 180 * k};
    QSize red_size = {160 * k, 120 * k};
    test::TempDir dir;
    QString video = test::make_video(dir.file("v.mp4"), 3.0, size, FPS, 0);
    QString video43 = test::make_video(dir.file("v43.mp4"), 2.0, size43, FPS, 0);
    QString blue = test::make_image(dir.file("blue.png"), size, "0x2040c0");
    QString red = test::make_image(dir.file("red.png"), red_size, "0xd03020");
    QString video30 = test::make_video(dir.file("v30.mp4"), 2.0, size, 30, 0);
    QString lut = write_lut(dir.file("look.cube"));

    // A 5-point cube that is neither linear nor neutral: green lifted by a curve, red and blue swapped.
    static QString write_lut(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&f);
        out << "LUT_3D_SIZE 5\n";
        for (int b = 0; b < 5; ++b)
            for (int g = 0; g < 5; ++g)
                for (int r = 0; r < 5; ++r)
                    out << b / 4.0 << ' ' << std::pow(g / 4.0, 0.7) << ' ' << r / 4.0 * 0.9 << '\n';
        return path;
    }
};

struct Case {
    const char* name;
    std::function<void(Project&, const Media&)> build;
    std::vector<double> times;     // seconds, each the time of one export frame (at_frame)
    double min_psnr;               // dB
    double max_error;              // mean absolute error, 0..255
    int canvas_times = 1;          // the project's (and the export's) size in monitor sizes
    QRect area = {0, 0, 320, 180}; // the part of the monitor's picture compared, at 320x180
};

// The time export frame `n` pictures: the canvas and every animation in the graph are evaluated at
// n/FPS, and the monitor's still of a video layer is the source frame at or after the time. Inside a
// frame the monitor's motion would run ahead of a picture taken at the frame's start.
double at_frame(int n) {
    return double(n) / FPS;
}

Clip* video_clip(Project& p, const Media& m, int track, double start, double duration, double in_point = 0) {
    Clip* clip = test::add_media_clip(p, m.video, "video", m.size, track, start, duration, 3.0);
    clip->in_point = in_point;
    return clip;
}

Clip* backdrop(Project& p, const Media& m, double duration = 2.0) {
    return test::add_media_clip(p, m.blue, "image", m.size, 1, 0, duration);
}

constexpr int BIG = 2;

Json title_style(const Json& extra) {
    Json style = {{"text", "Quorvel"}, {"size", 160}, {"font", "DejaVu Sans"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        style[it.key()] = it.value();
    return style;
}

// Picture of the export file at the times, in order, scaled to the monitor's size: every frame decoded
// as it is stored (its colour interpolated up as the monitor's decoder does), the one whose display
// interval holds each time taken. The export writes a constant
// FPS from 0 ("-r"), so frame k is shown from k/FPS on.
std::vector<QImage> export_frames(const QString& file, const std::vector<double>& times, QSize size, QSize shown) {
    RunOptions options;
    options.timeout_ms = 60000;
    const ProcessResult r = ProcessRunner::run(QStringLiteral("ffmpeg"),
                                               {"-v", "error", "-nostdin", "-i", file, "-vsync", "passthrough", "-vf",
                                                "format=yuv444p", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                               options);
    EXPECT_TRUE(r.ok()) << r.err_tail.toStdString();
    const int frame_bytes = size.width() * size.height() * 3;
    const int count = static_cast<int>(r.out.size() / frame_bytes);
    std::vector<QImage> frames;
    for (double t : times) {
        const int k = static_cast<int>(std::floor(t * FPS + 1e-6));
        if (k >= count) {
            ADD_FAILURE() << "the export has " << count << " frames, none at " << t << " s";
            frames.emplace_back();
            continue;
        }
        const QImage rgb(reinterpret_cast<const uchar*>(r.out.constData()) + k * frame_bytes, size.width(),
                         size.height(), size.width() * 3, QImage::Format_RGB888);
        frames.push_back(
            rgb.convertToFormat(QImage::Format_RGB32).scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return frames;
}

struct Score {
    double psnr;
    double error;
};

// Both pictures as the comparison sees them: brightness at half size, each pixel the mean of four, and
// colour at quarter size, each the mean of a block of four by four. The export places and sizes moving
// pictures in whole (even) pixels where the monitor paints the exact box, which the halving takes out.
// The file keeps one colour per 2x2 pixels, and the converters that take the export's RGB pictures to
// 4:2:0 and the file back to RGB spread each colour over two samples on either side, so at a hard
// colour edge off the 2x2 grid (every edge of a turned picture) the file's colour runs further than a
// 2x2 mean reaches. Measured at 320x180 with colour at half size, the export's own graph composited in
// RGB throughout scores 33.2-34.9 dB against the file on the turned cases ("rotation", "combo_pulse",
// "keyframes", "letterbox_rotate_later"), no better than the monitor (32.8-35.0); with colour at quarter
// size both score 37.0-38.8. A misplaced, mis-timed or mis-coloured layer still shows in full. Taking
// the monitor's picture through the file's colour round trip instead (FFmpeg's converters to 4:2:0 and
// back, then 2x2 means) is no fairer: a plain video layer reaches the file with its decoder's colour
// untouched, so the monitor's colour would be converted once more than the file's (34.4-36.4 dB on the
// plain video cases against 41.0-43.8 here), the turned cases reach only 35.3-37.3 dB, and a layer one
// pixel off, a degree further or a frame late costs no more under it.
QImage as_compared(const QImage& picture, const QRect& area) {
    const QImage part = picture.copy(area).convertToFormat(QImage::Format_RGB32);
    const int w = part.width() / 2, h = part.height() / 2;
    const int bw = (part.width() + 3) / 4, bh = (part.height() + 3) / 4;
    std::vector<float> luma(static_cast<size_t>(w) * h);
    std::vector<float> blue(static_cast<size_t>(bw) * bh), red(blue.size()), count(blue.size());
    for (int y = 0; y < 2 * h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(part.constScanLine(y));
        for (int x = 0; x < 2 * w; ++x) {
            const float Y = 0.299f * qRed(line[x]) + 0.587f * qGreen(line[x]) + 0.114f * qBlue(line[x]);
            luma[static_cast<size_t>(y / 2) * w + x / 2] += Y / 4;
            const size_t block = static_cast<size_t>(y / 4) * bw + x / 4;
            blue[block] += qBlue(line[x]) - Y;
            red[block] += qRed(line[x]) - Y;
            count[block] += 1;
        }
    }
    auto byte = [](float v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t block = static_cast<size_t>(y / 2) * bw + x / 2;
            const float Y = luma[static_cast<size_t>(y) * w + x];
            const float B = Y + blue[block] / count[block], R = Y + red[block] / count[block];
            line[x] = qRgb(byte(R), byte((Y - 0.299f * R - 0.114f * B) / 0.587f), byte(B));
        }
    }
    return out;
}

// Exports the project, grabs the monitor at each time and compares; the worst time counts.
Score compare(const Case& c, const Media& media, const test::TempDir& dir) {
    const QSize canvas = media.size * c.canvas_times;
    const QRect area(c.area.topLeft() * media.k, c.area.size() * media.k);
    Project project(canvas.width(), canvas.height(), FPS, false);
    c.build(project, media);
    const QString path = dir.file(QStringLiteral("%1.qvproj").arg(c.name));
    project.save(path);
    const QString out = dir.file(QStringLiteral("%1.mp4").arg(c.name));
    const test::CliResult exported = test::run_cli({"export", path, out, "--quality", "high"});
    EXPECT_EQ(exported.exit_code, 0) << c.name << ": " << exported.err.toStdString();
    const std::vector<QImage> references = export_frames(out, c.times, canvas, media.size);
    Score worst{99.0, 0.0};
    for (size_t k = 0; k < c.times.size(); ++k) {
        const QString png = dir.file(QStringLiteral("%1_%2.png").arg(c.name).arg(k));
        const test::CliResult shown =
            test::run_cli({"frame", path, QString::number(c.times[k], 'f', 4), png, "--size",
                           QStringLiteral("%1x%2").arg(media.size.width()).arg(media.size.height())});
        EXPECT_EQ(shown.exit_code, 0) << c.name << ": " << shown.err.toStdString();
        const QImage monitor = as_compared(QImage(png), area);
        const QImage exported_frame = as_compared(references[k], area);
        worst.psnr = std::min(worst.psnr, test::psnr(monitor, exported_frame));
        worst.error = std::max(worst.error, test::mean_error(monitor, exported_frame));
    }
    return worst;
}

// A picture that reveals itself with a one-second wipe over the one below.
std::function<void(Project&, const Media&)> wipe(const char* name) {
    return [name](Project& p, const Media& m) {
        backdrop(p, m);
        video_clip(p, m, 0, 0, 2)->animation = Json{{"in", name}, {"in_dur", 1.0}};
    };
}

std::function<void(Project&, const Media&)> look(const char* name) {
    return [name](Project& p, const Media& m) {
        ASSERT_TRUE(p.set_filter(video_clip(p, m, 0, 0, 2)->id, QString::fromLatin1(name), 0.9));
    };
}

void keyframe(Clip* clip, double t, std::vector<KeyframeValue> values) {
    clip->keyframes.emplace_back(t, std::move(values));
}

// H.264 at CRF 18 and 4:2:0 colour leave testsrc2's hard colour edges, as compared here, up to 1.85/255
// (36.8 dB and better) from the straight RGB monitor at 320x180, up to 1.3/255 (40.2 dB) at 960x540; a
// turned or zoomed picture is the lowest, its monitor picture as close to the file as the export's own
// graph composited in RGB. A layer in the wrong place, size, time or colour costs far more: a turned
// picture one pixel off, one degree further or one frame late 11-20 dB, a dissolve one frame behind 17-20
// dB, colour 10 % less saturated 10 dB (to 28.8). A wipe edge one pixel off costs only 1-3 dB here; the
// wipe's own tests hold its edge. (A moved layer's still decoded at its fitted size with the export's own
// fit scaler gained 0.1-0.4 dB on turned pictures and lost 1-5 dB on wipes and slides.)
//
// The "dissolve" case is the highest error: the export blends its two pictures in limited-range YUV and
// clips to RGB once, at the end, while the monitor's layers are RGB, clipped one by one before the blend,
// and the decoded testsrc2's saturated bars lie a few levels past RGB's ends (blue up to 257). Against
// the export's own graph rendered losslessly, the monitor's still is 1.58/255 off with a bias in red and
// blue that blending the YUV pictures removes; with H.264 on top, 1.85/255 at 320x180 as compared here.
// Removing it means compositing the monitor's pictures in YUV and converting every composite to RGB.
constexpr double PSNR_MIN = 36.5;
constexpr double ERROR_MAX = 2.0;

const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        {"layers",
         [](Project& p, const Media& m) {
             video_clip(p, m, 1, 0, 2);
             Clip* top = test::add_media_clip(p, m.red, "image", m.red_size, 0, 0, 2);
             top->scale = 0.5;
             top->pos_x = 0.3;
             top->pos_y = 0.6;
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX},
        {"position_scale",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* v = video_clip(p, m, 0, 0, 2);
             v->scale = 0.6;
             v->pos_x = 0.35;
             v->pos_y = 0.4;
         },
         {at_frame(10)},
         PSNR_MIN,
         ERROR_MAX},
        {"rotation",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* v = video_clip(p, m, 0, 0, 2);
             v->scale = 0.7;
             v->rotation = 30;
         },
         {at_frame(10)},
         PSNR_MIN,
         ERROR_MAX},
        {"keyframes",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* v = video_clip(p, m, 0, 0, 2);
             keyframe(v, 0.0, {{"pos_x", 0.3}, {"scale", 0.4}, {"opacity", 0.3}});
             keyframe(v, 2.0, {{"pos_x", 0.7}, {"scale", 0.9}, {"opacity", 1.0}});
         },
         {at_frame(10), at_frame(30)},
         PSNR_MIN,
         ERROR_MAX},
        {"in_slide_out_spin",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* v = video_clip(p, m, 0, 0, 2);
             v->scale = 0.7;
             v->animation = Json{{"in", "slide_left"}, {"in_dur", 0.8}, {"out", "spin"}, {"out_dur", 0.8}};
         },
         {at_frame(8), at_frame(40)},
         PSNR_MIN,
         ERROR_MAX},
        {"in_grow",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* v = video_clip(p, m, 0, 0, 2);
             v->animation = Json{{"in", "grow"}, {"in_dur", 1.0}};
         },
         {at_frame(10)},
         PSNR_MIN,
         ERROR_MAX},
        {"combo_pulse",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* v = video_clip(p, m, 0, 0, 2);
             v->scale = 0.8;
             v->animation = Json{{"combo", "pulse"}};
         },
         {at_frame(5), at_frame(15)},
         PSNR_MIN,
         ERROR_MAX},
        {"combo_pan",
         [](Project& p, const Media& m) {
             video_clip(p, m, 0, 0, 2)->animation = Json{{"combo", "pan_left"}};
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX},
        {"dissolve",
         [](Project& p, const Media& m) {
             test::add_media_clip(p, m.blue, "image", m.size, 0, 0, 1.2);
             video_clip(p, m, 0, 1.2, 1.8);
             ASSERT_TRUE(p.set_transition(p.clips.back()->id, QStringLiteral("fade"), 1.0));
         },
         {at_frame(40), at_frame(50)},
         PSNR_MIN,
         ERROR_MAX},
        {"transition_slide",
         [](Project& p, const Media& m) {
             test::add_media_clip(p, m.blue, "image", m.size, 0, 0, 1.2);
             video_clip(p, m, 0, 1.2, 1.8);
             ASSERT_TRUE(p.set_transition(p.clips.back()->id, QStringLiteral("slide_up"), 1.0));
         },
         {at_frame(40)},
         PSNR_MIN,
         ERROR_MAX},
        {"transition_zoom",
         [](Project& p, const Media& m) {
             test::add_media_clip(p, m.blue, "image", m.size, 0, 0, 1.2);
             video_clip(p, m, 0, 1.2, 1.8);
             ASSERT_TRUE(p.set_transition(p.clips.back()->id, QStringLiteral("grow"), 1.0));
         },
         {at_frame(40)},
         PSNR_MIN,
         ERROR_MAX},
        {"dissolve_videos",
         [](Project& p, const Media& m) {
             video_clip(p, m, 0, 0, 1.2, 1.0);
             video_clip(p, m, 0, 1.2, 1.8);
             ASSERT_TRUE(p.set_transition(p.clips.back()->id, QStringLiteral("fade"), 1.0));
         },
         {at_frame(32), at_frame(40)},
         PSNR_MIN,
         ERROR_MAX},
        {"transition_wipe",
         [](Project& p, const Media& m) {
             test::add_media_clip(p, m.blue, "image", m.size, 0, 0, 1.2);
             video_clip(p, m, 0, 1.2, 1.8);
             ASSERT_TRUE(p.set_transition(p.clips.back()->id, QStringLiteral("wipe_circle"), 1.0));
         },
         {at_frame(40)},
         PSNR_MIN,
         ERROR_MAX},
        {"transition_wipe_videos",
         [](Project& p, const Media& m) {
             video_clip(p, m, 0, 0, 1.2, 1.0);
             video_clip(p, m, 0, 1.2, 1.8);
             ASSERT_TRUE(p.set_transition(p.clips.back()->id, QStringLiteral("wipe_left"), 1.0));
         },
         {at_frame(31), at_frame(40)},
         PSNR_MIN,
         ERROR_MAX},
        {"letterbox_rotate_later",
         [](Project& p, const Media& m) {
             backdrop(p, m, 2.5);
             Clip* v = test::add_media_clip(p, m.video43, "video", m.size43, 0, 0.6, 1.6);
             v->in_point = 0.2;
             v->pos_x = 0.6;
             v->opacity = 0.7;
             keyframe(v, 0.0, {{"rotation", -20}});
             keyframe(v, 1.2, {{"rotation", 25}});
         },
         {at_frame(25), at_frame(40)},
         PSNR_MIN,
         ERROR_MAX},
        {"big_zoom",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* v = video_clip(p, m, 0, 0, 2);
             keyframe(v, 0.0, {{"scale", 1.0}});
             keyframe(v, 2.0, {{"scale", 1.6}});
         },
         {at_frame(20)},
         PSNR_MIN,
         ERROR_MAX,
         BIG},
        {"big_blur",
         [](Project& p, const Media& m) { video_clip(p, m, 0, 0, 2)->blur = 0.3; },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX,
         BIG},
        {"big_title",
         [](Project& p, const Media& m) {
             video_clip(p, m, 1, 0, 2);
             p.add_title(0, 2, 0, title_style({{"pos_x", 0.3}, {"pos_y", 0.3}}));
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX,
         BIG},
        {"big_backdrop",
         [](Project& p, const Media& m) {
             p.bg_mode = QStringLiteral("blur");
             test::add_media_clip(p, m.video43, "video", m.size43, 1, 0, 2);
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX,
         BIG},
        {"big_backdrop_picture",
         [](Project& p, const Media& m) {
             p.bg_mode = QStringLiteral("blur");
             test::add_media_clip(p, m.video43, "video", m.size43, 1, 0, 2);
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX,
         BIG,
         {40, 0, 240, 180}},
        {"other_rate",
         [](Project& p, const Media& m) {
             Clip* v = test::add_media_clip(p, m.video30, "video", m.size, 0, 0, 1.8);
             MediaItem item = *p.media_item(v->media_id);
             item.fps = 30;
             p.put_media(item);
         },
         {at_frame(12), at_frame(13), at_frame(37)},
         PSNR_MIN,
         ERROR_MAX},
        {"speed_reverse",
         [](Project& p, const Media& m) {
             Clip* a = video_clip(p, m, 0, 0, 1.0, 0.2);
             a->speed = 2.0;
             Clip* b = video_clip(p, m, 0, 1.0, 1.0, 0.5);
             b->reverse = true;
         },
         {at_frame(12), at_frame(37)},
         PSNR_MIN,
         ERROR_MAX},
        {"title_combo_opacity",
         [](Project& p, const Media& m) {
             Clip* v = video_clip(p, m, 1, 0, 2);
             v->opacity = 0.6;
             Clip* t = p.add_title(0.4, 1.6, 0, title_style({{"pos_y", 0.3}}));
             t->animation = Json{{"combo", "swing"}};
         },
         {at_frame(20), at_frame(32)},
         PSNR_MIN,
         ERROR_MAX},
        {"in_pop_late",
         [](Project& p, const Media& m) {
             backdrop(p, m, 2.5);
             Clip* v = video_clip(p, m, 0, 0.52, 1.8, 0.3);
             v->pos_y = 0.4;
             v->animation = Json{{"in", "pop"}, {"in_dur", 0.8}, {"out", "fade"}, {"out_dur", 0.5}};
         },
         {at_frame(25), at_frame(55)},
         PSNR_MIN,
         ERROR_MAX},
        {"wipe_left", wipe("wipe_left"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"wipe_right", wipe("wipe_right"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"wipe_up", wipe("wipe_up"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"wipe_down", wipe("wipe_down"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"wipe_circle", wipe("wipe_circle"), {at_frame(8), at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"backdrop",
         [](Project& p, const Media& m) {
             p.bg_mode = QStringLiteral("blur");
             test::add_media_clip(p, m.video43, "video", m.size43, 1, 0, 2);
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX},
        {"backdrop_picture",
         [](Project& p, const Media& m) {
             p.bg_mode = QStringLiteral("blur");
             test::add_media_clip(p, m.video43, "video", m.size43, 1, 0, 2);
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX,
         1,
         {40, 0, 240, 180}},
        {"grade_basic",
         [](Project& p, const Media& m) {
             Clip* v = video_clip(p, m, 0, 0, 2);
             v->brightness = 0.08;
             v->contrast = 1.2;
             v->saturation = 1.4;
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX},
        {"grade_balance_tone",
         [](Project& p, const Media& m) {
             Clip* v = video_clip(p, m, 0, 0, 2);
             v->temperature = 0.6;
             v->tint = -0.4;
             v->highlights = -0.5;
             v->shadows = 0.5;
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX},
        {"grade_sharpen_blur",
         [](Project& p, const Media& m) {
             Clip* a = video_clip(p, m, 0, 0, 1);
             a->sharpen = 0.6;
             Clip* b = video_clip(p, m, 0, 1, 1);
             b->blur = 0.3;
         },
         {at_frame(12), at_frame(37)},
         PSNR_MIN,
         ERROR_MAX},
        {"look_warm", look("warm"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"look_bw", look("bw"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"look_vintage", look("vintage"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"look_vivid", look("vivid"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"look_cinematic", look("cinematic"), {at_frame(12)}, PSNR_MIN, ERROR_MAX},
        {"lut",
         [](Project& p, const Media& m) {
             Clip* v = video_clip(p, m, 0, 0, 2);
             p.add_lut(m.lut);
             ASSERT_TRUE(p.set_filter(v->id, QStringLiteral("lut"), 0.8, m.lut));
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX},
        {"title_plain",
         [](Project& p, const Media& m) {
             video_clip(p, m, 1, 0, 2);
             p.add_title(0, 2, 0, title_style({}));
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX},
        {"title_boxed",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             p.add_title(0, 2, 0,
                         title_style({{"box", true}, {"stroke", false}, {"color", "#ffe040"}, {"pos_y", 0.7}}));
         },
         {at_frame(12)},
         PSNR_MIN,
         ERROR_MAX},
        {"title_fading",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* t = p.add_title(0, 2, 0, title_style({{"size", 260}, {"pos_y", 0.6}}));
             t->animation = Json{{"in", "fade"}, {"in_dur", 1.0}};
         },
         {at_frame(10)},
         PSNR_MIN,
         ERROR_MAX},
        {"title_animated",
         [](Project& p, const Media& m) {
             backdrop(p, m);
             Clip* t = p.add_title(0, 2, 0, title_style({{"box", true}}));
             t->animation = Json{{"in", "spin"}, {"in_dur", 1.0}, {"out", "slide_right"}, {"out_dur", 0.6}};
         },
         {at_frame(10), at_frame(42)},
         PSNR_MIN,
         ERROR_MAX},
    };
    return list;
}

// One run of the comparison: the monitor size in multiples of 320x180, and which share of the cases
// (every `parts`-th from `part`), so that no run outlasts the test time-out.
struct Share {
    int times;
    int part;
    int parts;
};

class PreviewExportMatch : public testing::TestWithParam<Share> {};

TEST_P(PreviewExportMatch, MonitorShowsWhatTheExportRenders) {
    const Share run = GetParam();
    const Media media(run.times);
    test::TempDir dir;
    std::vector<size_t> chosen;
    for (size_t k = static_cast<size_t>(run.part); k < cases().size(); k += static_cast<size_t>(run.parts))
        chosen.push_back(k);
    // Two cases at a time: each is a chain of child processes that mostly waits on one core.
    std::vector<Score> scores(chosen.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k = next++; k < chosen.size(); k = next++)
            scores[k] = compare(cases()[chosen[k]], media, dir);
    };
    std::thread helper(work);
    work();
    helper.join();
    for (size_t k = 0; k < chosen.size(); ++k) {
        const Case& c = cases()[chosen[k]];
        std::printf("preview vs export %dx%d %s: PSNR %.1f dB, mean error %.2f/255\n", media.size.width(),
                    media.size.height(), c.name, scores[k].psnr, scores[k].error);
        EXPECT_GE(scores[k].psnr, c.min_psnr) << c.name;
        EXPECT_LE(scores[k].error, c.max_error) << c.name;
    }
    std::fflush(stdout);
}

// The monitor at 320x180 in two halves and at 960x540 in three thirds, each over media and a canvas of
// its own size.
INSTANTIATE_TEST_SUITE_P(MonitorSizes, PreviewExportMatch,
                         testing::Values(Share{1, 0, 2}, Share{1, 1, 2}, Share{3, 0, 3}, Share{3, 1, 3},
                                         Share{3, 2, 3}),
                         [](const testing::TestParamInfo<Share>& info) {
                             return "x" + std::to_string(info.param.times) + "_" + std::to_string(info.param.part);
                         });

// ---- the direct export graph against the reference graph

// The export command with a lossless encoder in place of the format's, so that two graphs' frames and
// samples can be compared as they left the graph.
QStringList lossless(const QStringList& argv, const QString& out) {
    QStringList cmd = argv.mid(0, argv.indexOf(QStringLiteral("-c:v")));
    cmd << "-c:v"
        << "ffv1";
    if (argv.contains(QStringLiteral("[aout]")))
        cmd << "-c:a"
            << "pcm_s16le";
    cmd << argv.mid(argv.indexOf(QStringLiteral("-r")));
    const int muxer = cmd.indexOf(QStringLiteral("-f"));
    if (muxer >= 0)
        cmd[muxer + 1] = QStringLiteral("matroska"); // the format's own container may not hold FFV1
    cmd.last() = out;
    return cmd;
}

ProcessResult run_tool(const QString& program, const QStringList& args) {
    RunOptions options;
    options.timeout_ms = 120000;
    return ProcessRunner::run(program, args, options);
}

// The worst frame of two videos compared frame by frame, the n-th with the n-th (FFmpeg's "psnr"), in
// dB, 99 for equal frames.
struct FramePsnr {
    double luma = 0;
    double colour = 0; // the worse of the two colour planes
};

FramePsnr worst_frame(const QString& a, const QString& b, const QString& stats) {
    const ProcessResult r = run_tool(
        *ffmpeg_path(),
        {"-v", "error", "-nostdin", "-i", a, "-i", b, "-lavfi",
         QStringLiteral("[0:v]setpts=N/(%1*TB)[a];[1:v]setpts=N/(%1*TB)[b];[a][b]psnr=shortest=1:stats_file='%2'")
             .arg(FPS)
             .arg(stats),
         "-f", "null", "-"});
    EXPECT_TRUE(r.ok()) << qPrintable(r.error_lines(3));
    QFile f(stats);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    FramePsnr worst{99, 99};
    for (const QByteArray& line : f.readAll().split('\n'))
        for (const QByteArray& field : line.split(' ')) {
            const int colon = field.indexOf(':');
            bool ok = false;
            const double v = field.mid(colon + 1).toDouble(&ok); // "inf" for equal planes
            const QByteArray key = field.left(colon);
            if (key == "psnr_y")
                worst.luma = std::min(worst.luma, ok ? v : 99.0);
            else if (key == "psnr_u" || key == "psnr_v")
                worst.colour = std::min(worst.colour, ok ? v : 99.0);
        }
    return worst;
}

int frame_count(const QString& file) {
    const ProcessResult r =
        run_tool(*ffprobe_path(), {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                   "stream=nb_read_packets", "-of", "csv=p=0", file});
    return QString::fromUtf8(r.out).trimmed().toInt();
}

struct GraphScore {
    FramePsnr psnr;
    int frames[2] = {0, 0};     // direct, reference
    long long worst_sample = 0; // largest difference of one decoded sample
    bool same_length = false;   // as many samples in both
};

// Exports the project through both graphs, losslessly, into `files` (direct, reference) and compares.
GraphScore compare_graphs(const QString& name, const std::function<void(Project&)>& build, QSize canvas,
                          const test::TempDir& dir, QString files[2]) {
    Project project(canvas.width(), canvas.height(), FPS, false);
    build(project);
    const QString titles = dir.file(name + "_titles"), reversed = dir.file(name + "_reversed");
    QDir().mkpath(titles);
    QDir().mkpath(reversed);
    const ClipFiles images = render_export_titles(project, titles);
    const ClipFiles backwards = render_reversed_media(project, reversed);
    GraphScore score;
    const GraphForm forms[2] = {GraphForm::direct, GraphForm::reference};
    QByteArray pcm[2];
    for (int k = 0; k < 2; ++k) {
        files[k] = dir.file(QStringLiteral("%1_%2.mkv").arg(name).arg(k));
        const QStringList argv = lossless(
            build_export_command(project, files[k], DEFAULT_FORMAT, "High", images, backwards, {}, forms[k]).argv,
            output_arg(files[k]));
        const ProcessResult r = run_tool(argv.front(), argv.mid(1));
        EXPECT_TRUE(r.ok()) << qPrintable(name) << ": " << qPrintable(r.error_lines(6));
        score.frames[k] = frame_count(files[k]);
        pcm[k] = run_tool(*ffmpeg_path(), {"-v", "error", "-nostdin", "-i", files[k], "-vn", "-f", "s16le", "-"}).out;
    }
    score.psnr = worst_frame(files[0], files[1], dir.file(name + "_psnr.txt"));
    score.same_length = pcm[0].size() == pcm[1].size();
    const auto* a = reinterpret_cast<const qint16*>(pcm[0].constData());
    const auto* b = reinterpret_cast<const qint16*>(pcm[1].constData());
    for (int n = 0; n < std::min(pcm[0].size(), pcm[1].size()) / 2; ++n)
        score.worst_sample = std::max(score.worst_sample, static_cast<long long>(std::abs(a[n] - b[n])));
    return score;
}

// The direct graph keeps plain video pictures in the decoder's YUV and lays placed pictures straight
// onto the picture below, in boxes that convert to 4:2:0 as the reference graph's full transparent
// canvases do; the reference graph takes every picture through RGBA. Every frame's brightness must
// agree at 45 dB or better and the sound must be the same samples. The colour planes are held to 38 dB:
// the reference's RGBA round trip itself moves testsrc2's colours 40-41 dB (44-46 dB on the bench
// clips) from its source, while the direct graph passes a plain picture through bit for bit (checked
// below). A layer one pixel off or one frame late costs far more (below 30 dB on testsrc2).
TEST(ExportGraphs, DirectGraphRendersWhatTheReferenceGraphRenders) {
    const Media media(1);
    const QSize size = media.size;
    test::TempDir dir;
    // Clips with sound, at several speeds, fades and volumes, and played backwards; and the placed
    // pictures' awkward cases: an odd left edge, a picture partly off the frame, a still, turned ones
    // with and without a look.
    const QString tone_a = test::make_video(media.dir.file("tone_a.mp4"), 2.0, size, FPS, 440);
    const QString tone_b = test::make_video(media.dir.file("tone_b.mp4"), 2.0, size, FPS, 1000);
    struct Scene {
        QString name;
        std::function<void(Project&)> build;
        QSize canvas;
    };
    std::vector<Scene> scenes;
    for (const Case& c : cases())
        scenes.push_back(
            {QString::fromLatin1(c.name), [&c, &media](Project& p) { c.build(p, media); }, size * c.canvas_times});
    scenes.push_back({"sound",
                      [&](Project& p) {
                          Clip* a = test::add_media_clip(p, tone_a, "video", size, 1, 0, 2, 2.0);
                          a->fade_out = 0.5;
                          Clip* b = test::add_media_clip(p, tone_b, "video", size, 0, 0.3, 1.2, 2.0);
                          b->speed = 1.5;
                          b->volume = 0.5;
                          b->fade_in = 0.4;
                          b->scale = 0.45;
                          b->pos_x = 0.31; // the picture's left edge on an odd column
                          b->pos_y = 0.27;
                          Clip* c = test::add_media_clip(p, tone_b, "video", size, 1, 2, 1, 2.0);
                          c->reverse = true;
                          c->in_point = 0.5;
                          for (Clip* clip : {a, b, c}) {
                              MediaItem m = *p.media_item(clip->media_id);
                              m.has_audio = true;
                              p.put_media(m);
                          }
                      },
                      size});
    scenes.push_back({"placed_edges",
                      [&](Project& p) {
                          video_clip(p, media, 2, 0, 2);
                          Clip* off = test::add_media_clip(p, media.red, "image", media.red_size, 1, 0.2, 1.5);
                          off->scale = 0.5;
                          off->pos_x = 0.97;
                          off->pos_y = 0.03;
                          Clip* turned = video_clip(p, media, 0, 0, 2); // reads the bottom clip's input
                          turned->scale = 0.4;
                          turned->rotation = 10;
                          turned->pos_x = 0.5;
                          turned->pos_y = 0.75;
                          turned->opacity = 0.8;
                      },
                      size});
    scenes.push_back({"turned_plain",
                      [&](Project& p) {
                          video_clip(p, media, 2, 0, 2);
                          Clip* small = video_clip(p, media, 1, 0, 2);
                          small->scale = 0.4;
                          small->rotation = 10;
                          small->pos_y = 0.75;
                          Clip* steep = video_clip(p, media, 0, 0.4, 1.2); // past a right angle, partly off
                          steep->scale = 0.5;
                          steep->rotation = -107;
                          steep->pos_x = 0.93;
                          steep->pos_y = 0.2;
                      },
                      size});
    // One layer of whole-frame videos joined into one stream: a source that ends 0.4 s before its clip
    // does (its last frame must stay, or every later clip of the row comes early), a cut, a dissolve
    // and a clip from an in-point; a picture above the row and a gap of canvas after it.
    scenes.push_back({"row",
                      [&](Project& p) {
                          test::add_media_clip(p, tone_a, "video", size, 1, 0, 2.4, 3.0);
                          video_clip(p, media, 1, 2.4, 0.8, 1.0);
                          video_clip(p, media, 1, 3.2, 1.2, 0.2);
                          ASSERT_TRUE(p.set_transition(p.clips.back()->id, QStringLiteral("fade"), 0.4));
                          Clip* top = test::add_media_clip(p, media.red, "image", media.red_size, 0, 2.0, 1.6);
                          top->scale = 0.5;
                          test::add_media_clip(p, media.blue, "image", size, 0, 4.6, 0.4);
                      },
                      size});
    scenes.push_back({"plain", [&](Project& p) { video_clip(p, media, 0, 0, 2); }, size});
    std::vector<GraphScore> scores(scenes.size());
    std::vector<std::array<QString, 2>> files(scenes.size());
    std::atomic<size_t> next{0};
    // Four scenes at a time: each is a chain of short child processes.
    auto work = [&] {
        for (size_t k = next++; k < scenes.size(); k = next++)
            scores[k] = compare_graphs(scenes[k].name, scenes[k].build, scenes[k].canvas, dir, files[k].data());
    };
    std::vector<std::thread> helpers;
    for (int k = 0; k < 3; ++k)
        helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers)
        t.join();
    for (size_t k = 0; k < scenes.size(); ++k) {
        const QString& name = scenes[k].name;
        const GraphScore& s = scores[k];
        std::printf("direct vs reference graph %s: worst frame %.1f dB brightness, %.1f dB colour; worst sample %lld\n",
                    qPrintable(name), s.psnr.luma, s.psnr.colour, s.worst_sample);
        EXPECT_GT(s.frames[0], 0) << qPrintable(name);
        EXPECT_EQ(s.frames[0], s.frames[1]) << qPrintable(name);
        EXPECT_GE(s.psnr.luma, 45.0) << qPrintable(name);
        EXPECT_GE(s.psnr.colour, 38.0) << qPrintable(name);
        EXPECT_TRUE(s.same_length) << qPrintable(name);
        EXPECT_LE(s.worst_sample, 1) << qPrintable(name);
    }
    std::fflush(stdout);
    // The plain clip leaves the direct graph as the decoder gave it.
    const FramePsnr plain = worst_frame(files.back()[0], media.video, dir.file("plain_source.txt"));
    EXPECT_EQ(plain.luma, 99.0);
    EXPECT_EQ(plain.colour, 99.0);
}

} // namespace
} // namespace qv
