// The command-line room of the system, measured against what it really starts.
#include "core/process_runner.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace qv {
namespace {

const QString PROGRAM = QStringLiteral("/bin/true");

// Arguments of `length` letters each until the whole command takes `whole` of the limit or a little less.
QStringList filling(std::size_t whole, std::size_t length) {
    QStringList argv{PROGRAM};
    const auto size = [&] {
        std::vector<std::string> words;
        for (const QString& a : argv)
            words.push_back(a.toStdString());
        return platform::command_size(words);
    };
    while (size() + length + 1 + sizeof(char*) <= whole)
        argv << QString(static_cast<int>(length), 'a');
    return argv;
}

TEST(CommandLimit, WhatFitsStartsAndOneArgumentTooLongIsRefusedByTheSystemToo) {
    const platform::CommandLimit limit = platform::command_limit();
    ASSERT_GT(limit.whole, 32767u);
    const auto starts = [](const QStringList& argv) { return ProcessRunner::run(argv.front(), argv.mid(1)).ok(); };

    const QStringList full = filling(limit.whole, limit.argument - 1);
    ASSERT_GT(full.size(), 2);
    EXPECT_TRUE(command_fits(full));
    EXPECT_TRUE(starts(full)) << "a command the measure lets through must start";

    if (limit.argument == limit.whole)
        GTEST_SKIP() << "this system has no limit of its own for one argument";
    const QStringList longest{PROGRAM, QString(static_cast<int>(limit.argument - 1), 'a')};
    EXPECT_TRUE(command_fits(longest));
    EXPECT_TRUE(starts(longest));
    const QStringList too_long{PROGRAM, QString(static_cast<int>(limit.argument), 'a')};
    EXPECT_FALSE(command_fits(too_long));
    EXPECT_FALSE(starts(too_long)) << "the system starts a longer argument: the limit is too strict";
}

#ifdef __linux__
// The nice value of a child, read by the child itself.
int nice_of_child(const RunOptions& options) {
    const ProcessResult result =
        ProcessRunner::run(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/self/stat")}, options);
    const QByteArray stat = result.out;
    // The fields after the program's name in parentheses: state first, the nice value 17th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 16 ? fields[16].toInt() : -100;
}

TEST(ProcessRunner, BackgroundChildrenTakeTheWeakestPriorityOthersKeepOurs) {
    RunOptions background;
    background.background = true;
    const int ours = nice_of_child({});
    EXPECT_EQ(ours, ::getpriority(PRIO_PROCESS, 0));
    EXPECT_EQ(nice_of_child(background), 19);
}
#endif

} // namespace
} // namespace qv
