/*
 * Implements the platform layer on the Win32 API and the C runtime: file facts, durable writes,
 * folder creation, ownership checks, process queries and command-line measuring. Paths and texts
 * cross the interface as UTF-8 and pass through wide() and narrow() at the system calls. Failures
 * of the file operations come back as Windows error codes with 0 for success; error_text() turns
 * such a code into words and name_taken() classifies it. A code has to be fetched before another
 * system call, which may overwrite it. A few functions have empty bodies here, so callers can use
 * them without asking for the platform.
 */
#include "core/platform.h"

#include <windows.h>

#include <aclapi.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <sys/stat.h>
#include <vector>

namespace qv::platform {

namespace {

// Converts in two calls: the first, without an output buffer, returns the number of UTF-16 units,
// the second fills a string of that size. The length is passed explicitly, so no terminator is
// counted and the text may hold null characters.
std::wstring wide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// The reverse of wide(), in the same two steps. The sizes differ outside ASCII: an accented Latin
// letter is one unit in and two bytes out.
std::string narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

int last_error() {
    return static_cast<int>(GetLastError());
}

// Joins the two halves into one count of 100 ns steps, moves the zero point to 1970 and scales to
// nanoseconds. A count 10,000,000 above EPOCH_DIFFERENCE gives 1,000,000,000, one second; times
// before 1970 come out negative.
long long filetime_to_unix_ns(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    // FILETIME counts 100 ns steps since 1601-01-01.
    constexpr long long EPOCH_DIFFERENCE = 116444736000000000LL;
    return (static_cast<long long>(value.QuadPart) - EPOCH_DIFFERENCE) * 100LL;
}

// The security identifier of the user this process runs as; empty when it cannot be read.
std::vector<unsigned char> own_sid() {
    std::vector<unsigned char> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD needed = 0;
    // This first call is expected to fail: it has no buffer and just reports how many bytes the
    // token's user data needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    if (needed > 0 && GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        // The identifier lies inside buffer, which ends with this function, so it is copied into
        // the vector that is returned.
        const DWORD length = GetLengthSid(user);
        sid.resize(length);
        CopySid(length, sid.data(), user);
    }
    CloseHandle(token);
    return sid;
}

// Whether this user owns `path`. Where the owner cannot be read (a file system without security
// information) the file counts as ours: the per-user application-data folders are private already.
bool owned_by_me(const std::wstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return true;
    std::vector<unsigned char> me = own_sid();
    // An own identifier that cannot be read counts as a match, like an unreadable owner above. The
    // descriptor is freed after the comparison because owner points into it.
    const bool mine = me.empty() || (owner && EqualSid(owner, me.data()));
    LocalFree(descriptor);
    return mine;
}

// The order decides: a junction or a link to a folder carries both the reparse and the directory
// bit and must come out as Link, not Folder.
FileKind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return FileKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return FileKind::Other;
    return FileKind::Regular;
}

} // namespace

std::string error_text(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast; LocalFree releases it. IGNORE_INSERTS leaves placeholders such as
    // %1 in a message alone, as no values for them are passed.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    // System messages end in a full stop and a line break, which would sit badly inside a longer
    // sentence: "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : narrow(text);
}

