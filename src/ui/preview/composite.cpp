#include "ui/preview/composite.h"

#include "core/animation.h"
#include "core/ffmpeg_tools/clip_chains.h"
#include "core/ffmpeg_tools/preview_commands.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "ui/preview/placement.h"
#include "ui/preview/resample.h"
#include "ui/titles.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr int STILL_TIMEOUT_MS = 30000;
// The export's backdrop blur: "boxblur=luma_radius=3:luma_power=2".
constexpr int BACKDROP_RADIUS = 3;
constexpr int BACKDROP_PASSES = 2;
// Titles painted at the canvas size kept for the monitor (each up to a canvas of pixels).
constexpr int TITLE_PICTURES_KEPT = 8;

// The smallest rectangle that holds every pixel with any alpha.
QRect painted_area(const QImage& image) {
    int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x])) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = y;
            }
    }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// One picture plane of floating-point values.
struct Plane {
    int w = 0, h = 0;
    std::vector<float> v;
    float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
    float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// Running mean of 2r + 1 neighbours along `count` values `step` apart, mirrored about the ends (the
// end value repeated: -1 reads 0, -2 reads 1) as FFmpeg's "boxblur" does.
void blur_line(float* line, int count, int step, int r, std::vector<float>& scratch) {
    // The line with r mirrored values on each side, so the running sum needs no edge tests.
    scratch.resize(static_cast<size_t>(count + 2 * r + 1));
    float* padded = scratch.data() + r;
    for (int i = 0; i < count; ++i)
        padded[i] = line[i * step];
    for (int i = 1; i <= r; ++i) {
        padded[-i] = padded[std::min(i - 1, count - 1)];
        padded[count - 1 + i] = padded[std::max(0, count - i)];
    }
    padded[count + r] = 0;
    float sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += padded[i];
    const float inv = 1.0f / (2 * r + 1);
    for (int i = 0; i < count; ++i) {
        line[i * step] = sum * inv;
        sum += padded[i + r + 1] - padded[i - r];
    }
}

// A box blur of radius `r` applied `passes` times across and then down.
void box_blur(Plane& plane, int r, int passes) {
    std::vector<float> scratch;
    for (int p = 0; p < passes; ++p)
        for (int y = 0; y < plane.h; ++y)
            blur_line(&plane.at(0, y), plane.w, 1, r, scratch);
    for (int p = 0; p < passes; ++p)
        for (int x = 0; x < plane.w; ++x)
            blur_line(&plane.at(x, 0), plane.h, plane.w, r, scratch);
}

// Cell edges along one side: `cells` cells over `covered` pixels of the covering picture, starting
// `skip` pixels in, on a picture `length` pixels long; every cell at least one pixel wide.
std::vector<int> cell_edges(int cells, int covered, int skip, int length) {
    std::vector<int> edges(static_cast<size_t>(cells) + 1);
    for (int i = 0; i <= cells; ++i)
        edges[static_cast<size_t>(i)] =
            std::clamp(static_cast<int>(std::lround((skip + i) * double(length) / covered)), 0, length);
    for (int i = 0; i < cells; ++i) {
        int& from = edges[static_cast<size_t>(i)];
        int& to = edges[static_cast<size_t>(i) + 1];
        from = std::min(from, length - 1);
        to = std::max(to, from + 1);
    }
    return edges;
}

// The export's blurred backdrop picture, `small` pixels, from `image`: the picture made to cover
// `small` and cropped at its centre (each cell the mean of the pixels it covers), then blurred as the
// export blurs its 4:2:0 frame: brightness at full size, each colour difference at half size with the
// same radius (so twice as wide), brought back to full size bilinearly. The sides of `small` are even.
QImage blurred_backdrop(const QImage& image, QSize small, int r, int passes) {
    const int w = small.width(), h = small.height();
    const QSize covering = cover(small, image.size());
    const std::vector<int> xs = cell_edges(w, covering.width(), (covering.width() - w) / 2, image.width());
    const std::vector<int> ys = cell_edges(h, covering.height(), (covering.height() - h) / 2, image.height());
    Plane y{w, h, std::vector<float>(static_cast<size_t>(w) * h)};
    Plane cb{w / 2, h / 2, std::vector<float>(static_cast<size_t>(w / 2) * (h / 2))}, cr = cb;
    std::vector<int> sums(static_cast<size_t>(w) * 3);
    for (int j = 0; j < h; ++j) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int row = ys[static_cast<size_t>(j)]; row < ys[static_cast<size_t>(j) + 1]; ++row) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
            for (int i = 0; i < w; ++i) {
                int* sum = &sums[static_cast<size_t>(i) * 3];
                for (int x = xs[static_cast<size_t>(i)]; x < xs[static_cast<size_t>(i) + 1]; ++x) {
                    sum[0] += qRed(line[x]);
                    sum[1] += qGreen(line[x]);
                    sum[2] += qBlue(line[x]);
                }
            }
        }
        const int rows = ys[static_cast<size_t>(j) + 1] - ys[static_cast<size_t>(j)];
        for (int i = 0; i < w; ++i) {
            const float n = float(rows * (xs[static_cast<size_t>(i) + 1] - xs[static_cast<size_t>(i)]));
            const int* sum = &sums[static_cast<size_t>(i) * 3];
            const float R = sum[0] / n, G = sum[1] / n, B = sum[2] / n;
            const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
            y.at(i, j) = Y;
            cb.at(i / 2, j / 2) += (B - Y) / 4;
            cr.at(i / 2, j / 2) += (R - Y) / 4;
        }
    }
    box_blur(y, r, passes);
    box_blur(cb, r, passes);
    box_blur(cr, r, passes);
    auto sample = [](const Plane& p, float fx, float fy) {
        fx = std::clamp(fx, 0.0f, p.w - 1.0f);
        fy = std::clamp(fy, 0.0f, p.h - 1.0f);
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const int x1 = std::min(x0 + 1, p.w - 1), y1 = std::min(y0 + 1, p.h - 1);
        const float ax = fx - x0, ay = fy - y0;
        return (p.at(x0, y0) * (1 - ax) + p.at(x1, y0) * ax) * (1 - ay) +
               (p.at(x0, y1) * (1 - ax) + p.at(x1, y1) * ax) * ay;
    };
    auto byte = [](float v) { return static_cast<int>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
    QImage out(w, h, QImage::Format_RGB32);
    for (int j = 0; j < h; ++j) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(j));
        for (int i = 0; i < w; ++i) {
            const float fx = (i + 0.5f) / 2 - 0.5f, fy = (j + 0.5f) / 2 - 0.5f;
            const float Y = y.at(i, j), B = Y + sample(cb, fx, fy), R = Y + sample(cr, fx, fy);
            const float G = (Y - 0.299f * R - 0.114f * B) / 0.587f;
            line[i] = qRgb(byte(R), byte(G), byte(B));
        }
    }
    return out;
}

