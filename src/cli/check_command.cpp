/*
 * Loads a project and prints it back as text, turning a ProjectError into a message that names the
 * path.
 */
#include "cli/commands.h"
#include "core/project.h"

namespace qv::cli {

int run_check(const QStringList& args) {
    QString path;
    bool snapshot = false;
    // The option may stand before or after the path, and a second path is refused instead of
    // replacing the first.
    for (const QString& arg : args) {
        if (arg == QLatin1String("--snapshot"))
            snapshot = true;
        else if (path.isEmpty())
            path = arg;
        else
            return report_error(QStringLiteral("check: unexpected argument %1").arg(arg), EXIT_USAGE);
    }
    // An empty argument also ends here, since it leaves the path empty.
    if (path.isEmpty())
        return report_error(QStringLiteral("check: missing PROJECT"), EXIT_USAGE);
    try {
        Project project = Project::load(path);
        std::string text = snapshot ? project.snapshot() : project.file_text();
        print_out(QString::fromStdString(text) + '\n');
        return EXIT_OK;
    } catch (const ProjectError& error) {
        return report_error(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(error.what())), EXIT_FAILED);
    }
}

} // namespace qv::cli
