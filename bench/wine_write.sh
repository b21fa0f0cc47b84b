#!/usr/bin/env bash
# The firmware phase of tolvane-cli.exe under Wine against tolvane-sim paced at
# 115200 bit/s, as a ratio to what the wire allows, beside the same run of the
# Linux tolvane-cli. A full image: 2048 non-blank blocks of 133 characters out and
# one answer back, 10 bits a character: 23.82 s of wire.
#
#   bench/wine_write.sh LINUX_BUILD WINDOWS_BUILD LOADER
#
# WINEPREFIX must be set, with a wineserver kept running for it; COM5 is mapped
# to a link in a throw-away folder as tests/wine/write_against_sim.sh does.
set -euo pipefail
linux_build=$1 windows_build=$2 loader=$3
sim=$linux_build/sim/tolvane-sim
export WINEDEBUG=-all

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$(dirname "$0")/../scripts/sample-images" "$work" >/dev/null 2>&1
# Random bytes leave no block blank, so every block is written.
head -c 262144 /dev/urandom >"$work/full.bin"
srec_cat "$work/full.bin" -binary -o "$work/full.mot" -motorola -address-length=3 2>/dev/null

link=$work/com5
. "$(dirname "$0")/../tests/wine/map_port.sh"
wine_map_port "$loader" COM5 "$link"

wire=$(echo "2048 * 134 * 10 / 115200" | bc -l)
# measure NAME PORT CLI...: the simulator's own time of the firmware phase.
measure() {
  local name=$1 port=$2
  shift 2
  setsid "$sim" --once --link "$link" --erase-ms 0 --block-ms 0 >"$work/sim.out" 2>"$work/sim.err" &
  local pid=$!
  for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
  [ "$port" != pty ] || port=$(head -n 1 "$work/sim.out")
  "$@" write --port "$port" --boot "$work/boot.mot" --firmware "$work/full.mot" \
    </dev/null >/dev/null 2>"$work/cli.err" || { cat "$work/cli.err" >&2; }
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local ms
  ms=$(sed -n 's/.*write \([0-9.]*\) ms.*/\1/p' "$work/sim.err" | tail -n 1)
  printf '%-28s firmware phase %6.2f s, wire %.2f s: ratio %.3f\n' "$name" \
    "$(echo "$ms / 1000" | bc -l)" "$wire" "$(echo "$ms / 1000 / $wire" | bc -l)"
}
measure "tolvane-cli (Linux)" pty "$linux_build/src/app/cli/tolvane-cli"
measure "tolvane-cli.exe (Wine)" COM5 "$loader" "$windows_build/src/app/cli/tolvane-cli.exe"
