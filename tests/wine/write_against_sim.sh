#!/usr/bin/env bash
# tolvane-cli.exe under Wine against tolvane-sim on a pseudo-terminal that Wine
# knows as COM5: a full write leaves the chip's flash equal to the firmware (read
# from a folder named in Japanese, so the name travels as Unicode), and a chip
# that fails ends the run with its text and exit status 1, a silent one too.
#
#   write_against_sim.sh LINUX_BUILD WINDOWS_BUILD LOADER
#
# WINEPREFIX must be set, with a wineserver kept running for it (scripts/test).
set -euo pipefail
# A step that fails says which, in CI's log too.
trap 'echo "write_against_sim.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
linux_build=$1 windows_build=$2 loader=$3
sim=$linux_build/sim/tolvane-sim
cli=$windows_build/src/app/cli/tolvane-cli.exe
export LANG=C.UTF-8 WINEDEBUG=-all

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/ファーム"
"$(dirname "$0")/../../scripts/sample-images" "$work/ファーム" >/dev/null 2>&1
srec_cat "$work/ファーム/firmware.mot" -fill 0xFF 0 0x40000 -o "$work/firmware.bin" -binary

# COM5 opens a link that each simulator moves to its own new pseudo-terminal.
link=$work/com5
. "$(dirname "$0")/map_port.sh"
wine_map_port "$loader" COM5 "$link"

failures=0
# run NAME STATUS LAST_LINE SIM_OPTIONS...: one write; its exit status and the
# last line it wrote to stderr must be as given.
run() {
  local name=$1 want_status=$2 want_line=$3
  shift 3
  rm -f "$work/flash.bin"
  setsid "$sim" --once --link "$link" --flash-out "$work/flash.bin" "$@" \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/sim.out" ] && break
    sleep 0.05
  done
  local status=0
  "$loader" "$cli" write --port COM5 --boot 'Z:'"${work//\//\\}"'\ファーム\boot.mot' \
    --firmware 'Z:'"${work//\//\\}"'\ファーム\firmware.mot' \
    </dev/null >"$work/cli.out" 2>"$work/cli.err" || status=$?
  # With --once the chip ends by itself once the port is closed; one that never
  # saw the host is stopped.
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  local last
  last=$(tr -d '\r' <"$work/cli.err" | tail -n 1)
  local verdict=ok
  if [ "$status" -ne "$want_status" ] || [[ "$last" != "$want_line"* ]]; then
    verdict="FAILED: exit $status, last line '$last'"
  elif [ "$want_status" -eq 0 ] && ! cmp -s "$work/firmware.bin" "$work/flash.bin"; then
    verdict="FAILED: the flash differs from the firmware"
  fi
  echo "wine write $name: $verdict"
  if [ "$verdict" != ok ]; then
    failures=$((failures + 1))
    sed 's/^/  cli: /' "$work/cli.err" >&2
    sed 's/^/  sim: /' "$work/sim.err" >&2
  fi
}

run complete 0 "Wrote 512 blocks" --fast
run erase-error 1 "Erase ERROR !!!" --fast --fault erase-error
run write-error 1 "Write ERROR !!!" --fast --fault write-error@0x1000
# The shipped program on the system's clock: the engine's 10 s limit in real time.
# After "Adjust BitRate ERROR!!" the last line says what to check.
run silent 1 "No clean 0x00 from the chip" --fast --fault silent
[ "$failures" -eq 0 ]
