/*
 * Writes the timeline in an interchange format chosen by the ending of the output name. The
 * documents are built completely before writing starts, so an error while building them leaves the
 * disk untouched by this command. Written paths go to standard output and losses to standard
 * error, which lets a script read the list of files alone.
 */
#include "cli/commands.h"
#include "core/fileio.h"
#include "core/interchange.h"
#include "core/project.h"

#include <cstdio>

namespace qv::cli {

int run_interchange(const QStringList& args) {
    QStringList positional;
    bool drop_frame = false;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--drop-frame"))
            drop_frame = true;
        else if (arg.startsWith(QLatin1String("--")))
            return report_error(QStringLiteral("interchange: unknown option %1").arg(arg), EXIT_USAGE);
        else
            positional << arg;
    }
    if (positional.size() != 2)
        return report_error(QStringLiteral("interchange: needs PROJECT and OUT.mlt or OUT.edl"), EXIT_USAGE);
    const QString& project_path = positional[0];
    const QString& out = positional[1];
    // Checked before the project is loaded, so a wrong ending counts as a usage error and costs no
    // work.
    if (!interchange_format_for(out))
        return report_error(QStringLiteral("interchange: %1 must end in .mlt or .edl").arg(out), EXIT_USAGE);
    try {
        const Project project = Project::load(project_path);
        const InterchangeResult result = interchange_documents(project, out, drop_frame);
        write_interchange(result);
        QString listing;
        for (const InterchangeFile& file : result.files)
            listing += file.path + QLatin1Char('\n');
        print_out(listing);
        // Items that could not be carried over are notes, not failures: the exit code stays 0.
        for (const QString& line : result.not_carried)
            std::fprintf(stderr, "not carried over: %s\n", line.toUtf8().constData());
        return EXIT_OK;
    } catch (const ProjectError& error) {
        return report_error(QStringLiteral("%1: %2").arg(project_path, QString::fromUtf8(error.what())), EXIT_FAILED);
    } catch (const FileError& error) {
        return report_error(QString::fromUtf8(error.what()), EXIT_FAILED);
    }
}

} // namespace qv::cli
