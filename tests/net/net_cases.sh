#!/usr/bin/env bash
# The TCP devices across the test network of scripts/testnet: gwhost in the host namespace, the
# peers in the peer namespace, and a link that partitions, delays and loses. Each case prints PASS
# or FAIL with what it measured; the last line counts them. Needs root; where namespaces cannot be
# made every case is skipped with the reason.
#
#   tests/net/net_cases.sh [--bin DIR] [--runs N] [--name NAME] [--long] [CASE...]
#
# --bin    the programs (gwhost, l4peer, l2route-peer; default build/release/bin)
# --runs   runs of each case (default 1)
# --name   the network's name (default gwn followed by this shell's id)
# --long   the cases as a user meets them (a 60 s partition, 40 requests, ...) instead of the
#          short forms CI runs
# CASE     of: route-outage level4-outage route-delay route-empty trace-lines rough loss (default
#          all but rough and loss)
#
# The cases:
#   route-outage   routing device, 8 requests queued, the peer unreachable for a while: no request
#                  waits longer than tries x time-out plus one connection attempt bounded by the
#                  same, "unreachable" is traced once per outage, and answers come back once the
#                  link heals (the time from healing to the first answer is printed)
#   level4-outage  Level 4 under gwhost --reopen during a partition: every outcome comes, re-opens
#                  take at most the connection bound, answers come back once the link heals
#   route-delay    routing with a 400 ms round trip, a 350 ms time-out and 3 tries: every request
#                  answered
#   route-empty    routing, requests of 0 bytes: each answered well within one time-out, on the
#                  connection it started on
#   trace-lines    gwhost --trace with failures: every line of its standard error whole
#   rough          MTU 576, a tiny receive window, 2 % loss, dropped SYNs and the peer restarted
#                  every 2 s: no answer wrong, every request with its outcome
#   loss           throughput of both devices at 1 % and 5 % loss (measures, never fails)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

bin=$root/build/release/bin
runs=1
name=gwn$$
long=0
cases=()
while (($#)); do
  case "$1" in
    --bin) bin=$(cd "${2:?}" && pwd); shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --name) name=${2:?}; shift 2 ;;
    --long) long=1; shift ;;
    -*) sed -n '7,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) cases+=("$1"); shift ;;
  esac
