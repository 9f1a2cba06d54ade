#include "core/fileio.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// umask can only be read by setting it; doing that while other threads create files would give
// their files the wrong mode, so it is read once during static initialisation, before main().
const mode_t g_umask = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

std::string system_error(const std::string& what, const QString& path, int error) {
    return what + " " + QDir::toNativeSeparators(path).toStdString() + ": " + std::strerror(error);
}

std::string random_suffix() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 10; ++i)
        suffix += ALPHABET[engine() % (sizeof(ALPHABET) - 1)];
    return suffix;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void sync_folder(const QString& folder) {
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

unsigned file_creation_mask() {
    return g_umask;
}

void atomic_write_text(const QString& path, const std::string& text) {
    const QString target = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray target_name = QFile::encodeName(target);

    // The rename would replace whatever the name holds: a device, a pipe or a link would become a
    // plain file (and /dev/null would stop being one). Only regular files are written over.
    struct stat present {};
    if (::lstat(target_name.constData(), &present) == 0 && !S_ISREG(present.st_mode))
        throw FileError("Cannot write " + QDir::toNativeSeparators(target).toStdString() + ": " +
                        (S_ISLNK(present.st_mode)   ? "it is a link, not a regular file"
                         : S_ISDIR(present.st_mode) ? "it is a folder"
                                                    : "it is not a regular file"));

    QString temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + QStringLiteral("/.tmp-") + QString::fromStdString(random_suffix()) + QStringLiteral(".part");
        fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            throw FileError(system_error("Cannot write", target, errno));
    }
    if (fd < 0)
        throw FileError(system_error("Cannot write", target, EEXIST));
    const QByteArray temp_name = QFile::encodeName(temp);

    auto fail = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp_name.constData());
        throw FileError(system_error("Cannot write", target, error));
    };

    if (!write_all(fd, text.data(), text.size()))
        fail(errno);
    if (::fsync(fd) != 0)
        fail(errno);

    struct stat existing {};
    mode_t mode;
    if (::lstat(target_name.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 0777; // never carry setuid, setgid or sticky over
    else
        mode = 0666 & ~g_umask;
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        fd = -1;
        fail(errno);
    }
    fd = -1;
    if (::rename(temp_name.constData(), target_name.constData()) != 0)
        fail(errno);
    sync_folder(folder);
}

std::string read_file_bytes(const QString& path, qint64 limit) {
    const std::string shown = QDir::toNativeSeparators(path).toStdString();
    // Checked on the open file, so a pipe never blocks the open and nothing is swapped in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FileError("Cannot read " + shown + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        throw FileError("Cannot read " + shown + ": " + (folder ? "it is a folder" : "it is not a regular file"));
    }
    if (info.st_size > limit) {
        ::close(fd);
        throw FileError("Cannot read " + shown + ": it is larger than " + std::to_string(limit / (1 << 20)) + " MB");
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileError("Cannot read " + shown + ": " + file.errorString().toStdString());
    }
    QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileError("Cannot read " + shown + ": " + file.errorString().toStdString());
    if (data.size() > limit) // it grew while being read
        throw FileError("Cannot read " + shown + ": it is larger than " + std::to_string(limit / (1 << 20)) + " MB");
    return data.toStdString();
}

} // namespace qv
