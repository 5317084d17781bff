#!/usr/bin/env bash
# Builds the Debian package from an existing build, checks it, installs it on
# this machine, tries the installed service as an unprivileged user, and
# removes the package, the user and everything else it set up again, also
# when a check fails. Needs root (the test suite runs as root in CI).
#
#   scripts/check-package.sh [--build-dir DIR]     (default: build)
set -euo pipefail
script=check-package.sh
source "$(dirname "$0")/build-dir.sh"
cd "$root"

build_dir=build
if [[ "${1:-}" == "--build-dir" ]]; then
    build_dir="$(build_dir_option "$@")" || exit 2
    shift 2
fi
if (($#)); then
    echo "usage: scripts/check-package.sh [--build-dir DIR]" >&2
    exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "check-package.sh: installs a package and creates a user: run it as root" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' tavrel 2>/dev/null | grep -q installed; then
    echo "check-package.sh: tavrel is installed on this machine; this check installs and removes it, so it leaves that installation alone and stops" >&2
    exit 1
fi

scripts/package.sh --build-dir "$build_dir"
# Run through sudo, the package stays the developer's, like the rest of the tree.
if [[ -n "${SUDO_UID:-}" && -n "${SUDO_GID:-}" ]]; then
    chown -R "$SUDO_UID:$SUDO_GID" build/packages
fi
version="$(project_version)"
deb="build/packages/tavrel_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"

failures=0
check() { # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        failures=$((failures + 1))
    fi
}

work="$(mktemp -d)"
user="tavrelcheck$$"
installed=0
user_made=0
cleanup() {
    rm -f /opt/tavrel/update.pub
    if ((installed)); then dpkg --purge tavrel >/dev/null || echo "check-package.sh: could not remove the package" >&2; fi
    if ((user_made)); then userdel --remove --force "$user" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "== the package's contents"
check "lintian finds no error or warning" lintian --fail-on error,warning "$deb"
dpkg-deb -x "$deb" "$work/tree"
for entry in "$work"/tree/etc/xdg/autostart/*.desktop "$work"/tree/usr/share/applications/*.desktop; do
    check "desktop-file-validate ${entry#"$work"/tree}" desktop-file-validate "$entry"
done
dpkg-deb -e "$deb" "$work/control"
# Removal must not end the services the sessions run: no script of ours
# stops or kills anything (debhelper's own snippets would be seen here too).
check "no maintainer script stops a running service" \
    bash -c '! grep -qsE "kill|systemctl|service |start-stop-daemon" "$1"/{preinst,postinst,prerm,postrm}' _ "$work/control"
check "appstreamcli validate" appstreamcli validate --no-net "$work"/tree/usr/share/metainfo/*.metainfo.xml

echo "== installed"
dpkg -i "$deb"
installed=1

expect_file() { [[ -f "$1" && ! -L "$1" ]]; }
expect_link() { [[ -L "$1" && "$(readlink "$1")" == "$2" && -x "$1" ]]; }
for name in Tavrel libsdtapi.so tavrel-installer compress mdbtool Tavrel.InI udev/60-tavrel-reader.rules.in \
    /etc/xdg/autostart/tavrel.desktop; do
    [[ "$name" == /* ]] || name="/opt/tavrel/$name"
    check "$name" expect_file "$name"
done
for icon in scalable/apps/tavrel.svg 16x16/apps/tavrel.png 48x48/apps/tavrel.png 256x256/apps/tavrel.png; do
    check "icon $icon" expect_file "/usr/share/icons/hicolor/$icon"
done
check "/usr/bin/mdbtool links to the program folder" expect_link /usr/bin/mdbtool /opt/tavrel/mdbtool
check "the manual page of mdbtool" expect_file /usr/share/man/man1/mdbtool.1.gz
if [[ -f "$build_dir/bin/tavrel-admin" ]]; then
    check "/usr/bin/tavrel-admin links to the program folder" expect_link /usr/bin/tavrel-admin /opt/tavrel/tavrel-admin
    check "the manual page of tavrel-admin" expect_file /usr/share/man/man1/tavrel-admin.1.gz
else
    echo "skip tavrel-admin: not built in $build_dir"
fi
check "the session starts /opt/tavrel/Tavrel" grep -qx 'Exec=/opt/tavrel/Tavrel' /etc/xdg/autostart/tavrel.desktop
check "the settings entry runs Tavrel --settings" \
    grep -qx 'Exec=/opt/tavrel/Tavrel --settings' /usr/share/applications/org.tavrel.Tavrel.desktop
conffiles="$(dpkg-query -W -f='${Conffiles}' tavrel)"
check "Tavrel.InI is a conffile" grep -q '^ /opt/tavrel/Tavrel.InI ' <<<"$conffiles"
check "the autostart entry is a conffile" grep -q '^ /etc/xdg/autostart/tavrel.desktop ' <<<"$conffiles"
check "every library of the programs is found" \
    bash -c '! ldd /opt/tavrel/Tavrel /opt/tavrel/compress /opt/tavrel/mdbtool /opt/tavrel/tavrel-installer | grep -q "not found"'
check "the programs are stripped" bash -c '! file -L /opt/tavrel/Tavrel /opt/tavrel/libsdtapi.so | grep -q "not stripped"'

echo "== the service as a user who cannot write /opt/tavrel"
useradd --create-home --shell /bin/bash "$user"
user_made=1
home="$(getent passwd "$user" | cut -d: -f6)"
# A publisher key and an update server in the administrator's settings: what
# would let the service update itself if the folder were the user's.
"$build_dir/bin/tavrel-publish" keygen "$work/secret.key" "$work/public.key" >/dev/null
install -m 0644 -o root -g root "$work/public.key" /opt/tavrel/update.pub
mkdir "$work/update"
echo "not a library" >"$work/update/libsdtapi.so"
"$build_dir/bin/tavrel-publish" sign --key "$work/secret.key" --version "${version%.*}.$((${version##*.} + 1))" "$work/update" >/dev/null
rm -f "$work/secret.key"
update_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf '[Update]\r\nServer=http://127.0.0.1:%s\r\n' "$update_port" >>/opt/tavrel/Tavrel.InI
listing() { find /opt/tavrel -printf '%p %s %m %u\n' | sort; }
before="$(listing)"
# The account cannot read the checkout: the test and the helpers it takes
# (Node core only) go where it can.
mkdir -p "$work/tests/package" "$work/tests/e2e/lib"
cp tests/package/installed_service.test.mjs "$work/tests/package/"
cp tests/e2e/lib/{service,wait,xdisplay}.mjs "$work/tests/e2e/lib/"
chmod -R a+rX "$work"
check "the user's settings go to ~/.config/Tavrel; no update is offered" \
    setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
    env TAVREL_CHECK_UPDATE_PORT="$update_port" TAVREL_CHECK_UPDATE_DIR="$work/update" \
    node --test --test-reporter=spec "$work/tests/package/installed_service.test.mjs"
check "nothing in /opt/tavrel changed" test "$before" == "$(listing)"

echo "== upgrade and removal"
# An administrator's edit survives a reinstallation (a conffile), the
# users' settings survive removal.
printf '[AllowedOrigins]\r\nhttps://intranet.example=allow\r\n' >>/opt/tavrel/Tavrel.InI
dpkg -i "$deb" >/dev/null
check "a reinstallation keeps the administrator's settings" grep -q 'intranet.example=allow' /opt/tavrel/Tavrel.InI
rm -f /opt/tavrel/update.pub
dpkg --purge tavrel >/dev/null
installed=0
check "removal takes the program folder" test ! -e /opt/tavrel
check "removal takes the links" test ! -e /usr/bin/mdbtool
check "removal leaves the user's settings" test -f "$home/.config/Tavrel/Tavrel.InI"

if ((failures)); then
    echo "check-package.sh: $failures package checks failed" >&2
    exit 1
fi
echo "check-package.sh: every package check passed"
