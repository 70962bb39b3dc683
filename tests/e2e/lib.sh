# Shared by VORN's end-to-end tests: a private X server, a private home, a
# copy of VORN in a folder of its own, and the few moves a user makes.
# shellcheck shell=bash

# Under emulation everything takes several times as long: the waits below
# for something to come (a window, a mount, VORN's end) are stretched by
# VORN_TEST_TIMEOUT_SCALE (make test TEST_TIMEOUT_SCALE=...).
tries() { echo $(( $1 * ${VORN_TEST_TIMEOUT_SCALE:-1} )); }
# What a test measures in real time (how soon VORN answers a ping, leaves
# on Escape, shows its progress window) says nothing of VORN where the whole
# machine runs ten times slower: such a test, or part, skips there.
emulated() { (( ${VORN_TEST_TIMEOUT_SCALE:-1} > 1 )); }
real_time_only() {
  emulated || return 0
  echo "e2e: skipped under emulation, where everything runs about ${VORN_TEST_TIMEOUT_SCALE}x slower: $1"
  exit 77
}

work=$(mktemp -d)
xvfb_pid=
vorn_pid=
cleanup() {
  [[ -n $vorn_pid ]] && kill "$vorn_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e: $*" >&2; exit 1; }

# A build under the sanitizers does everything several times slower, and
# ends slower still (the leak checker reads the whole heap first): the waits
# for VORN's own doing stretch by this much there.
slower=1
[[ $(ldd "$vorn" 2>/dev/null) == */libasan.* ]] && slower=5

# A display of our own, whichever number is free. On a busy machine another
# X server may take the number Xvfb picked at the same moment, and Xvfb then
# gives up at once: it is started again, a few times, before the test fails
# with what the X server said.
start_xvfb() {
  local attempt fd
  for attempt in 1 2 3 4 5; do
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >>"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    display=
    for _ in $(seq "$(tries 300)"); do
      read -r -t 0.1 -u "$fd" display && break || true
      kill -0 "$xvfb_pid" 2>/dev/null || break
    done
    exec {fd}>&-
    [[ -n $display ]] && return 0
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    echo "--- attempt $attempt failed" >>"$work/xvfb.log"
    sleep "$attempt"
  done
  echo "e2e: the X server's own words:" >&2
  cat "$work/xvfb.log" >&2
  fail "Xvfb did not start"
}
start_xvfb
export DISPLAY=:$display
unset QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP XDG_CONFIG_HOME
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# VORN runs from a folder of its own, where it may write its language module;
# a test of an installed VORN sets vorn_in_place=1 to run it where it lies.
if [[ ${vorn_in_place:-0} != 1 ]]; then
  mkdir -p "$work/bin"
  cp "$vorn" "$work/bin/VORN"
  vorn=$work/bin/VORN
fi

