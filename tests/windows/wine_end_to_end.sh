#!/usr/bin/env bash
# gwhost.exe drives gwlink.dll under Wine, as a host on Windows would, against the Linux peers:
# the RM7000 device on COM ports that Wine maps to rm7000-sim's pseudo-terminals, the Level 4 and
# Level 2 routing devices against l4peer and l2route-peer on loopback, and the catalogue read from
# the system registry of the Wine prefix, where the settings are imported with `reg import`.
# Usage: wine_end_to_end.sh WINE_RUN GWHOST_EXE WINDOWS_PLATFORM_TESTS_EXE NATIVE_BIN_DIR
# (WINE_RUN: scripts/wine-run for the 64-bit programs, scripts/wine32-run for the 32-bit ones)
set -u
export LC_ALL=C.UTF-8  # paths and texts with characters beyond ASCII pass through Wine whole
wine_run=$1 gwhost=$2 platform_tests=$3 native=$4
# A machine that cannot run the build's programs at all (32-bit ones on some kernels) skips the test.
"$wine_run" --check || exit $?
for peer in rm7000-sim l4peer l2route-peer; do
  if [ ! -x "$native/$peer" ]; then
    echo "FAIL: no $native/$peer: build the Linux peers first (scripts/setup release)"; exit 1
  fi
done
export WINEDEBUG=-all
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  "$wine_run" reg delete 'HKLM\Software\HostVendor' /f >/dev/null 2>&1
  "$wine_run" reg delete 'HKLM\Software\Wine\Ports' /f >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
gwhost() { "$wine_run" "$gwhost" "$@"; }
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
crlf() { tr -d '\r'; }  # Windows programs end their lines in CR LF

SERIAL="RM7000 serial"
L4="Tcp/Ip Template (Level 4)"
ROUTE="Tcp/Ip Template (Level 2 routing)"
DRIVERS='HKEY_LOCAL_MACHINE\Software\HostVendor\Gateway Server\Drivers\RM7000\Settings'

# COM1 and COM2 lead to links that each case points at the pseudo-terminal of its simulator; every
# other port is mapped to a missing file, so that Wine's own defaults (/dev/ttyS*) do not count.
{
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  printf '"COM1"="%s/com1"\n"COM2"="%s/com2"\n' "$work" "$work"
  for n in $(seq 3 32); do printf '"COM%d"="%s/missing-com%d"\n' "$n" "$work" "$n"; done
  printf '\n[%s\\%s]\n"Parity"="No"\n"Baudrate"="115200"\n' "$DRIVERS" "$SERIAL"
  printf '\n[%s\\%s]\n"Blocksize"=dword:000003e8\n"Checksum"=dword:00000001\n' "$DRIVERS" "$ROUTE"
  printf '\n[%s\\Template (Custom)]\n"Enable"=dword:00000000\n' "$DRIVERS"
} >settings.reg
"$wine_run" reg import settings.reg >/dev/null 2>&1 || fail "reg import of the settings"
# Wine reads the port mapping when its server starts.
"$wine_run" --restart-server >/dev/null 2>&1

# start_sim NAME LINK ARGS...: rm7000-sim on a new pseudo-terminal, the link pointed at it.
start_sim() {
  local name=$1 link=$2; shift 2
  "$native/rm7000-sim" --format 8N1 --log "$name.log" "$@" >"$name.out" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$name.out" ] && break; sleep 0.05; done
  local tty; tty=$(head -n 1 "$name.out")
  [ -n "$tty" ] || { fail "rm7000-sim did not start"; return 1; }
  ln -sfn "$tty" "$link"
}

# An echoing controller on COM1, a silent one on COM2.
start_sim echo com1 || exit 1
start_sim silent com2 --silent || exit 1

# (c) The catalogue from the system registry: the custom type disabled, the two mapped ports only.
gwhost list --json | crlf >list.json || fail "list --json"
python3 - list.json <<'PY' || fail "list --json does not show the imported registry"
import json, sys
devices = {d["name"]: d for d in json.load(open(sys.argv[1]))["devices"]}
assert sorted(devices) == ["RM7000 serial", "Tcp/Ip Template (Level 2 routing)", "Tcp/Ip Template (Level 4)"], devices.keys()
params = {p["name"]: p for p in devices["RM7000 serial"]["parameters"]}
assert [(c["number"], c["text"]) for c in params["Port"]["choices"]] == [(0, "COM1"), (1, "COM2")], params["Port"]
assert params["Parity"]["value"] == "No", params["Parity"]
PY

