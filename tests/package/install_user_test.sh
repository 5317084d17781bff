#!/usr/bin/env bash
# scripts/install-user.sh in a throw-away HOME: what it installs, that a
# second run keeps the user's settings, and that --uninstall removes its own
# files and nothing of the user's.
#
#   install_user_test.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
source_dir="$1"
build_dir="$2"
script="$source_dir/scripts/install-user.sh"

HOME="$(mktemp -d)"
export HOME
unset XDG_CONFIG_HOME XDG_DATA_HOME
trap 'rm -rf "$HOME"' EXIT
folder="$HOME/.local/opt/tavrel"
autostart="$HOME/.config/autostart/tavrel.desktop"

failures=0
passes=0
check() { # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAIL $what"
        failures=$((failures + 1))
    fi
}
install_user() { "$script" --build-dir "$build_dir" >/dev/null; }
uninstall_user() { "$script" --uninstall >/dev/null; }

echo "-- a first installation"
check "installs" install_user
for name in Tavrel libsdtapi.so tavrel-installer compress mdbtool Tavrel.InI udev/60-tavrel-reader.rules.in; do
    check "$name is in the program folder" test -f "$folder/$name"
done
check "the programs run" test -x "$folder/Tavrel" -a -x "$folder/compress" -a -x "$folder/mdbtool"
check "Tavrel finds its reader library in the program folder" \
    bash -c "ldd '$folder/Tavrel' | grep -q '=> $folder/libsdtapi.so'"
check "the session starts the installed program" grep -qx "Exec=$folder/Tavrel" "$autostart"
check "the settings entry asks the installed program" \
    grep -qx "Exec=$folder/Tavrel --settings" "$HOME/.local/share/applications/org.tavrel.Tavrel.desktop"
check "the settings name a reader model" grep -q '^IDDeviceType=OstrelKvo80' "$folder/Tavrel.InI"

echo "-- again, over settings the user changed"
printf 'https://portal.example.com=allow\r\n' >>"$folder/Tavrel.InI"
cp "$folder/Tavrel.InI" "$HOME/settings.before"
listing() { (cd "$HOME" && find . -path ./settings.before -prune -o -print | sort); }
before="$(listing)"
check "installs again" install_user
check "the same files" test "$before" == "$(listing)"
check "the user's settings stay" cmp -s "$HOME/settings.before" "$folder/Tavrel.InI"

echo "-- removal keeps what is not ours"
echo 1.0.0.9 >"$folder/Tavrel.highest-version" # an update's trace
mkdir -p "$HOME/.local/state/Tavrel" && echo log >"$HOME/.local/state/Tavrel/日志.txt"
check "uninstalls" uninstall_user
for name in Tavrel libsdtapi.so tavrel-installer compress mdbtool udev; do
    check "$name is gone" test ! -e "$folder/$name"
done
check "the autostart entry is gone" test ! -e "$autostart"
check "the changed settings stay" cmp -s "$HOME/settings.before" "$folder/Tavrel.InI"
check "what an update left stays" test -f "$folder/Tavrel.highest-version"
check "the log stays" test -f "$HOME/.local/state/Tavrel/日志.txt"
check "uninstalling twice is harmless" uninstall_user

echo "-- untouched settings go with the programs; the user's own autostart entry never does"
rm -f "$folder/Tavrel.InI" "$folder/Tavrel.highest-version"
own=$'[Desktop Entry]\nType=Application\nName=mine\nExec=/usr/bin/true\nHidden=true\n'
printf '%s' "$own" >"$autostart"
check "installs beside the user's own entry" install_user
check "the user's own autostart entry is not replaced" test "$(cat "$autostart")" == "${own%$'\n'}"
check "uninstalls" uninstall_user
check "the program folder is gone" test ! -e "$folder"
check "the user's own autostart entry is not removed" test -f "$autostart"

echo "$passes passed, $failures failed"
((failures == 0))
