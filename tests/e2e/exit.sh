#!/usr/bin/env bash
# File > Uscita while a join onto a medium that stopped answering was left
# with Escape half way through its writing, on both roads, on the tests' own
# FUSE file system (which has no unnamed files, so the save beside writes a
# named temporary file). VORN's windows go at once; once the medium answers,
# VORN puts right what it left before it ends: the output is old, and no
# temporary file or journal is left on the medium. Exits 77 where FUSE
# cannot mount.
set -euo pipefail
vorn=${1:?usage: exit.sh PATH/TO/VORN PATH/TO/vorn_faultfs}
faultfs=${2:?usage: exit.sh PATH/TO/VORN PATH/TO/vorn_faultfs}
here=$(dirname "$0")
source "$here/lib.sh"
real_time_only "the stick must stop answering while the join writes, timed for the real machine"

mkdir -p "$work/backing" "$work/stick"
head -c $((8 << 20)) /dev/urandom >"$work/off.bin"
head -c $((8 << 20)) /dev/urandom >"$work/on.bin"
stall=$work/stall
# About 8 MiB a second: the join's 16 MiB take two seconds to write.
mount_faultfs "$work/backing" "$work/stick" --stall-while "$stall" --rate $((8 << 20))

for road in beside "in place"; do
  rm -f "$work/backing/"*
  echo "old output" >"$work/backing/joined.bin"
  expected="joined.bin "
  if [[ $road == "in place" ]]; then
    ln "$work/backing/joined.bin" "$work/backing/second.bin"
    expected="joined.bin second.bin "
  fi
  start_vorn
  pick_sides "$work/off.bin" "$work/on.bin"
  xdotool key Tab space                   # "Unisci file", onto the stick
  pick "Save As" "$work/stick/joined.bin"
  window Vorn                             # the progress window: the writing has begun
  sleep 0.3
  touch "$stall"                          # the stick stops answering half way
  sleep 1
  xdotool key Escape
  gone Vorn
  to_main
  xdotool key F10
  sleep 0.5
  xdotool key Down Down Return            # File > Uscita
  for _ in $(seq 50); do
    [[ -z $(xdotool search --onlyvisible --pid "$vorn_pid" 2>/dev/null) ]] && break
    sleep 0.1
  done
  [[ -z $(xdotool search --onlyvisible --pid "$vorn_pid" 2>/dev/null) ]] || fail "$road: VORN's windows stayed after File > Uscita"
  rm -f "$stall"                          # the stick answers again
  for _ in $(seq 300); do kill -0 "$vorn_pid" 2>/dev/null || break; sleep 0.1; done
  ended
  left=$(ls -A "$work/backing" | sort | tr '\n' ' ')
  [[ $left == "$expected" ]] || fail "$road: left on the stick: $left"
  [[ $(cat "$work/backing/joined.bin") == "old output" ]] || fail "$road: the output is not its old self: $(head -c 64 "$work/backing/joined.bin" | od -c | head -n 2)"
done
echo "e2e: File > Uscita with a join left half way, beside and in place: the output old, nothing left on the stick"