# A test that runs VORN as a user who is not root calls as_nobody first
# (when the tests run as root; otherwise they already run as such a user).
run_as=()
as_nobody() {
  [[ $(id -u) -eq 0 ]] || return 0
  chmod 755 "$work"
  chown -R nobody:nogroup "$HOME" "$XDG_RUNTIME_DIR"
  # From its home, as a desktop starts it: where the tests run (a build under
  # /root) may be a folder it cannot read, which its file chooser would open.
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups -- env -C "$HOME")
  # VORN where it lies may be out of that user's reach: a build in a clone
  # under /root (mode 700). It then runs from a copy in the test's own folder,
  # with its English module beside it as it had one, and the test says so.
  if ! "${run_as[@]}" test -x "$vorn"; then
    local real
    real=$(readlink -f "$vorn")
    mkdir -p "$work/bin"
    cp "$real" "$work/bin/VORN"
    [[ ! -e ${real%/*}/VORN.ENU ]] || cp "${real%/*}/VORN.ENU" "$work/bin/VORN.ENU"
    chmod -R a+rX "$work/bin"
    echo "e2e: the user nobody cannot run $vorn where it lies: running a copy of it in $work/bin"
    vorn=$work/bin/VORN
    "${run_as[@]}" test -x "$vorn" || fail "the user nobody cannot run $vorn either"
  fi
}
# Runs a command as the user VORN runs as.
as_user() { "${run_as[@]}" "$@"; }

# Window titles are matched without regard to case by xdotool, so the main
# window ("VORN") is told from the message boxes ("Vorn") by its id.
main=
windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${main:-none}" || true; }
# Waits for a window titled $1 (other than the main one), gives it the keyboard.
window() {
  local id=
  for _ in $(seq "$(tries 100)"); do
    id=$(windows "$1" | tail -n 1)
    [[ -n $id ]] && break
    sleep 0.1
  done
  [[ -n $id ]] || fail "no window titled $1"
  xdotool windowfocus --sync "$id" >/dev/null 2>&1 || true
  sleep 0.3
}
gone() {
  for _ in $(seq "$(tries 100)"); do
    [[ -z $(windows "$1") ]] && return 0
    sleep 0.1
  done
  fail "window $1 did not close"
}
to_main() {
  xdotool windowfocus --sync "$main" >/dev/null 2>&1 || true
  sleep 0.3
}
# Types a path into the file dialog that is up, and confirms it.
pick() {
  window "$1"
  xdotool key ctrl+a
  xdotool type --delay 5 "$2"
  xdotool key Return
  gone "$1"
}
# Picks the OFF file ($1) and the ON file ($2) in their rows' "Sfoglia..."
# dialogs, from the main window as it comes up.
pick_sides() {
  xdotool key Tab Tab space             # OffEdit -> OnEdit -> the OFF row's "Sfoglia..."
  pick Open "$1"
  to_main
  xdotool key Tab space                 # the ON row's "Sfoglia..."
  pick Open "$2"
  to_main
}
# Answers the message box that is up with Enter.
answer_box() {
  window Vorn
  xdotool key Return
  gone Vorn
}

# Starts VORN (with the arguments given, which it must ignore) and waits for its main window.
# A test sets vorn_env (NAME=value words) for an environment of VORN's own,
# such as another locale, which bash itself may not have.
vorn_env=()
start_vorn() {
  touch "$work/vorn.log"
  log_mark=$(stat -c %s "$work/vorn.log")
  "${run_as[@]}" env "${vorn_env[@]}" "$vorn" "$@" >>"$work/vorn.log" 2>&1 &
  vorn_pid=$!
  main=$(xdotool search --sync --onlyvisible --name "^VORN\$" | head -n 1)
  [[ -n $main ]] || fail "the main window did not come up"
  to_main
}
# Opens the File menu with the mouse; $1 is the list of keys that follow.
file_menu() {
  xdotool mousemove --window "$main" 15 8 click 1
  sleep 0.5
  xdotool key "$@"
  sleep 0.5
}
# Mounts the tests' own FUSE file system ($faultfs) over $2, passing through
# to $1, with the options that follow; exits 77 where FUSE cannot mount.
# Every mount made so goes when the test ends.
fuse_mountpoints=()
faultfs_pids=()
unmount_all() {
  local m p
  for m in "${fuse_mountpoints[@]}"; do fusermount3 -u -z "$m" 2>/dev/null || true; done
  for p in "${faultfs_pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
mount_faultfs() {
  local backing=$1
  fuse_mountpoint=$2
  shift 2
  "$faultfs" "$@" "$backing" "$fuse_mountpoint" 2>>"$work/faultfs.log" &
  faultfs_pid=$!
  fuse_mountpoints+=("$fuse_mountpoint")
  faultfs_pids+=("$faultfs_pid")
  trap 'unmount_all; cleanup' EXIT
  for _ in $(seq "$(tries 50)"); do
    [[ $(stat -f -c %t "$fuse_mountpoint" 2>/dev/null) == 65735546 ]] && return 0
    kill -0 "$faultfs_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "e2e: FUSE cannot mount here"
  exit 77
}

# Waits for VORN to end and checks that it ended well.
ended() {
  for _ in $(seq $(( $(tries 50) * slower ))); do kill -0 "$vorn_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$vorn_pid" 2>/dev/null && fail "VORN is still running after File > Uscita"
  local code=0
  wait "$vorn_pid" || code=$?
  vorn_pid=
  main=
  [[ $code -eq 0 ]] || fail "VORN exited with $code"
}
# What VORN printed since it was last started.
vorn_said() { tail -c +"$(( log_mark + 1 ))" "$work/vorn.log"; }

# The saved language; the value is named by the executable's real path.
registry_value() {
  grep -F "\"$(readlink -f "$vorn")\"=" "$HOME/.config/VORN/HKEY_CURRENT_USER.reg" | sed 's/.*=//'
}
