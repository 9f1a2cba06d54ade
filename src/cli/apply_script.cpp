/*
 * Feeds a list of JSON steps to the operation table and joins their results into one text. A step
 * is checked, looked up and run before the next is read, so a later step sees what earlier ones
 * changed. Any failure leaves as a StepError with the 1-based step number, and the lines gathered
 * so far are dropped.
 */
#include "cli/apply_script.h"

#include "cli/apply_ops.h"
#include "core/message_text.h"

namespace qv::cli {

std::string run_apply_steps(Project& project, const Json& steps) {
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
                throw ApplyError("unknown operation \"" + utf8(shown_text(qstr(op_name->get<std::string>()))) + "\"");
            auto args_it = step.find("args");
            // OpArgs keeps a reference, so the empty map needs a name that outlives the call.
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
            // ApplyError derives from std::exception, so its handler has to come first; otherwise
            // script mistakes would be reported with `usage` false.
            throw StepError(n, true, error.what());
        } catch (const std::exception& error) {
            throw StepError(n, false, error.what());
        }
    }
    return lines;
}

} // namespace qv::cli
