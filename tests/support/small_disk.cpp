/*
 * Mounts a size-limited tmpfs on construction and detaches it on destruction, before the `_dir`
 * member removes the folder around it.
 */
#include "support/small_disk.h"

#include "core/process_runner.h"

#include <QDir>

namespace qv::test {

SmallDisk::SmallDisk(qint64 bytes) {
    QDir().mkpath(path());
    const ProcessResult mount = ProcessRunner::run(
        QStringLiteral("mount"), {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(bytes), "tmpfs", path()});
    _mounted = mount.ok();
    // If mount never started there is no error output to quote, hence the two sources.
    if (!_mounted)
        _reason = QStringLiteral("a small tmpfs could not be mounted (%1)")
                      .arg(mount.started ? mount.last_error_line() : mount.start_error);
}

SmallDisk::~SmallDisk() {
    // With -l a file still open there does not block the unmount.
    if (_mounted)
        ProcessRunner::run(QStringLiteral("umount"), {"-l", path()});
}

} // namespace qv::test
