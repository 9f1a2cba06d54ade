/*
 * Carries out file, folder and process requests with POSIX calls, mostly turning errno into a
 * return value. The longest path is write_and_replace: it fills a new private file, syncs it, sets
 * its final mode, renames it over the target and syncs the folder. It shares the mask read before
 * main() with file_creation_mask. Private folders are created or tightened first and then judged
 * by is_private_dir.
 */
#include "core/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ; // POSIX declares it for programs to define themselves
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace qv::platform {

namespace {

// umask can only be read by setting it; doing that while other threads create files would give
// their files the wrong mode, so it is read once during static initialisation, before main().
const mode_t g_umask = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISLNK(mode))
        return FileKind::Link;
    return FileKind::Other;
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped and retries
// after a signal. On failure errno is left for the caller.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::string error_text(int code) {
    return std::strerror(code);
}

std::optional<FileFacts> file_facts(const std::string& path, bool follow_links) {
    struct stat info {};
    if ((follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.kind = kind_of(info.st_mode);
    facts.owned = info.st_uid == ::geteuid();
    facts.size = static_cast<long long>(info.st_size);
    facts.mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return facts;
}

bool touch(const std::string& path) {
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

int write_and_replace(const std::string& target, const std::string& temp, const std::string& folder, const char* data,
                      std::size_t size) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // This returns without the cleanup below, since with O_EXCL an existing `temp` belongs to
    // someone else and must not be removed.
    if (fd < 0)
        return errno;
    // The error comes in as a value because close and unlink may overwrite errno.
    auto fail = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        return error;
    };
    if (!write_all(fd, data, size))
        return fail(errno);
    // The bytes must be on disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0)
        return fail(errno);
    struct stat existing {};
    mode_t mode;
    // A link at the target is not followed: it gets the default mode, and the rename replaces the
    // link itself.
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 0777; // never carry setuid, setgid or sticky over
    else
        mode = 0666 & ~g_umask;
    // fchmod ignores the creation mask, which is why it was taken off by hand above: 0666 with
    // mask 022 gives 0644.
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    const int closed = ::close(fd);
    // Cleared before the check so that the cleanup does not close the descriptor twice.
    fd = -1;
    if (closed != 0)
        return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(errno);
    sync_folder(folder);
    return 0;
}

bool name_taken(int error) {
    return error == EEXIST;
}

int replace_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int sync_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

void sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

OpenedFile open_for_reading(const std::string& path) {
    OpenedFile opened;
    // Without O_NONBLOCK, opening a pipe that has no writer would wait here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
    opened.kind = kind_of(info.st_mode);
    opened.size = static_cast<long long>(info.st_size);
    if (opened.kind != FileKind::Regular)
        ::close(fd);
    else
        opened.fd = fd;
    return opened;
}

void close_descriptor(int fd) {
    if (fd >= 0)
        ::close(fd);
}

void make_owner_only(const std::string& path) {
    ::chmod(path.c_str(), 0600);
}

unsigned file_creation_mask() {
    return g_umask;
}

int make_folders(const std::string& path) {
    auto is_folder = [](const std::string& name) {
        struct stat info {};
        return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    // Each folder from the top down, passing over those that are there. The error to report is that of
    // the deepest folder that could not be made inside one that is there.
    int error = 0;
    bool parent_there = true;
    // For /a/b the parts are /a and then /a/b; starting at 1 skips the root. A part that ends in a
    // slash comes from a doubled or trailing one and is passed over.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (!part.empty() && part.back() != '/') {
            const int failure = ::mkdir(part.c_str(), 0777) == 0 ? 0 : errno;
            const bool there = failure == 0 || is_folder(part);
            // If /a/x is a file, /a/x/b reports ENOTDIR from x; the failure of b is ignored
            // because its parent is not there.
            if (!there && parent_there)
                error = failure == EEXIST ? ENOTDIR : failure;
            parent_there = there;
        }
        if (end == std::string::npos)
            break;
    }
    if (is_folder(path))
        return 0;
    // No error was recorded for an empty path, for example.
    return error != 0 ? error : ENOENT;
}

bool is_private_dir(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool make_private_dir(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // EEXIST is accepted because another process may have made the folder since the check; the
        // second lstat then examines what is there.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(path.c_str(), &info) != 0)
            return false;
    }
    // This has to come before chmod, which would follow a link and change its target.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return is_private_dir(path);
}

std::string user_id() {
    return std::to_string(::geteuid());
}

bool error_stream_is_terminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

CommandLimit command_limit() {
    constexpr std::size_t HEADROOM = 2048;
    const long arg_max = ::sysconf(_SC_ARG_MAX);
    const std::size_t whole = arg_max > 0 ? static_cast<std::size_t>(arg_max) : std::size_t{_POSIX_ARG_MAX};
    CommandLimit limit;
    // A small limit is halved instead, so the subtraction cannot use it up: 4096 gives 2048, while
    // 2097152 gives 2095104.
    limit.whole = whole > 2 * HEADROOM ? whole - HEADROOM : whole / 2;
#ifdef __linux__
    limit.argument = std::min<std::size_t>(limit.whole, 32 * 4096); // MAX_ARG_STRLEN
#else
    limit.argument = limit.whole;
#endif
    return limit;
}

std::size_t command_size(const std::vector<std::string>& argv) {
    std::size_t size = 0;
    // With 8-byte pointers, the argument "ab" takes 2 + 1 + 8 = 11 bytes.
    for (const std::string& argument : argv)
        size += argument.size() + 1 + sizeof(char*);
    for (char** variable = environ; variable && *variable; ++variable)
        size += std::strlen(*variable) + 1 + sizeof(char*);
    return size;
}

long long current_pid() {
    return static_cast<long long>(::getpid());
}

bool pid_alive(long long pid) {
    // Anything outside the range of real process ids is refused before it reaches kill(), where 0 and
    // negative values would address process groups or every process.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    // Signal 0 delivers nothing and only checks the process. EPERM means that it exists but
    // belongs to someone else.
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

// The death signal is requested before the parent is checked, so a parent that dies between the
// two steps is still noticed. _exit skips the exit handlers and buffered output copied from the
// parent.
void die_with_parent(long long parent_pid) {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (static_cast<long long>(::getppid()) != parent_pid) // the parent was gone before the line above took effect
        ::_exit(127);
#else
    (void)parent_pid;
#endif
}

void run_in_background() {
    // The highest nice value: an unprivileged process can never lower it again, so only processes
    // that end by themselves are started this way.
    (void)::nice(19);
}

} // namespace qv::platform
