#!/usr/bin/env bash
# The installed VORN as a user who has never run it meets it: the window comes
# up, a join goes through the file choosers, File > Uscita ends it, and nothing
# at all is said on standard output or error on the way.
set -euo pipefail
vorn=${1:-/usr/bin/VORN}
vorn_in_place=1
source "$(dirname "$0")/../e2e/lib.sh"

head -c 4096 /dev/urandom >"$work/off.bin"
head -c 4096 /dev/urandom >"$work/on.bin"
as_nobody
chmod 644 "$work/off.bin" "$work/on.bin"
mkdir -m 777 "$work/out"

start_vorn
xdotool key Tab Tab Return           # the OFF row's "Sfoglia..."
window Open
xdotool key Escape                   # a chooser cancelled
gone Open
to_main
xdotool key Return
pick Open "$work/off.bin"
to_main
xdotool key Tab Return               # the ON row's "Sfoglia..."
pick Open "$work/on.bin"
to_main
xdotool key Tab Return               # "Unisci file"
pick "Save As" "$work/out/joined.bin"
answer_box                           # "Operazione completata"
cat "$work/off.bin" "$work/on.bin" | cmp - "$work/out/joined.bin" || fail "the joined file is not OFF then ON"
to_main
xdotool key F10
sleep 0.5
xdotool key Down Down Return         # File > Uscita
ended
said=$(cat "$work/vorn.log")
[[ -z $said ]] || fail "VORN wrote during a normal run: $said"
echo "first-start: $vorn started, joined two files and ended, saying nothing"
