// Checks of the Windows side of the operating-system layer, cross-compiled and run under Wine by
// scripts/run-windows-checks.sh. A plain program: each failed check prints a line, the exit code is
// the number of failures.

#include "core/platform.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A plain int, because check() is called on the main thread alone; the reader thread reports
// through atomics instead.
int g_failures = 0;

// A failure is counted and the run goes on, so a check must not rely on an earlier one having
// passed. That is why optional results are tested again in each condition before they are
// dereferenced.
void check(bool condition, const char* what) {
    if (!condition) {
        std::printf("FAILED: %s\n", what);
        ++g_failures;
    }
}

// A file that cannot be opened gives an empty string, just as an empty file does; pass `opened` to
// tell the two apart. Binary mode keeps the bytes exact, with no line-end translation.
std::string read_all(const std::string& path, bool* opened = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (opened)
        *opened = in.is_open();
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_plain(const std::string& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller goes on to read, rename or replace it.
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder of this run in the system's temporary folder.
std::string scratch_folder() {
    char base[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, base);
    // GetTempPathA ends its result with a backslash, so the name is appended directly. The process
    // id keeps runs that overlap out of each other's folder.
    const std::string folder = std::string(base) + "qv-platform-check-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// Works depth first, because RemoveDirectoryA only removes an empty folder: files are deleted and
// subfolders emptied by recursion before the folder itself goes.
void remove_folder(const std::string& folder) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            // The search lists the folder itself and its parent too. Without this skip the
            // recursion would re-enter the same folder without end or climb out of it.
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_folder(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(find, &entry));
        // An open search handle can keep the folder in use, so it is closed before the removal
        // below.
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

// While one thread replaces the file again and again, another reads it: every read sees the whole
// old or the whole new content, never a mix, a short file or no file.
void check_crash_safe_replace(const std::string& folder) {
    using qv::platform::write_and_replace;
    const std::string target = folder + "\\project.qvproj";
    const std::string old_text(256 * 1024, 'o');
    // The two texts differ in every byte and in length (262,144 against 262,151), so a mix, a
    // cut-off file or leftover tail bytes can equal neither.
    const std::string new_text(256 * 1024 + 7, 'n');
    write_plain(target, old_text);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            // The moment of the rename may refuse an open (the name is being swapped): that is no torn read.
            bool opened = false;
            const std::string seen = read_all(target, &opened);
            // An opened but empty file counts as torn as well, since the empty string matches
            // neither text.
            if (opened && seen != old_text && seen != new_text)
                ++torn;
            ++reads;
        }
    });
    int failed_writes = 0;
    for (int i = 0; i < 40; ++i) {
        // Each round needs a temporary name of its own, because a name that already exists is
        // refused, as the taken-name check below shows.
        const std::string temp = folder + "\\.tmp-" + std::to_string(i) + ".part";
        // Even rounds offer the new text and odd ones the old. The last round, i = 39, offers the
        // old text, so the single replace after the loop has a real change to make.
        const std::string& text = i % 2 == 0 ? new_text : old_text;
        // A reader holding the file open may make one replace fail; the file must stay whole then too.
        if (write_and_replace(target, temp, folder, text.data(), text.size()) != 0)
            ++failed_writes;
    }
    // Must be set before the join, or the reader would loop forever and join() would never return.
    done = true;
    reader.join();
    check(torn == 0, "a reader saw a mix of old and new content during replaces");
    check(reads > 0, "the reader read the file at least once");
    // One success in 40 is enough here, as the reader may get in the way of any single round; the
    // replace after the join has no such excuse and must succeed.
    check(failed_writes < 40, "replacing over an existing file succeeds");

    const std::string last = folder + "\\.tmp-last.part";
    check(write_and_replace(target, last, folder, new_text.data(), new_text.size()) == 0,
          "a replace with no reader succeeds");
    check(read_all(target) == new_text, "the replaced file holds the new content");
    check(GetFileAttributesA(last.c_str()) == INVALID_FILE_ATTRIBUTES, "no temporary file is left behind");

    // A temporary name that is taken is reported as such and changes nothing.
    const std::string taken = folder + "\\.tmp-taken.part";
    write_plain(taken, "someone else's");
    const int error = write_and_replace(target, taken, folder, old_text.data(), old_text.size());
    check(error != 0 && qv::platform::name_taken(error), "a taken temporary name is reported as taken");
    check(read_all(taken) == "someone else's", "a taken temporary file is left alone");
    check(read_all(target) == new_text, "the target is untouched when the temporary name is taken");

    // A write that cannot start leaves the target as it was and names the reason.
    const std::string nowhere = folder + "\\missing\\.tmp.part";
    const int missing = write_and_replace(target, nowhere, folder, old_text.data(), old_text.size());
    check(missing != 0 && !qv::platform::name_taken(missing), "a write into a missing folder fails");
    check(!qv::platform::error_text(missing).empty(), "a failure has the system's text");
    check(read_all(target) == new_text, "the target is untouched after a failed write");
}

