/*
 * Runs a script of edits on a saved project and writes the result to another file. The stages go
 * in order: read the arguments, load the project, parse the steps, run them in memory, save, then
 * print the results. Each stage returns on its first error, so the output file is not written
 * unless every step succeeded.
 */
#include "cli/apply_script.h"
#include "cli/commands.h"
#include "core/fileio.h"
#include "core/project.h"

namespace qv::cli {

int run_apply(const QStringList& args) {
    QString project_path, ops_path, out_path;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("-o")) {
            if (i + 1 >= args.size())
                return report_error(QStringLiteral("apply: -o needs a file name"), EXIT_USAGE);
            // Moves past the file name so the loop does not take it for a positional argument. If
            // -o is repeated, the last one wins.
            out_path = args[++i];
        } else if (project_path.isEmpty()) {
            project_path = arg;
        } else if (ops_path.isEmpty()) {
            ops_path = arg;
        } else {
            return report_error(QStringLiteral("apply: unexpected argument %1").arg(arg), EXIT_USAGE);
        }
    }
    if (project_path.isEmpty() || ops_path.isEmpty() || out_path.isEmpty())
        return report_error(QStringLiteral("apply: usage: apply PROJECT OPS.json -o OUT.qvproj"), EXIT_USAGE);

    Project project;
    try {
        project = Project::load(project_path);
    } catch (const ProjectError& error) {
        return report_error(QStringLiteral("%1: %2").arg(project_path, QString::fromUtf8(error.what())), EXIT_FAILED);
    }
    Json steps;
    try {
        // Reading and parsing can fail with different exception types, so the handler catches
        // their common base.
        steps = parse_json(read_file_bytes(ops_path));
    } catch (const std::exception& error) {
        return report_error(QStringLiteral("%1: %2").arg(ops_path, QString::fromUtf8(error.what())), EXIT_USAGE);
    }
    if (!steps.is_array())
        return report_error(QStringLiteral("%1: the steps must be a JSON list").arg(ops_path), EXIT_USAGE);

    // Results are held back until every step has run, so a failing script prints and writes nothing.
    std::string lines;
    try {
        // Edits the loaded project in place; the file it came from is not written unless -o names
        // it.
        lines = run_apply_steps(project, steps);
    } catch (const StepError& error) {
        return report_error(QStringLiteral("step %1: %2").arg(error.step).arg(QString::fromUtf8(error.what())),
                            error.usage ? EXIT_USAGE : EXIT_FAILED);
    }
    try {
        // Saving comes before printing, so a failed save prints no results.
        project.save(out_path);
    } catch (const ProjectError& error) {
        return report_error(QStringLiteral("%1: %2").arg(out_path, QString::fromUtf8(error.what())), EXIT_FAILED);
    }
    print_out(QString::fromStdString(lines));
    return EXIT_OK;
}

} // namespace qv::cli
