#!/usr/bin/env bash
# The real VORN in a real X server with a medium that stops answering (the
# tests' own FUSE file system, stalled on purpose): a load and a join onto it
# are left with Escape, the window answers the window manager throughout,
# and once the medium answers again the output is old and nothing is left on
# it. Then File > Uscita while a load is stuck: every window goes at once,
# and VORN ends once its stuck call returns. Exits 77 where FUSE cannot mount.
set -euo pipefail
vorn=${1:?usage: stuck.sh PATH/TO/VORN PATH/TO/vorn_faultfs}
faultfs=${2:?usage: stuck.sh PATH/TO/VORN PATH/TO/vorn_faultfs}
here=$(dirname "$0")
source "$here/lib.sh"
real_time_only "how soon the window answers and leaves a stuck medium is measured in real time"

mkdir -p "$work/backing" "$work/stick"
head -c $((8 << 20)) /dev/urandom >"$work/backing/stuck.bin"
echo "old output" >"$work/backing/joined.bin"
head -c 4096 /dev/urandom >"$work/off.bin"
head -c 4096 /dev/urandom >"$work/on.bin"
stall=$work/stall
mount_faultfs "$work/backing" "$work/stick" --stall-while "$stall"

# Escape, then how long until the progress window is gone (ms).
leave() {
  local start=$(date +%s%N)
  xdotool key Escape
  gone Vorn
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}

start_vorn
xdotool key Tab Tab space                 # the OFF row's "Sfoglia..."
pick Open "$work/off.bin"
to_main
xdotool key Tab space                     # the ON row's "Sfoglia..."
pick Open "$work/on.bin"

touch "$stall"                            # the stick stops answering
to_main
xdotool key shift+Tab space               # the OFF row again: a file on the stick
pick Open "$work/stick/stuck.bin"
window Vorn                               # the progress window
progress=$(windows Vorn | tail -n 1)
said=$(/usr/bin/python3 "$here/ping.py" "$main" "$progress" 3.5) || fail "the main window stopped answering pings: $said"
read -r slowest _ <<<"$said"
took=$(leave)
(( took < 1500 )) || fail "the stuck load kept its window $took ms after Escape"

to_main
xdotool key Tab Tab space                 # "Unisci file", onto the stick
pick "Save As" "$work/stick/joined.bin"
window Vorn
sleep 1
took_join=$(leave)
(( took_join < 1500 )) || fail "the stuck join kept its window $took_join ms after Escape"
said=$(/usr/bin/python3 "$here/ping.py" "$main" "$main" 1) || fail "the main window does not answer after the join was left"

rm -f "$stall"                            # the stick answers again: the left work cleans up
# The left work has ended when no thread of VORN waits on the stick and VORN
# holds no file there: only then is what the stick holds the outcome (a join
# left while it waited to create its temporary file creates it once the
# stick answers, then removes it). How long that takes is the machine's
# business (the sanitizers' build on a busy machine is slow): the bound is
# only there to fail with words before CTest's timeout.
on_the_stick() {
  local task
  for task in /proc/"$vorn_pid"/task/*; do
    [[ $(cat "$task/wchan" 2>/dev/null) == request_wait_answer ]] && return 0
  done
  ls -l /proc/"$vorn_pid"/fd 2>/dev/null | grep -qF -- "-> $work/stick" # a file, or the folder a save pinned
}
for _ in $(seq 1200); do
  on_the_stick || break
  sleep 0.1
done
on_the_stick && fail "VORN still waits on the stick or holds a file there 120 s after it answered"
left=$(ls -A "$work/backing" | sort | tr '\n' ' ')
[[ $left == "joined.bin stuck.bin " ]] || fail "left on the stick once it answered and VORN had let go of it: $left"
[[ $(cat "$work/backing/joined.bin") == "old output" ]] || fail "the old output was not kept"

# The side chosen before the stuck load is still there: a join elsewhere.
to_main
xdotool key space
pick "Save As" "$work/joined.bin"
answer_box
cat "$work/off.bin" "$work/on.bin" | cmp - "$work/joined.bin" || fail "the sides chosen before were not kept"

# File > Uscita while a load is stuck: the windows go, VORN ends as soon as
# the kernel lets it.
touch "$stall"
to_main
xdotool key shift+Tab shift+Tab space     # the OFF row's "Sfoglia..."
pick Open "$work/stick/stuck.bin"
window Vorn
leave >/dev/null
to_main
xdotool key F10
sleep 0.5
xdotool key Down Down Return              # File > Uscita
# Every window goes at once; the process itself ends when the kernel lets
# it, which is once the stick answers (its thread waits in the kernel).
for _ in $(seq 50); do
  [[ -z $(xdotool search --onlyvisible --pid "$vorn_pid" 2>/dev/null) ]] && break
  sleep 0.1
done
[[ -z $(xdotool search --onlyvisible --pid "$vorn_pid" 2>/dev/null) ]] || fail "VORN's windows stayed after File > Uscita"
rm -f "$stall"
ended
# The FUSE server hears of the files VORN had open a moment after it ends.
for _ in $(seq 30); do
  left=$(ls -A "$work/backing" | sort | tr '\n' ' ')
  [[ $left == "joined.bin stuck.bin " ]] && break
  sleep 0.1
done
[[ $left == "joined.bin stuck.bin " ]] || fail "left on the stick once VORN had ended: $left"
echo "e2e: pings within $slowest ms on a stuck medium; Escape left a stuck load in $took ms and a stuck join in $took_join ms; old output kept; Uscita ended VORN"
