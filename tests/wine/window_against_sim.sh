#!/usr/bin/env bash
# tolvane.exe's window under Wine. The program itself starts, shows its window
# "Tolvane" as the layout and fast mode size it, and ends with status 0 when
# closed. Then against tolvane-sim on a pseudo-terminal that Wine knows as COM5:
# a whole write by messages to the window's controls (the port list, the "...."
# buttons, Write Start) leaves the chip's flash equal to the firmware, with fast
# mode on and off. With SHOTS_DIR, pictures of the window go
# there (docs/window-win32-*.png).
#
#   xvfb-run -a -s "-screen 0 1024x768x24" \
#     window_against_sim.sh LINUX_BUILD WINDOWS_BUILD LOADER [SHOTS_DIR]
#
# Needs an X display. Uses a Wine prefix of its own (WINDOWS_BUILD/wine-x11), as
# the tests' prefix draws with Wine's null driver.
set -euo pipefail
linux_build=$1 windows_build=$2 loader=$3 shots=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
sim=$linux_build/sim/tolvane-sim
drive=$(cd "$windows_build" && pwd)/tests/win32/window_drive.exe
tolvane=$(cd "$windows_build" && pwd)/src/app/win32/tolvane.exe
export LANG=C.UTF-8 WINEDEBUG=-all
export WINEPREFIX=$(cd "$windows_build" && pwd)/wine-x11 TOLVANE_WINE_GRAPHICS=x11
[ -n "${DISPLAY:-}" ] || { echo "window_against_sim.sh: needs an X display (xvfb-run)" >&2; exit 2; }
[ -z "$shots" ] || shots=$(mkdir -p "$shots" && cd "$shots" && pwd)

work=$(mktemp -d)
sim_pid= wm_pid= tolvane_pid=
cleanup() {
  [ -z "$tolvane_pid" ] || kill -KILL "$tolvane_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/ファーム"
"$here/../../scripts/sample-images" "$work/ファーム" >/dev/null 2>&1
srec_cat "$work/ファーム/firmware.mot" -fill 0xFF 0 0x40000 -o "$work/firmware.bin" -binary

# A window manager draws the caption and borders the pictures show.
if [ -n "$shots" ] && command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  wm_pid=$!
fi

"$here/../../cmake/wine-run" "$WINEPREFIX" "$loader"
link=$work/com5
. "$here/map_port.sh"
# tolvane.exe opens COM1 when it starts: a simulated chip of the test's own.
wine_map_port "$loader" COM5 "$link" COM1 "$work/com1"

failures=0

setsid "$sim" --link "$work/com1" >"$work/sim1.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim1.out" ] && break
  sleep 0.05
done
# tolvane.exe on its own; window_drive finds its window from outside, checks it,
# closes it and waits for the process to end.
"$loader" "$tolvane" </dev/null >"$work/tolvane.out" 2>&1 &
tolvane_pid=$!
# A window manager places windows its own way: with one only the size is checked.
place=--at-place
[ -z "$wm_pid" ] || place=
verdict=ok
if ! "$loader" "$drive" --check-started $place </dev/null 2>"$work/check.err" |
  tr -d '\r' >"$work/check.out"; then
  verdict=FAILED
fi
for _ in $(seq 50); do kill -0 "$tolvane_pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$tolvane_pid" 2>/dev/null || true
status=0
wait "$tolvane_pid" 2>/dev/null || status=$?
tolvane_pid=
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=
[ "$verdict" != ok ] || [ "$status" -eq 0 ] || verdict="FAILED: tolvane.exe exit $status"
echo "wine window starts: $verdict"
if [ "$verdict" != ok ]; then
  failures=$((failures + 1))
  sed 's/^/  check: /' "$work/check.out" "$work/check.err" >&2 || true
  sed 's/^/  tolvane.exe: /' "$work/tolvane.out" >&2 || true
fi

# run NAME DRIVE_OPTIONS...: one write by the window.
run() {
  local name=$1
  shift
  rm -f "$work/flash.bin"
  setsid "$sim" --once --link "$link" --flash-out "$work/flash.bin" --fast \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/sim.out" ] && break
    sleep 0.05
  done
  local status=0
  (
    cd "${shots:-$work}"
    "$loader" "$drive" COM5 'Z:'"${work//\//\\}"'\ファーム\boot.mot' \
      'Z:'"${work//\//\\}"'\ファーム\firmware.mot' "$@" </dev/null 2>"$work/drive.err" |
      tr -d '\r' | while read -r what rest; do
        echo "$what $rest" >>"$work/drive.out"
        # The window waits at each picture until its file is there.
        if [ "$what" = shot ]; then
          # The window is mapped a moment after it is shown. Without its id import
          # would wait for a click.
          id=
          for _ in 1 2 3 4 5; do
            sleep 1
            id=$(xwininfo -name Tolvane 2>/dev/null | awk '/Window id/ { print $4 }')
            [ -z "$id" ] || break
          done
          if [ -n "$id" ] && import -frame -window "$id" "$rest.tmp.png"; then
            mv "$rest.tmp.png" "$rest.png"
          else
            : >"$rest.png"
          fi
        fi
      done
    exit "${PIPESTATUS[0]}"
  ) || status=$?
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  local verdict=ok
  if [ "$status" -ne 0 ]; then
    verdict="FAILED: exit $status"
  elif ! cmp -s "$work/firmware.bin" "$work/flash.bin"; then
    verdict="FAILED: the flash differs from the firmware"
  fi
  echo "wine window write $name: $verdict"
  if [ "$verdict" != ok ]; then
    failures=$((failures + 1))
    sed 's/^/  window: /' "$work/drive.out" "$work/drive.err" >&2 || true
    sed 's/^/  sim: /' "$work/sim.err" >&2
  fi
  rm -f "$work/drive.out"
}

if [ -n "$shots" ]; then
  run fast --shots
  run monitor --monitor --shots
else
  run fast
  run monitor --monitor
fi
[ "$failures" -eq 0 ]
