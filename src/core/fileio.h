#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace qv {

// A file that could not be read or written; the message carries the system's error text.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most that read_file_bytes reads by default: far beyond any project, script or caption file.
constexpr qint64 MAX_READ_BYTES = qint64(256) << 20;

// Crash-safe write: the text goes to a private temporary sibling (".tmp-*.part"), is forced to disk,
// takes the permission bits of the file it replaces (or 0666 less the file-creation mask), and is
// renamed over `path` in one step; the folder is synced so the rename survives a power cut.
// Only a regular file (or no file) at `path` is replaced: a folder, link, device, pipe or socket there
// is refused with FileError before anything is written. On failure the temporary file is removed, an
// existing file at `path` is untouched, and FileError is thrown. Line feeds are written as they are (the platform line
// end on this system).
void atomic_write_text(const QString& path, const std::string& text);

// Reads a whole regular file as bytes. Throws FileError with the system's error text, and for anything
// that is not a regular file (a pipe would block, a device never ends) or is larger than `limit`.
std::string read_file_bytes(const QString& path, qint64 limit = MAX_READ_BYTES);

// `path` as the operating-system layer takes it (see platform.h).
std::string system_name(const QString& path);

// The process's file-creation mask, read once while the program starts (before any thread exists).
unsigned file_creation_mask();

} // namespace qv
