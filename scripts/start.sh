#!/usr/bin/env bash
# Quick start: installs what is missing, builds, and starts the card service
# with the simulated reader, ready to answer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_TESTS=OFF -DTAVREL_BENCH=OFF >/dev/null
cmake --build build

# The service answers only once a reader model is chosen; a first start gets
# one. The file is in the ANSI code page (GBK): B9 D8 is "关" (no debug echo).
settings=build/bin/Tavrel.InI
if [[ ! -f "$settings" ]]; then
    printf '[System]\r\nIDDeviceType=OstrelKvo80\r\nIDConnectType=USB\r\nDebugMode=\xB9\xD8\r\n' >"$settings"
    echo "Wrote $settings (reader model OstrelKvo80 on USB)."
fi

# The service is a tray program. Without a display (a server, a container)
# it runs on Qt's offscreen platform: no tray icon and no windows, but it
# serves all the same, and questions it would ask are answered as closed.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    export QT_QPA_PLATFORM=offscreen
    echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running without tray icon or windows (QT_QPA_PLATFORM=offscreen)."
fi

port="${TAVREL_PORT:-9001}"
echo "Card service starting with the simulated reader (demo card)."
echo "Open http://127.0.0.1:${port}/ in a browser on this machine. Stop with Ctrl+C."
exec build/bin/Tavrel