// The attribute query describes a link itself, not what it points to. With follow_links the target
// is opened and its kind, size and time replace those of the link; a link whose target cannot be
// opened then yields no facts at all.
std::optional<FileFacts> file_facts(const std::string& path, bool follow_links) {
    const std::wstring name = wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    FileFacts facts;
    facts.kind = kind_of(data.dwFileAttributes);
    facts.size =
        static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    facts.mtime_ns = filetime_to_unix_ns(data.ftLastWriteTime);
    if (follow_links && facts.kind == FileKind::Link) {
        // Opened without OPEN_REPARSE_POINT, so the system resolves the link. BACKUP_SEMANTICS is
        // needed for targets that are folders.
        HANDLE file =
            CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        if (!ok)
            return std::nullopt;
        // The link has been resolved by now, so a reparse bit on the target is masked out;
        // otherwise kind_of() could answer Link again.
        facts.kind = kind_of(info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
        facts.size =
            static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        facts.mtime_ns = filetime_to_unix_ns(info.ftLastWriteTime);
    }
    facts.owned = owned_by_me(name);
    return facts;
}

// Sets the modification time alone: the two null arguments leave creation and access time as they
// are. OPEN_REPARSE_POINT makes the change land on a link rather than its target, and a missing
// file is not created.
bool touch(const std::string& path) {
    HANDLE file =
        CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const bool ok = SetFileTime(file, nullptr, nullptr, &now) != 0;
    CloseHandle(file);
    return ok;
}

// Writes temp completely, flushes and closes it, then renames it over target, so target holds
// either its old content or the whole new one. Both names must be on the same volume, since the
// rename does not permit a copy. Returns 0 or a Windows error code; size 0 gives an empty file.
int write_and_replace(const std::string& target, const std::string& temp, const std::string& folder, const char* data,
                      std::size_t size) {
    (void)folder; // NTFS needs no folder sync: MOVEFILE_WRITE_THROUGH returns once the rename is on disk
    const std::wstring temp_name = wide(temp);
    // CREATE_NEW refuses a temp name that exists. That return bypasses fail(), because the file
    // there belongs to someone else and must not be deleted.
    HANDLE file = CreateFileW(temp_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    // The caller's last_error() is evaluated as the argument, before CloseHandle and DeleteFileW
    // can replace the error it reports.
    auto fail = [&](int error) {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        DeleteFileW(temp_name.c_str());
        return error;
    };
    while (size > 0) {
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes pieces of 1, 1 and 0.5. The loop advances by what was written, not by what was
        // asked for.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr))
            return fail(last_error());
        data += written;
        size -= written;
    }
    // The content must reach the disk before the rename does, or a power cut could leave the
    // target name on unfinished data.
    if (!FlushFileBuffers(file))
        return fail(last_error());
    const BOOL closed = CloseHandle(file);
    // Marks the handle as gone so fail() does not close it twice. The close itself has to precede
    // the rename, because the file was opened without sharing.
    file = INVALID_HANDLE_VALUE;
    if (!closed)
        return fail(last_error());
    const int error = replace_file(temp, target);
    if (error != 0)
        return fail(error);
    return 0;
}

bool name_taken(int error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

int replace_file(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return last_error();
}

int sync_file(const std::string& path) {
    // FlushFileBuffers needs a handle with write access, although nothing is written here.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    const int error = FlushFileBuffers(file) ? 0 : last_error();
    CloseHandle(file);
    return error;
}

void sync_folder(const std::string&) {}

// Returns a descriptor for regular files; for other kinds just the kind is reported. Facts that
// cannot be read do not end the call: the open that follows then supplies the error code.
OpenedFile open_for_reading(const std::string& path) {
    OpenedFile opened;
    const std::optional<FileFacts> facts = file_facts(path);
    if (facts && facts->kind != FileKind::Regular) {
        opened.kind = facts->kind;
        return opened;
    }
    const int fd = _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        opened.error = last_error(); // the runtime keeps the system's error of the failed open
        return opened;
    }
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) {
        opened.error = ERROR_INVALID_HANDLE;
        _close(fd);
        return opened;
    }
    // Judged again from the open descriptor, since the path may have come to name something else
    // after the first look.
    opened.kind = (info.st_mode & _S_IFMT) == _S_IFREG   ? FileKind::Regular
                  : (info.st_mode & _S_IFMT) == _S_IFDIR ? FileKind::Folder
                                                         : FileKind::Other;
    opened.size = static_cast<long long>(info.st_size);
    if (opened.kind != FileKind::Regular)
        _close(fd);
    else
        opened.fd = fd;
    return opened;
}

void close_descriptor(int fd) {
    if (fd >= 0)
        _close(fd);
}

void make_owner_only(const std::string&) {}

unsigned file_creation_mask() {
    return 0;
}

int make_folders(const std::string& path) {
    auto is_folder = [](const std::wstring& name) {
        const DWORD attributes = GetFileAttributesW(name.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    const std::wstring name = wide(path);
    // Each folder from the top down, passing over those that are there ("C:" and a network server are
    // never made). The error to report is that of the deepest folder that could not be made inside one
    // that is there.
    int error = 0;
    bool parent_there = true;
    // The search starts at 1 to step over a leading separator. For C:\\a\\b the parts are "C:",
    // "C:\\a" and "C:\\a\\b", the last one when end is npos.
    for (std::size_t end = name.find_first_of(L"\\/", 1);; end = name.find_first_of(L"\\/", end + 1)) {
        const std::wstring part = name.substr(0, end);
        const bool separator_only = part.empty() || part.back() == L'\\' || part.back() == L'/';
        const bool drive = part.size() == 2 && part[1] == L':';
        if (drive) {
            parent_there = is_folder(part + L'\\');
        } else if (!separator_only) {
            const int failure = CreateDirectoryW(part.c_str(), nullptr) ? 0 : last_error();
            // A failed creation is fine when the folder is there anyway, whether it existed before
            // or another process has just made it.
            const bool there = failure == 0 || is_folder(part);
            // If C:\\a is refused with access denied, the attempt at C:\\a\\b fails as well, but
            // with parent_there false its less telling error does not replace the first.
            if (!there && parent_there)
                error = failure;
            parent_there = there;
        }
        if (end == std::wstring::npos)
            break;
    }
    if (is_folder(name))
        return 0;
    return error != 0 ? error : ERROR_PATH_NOT_FOUND;
}

// A link to a folder is refused, because kind_of() reports it as Link even though it has the
// directory bit.
bool is_private_dir(const std::string& path) {
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || kind_of(attributes) != FileKind::Folder)
        return false;
    return owned_by_me(name);
}

// Creates the last level alone, so the parent must exist. A name that is already there is not
// accepted for that reason: is_private_dir() still has to find a real folder owned by this user.
bool make_private_dir(const std::string& path) {
    if (!CreateDirectoryW(wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    return is_private_dir(path);
}

std::string user_id() {
    // The account's security identifier names the user uniquely, in letters, digits and dashes.
    std::vector<unsigned char> sid = own_sid();
    wchar_t* text = nullptr;
    // The fallback is the process id, which differs between processes of the same user.
    if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text))
        return std::to_string(GetCurrentProcessId());
    std::string id = narrow(text);
    LocalFree(text);
    return id;
}

bool error_stream_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

CommandLimit command_limit() {
    constexpr std::size_t COMMAND_LINE_UNITS = 32767; // CreateProcessW, its end included
    return CommandLimit{COMMAND_LINE_UNITS, COMMAND_LINE_UNITS};
}

// An upper estimate in UTF-16 units, counted from the UTF-8 bytes without converting. The single
// argument a"b counts 1 for the end, 3 for blank and quotes, 3 characters and 1 escape: 8.
std::size_t command_size(const std::vector<std::string>& argv) {
    std::size_t units = 1; // the line's end
    for (const std::string& argument : argv) {
        units += 3; // the blank before it and the quotes around it
        for (const char c : argument) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte & 0xC0) == 0x80)
                continue;                  // a continuation byte of UTF-8
            units += byte >= 0xF0 ? 2 : 1; // outside the basic plane: a pair of UTF-16 units
            if (c == '"' || c == '\\')
                ++units; // escaped
        }
    }
    return units;
}

long long current_pid() {
    return static_cast<long long>(GetCurrentProcessId());
}

// The range check comes first because the id is cut to 32 bits below; 0x100000001 would otherwise
// ask about process 1.
bool pid_alive(long long pid) {
    if (pid <= 0 || pid > 0xFFFFFFFFLL)
        return false;
    constexpr DWORD LIMITED_QUERY = 0x1000; // PROCESS_QUERY_LIMITED_INFORMATION
    HANDLE process = OpenProcess(LIMITED_QUERY, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

void die_with_parent(long long) {}

void run_in_background() {}

} // namespace qv::platform