struct Look {
    double opacity;
    double rotation;
};

Look look_at(const Clip& clip, double t_clip) {
    Look look{clip.opacity, clip.rotation};
    for (const KeyframeValue& v : clip.props_at(t_clip)) {
        if (v.name == QLatin1String("opacity"))
            look.opacity = v.value;
        else if (v.name == QLatin1String("rotation"))
            look.rotation = v.value;
    }
    return look;
}

// The export's backdrop: the picture made to cover an eighth of the canvas (even sides), cropped there,
// box-blurred twice with radius 3 as a 4:2:0 picture and stretched over the frame. Blurring the small
// copy costs little.
void paint_backdrop(QPainter& painter, const QRectF& frame, QSize canvas, const QImage& image) {
    const QSize small(std::max(2, canvas.width() / 8 / 2 * 2), std::max(2, canvas.height() / 8 / 2 * 2));
    // A repaint of the same layer picture (the overlay, a title's animation, a paused monitor) reuses it.
    static qint64 kept_key = 0;
    static QSize kept_size;
    static QImage kept;
    if (image.cacheKey() != kept_key || small != kept_size || kept.isNull()) {
        kept = blurred_backdrop(image, small, BACKDROP_RADIUS, BACKDROP_PASSES);
        kept_key = image.cacheKey();
        kept_size = small;
    }
    const QImage& copy = kept;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(frame, copy);
    painter.restore();
}

// A title drawn once at the export's canvas size, as the export's picture of it, kept as the part that
// holds any paint.
struct TitlePicture {
    QImage image;
    QPoint offset;
};

const TitlePicture& title_picture(const Json& title, QSize canvas) {
    static QHash<QByteArray, TitlePicture> kept;
    static QList<QByteArray> order;
    QByteArray key = QByteArray::fromStdString(title.dump());
    key += QByteArray::number(canvas.width()) + 'x' + QByteArray::number(canvas.height());
    auto it = kept.constFind(key);
    if (it != kept.constEnd())
        return *it;
    const QImage full = render_title_image(canvas.width(), canvas.height(), title);
    const QRect used = painted_area(full);
    TitlePicture made;
    if (!used.isEmpty()) {
        made.image = full.copy(used);
        made.offset = used.topLeft();
    }
    if (order.size() >= TITLE_PICTURES_KEPT)
        kept.remove(order.takeFirst());
    order << key;
    return *kept.insert(key, made);
}

// A layer's picture turned and zoomed as the export does it, at the monitor's scale: fitted, then each
// turn sampled as "rotate" samples (hard edges, its own centre) and each zoom with the export's
// bilinear scaler, so the edges and the sharpness inside are the export's rather than the painter's.
struct MovedPicture {
    QImage image;
    QTransform to_last_step; // from `image`'s pixels to the last step's picture, canvas pixels
};

