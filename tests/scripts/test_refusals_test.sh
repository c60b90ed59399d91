#!/usr/bin/env bash
# scripts/test checks the machine before its first stage, and each refusal names what mends it.
# Runs a copy of scripts/test in a folder of its own (no stage could run there), with a
# dpkg-query that reports gwlink as installed.
set -u
script=${1:?usage: test_refusals_test.sh SCRIPTS_TEST}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/clone/scripts" "$work/bin"
cp "$script" "$work/clone/scripts/test"
run="$work/clone/scripts/test"
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
printf 'install ok installed'
FAKE
chmod -R a+rX "$work"
chmod +x "$work/bin/dpkg-query"
fail=0
# as (root or nobody) | arguments | exit status | what it must say
while IFS='|' read -r who args want said; do
  # shellcheck disable=SC2086 # the arguments are words
  if [ "$who" = nobody ]; then
    if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then continue; fi
    out=$(cd "$work/clone" && PATH="$work/bin:$PATH" setpriv --reuid=65534 --regid=65534 --clear-groups \
      "$run" $args 2>&1 </dev/null)
  else
    out=$(cd "$work/clone" && PATH="$work/bin:$PATH" "$run" $args 2>&1 </dev/null)
  fi
  rc=$?
  if [ "$rc" -ne "$want" ] || [[ "$out" != *"$said"* ]]; then
    echo "FAIL: $who, scripts/test $args: exit $rc (expected $want), said:"
    printf '  | %s\n' "$out"
    echo "  expected: $said"
    fail=1
  elif [[ "$out" == *"== "* ]]; then
    echo "FAIL: $who, scripts/test $args: a stage started before the refusal: $out"
    fail=1
  fi
done <<'CASES'
root|--stage packages|1|gwlink is installed on this machine; the packages stage installs and removes it itself. Remove it first, as root: apt purge gwlink gwlink-simulators fwflash
root|--stage release --stage nope|2|no stage 'nope'; the stages are: release lint network asan tsan
nobody|--stage wireshark|1|run it as root
CASES
[ "$fail" -eq 0 ] && echo "scripts/test refused before its first stage, naming the mend"
exit "$fail"
