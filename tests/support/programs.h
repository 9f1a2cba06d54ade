#pragma once

// Stand-ins for outside programs and the environment that names them, and file systems that fail.
#include "core/process_runner.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {

// Sets (or unsets) an environment variable for one test and puts the old value back.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {}
    EnvGuard(const char* name, const QString& value) : EnvGuard(name) { set(value); }
    ~EnvGuard() {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    void set(const QString& value) { qputenv(_name, value.toUtf8()); }
    void unset() { qunsetenv(_name); }

private:
    const char* _name;
    bool _had;
    QByteArray _old;
};

// A stand-in program: an executable shell script with this body.
inline QString write_script(const QString& path, const QString& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// A small tmpfs mounted for one test (root only), unmounted when the test ends; `remount` makes it
// read-only ("ro") or writable again ("rw").
class TmpfsMount {
public:
    TmpfsMount(const QString& dir, const QString& size) : _dir(dir) {
        QDir().mkpath(dir);
        if (::geteuid() != 0) {
            _why = "mounting a tmpfs needs root";
            return;
        }
        ProcessResult result = ProcessRunner::run(
            QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=" + size + ",mode=0700", "tmpfs", dir}, options());
        _mounted = result.ok();
        if (!_mounted)
            _why = "mount failed: " + result.last_error_line().toStdString();
    }
    ~TmpfsMount() {
        if (_mounted)
            ProcessRunner::run(QStringLiteral("umount"), {"-l", _dir}, options());
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return _mounted; }
    const std::string& why() const { return _why; }
    bool remount(const QString& mode) {
        return ProcessRunner::run(QStringLiteral("mount"), {"-o", "remount," + mode, _dir}, options()).ok();
    }

private:
    static RunOptions options() {
        RunOptions o;
        o.timeout_ms = 10000;
        return o;
    }
    QString _dir;
    bool _mounted = false;
    std::string _why;
};

} // namespace qv::test
