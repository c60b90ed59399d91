#!/usr/bin/env bash
# scripts/wine-run and a 32-bit Windows program: 64-bit Wine alone would print nothing and exit 0,
# as if it had run; wine-run refuses it instead and names scripts/wine32-run. The programs here
# are PE headers only: they are refused before Wine is started.
set -u
wine_run=${1:?usage: wine_run_32bit_test.sh SCRIPTS_WINE_RUN}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# "MZ", the PE header's offset (64) at 60, then "PE\0\0" and the machine 0x014c (i386), low byte first.
{ printf 'MZ'; head -c 58 /dev/zero; printf '\100\0\0\0PE\0\0\114\001'; head -c 64 /dev/zero; } >"$work/gwhost32.exe"
err=$("$wine_run" "$work/gwhost32.exe" list 2>&1)
rc=$?
if [ "$rc" -ne 2 ] || [[ "$err" != *"is a 32-bit Windows program"*"run it with scripts/wine32-run"* ]]; then
  echo "FAIL: a 32-bit program: exit $rc, said: $err"
  exit 1
fi
echo "wine-run refused the 32-bit program and named scripts/wine32-run"
