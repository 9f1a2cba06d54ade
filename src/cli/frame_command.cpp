/*
 * Paints the project at one moment into a PNG without opening a window. The stills for that time
 * are decoded first, then the preview's compositor draws them onto a black image. A layer that
 * cannot be decoded is reported but does not stop the picture from being written.
 */
#include "cli/commands.h"
#include "core/ffmpeg_tools/preview_commands.h"
#include "core/project.h"
#include "ui/preview/composite.h"

#include <QImage>
#include <QPainter>

#include <cmath>

namespace qv::cli {

int run_frame(const QStringList& args) {
    PictureArgs parsed;
    if (std::optional<QString> usage = parse_picture_args(QStringLiteral("frame"), args, parsed))
        return report_error(*usage, EXIT_USAGE);
    const QStringList& positional = parsed.positional;
    if (positional.size() != 3)
        return report_error(QStringLiteral("frame: expected PROJECT SECONDS OUT.png"), EXIT_USAGE);
    bool number = false;
    const double t = positional[1].toDouble(&number);
    if (!number || !std::isfinite(t) || t < 0)
        return report_error(QStringLiteral("frame: SECONDS must be a time of 0 or more, not %1").arg(positional[1]),
                            EXIT_USAGE);
    std::optional<int> width, height;
    if (parsed.size) {
        width = parsed.size->width();
        height = parsed.size->height();
    }

    try {
        const Project project = Project::load(positional[0]);
        // Without a size the picture is the monitor's own frame at full preview quality.
        const PixelSize preview = preview_size(project.width, project.height);
        const int w = width.value_or(preview.width), h = height.value_or(preview.height);
        QStringList problems;
        const QHash<QString, QImage> images = decode_stills(project, t, w, h, &problems);
        // The returned code is ignored on purpose, so that every problem is printed and the
        // picture is still made.
        for (const QString& problem : problems)
            report_error(problem, EXIT_FAILED);
        QImage out(w, h, QImage::Format_RGB32);
        out.fill(Qt::black);
        {
            // The block ends the painter before the image is saved; a painter still active could
            // hold unfinished drawing.
            QPainter painter(&out);
            paint_composite(painter, QRectF(0, 0, w, h), project, t, images);
        }
        if (!out.save(positional[2], "PNG"))
            return report_error(QStringLiteral("frame: could not write %1").arg(positional[2]), EXIT_FAILED);
        // The picture is written either way; a missing layer still makes the run a failure.
        return problems.isEmpty() ? EXIT_OK : EXIT_FAILED;
    } catch (const ProjectError& error) {
        return report_error(QStringLiteral("%1: %2").arg(positional[0], QString::fromUtf8(error.what())), EXIT_FAILED);
    }
}

} // namespace qv::cli
