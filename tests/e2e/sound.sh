#!/usr/bin/env bash
# A length mismatch is heard: the real VORN under Xvfb plays its error sound
# into a PulseAudio server whose only sink is a null sink, and the sink's
# monitor is recorded. Skipped (77) where no sound server can start.
set -euo pipefail
vorn=${1:?usage: sound.sh PATH/TO/VORN}
source "$(dirname "$0")/lib.sh"
real_time_only "the error sound is recorded in real time"
as_nobody
skip() { echo "e2e: skipped: $*"; exit 77; }

command -v pulseaudio >/dev/null && command -v parec >/dev/null || skip "pulseaudio or parec is missing"
"${run_as[@]}" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no \
  --load=module-native-protocol-unix "--load=module-null-sink sink_name=vorn_null" \
  >"$work/pulse.log" 2>&1 &
pulse_pid=$!
trap 'kill "$pulse_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 50); do as_user pactl info >/dev/null 2>&1 && break; sleep 0.1; done
as_user pactl info >/dev/null 2>&1 || skip "the sound server did not start: $(tail -n 3 "$work/pulse.log")"
as_user pactl set-default-sink vorn_null

"${run_as[@]}" parec --device=vorn_null.monitor --raw --format=s16le --channels=1 --rate=8000 >"$work/heard.raw" &
parec_pid=$!
printf 'four' >"$work/a4"
printf 'seven!!' >"$work/c7"
start_vorn
sleep 0.5
quiet=$(stat -c %s "$work/heard.raw")
xdotool key Tab Tab space
pick Open "$work/a4"
to_main
xdotool key Tab space
pick Open "$work/c7"
window Vorn                                # the length-mismatch box; its sound started just before
sleep 1.5
xdotool key Return
gone Vorn
kill "$parec_pid" 2>/dev/null || true
wait "$parec_pid" 2>/dev/null || true
file_menu Down Down Return
ended

# The loudest sample once VORN was up; silence is 0.
peak=$(tail -c +$(( quiet + 1 )) "$work/heard.raw" | od -An -td2 -v -w2 |
  awk '{ v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { print m + 0 }')
(( peak > 1000 )) || fail "nothing was heard (peak $peak of 32767)"
echo "e2e: the length mismatch was heard (peak $peak of 32767)"
