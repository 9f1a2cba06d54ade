#pragma once

#include "support/temp_dir.h"

#include <QString>

namespace qv::test {

// A tiny file system of its own (a tmpfs of `bytes`) mounted on a temporary folder for as long as the
// object lives, for tests of a disk that fills up. Mounting needs root; `reason` says why it failed.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return _mounted; }
    const QString& reason() const { return _reason; }
    QString path() const { return _dir.file(QStringLiteral("disk")); }

private:
    TempDir _dir;
    bool _mounted = false;
    QString _reason;
};

} // namespace qv::test
