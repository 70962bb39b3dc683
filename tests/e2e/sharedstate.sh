#!/usr/bin/env bash
# The real VORN run by a user (nobody) whose XDG_STATE_HOME lies in a folder
# another user (daemon) owns, who has planted there a FIFO and a link to the
# first user's private file as records, a FIFO as a note and a link as the
# key. VORN says once that the state folder is not the user's alone, joins
# two files into one with a second name (a save in place), and ends at
# File > Uscita: nothing of the other user's is waited on, followed, used or
# written to. Exits 77 where it cannot run as two users (not root).
set -euo pipefail
vorn=${1:?usage: sharedstate.sh PATH/TO/VORN}
source "$(dirname "$0")/lib.sh"
if [[ $(id -u) -ne 0 ]]; then
  echo "e2e: two users need root"
  exit 77
fi
as_nobody

shared=$work/shared
state=$shared/state/VORN
mkdir -p "$shared"
chown daemon:daemon "$shared"
echo "private" >"$HOME/private.bin"
head -c 4096 /dev/urandom >"$HOME/off.bin"
head -c 4096 /dev/urandom >"$HOME/on.bin"
echo "old output" >"$HOME/joined.bin"
ln "$HOME/joined.bin" "$HOME/second.bin"
chown nobody:nogroup "$HOME"/*.bin
chmod 600 "$HOME/private.bin"
setpriv --reuid=daemon --regid=daemon --clear-groups -- sh -c '
  mkdir -p "$1" && cd "$1" && mkfifo a.record c.temporary && ln -s "$2" b.record && ln -s his-key key
' planter "$state" "$HOME/private.bin" || fail "the other user could not plant his entries"
planted=$(ls -A "$state")

vorn_env=(XDG_STATE_HOME="$shared/state")
start_vorn
answer_box                              # the state folder is not the user's alone
to_main
pick_sides "$HOME/off.bin" "$HOME/on.bin"
xdotool key Tab space                   # "Unisci file", over the file with two names
pick "Save As" "$HOME/joined.bin"
answer_box                              # done
cat "$HOME/off.bin" "$HOME/on.bin" | cmp - "$HOME/second.bin" || fail "the file was not saved in place"
[[ -z $(windows Vorn) ]] || fail "a second box came"
to_main
file_menu Down Down Return              # File > Uscita
ended
[[ $(cat "$HOME/private.bin") == "private" ]] || fail "the private file changed"
[[ $(ls -A "$state") == "$planted" ]] || fail "VORN wrote in the other user's folder: $(ls -A "$state" | tr '\n' ' ')"
! compgen -G "$HOME/.vorn-*" >/dev/null || fail "VORN left beside the file: $(compgen -G "$HOME/.vorn-*")"
echo "e2e: a state folder another user owns is told once and not believed; a save in place and File > Uscita go on"
