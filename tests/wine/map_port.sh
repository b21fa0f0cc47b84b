# Sourced by the scripts that run Windows programs against tolvane-sim.
#
# wine_map_port LOADER PORT LINK [PORT LINK]...: makes Wine's PORT (COM5) open
# LINK, a link each simulator moves to its own new pseudo-terminal. Wine reads the
# registry values when its server starts (a dosdevices link alone is rewritten
# then), so the server is restarted once and then kept for the whole script.
wine_map_port() {
  local loader=$1 port link dosdev
  shift
  while [ $# -ge 2 ]; do
    port=$1 link=$2
    shift 2
    # The folder that keeps the machine's devices off this number
    # (cmake/wine-run) would keep Wine from making the test's link too.
    dosdev=$WINEPREFIX/dosdevices/$(echo "$port" | tr '[:upper:]' '[:lower:]')
    [ ! -d "$dosdev" ] || rmdir "$dosdev"
    "$loader" reg add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$link" /f >/dev/null 2>&1
  done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  wineserver -p >/dev/null 2>&1
  "$loader" wineboot >/dev/null 2>&1
}
