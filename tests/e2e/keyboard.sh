#!/usr/bin/env bash
# The real VORN driven by the keyboard alone: both rows, a refused ON file,
# the join and its boxes with Return, then File > Lingue with Alt+F and the
# window closed with F10, as a user without a mouse would.
set -euo pipefail
vorn=${1:?usage: keyboard.sh PATH/TO/VORN}
source "$(dirname "$0")/lib.sh"

head -c 4096 /dev/urandom >"$work/off.bin"
head -c 4096 /dev/urandom >"$work/on.bin"
head -c 1000 /dev/urandom >"$work/short.bin"

# The icon sizes a window offers the window manager (_NET_WM_ICON).
icon_sizes() { xprop -len 1000000 -id "$1" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | grep -o '^Icon ([0-9]*' | grep -o '[0-9]*' | sort -n | tr '\n' ' '; }
every_size="16 24 32 48 64 128 256 "

start_vorn
[[ $(icon_sizes "$main") == "$every_size" ]] || fail "the main window offers icons of $(icon_sizes "$main")"
xdotool key Tab Tab Return           # OffEdit -> OnEdit -> the OFF row's "Sfoglia...", pressed with Return
pick Open "$work/off.bin"
to_main
xdotool key Tab Return               # the ON row's "Sfoglia..."
pick Open "$work/short.bin"
window Vorn                          # the length-mismatch box, with VORN's icon
box=$(windows Vorn | tail -n 1)
[[ $(icon_sizes "$box") == "$every_size" ]] || fail "the length-mismatch box offers icons of $(icon_sizes "$box")"
answer_box
to_main
xdotool key Return                   # the ON row again
pick Open "$work/on.bin"
to_main
xdotool key Tab Return               # "Unisci file"
pick "Save As" "$work/joined.bin"
answer_box                           # "Operazione completata"
cat "$work/off.bin" "$work/on.bin" | cmp - "$work/joined.bin" || fail "the joined file is not OFF then ON"

to_main
xdotool key Tab alt+f                # with the focus in a box: Alt+F opens File, types nothing
sleep 0.5
xdotool key Down Right Return        # File > Lingue > English (United States)
sleep 0.5
[[ $(registry_value) == '"ENU"' ]] || fail "the switch to English by keyboard was not saved"
to_main
xdotool key F10                      # F10 opens the menu bar
sleep 0.5
xdotool key Down Down Return         # File > Exit
ended
echo "e2e: a whole join and a language switch with the keyboard alone"
