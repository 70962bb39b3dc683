#!/usr/bin/env bash
# The user's files, through the real window and as a user who is not root:
# names are taken as typed, a FIFO is never replaced, and a file in a folder
# the user may not write to is replaced in place, every hard link with it.
set -euo pipefail
vorn=${1:?usage: files.sh PATH/TO/VORN}
source "$(dirname "$0")/lib.sh"
as_nobody

files=$work/files
mkdir -p "$files"
head -c 4096 /dev/urandom >"$files/qu\"o'te.bin"   # the OFF file: a quote in its name
head -c 10 /dev/urandom >"$files/o'te.bin"         # what Qt would have read it as
head -c 4096 /dev/urandom >"$files/on.bin"
echo "not to be touched" >"$files/b.bin"
mkfifo "$files/fifo"
mkdir -p "$work/readonly"
echo "old shared content" >"$work/readonly/shared.bin"
ln "$work/readonly/shared.bin" "$work/readonly/other-name.bin"
chown -R nobody:nogroup "$files" 2>/dev/null || true
chown nobody:nogroup "$work/readonly/shared.bin" 2>/dev/null || true
chmod 555 "$work/readonly"
expected=$work/expected.bin
cat "$files/qu\"o'te.bin" "$files/on.bin" >"$expected"

start_vorn
pick_sides "$files/qu\"o'te.bin" "$files/on.bin"
xdotool key Tab space                 # "Unisci file": a name with a quote
pick "Save As" "$files/x\"b.bin"
answer_box
cmp "$expected" "$files/x\"b.bin" || fail "the joined file is not the OFF file typed, then the ON file"
[[ $(cat "$files/b.bin") == "not to be touched" ]] || fail "b.bin was written"

to_main
xdotool key space                     # onto a FIFO: refused
pick "Save As" "$files/fifo"
answer_box
[[ -p $files/fifo ]] || fail "the FIFO was replaced"

to_main
xdotool key space                     # a file in a folder the user may not write to
pick "Save As" "$work/readonly/shared.bin"
answer_box
cmp "$expected" "$work/readonly/shared.bin" || fail "the file in the read-only folder was not replaced"
cmp "$expected" "$work/readonly/other-name.bin" || fail "the other hard link kept the old bytes"
[[ $(ls -A "$work/readonly" | wc -l) -eq 2 ]] || fail "something was left in the read-only folder"

file_menu Down Down Return
ended

# A registry file VORN cannot parse is kept aside, and a box says so before
# the window comes; the next start says nothing.
registry=$HOME/.config/VORN/HKEY_CURRENT_USER.reg
printf 'not a registry export\n' >"$registry"
"${run_as[@]}" "$vorn" >>"$work/vorn.log" 2>&1 &
vorn_pid=$!
window "Localizer Error"
xdotool key Return
main=$(xdotool search --sync --onlyvisible --name "^VORN\$" | head -n 1)
[[ $(cat "$registry.bad") == "not a registry export" ]] || fail "the unreadable registry file was not kept as .bad"
file_menu Down Down Return
ended
start_vorn
[[ -z $(windows "Localizer Error") ]] || fail "the moved registry file was told again"
file_menu Down Down Return
ended
echo "e2e: names as typed, FIFO kept, read-only folder written in place, registry file kept"