MovedPicture moved_as_exported(const QImage& image, const Placement& place, double sx, double sy) {
    auto scaled = [&](QSize canvas_size) {
        return QSize(std::max(1, static_cast<int>(std::lround(canvas_size.width() * sx))),
                     std::max(1, static_cast<int>(std::lround(canvas_size.height() * sy))));
    };
    QImage picture = image.scaled(scaled(place.fitted), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (const Step& step : place.steps)
        picture = step.kind == Step::Kind::turn
                      ? turned_like_export(picture, step.degrees * M_PI / 180.0, scaled(step.out))
                      : resized_like_export(picture, scaled(step.out), Scaler::bilinear);
    const QSize last = place.steps.back().out;
    return {picture,
            QTransform::fromScale(double(last.width()) / picture.width(), double(last.height()) / picture.height())};
}

// Whether the layer is drawn through the export's own steps. A turn always is: the painter's
// antialiased edge and its single resampling differ from "rotate" by far more than a resampling at the
// monitor's scale costs. Zooms alone only where the monitor shows canvas pixels one to one: at any other
// size the two resamplings at the monitor's scale blur more than the painter's one (3 dB worse
// measured on a 2x canvas).
bool follows_export_steps(const Placement& place, const QTransform& to_frame) {
    const bool turns = std::any_of(place.steps.begin(), place.steps.end(),
                                   [](const Step& step) { return step.kind == Step::Kind::turn; });
    const bool one_to_one = std::fabs(to_frame.m11() - 1) < 1e-9 && std::fabs(to_frame.m22() - 1) < 1e-9;
    return turns || (!place.steps.empty() && one_to_one);
}

// Qt clips to a rectangle with fractional edges by keeping every pixel the rectangle touches, while the
// export's wipe mask keeps the pixels whose centres are revealed: edges rounded to whole pixels make
// the two keep the same pixels. The circle is filled by pixel centres already.
QPainterPath pixel_aligned(const QPainterPath& region, const QString& kind) {
    if (kind != QLatin1String("left") && kind != QLatin1String("right") && kind != QLatin1String("up") &&
        kind != QLatin1String("down"))
        return region;
    const QRectF r = region.boundingRect();
    QPainterPath path;
    path.addRect(QRectF(QPointF(std::round(r.left()), std::round(r.top())),
                        QPointF(std::round(r.right()), std::round(r.bottom()))));
    return path;
}

} // namespace

QPainterPath wipe_region(const QRectF& frame, const QString& kind, double progress) {
    const double k = std::clamp(std::isfinite(progress) ? progress : 0.0, 0.0, 1.0);
    const double x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    QPainterPath path;
    if (kind == QLatin1String("left"))
        path.addRect(x + w * (1 - k), y, w * k, h);
    else if (kind == QLatin1String("right"))
        path.addRect(x, y, w * k, h);
    else if (kind == QLatin1String("up"))
        path.addRect(x, y + h * (1 - k), w, h * k);
    else if (kind == QLatin1String("down"))
        path.addRect(x, y, w, h * k);
    else {
        const double r = k * std::hypot(w / 2, h / 2);
        path.addEllipse(frame.center(), r, r);
    }
    return path;
}

QRect frame_rect(int width, int height, double aspect, int margin) {
    const int aw = std::max(1, width - 2 * margin), ah = std::max(1, height - 2 * margin);
    int fw = aw, fh = static_cast<int>(aw / aspect);
    if (fh > ah) {
        fh = ah;
        fw = static_cast<int>(ah * aspect);
    }
    return {margin + (aw - fw) / 2, margin + (ah - fh) / 2, fw, fh};
}

