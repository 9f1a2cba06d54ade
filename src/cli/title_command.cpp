#include "cli/commands.h"
#include "core/project.h"
#include "ui/titles.h"

#include <QRegularExpression>

namespace qv::cli {

int run_title(const QStringList& args) {
    QStringList positional;
    std::optional<QString> size_text;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size")) {
            if (i + 1 >= args.size())
                return report_error(QStringLiteral("title: --size needs WxH"), EXIT_USAGE);
            size_text = args[++i];
        } else if (args[i].startsWith(QLatin1String("--size="))) {
            size_text = args[i].mid(7);
        } else if (args[i].startsWith(QLatin1String("--"))) {
            return report_error(QStringLiteral("title: unknown option %1").arg(args[i]), EXIT_USAGE);
        } else {
            positional << args[i];
        }
    }
    if (positional.size() != 3)
        return report_error(QStringLiteral("title: expected PROJECT CLIP_ID OUT.png"), EXIT_USAGE);
    const QString& project_path = positional[0];
    const QString& clip_id = positional[1];
    const QString& out_path = positional[2];

    std::optional<int> width, height;
    if (size_text) {
        static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5})[xX]([0-9]{1,5})$"));
        QRegularExpressionMatch match = pattern.match(*size_text);
        const int w = match.hasMatch() ? match.captured(1).toInt() : 0;
        const int h = match.hasMatch() ? match.captured(2).toInt() : 0;
        if (w < 2 || h < 2 || w > 16384 || h > 16384)
            return report_error(
                QStringLiteral("title: --size must be WxH with sides from 2 to 16384, not %1").arg(*size_text),
                EXIT_USAGE);
        width = w;
        height = h;
    }

    try {
        Project project = Project::load(project_path);
        const Clip* clip = project.clip(clip_id);
        if (!clip)
            return report_error(QStringLiteral("title: the project has no clip %1").arg(clip_id), EXIT_FAILED);
        if (!clip->is_title())
            return report_error(QStringLiteral("title: clip %1 is not a title").arg(clip_id), EXIT_FAILED);
        // Without a size the picture is the export's canvas: the project's size rounded down to even sides.
        render_title_png(out_path, width.value_or(std::max(2, project.width / 2 * 2)),
                         height.value_or(std::max(2, project.height / 2 * 2)), *clip->title);
        return EXIT_OK;
    } catch (const ProjectError& error) {
        return report_error(QStringLiteral("%1: %2").arg(project_path, QString::fromUtf8(error.what())), EXIT_FAILED);
    } catch (const TitleError& error) {
        return report_error(QString::fromUtf8(error.what()), EXIT_FAILED);
    }
}

} // namespace qv::cli