void check_files(const std::string& folder) {
    const std::string file = folder + "\\facts.txt";
    write_plain(file, "12345");
    const std::optional<qv::platform::FileFacts> facts = qv::platform::file_facts(file);
    check(facts && facts->kind == qv::platform::FileKind::Regular, "a file is a regular file");
    check(facts && facts->size == 5, "a file's size is its byte count");
    check(facts && facts->owned, "a file this program made is its own");
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    // FILETIME counts 100-nanosecond steps since 1601 in two 32-bit halves. The halves are joined,
    // the steps up to 1970 subtracted and the rest divided by ten million: 116444736010000000
    // gives 1.0 second. Rounding in the double is a matter of microseconds, far below the minute
    // allowed on either side.
    const double now = (static_cast<double>((static_cast<unsigned long long>(now_time.dwHighDateTime) << 32) |
                                            now_time.dwLowDateTime) -
                        116444736000000000.0) /
                       1e7;
    check(facts && facts->mtime_seconds() > now - 60 && facts->mtime_seconds() < now + 60,
          "a new file's modification time is now, in seconds since 1970");
    const std::optional<qv::platform::FileFacts> dir = qv::platform::file_facts(folder);
    check(dir && dir->kind == qv::platform::FileKind::Folder, "a folder is a folder");
    check(!qv::platform::file_facts(folder + "\\absent"), "a missing name has no facts");
    check(qv::platform::touch(file), "touching a file succeeds");
    check(!qv::platform::touch(folder + "\\absent"), "touching a missing file fails");

    const qv::platform::OpenedFile opened = qv::platform::open_for_reading(file);
    check(opened.error == 0 && opened.fd >= 0 && opened.size == 5, "a regular file opens for reading");
    // An open descriptor can stop Windows from renaming a file, so this one is closed before the
    // rename of the same file below.
    qv::platform::close_descriptor(opened.fd);
    const qv::platform::OpenedFile folder_open = qv::platform::open_for_reading(folder);
    check(folder_open.fd < 0 && folder_open.kind == qv::platform::FileKind::Folder, "a folder is refused for reading");

    const std::string moved = folder + "\\moved.txt";
    write_plain(moved, "older");
    // The source comes first and the target second, the reverse of write_and_replace, which takes
    // its target first.
    check(qv::platform::replace_file(file, moved) == 0, "a rename replaces an existing file");
    check(read_all(moved) == "12345", "the renamed file holds the moved content");
}

