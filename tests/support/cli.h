#pragma once

#include <QString>
#include <QStringList>

namespace qv::test {

struct CliResult {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs the built quorvel-cli with these arguments and waits for it (two minutes at most).
CliResult run_cli(const QStringList& args);

} // namespace qv::test
