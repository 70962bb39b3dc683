#!/usr/bin/env bash
# VORN killed (kill -9) in the middle of a large join over an existing file,
# as a user who is not root, on both roads: the file is never left a mix.
# In place (a file with a second hard link) the next start puts the old
# content back and says so in a box; beside, nothing is left at all.
set -euo pipefail
vorn=${1:?usage: crash.sh PATH/TO/VORN}
source "$(dirname "$0")/lib.sh"
real_time_only "the kill must come while the join writes, timed for the real machine"
as_nobody

files=$work/files
mkdir -p "$files"
size=$(( 96 << 20 ))
head -c "$size" /dev/zero | tr '\0' a >"$files/off.bin"
head -c "$size" /dev/zero | tr '\0' b >"$files/on.bin"
head -c $(( 2 * size + 5 )) /dev/zero | tr '\0' o >"$work/old.bin"
chown -R nobody:nogroup "$files"
state=$HOME/.local/state/VORN

# The first byte of the output turns from the old content's to the OFF file's.
rewriting() { [[ $(head -c 1 "$1" 2>/dev/null) == a ]]; }
# VORN holds an unnamed file (the road beside writes into one).
writing_unnamed() { ls -l "/proc/$vorn_pid/fd" 2>/dev/null | grep -q '(deleted)'; }

# Loads both sides, starts the join onto $1, waits until `$2 $1` holds, kills VORN.
join_and_kill() {
  start_vorn
  pick_sides "$files/off.bin" "$files/on.bin"
  xdotool key Tab space
  window "Save As"
  xdotool key ctrl+a
  xdotool type --delay 5 "$1"
  xdotool key Return
  local i
  for i in $(seq 1000); do "$2" "$1" && break; sleep 0.01; done
  "$2" "$1" || fail "the join onto $1 was not caught in the middle"
  kill -9 "$vorn_pid"
  wait "$vorn_pid" 2>/dev/null || true
  vorn_pid=
  main=
}

# 1. In place: the file has a second name.
cp "$work/old.bin" "$files/joined.bin"
ln "$files/joined.bin" "$files/second-name.bin"
chown nobody:nogroup "$files/joined.bin"
join_and_kill "$files/joined.bin" rewriting
cmp -s "$work/old.bin" "$files/joined.bin" && fail "the kill came before the rewrite began"
[[ -n $(ls -A "$state" 2>/dev/null | grep -vxe key -e ended) ]] || fail "no journal was left by the kill"
start_vorn                                   # the next start restores, and says so first
answer_box
cmp "$work/old.bin" "$files/joined.bin" || fail "the interrupted in-place join was not restored"
cmp "$work/old.bin" "$files/second-name.bin" || fail "the second name was not restored"
[[ -z $(ls -A "$state" | grep -vxe key -e ended) ]] || fail "the journal was left behind: $(ls -A "$state" | grep -vxe key -e ended)"
file_menu Down Down Return
ended

# 2. In place again, and the records lost meanwhile (a state folder restored from a backup):
# the start has nothing to go by, but the journal beside the file is found as
# the file is chosen, played back first, and the box says so.
cp "$work/old.bin" "$files/joined.bin"
join_and_kill "$files/joined.bin" rewriting
cmp -s "$work/old.bin" "$files/joined.bin" && fail "the kill came before the rewrite began"
rm -f "$state"/*.record                     # the records lost; the journal key stays
start_vorn
sleep 1
[[ -z $(windows Vorn) ]] || fail "a box came up at a start with no record to go by"
xdotool key Tab Tab space
pick Open "$files/joined.bin"
# The journal is checked and played back (a progress window may say so),
# the file is read, and then the box comes.
for _ in $(seq 300); do cmp -s "$work/old.bin" "$files/joined.bin" && break; sleep 0.1; done
sleep 1
answer_box
cmp "$work/old.bin" "$files/joined.bin" || fail "the journal beside the file was not played back as it was chosen"
cmp "$work/old.bin" "$files/second-name.bin" || fail "the second name was not restored"
[[ -z $(ls -A "$files" | grep journal) ]] || fail "the journal was left beside the file"
file_menu Down Down Return
ended

# 3. Beside: one name, in a folder the user may write to.
rm "$files/second-name.bin"
cp "$work/old.bin" "$files/joined.bin"
chown nobody:nogroup "$files/joined.bin"
join_and_kill "$files/joined.bin" writing_unnamed
cmp "$work/old.bin" "$files/joined.bin" || fail "the interrupted join beside changed the file"
start_vorn
sleep 1
[[ -z $(windows Vorn) ]] || fail "a box came up after a crash that left nothing to restore"
file_menu Down Down Return
ended

leftover=$(ls -A "$files" | grep -vxE 'off.bin|on.bin|joined.bin' || true)
[[ -z $leftover ]] || fail "left in the folder: $leftover"

# 4. A disk that comes back another way: the join was killed on a stick that,
# plugged in again, gets another loop device and another folder (as a stick
# mounted under /media/USER/LABEL one day and LABEL1 the next).
if [[ $(id -u) -eq 0 ]] && command -v mkfs.ext4 >/dev/null; then
  stick=$work/STICK moved=$work/STICK1 other=
  mkdir -p "$stick" "$moved"
  unplug() {
    umount "$stick" 2>/dev/null || true
    umount "$moved" 2>/dev/null || true
    if [[ -n $other ]]; then losetup -d "$other" || true; other=; fi
  }
  trap 'unplug; cleanup' EXIT
  truncate -s 640M "$work/stick.img"
  mkfs.ext4 -q -F "$work/stick.img"
  mount -o loop "$work/stick.img" "$stick"
  cp "$work/old.bin" "$stick/joined.bin"
  ln "$stick/joined.bin" "$stick/second-name.bin"
  chown -R nobody:nogroup "$stick"
  join_and_kill "$stick/joined.bin" rewriting
  cmp -s "$work/old.bin" "$stick/joined.bin" && fail "the kill came before the rewrite began on the stick"
  umount "$stick"
  truncate -s 1M "$work/other.img"
  other=$(losetup --find --show "$work/other.img")   # another disk takes its loop device
  mount -o loop "$work/stick.img" "$moved"
  start_vorn
  answer_box
  cmp "$work/old.bin" "$moved/joined.bin" || fail "the join killed on the stick was not restored where the stick is now"
  cmp "$work/old.bin" "$moved/second-name.bin" || fail "the second name on the stick was not restored"
  leftover=$(ls -A "$moved" | grep -vxE 'joined.bin|second-name.bin|lost\+found' || true)
  [[ -z $leftover ]] || fail "left on the stick: $leftover"
  [[ -z $(ls -A "$state" | grep -vxe key -e ended) ]] || fail "a record was left: $(ls -A "$state" | grep -vxe key -e ended)"
  file_menu Down Down Return
  ended
  unplug
fi
echo "e2e: kill -9 in the middle of a join, in place and beside, and on a disk that comes back elsewhere: old content, whole, nothing left"
