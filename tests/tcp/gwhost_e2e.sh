#!/usr/bin/env bash
# The two TCP/IP device types end to end: gwhost loads the plug-in, which talks to the peer
# programs over loopback. Usage: gwhost_e2e.sh GWHOST L4PEER L2ROUTE_PEER
set -u
gwhost=$1 l4peer=$2 routepeer=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Starts a peer (not in a subshell, so that cleanup knows it) and sets $port to where it listens.
# Each peer has a port file of its own: one left by an earlier peer would give that peer's port.
peers_started=0
start_peer() {
  peers_started=$((peers_started + 1))
  local portfile=$work/port.$peers_started
  "$@" --port 0 --port-file "$portfile" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 400); do [ -s "$portfile" ] && break; sleep 0.05; done
  port=$(cat "$portfile")
}
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

L4="Tcp/Ip Template (Level 4)"
ROUTE="Tcp/Ip Template (Level 2 routing)"

head -c 3145728 /dev/urandom >"$work/big.bin"
: >"$work/empty.bin"
{ hex "$work/big.bin"; echo; hex "$work/big.bin"; echo; } >"$work/big.expected"

# Level 4: several MiB and nothing, both byte orders, several requests on one connection.
for order in No Yes; do
  flag=; [ $order = Yes ] && flag=--motorola
  start_peer "$l4peer" $flag
  "$gwhost" send --device "$L4" --param Port="$port" --param "Motorola byteorder=$order" \
    --data-file "$work/big.bin" --repeat 2 >"$work/big.out" || fail "Level 4 ($order): 3 MiB request"
  cmp -s "$work/big.out" "$work/big.expected" || fail "Level 4 ($order): 3 MiB answers differ"
  out=$("$gwhost" send --device "$L4" --param Port="$port" --param "Motorola byteorder=$order" \
        --data-file "$work/empty.bin" --repeat 3) || fail "Level 4 ($order): empty request"
  [ "$out" = "$(printf '\n\n')" ] || fail "Level 4 ($order): empty answers expected"
done

# Level 4 failure: the host hears of it and gwhost says so.
start_peer "$l4peer" --fault wrong-identity
if "$gwhost" send --device "$L4" --param Port="$port" --data 010203 >"$work/out" 2>"$work/err"; then
  fail "Level 4: a wrong answer identity was accepted"
fi
grep -q "error: .*(class 1, code 0)" "$work/err" || fail "Level 4: no transfer error reported: $(cat "$work/err")"

# Level 2 routing with small blocks, with and without checksums, both byte orders.
head -c 2500 /dev/urandom >"$work/mid.bin"
mid_hex=$(hex "$work/mid.bin")
for order in No Yes; do
  for checksum in 0 1; do
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers\\RM7000\\Settings\\%s]\n"Blocksize"=dword:000003e8\n"Checksum"=dword:%08x\n' \
      "$ROUTE" "$checksum" >"$work/route.reg"
    flags=(--block-size 700); [ $order = Yes ] && flags+=(--motorola); [ $checksum = 1 ] && flags+=(--checksum)
    start_peer "$routepeer" "${flags[@]}"
    out=$("$gwhost" --registry "$work/route.reg" send --device "$ROUTE" --param Port="$port" \
          --param "Motorola byteorder=$order" --data-file "$work/mid.bin" --repeat 2) ||
      fail "Level 2 routing ($order, checksum $checksum)"
    [ "$out" = "$(printf '%s\n%s' "$mid_hex" "$mid_hex")" ] || fail "Level 2 routing ($order, checksum $checksum): answers differ"
  done
done

# Level 2 routing: a negative acknowledgement of the last request block is recovered from.
start_peer "$routepeer" --block-size 700 --fault nak --fault-count 1
out=$("$gwhost" --registry "$work/route.reg" send --device "$ROUTE" --param Port="$port" \
      --data-file "$work/mid.bin") || fail "Level 2 routing: negative acknowledgement not recovered"
[ "$out" = "$mid_hex" ] || fail "Level 2 routing: answer after a negative acknowledgement differs"

# Level 2 routing: a peer that sends the closing acknowledgement with the last answer block.
start_peer "$routepeer" --block-size 700 --pipelined-ack
out=$("$gwhost" --registry "$work/route.reg" send --device "$ROUTE" --param Port="$port" --timeout 500 \
      --data-file "$work/mid.bin" --repeat 2) || fail "Level 2 routing: pipelined closing acknowledgement lost"
[ "$out" = "$(printf '%s\n%s' "$mid_hex" "$mid_hex")" ] || fail "Level 2 routing: answers with a pipelined closing acknowledgement differ"

# Level 2 routing: request blocks never acknowledged fail the request.
start_peer "$routepeer" --block-size 700 --fault bad-ack --fault-repeat 3
if "$gwhost" --registry "$work/route.reg" send --device "$ROUTE" --param Port="$port" \
     --data-file "$work/mid.bin" >"$work/out" 2>"$work/err"; then
  fail "Level 2 routing: unacknowledged request accepted"
fi
grep -q "error: .*(class 1, code 0)" "$work/err" || fail "Level 2 routing: no transfer error reported"

# A device that does not open says why in the trace: a port where nobody listens (a peer's, after
# it ended) and an address whose name look-up fails (an empty label: refused before any query).
start_peer "$l4peer"
closed=$port
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
"$gwhost" --trace send --device "$L4" --param Address=127.0.0.1 --param Port="$closed" --data 01 \
  >/dev/null 2>"$work/refused.err" && fail "Level 4: a port where nobody listens opened"
grep -q "Open: the connection was refused (127.0.0.1 port $closed)" "$work/refused.err" ||
  fail "Level 4: the trace does not say the connection was refused: $(cat "$work/refused.err")"
"$gwhost" --trace send --device "$ROUTE" --param Address=bad..name --param Port=1200 --data 01 \
  >/dev/null 2>"$work/lookup.err" && fail "Level 2 routing: an unresolvable address opened"
grep -q 'Open: the name look-up of "bad..name" failed' "$work/lookup.err" ||
  fail "Level 2 routing: the trace does not say the name look-up failed: $(cat "$work/lookup.err")"

[ $failures -eq 0 ] && echo "all gwhost end-to-end cases passed"
exit $((failures != 0))
