#include "cli/apply_ops.h"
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
        steps = parse_json(read_file_bytes(ops_path));
    } catch (const std::exception& error) {
        return report_error(QStringLiteral("%1: %2").arg(ops_path, QString::fromUtf8(error.what())), EXIT_USAGE);
    }
    if (!steps.is_array())
        return report_error(QStringLiteral("%1: the steps must be a JSON list").arg(ops_path), EXIT_USAGE);

    // Results are held back until every step has run, so a failing script prints and writes nothing.
    std::string lines;
    int n = 0;
    for (const Json& step : steps) {
        ++n;
        try {
            if (!step.is_object())
                throw ApplyError("a step must be a map with \"op\" and \"args\"");
            auto op_name = step.find("op");
            if (op_name == step.end() || !op_name->is_string())
                throw ApplyError("a step needs an \"op\" text");
            const ApplyOp* op = find_apply_op(qstr(op_name->get<std::string>()));
            if (!op)
                throw ApplyError("unknown operation \"" + op_name->get<std::string>() + "\"");
            auto args_it = step.find("args");
            const Json no_args = Json::object();
            if (args_it != step.end() && !args_it->is_object() && !args_it->is_null())
                throw ApplyError("\"args\" must be a map");
            const Json& step_args = args_it == step.end() || args_it->is_null() ? no_args : *args_it;
            Json result = op->run(project, OpArgs(step_args));
            Json line = Json::object();
            line["op"] = *op_name;
            line["result"] = std::move(result);
            lines += write_json(line, JsonStyle::Compact);
            lines += '\n';
        } catch (const ApplyError& error) {
            return report_error(QStringLiteral("step %1: %2").arg(n).arg(QString::fromUtf8(error.what())), EXIT_USAGE);
        } catch (const std::exception& error) {
            // Input the model refuses as a whole: caption cues, SRT and copy-buffer text, unreadable files.
            return report_error(QStringLiteral("step %1: %2").arg(n).arg(QString::fromUtf8(error.what())), EXIT_FAILED);
        }
    }
    try {
        project.save(out_path);
    } catch (const ProjectError& error) {
        return report_error(QStringLiteral("%1: %2").arg(out_path, QString::fromUtf8(error.what())), EXIT_FAILED);
    }
    print_out(QString::fromStdString(lines));
    return EXIT_OK;
}

} // namespace qv::cli
