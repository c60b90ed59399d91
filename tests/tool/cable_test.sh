#!/usr/bin/env bash
# A cable pulled during an upload, on a real link: fwflash in one network namespace, rm7402-sim in
# the other, joined by a veth pair (scripts/testnet); the cable is pulled (every packet dropped,
# neither side told) a while after the stream has begun. Pulled for longer than the tool waits on
# the module, the upload must end "Программирование - ошибка" and the module must never get the
# image; pulled for a moment, the upload goes on when the cable is back and ends "Ок" with the new
# version. The command line and the window (under Xvfb); with WINE set, FWFLASH is fwflash.exe and
# only the long pull is played, by its command line and its window, one after the other (Wine's
# sockets belong to its server, which must run inside the namespace). The field's 40 s pull is
# played as 6 s against a wait of 2.5 s (--upload-wait-ms). Exit 77 (skipped) where namespaces
# cannot be made, with the reason.
# usage: cable_test.sh FWFLASH RM7402_SIM OUTPUT_FOLDER
set -euo pipefail
# One display for every window of the test (xvfb-run -a started side by side may pick the same
# display); the windows inside the namespaces reach it through its socket file.
if [ -z "${WINE:-}" ] && [ -z "${FWFLASH_CABLE_TEST_XVFB:-}" ]; then
  FWFLASH_CABLE_TEST_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
testnet=$here/../../scripts/testnet
fwflash=$1
sim=$2
out=$3
if ! reason=$("$testnet" check 2>&1); then
  echo "skipped: no test network here: $reason"
  exit 77
fi
# shellcheck source=tests/tool/fwflash_test_setup.sh
source "$(dirname "$0")/fwflash_test_setup.sh"

firmware_setting
if [ -n "${WINE:-}" ]; then
  # The programs below start a Wine server of their own inside the namespace.
  "$(dirname "$WINE")/wineserver" -k 2>/dev/null || true
  "$(dirname "$WINE")/wineserver" -w 2>/dev/null || true
fi

# One row inside its own pair of namespaces (scripts/testnet run NET); the report lands in
# $work/ROW.txt and .err, the simulator's log in .sim.
#   row ROW NET WAY PULL_MS [FWFLASH OPTION...]
row() {
  local name=$1 net=$2 way=$3 pull_ms=$4
  shift 4
  # shellcheck disable=SC2016 # expanded by the inner shell
  "$testnet" run "$net" --subnet 10.234.34 -- bash -c '
    set -u
    name=$1 way=$2 pull_ms=$3 work=$4 sim=$5 fwflash=$6 testnet=$7 fw=$8
    shift 8
    ip netns exec "$TESTNET_PEER_NS" "$sim" --bind "$TESTNET_PEER_ADDR" --version 76 --restart-ms 1500 \
      >"$work/$name.sim" 2>&1 &
    for _ in $(seq 100); do grep -q "^listening" "$work/$name.sim" && break; sleep 0.1; done
    args=(--ip "$TESTNET_PEER_ADDR" "$@")
    if [ "$way" = window ]; then
      args=(--self-test-script upload "${args[@]}")
    else
      args=(upload "$fw" "${args[@]}")
    fi
    ip netns exec "$TESTNET_HOST_NS" timeout 120 ${WINE:-} "$fwflash" "${args[@]}" \
      >"$work/$name.raw" 2>"$work/$name.err" &
    tool=$!
    # The cable goes a while into the stream, before its end.
    for _ in $(seq 200); do grep -q "^upload: connected" "$work/$name.sim" && break; sleep 0.05; done
    sleep 2.5
    "$testnet" partition "$TESTNET_NAME" on
    echo "pulled at $(date +%s.%N)" >>"$work/$name.cable"
    sleep "$(awk -v ms="$pull_ms" "BEGIN { print ms / 1000 }")"
    "$testnet" partition "$TESTNET_NAME" off
    echo "back at $(date +%s.%N)" >>"$work/$name.cable"
    rc=0
    wait "$tool" || rc=$?
    sleep 0.5
    tr -d "\r" <"$work/$name.raw" >"$work/$name.txt"
    echo "exit $rc" >>"$work/$name.txt"
  ' row "$name" "$way" "$pull_ms" "$work" "$sim" "$fwflash" "$testnet" "$(native "$work/fw.bin")" "$@" \
    >"$work/$name.net" 2>&1 || fail "$name: the test network failed: $(cat "$work/$name.net")"
}

check() {
  local name=$1 way=$2 final=$3 told=$4 report=$work/$1.txt
  local what="$name${WINE:+ (Wine)}"
  if [ "$way" = window ]; then
    grep -qxF "operation ended: \"Программирование - $final\"; the window stayed while it ran" "$report" ||
      fail "$what: $(cat "$report" "$work/$name.err")"
  else
    [ "$(grep -v '^exit' "$report" | tail -n 1)" = "Программирование - $final" ] ||
      fail "$what: $(cat "$report" "$work/$name.err")"
  fi
  [ -z "$told" ] || grep -qF "$told" "$work/$name.err" || fail "$what: not told \"$told\": $(cat "$work/$name.err")"
  if [ "$final" = Ок ]; then
    grep -q '^upload: accepted 520199 bytes' "$work/$name.sim" || fail "$what: the module has no image: $(cat "$work/$name.sim")"
  else
    if grep -q '^upload: accepted' "$work/$name.sim"; then fail "$what: the module got the image after all"; fi
  fi
  echo "$what: Программирование - $final ($(grep -v '^exit' "$report" | grep -cx '[0-9]*') version lines)"
}

# Network names of this run alone, so that two clones testing at once never share a namespace.
tag=f$(($$ % 100000))
start=$(date +%s)
if [ -z "${WINE:-}" ]; then
  # Side by side, each in a network of its own.
  row long-cli "${tag}cl" cli 6000 --upload-wait-ms 2500 &
  pids+=($!)
  row long-window "${tag}cw" window 6000 --upload-wait-ms 2500 &
  pids+=($!)
  row short-cli "${tag}sc" cli 1500 &
  pids+=($!)
  row short-window "${tag}sw" window 1500 &
  pids+=($!)
  for p in "${pids[@]}"; do wait "$p" || fail "a row failed"; done
  pids=()
  check long-cli cli ошибка "stopped taking data"
  check long-window window ошибка "stopped taking data"
  check short-cli cli Ок ""
  check short-window window Ок ""
else
  row long-cli "${tag}clw" cli 6000 --upload-wait-ms 2500
  "$(dirname "$WINE")/wineserver" -w 2>/dev/null || true
  row long-window "${tag}cww" window 6000 --upload-wait-ms 2500
  "$(dirname "$WINE")/wineserver" -w 2>/dev/null || true
  check long-cli cli ошибка "stopped taking data"
  check long-window window ошибка "stopped taking data"
fi
echo "cable rows played in $(($(date +%s) - start)) s"
echo "cable ok"
