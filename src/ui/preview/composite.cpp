#include "ui/preview/composite.h"

#include "core/animation.h"
#include "core/ffmpeg_tools/clip_chains.h"
#include "core/ffmpeg_tools/preview_commands.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "ui/titles.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr int STILL_TIMEOUT_MS = 30000;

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

QRectF box_in(const QRectF& frame, const FitBox& b) {
    return {frame.left() + (b.x - b.width / 2) * frame.width(), frame.top() + (b.y - b.height / 2) * frame.height(),
            b.width * frame.width(), b.height * frame.height()};
}

// A one-twelfth copy of the picture cropped to the frame's shape, stretched over the whole frame: the
// enlargement is the blur.
void paint_backdrop(QPainter& painter, const QRectF& frame, const QImage& image) {
    const double aspect = frame.width() / std::max(1.0, frame.height());
    int cw = image.width(), ch = image.height();
    if (image.width() > image.height() * aspect)
        cw = std::max(1, static_cast<int>(image.height() * aspect));
    else
        ch = std::max(1, static_cast<int>(image.width() / aspect));
    const QImage crop = image.copy((image.width() - cw) / 2, (image.height() - ch) / 2, cw, ch);
    const QImage small = crop.scaled(std::max(2, static_cast<int>(frame.width() / 12)),
                                     std::max(2, static_cast<int>(frame.height() / 12)), Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(frame, small);
    painter.restore();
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
    painter.save();
    painter.fillRect(frame, QColor(project.bg_color));
    painter.setClipRect(frame);
    for (const RenderedClip& rendered : project.rendered_clips_at(t)) {
        const Clip& clip = rendered.clip();
        const double t_clip = std::max(0.0, t - clip.start);
        const Look look = look_at(clip, t_clip);
        double opacity = look.opacity;
        QRectF box;
        std::optional<TitleLayout> title_layout;
        if (clip.is_title()) {
            title_layout = layout(*clip.title, frame);
            if (!title_layout)
                continue;
            box = title_layout->box_rect;
        } else {
            if (!images.contains(clip.id))
                continue;
            box = box_in(frame, project.fit_box(clip, t_clip));
        }
        painter.save();
        if (is_active(clip.animation)) {
            const AnimationValues a = values_at(clip.animation, clip.duration, t_clip);
            if (a.wipe)
                painter.setClipPath(pixel_aligned(wipe_region(frame, a.wipe->kind, a.wipe->progress), a.wipe->kind),
                                    Qt::IntersectClip);
            const QPointF pivot = box.center();
            painter.translate(a.dx * frame.width(), a.dy * frame.height());
            painter.translate(pivot);
            painter.rotate(a.rotation);
            painter.scale(a.scale, a.scale);
            painter.translate(-pivot);
            opacity *= a.opacity;
        }
        if (clip.is_title()) {
            draw_title(painter, frame, *clip.title, opacity);
        } else {
            const QImage& image = images[clip.id];
            if (!image.isNull()) {
                if (wants_backdrop(project, clip))
                    paint_backdrop(painter, frame, image);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.setOpacity(painter.opacity() * std::clamp(opacity, 0.0, 1.0));
                if (std::fabs(look.rotation) > 0.001) {
                    painter.setRenderHint(QPainter::Antialiasing, true);
                    painter.translate(box.center());
                    painter.rotate(look.rotation);
                    painter.translate(-box.center());
                }
                painter.drawImage(box, image);
            }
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
