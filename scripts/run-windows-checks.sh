#!/usr/bin/env bash
# Cross-compiles the Windows side of the operating-system layer with its check program and runs it
# under Wine. Exits 77 (a skipped test for ctest) with a line saying why when the cross compiler or
# Wine is missing or Wine cannot start.
# Usage: run-windows-checks.sh SOURCE_DIR WORK_DIR
set -u
source_dir=$1
work_dir=$2
mkdir -p "$work_dir"

skip() {
    echo "SKIPPED: Windows platform checks: $1"
    exit 77
}

# The posix thread model of the cross compiler provides std::thread.
compiler=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++) ||
    skip "no Windows cross compiler (install g++-mingw-w64-x86-64)"
wine=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; }) ||
    skip "no Wine (install wine64)"

program="$work_dir/platform_check.exe"
"$compiler" -std=c++17 -O1 -Wall -Wextra -Wpedantic -Werror -static -I"$source_dir/src" \
    "$source_dir/src/core/platform_windows.cpp" "$source_dir/tests/windows/platform_check.cpp" \
    -ladvapi32 -o "$program" || { echo "FAILED: the Windows side does not compile cleanly"; exit 1; }

# A prefix of the build tree's own, made once (the first start takes a few seconds); no Mono or
# Gecko installers, no debug chatter.
export WINEPREFIX="$work_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A new prefix is set up in the background while the first program already runs, and process starts
# can fail until it is done: it is made first, and waited for.
if [ ! -d "$WINEPREFIX" ]; then
    timeout 120 "$wine" wineboot --init >/dev/null 2>&1
    wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    [ -x "$wineserver" ] && timeout 120 "$wineserver" -w
fi
output=$(timeout 120 "$wine" "$program" 2>&1)
status=$?
echo "$output"
# The program's first line shows that Wine ran it; without it Wine itself failed to start.
grep -q "^windows platform checks" <<<"$output" || skip "Wine cannot start here (exit $status)"
exit $status
