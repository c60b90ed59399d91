#!/usr/bin/env bash
# Two scripts/setup (two scripts/demo) at once on one clone: the second waits for the first's
# build and says so, and the two builds never overlap. Runs a copy of scripts/setup in a
# folder of its own, with a cmake that only logs when a build starts and ends.
set -u
setup=${1:?usage: setup_lock_test.sh SCRIPTS_SETUP}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clone/scripts" "$work/bin"
cp "$setup" "$work/clone/scripts/setup"
cat >"$work/bin/cmake" <<'FAKE'
#!/bin/sh
# Configuring leaves build.ninja; a build logs its start and end, a moment apart.
case "$1" in
  --preset) mkdir -p "build/$2"; : >"build/$2/build.ninja" ;;
  --build) echo "start $$" >>"$LOG"; sleep 0.5; echo "end $$" >>"$LOG" ;;
esac
FAKE
# Every package counts as installed: this test is about the build.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
printf 'install ok installed'
FAKE
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
export PATH="$work/bin:$PATH" LOG="$work/builds.log"
fail=0

(cd "$work/clone" && scripts/setup release >"$work/one.out" 2>&1) &
one=$!
(cd "$work/clone" && sleep 0.1 && scripts/setup release >"$work/two.out" 2>&1) &
two=$!
wait "$one" || { echo "FAIL: the first setup failed: $(cat "$work/one.out")"; fail=1; }
wait "$two" || { echo "FAIL: the second setup failed: $(cat "$work/two.out")"; fail=1; }
if ! grep -q "another scripts/setup or scripts/demo is building build/release; waiting for it to finish" \
  "$work/one.out" "$work/two.out"; then
  echo "FAIL: neither setup said that it waited for the other"
  fail=1
fi
# start A, end A, start B, end B: never a start between another build's start and end.
pattern=$(awk '{ printf "%s", substr($1, 1, 1) }' "$LOG")
if [ "$pattern" != "sese" ]; then
  echo "FAIL: the two builds overlapped (or did not both run): $(tr '\n' ' ' <"$LOG")"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "two setups at once built one after the other"
exit "$fail"
