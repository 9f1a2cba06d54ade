#pragma once

// Every call into the operating system that the rest of the program makes goes through here. The
// interface is free of Qt so that each side compiles on its own: platform_posix.cpp everywhere but
// Windows, platform_windows.cpp on Windows. Paths are bytes in the system's file-name encoding on
// POSIX and UTF-8 on Windows (see PATHS_ARE_UTF8).

#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

#ifdef _WIN32
constexpr bool PATHS_ARE_UTF8 = true;
constexpr bool BACKSLASH_SEPARATES = true; // a folder separator, not part of a name
constexpr const char* EXECUTABLE_SUFFIX = ".exe";
// Child processes get no console window (CREATE_NO_WINDOW).
constexpr unsigned long CHILD_CREATION_FLAGS = 0x08000000UL;
constexpr unsigned long BACKGROUND_CREATION_FLAGS = 0x00004000UL; // BELOW_NORMAL_PRIORITY_CLASS
#else
constexpr bool PATHS_ARE_UTF8 = false;
constexpr bool BACKSLASH_SEPARATES = false;
constexpr const char* EXECUTABLE_SUFFIX = "";
constexpr unsigned long CHILD_CREATION_FLAGS = 0;
constexpr unsigned long BACKGROUND_CREATION_FLAGS = 0;
#endif

// The system's text for an error code returned by the functions below (errno or a Windows error).
std::string error_text(int code);

// ---- Files ------------------------------------------------------------------------------------------

enum class FileKind { Regular, Folder, Link, Other };

// What the system says about a name, without following a link.
struct FileFacts {
    FileKind kind = FileKind::Other;
    bool owned = false;     // owned by this user (always true where files have no owner to check)
    long long size = 0;     // bytes
    long long mtime_ns = 0; // modification time, nanoseconds since the epoch
    double mtime_seconds() const {
        return static_cast<double>(mtime_ns / 1000000000LL) + static_cast<double>(mtime_ns % 1000000000LL) * 1e-9;
    }
};

// Absent when the name does not exist or cannot be examined. `follow_links` examines what a link
// points to instead of the link.
std::optional<FileFacts> file_facts(const std::string& path, bool follow_links = false);

// Sets the modification time of `path` (a link itself, not its target) to now; false on failure.
bool touch(const std::string& path);

// Writes `size` bytes to the new file `temp` (created private to this user, never over an existing
// name), forces them to disk, gives it the permission bits of the regular file at `target` (or 0666
// less the file-creation mask), then replaces `target` by it in one step and syncs `folder`. Returns
// 0, or the error; on error `temp` is removed and `target` is untouched. `name_taken(error)` tells
// that `temp` already existed, so another temporary name may be tried.
int write_and_replace(const std::string& target, const std::string& temp, const std::string& folder, const char* data,
                      std::size_t size);
bool name_taken(int error);

// Renames `from` over `to` in one step, replacing a file there; 0 or the error.
int replace_file(const std::string& from, const std::string& to);

// Forces a finished file's bytes to disk; 0 or the error.
int sync_file(const std::string& path);

// Forces a folder's entries (a rename in it) to disk where the system offers that; errors are ignored.
void sync_folder(const std::string& folder);

// A regular file opened for reading as a C runtime descriptor, checked on the open descriptor so a
// pipe never blocks and nothing is swapped in between. `fd` is -1 unless `kind` is Regular and
// `error` is 0; then the caller owns it.
struct OpenedFile {
    int fd = -1;
    int error = 0;
    FileKind kind = FileKind::Other;
    long long size = 0;
};
OpenedFile open_for_reading(const std::string& path);
void close_descriptor(int fd);

// Limits a file to its owner where the system has per-file permissions; errors are ignored.
void make_owner_only(const std::string& path);

// The file-creation mask, read once while the program starts (before any thread exists); 0 where
// the system has none.
unsigned file_creation_mask();

// Creates the folder `path` and every missing folder above it; 0 when `path` is a folder afterwards
// (also when it was one already), else the error that stopped it.
int make_folders(const std::string& path);

// ---- Private folders --------------------------------------------------------------------------------

// True when `path` is a real folder (not a link) owned by this user that nobody else may write.
bool is_private_dir(const std::string& path);

// Creates the folder `path` (its parent must exist) private to this user, or tightens an existing one
// of ours that others may enter. False when it is something else or cannot be made private.
bool make_private_dir(const std::string& path);

// The current user's identity for per-user names in shared folders (digits or letters only).
std::string user_id();

// Whether the standard error stream is a terminal (a console), not a file or a pipe.
bool error_stream_is_terminal();

// ---- Processes --------------------------------------------------------------------------------------

// The room the system gives the command line of a child process.
struct CommandLimit {
    std::size_t whole = 0;    // what `command_size` may reach
    std::size_t argument = 0; // bytes of one argument with its end
};
// Windows: the 32,767 UTF-16 units of CreateProcess's command line, for the whole line and for one
// argument. Linux: ARG_MAX (sysconf, which follows the stack limit) less 2048 bytes of headroom for the
// whole, and MAX_ARG_STRLEN (32 pages of 4 KiB) for one argument. Other POSIX systems: ARG_MAX less
// the headroom for both.
CommandLimit command_limit();
// What the command `argv` (program first; UTF-8 on Windows) takes of `CommandLimit::whole`. Windows:
// the UTF-16 units of the line the arguments are quoted into, at most (every argument in quotes,
// every quote and backslash escaped), with its end. POSIX: the bytes of every argument and of the
// environment with their ends and their pointers, as exec counts them.
std::size_t command_size(const std::vector<std::string>& argv);
// Whether a child process may be started with `argv` within `limit`.
inline bool command_fits(const std::vector<std::string>& argv, const CommandLimit& limit = command_limit()) {
    for (const std::string& argument : argv) {
        if (argument.size() + 1 > limit.argument)
            return false;
    }
    return command_size(argv) <= limit.whole;
}

long long current_pid();

// Whether a process with this id exists. When in doubt the answer is yes: 0, negative and
// out-of-range ids are not alive; a process the system will not let us query is.
bool pid_alive(long long pid);

// Called in a child process between fork and exec: the child is killed when the parent `parent_pid`
// dies, and exits at once when it is already gone. Nothing where the system has no such link.
void die_with_parent(long long parent_pid);

// Called in a child process between fork and exec: the child runs at the lowest priority, so work of
// normal priority gets the processor first. Where children are not forked, BACKGROUND_CREATION_FLAGS
// does this.
void run_in_background();

// Routes the console's interrupt, terminate and hang-up requests to `handler` until the object goes;
// the earlier handlers come back then.
class InterruptHandlers {
public:
    explicit InterruptHandlers(void (*handler)(int)) {
        for (int i = 0; i < COUNT; ++i)
            _previous[i] = std::signal(SIGNALS[i], handler);
    }
    ~InterruptHandlers() {
        for (int i = 0; i < COUNT; ++i)
            std::signal(SIGNALS[i], _previous[i]);
    }
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

private:
    static constexpr int COUNT = 3;
#ifdef _WIN32
    // SIGBREAK is Ctrl+Break; the system sends it also when the console window is closed.
    static constexpr int SIGNALS[COUNT] = {SIGINT, SIGTERM, SIGBREAK};
#else
    static constexpr int SIGNALS[COUNT] = {SIGINT, SIGTERM, SIGHUP};
#endif
    void (*_previous[COUNT])(int) = {};
};

} // namespace qv::platform
