#!/usr/bin/env bash
# Builds the Debian package build/packages/tavrel_<version>_<arch>.deb.
#
#   scripts/package.sh [--build-dir DIR]
#
# With --build-dir the programs are taken from DIR/bin as they are (the test
# script passes the build it has just tested); without it a Release build is
# made in build-release/. The packaging files are in packaging/: debian/
# (debhelper), the desktop entries, the icon, the AppStream metainfo and the
# udev rules template.
set -euo pipefail
script=package.sh
source "$(dirname "$0")/build-dir.sh"
cd "$root"

build_dir=""
while (($#)); do
    case "$1" in
    --build-dir)
        build_dir="$(build_dir_option "$@")" || exit 2
        shift 2
        ;;
    *)
        echo "usage: scripts/package.sh [--build-dir DIR]" >&2
        exit 2
        ;;
    esac
done

for tool in dpkg-buildpackage dh rsvg-convert; do
    command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing: run scripts/install-deps.sh --package" >&2; exit 1; }
done

version="$(project_version)"

if [[ -z "$build_dir" ]]; then
    build_dir=build-release
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF -DTAVREL_BENCH=OFF
    cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"
fi
bin="$(cd "$build_dir/bin" && pwd)"

programs=(Tavrel libsdtapi.so tavrel-installer compress mdbtool)
for name in "${programs[@]}"; do
    [[ -f "$bin/$name" ]] || { echo "package.sh: $bin/$name is missing: build it first" >&2; exit 1; }
done
# The administrator's tool comes along wherever the tree builds it.
has_admin=0
if [[ -f "$bin/tavrel-admin" ]]; then
    programs+=(tavrel-admin)
    has_admin=1
else
    echo "package.sh: $bin/tavrel-admin is not built; the package goes without it" >&2
fi

work="$root/build/packages/work"
rm -rf "$work"
source_dir="$work/tavrel-$version"
stage="$source_dir/stage"
mkdir -p "$stage/opt/tavrel/udev" "$stage/etc/xdg/autostart" "$stage/usr/share/applications" \
    "$stage/usr/share/icons/hicolor/scalable/apps" "$stage/usr/share/metainfo" "$stage/usr/share/man/man1"
cp -a packaging/debian "$source_dir/debian"

for name in "${programs[@]}"; do
    install -m 0755 "$bin/$name" "$stage/opt/tavrel/$name"
done
# The administrator's settings, a conffile. Without a reader model the
# service answers nothing; the simulator is on USB until a vendor's library
# and model are chosen. CRLF, as the Windows profile functions write it.
printf '[System]\r\nIDDeviceType=OstrelKvo80\r\nIDConnectType=USB\r\n' >"$stage/opt/tavrel/Tavrel.InI"
install -m 0644 packaging/udev/60-tavrel-reader.rules.in "$stage/opt/tavrel/udev/"

program_dir=/opt/tavrel
sed "s|@PROGRAM_DIR@|$program_dir|" packaging/desktop/tavrel-autostart.desktop \
    >"$stage/etc/xdg/autostart/tavrel.desktop"
for entry in org.tavrel.Tavrel org.tavrel.Tavrel.check; do
    sed "s|@PROGRAM_DIR@|$program_dir|" "packaging/desktop/$entry.desktop" \
        >"$stage/usr/share/applications/$entry.desktop"
done
install -m 0644 packaging/man/mdbtool.1 "$stage/usr/share/man/man1/"
install -m 0644 packaging/icons/tavrel.svg "$stage/usr/share/icons/hicolor/scalable/apps/"

# Dates from the last commit, so that the same tree packs the same way.
epoch="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "@$epoch" +%F)/" \
    packaging/metainfo/org.tavrel.Tavrel.metainfo.xml >"$stage/usr/share/metainfo/org.tavrel.Tavrel.metainfo.xml"
cat >"$source_dir/debian/changelog" <<EOF
tavrel ($version) unstable; urgency=medium

  * Release $version.

 -- Tavrel maintainers <maintainers@tavrel.invalid>  $(date -u -R -d "@$epoch")
EOF
if ((has_admin)); then
    echo "opt/tavrel/tavrel-admin usr/bin/tavrel-admin" >>"$source_dir/debian/tavrel.links"
    install -m 0644 packaging/man/tavrel-admin.1 "$stage/usr/share/man/man1/"
fi

(cd "$source_dir" && SOURCE_DATE_EPOCH="$epoch" dpkg-buildpackage -b -us -uc --no-sign)

arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
deb="tavrel_${version}_${arch}.deb"
mv "$work/$deb" "$root/build/packages/$deb"
rm -rf "$work"
echo "Built build/packages/$deb"