void check_private_folders(const std::string& folder) {
    const std::string made = folder + "\\private";
    check(qv::platform::make_private_dir(made), "a private folder is created");
    check(qv::platform::is_private_dir(made), "the created folder counts as private");
    // The same call a second time: creating the folder must be repeatable, not fail because the
    // name exists.
    check(qv::platform::make_private_dir(made), "an existing private folder of ours is accepted");
    const std::string file = folder + "\\not-a-folder";
    write_plain(file, "x");
    check(!qv::platform::make_private_dir(file), "a file is not made a private folder");
    check(!qv::platform::is_private_dir(file), "a file is not a private folder");
    // Only the last folder of the path is created here; make_folders is the one that fills in
    // missing parents.
    check(!qv::platform::make_private_dir(folder + "\\missing\\deeper"), "a folder under a missing one fails");
    check(!qv::platform::user_id().empty(), "the user has an identity for cache names");
}

void check_make_folders(const std::string& folder) {
    using qv::platform::make_folders;
    const std::string deep = folder + "\\made\\deeper/deepest"; // both separators
    check(make_folders(deep) == 0, "missing folders are made down to the last");
    check(qv::platform::file_facts(deep) && qv::platform::file_facts(deep)->kind == qv::platform::FileKind::Folder,
          "the last folder is there");
    check(make_folders(deep) == 0, "folders that are there already are accepted");
    check(make_folders(folder + "\\made\\trailing\\") == 0, "a trailing separator is accepted");
    const std::string file = folder + "\\in-the-way";
    write_plain(file, "x");
    check(make_folders(file) != 0, "a file is not taken for a folder");
    const int under_file = make_folders(file + "\\below");
    check(under_file != 0 && !qv::platform::error_text(under_file).empty(),
          "a folder under a file fails with a reason");
}

// Starts this program with `argument` and waits for it; whether it started.
bool starts_with_argument(const std::wstring& self, const std::wstring& argument) {
    // The path is quoted because it may contain blanks. The argument goes in bare, so it must
    // contain no blanks or quotes if it is to arrive as one. CreateProcessW may write into this
    // buffer, hence a modifiable string.
    std::wstring line = L"\"" + self + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, qv::platform::CHILD_CREATION_FLAGS, nullptr,
                        nullptr, &startup, &child))
        return false;
    // Waits at most 30 seconds and ignores the outcome: the result tells only that the program
    // started, not how it ended.
    WaitForSingleObject(child.hProcess, 30000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return true;
}

void check_command_limit() {
    using qv::platform::command_size;
    // UTF-16 units of the quoted line: 1 for its end, 3 per argument for the blank and the quotes.
    const struct {
        const char* argument;
        // Written as end + overhead + letters + extras, so the quote and backslash case comes to 1
        // + 3 + 4 + 2 = 10 units. The last two cases show that UTF-16 units are counted, not UTF-8
        // bytes: two bytes give one unit, four bytes give a surrogate pair.
        std::size_t units;
        const char* what;
    } cases[] = {
        {"abc", 1 + 3 + 3, "plain letters count one unit each"},
        {"a\"b\\", 1 + 3 + 4 + 2, "quotes and backslashes count twice"},
        {"\xc3\xa9", 1 + 3 + 1, "a two-byte character is one unit"},
        {"\xf0\x9f\x98\x80", 1 + 3 + 2, "a character outside the basic plane is two units"},
    };
    for (const auto& c : cases)
        check(command_size({c.argument}) == c.units, c.what);

    // At the limit the system starts the program (Wine, unlike Windows, starts longer ones too).
    wchar_t self_path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self_path, MAX_PATH);
    const std::wstring self = self_path;
    const qv::platform::CommandLimit limit = qv::platform::command_limit();
    check(limit.whole == 32767, "the command line holds 32,767 units");
    const std::string self_utf8(self.begin(), self.end()); // the check program's path is ASCII
    // The units still free after the short command, plus the 6 letters of "--exit" already counted
    // in it. If the path counts 20 units, the short command takes 1 + 23 + 9 = 33, so the argument
    // may have 32767 - 33 + 6 = 32740 letters.
    std::size_t length = limit.whole - command_size({self_utf8, "--exit"}) + 6;
    // Keeps "--exit" at the front so that the child matches the prefix test in main and ends at
    // once. The padding is a plain letter that counts one unit each.
    const std::string longest = "--exit" + std::string(length - 6, 'x');
    check(command_size({self_utf8, longest}) == limit.whole, "the longest argument fills the limit exactly");
    check(qv::platform::command_fits({self_utf8, longest}), "a command at the limit fits");
    check(!qv::platform::command_fits({self_utf8, longest + "x"}), "one unit more does not fit");
    check(starts_with_argument(self, std::wstring(longest.begin(), longest.end())),
          "the system starts a command at the limit");
}

