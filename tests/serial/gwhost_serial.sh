#!/usr/bin/env bash
# The serial device through gwhost, as a user drives it: rm7000-sim on a pseudo-terminal mapped to
# COM1, requests sent with "gwhost send", answers checked on standard output.
set -u
gwhost=${1:?usage: gwhost_serial.sh GWHOST RM7000_SIM}
sim=${2:?usage: gwhost_serial.sh GWHOST RM7000_SIM}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"; echo "  expected: ${2:0:120}"; echo "  actual:   ${3:0:120}"; fail=1
  fi
}

# start_sim NAME ARGS...: starts a simulator, leaves its pseudo-terminal path in $tty. A name may
# come again: the earlier simulator's files go first, or its first line could be read before the
# new one has emptied the file.
start_sim() {
  local name=$1; shift
  rm -f "$work/$name.out" "$work/$name.log"
  "$sim" --log "$work/$name.log" "$@" >"$work/$name.out" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$name.out" ] && break; sleep 0.05; done
  tty=$(head -n 1 "$work/$name.out")
  [ -n "$tty" ] || { echo "FAIL: rm7000-sim ($name) did not start"; exit 1; }
}
registry() {  # registry FILE TTY
  cat >"$1" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial\\Ports]
"COM1"="$2"
REG
}
hex_of() { od -An -v -tx1 "$1" | tr -d ' \n'; }

start_sim echo
registry "$work/echo.reg" "$tty"

# Several requests on one open device.
out=$("$gwhost" --registry "$work/echo.reg" send --device "RM7000 serial" --timeout 200 --data 0102fe --repeat 3)
check "three answers to three requests" "$(printf '0102fe\n0102fe\n0102fe')" "$out"

# Requests of 128, 300 and a few thousand bytes.
for size in 128 300 4000; do
  head -c "$size" /dev/urandom >"$work/req$size.bin"
  out=$("$gwhost" --registry "$work/echo.reg" send --device "RM7000 serial" --timeout 200 \
        --data-file "$work/req$size.bin" --output "$work/ans$size.bin")
  check "echo of $size bytes" "$(hex_of "$work/req$size.bin")" "$(tr -d '\n' <"$work/ans$size.bin")"
done

# A request of 0 bytes cannot go through the tunnel: it fails cleanly, never with an old answer.
err=$("$gwhost" --registry "$work/echo.reg" send --device "RM7000 serial" --timeout 200 --data "" 2>&1 >/dev/null)
rc=$?
check "exit status of a request of 0 bytes" 1 "$rc"
case "$err" in *"(class 1, code 0)"*) ;; *) echo "FAIL: no transfer-failed error: $err"; fail=1 ;; esac

# A silent controller: the request fails with "transfer failed" and gwhost exits 1.
start_sim silent --silent
registry "$work/silent.reg" "$tty"
err=$("$gwhost" --registry "$work/silent.reg" send --device "RM7000 serial" --timeout 50 --tries 2 --data 01 2>&1 >/dev/null)
rc=$?
check "exit status on a silent line" 1 "$rc"
case "$err" in *"(class 1, code 0)"*) ;; *) echo "FAIL: no transfer-failed error: $err"; fail=1 ;; esac

# A controller whose replies come out of step with the frames: one reply 650 ms late (after the
# time-out of 100 ms: the frame goes out again and the controller answers both), one that pauses
# 150 ms in its middle. Requests fail or are answered, never with another request's bytes.
for fault in "--late 2 --late-ms 650" "--pause 3 --pause-ms 150"; do
  # shellcheck disable=SC2086
  start_sim "late" $fault
  registry "$work/late.reg" "$tty"
  summary=$("$gwhost" --registry "$work/late.reg" send --device "RM7000 serial" --tries 3 --timeout 100 \
            --random-sizes 1-100 --seed 3 --repeat 8 --window 4 --expect echo --stats 2>&1 >/dev/null | grep '^gwhost: ')
  check "out-of-step replies ($fault)" \
    "gwhost: 8 requests: 8 answered, 0 failed, 0 wrong answers, 0 re-opens, 0 buffer-rule violations" \
    "$(sed -n 's/^\(gwhost: 8 requests: [^;]*violations\).*/\1/p' <<<"$summary")"
