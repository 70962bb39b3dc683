#!/usr/bin/env bash
# The real VORN in a real X server starts with an interrupted save pending
# whose disk (the tests' own FUSE file system) is not plugged in, while
# another disk of the same source answers nothing at all: the window is
# drawn at once and answers the window manager's pings within 100 ms, no box
# comes, the record waits, and File > Uscita takes the window away at once
# (VORN ends once the kernel lets go of its look at that disk). With the disk
# back, the next start puts the save right and says so. Exits 77 where FUSE
# cannot mount.
set -euo pipefail
vorn=${1:?usage: hungmount.sh PATH/TO/VORN PATH/TO/vorn_faultfs PATH/TO/vorn_interrupt}
faultfs=${2:?usage: hungmount.sh PATH/TO/VORN PATH/TO/vorn_faultfs PATH/TO/vorn_interrupt}
interrupt=${3:?usage: hungmount.sh PATH/TO/VORN PATH/TO/vorn_faultfs PATH/TO/vorn_interrupt}
here=$(dirname "$0")
source "$here/lib.sh"

state=${XDG_STATE_HOME:-$HOME/.local/state}/VORN
source_name=vorn-e2e-$$
hang=$work/hang
mkdir -p "$work/disk" "$work/other" "$work/mnt-disk" "$work/mnt-other"
head -c 100000 /dev/urandom >"$work/old.bin"
cp "$work/old.bin" "$work/disk/image.bin"
records() { ls -A "$state" 2>/dev/null | grep -c '\.record$' || true; }

# A save interrupted on the disk, which is then unplugged.
mount_faultfs "$work/disk" "$work/mnt-disk" --fsname "$source_name"
"$interrupt" "$work/mnt-disk/image.bin" || fail "no save could be left interrupted"
cmp -s "$work/old.bin" "$work/disk/image.bin" && fail "the save was not left half done"
[[ $(records) -eq 1 ]] || fail "no record of the interrupted save: $(ls -A "$state")"
fusermount3 -u "$work/mnt-disk"

# Another disk from the same source, answering nothing.
mount_faultfs "$work/other" "$work/mnt-other" --fsname "$source_name" --hang-while "$hang"
touch "$hang"
start_vorn
said=$(/usr/bin/python3 "$here/ping.py" "$main" "$main" 4) || fail "the main window did not answer pings while a disk hung: $said"
read -r slowest _ <<<"$said"
awk -v s="$slowest" 'BEGIN { exit !(s < 100) }' || fail "a ping took $slowest ms while a disk hung"
# Drawn: the window's own sky blue is on the screen.
/usr/bin/python3 - "$main" <<'PY' || fail "the main window was not drawn while a disk hung"
import sys
from Xlib import X, display
window = display.Display().create_resource_object("window", int(sys.argv[1], 0))
g = window.get_geometry()
data = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
sky = (240, 202, 166)  # blue, green, red
sys.exit(0 if any(all(abs(data[i + k] - sky[k]) <= 8 for k in range(3)) for i in range(0, len(data), 4)) else 1)
PY
[[ -z $(windows Vorn) ]] || fail "a box came up though nothing was put right"
[[ $(records) -eq 1 ]] || fail "the record of the save on the absent disk was not kept: $(ls -A "$state")"
file_menu Down Down Return                # File > Uscita
for _ in $(seq 50); do
  [[ -z $(xdotool search --onlyvisible --pid "$vorn_pid" 2>/dev/null) ]] && break
  sleep 0.1
done
[[ -z $(xdotool search --onlyvisible --pid "$vorn_pid" 2>/dev/null) ]] || fail "VORN's windows stayed after File > Uscita"
rm -f "$hang"
ended
[[ $(records) -eq 1 ]] || fail "the record was not kept after VORN ended: $(ls -A "$state")"

# The disk is back, under another folder, beside the other one.
mkdir -p "$work/mnt-disk-again"
mount_faultfs "$work/disk" "$work/mnt-disk-again" --fsname "$source_name"
start_vorn
answer_box                                # the save was put right
cmp "$work/old.bin" "$work/disk/image.bin" || fail "the interrupted save was not put right"
[[ $(records) -eq 0 ]] || fail "the record was left: $(ls -A "$state")"
[[ $(ls -A "$work/disk") == image.bin ]] || fail "left on the disk: $(ls -A "$work/disk")"
file_menu Down Down Return
ended
echo "e2e: pings within $slowest ms at a start with a hung disk; the record kept, then played back with its disk"
