#!/usr/bin/env bash
# Reads the sides' tooltips of the real VORN through the accessibility tree,
# as a screen reader does, in Italian, after a switch to English and after
# one back: each figure as crc32, sha1sum and a perl byte sum give it, in
# the digit grouping of the language in force at once (a side of 32 KiB,
# an erased 27256, has five digits). Runs on an accessibility bus of its own.
set -euo pipefail
vorn=${1:?usage: tooltips.sh PATH/TO/VORN}
[[ -n ${VORN_OWN_BUS:-} ]] || VORN_OWN_BUS=1 exec dbus-run-session -- "$0" "$@"
source "$(dirname "$0")/lib.sh"
here=$(dirname "$0")

head -c 32768 /dev/zero | tr '\0' '\377' >"$work/off.bin"
head -c 32768 /dev/urandom >"$work/on.bin"
/usr/libexec/at-spi-bus-launcher --launch-immediately >>"$work/atspi.log" 2>&1 &
bus_pid=$!
trap 'kill "$bus_pid" 2>/dev/null || true; cleanup' EXIT
vorn_env=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)

# A side's tooltip as the tools give its figures.
tooltip() { # file, language
  local sum length=32.768 byte=byte bits=bit label="Somma dei byte (checksum)" name=Lunghezza
  sum=$(perl -0777 -ne "print unpack('%32C*', \$_)" "$1")
  [[ $2 == en ]] && { length=32,768 byte=bytes bits=bits label="Byte sum (checksum)" name=Length; }
  printf '%s: %s %s (32 KiB)\\n%s: 0x%08X (16 %s: 0x%04X)\\nCRC-32: %s\\nSHA-1: %s' "$name" "$length" "$byte" \
    "$label" "$sum" "$bits" "$(( sum & 0xFFFF ))" "$(crc32 "$1" | tr a-f A-F)" "$(sha1sum "$1" | cut -d' ' -f1)"
}
# What the tree says of the edit box named $1, once no figure is still computed.
described() {
  local said
  for _ in $(seq "$(tries 50)"); do
    said=$("$here/descriptions.py" | grep -F "$1"$'\t' | cut -f2- || true)
    [[ -n $said && $said != *"in calcolo"* && $said != *"being computed"* ]] && break
    sleep 0.2
  done
  printf '%s' "$said"
}
check() { # language, OFF row's name, ON row's name
  local got
  for side in "off:$2" "on:$3"; do
    got=$(described "${side#*:}")
    [[ $got == "$(tooltip "$work/${side%%:*}.bin" "$1")" ]] || fail "the ${side%%:*} row's tooltip reads, in $1:
$got
instead of:
$(tooltip "$work/${side%%:*}.bin" "$1")"
  done
}

start_vorn
xdotool key Tab Tab space          # the OFF row's "Sfoglia..."
pick Open "$work/off.bin"
to_main
xdotool key Tab space              # the ON row's
pick Open "$work/on.bin"
to_main
check it "File da usare con l'interruttore spento" "File da usare con l'interruttore acceso"
file_menu Down Right Return        # File > Lingue > English (United States)
to_main
check en "File to use while switch is turned off" "File to use while switch is turned on"
file_menu Down Right Down Return   # File > Languages > Italian
to_main
check it "File da usare con l'interruttore spento" "File da usare con l'interruttore acceso"
file_menu Down Down Return         # File > Uscita
ended
echo "e2e: the sides' tooltips read through the accessibility tree in Italian, English and Italian again"
