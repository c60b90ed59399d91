#!/usr/bin/env bash
# fwflash.exe's window under Wine when the prefix's Wine server was started by a program without a
# display (a console program, a test) and still runs: the window cannot be made there, and
# fwflash says what to do; done that way, the window comes up.
# usage: wine_server_without_display_test.sh FWFLASH_EXE
set -uo pipefail
if [ -z "${FWFLASH_NODISPLAY_TEST_XVFB:-}" ]; then
  FWFLASH_NODISPLAY_TEST_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
# A prefix of its own: ending its server must not end another test's programs.
export WINEPREFIX
WINEPREFIX=$(GWLINK_WINEPREFIX="$root/build/wine-server-test" "$root/scripts/wine-prefix") || exit 1
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" FWFLASH_ARP_COMMAND=""
trap '/usr/lib/wine/wineserver -k 2>/dev/null' EXIT
fail=0

# A server that a program without a display started, kept a few seconds after it.
(
  unset DISPLAY
  /usr/lib/wine/wineserver -p5
  /usr/lib/wine/wine64 cmd.exe /c exit
) </dev/null >/dev/null 2>&1
err=$(timeout 120 /usr/lib/wine/wine64 "$exe" --self-test-window 2>&1 >/dev/null </dev/null)
rc=$?
if [ "$rc" -ne 1 ] || [[ "$err" != *"end it (wineserver -k) and start fwflash again"* ]]; then
  echo "FAIL: beside a server without a display: exit $rc, said: $err"
  fail=1
fi

# What it says to do.
/usr/lib/wine/wineserver -k 2>/dev/null
/usr/lib/wine/wineserver -w
out=$(timeout 120 /usr/lib/wine/wine64 "$exe" --self-test-window 2>&1 </dev/null)
rc=$?
if [ "$rc" -ne 0 ] || [[ "$out" != *closed* ]]; then
  echo "FAIL: after wineserver -k the window did not come up: exit $rc, said: $out"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "fwflash.exe said what to do beside a Wine server without a display"
exit "$fail"
