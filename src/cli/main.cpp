#include "cli/commands.h"
#include "core/paths.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

namespace {

void print_help() {
    std::printf("Usage: quorvel-cli COMMAND [ARGS...]\n\nThe headless side of Quorvel Video.\n\nCommands:\n");
    for (const qv::cli::Command& command : qv::cli::commands())
        std::printf("  %-8s %s\n           %s\n", command.name, command.usage, command.summary);
    std::printf("\nRun 'quorvel-cli COMMAND --help' for one command's usage.\n");
}

} // namespace

int main(int argc, char** argv) {
    // Titles and frames are painted with Qt's GUI classes; the headless tool never needs a display.
    qv::prepare_headless_environment();
    QGuiApplication app(argc, argv);
    // The same name as the editor, so both find the same application-data folder (proxies, autosave).
    QGuiApplication::setApplicationName(QStringLiteral("Quorvel Video"));

    QStringList args = QGuiApplication::arguments().mid(1);
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        print_help();
        return args.isEmpty() ? qv::cli::EXIT_USAGE : qv::cli::EXIT_OK;
    }
    const QString name = args.takeFirst();
    for (const qv::cli::Command& command : qv::cli::commands()) {
        if (name == QLatin1String(command.name)) {
            if (args.contains(QStringLiteral("--help"))) {
                std::printf("Usage: quorvel-cli %s %s\n%s\n", command.name, command.usage, command.summary);
                return qv::cli::EXIT_OK;
            }
            return command.run(args);
        }
    }
    return qv::cli::report_error(QStringLiteral("unknown command \"%1\" (see quorvel-cli --help)").arg(name),
                                 qv::cli::EXIT_USAGE);
}
