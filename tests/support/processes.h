#pragma once

// The process table as a test sees it: which programs this test process started and are still there.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace qv::test {

// Names of the FFmpeg programs ("ffmpeg", "ffprobe") running below this process: its children and
// their children, down the whole tree.
inline QStringList ffmpeg_descendants() {
    struct Entry {
        QString pid;
        QString parent;
        QString name;
    };
    std::vector<Entry> table;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid.toInt() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses, so it ends at the last ')'.
        const QString text = QString::fromUtf8(stat.readAll());
        const int open = text.indexOf(QLatin1Char('('));
        const int close = text.lastIndexOf(QLatin1Char(')'));
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (open < 0 || close < open || rest.size() < 2)
            continue;
        table.push_back({pid, rest[1], text.mid(open + 1, close - open - 1)});
    }
    QStringList below{QString::number(::getpid())};
    QStringList found;
    for (int i = 0; i < below.size(); ++i) {
        for (const Entry& e : table) {
            if (e.parent != below[i])
                continue;
            below << e.pid;
            if (e.name.startsWith(QLatin1String("ff")))
                found << e.name;
        }
    }
    return found;
}

} // namespace qv::test
