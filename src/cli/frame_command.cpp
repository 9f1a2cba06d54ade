#include "cli/commands.h"
#include "core/ffmpeg_tools/preview_commands.h"
#include "core/project.h"
#include "ui/preview/composite.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>

namespace qv::cli {

int run_frame(const QStringList& args) {
    QStringList positional;
    std::optional<QString> size_text;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size")) {
            if (i + 1 >= args.size())
                return report_error(QStringLiteral("frame: --size needs WxH"), EXIT_USAGE);
            size_text = args[++i];
        } else if (args[i].startsWith(QLatin1String("--size="))) {
            size_text = args[i].mid(7);
        } else if (args[i].startsWith(QLatin1String("--"))) {
            return report_error(QStringLiteral("frame: unknown option %1").arg(args[i]), EXIT_USAGE);
        } else {
            positional << args[i];
        }
    }
    if (positional.size() != 3)
        return report_error(QStringLiteral("frame: expected PROJECT SECONDS OUT.png"), EXIT_USAGE);
    bool number = false;
    const double t = positional[1].toDouble(&number);
    if (!number || !std::isfinite(t) || t < 0)
        return report_error(QStringLiteral("frame: SECONDS must be a time of 0 or more, not %1").arg(positional[1]),
                            EXIT_USAGE);
    std::optional<int> width, height;
    if (size_text) {
        static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5})[xX]([0-9]{1,5})$"));
        QRegularExpressionMatch match = pattern.match(*size_text);
        const int w = match.hasMatch() ? match.captured(1).toInt() : 0;
        const int h = match.hasMatch() ? match.captured(2).toInt() : 0;
        if (w < 2 || h < 2 || w > 16384 || h > 16384)
            return report_error(
                QStringLiteral("frame: --size must be WxH with sides from 2 to 16384, not %1").arg(*size_text),
                EXIT_USAGE);
        width = w;
        height = h;
    }

    try {
        const Project project = Project::load(positional[0]);
        // Without a size the picture is the monitor's own frame at full preview quality.
        const PixelSize preview = preview_size(project.width, project.height);
        const int w = width.value_or(preview.width), h = height.value_or(preview.height);
        QStringList problems;
        const QHash<QString, QImage> images = decode_stills(project, t, w, h, &problems);
        for (const QString& problem : problems)
            report_error(problem, EXIT_FAILED);
        QImage out(w, h, QImage::Format_RGB32);
        out.fill(Qt::black);
        {
            QPainter painter(&out);
            paint_composite(painter, QRectF(0, 0, w, h), project, t, images);
        }
        if (!out.save(positional[2], "PNG"))
            return report_error(QStringLiteral("frame: could not write %1").arg(positional[2]), EXIT_FAILED);
        return EXIT_OK;
    } catch (const ProjectError& error) {
        return report_error(QStringLiteral("%1: %2").arg(positional[0], QString::fromUtf8(error.what())), EXIT_FAILED);
    }
}

} // namespace qv::cli
