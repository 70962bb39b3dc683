#!/usr/bin/env bash
# The real VORN in a real X server loads a 64 MiB side from a slow medium
# (the tests' own FUSE file system at 8 MB/s): the progress window comes up
# and its bar moves, the main window answers the window manager's pings
# within 100 ms all the while, and Escape stops the load, leaving the side
# chosen before; so does Escape pressed at once, before the progress window
# shows. Exits 77 where FUSE cannot mount.
set -euo pipefail
vorn=${1:?usage: progress.sh PATH/TO/VORN PATH/TO/vorn_faultfs}
faultfs=${2:?usage: progress.sh PATH/TO/VORN PATH/TO/vorn_faultfs}
here=$(dirname "$0")
source "$here/lib.sh"
real_time_only "how soon the window answers during a slow load is measured in real time"

mkdir -p "$work/backing" "$work/slow"
head -c $((64 << 20)) /dev/urandom >"$work/backing/slow.bin"
head -c 4096 /dev/urandom >"$work/previous.bin"
head -c 4096 /dev/urandom >"$work/on.bin"
mount_faultfs "$work/backing" "$work/slow" --rate $((8 << 20))

start_vorn
xdotool key Tab Tab space          # the OFF row's "Sfoglia..."
pick Open "$work/previous.bin"
to_main
xdotool key space                  # the OFF row again (its button has the focus): the slow file
pick Open "$work/slow/slow.bin"

window Vorn                        # the progress window, after half a second
progress=$(windows Vorn | tail -n 1)
said=$(/usr/bin/python3 "$here/ping.py" "$main" "$progress" 3) || fail "the main window stopped answering pings: $said"
read -r slowest pictures <<<"$said"
awk -v s="$slowest" 'BEGIN { exit !(s < 100) }' || fail "a ping took $slowest ms"
(( pictures >= 2 )) || fail "the progress window did not change in 3 s"

xdotool key Escape                 # stops the load
gone Vorn

# Escape at once, in the main window, before the progress window shows: the
# load stops all the same. (On a machine so busy that the window came first,
# Escape goes to it, and the test says so.)
to_main
xdotool key space                  # the OFF row again: the slow file once more
pick Open "$work/slow/slow.bin"
xdotool windowfocus --sync "$main" >/dev/null 2>&1 || true
early=yes
if [[ -n $(windows Vorn) ]]; then
  early=no
  window Vorn
fi
xdotool key Escape
sleep 1.5                          # the window would be up by now, had the load gone on
[[ -z $(windows Vorn) ]] || fail "the load went on after Escape (pressed before its window showed: $early)"
to_main
xdotool key Tab space              # the ON row's "Sfoglia..."
pick Open "$work/on.bin"
to_main
xdotool key Tab space              # "Unisci file"
pick "Save As" "$work/joined.bin"
answer_box                         # "Operazione completata"
cat "$work/previous.bin" "$work/on.bin" | cmp - "$work/joined.bin" || fail "the side chosen before the cancelled load was not kept"

file_menu Down Down Return         # File > Uscita
ended
echo "e2e: pings answered within $slowest ms during a slow load; Escape kept the previous side, also before the window showed: $early"
