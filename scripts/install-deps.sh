#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the editor needs.
# Idempotent: does nothing (and prints nothing) when all packages are present.
# --fuzz adds clang and its sanitizer and libFuzzer runtimes for `make fuzz`.
set -euo pipefail

PACKAGES=(
    build-essential cmake ccache pkg-config git
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qtmultimedia5-dev
    libqt5multimedia5-plugins qt5-image-formats-plugins qtwayland5
    nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
    ffmpeg xvfb xauth imagemagick pulseaudio pulseaudio-utils
    fonts-dejavu-core fonts-noto-color-emoji melt
    g++-mingw-w64-x86-64 wine64
    desktop-file-utils shared-mime-info
)
if [ "${1:-}" = "--fuzz" ]; then
    PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
