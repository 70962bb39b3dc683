#!/usr/bin/env bash
# `make install` into a staging folder: the executable, a launcher that
# desktop-file-validate accepts, and the icon in the hicolor theme.
set -euo pipefail
build=${1:?usage: install.sh BUILD_DIR}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
root=$stage/usr/local
[[ -x $root/bin/VORN ]] || fail "no executable bin/VORN"
desktop=$root/share/applications/vorn.desktop
[[ -f $desktop ]] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the entry"
grep -qx 'Exec=VORN' "$desktop" || fail "the entry does not start VORN"
grep -qx 'Categories=Utility;' "$desktop" || fail "the entry is not a utility"
icon=$root/share/icons/hicolor/24x24/apps/vorn.png
[[ -f $icon ]] || fail "no icon in the hicolor theme"
[[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "the icon is not a PNG"
echo "install: VORN, its launcher and its icon are in place"