void paint_composite(QPainter& painter, const QRectF& frame, const Project& project, double t,
                     const QHash<QString, QImage>& images) {
    const QSize canvas = export_canvas(project);
    // The export's canvas pixels onto the frame.
    const QTransform to_frame =
        QTransform::fromScale(frame.width() / canvas.width(), frame.height() / canvas.height()) *
        QTransform::fromTranslate(frame.left(), frame.top());
    painter.save();
    painter.fillRect(frame, QColor(project.bg_color));
    painter.setClipRect(frame);
    for (const RenderedClip& rendered : project.rendered_clips_at(t)) {
        const Clip& clip = rendered.clip();
        // Motion, looks and fades change once per frame of the clip, as in the export.
        const double t_clip = frame_time(std::max(0.0, t - clip.start), project.fps);
        const Look look = look_at(clip, t_clip);
        double opacity = look.opacity;
        QImage image;
        QPoint offset; // of `image` inside the picture the export places
        QSize picture;
        if (clip.is_title()) {
            const TitlePicture& title = title_picture(*clip.title, canvas);
            if (title.image.isNull())
                continue;
            image = title.image;
            offset = title.offset;
            picture = canvas;
        } else {
            if (!images.contains(clip.id) || images[clip.id].isNull())
                continue;
            image = images[clip.id];
            const MediaItem* media = project.media_item(clip.media_id);
            picture = media && media->width > 0 && media->height > 0 ? QSize(media->width, media->height) : canvas;
        }
        painter.save();
        if (is_active(clip.animation)) {
            const AnimationValues a = values_at(clip.animation, clip.duration, t_clip, project.fps);
            if (a.wipe)
                painter.setClipPath(pixel_aligned(wipe_region(frame, a.wipe->kind, a.wipe->progress), a.wipe->kind),
                                    Qt::IntersectClip);
            opacity *= a.opacity;
        }
        if (!clip.is_title() && wants_backdrop(project, clip))
            paint_backdrop(painter, frame, canvas, image);
        const Placement place = placement(project, clip, picture, t_clip);
        // A title's picture is the canvas; a layer's is its decoded image, shown at the fitted size.
        const QTransform to_fitted = clip.is_title()
                                         ? QTransform::fromTranslate(offset.x(), offset.y())
                                         : QTransform::fromScale(double(place.fitted.width()) / image.width(),
                                                                 double(place.fitted.height()) / image.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setOpacity(painter.opacity() * std::clamp(opacity, 0.0, 1.0));
        if (follows_export_steps(place, to_frame)) {
            const MovedPicture moved = moved_as_exported(image, place, to_frame.m11(), to_frame.m22());
            painter.setWorldTransform(moved.to_last_step * place.after_steps * to_frame, true);
            painter.drawImage(QPointF(0, 0), moved.image);
        } else {
            painter.setWorldTransform(to_fitted * place.to_canvas * to_frame, true);
            painter.drawImage(QPointF(0, 0), image);
        }
        painter.restore();
    }
    painter.restore();
}

std::optional<QImage> image_from_raw(const QByteArray& raw, int w, int h, bool rgba) {
    if (w <= 0 || h <= 0 || raw.size() != static_cast<qsizetype>(w) * h * PREVIEW_BPP)
        return std::nullopt;
    if (rgba) {
        QImage straight(reinterpret_cast<const uchar*>(raw.constData()), w, h, w * PREVIEW_BPP,
                        QImage::Format_RGBA8888);
        return straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // The bytes are a little-endian 0xffRRGGBB pixel each: RGB32 as it stands. copy() detaches.
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), w, h, w * PREVIEW_BPP, QImage::Format_RGB32).copy();
}

std::optional<StillRequest> still_request(const Project& project, const Clip& clip, double t, int pw, int ph) {
    const MediaItem* media = clip.is_title() ? nullptr : project.media_item(clip.media_id);
    if (!media || (media->kind != QLatin1String("video") && media->kind != QLatin1String("image")))
        return std::nullopt;
    const PixelSize size = layer_size(media->width, media->height, pw, ph, clip.max_scale());
    const double src = clip.still_source_time(std::max(0.0, t - clip.start), project.fps, media->fps);
    const FfmpegCommand cmd = layer_still_cmd(media->path, media->kind, src, size.width, size.height, &clip);
    return StillRequest{{cmd.program, cmd.args}, size.width, size.height, media->kind == QLatin1String("image")};
}

std::optional<QImage> decode_still(const Project& project, const Clip& clip, double t, int pw, int ph,
                                   QString* problem) {
    const MediaItem* media = project.media_item(clip.media_id);
    try {
        const std::optional<StillRequest> still = still_request(project, clip, t, pw, ph);
        if (!still)
            return std::nullopt;
        RunOptions options;
        options.timeout_ms = STILL_TIMEOUT_MS;
        const ProcessResult r = ProcessRunner::run(still->command, options);
        std::optional<QImage> image =
            r.ok() ? image_from_raw(r.out, still->width, still->height, still->rgba) : std::nullopt;
        if (!image && problem)
            *problem = QStringLiteral("%1: %2").arg(media->name(),
                                                    r.ok() ? QStringLiteral("no picture") : r.last_error_line());
        return image;
    } catch (const FfmpegError& error) {
        if (problem)
            *problem = QStringLiteral("%1: %2").arg(media->name(), QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

QHash<QString, QImage> decode_stills(const Project& project, double t, int pw, int ph, QStringList* problems) {
    QHash<QString, QImage> images;
    for (const RenderedClip& rendered : project.rendered_clips_at(t)) {
        const Clip& clip = rendered.clip();
        QString problem;
        if (std::optional<QImage> image = decode_still(project, clip, t, pw, ph, &problem))
            images.insert(clip.id, *image);
        else if (problems && !problem.isEmpty())
            problems->append(problem);
    }
    return images;
}

} // namespace qv