done
((${#cases[@]})) || cases=(route-outage level4-outage route-delay route-empty trace-lines)

if [ -z "${TESTNET_NAME:-}" ]; then
  if ! reason=$("$root/scripts/testnet" check); then
    echo "net cases skipped: ${reason#testnet: }"
    echo "0 passed, 0 failed, ${#cases[@]} skipped"
    exit 0
  fi
  args=(--bin "$bin" --runs "$runs")
  ((long)) && args+=(--long)
  exec "$root/scripts/testnet" run "$name" -- "$0" "${args[@]}" "${cases[@]}"
fi

net() { "$root/scripts/testnet" "$1" "$TESTNET_NAME" "${@:2}"; }
in_host() { ip netns exec "$TESTNET_HOST_NS" "$@"; }
peer=$TESTNET_PEER_ADDR
work=$(mktemp -d)
peer_pid=
stop_peer() {
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
    peer_pid=
  fi
}
cleanup() {
  stop_peer
  [ -n "${NET_KEEP:-}" ] && cp -r "$work" "$NET_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT

# start_peer PROGRAM ARGS...: a peer on the peer's address, port 1200; waits until it listens.
start_peer() {
  stop_peer
  local out=$work/peer.out
  : >"$out"
  # Started directly (not through a function, which would run in a subshell of its own), so that
  # the id is the peer's.
  ip netns exec "$TESTNET_PEER_NS" "$bin/$1" --address "$peer" --port 1200 "${@:2}" >"$out" 2>&1 &
  peer_pid=$!
  for _ in $(seq 100); do
    grep -q '^listening' "$out" && return 0
    sleep 0.05
  done
  echo "the peer did not start: $(cat "$out")" >&2
  return 1
}

# Each line of standard input with the time it was read (seconds since the epoch) in front.
stamp() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# gwhost in the host namespace: `gwhost_run DIR ARGS...`; answers (stamped) in DIR/out, standard
# error in DIR/err, --stats-json's line in DIR/stats. Returns gwhost's exit status.
gwhost_run() {
  local dir=$1 status=0
  shift
  mkdir -p "$dir"
  set +e
  in_host "$bin/gwhost" "$@" 2>"$dir/err" | stamp >"$dir/out"
  status=${PIPESTATUS[0]}
  set -e
  grep '^{"requests"' "$dir/err" >"$dir/stats" || true
  return "$status"
}

field() { sed -n 's/.*"'"$1"'":\([0-9.]*\).*/\1/p' "$2" | head -n 1; }
# The first answer stamped after a time; nothing when none came.
first_answer_after() { awk -v t="$1" '$1 > t { printf "%.2f", $1 - t; exit }' "$2"; }

routing=(--device "Tcp/Ip Template (Level 2 routing)" --param "Address=$peer" --param Port=1200)
level4=(--device "Tcp/Ip Template (Level 4)" --param "Address=$peer" --param Port=1200)

passed=0
failed=0
verdict() {  # verdict CASE RESULT DETAIL: RESULT is empty for a pass, else the reasons
  if [ -z "$2" ]; then
    echo "PASS $1: $3"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $2 ($3)"
    failed=$((failed + 1))
  fi
}

# --- routing: the peer unreachable with requests queued.
case_route_outage() {
  # While the peer cannot be reached requests fail quickly, eight at a time: enough of them to last
  # beyond the outage.
  local dir=$1 outage=8 timeout=300 tries=3 repeat=300
  ((long)) && outage=60 timeout=1000 repeat=400
  # The first answer comes late, so that the partition begins in the middle of an exchange and the
  # driver has to open its connection again while the peer cannot be reached.
  start_peer l2route-peer --fault late-answer --fault-count 1 --pause 2000
  net clear
  gwhost_run "$dir" --trace send "${routing[@]}" --tries "$tries" --timeout "$timeout" --data 0102030405 \
    --repeat "$repeat" --window 8 --stats-json &
  local gw=$!
  sleep 0.5
  net partition on
  sleep "$outage"
  local healed=$EPOCHREALTIME
  net partition off
  wait "$gw" || true
  # An exchange of its own (tries x time-out, with the pauses before its negative
  # acknowledgements), one connection attempt bounded by the same, and a second of slack.
  local bound=$((2 * tries * timeout + tries * 200 + 1000))
  local max unreachable answered after why=""
  max=$(field max "$dir/stats")
  max=${max%.*}
  unreachable=$(grep -c 'cannot be reached' "$dir/err" || true)
  answered=$(field answered "$dir/stats")
  after=$(first_answer_after "$healed" "$dir/out")
  [ -n "$max" ] || why+="no summary from gwhost; "
  [ -n "$max" ] && ((max > bound)) && why+="a request waited $max ms (bound $bound ms); "
  ((unreachable == 1)) || why+="\"cannot be reached\" traced $unreachable times; "
  [ -n "$after" ] || why+="no answer after the link healed; "
  verdict route-outage "$why" "longest wait ${max:-?} ms, bound $bound ms; unreachable traced $unreachable times; ${answered:-?} of $repeat answered; first answer ${after:-?} s after healing"
}

# --- Level 4 under --reopen during a partition.
case_level4_outage() {
  local dir=$1 outage=8 timeout=300 tries=3 repeat=60
  ((long)) && outage=60 timeout=1000 repeat=400
  start_peer l4peer --fault late-answer --fault-count 1 --pause 2000
  net clear
  gwhost_run "$dir" --trace send "${level4[@]}" --tries "$tries" --timeout "$timeout" --data 0102030405 \
    --repeat "$repeat" --window 8 --reopen --stats-json &
  local gw=$!
  sleep 0.5
  net partition on
  sleep "$outage"
  local healed=$EPOCHREALTIME
  net partition off
  wait "$gw" || true
  # A request waits at most for one exchange and one re-open bounded by the connection limit.
  local bound=$((15000 + tries * timeout + 1000))
  local max timed_out not_back after why=""
  max=$(field max "$dir/stats")
  max=${max%.*}
  timed_out=$(field timed_out "$dir/stats")
  not_back=$(field not_handed_back "$dir/stats")
  after=$(first_answer_after "$healed" "$dir/out")
  [ -n "$max" ] || why+="no summary from gwhost; "
  [ -n "$max" ] && ((max > bound)) && why+="a request waited $max ms (bound $bound ms); "
  [ "${timed_out:-0}" = 0 ] && [ "${not_back:-0}" = 0 ] || why+="requests without an outcome; "
  [ -n "$after" ] || why+="no answer after the link healed; "
  verdict level4-outage "$why" "longest wait ${max:-?} ms, bound $bound ms; re-opens $(field reopens "$dir/stats"), failed $(field reopen_failures "$dir/stats"); first answer ${after:-?} s after healing"
}

# --- routing with a round trip longer than the time-out.
case_route_delay() {
  local dir=$1 repeat=6
  ((long)) && repeat=40
  start_peer l2route-peer
  net clear
  net delay 200
  gwhost_run "$dir" send "${routing[@]}" --tries 3 --timeout 350 --data 0102030405 --repeat "$repeat" \
    --stats-json || true
  net delay off
  local answered why=""
  answered=$(field answered "$dir/stats")
  [ "${answered:-0}" = "$repeat" ] || why="$((repeat - ${answered:-0})) of $repeat requests failed"
  verdict route-delay "$why" "${answered:-0} of $repeat answered, median $(field median "$dir/stats") ms"
}

# --- routing, requests of 0 bytes.
case_route_empty() {
  local dir=$1 repeat=3 timeout=1000
  start_peer l2route-peer --answer hex:0a0b0c
  net clear
  : >"$work/empty.bin"
  gwhost_run "$dir" --trace send "${routing[@]}" --tries 3 --timeout "$timeout" --data-file "$work/empty.bin" \
    --repeat "$repeat" --stats-json || true
  local answered max again why=""
  answered=$(field answered "$dir/stats")
  max=$(field max "$dir/stats")
  max=${max%.*}
  again=$(grep -c 'opening the connection again' "$dir/err" || true)
  [ "${answered:-0}" = "$repeat" ] || why+="$((repeat - ${answered:-0})) of $repeat failed; "
  [ -n "$max" ] && ((max < timeout / 2)) || why+="the longest took ${max:-?} ms; "
  ((again == 0)) || why+="$again new connections; "
  verdict route-empty "$why" "${answered:-0} of $repeat answered, longest ${max:-?} ms, $again new connections"
}

# --- gwhost --trace: whole lines, also with failures.
case_trace_lines() {
  local dir=$1
  # Half the requests fail (every try of their first block wrongly acknowledged), so that gwhost
  # says so while the driver traces the next exchange.
  start_peer l2route-peer --fault bad-ack --fault-repeat 3 --fault-rate 50 --seed 3
  net clear
  cat >"$work/blocks.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\HostVendor\Gateway Server\Drivers\RM7000\Settings\Tcp/Ip Template (Level 2 routing)]
"Blocksize"=dword:000003e8
REG
  gwhost_run "$dir" --registry "$work/blocks.reg" --trace send "${routing[@]}" --tries 3 --timeout 200 \
    --random-sizes 0-3000 --seed 5 \
    --repeat "$((long ? 2000 : 300))" --window 8 || true
  local bad why=""
  # A whole line is one record: the driver's (a device name in brackets, hex bytes, one of the
  # acknowledgement complaints) or gwhost's own.
  bad=$(grep -cvE '^(\[Tcp/Ip Template \(Level 2 routing\)(\([0-9-]+\))?\] |  [0-9a-f]{2}|[0-9a-f]{2}( |$)|DrvBase::Send\(|Wrong Ack |error: |gwhost: |progress: |$)' \
    "$dir/err" || true)
  local mixed
  mixed=$(grep -cE '.(error: |gwhost: )' "$dir/err" || true)
  ((bad == 0 && mixed == 0)) || why="$bad lines of no record, $mixed with gwhost's words inside"
  verdict trace-lines "$why" "$(wc -l <"$dir/err") lines"
}

# --- a rough link: MTU 576, a tiny receive window on the peer, 2 % loss, connection requests
# dropped now and then, and the peer restarted every 2 s. Answers may fail; none may be wrong, and
# every request must have its outcome.
case_rough() {
  local dir=$1 leg requests=$((long ? 600 : 120))
  head -c 3000 /dev/urandom >"$work/mid.bin"
  local why=""
  for leg in routing level4; do
    net clear
    net mtu 576
    net rmem 4096
    net loss 2
    local program=l2route-peer args=("${routing[@]}")
    [ $leg = level4 ] && program=l4peer args=("${level4[@]}" --reopen)
    start_peer "$program"
    (
      while sleep 2; do
        kill "$peer_pid" 2>/dev/null || true
        wait "$peer_pid" 2>/dev/null || true
        net syn-drop on
        sleep 0.3
        net syn-drop off
        ip netns exec "$TESTNET_PEER_NS" "$bin/$program" --address "$peer" --port 1200 >/dev/null 2>&1 &
        peer_pid=$!
      done
    ) &
    local restarts=$!
    gwhost_run "$dir/$leg" send "${args[@]}" --tries 3 --timeout 500 --random-sizes 0-3000 --seed 9 \
      --repeat "$requests" --window 4 --expect echo --stats-json || true
    kill "$restarts" 2>/dev/null || true
    wait "$restarts" 2>/dev/null || true
    # The peers the restarts started are not this shell's children: they go by their namespace.
    stop_peer
    ip netns pids "$TESTNET_PEER_NS" | xargs -r kill 2>/dev/null || true
    for _ in $(seq 50); do [ -z "$(ip netns pids "$TESTNET_PEER_NS")" ] && break; sleep 0.05; done
    local wrong timed_out not_back answered
    wrong=$(field wrong_answers "$dir/$leg/stats")
    timed_out=$(field timed_out "$dir/$leg/stats")
    not_back=$(field not_handed_back "$dir/$leg/stats")
    answered=$(field answered "$dir/$leg/stats")
    [ -n "$wrong" ] || why+="$leg: no summary; "
    [ "${wrong:-0}" = 0 ] || why+="$leg: $wrong wrong answers; "
    [ "${timed_out:-0}" = 0 ] && [ "${not_back:-0}" = 0 ] || why+="$leg: requests without an outcome; "
    eval "answered_$leg=\${answered:-?}"
  done
  net clear
  # shellcheck disable=SC2154 # set by the eval above
  verdict rough "$why" "answered: routing $answered_routing, Level 4 $answered_level4 of $requests"
}

# --- throughput under loss (measured, never failed).
case_loss() {
  local dir=$1 percent size=16384 repeat=200
  head -c "$size" /dev/urandom >"$work/request.bin"
  for percent in 1 5; do
    net clear
    net loss "$percent"
    start_peer l4peer
    gwhost_run "$dir/l4-$percent" send "${level4[@]}" --tries 3 --timeout 2000 --data-file "$work/request.bin" \
      --repeat "$repeat" --reopen --expect echo --stats-json || true
    start_peer l2route-peer
    gwhost_run "$dir/route-$percent" send "${routing[@]}" --tries 3 --timeout 2000 --data-file "$work/request.bin" \
      --repeat "$repeat" --expect echo --stats-json || true
    echo "loss $percent %: Level 4 $(field bytes_per_second "$dir/l4-$percent/stats") bytes/s ($(field failed "$dir/l4-$percent/stats") of $repeat failed), routing $(field bytes_per_second "$dir/route-$percent/stats") bytes/s ($(field failed "$dir/route-$percent/stats") of $repeat failed)"
  done
  net clear
  verdict loss "" "measured"
}

for c in "${cases[@]}"; do
  fn=case_${c//-/_}
  if ! declare -F "$fn" >/dev/null; then
    echo "unknown case $c" >&2
    exit 2
  fi
  for run in $(seq "$runs"); do
    "$fn" "$work/$c.$run"
  done
done
stop_peer
echo "$passed passed, $failed failed"
((failed == 0))
