#!/usr/bin/env bash
# Starts the real VORN in a real X server and does the road of a typical join
# as a user would: the OFF file, an ON file of the wrong length (refused), the
# right ON file, the join; then checks the joined file byte for byte.
set -euo pipefail

vorn=${1:?usage: join.sh PATH/TO/VORN}
work=$(mktemp -d)
xvfb_pid=
vorn_pid=
cleanup() {
  [[ -n $vorn_pid ]] && kill "$vorn_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e: $*" >&2; exit 1; }

# A display of our own, whichever number is free.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do
  read -r -t 0.1 -u "$fd" display && break || true
done
[[ -n $display ]] || fail "Xvfb did not start"
export DISPLAY=:$display
unset QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

head -c 4096 /dev/urandom >"$work/off.bin"
head -c 4096 /dev/urandom >"$work/on.bin"
head -c 1000 /dev/urandom >"$work/short.bin"

"$vorn" >"$work/vorn.log" 2>&1 &
vorn_pid=$!

# Window titles are matched without regard to case by xdotool, so the main
# window ("VORN") is told from the message boxes ("Vorn") by its id.
main=
windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${main:-none}" || true; }
# Waits for a window titled $1 (other than the main one), gives it the keyboard.
window() {
  local id=
  for _ in $(seq 100); do
    id=$(windows "$1" | tail -n 1)
    [[ -n $id ]] && break
    sleep 0.1
  done
  [[ -n $id ]] || fail "no window titled $1"
  xdotool windowfocus --sync "$id" >/dev/null 2>&1 || true
  sleep 0.3
}
gone() {
  for _ in $(seq 100); do
    [[ -z $(windows "$1") ]] && return 0
    sleep 0.1
  done
  fail "window $1 did not close"
}
to_main() {
  xdotool windowfocus --sync "$main" >/dev/null 2>&1 || true
  sleep 0.3
}
# Types a path into the file dialog that is up, and confirms it.
pick() {
  window "$1"
  xdotool key ctrl+a
  xdotool type --delay 5 "$2"
  xdotool key Return
  gone "$1"
}
# Answers the message box that is up with Enter.
answer_box() {
  window Vorn
  xdotool key Return
  gone Vorn
}

main=$(xdotool search --sync --onlyvisible --name "^VORN\$" | head -n 1)
[[ -n $main ]] || fail "the main window did not come up"
to_main
xdotool key Tab Tab space          # OffEdit -> OnEdit -> "Sfoglia..." of the OFF row
pick Open "$work/off.bin"
to_main
xdotool key Tab space              # the ON row's "Sfoglia..."
pick Open "$work/short.bin"
answer_box                         # the length-mismatch box
to_main
xdotool key space                  # the ON row again, now with the right file
pick Open "$work/on.bin"
to_main
xdotool key Tab space              # "Unisci file"
pick "Save As" "$work/joined.bin"
answer_box                         # "Operazione completata"

cat "$work/off.bin" "$work/on.bin" | cmp - "$work/joined.bin" || fail "the joined file is not OFF then ON"

# File > Uscita ends VORN.
xdotool mousemove --window "$main" 15 8 click 1
sleep 0.5
xdotool key Down Down Return
for _ in $(seq 50); do kill -0 "$vorn_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$vorn_pid" 2>/dev/null && fail "VORN is still running after File > Uscita"
wait "$vorn_pid" || fail "VORN exited with $?"
vorn_pid=
echo "e2e: joined $(stat -c %s "$work/joined.bin") bytes through the real window"
