#include "ui/preview/placement.h"

#include "core/animation.h"
#include "core/ffmpeg_tools/clip_chains.h"
#include "core/project.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// FFmpeg's degrees to radians for a clip's own turn.
constexpr double PI_APPROX = 3.14159265;

// a * b / c rounded to the nearest integer, halves away from zero, for positive numbers.
int rescale(qint64 a, qint64 b, qint64 c) {
    return c > 0 ? static_cast<int>((a * b + c / 2) / c) : 0;
}

// What the clip's keyframes say about one property: its value now and whether it changes at all.
struct Keyed {
    bool present = false;
    bool varies = false;
    double value = 0.0;
};

Keyed keyed(const Clip& clip, const QString& prop, double t_clip) {
    Keyed k;
    std::optional<double> first;
    for (const Keyframe& key : clip.keyframes) {
        if (std::optional<double> v = key.value(prop)) {
            if (!first)
                first = v;
            else if (std::fabs(*v - *first) > 1e-9)
                k.varies = true;
        }
    }
    if (!first)
        return k;
    k.present = true;
    k.value = *first;
    if (k.varies)
        for (const KeyframeValue& v : clip.props_at(t_clip))
            if (v.name == prop)
                k.value = v.value;
    return k;
}

// "rotate" sizes its output with a rounded expression value.
int rounded(double v) {
    return static_cast<int>(v + 0.5);
}

// Turns the picture (`size` pixels) by `degrees` about its centre onto a canvas of `out` pixels.
QTransform turned(QSizeF size, double degrees, QSizeF out) {
    return QTransform()
        .translate(out.width() / 2, out.height() / 2)
        .rotate(degrees)
        .translate(-size.width() / 2, -size.height() / 2);
}

} // namespace

QSize export_canvas(const Project& project) {
    return {std::max(2, project.width / 2 * 2), std::max(2, project.height / 2 * 2)};
}

QSize fit_inside(QSize picture, QSize box) {
    if (picture.width() <= 0 || picture.height() <= 0)
        return box;
    return {std::min(box.width(), rescale(box.height(), picture.width(), picture.height())),
            std::min(box.height(), rescale(box.width(), picture.height(), picture.width()))};
}

QSize cover(QSize box, QSize picture) {
    if (picture.width() <= 0 || picture.height() <= 0)
        return box;
    return {std::max(box.width(), rescale(box.height(), picture.width(), picture.height())),
            std::max(box.height(), rescale(box.width(), picture.height(), picture.width()))};
}

double frame_time(double t_clip, int fps) {
    if (fps <= 0)
        return t_clip;
    return std::floor(t_clip * fps + 1e-6) / fps;
}

Placement placement(const Project& project, const Clip& clip, QSize picture, double t_clip) {
    const QSize canvas = export_canvas(project);
    const int W = canvas.width(), H = canvas.height();
    Placement result;
    if (!has_transform(&clip)) {
        result.fitted = fit_inside(picture, canvas);
        result.to_canvas = QTransform::fromTranslate((W - result.fitted.width()) / 2, (H - result.fitted.height()) / 2);
        return result;
    }
    // Titles carry their size and place inside their picture; only their animation moves them.
    const bool follows_keyframes = !clip.is_title();
    const Keyed zoom = follows_keyframes ? keyed(clip, QStringLiteral("scale"), t_clip) : Keyed{};
    const Keyed turn = follows_keyframes ? keyed(clip, QStringLiteral("rotation"), t_clip) : Keyed{};
    double s = clip.scale;
    if (zoom.present)
        s = zoom.varies ? clip.max_scale() : zoom.value;
    if (!std::isfinite(s))
        s = 1.0;
    const QSize box(std::max(2, static_cast<int>(std::nearbyint(W * s))),
                    std::max(2, static_cast<int>(std::nearbyint(H * s))));
    result.fitted = fit_inside(picture, box);

    // Each step maps the picture so far onto the next filter's output, `size` pixels.
    QSizeF size = result.fitted;
    QTransform steps;
    double x = clip.pos_x, y = clip.pos_y;
    if (clip.is_title()) {
        // The export pads a title's canvas-sized picture so that the title's own place is its centre,
        // then turns and scales it about that point and puts the point back.
        const QPoint pivot = title_pivot(*clip.title, canvas);
        if (2 * pivot.x() != W || 2 * pivot.y() != H) {
            const int pw = 2 * std::max(pivot.x(), W - pivot.x()), ph = 2 * std::max(pivot.y(), H - pivot.y());
            steps = QTransform::fromTranslate(pw / 2 - pivot.x(), ph / 2 - pivot.y());
            size = QSizeF(pw, ph);
        }
        x = double(pivot.x()) / W;
        y = double(pivot.y()) / H;
    }
    auto turn_onto = [&](double degrees, QSizeF out) {
        steps *= turned(size, degrees, out);
        size = out;
        if (follows_keyframes)
            result.steps.push_back({Step::Kind::turn, degrees, out.toSize()});
    };
    if (turn.present && turn.varies) {
        const double d = rounded(std::hypot(size.width(), size.height()));
        turn_onto(turn.value, {d, d});
    } else {
        const double degrees = turn.present ? turn.value : clip.rotation;
        const double rad = degrees * PI_APPROX / 180.0;
        const bool turns = turn.present ? std::fabs(rad) > 0.00001 : std::fabs(degrees) > 0.001;
        if (turns && std::isfinite(rad)) {
            const double c = std::fabs(std::cos(rad)), n = std::fabs(std::sin(rad));
            turn_onto(degrees, QSizeF(rounded(size.width() * c + size.height() * n),
                                      rounded(size.width() * n + size.height() * c)));
        }
    }
    const AnimationValues a =
        has_animation(&clip) ? values_at(clip.animation, clip.duration, t_clip) : AnimationValues{};
    if (a.turns) {
        const double d = rounded(std::hypot(size.width(), size.height()));
        turn_onto(a.rotation, {d, d});
    }
    std::optional<double> zoom_now;
    if (zoom.varies)
        zoom_now = zoom.value / std::max(0.001, clip.max_scale()) * (a.zooms ? a.scale : 1.0);
    else if (a.zooms)
        zoom_now = a.scale;
    if (zoom_now) {
        auto even = [&](double side) { return std::max(2.0, std::trunc(side * *zoom_now / 2) * 2); };
        const QSizeF out(even(size.width()), even(size.height()));
        steps *= QTransform::fromScale(out.width() / size.width(), out.height() / size.height());
        size = out;
        if (follows_keyframes)
            result.steps.push_back({Step::Kind::zoom, 0.0, out.toSize()});
    }
    if (follows_keyframes)
        for (const KeyframeValue& v : clip.props_at(t_clip)) {
            if (v.name == QLatin1String("pos_x"))
                x = v.value;
            else if (v.name == QLatin1String("pos_y"))
                y = v.value;
        }
    // "overlay" puts the corner on the whole pixel toward zero.
    const double left = std::trunc(W * x + W * a.dx - size.width() / 2);
    const double top = std::trunc(H * y + H * a.dy - size.height() / 2);
    result.to_canvas = steps * QTransform::fromTranslate(left, top);
    result.after_steps = QTransform::fromTranslate(left, top);
    return result;
}

} // namespace qv
