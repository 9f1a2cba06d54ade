#!/usr/bin/env bash
# Installs a build into a temporary folder (DESTDIR, PREFIX=/usr) and checks what a desktop needs:
# the two programs, the icon at every size, a valid menu entry and a project file type that
# shared-mime-info maps to *.qvproj and the menu entry opens.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"
for program in quorvel-video quorvel-cli; do
    [[ -x "$root/bin/$program" ]] || fail "$program not installed"
done
for size in 16 22 24 32 48 64 128 256; do
    icon="$root/share/icons/hicolor/${size}x${size}/apps/quorvel-video.png"
    [[ -f "$icon" ]] || fail "no ${size}px icon"
    # Width and height from the PNG header.
    dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [[ "$dims" == "${size}x${size}" ]] || fail "${size}px icon is $dims"
done
desktop="$root/share/applications/quorvel-video.desktop"
desktop-file-validate "$desktop" || fail "menu entry not valid"
grep -qx 'Icon=quorvel-video' "$desktop" || fail "menu entry names another icon"
grep -qx 'Exec=quorvel-video %F' "$desktop" || fail "menu entry does not pass files"
mime="$root/share/mime"
[[ -f "$mime/packages/quorvel-video.xml" ]] || fail "no project file type"
update-mime-database "$mime" >/dev/null 2>&1 || fail "project file type rejected by update-mime-database"
grep -q '^application/x-quorvel-project:\*\.qvproj$' "$mime/globs" || fail "*.qvproj not mapped"
grep -q '^MimeType=.*application/x-quorvel-project;' "$desktop" || fail "menu entry does not open projects"
echo "check-install: ok ($root)"
