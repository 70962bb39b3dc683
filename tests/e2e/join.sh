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

# The box that is up, as Ctrl+C copies it.
copy_box() {
  window Vorn
  xdotool key ctrl+c
  sleep 0.3
  xclip -o -selection clipboard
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
# The joined file's byte sum and CRC-32 as the tools say them.
sum_of() { printf '0x%08X (16 bit%s: 0x%04X)' "$1" "$2" "$(( $1 & 0xFFFF ))"; }
joined_sums() { # language
  local sum crc
  sum=$(perl -0777 -ne "print unpack('%32C*', \$_)" "$work/joined.bin")
  crc=$(crc32 "$work/joined.bin" | tr a-f A-F)
  if [[ $1 == it ]]; then
    printf 'Somma dei byte: %s\nCRC-32: %s' "$(sum_of "$sum" "")" "$crc"
  else
    printf 'Byte sum: %s\nCRC-32: %s' "$(sum_of "$sum" s)" "$crc"
  fi
}

start_vorn
xdotool key Tab Tab space          # OffEdit -> OnEdit -> "Sfoglia..." of the OFF row
pick Open "$work/off.bin"
to_main
xdotool key Tab space              # the ON row's "Sfoglia..."
pick Open "$work/long.bin"
check_box "the length-mismatch" "Il file ha una lunghezza diversa dal primo file selezionato" \
  "File OFF: 4.096 byte (4 KiB). File ON: 4.097 byte. Il file ON è più lungo di 1 byte."
to_main
xdotool key space                  # the ON row again, now with the right file
pick Open "$work/on.bin"
to_main
xdotool key Tab space              # "Unisci file"
pick "Save As" "$work/joined.bin"
window Vorn                        # the join has ended: its box is up
cat "$work/off.bin" "$work/on.bin" | cmp - "$work/joined.bin" || fail "the joined file is not OFF then ON"
check_box "the completion" "Operazione completata" "File unito: 8.192 byte (8 KiB)
Linea di indirizzo più alta: A12. Metà bassa, A12 a 0 (livello basso): il file OFF. Metà alta, A12 a 1 (livello alto): il file ON. L'interruttore deve portare A12 a livello basso quando è spento, e non lasciarla mai flottante.
Memorie di questa dimensione, ad esempio: 2764
$(joined_sums it)"

# The same in English, with the ON file the longer one once more.
rm "$work/joined.bin"
file_menu Down Right Return        # File > Lingue > English (United States)
to_main
xdotool key shift+Tab space        # "Browse..." of the ON row
pick Open "$work/long.bin"
check_box "the English length-mismatch" "The file has a different dimension compared with the selected file" \
  "OFF file: 4,096 bytes (4 KiB). ON file: 4,097 bytes. The ON file is longer by 1 byte."
to_main
xdotool key space
pick Open "$work/on.bin"
to_main
xdotool key Tab space              # "Join files"
pick "Save As" "$work/joined.bin"
window Vorn
check_box "the English completion" "Operation complete" "Joined file: 8,192 bytes (8 KiB)
Top address line: A12. Lower half, A12 at 0 (low): the OFF file. Upper half, A12 at 1 (high): the ON file. The switch must pull A12 low when it is off, and never leave it floating.
Chips of this size, for example: 2764
$(joined_sums en)"

file_menu Down Down Return         # File > Exit
ended
echo "e2e: joined $(stat -c %s "$work/joined.bin") bytes through the real window, in Italian and English"