# (a) The RM7000 device: a request of several blocks and its answer; the block size grows.
head -c 2000 /dev/urandom >req.bin
gwhost send --device "$SERIAL" --timeout 300 --data-file req.bin --output ans.txt >/dev/null ||
  fail "serial: request of 2000 bytes"
[ "$(crlf <ans.txt | tr -d '\n')" = "$(hex req.bin)" ] || fail "serial: the answer is not the request"
sizes=$(sed -n 's/^rx data block=[0-9]* flag=[01] len=\([0-9]*\)$/\1/p' echo.log | uniq | tr '\n' ' ')
case "$sizes" in "128 244 "*) ;; *) fail "serial: request blocks should grow from 128 to 244 bytes, were: $sizes" ;; esac

# A lost reply: the block is sent again and the answer is still whole.
start_sim lossy com1 --drop 3 || exit 1
head -c 600 /dev/urandom >req600.bin
gwhost send --device "$SERIAL" --timeout 300 --data-file req600.bin --output ans600.txt >/dev/null ||
  fail "serial: request with a lost reply"
[ "$(crlf <ans600.txt | tr -d '\n')" = "$(hex req600.bin)" ] || fail "serial: answer after a lost reply differs"
grep -q "^rx repeat block=3 " lossy.log || fail "serial: the block whose reply was lost was not repeated"

# Close on a silent line returns at once, and the port layer wakes a blocked read (unit tests on COM2).
GWLINK_TEST_SILENT_PORT=COM2 "$wine_run" "$platform_tests" --gtest_filter='Win32Serial.*' \
  --gtest_output=xml:silent.xml >silent.out 2>&1 || { cat silent.out; fail "serial: silent line"; }
grep -q '\[  SKIPPED \]' silent.out && fail "serial: the silent-line tests were skipped"
sed -n 's/.*name="\(\(interrupt_wakes_read\|close_on_silent_line\)_ms\)" value="\([0-9]*\)".*/  \1: \3/p' silent.xml

# (b) The TCP/IP devices against the peers on loopback, a fault each.
peers_started=0
start_peer() {  # start_peer ARGS...: sets $port
  # A file of its own for each peer: one left by an earlier peer would give that peer's port.
  peers_started=$((peers_started + 1))
  local portfile=port.$peers_started
  "$@" --port 0 --port-file "$portfile" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 400); do [ -s "$portfile" ] && break; sleep 0.05; done
  port=$(cat "$portfile")
}
# send_twice CASE FILE ARGS...: the request of FILE twice to an echoing peer. gwhost compares each
# answer with its request itself (--expect echo); the printed answers are compared here as well,
# and a failure says what came out, so that it can be told apart from a mangled standard output.
send_twice() {
  local case=$1 file=$2; shift 2
  gwhost send "$@" --data-file "$file" --repeat 2 --expect echo >twice.out 2>twice.err
  local rc=$?
  { hex "$file"; echo; } >want.txt
  cat want.txt want.txt >want-twice.txt
  crlf <twice.out >twice.txt
  [ $rc -eq 0 ] && [ ! -s twice.err ] && cmp -s want-twice.txt twice.txt && return
  fail "$case: requests of $(wc -c <"$file") bytes, twice: exit status $rc, $(tr -cd '\r' <twice.out | wc -c)" \
    "CR bytes, standard error: $(head -c 2000 twice.err)"
  # Each answer line against the request: its length and its first wrong hex digit.
  awk 'NR == FNR { want = $0; next }
       { for (i = 1; i <= length($0) && substr($0, i, 1) == substr(want, i, 1); i++);
         printf "  answer line %d: %d hex digits of %d, %s\n", FNR, length($0), length(want),
           ($0 == want ? "equal" : "first wrong digit at " i) }' want.txt twice.txt
}
head -c 300000 /dev/urandom >big.bin
start_peer "$native/l4peer"
send_twice "Level 4" big.bin --device "$L4" --param Port="$port"
start_peer "$native/l4peer" --fault wrong-identity
if gwhost send --device "$L4" --param Port="$port" --data 010203 >/dev/null 2>err.txt; then
  fail "Level 4: a wrong answer identity was accepted"
fi
grep -q "error: .*(class 1, code 0)" err.txt || fail "Level 4: no transfer error reported: $(cat err.txt)"

head -c 2500 /dev/urandom >mid.bin
start_peer "$native/l2route-peer" --block-size 700 --checksum --motorola
send_twice "Level 2 routing" mid.bin --device "$ROUTE" --param Port="$port" --param "Motorola byteorder=Yes"
start_peer "$native/l2route-peer" --block-size 700 --checksum --fault bad-ack --fault-repeat 3
if gwhost send --device "$ROUTE" --param Port="$port" --data-file mid.bin >/dev/null 2>err.txt; then
  fail "Level 2 routing: a request never acknowledged was accepted"
