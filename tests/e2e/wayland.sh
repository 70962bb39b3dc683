#!/usr/bin/env bash
# The real VORN on a real Wayland compositor (sway, headless, as a user who
# is not root: sway refuses root). What reaches the compositor is read back
# with swaymsg: every window's app id is the desktop entry's name, and a box
# with an empty caption has an empty title. Input goes through wtype, each key
# pressed and released after a pause (the compositor and Qt must have taken
# wtype's keymap first; a key sent at once is lost). The run: a restore box
# at the start, then a join by keyboard and its box; the window is closed.
set -euo pipefail
vorn=${1:?usage: wayland.sh PATH/TO/VORN}
skip() { echo "wayland: skipped: $*"; exit 77; }
# Waits stretch under emulation (make test TEST_TIMEOUT_SCALE=...).
tries() { echo $(( $1 * ${VORN_TEST_TIMEOUT_SCALE:-1} )); }
fail() {
  echo "wayland: $*" >&2
  [[ -f $work/vorn.log ]] && tail -n 40 "$work/vorn.log" >&2
  [[ -f $work/sway.log ]] && tail -n 20 "$work/sway.log" >&2
  exit 1
}
command -v sway >/dev/null && command -v swaymsg >/dev/null && command -v wtype >/dev/null || skip "sway, swaymsg or wtype is not installed"
[[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so || -n $(find /usr/lib -name 'libqwayland-generic.so' 2>/dev/null | head -n 1) ]] || skip "qt6-wayland is not installed"

work=$(mktemp -d)
sway_pid=
cleanup() {
  [[ -n $sway_pid ]] && kill "$sway_pid" 2>/dev/null
  pkill -KILL -f "$work/bin/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/run" "$work/home" "$work/bin"
cp "$vorn" "$work/bin/.exe"                  # its boxes fall back to a blank caption
chmod 700 "$work/run"
printf 'output HEADLESS-1 resolution 1024x768\n' >"$work/sway.conf"

user=()
[[ $(id -u) -eq 0 ]] && user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
if [[ $(id -u) -eq 0 ]]; then chown -R nobody:nogroup "$work/run" "$work/home"; fi
session=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LC_ALL=C.UTF-8)
for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do   # a sanitizer build keeps its settings
  [[ -n ${!name:-} ]] && session+=("$name=${!name}")
done
# Under the leak checker, allocations are traced with the full unwinder:
# Mesa's driver, which EGL loads and unloads, has no frame pointers, and only
# the frames beyond it name the library that tests/sanitizers/lsan.supp
# suppresses.
[[ -n ${LSAN_OPTIONS:-} ]] && session+=("LSAN_OPTIONS=$LSAN_OPTIONS:fast_unwind_on_malloc=0")
"${user[@]}" "${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 100); do
  [[ -S $work/run/wayland-1 ]] && compgen -G "$work/run/sway-ipc.*.sock" >/dev/null && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -S $work/run/wayland-1 ]] || { tail -n 20 "$work/sway.log"; skip "sway did not start here"; }
ipc=$(compgen -G "$work/run/sway-ipc.*.sock" | head -n 1)
as_user() { "${user[@]}" "${session[@]}" WAYLAND_DISPLAY=wayland-1 SWAYSOCK="$ipc" QT_QPA_PLATFORM=wayland "$@"; }

# The windows sway knows: "app_id<TAB>title" a line.
windows() {
  as_user swaymsg -t get_tree -r | python3 -c '
import json, sys
def walk(node):
    if node.get("pid"):
        print("%s\t%s" % (node.get("app_id"), node.get("name") or ""))
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}
wait_for() { for _ in $(seq "$(tries 100)"); do windows | grep -qxF "$1" && return 0; sleep 0.1; done; windows >&2; fail "no window $1"; }
wait_gone() { for _ in $(seq "$(tries 100)"); do windows | grep -qxF "$1" || return 0; sleep 0.1; done; fail "window $1 did not close"; }
key() { as_user wtype -s 250 -P "$1" -s 50 -p "$1"; sleep 0.3; }
type_text() { as_user wtype -s 250 "$1"; sleep 0.3; }
app=it.vorn.VORN
tab=$'\t'

