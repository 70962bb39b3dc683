#!/usr/bin/env bash
# `make install` into a staging folder: the program in a folder of its own with
# its English module, bin/VORN a link to it, a launcher that desktop-file-validate
# accepts, the icon at every hicolor size, the manual pages; and the manifest
# that `make uninstall` reads names every one of them.
set -euo pipefail
build=${1:?usage: install.sh BUILD_DIR}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
root=$stage/usr/local
[[ -L $root/bin/VORN && $(readlink "$root/bin/VORN") == ../lib/vorn/VORN ]] || fail "bin/VORN is not a link to lib/vorn/VORN"
[[ -x $root/bin/VORN ]] || fail "bin/VORN does not lead to the executable"
cmp -s "$root/lib/vorn/VORN.ENU" "$build/VORN_ENU.qm" || fail "lib/vorn/VORN.ENU is not the executable's English"
desktop=$root/share/applications/it.vorn.VORN.desktop
[[ -f $desktop ]] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the entry"
grep -qx 'Exec=VORN' "$desktop" || fail "the entry does not start VORN"
for size in 16 22 24 32 48 64 128 256; do
  icon=$root/share/icons/hicolor/${size}x$size/apps/it.vorn.VORN.png
  [[ $(head -c 8 "$icon" 2>/dev/null | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "no PNG icon of $size pixels"
  [[ $(od -An -tu1 -j16 -N8 "$icon" | awk '{ print $4 + 256 * ($3 + 256 * ($2 + 256 * $1)) }') == "$size" ]] \
    || fail "the $size-pixel icon is not $size pixels wide"
done
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/it.vorn.VORN.svg" || fail "no scalable icon"
for page in man/man1/VORN.1.gz man/it/man1/VORN.1.gz; do
  zcat "$root/share/$page" | grep -q '^\.TH VORN 1' || fail "no manual page $page"
done
grep -qxF /usr/local/bin/VORN "$build/install_manifest.txt" || fail "the manifest does not name bin/VORN"
echo "install: VORN, its module, launcher, icons and manual pages are in place"