// Starts this program again to exit at once; the process is finished when this returns.
PROCESS_INFORMATION finished_child() {
    char self[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --exit";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    // If the start fails, the caller sees it by the null process handle in the zeroed structure.
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, qv::platform::CHILD_CREATION_FLAGS, nullptr,
                        nullptr, &startup, &child))
        return child;
    WaitForSingleObject(child.hProcess, 30000);
    // Both handles are left open on purpose and pass to the caller, who must close them;
    // check_liveness needs the finished process to stay known for its first test.
    return child;
}

void check_liveness() {
    using qv::platform::pid_alive;
    check(pid_alive(qv::platform::current_pid()), "this process is alive");
    check(qv::platform::current_pid() == static_cast<long long>(GetCurrentProcessId()), "the own process id");

    PROCESS_INFORMATION child = finished_child();
    check(child.hProcess != nullptr, "a child process starts");
    if (child.hProcess) {
        // While a handle keeps the finished process known, its exit code tells it is gone.
        check(!pid_alive(child.dwProcessId), "a finished child still known to the system is not alive");
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        check(!pid_alive(child.dwProcessId), "a finished child is not alive");
    }

    const struct {
        long long pid;
        const char* what;
    } dead[] = {
        {0, "pid 0"}, {-4, "a negative pid"}, {0x1FFFFFFFCLL, "a pid past 32 bits"}, {0xFFFFFFFCLL, "a made-up pid"}};
    for (const auto& c : dead) {
        const std::string what = std::string(c.what) + " is not alive";
        check(!pid_alive(c.pid), what.c_str());
    }
}

std::atomic<int> g_interrupts{0};
// Has C linkage to match a C signal handler and does nothing but bump an atomic counter, which is
// fit for a handler to touch.
extern "C" void count_interrupt(int) {
    ++g_interrupts;
}

void check_interrupt_handlers() {
    {
        // The handlers stay installed for this block only. Were they not in place, raise() would
        // take the default action and end the program instead of recording a failed check.
        const qv::platform::InterruptHandlers handlers(count_interrupt);
        std::raise(SIGINT);
        std::raise(SIGTERM);
        check(g_interrupts == 2, "interrupt and terminate reach the handler");
    }
    // signal() returns the handler that was set before the call, so getting SIG_DFL back proves
    // the destructor restored it. Only SIGINT is looked at.
    check(std::signal(SIGINT, SIG_DFL) == SIG_DFL, "the earlier handler comes back");
}

} // namespace

int main(int argc, char** argv) {
    // A prefix test, so the padded "--exitxxx..." argument matches too. It must come before
    // everything else: a child that ran the checks would start children of its own.
    if (argc > 1 && std::string(argv[1]).rfind("--exit", 0) == 0)
        return 0;
    std::printf("windows platform checks\n");
    // The file checks share this folder, so their file names must not clash, and none may create
    // "missing", whose absence two of them rely on. The folder is removed after the last check,
    // when nothing in it is needed any more.
    const std::string folder = scratch_folder();
    check_crash_safe_replace(folder);
    check_files(folder);
    check_private_folders(folder);
    check_make_folders(folder);
    check_command_limit();
    check_liveness();
    check_interrupt_handlers();
    remove_folder(folder);
    std::printf("%s\n", g_failures == 0 ? "all passed" : "some checks failed");
    return g_failures;
}
