#!/usr/bin/env bash
# scripts/i686-root make with GWLINK_I686_ROOT naming a folder that is not its root: a folder with
# anything in it, a link, a plain file are refused and left as they were; a root it marked as its
# own and left half-made is started again. A debootstrap that only fails stands in for the real one.
set -u
script=${1:?usage: i686_root_refusals_test.sh SCRIPTS_I686_ROOT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/debootstrap" <<'FAKE'
#!/bin/sh
echo "debootstrap stand-in: $*" >&2
exit 1
FAKE
chmod +x "$work/bin/debootstrap"
export PATH="$work/bin:$PATH"
fail=0

make_in() {  # make_in ROOT: runs make there, output in $work/out
  GWLINK_I686_ROOT=$1 "$script" make >"$work/out" 2>&1
}

mkdir -p "$work/someones" "$work/target"
echo "keep me" >"$work/someones/file"
echo "keep me" >"$work/target/file"
ln -s "$work/target" "$work/link"
echo "keep me" >"$work/plain"
for case in someones link plain; do
  if make_in "$work/$case"; then
    echo "FAIL: $case: make succeeded"
    fail=1
  fi
  if [ "$(cat "$work/out")" = "" ] || ! grep -q "i686-root: .*$case" "$work/out"; then
    echo "FAIL: $case: no reason given: $(cat "$work/out")"
    fail=1
  fi
done
[ "$(cat "$work/someones/file")" = "keep me" ] || { echo "FAIL: the folder's file was touched"; fail=1; }
[ "$(cat "$work/target/file")" = "keep me" ] || { echo "FAIL: the link's folder was touched"; fail=1; }
[ "$(cat "$work/plain")" = "keep me" ] || { echo "FAIL: the plain file was touched"; fail=1; }
if grep -q "stand-in" "$work/out"; then echo "FAIL: debootstrap ran for a refused root"; fail=1; fi

# Ours, half-made: started again, so whatever the earlier attempt left is gone.
make_in "$work/ours"
status=$?
if [ "$status" -eq 77 ]; then
  echo "SKIP: $(cat "$work/out")"
  exit 77
fi
[ -f "$work/ours/.gwlink-root" ] || { echo "FAIL: an empty root was not marked before debootstrap: $(cat "$work/out")"; fail=1; }
echo "left over" >"$work/ours/half-made"
make_in "$work/ours"
[ ! -e "$work/ours/half-made" ] || { echo "FAIL: a half-made root of ours was not started again"; fail=1; }
grep -q "stand-in" "$work/ours.log" 2>/dev/null || { echo "FAIL: debootstrap did not run for our root: $(cat "$work/out")"; fail=1; }

[ "$fail" -eq 0 ] && echo "i686-root refuses what is not its root and starts its own again"
exit "$fail"