done

# A slow line: 9600 baud 8E1 paced on the pseudo-terminal, each reply arriving a character at a
# time and beginning only once the frame has crossed the wire. Two tries: a simulator held back for
# longer than the time-out by a loaded machine may miss one; a lead-in bounded by anything but time
# fails nearly every try.
start_sim paced --pace --baud 9600 --format 8E1
cat >"$work/paced.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial]
"Baudrate"="9600"

[HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial\\Ports]
"COM1"="$tty"
REG
summary=$("$gwhost" --registry "$work/paced.reg" send --device "RM7000 serial" --tries 2 --timeout 150 \
          --random-sizes 1-244 --seed 3 --repeat 10 --expect echo --stats 2>&1 >/dev/null | grep '^gwhost: ')
check "a paced 9600 baud line" "gwhost: 10 requests: 10 answered, 0 failed, 0 wrong answers" \
  "$(sed -n 's/^\(gwhost: 10 requests: [^,]*, [^,]*, [^,]*\),.*/\1/p' <<<"$summary")"

# A USB adapter pulled out twice in a run and plugged back in a second later (the simulator closes
# its pseudo-terminal and makes a new one behind the same link): the request in service fails with
# "transfer failed", the device closes itself, requests meanwhile are refused as not connected,
# and gwhost --reopen opens it again once the port is back. Nothing hangs, nothing is answered
# wrongly, every buffer comes back.
start_sim plug --link "$work/plug" --unplug-after 20 --replug-after 1000
registry "$work/plug.reg" "$work/plug"
"$gwhost" --registry "$work/plug.reg" --trace send --device "RM7000 serial" --tries 3 --timeout 200 --data 0102 \
  --repeat 60 --reopen --expect echo --stats-json >"$work/plug.answers" 2>"$work/plug.err"
check "exit status of a run with pulled adapters" 1 "$?"
json=$(tail -n 1 "$work/plug.err")
field() { sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" <<<"$json"; }
pulls=$(grep -c '^unplugged' "$work/plug.log")
check "adapter pulled twice" 2 "$pulls"
check "one transfer failure per pull, the rest refused as not connected" \
  "{\"0\":$pulls,\"2\":$(($(field failed) - pulls))}" "$(sed -n 's/.*"failed_by_code":\({[^}]*}\).*/\1/p' <<<"$json")"
check "one successful re-open per pull" "$pulls" "$(($(field reopens) - $(field reopen_failures)))"
check "requests settled cleanly" "0 0 0 0 0" \
  "$(field wrong_answers) $(field unanswered) $(field not_handed_back) $(field buffer_violations) $(field unmatched)"
check "trace names the lost port" "$pulls" \
  "$(grep -c "^\[RM7000 serial(1)\] Port: Error, COM1 ($work/plug) is gone: " "$work/plug.err")"

# Another station's frames on the bus, before or after each reply (a broadcast too), and an
# adapter with local echo, which the device skips when told so by "LocalEcho".
for other in 5 0:after; do
  start_sim other --other-station "$other"
  registry "$work/other.reg" "$tty"
  out=$("$gwhost" --registry "$work/other.reg" send --device "RM7000 serial" --timeout 200 --data 0102fe --repeat 3)
  check "answers beside another station ($other)" "$(printf '0102fe\n0102fe\n0102fe')" "$out"
done
start_sim echoing --echo
registry "$work/echoing.reg" "$tty"
"$gwhost" --registry "$work/echoing.reg" send --device "RM7000 serial" --timeout 100 --tries 2 --data 0102fe \
  >/dev/null 2>&1
check "exit status with an unannounced local echo" 1 "$?"
printf '\n[HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial]\n"LocalEcho"=dword:00000001\n' \
  >>"$work/echoing.reg"
out=$("$gwhost" --registry "$work/echoing.reg" send --device "RM7000 serial" --timeout 200 --data 0102fe --repeat 3)
check "answers on a line with local echo" "$(printf '0102fe\n0102fe\n0102fe')" "$out"

exit $fail