fi
grep -q "error: .*(class 1, code 0)" err.txt || fail "Level 2 routing: no transfer error reported"

# gwhost.exe loads the plug-in it means and no other: from beside itself, also from a folder whose
# name is outside every ANSI code page and from one whose path is longer than MAX_PATH, and never a
# gwlink.dll of the working directory (here a junk file of that name, which the loader would refuse
# with "Bad EXE format" if it got that far).
bindir=$(dirname "$gwhost")
install_host() {  # install_host DIR: gwhost.exe with its plug-in and GUtil.dll in DIR
  mkdir -p "$1" && cp "$gwhost" "$bindir/gwlink.dll" "$bindir/GUtil.dll" "$1/"
}
mkdir -p cwd && echo "not a DLL" >cwd/gwlink.dll
wide="$work/тест-δοκιμή-試験"
deep="$work/$(printf 'a%.0s' $(seq 100))/$(printf 'b%.0s' $(seq 100))/$(printf 'c%.0s' $(seq 60))"
install_host "$wide" && install_host "$deep" || fail "copying gwhost.exe and its plug-in"
for dir in "$wide" "$deep"; do
  (cd cwd && "$wine_run" "$dir/gwhost.exe" list >list.out 2>list.err)
  rc=$?
  [ $rc -eq 0 ] && grep -q "^RM7000 serial " cwd/list.out ||
    fail "gwhost.exe in ${dir##*/} (${#dir} characters) did not load its own plug-in ($rc): $(cat cwd/list.err)"
done
(cd cwd && "$wine_run" "$gwhost" --plugin gwlink.dll list >/dev/null 2>list.err)
rc=$?
[ $rc -eq 2 ] && grep -q 'gwlink.dll' cwd/list.err && ! grep -q '%1' cwd/list.err ||
  fail "a junk --plugin should be refused with a message naming it ($rc): $(cat cwd/list.err)"

# Paths on the command line and the files they name, outside the ANSI code page; the answers'
# lines end in CR LF on standard output and in LF alone in the --output file.
start_peer "$native/l4peer"
printf '\x01\x02\x03' >"$wide/запрос.bin"
"$wine_run" "$gwhost" --plugin "$wide/gwlink.dll" send --device "$L4" --param Port="$port" \
  --data-file "$wide/запрос.bin" --output "$wide/ответ.txt" >/dev/null 2>err.txt ||
  fail "send with its files in ${wide##*/}: $(cat err.txt)"
[ "$(cat "$wide/ответ.txt" 2>/dev/null)" = "010203" ] && ! grep -q $'\r' "$wide/ответ.txt" ||
  fail "the --output file should hold the answer in a line ending in LF alone"
gwhost send --device "$L4" --param Port="$port" --data 0a0b >stdout.txt || fail "send to standard output"
[ "$(od -An -tx1 stdout.txt | tr -d ' \n')" = "306130620d0a" ] ||
  fail "standard output should end its line in CR LF: $(od -An -tx1 stdout.txt)"

# The plug-in's texts come in the ANSI code page; gwhost.exe writes its JSON in UTF-8.
"$wine_run" reg add "$DRIVERS\\$L4" /v Address /t REG_SZ /d "münchen.example" /f >/dev/null 2>&1 ||
  fail "reg add of a non-ASCII address"
gwhost list --json | crlf >list-text.json || fail "list --json with a non-ASCII value"
python3 - list-text.json <<'PY' || fail "list --json does not carry münchen.example whole"
import json, sys
devices = {d["name"]: d for d in json.load(open(sys.argv[1], encoding="utf-8"))["devices"]}
params = {p["name"]: p for p in devices["Tcp/Ip Template (Level 4)"]["parameters"]}
assert params["Address"]["value"] == "münchen.example", params["Address"]
PY
"$wine_run" reg delete "$DRIVERS\\$L4" /v Address /f >/dev/null 2>&1

# On Windows the plug-in reads the system registry: --registry is refused with what to do instead.
gwhost --registry settings.reg list >/dev/null 2>err.txt
rc=$?
[ $rc -eq 2 ] && grep -q "reg import settings.reg" err.txt || fail "--registry not refused as it should be ($rc)"

[ $failures -eq 0 ] && echo "all Wine end-to-end cases passed"
exit $((failures != 0))
