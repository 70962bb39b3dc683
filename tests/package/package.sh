#!/usr/bin/env bash
# Builds the Debian package and checks it from outside: its files, its
# Depends, the desktop entry and AppStream metadata validators, lintian; then
# unpacks it and starts the unpacked VORN under Xvfb as a user who may not
# write beside it, switches to English through the real menu and checks that
# English came without a "Localizer Error" and without a byte written there.
set -euo pipefail
build=${1:?usage: package.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(ls "$out"/vorn_*_*.deb 2>/dev/null | head -n 1)
[[ -n $deb ]] || fail "no vorn_<version>_<arch>.deb was built"
[[ $(basename "$deb") == "vorn_$(dpkg-deb -f "$deb" Version)_$(dpkg --print-architecture).deb" ]] \
  || fail "the package is named $(basename "$deb")"

# Its files.
list=$(dpkg-deb -c "$deb" | awk '{ print $6 $7 $8 }')
expect() { grep -qxF "$1" <<<"$list" || fail "the package lacks $1"; }
expect "./usr/bin/VORN->../lib/vorn/VORN"
expect ./usr/lib/vorn/VORN
expect ./usr/lib/vorn/VORN.ENU
expect ./usr/share/applications/it.vorn.VORN.desktop
expect ./usr/share/metainfo/it.vorn.VORN.metainfo.xml
for size in 16 22 24 32 48 64 128 256; do
  expect "./usr/share/icons/hicolor/${size}x$size/apps/it.vorn.VORN.png"
done
expect ./usr/share/icons/hicolor/scalable/apps/it.vorn.VORN.svg
expect ./usr/share/man/man1/VORN.1.gz
expect ./usr/share/man/it/man1/VORN.1.gz
expect ./usr/share/doc/vorn/copyright
expect ./usr/share/doc/vorn/changelog.gz
if grep -v -e '^\./usr/\(bin\|lib/vorn\|share/\(applications\|metainfo\|icons\|man\|doc/vorn\)\)\(/\|$\)' -e '^\./usr/$' -e '^\./usr/lib/$' -e '^\./usr/share/$' -e '^\./usr/share/doc/$' <<<"$list"; then
  fail "the package holds files outside VORN's places (above)"
fi

# Its Depends: the libraries (Debian 13 renamed some for 64-bit time: libqt6core6t64),
# the exact Qt (qt6-base-abi on Debian 12, qt6-base-private-abi on 13), the
# fonts, Qt's translations, the sounds; no build tools.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in 'libqt6widgets6(t64)?' 'libqt6gui6(t64)?' 'libqt6core6(t64)?' 'libjpeg62-turbo' 'libcanberra0(t64)?' \
              fonts-liberation qt6-translations-l10n sound-theme-freedesktop qt6-wayland \
              'qt6-base(-private)?-abi \(= [^)]+\)'; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
if grep -Eo '[a-z0-9.+-]*-(dev|utils|progs)\b|xvfb|xdotool|cmake|g\+\+' <<<"$depends"; then
  fail "Depends names what only building or testing needs: $depends"
fi
# ... and this release can satisfy them: apt would install the package here.
LC_ALL=C apt-get install --simulate --no-install-recommends "$deb" >"$out/apt.log" 2>&1 \
  || { cat "$out/apt.log"; fail "apt cannot install the package on this release"; }
grep -Eq "^Inst vorn |^vorn is already the newest" "$out/apt.log" || { cat "$out/apt.log"; fail "apt would not install the package"; }

# The validators, on the files as installed.
root=$out/root
dpkg -x "$deb" "$root"
grep -qx 'License: Expat' "$root/usr/share/doc/vorn/copyright" || fail "the copyright file does not give the MIT (Expat) licence"
grep -q '<project_license>MIT</project_license>' "$root/usr/share/metainfo/it.vorn.VORN.metainfo.xml" \
  || fail "the AppStream metadata does not give the MIT licence"
desktop-file-validate "$root/usr/share/applications/it.vorn.VORN.desktop" || fail "desktop-file-validate refuses the entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/it.vorn.VORN.metainfo.xml" >"$out/appstream.log" 2>&1 \
  || { cat "$out/appstream.log"; fail "appstreamcli refuses the metadata"; }
cmp "$root/usr/lib/vorn/VORN.ENU" "$build/VORN_ENU.qm" || fail "VORN.ENU is not the executable's English"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
  lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian finds errors or warnings"
  # Built hardened: every hardening tag lintian knows stays silent, pedantic
  # included (a sanitizer build is instrumented instead, and not hardened).
  if ! grep -q '^VORN_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    hardening=$(lintian --pedantic -I -E "$deb" 2>/dev/null | grep -E 'hardening-' || true)
    [[ -z $hardening ]] || fail "the package is not built hardened: $hardening"
  fi
else
  echo "package: lintian is not installed: not checked"
fi

# The unpacked VORN, as a user who may not write beside it.
chmod -R go-w "$root"
before=$(ls -l --time-style=full-iso "$root/usr/lib/vorn")
vorn=$root/usr/bin/VORN vorn_in_place=1 bash -c '
  set -euo pipefail
  source "$1/../e2e/lib.sh"
  chmod 755 "$2"
  as_nobody
  start_vorn
  file_menu Down Right Return                       # File > Lingue > English (United States)
  sleep 1
  [[ -z $(windows "Localizer Error") ]] || fail "the switch to English showed a Localizer Error"
  [[ $(registry_value) == "\"ENU\"" ]] || fail "English did not come into use (saved: $(registry_value))"
  file_menu Down Down Return                        # File > Exit
  ended
' vorn-package "$here" "$out"
after=$(ls -l --time-style=full-iso "$root/usr/lib/vorn")
[[ $before == "$after" ]] || fail "something was written beside the executable"
echo "package: $(basename "$deb") checked: files, Depends, validators, English for a user who may not write there"
