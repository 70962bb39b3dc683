#!/usr/bin/env bash
# Drops files on the real VORN's rows from another program, as from a file
# manager, then joins them; checks the joined file byte for byte.
set -euo pipefail
vorn=${1:?usage: drop.sh PATH/TO/VORN PATH/TO/vorn_dragsource}
dragsource=${2:?usage: drop.sh PATH/TO/VORN PATH/TO/vorn_dragsource}
source "$(dirname "$0")/lib.sh"

head -c 3000 /dev/urandom >"$work/off.bin"
head -c 3000 /dev/urandom >"$work/on.bin"

# Drags a file from a source window at 600,400 to the point X,Y of VORN's window.
drag_to() {
  "$dragsource" 600 400 "$1" >>"$work/vorn.log" 2>&1 &
  local pid=$! src=
  for _ in $(seq 100); do
    src=$(xdotool search --onlyvisible --name '^dragsource$' 2>/dev/null | head -n 1) && [[ -n $src ]] && break
    sleep 0.1
  done
  [[ -n $src ]] || fail "the drag source did not come up"
  sleep 0.3
  xdotool mousemove --window "$src" 40 20 mousedown 1
  sleep 0.2
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --window "$main" $(( $2 + (600 - $2) * (8 - step) / 8 )) $(( $3 + (400 - $3) * (8 - step) / 8 ))
    sleep 0.1
  done
  xdotool mousemove --window "$main" "$2" "$3"
  sleep 0.3
  xdotool mouseup 1
  sleep 0.5
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

start_vorn
menu=$(( $(xdotool getwindowgeometry "$main" | awk '/Geometry/{split($2,a,"x"); print a[2]}') - 180 ))
drag_to "$work/off.bin" 200 $(( menu + 43 ))   # the OFF row's box
drag_to "$work/on.bin" 40 $(( menu + 100 ))    # the ON row's picture
xdotool mousemove --window "$main" 212 $(( menu + 150 )) click 1   # "Unisci file"
pick "Save As" "$work/joined.bin"
answer_box
cat "$work/off.bin" "$work/on.bin" | cmp - "$work/joined.bin" || fail "the joined file is not OFF then ON"
file_menu Down Down Return
ended
echo "e2e: joined two files dropped on the real window"
