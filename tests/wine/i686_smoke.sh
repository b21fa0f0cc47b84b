#!/usr/bin/env bash
# The shipped 32-bit programs start, on a kernel that runs no 32-bit code: 32-bit
# Wine under qemu-i386, registered for this script alone in a private user and
# mount namespace (nothing outside it sees the registration). The zip's own
# tolvane-cli.exe answers --version and inspects the sample files as the x86_64
# build does, and the single-threaded i686 test programs (images, the sequence
# engine on fake ports) pass. Threaded tests stay on the x86_64 build: qemu 7.2 is
# not reliable under heavy thread contention. The zip's tolvane.exe is not started
# here: Wine's desktop process (explorer.exe) dies of an illegal instruction under
# qemu 7.2, with the null and the X11 driver alike, so no window can be made.
#
#   i686_smoke.sh ZIP I686_BUILD X86_64_BUILD
#
# X86_64_BUILD's programs run under wine64 with WINEPREFIX=X86_64_BUILD/wine.
# Prints one line "i686 smoke: skipped: why" and ends with status 0 where
# qemu-i386, user namespaces or a 32-bit compiler are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "i686 smoke: skipped: $*"
  exit 0
}

if [ -z "${TOLVANE_I686_INSIDE:-}" ]; then
  zip=$(realpath "$1") i686=$(cd "$2" && pwd) x64=$(cd "$3" && pwd)
  qemu=$(command -v qemu-i386-static || true)
  [ -n "$qemu" ] || skip "no qemu-i386-static (package qemu-user-static)"
  [ -x /usr/lib/wine/wine ] || skip "no 32-bit Wine (package wine32:i386)"
  unshare --user --map-root-user --mount true 2>/dev/null || skip "user namespaces are not allowed here"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # qemu 7.2 takes MAP_FIXED_NOREPLACE as a hint: see qemu_mmap.c. $LIB picks the
  # 32-bit library in 32-bit processes and an empty one in 64-bit ones.
  for arch in i386 x86_64; do
    flag=-m32
    [ $arch = i386 ] || flag=-m64
    mkdir -p "$work/preload/lib/$arch-linux-gnu"
    gcc $flag -O2 -fPIC -shared -nostdlib -o "$work/preload/lib/$arch-linux-gnu/libqemu_mmap.so" \
      "$here/qemu_mmap.c" 2>/dev/null || skip "gcc cannot build 32-bit code (package gcc-multilib)"
  done
  mkdir "$work/firmware" "$work/zip"
  "$here/../../scripts/sample-images" "$work/firmware" >/dev/null 2>&1
  unzip -q "$zip" -d "$work/zip"

  # The x86_64 build's answers, to compare with.
  win=$(echo "Z:$work" | tr / '\\')
  export WINEDEBUG=-all LANG=C.UTF-8
  WINEPREFIX=$x64/wine /usr/lib/wine/wine64 "$x64/src/app/cli/tolvane-cli.exe" --version \
    </dev/null 2>&1 | tr -d '\r' >"$work/version.want"
  WINEPREFIX=$x64/wine /usr/lib/wine/wine64 "$x64/src/app/cli/tolvane-cli.exe" inspect \
    --boot "$win\\firmware\\boot.mot" --firmware "$win\\firmware\\firmware.mot" \
    </dev/null 2>&1 | tr -d '\r' >"$work/inspect.want"

  start=$SECONDS
  status=0
  TOLVANE_I686_INSIDE=1 unshare --user --map-root-user --mount "$0" "$work" "$i686" "$qemu" ||
    status=$?
  echo "i686 smoke: $((SECONDS - start)) s"
  exit $status
fi

# ---- inside the namespace
work=$1 i686=$2 qemu=$3
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
# i386 ELF executables and shared objects; F: qemu is opened now, not per start.
printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
  >/proc/sys/fs/binfmt_misc/register
export LD_PRELOAD="$work/preload/\$LIB/libqemu_mmap.so"
export WINEPREFIX=$i686/wine-qemu WINEARCH=win32 WINEDEBUG=-all LANG=C.UTF-8
loader=/usr/lib/wine/wine
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

step_start=$SECONDS
step() { # step NAME: the time since the last step
  echo "i686 smoke: $1 ($((SECONDS - step_start)) s)"
  step_start=$SECONDS
}

# The prefix is made with every COM port leading nowhere (cmake/wine-run):
# unmapped, COM1 would be the machine's console.
"$here/../../cmake/wine-run" "$WINEPREFIX" "$loader"
wineserver -p >/dev/null 2>&1
"$loader" wineboot >/dev/null 2>&1
step "prefix ready"

failures=0
check() { # check NAME VERDICT
  echo "i686 smoke: $1: $2"
  [ "$2" = ok ] || failures=$((failures + 1))
}

folder=$(ls "$work/zip")
cli=$work/zip/$folder/tolvane-cli.exe
win=$(echo "Z:$work" | tr / '\\')
"$loader" "$cli" --version </dev/null 2>&1 | tr -d '\r' >"$work/version.got"
if cmp -s "$work/version.want" "$work/version.got"; then v=ok; else v=FAILED; fi
check "tolvane-cli.exe --version" $v
[ $v = ok ] || diff "$work/version.want" "$work/version.got" | sed 's/^/  /' >&2 || true
"$loader" "$cli" inspect --boot "$win\\firmware\\boot.mot" \
  --firmware "$win\\firmware\\firmware.mot" </dev/null 2>&1 | tr -d '\r' >"$work/inspect.got"
if cmp -s "$work/inspect.want" "$work/inspect.got"; then v=ok; else v=FAILED; fi
check "tolvane-cli.exe inspect" $v
[ $v = ok ] || diff "$work/inspect.want" "$work/inspect.got" | sed 's/^/  /' >&2 || true
step "tolvane-cli.exe done"

for program in tests/image/image_tests.exe tests/sequence/sequence_tests.exe; do
  v=ok
  "$loader" "$i686/$program" --gtest_brief=1 </dev/null >"$work/test.out" 2>&1 || v=FAILED
  check "$(basename "$program") ($(tr -d '\r' <"$work/test.out" | grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' | head -n 1))" "$v"
  [ "$v" = ok ] || tr -d '\r' <"$work/test.out" | tail -n 30 | sed 's/^/  /' >&2
  step "$(basename "$program") done"
done
[ $failures -eq 0 ]
