/*
 * Renders a single title clip of a project to a PNG. Arguments are checked before the project is
 * loaded, and the clip is checked before anything is drawn, so usage mistakes, unknown clips and
 * clips of another kind each get their own message.
 */
#include "cli/commands.h"
#include "core/project.h"
#include "ui/titles.h"

namespace qv::cli {

int run_title(const QStringList& args) {
    PictureArgs parsed;
    if (std::optional<QString> usage = parse_picture_args(QStringLiteral("title"), args, parsed))
        return report_error(*usage, EXIT_USAGE);
    const QStringList& positional = parsed.positional;
    if (positional.size() != 3)
        return report_error(QStringLiteral("title: expected PROJECT CLIP_ID OUT.png"), EXIT_USAGE);
    const QString& project_path = positional[0];
    const QString& clip_id = positional[1];
    const QString& out_path = positional[2];

    // Stay empty without --size, because the default depends on the project, which is not loaded
    // yet. A project 1921 wide then renders at 1921 / 2 * 2 = 1920, and one only 1 wide at 2.
    std::optional<int> width, height;
    if (parsed.size) {
        width = parsed.size->width();
        height = parsed.size->height();
    }

    try {
        Project project = Project::load(project_path);
        const Clip* clip = project.clip(clip_id);
        if (!clip)
            return report_error(QStringLiteral("title: the project has no clip %1").arg(clip_id), EXIT_FAILED);
        // Has to come before the drawing call, which dereferences the clip's title.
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
