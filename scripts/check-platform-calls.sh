#!/usr/bin/env bash
# Fails when code under src/ outside the operating-system layer (src/core/platform*) calls the system
# directly: POSIX or Windows headers and calls, std::filesystem, or a platform #if. The only lines
# allowed elsewhere are the Windows start-up lines of the entry point (the multimedia back-end and the
# taskbar identity) and the child-process flag of the process runner.
# Usage: check-platform-calls.sh SOURCE_DIR
set -u
src="$1/src"
[ -d "$src" ] || { echo "FAILED: no source folder $src"; exit 1; }

headers='#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/[a-z_]+\.h|dirent\.h|pwd\.h|signal\.h|windows\.h|io\.h|direct\.h|aclapi\.h|sddl\.h|shobjidl\.h|filesystem)>'
posix_calls='(^|[^.>:_[:alnum:]])(::)?(fcntl|fsync|fdatasync|fchmod|chmod|fchown|chown|umask|geteuid|getuid|getpid|getppid|kill|lstat|fstat|stat|mkdir|rmdir|unlink|utimensat|isatty|prctl|sysconf|execve?|fork)[[:space:]]*\('
windows_calls='\b(CreateFileW?|MoveFileExW?|FlushFileBuffers|CreateDirectoryW?|GetLastError|OpenProcess|GetExitCodeProcess|CloseHandle|CreateProcessW?|SetCurrentProcessExplicitAppUserModelID)[[:space:]]*\('
others='std::filesystem|\b(Q_OS_[A-Z0-9]+|_WIN32|_WIN64|__linux__|__APPLE__|__unix__)\b'

found=$(grep -rnE "$headers|$posix_calls|$windows_calls|$others" "$src" --include='*.cpp' --include='*.h' |
    grep -vE "^$src/core/platform(\.h|_posix\.cpp|_windows\.cpp):" |
    grep -vE "^$src/app/main\.cpp:[0-9]+:(#ifdef Q_OS_WIN|#endif|#include <(shobjidl|windows)\.h>|.*SetCurrentProcessExplicitAppUserModelID\()" |
    grep -vE "^$src/core/process_runner\.cpp:[0-9]+:#ifdef Q_OS_WIN$")

if [ -n "$found" ]; then
    echo "FAILED: operating-system calls outside src/core/platform.h and its two sides:"
    echo "$found"
    exit 1
fi
echo "no operating-system calls outside the platform layer"
