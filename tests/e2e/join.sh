#!/usr/bin/env bash
# Starts the real VORN in a real X server and does the road of a typical join
# as a user would: the OFF file, an ON file one byte too long (refused), the
# right ON file, the join; then checks the joined file byte for byte. Each
# box is copied with Ctrl+C as a user would, to read what it says of the
# lengths and of the joined file; then the same in English.
set -euo pipefail
vorn=${1:?usage: join.sh PATH/TO/VORN}
source "$(dirname "$0")/lib.sh"

head -c 4096 /dev/urandom >"$work/off.bin"
head -c 4096 /dev/urandom >"$work/on.bin"
head -c 4097 /dev/urandom >"$work/long.bin"

# The box that is up, as Ctrl+C copies it, once it says no figure is still
# being computed (it shows them as they come).
copy_box() {
  local got tries=0
  window Vorn
  while :; do
    xdotool key ctrl+c
    sleep 0.3
    got=$(xclip -o -selection clipboard)
    [[ $got == *"in calcolo"* || $got == *"being computed"* ]] && (( ++tries < 30 )) || break
  done
  printf '%s' "$got"
}
rule=---------------------------
expect_box() { # text, facts
  printf '%s\nVorn\n%s\n%s\n\n%s\n%s\nOK\n%s' "$rule" "$rule" "$1" "$2" "$rule" "$rule"
}
# Whether Italian groups a number of four digits ("4.096" or "4096") follows
# Qt's locale data, which changed between Debian 12 and 13: both are taken.
four_digits() { sed -E ':a; s/(^|[^0-9.,])([0-9])\.([0-9]{3})([^0-9.,]|$)/\1\2\3\4/; ta'; }
check_box() { # what, text, facts
  local got
  got=$(copy_box)
  [[ $(four_digits <<<"$got") == "$(expect_box "$2" "$3" | four_digits)" ]] || fail "$1 box says:
$got
instead of:
$(expect_box "$2" "$3")"
  xdotool key Return
  gone Vorn
}
# A file's figures as the tools give them: a box's rows under `heading`.
figures() { # file, language, heading, length, with SHA-1 (yes or no)
  local sum crc tab=$'\t' sums bits=bit label="Somma dei byte (checksum)"
  sum=$(perl -0777 -ne "print unpack('%32C*', \$_)" "$1")
  crc=$(crc32 "$1" | tr a-f A-F)
  [[ $2 == en ]] && { bits=bits; label="Byte sum (checksum)"; }
  sums=$(printf '0x%08X (16 %s: 0x%04X)' "$sum" "$bits" "$(( sum & 0xFFFF ))")
  printf '%s:\t%s\n%s:\t%s\nCRC-32:\t%s' "$3" "$4" "$label" "$sums" "$crc"
  [[ $5 == no ]] || printf '\nSHA-1:%s%s' "$tab" "$(sha1sum "$1" | cut -d' ' -f1)"
}
completion() { # language
  local off on joined chip
  if [[ $1 == it ]]; then
    joined=$(figures "$work/joined.bin" it "File unito" "8.192 byte (8 KiB)" no)
    off=$(figures "$work/off.bin" it "File OFF" "4.096 byte (4 KiB)" yes)
    on=$(figures "$work/on.bin" it "File ON" "4.096 byte (4 KiB)" yes)
    chip="Linea di indirizzo più alta:	A12 (piedino 2 del 2764, DIP-28)
A12 a 0 (livello basso):	File OFF
A12 a 1 (livello alto):	File ON
L'interruttore porta A12 a livello basso quando è spento. Non lasciarla mai flottante.
EPROM:	2764, 27C64
EEPROM:	28C64
In una memoria più grande, le linee sopra A12 vanno a un livello fisso. Oppure si ripete il file unito fino a riempirla: unirlo con sé stesso in VORN lo raddoppia."
  else
    joined=$(figures "$work/joined.bin" en "Joined file" "8,192 bytes (8 KiB)" no)
    off=$(figures "$work/off.bin" en "OFF file" "4,096 bytes (4 KiB)" yes)
    on=$(figures "$work/on.bin" en "ON file" "4,096 bytes (4 KiB)" yes)
    chip="Top address line:	A12 (pin 2 of the 2764, DIP-28)
A12 at 0 (low):	OFF file
A12 at 1 (high):	ON file
The switch pulls A12 low when it is off. Never leave it floating.
EPROM:	2764, 27C64
EEPROM:	28C64
In a larger chip, tie the lines above A12 to a fixed level. Or repeat the joined file to fill it: joining it with itself in VORN doubles it."
  fi
  printf '%s\n%s\n\n%s\n\n%s' "$joined" "$chip" "$off" "$on"
}

start_vorn
xdotool key Tab Tab space          # OffEdit -> OnEdit -> "Sfoglia..." of the OFF row
pick Open "$work/off.bin"
to_main
xdotool key Tab space              # the ON row's "Sfoglia..."
pick Open "$work/long.bin"
check_box "the length-mismatch" "Il file ha una lunghezza diversa dal primo file selezionato" \
  "File OFF:	4.096 byte (4 KiB)
File ON:	4.097 byte
Il file ON ha 1 byte in più."
to_main
xdotool key space                  # the ON row again, now with the right file
pick Open "$work/on.bin"
to_main
xdotool key Tab space              # "Unisci file"
pick "Save As" "$work/joined.bin"
window Vorn                        # the join has ended: its box is up
cat "$work/off.bin" "$work/on.bin" | cmp - "$work/joined.bin" || fail "the joined file is not OFF then ON"
check_box "the completion" "Operazione completata" "$(completion it)"

# The same in English, with the ON file the longer one once more.
rm "$work/joined.bin"
file_menu Down Right Return        # File > Lingue > English (United States)
to_main
xdotool key shift+Tab space        # "Browse..." of the ON row
pick Open "$work/long.bin"
check_box "the English length-mismatch" "The file has a different dimension compared with the selected file" \
  "OFF file:	4,096 bytes (4 KiB)
ON file:	4,097 bytes
The ON file is 1 byte longer."
to_main
xdotool key space
pick Open "$work/on.bin"
to_main
xdotool key Tab space              # "Join files"
pick "Save As" "$work/joined.bin"
window Vorn
check_box "the English completion" "Operation complete" "$(completion en)"

file_menu Down Down Return         # File > Exit
ended
echo "e2e: joined $(stat -c %s "$work/joined.bin") bytes through the real window, in Italian and English"
