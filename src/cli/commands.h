#pragma once

#include <QSize>
#include <QStringList>

#include <optional>

#include <vector>

namespace qv::cli {

// Exit codes shared by every sub-command.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // the work failed (bad input file, render failure)
constexpr int EXIT_USAGE = 2;  // the command line or a script step is wrong

// One sub-command of quorvel-cli. `run` gets the arguments after the sub-command's name.
struct Command {
    const char* name;
    const char* usage;   // arguments, shown after the name
    const char* summary; // one line for --help
    int (*run)(const QStringList& args);
};

// Every sub-command, in the order --help lists them. New sub-commands add a row here.
const std::vector<Command>& commands();

// Prints "error: {message}" on standard error and returns `code`.
int report_error(const QString& message, int code);
// Writes UTF-8 text to standard output.
void print_out(const QString& text);

// A picture size "WxH" with sides from 2 to 16384; absent for anything else.
std::optional<QSize> parse_size(const QString& text);

// The arguments of a command that writes a picture: its positional arguments and an optional
// --size WxH (also --size=WxH). Absent on success; otherwise the usage message, prefixed by the command.
struct PictureArgs {
    QStringList positional;
    std::optional<QSize> size;
};
std::optional<QString> parse_picture_args(const QString& command, const QStringList& args, PictureArgs& out);

int run_check(const QStringList& args);
int run_title(const QStringList& args);
int run_probe(const QStringList& args);
int run_ffmpeg(const QStringList& args);
int run_apply(const QStringList& args);
int run_export(const QStringList& args);
int run_export_command(const QStringList& args);
int run_frame(const QStringList& args);
int run_interchange(const QStringList& args);

} // namespace qv::cli
