#!/usr/bin/env bash
# The real VORN under a light and a dark desktop palette
# (Qt's GTK 3 platform theme with Adwaita and Adwaita:dark; a high-contrast
# palette is tried in tst_mainwindow, GTK 3 here carries none of its own):
# the window keeps its sky blue, and both row labels read on it with a
# contrast of 4.5 to 1 at least, measured from the pixels the X server shows.
set -euo pipefail
vorn=${1:?usage: palettes.sh PATH/TO/VORN PATH/TO/vorn_contrast}
contrast=${2:?usage: palettes.sh PATH/TO/VORN PATH/TO/vorn_contrast}
source "$(dirname "$0")/lib.sh"

[[ -n $(find /usr/lib -path '*platformthemes/libqgtk3.so' 2>/dev/null | head -n 1) ]] \
  || { echo "e2e: skipped: Qt's GTK 3 platform theme is not installed"; exit 77; }

geometry() { xdotool getwindowgeometry --shell "$1"; }
for theme in Adwaita Adwaita:dark; do
  vorn_env=(QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME="$theme")
  start_vorn
  eval "$(geometry "$main")"
  scale=$(( WIDTH * 1000 / 434 ))                  # the client area is 434 x 180, scaled
  top=$(( HEIGHT - 180 * scale / 1000 ))
  sky=$("$contrast" "$main" $(( WIDTH - 5 )) $(( HEIGHT - 5 )) 1 1 166 202 240)
  [[ $sky == 1.00 ]] || fail "$theme: the window is not sky blue"
  for label_y in 10 70; do                          # Label1 and Label2: 217 x 17 at x 72
    measured=$("$contrast" "$main" $(( 72 * scale / 1000 )) $(( top + label_y * scale / 1000 )) \
                 $(( 217 * scale / 1000 )) $(( 17 * scale / 1000 )) 166 202 240)
    awk -v c="$measured" 'BEGIN { exit !(c >= 4.5) }' \
      || fail "$theme: the label at $label_y reads at $measured to 1 on the sky blue"
    echo "e2e: $theme, label at $label_y: contrast $measured to 1"
  done
  file_menu Down Down Return
  ended
done
vorn_env=()
