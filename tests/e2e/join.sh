#!/usr/bin/env bash
# Starts the real VORN in a real X server and does the road of a typical join
# as a user would: the OFF file, an ON file of the wrong length (refused), the
# right ON file, the join; then checks the joined file byte for byte.
set -euo pipefail
vorn=${1:?usage: join.sh PATH/TO/VORN}
source "$(dirname "$0")/lib.sh"

head -c 4096 /dev/urandom >"$work/off.bin"
head -c 4096 /dev/urandom >"$work/on.bin"
head -c 1000 /dev/urandom >"$work/short.bin"

start_vorn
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

file_menu Down Down Return         # File > Uscita
ended
echo "e2e: joined $(stat -c %s "$work/joined.bin") bytes through the real window"
