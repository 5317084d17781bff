#!/usr/bin/env bash
# Installs what building (with --package, packaging; with --test, testing
# and packaging) needs on Debian 12.
# Safe to run again: it only calls apt-get when a package is missing.
set -euo pipefail

# The card service is a tray program: Qt Widgets (in qt6-base-dev) and a CJK
# font, since its windows are in Chinese and a bare Debian has none (WenQuanYi
# Micro Hei: small, covers GB2312; the windows fall back to it for 宋体 and
# 微软雅黑). libsodium checks the signatures of updates. libxcb lets the origin
# question read the X server's clock, in which input events are stamped.
# ccache keeps compiled objects between builds and across the build trees.
# The tests (built by default) check the service's WebSocket server with Qt's
# own client, from qt6-websockets-dev; the service itself does not use it.
build_packages=(
    cmake ninja-build g++ pkg-config ccache
    qt6-base-dev libgl-dev fonts-wqy-microhei libsodium-dev libxcb1-dev
    libgtest-dev libgmock-dev libbenchmark-dev qt6-websockets-dev
)
# clang and its runtime build the fuzz targets; clang-format-14 checks the
# formatting; chromium drives the built-in page in the end-to-end tests;
# mdbtools is an independent reader of the databases the Jet 4 engine writes;
# xvfb (with xauth for xvfb-run) is the X server the documentation's
# screenshots are taken on and the origin question is clicked on, with
# matchbox-window-manager placing its window and xdotool clicking like a user;
# python3 plays the programs the installer tests swap and start.
test_packages=(clang clang-format-14 libclang-rt-14-dev chromium mdbtools xz-utils time xvfb xauth
    matchbox-window-manager xdotool python3)

# Building the Debian package (scripts/package.sh) and checking it: debhelper
# and dpkg-dev build it, librsvg2-bin draws the icon's sizes, lintian,
# desktop-file-utils and appstream check it, and the installed service is
# tried as another user (passwd: useradd, util-linux: setpriv). The package's
# own dependencies that building does not bring are there too, so that the
# check can install it with dpkg alone.
package_packages=(debhelper dpkg-dev fakeroot librsvg2-bin lintian desktop-file-utils appstream
    file passwd util-linux qt6-qpa-plugins xdg-utils)

want=("${build_packages[@]}")
if [[ "${1:-}" == "--package" ]]; then
    want+=("${package_packages[@]}")
fi
if [[ "${1:-}" == "--test" ]]; then
    want+=("${test_packages[@]}" "${package_packages[@]}")
    # Node.js runs the end-to-end clients; keep an existing installation.
    command -v node >/dev/null || want+=(nodejs)
    command -v npm >/dev/null || want+=(npm)
fi

missing=()
for package in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ "${1:-}" == "--test" ]]; then
    root="$(cd "$(dirname "$0")/.." && pwd)"
    for dir in tests/e2e tests/readers bench; do
        if [[ -f "$root/$dir/package-lock.json" ]]; then
            (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
        fi
    done
fi
