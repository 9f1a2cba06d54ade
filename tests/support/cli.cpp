/*
 * Runs the program at the compiled-in `QV_CLI_PATH`; the returned error text is only a tail,
 * limited to 200 lines.
 */
#include "support/cli.h"

#include "core/process_runner.h"

namespace qv::test {

CliResult run_cli(const QStringList& args) {
    RunOptions options;
    options.timeout_ms = 120000;
    options.err_tail_lines = 200;
    ProcessResult result = ProcessRunner::run(QStringLiteral(QV_CLI_PATH), args, options);
    return {result.exit_code, QString::fromUtf8(result.out), result.err_tail};
}

} // namespace qv::test