# A save that a crash interrupted: its journal waits in the state folder.
files=$work/home
printf 'old content' >"$files/joined.bin"
state=$work/home/.local/state/VORN
mkdir -p "$state"
# A journal of this user's, keyed with the user's journal key, as VORN writes
# one where the file's folder takes none.
python3 - "$files/joined.bin" "$state" <<'PY'
import hashlib, os, secrets, sys, zlib
path, state = sys.argv[1].encode(), sys.argv[2]
old = open(path, "rb").read()
key, salt = secrets.token_bytes(32), secrets.token_bytes(16)
st = os.stat(path)
text = (b"VORN rollback journal 4\ntype=\nuuid=\nfsid=\nsource=\ninode=%d\ngeneration=-1\nold=%d\nnew=%d\n"
        b"within=%s\npath=%s\nname=%s\nsalt=%s\ncontent=crc32:%08x"
        % (st.st_ino, len(old), len(old), path.hex().encode(), path.hex().encode(), path.hex().encode(),
           salt.hex().encode(), zlib.crc32(old)))
text += b"\ndigest=" + hashlib.sha256(text).hexdigest().encode()
text += b"\ncheck=" + hashlib.blake2b(key + salt + text, digest_size=32).hexdigest().encode() + b"\n"
with open(os.path.join(state, "key"), "wb", opener=lambda p, f: os.open(p, f, 0o600)) as k:
    k.write(key)
with open(os.path.join(state, "%d-0123abcd.journal" % st.st_ino), "wb") as j:
    j.write(text.ljust(4096, b"\0") + old)
PY
printf 'half new!!!' >"$files/joined.bin"
head -c 4096 /dev/urandom >"$files/off.bin"
head -c 4096 /dev/urandom >"$files/on.bin"
[[ $(id -u) -eq 0 ]] && chown -R nobody:nogroup "$work/home"

as_user "$work/bin/.exe" >"$work/vorn.log" 2>&1 &
vorn_pid=$!
wait_for "$app${tab}VORN"
wait_for "$app$tab"                          # the restore box: VORN's app id, an empty title
[[ $(cat "$files/joined.bin") == "old content" ]] || fail "the interrupted save was not restored"
key Return
wait_gone "$app$tab"

key Tab; key Tab; key Return                 # the OFF row's "Sfoglia..."
wait_for "$app${tab}Open"
type_text "$files/off.bin"; key Return
wait_gone "$app${tab}Open"
key Tab; key Return                          # the ON row's
wait_for "$app${tab}Open"
type_text "$files/on.bin"; key Return
wait_gone "$app${tab}Open"
key Tab; key Return                          # "Unisci file"
wait_for "$app${tab}Save As"
type_text "$files/joined.bin"; key Return
wait_for "$app$tab"                          # "Operazione completata", its title empty too
cat "$files/off.bin" "$files/on.bin" | cmp - "$files/joined.bin" || fail "the joined file is not OFF then ON"
key Return
wait_gone "$app$tab"
# The window closed by the compositor, as by its close box. (The File menu
# does not open here from wtype's keys: sway grants a popup only to a real
# input event's serial.)
as_user swaymsg "[app_id=\"$app\" title=\"^VORN\$\"] kill" >/dev/null
for _ in $(seq 50); do kill -0 "$vorn_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$vorn_pid" 2>/dev/null && fail "VORN is still running after its window was closed"
wait "$vorn_pid" || fail "VORN exited with $?"
[[ -z $(ls -A "$state" | grep -vxe key -e ended) ]] || fail "the journal was left behind"
echo "wayland: app id $app on every window, empty titles kept empty, a join by keyboard through sway"
