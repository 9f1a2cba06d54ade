/*
 * Replaces text files whole and reads regular files into memory up to a size limit, reporting
 * failures as FileError with the path in native form. A write goes to a randomly named temporary
 * file beside the target, which the platform layer then puts in the target's place. A read does
 * its checks on the descriptor it has already opened, then hands that descriptor to a QFile.
 */
#include "core/fileio.h"

#include "core/platform.h"

#include <QDir>
#include <QFileInfo>

#include <random>

namespace qv {

namespace {

std::string system_error(const std::string& what, const QString& path, int error) {
    return what + " " + QDir::toNativeSeparators(path).toStdString() + ": " + platform::error_text(error);
}

std::string random_suffix() {
    // One engine per thread, so concurrent writers need no lock.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    // The -1 leaves out the array's closing NUL, so an index runs from 0 to 35.
    for (int i = 0; i < 10; ++i)
        suffix += ALPHABET[engine() % (sizeof(ALPHABET) - 1)];
    return suffix;
}

} // namespace

std::string system_name(const QString& path) {
    return (platform::PATHS_ARE_UTF8 ? QDir::toNativeSeparators(path).toUtf8() : QFile::encodeName(path)).toStdString();
}

unsigned file_creation_mask() {
    return platform::file_creation_mask();
}

void atomic_write_text(const QString& path, const std::string& text) {
    // Made absolute first so that a bare file name also yields a folder for the temporary file.
    const QString target = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    const std::string target_name = system_name(target);

    // The rename would replace whatever the name holds: a device, a pipe or a link would become a
    // plain file (and /dev/null would stop being one). Only regular files are written over.
    const std::optional<platform::FileFacts> present = platform::file_facts(target_name);
    if (present && present->kind != platform::FileKind::Regular)
        throw FileError("Cannot write " + QDir::toNativeSeparators(target).toStdString() + ": " +
                        (present->kind == platform::FileKind::Link     ? "it is a link, not a regular file"
                         : present->kind == platform::FileKind::Folder ? "it is a folder"
                                                                       : "it is not a regular file"));

    int error = 0;
    // Only a taken temporary name is worth another try, with a new suffix; any other result ends
    // the loop. After 100 taken names the last error is thrown below.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // In the target's own folder, because a rename cannot cross file systems.
        const QString temp =
            folder + QStringLiteral("/.tmp-") + QString::fromStdString(random_suffix()) + QStringLiteral(".part");
        error =
            platform::write_and_replace(target_name, system_name(temp), system_name(folder), text.data(), text.size());
        if (!platform::name_taken(error))
            break;
    }
    if (error != 0)
        throw FileError(system_error("Cannot write", target, error));
}

std::string read_file_bytes(const QString& path, qint64 limit) {
    const std::string shown = QDir::toNativeSeparators(path).toStdString();
    // Checked on the open file, so a pipe never blocks the open and nothing is swapped in between.
    const platform::OpenedFile opened = platform::open_for_reading(system_name(path));
    if (opened.error != 0)
        throw FileError("Cannot read " + shown + ": " + platform::error_text(opened.error));
    if (opened.kind != platform::FileKind::Regular)
        throw FileError("Cannot read " + shown + ": " +
                        (opened.kind == platform::FileKind::Folder ? "it is a folder" : "it is not a regular file"));
    const int fd = opened.fd;
    // Refuses a file already too large before any of it is read. No QFile owns the descriptor yet,
    // so it is closed by hand.
    if (opened.size > limit) {
        platform::close_descriptor(fd);
        throw FileError("Cannot read " + shown + ": it is larger than " + std::to_string(limit / (1 << 20)) + " MB");
    }
    QFile file;
    // Once this succeeds, AutoCloseHandle makes the QFile close the descriptor, also when a later
    // check throws; closing it by hand after that would close it twice.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::close_descriptor(fd);
        throw FileError("Cannot read " + shown + ": " + file.errorString().toStdString());
    }
    // The one extra byte reveals growth: with a limit of 10, a file now 15 long yields 11 bytes
    // and is refused, while one of exactly 10 passes.
    QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileError("Cannot read " + shown + ": " + file.errorString().toStdString());
    if (data.size() > limit) // it grew while being read
        throw FileError("Cannot read " + shown + ": it is larger than " + std::to_string(limit / (1 << 20)) + " MB");
    return data.toStdString();
}

} // namespace qv
