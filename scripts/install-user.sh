#!/usr/bin/env bash
# Installs the programs for the calling user alone, without root:
#
#   scripts/install-user.sh [--build-dir DIR]    (default: build; built first if empty)
#   scripts/install-user.sh --uninstall
#
# The program folder is ~/.local/opt/tavrel (the same files as /opt/tavrel of
# the package), the session starts the service through
# ~/.config/autostart/tavrel.desktop (which also stands in for the package's
# entry of the same name, so one service starts, not two), and the settings
# entry and icon go to ~/.local/share. The folder is the user's: settings are
# kept beside the program and the service updates itself there.
#
# Running it again replaces the programs and keeps the settings. --uninstall
# removes what it installed and nothing else: settings the user changed,
# what updates left in the folder and the logs stay.
set -euo pipefail
script=install-user.sh
source "$(dirname "$0")/build-dir.sh"

build_dir="$root/build"
uninstall=0
while (($#)); do
    case "$1" in
    --build-dir)
        build_dir="$(build_dir_option "$@")" || exit 2
        shift 2
        ;;
    --uninstall)
        uninstall=1
        shift
        ;;
    *)
        echo "usage: scripts/install-user.sh [--build-dir DIR] | --uninstall" >&2
        exit 2
        ;;
    esac
done

[[ -n "${HOME:-}" && -d "$HOME" ]] || { echo "install-user.sh: HOME is not a folder" >&2; exit 1; }
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
program_dir="$HOME/.local/opt/tavrel"
autostart="$config_home/autostart/tavrel.desktop"
settings_entry="$data_home/applications/org.tavrel.Tavrel.desktop"
icon="$data_home/icons/hicolor/scalable/apps/tavrel.svg"
# The folder goes into desktop entries' Exec lines as it is.
if [[ ! "$program_dir" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
    echo "install-user.sh: $program_dir has characters a desktop entry would need quoted; not supported" >&2
    exit 1
fi
programs=(Tavrel libsdtapi.so tavrel-installer compress mdbtool tavrel-admin)
rules_template=udev/60-tavrel-reader.rules.in
# Marks the desktop entries this script wrote, so that it never replaces or
# removes one the user made (such as a copy with Hidden=true).
marker="X-Tavrel-Installed-By=install-user.sh"

# The settings a new installation starts with: the simulated reader on USB.
default_settings() { printf '[System]\r\nIDDeviceType=OstrelKvo80\r\nIDConnectType=USB\r\n'; }

ours() { [[ -f "$1" ]] && grep -qxF "$marker" "$1"; }

# Writes standard input to $1 through a file beside it and a rename: a
# running program is never written over, and no half file is left.
put() {
    local target="$1" mode="$2" temp
    mkdir -p "$(dirname "$target")"
    temp="$(mktemp "$target.XXXXXX")"
    cat >"$temp"
    chmod "$mode" "$temp"
    mv -f "$temp" "$target"
}

desktop_entry() { # desktop_entry TEMPLATE EXEC-FOLDER
    sed "s|@PROGRAM_DIR@|$2|" "$1"
    echo "$marker"
}

if ((uninstall)); then
    for name in "${programs[@]}" "$rules_template"; do
        rm -f "$program_dir/$name"
    done
    if [[ -f "$program_dir/Tavrel.InI" ]] && cmp -s <(default_settings) "$program_dir/Tavrel.InI"; then
        rm -f "$program_dir/Tavrel.InI"
    fi
    for entry in "$autostart" "$settings_entry"; do
        if ours "$entry"; then rm -f "$entry"; fi
    done
    rm -f "$icon"
    rmdir "$program_dir/udev" "$program_dir" 2>/dev/null || true
    if [[ -d "$program_dir" ]]; then
        echo "Left in $program_dir: $(ls -A "$program_dir" | tr '\n' ' ')(settings, updates, or files not ours)"
    fi
    echo "Removed the per-user installation."
    exit 0
fi

bin="$build_dir/bin"
if [[ ! -f "$bin/Tavrel" ]]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_TESTS=OFF -DTAVREL_BENCH=OFF >/dev/null
    cmake --build "$build_dir"
fi
for name in "${programs[@]}"; do
    if [[ -f "$bin/$name" ]]; then
        put "$program_dir/$name" "$([[ $name == *.so ]] && echo 644 || echo 755)" <"$bin/$name"
    elif [[ "$name" != tavrel-admin ]]; then
        echo "install-user.sh: $bin/$name is missing: build it first" >&2
        exit 1
    fi
done
put "$program_dir/$rules_template" 644 <"$root/packaging/$rules_template"
if [[ ! -e "$program_dir/Tavrel.InI" ]]; then
    default_settings | put "$program_dir/Tavrel.InI" 644
fi

if [[ ! -e "$autostart" ]] || ours "$autostart"; then
    desktop_entry "$root/packaging/desktop/tavrel-autostart.desktop" "$program_dir" | put "$autostart" 644
else
    echo "install-user.sh: $autostart is the user's own; left as it is" >&2
fi
if [[ ! -e "$settings_entry" ]] || ours "$settings_entry"; then
    desktop_entry "$root/packaging/desktop/org.tavrel.Tavrel.desktop" "$program_dir" | put "$settings_entry" 644
fi
put "$icon" 644 <"$root/packaging/icons/tavrel.svg"

echo "Installed into $program_dir; the service starts with the next session ($autostart)."
echo "Start it now with: $program_dir/Tavrel &"
