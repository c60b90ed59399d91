#!/usr/bin/env bash
# Captures real exchanges of each TCP device (gwhost against l4peer and l2route-peer) and of
# fwflash against rm7402-sim on loopback, several connections of each kind, decodes the capture
# with tools/wireshark/gwlink.lua in two passes and in one, and checks the decoded fields:
# identities, sizes, block numbers, last flags, acknowledgements, checksum status, the upload
# headers and stream lengths, an upload broken off, and the version values.
# Usage: tests/wireshark/dissector_test.sh [BIN_DIR]   (default build/release/bin; needs tshark
# and the right to capture on lo, i.e. root). DISSECTOR_TEST_SAVE=FILE keeps the capture, with the
# ports in FILE.ports.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build/release/bin}")
for tool in tshark text2pcap; do
  command -v "$tool" >/dev/null || { echo "dissector test: $tool is missing (scripts/setup package installs it)" >&2; exit 1; }
done
lua=$(realpath tools/wireshark/gwlink.lua)

work=$(mktemp -d)
pids=()
capture_pid=
cleanup() {
  [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null && wait "$capture_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "dissector test: $*" >&2; exit 1; }

wait_for() {  # wait_for FILE PATTERN: until the file holds a line matching PATTERN (30 s at most)
  for _ in $(seq 300); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "timed out waiting for '$2' in $1: $(cat "$1" 2>/dev/null)"
}

start_peer() {  # start_peer NAME PROGRAM ARGS...: a peer on a free port; its port in $work/NAME.port
  local name=$1 program=$2
  shift 2
  "$bin/$program" --port 0 --port-file "$work/$name.port" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  wait_for "$work/$name.log" "listening on"
}

# The peers: Level 4 in both byte orders, Level 2 routing with checksums in blocks of 100 bytes
# (sending its closing acknowledgement in one segment with the last answer block), and one that
# spoils the checksum of one answer block; a module, and one that breaks every upload off after
# 100000 bytes; and a Level 4 peer that only answers the markers that open and close the capture.
start_peer l4 l4peer
start_peer l4m l4peer --motorola
start_peer l2r l2route-peer --checksum --block-size 100 --pipelined-ack
start_peer l2bad l2route-peer --checksum --block-size 100 --fault bad-checksum --fault-count 1
start_peer mark l4peer
start_module() {  # start_module NAME ARGS...: an rm7402-sim on free ports
  local name=$1
  shift
  "$bin/rm7402-sim" --version-port 0 --upload-port 0 --restart-ms 200 "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  wait_for "$work/$name.log" "listening version="
}
module_port() {  # module_port NAME version|upload
  local column=1
  [ "$2" = upload ] && column=2
  sed -n 's/^listening version=\([0-9]*\) upload=\([0-9]*\).*/\1 \2/p' "$work/$1.log" | cut -d' ' -f"$column"
}
start_module module
start_module cut --fail upload-close-after=100000
l4=$(cat "$work/l4.port")
l4m=$(cat "$work/l4m.port")
l2r=$(cat "$work/l2r.port")
l2bad=$(cat "$work/l2bad.port")
mark=$(cat "$work/mark.port")
version_port=$(module_port module version)
upload_port=$(module_port module upload)
cut_port=$(module_port cut upload)
cut_version_port=$(module_port cut version)
framed="$l4,$l4m,$l2r,$l2bad,$mark,$upload_port,$cut_port"

cat >"$work/registry.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\HostVendor\Gateway Server\Drivers\RM7000\Settings\Tcp/Ip Template (Level 2 routing)]
"Blocksize"=dword:00000064
"Checksum"=dword:00000001
REG
gwhost() { "$bin/gwhost" --registry "$work/registry.reg" "$@"; }
l4dev="Tcp/Ip Template (Level 4)"
l2dev="Tcp/Ip Template (Level 2 routing)"

# Capture only this test's ports.
filter="tcp port $l4 or tcp port $l4m or tcp port $l2r or tcp port $l2bad or tcp port $mark"
filter+=" or tcp port $version_port or tcp port $upload_port or tcp port $cut_port"
tshark -i lo -f "$filter" -w "$work/capture.pcapng" >"$work/capture.log" 2>&1 &
capture_pid=$!
wait_for "$work/capture.log" "Capturing on"

# "Capturing on" comes before the capture is live, and the file is written behind the traffic:
# an exchange with the marker peer, repeated until the file holds its answer, opens the capture
# (everything after it is caught) and closes it (everything before it has reached the file).
marker() {  # marker HEX: the bytes of the marker request
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/../&:/g; s/:$//')
  for _ in $(seq 120); do
    gwhost send --device "$l4dev" --param Address=127.0.0.1 --param Port="$mark" --data "$1" >/dev/null 2>&1 || true
    tshark -r "$work/capture.pcapng" -Y "tcp.srcport == $mark && frame contains $pattern" 2>/dev/null |
      grep -q . && return 0
    sleep 0.25
  done
  fail "the capture never held the marker $1: $(cat "$work/capture.log")"
}
marker 5354415254  # "START"

request250=$(for i in $(seq 0 249); do printf '%02x' $((i * 7 % 256)); done)
[ "$(gwhost send --device "$l4dev" --param Address=127.0.0.1 --param Port="$l4" --data 0102030405)" = 0102030405 ] ||
  fail "the Level 4 exchange failed"
[ "$(gwhost send --device "$l4dev" --param Address=127.0.0.1 --param Port="$l4m" \
      --param "Motorola byteorder=Yes" --data a1a2a3)" = a1a2a3 ] || fail "the Level 4 exchange (Motorola) failed"
[ "$(gwhost send --device "$l2dev" --param Address=127.0.0.1 --param Port="$l2r" --data "$request250")" = "$request250" ] ||
  fail "the Level 2 routing exchange failed"
[ "$(gwhost send --device "$l2dev" --param Address=127.0.0.1 --param Port="$l2bad" --data 0a0b0c)" = 0a0b0c ] ||
  fail "the Level 2 routing exchange with a spoilt checksum did not recover"

export FWFLASH_ARP_COMMAND=true FWFLASH_REGISTRY="$work/fwflash.reg"
fwflash=("$bin/fwflash" --ip 127.0.0.1 --version-port "$version_port" --upload-port "$upload_port")
"${fwflash[@]}" version >"$work/version.out" || fail "fwflash version failed: $(cat "$work/version.out")"
head -c 3000 /dev/urandom >"$work/firmware.bin"
# Two uploads one after the other, one that the module breaks off, and then more connections of
# the other kinds: each connection must be read on its own, also in the second of two passes.
for n in 1 2; do
  "${fwflash[@]}" upload "$work/firmware.bin" >"$work/upload.out" ||
    fail "fwflash upload $n failed: $(cat "$work/upload.out")"
done
if "$bin/fwflash" --ip 127.0.0.1 --version-port "$cut_version_port" --upload-port "$cut_port" \
    upload "$work/firmware.bin" >"$work/cut.out" 2>&1; then
  fail "the upload that the module broke off succeeded: $(cat "$work/cut.out")"
fi
[ "$(gwhost send --device "$l4dev" --param Address=127.0.0.1 --param Port="$l4" --data 060708)" = 060708 ] ||
  fail "the second Level 4 exchange failed"
[ "$(gwhost send --device "$l2dev" --param Address=127.0.0.1 --param Port="$l2r" --data 0d0e)" = 0d0e ] ||
  fail "the second Level 2 routing exchange failed"

marker 454e44  # "END"
kill -INT "$capture_pid"
wait "$capture_pid" || true
capture_pid=

if [ -n "${DISSECTOR_TEST_SAVE:-}" ]; then
  cp "$work/capture.pcapng" "$DISSECTOR_TEST_SAVE"
  printf 'l4=%s l4m=%s l2r=%s l2bad=%s mark=%s version=%s upload=%s cut=%s\n' "$l4" "$l4m" "$l2r" \
    "$l2bad" "$mark" "$version_port" "$upload_port" "$cut_port" >"$DISSECTOR_TEST_SAVE.ports"
fi

decode() {  # decode [TSHARK OPTIONS...]: the capture decoded with the dissector
  tshark -r "$work/capture.pcapng" -X lua_script:"$lua" -o "gwlink.ports:$framed" \
    -o "gwlink.version_port:$version_port" "$@" 2> >(grep -v '^Running as user' >&2)
}
# One line per decoded record of the connections to PORT: "C" or "S" (client or server sent it)
# and the fields asked for, in the order given; a frame that holds several records gives several
# lines, a frame with none of the fields none. Decoded in two passes, the first without a display
# filter: then it builds no tree, as when Wireshark's window reads a file, and the TCP stream
# index is not there to tell the connections apart.
records() {  # records PORT [-o PREF]... -- FIELD...
  local port=$1
  shift
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  local args=()
  for f in "$@"; do args+=(-e "$f"); done
  decode -2 "${options[@]}" -T fields -E occurrence=a -E aggregator='|' -e tcp.srcport -e tcp.dstport \
      "${args[@]}" |
    awk -F'\t' -v port="$port" '$1 == port || $2 == port {
      side = ($2 == port) ? "C" : "S"; n = 0
      for (f = 3; f <= NF; f++) { k = split($f, v, "|"); if (k > n) n = k }
      for (i = 1; i <= n; i++) {
        line = side
        for (f = 3; f <= NF; f++) { split($f, v, "|"); line = line " " v[i] }
        print line
      } }'
}
expect() {  # expect NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'dissector test: %s decoded wrongly.\nexpected:\n%s\ngot:\n%s\n' "$1" "$2" "$3" >&2
    exit 1
  fi
  echo "dissector test: $1 ok"
}

expect "Level 4" "C Request 0xbbbb 5 0102030405
S Answer 0xbbbb 5 0102030405
C Request 0xbbbb 3 060708
S Answer 0xbbbb 3 060708" "$(records "$l4" -- gwl4.kind gwl4.identity gwl4.size gwl4.data)"

expect "Level 4 with Motorola byteorder" "C Request 0xbbbb 3 a1a2a3
S Answer 0xbbbb 3 a1a2a3" \
  "$(records "$l4m" -o gwlink.motorola:TRUE -- gwl4.kind gwl4.identity gwl4.size gwl4.data)"

# Fields: identity, block, length, last, positive, negative, checksum status (1 good, 0 bad).
l2fields=(gwl2r.identity gwl2r.block gwl2r.length gwl2r.last gwl2r.positive gwl2r.negative gwl2r.checksum.status)
expect "Level 2 routing" "C 0xcccc 1 100 0 0 0 1
S 0x6666 1 0 0 1 0 1
C 0xcccc 2 100 0 0 0 1
S 0x6666 2 0 0 1 0 1
C 0xcccc 3 50 1 0 0 1
S 0xcccc 1 100 0 0 0 1
C 0x6666 1 0 0 1 0 1
S 0xcccc 2 100 0 0 0 1
C 0x6666 2 0 0 1 0 1
S 0xcccc 3 50 1 0 0 1
S 0x6666 0 0 0 1 0 1
C 0x6666 3 0 0 1 0 1
C 0xcccc 1 2 1 0 0 1
S 0xcccc 1 2 1 0 0 1
S 0x6666 0 0 0 1 0 1
C 0x6666 1 0 0 1 0 1" "$(records "$l2r" -- "${l2fields[@]}")"

expect "Level 2 routing with a spoilt checksum" "C 0xcccc 1 3 1 0 0 1
S 0xcccc 1 3 1 0 0 0
C 0x6666 1 0 0 0 1 1
S 0xcccc 1 3 1 0 0 1
C 0x6666 1 0 0 1 0 1
S 0x6666 0 0 0 1 0 1" "$(records "$l2bad" -- "${l2fields[@]}")"

# The version exchanges: fwflash version, then the polls after each upload until the module,
# restarted, answers with the new version (each upload one more: 77, then 78).
versions=$(records "$version_port" -- rm7402.kind rm7402.register rm7402.count rm7402.version)
expect "RM7402 version" "C Version request 0xf797 1 
S Version answer   76" "$(printf '%s\n' "$versions" | head -n 2)"
expect "RM7402 version after the uploads" "S Version answer   78" "$(printf '%s\n' "$versions" | tail -n 1)"

upload_head="C Firmware upload stream 0xbbbb 520192 0x00000080 56 48 0"
expect "RM7402 upload headers" "$upload_head
$upload_head" \
  "$(records "$upload_port" -- rm7402.kind rm7402.upload.mark rm7402.upload.image_length \
      rm7402.upload.boot.start rm7402.upload.boot.code_offset rm7402.upload.boot.fill_offset \
      rm7402.upload.stream_offset | grep 'upload stream' | sed 's/ *$//')"
expect "RM7402 upload stream lengths" "C 520199
C 520199" "$(records "$upload_port" -- rm7402.upload.stream_length | grep -v '^C *$')"

# The upload the module broke off: the frame that ends the connection says how far it got (what
# the client had sent by then, at least the 100000 bytes the module read).
cut=$(records "$cut_port" -- rm7402.kind rm7402.upload.stream_length | grep 'cut short' || true)
[ "$(printf '%s\n' "$cut" | grep -c .)" = 1 ] && reached=${cut##* } && [ "$reached" -ge 100000 ] &&
  [ "$reached" -lt 520199 ] || fail "the upload broken off was not flagged once with its length: '$cut'"
echo "dissector test: RM7402 upload broken off ok ($reached bytes)"

# Flags filter as documented: "gwl2r.negative == 1" is the one negative acknowledgement.
expect "negative acknowledgements" "$l2bad 1" \
  "$(decode -Y "gwl2r.negative == 1" -T fields -e tcp.dstport -e gwl2r.block | tr '\t' ' ')"

# Wireshark's window dissects a frame again whenever it is shown; the second pass (-2) stands
# for that, and must show what a single pass shows. (Segments held for reassembly keep TCP's own
# text only in the second pass; they carry nothing of ours.)
summary() {  # summary [TSHARK OPTIONS...]: frame number and Info of every frame that is not a held segment
  decode "$@" -T fields -e frame.number -e _ws.col.Info | grep -v 'TCP segment of a reassembled PDU\]$'
}
expect "the first pass" "$(summary -2)" "$(summary)"
[ -z "$(decode -Y gwlink.unknown)" ] || fail "some bytes were not recognised: $(decode -Y gwlink.unknown)"

# Bytes from a broken or hostile peer must never make the dissector fail: random payloads that
# start like each record (and some that start like nothing), in both directions of both services,
# in one stream and as separate segments, in both byte orders.
awk 'BEGIN {
  srand(12); split("bbbb cccc 6666 bbbb00f0070080 -", heads, " ")
  for (n = 0; n < 400; n++) {
    h = heads[int(rand() * 5) + 1]; if (h == "-") h = ""
    if (rand() < 0.5 && length(h) == 4) h = h sprintf("%02x%02x", int(rand() * 40), int(rand() * 2))
    body = h; count = int(rand() * 80)
    for (i = 0; i < count; i++) body = body sprintf("%02x", int(rand() * 256))
    for (i = 0; i < length(body); i += 32) {
      line = sprintf("%06x", i / 2)
      for (k = i; k < i + 32 && k < length(body); k += 2) line = line " " substr(body, k + 1, 2)
      print line
    }
    print ""
  } }' >"$work/garbage.txt"
for ports in 5555,1200 1200,5555 5555,800 800,5555; do
  text2pcap -q -T "$ports" "$work/garbage.txt" "$work/garbage.pcap" >/dev/null 2>&1
  for order in FALSE TRUE; do
    for reassemble in TRUE FALSE; do
      errors=$(tshark -r "$work/garbage.pcap" -X lua_script:"$lua" -o gwlink.motorola:"$order" \
          -o tcp.desegment_tcp_streams:"$reassemble" -V 2>&1 | grep -c "Lua Error" || true)
      [ "$errors" = 0 ] || fail "random bytes on ports $ports (Motorola $order, reassembly $reassemble) \
made the dissector fail $errors times"
    done
  done
done
echo "dissector test: random bytes ok"

echo "dissector test: all decoded as expected"
