#!/usr/bin/env bash
# Switches the real VORN to English from File > Lingue, checks what it
# remembers, restarts it and switches back to Italian.
set -euo pipefail
vorn=${1:?usage: languages.sh PATH/TO/VORN}
source "$(dirname "$0")/lib.sh"

start_vorn
[[ $(registry_value) == '"EXE"' ]] || fail "the first start did not save EXE"
file_menu Down Right Return        # File > Lingue > English (United States)
[[ $(registry_value) == '"ENU"' ]] || fail "the switch to English was not saved"
[[ -s $work/bin/VORN.ENU ]] || fail "no VORN.ENU beside the executable"
file_menu Down Down Return         # File > Exit
ended

start_vorn                         # comes up in English, and ends without a word
[[ $(registry_value) == '"ENU"' ]] || fail "the restart lost the choice"
file_menu Down Down Return         # File > Exit
ended
[[ -z $(vorn_said) ]] || fail "VORN started in English printed at its end: $(vorn_said)"

start_vorn
file_menu Down Right Down Return   # File > Languages > Italian
[[ $(registry_value) == '"EXE"' ]] || fail "the switch back to Italian was not saved"
[[ -s $work/bin/VORN.ENU ]] || fail "VORN.ENU was removed"
file_menu Down Down Return
ended
echo "e2e: switched languages and back through the real menu"
