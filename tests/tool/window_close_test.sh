#!/usr/bin/env bash
# Scripted runs of the real window under Xvfb (fwflash --self-test-script): "Выход" is clicked
# during each kind of wait an operation makes, and the window must react (close, or show that it
# closes after the upload) within 700 ms: it handles its messages every 20 ms while an operation
# waits, so it stays far below; the margin is for a loaded machine. An upload is never cut short
# by the close. Also: the file dialog opens on the stored file and Enter takes it; settings
# that cannot be read or saved are told in the window, once.
# The window program is the same for both builds: with WINE set, FWFLASH is fwflash.exe and runs
# under it (the caller then provides the display).
# usage: window_close_test.sh FWFLASH RM7402_SIM OUTPUT_FOLDER
set -euo pipefail
if [ -z "${WINE:-}" ] && [ -z "${FWFLASH_CLOSE_TEST_XVFB:-}" ]; then
  FWFLASH_CLOSE_TEST_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
fwflash=$1
sim=$2
out=$3
# shellcheck source=tests/tool/fwflash_test_setup.sh
source "$(dirname "$0")/fwflash_test_setup.sh"
bound_ms=700

# A simulated module on free ports; sets version_port and upload_port.
# Each simulator has a log of its own: an earlier one's would give that simulator's ports.
sims_started=0
start_sim() {
  sims_started=$((sims_started + 1))
  local log=$work/sim-$sims_started.log
  "$sim" --version-port 0 --upload-port 0 --restart-ms 300 --silent-ms 8000 "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^listening' "$log" && break; sleep 0.1; done
  version_port=$(sed -n 's/^listening version=\([0-9]*\) .*/\1/p' "$log")
  upload_port=$(sed -n 's/^listening version=[0-9]* upload=\([0-9]*\)/\1/p' "$log")
  [ -n "$version_port" ] || fail "the simulator did not start: $(cat "$log")"
}

# A loopback port that takes no connection: its one-place queue is kept full, so that a further
# connect waits for its time-out (a module that does not answer). Sets blackhole_port.
start_blackhole() {
  python3 - "$work/blackhole.port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(0)
fillers = []
for _ in range(4):
    c = socket.socket()
    c.setblocking(False)
    try:
        c.connect(("127.0.0.1", s.getsockname()[1]))
    except BlockingIOError:
        pass
    fillers.append(c)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(120)
PY
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/blackhole.port" ] && break; sleep 0.1; done
  blackhole_port=$(cat "$work/blackhole.port")
}

registry() {
  if [ -n "${WINE:-}" ]; then
    "$WINE" reg delete 'HKCU\SOFTWARE\veltrona\RM7402' /f >/dev/null 2>&1 || true
    "$WINE" reg add 'HKCU\SOFTWARE\veltrona\RM7402' /v file1 /t REG_SZ /d "$(native "$work/fw/z_chosen.bin")" /f >/dev/null
    return
  fi
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402]\n"file1"="%s"\n' \
    "$(native "$work/fw/z_chosen.bin" | sed 's/\\/\\\\/g')" >"$FWFLASH_REGISTRY"
}

# Runs one script; its report is in $work/NAME.txt.
run() {
  local name=$1 script=$2
  shift 2
  local rc=0
  if [ -n "${WINE:-}" ]; then
    timeout 120 "$WINE" "$fwflash" --self-test-script "$script" --ip 127.0.0.1 "$@" >"$work/$name.raw" 2>"$work/$name.err" || rc=$?
  else
    timeout 120 "$fwflash" --self-test-script "$script" --ip 127.0.0.1 "$@" >"$work/$name.raw" 2>"$work/$name.err" || rc=$?
  fi
  tr -d '\r' <"$work/$name.raw" >"$work/$name.txt"
  [ "$rc" = 0 ] || fail "$name: exit $rc: $(cat "$work/$name.txt" "$work/$name.err")"
}

expect() {
  grep -qxE -- "$2" "$work/$1.txt" || fail "$1: missing \"$2\" in: $(cat "$work/$1.txt" "$work/$1.err")"
}

# The reaction to "Выход" in $1's report, checked against the bound and kept for the summary.
reaction() {
  local ms
  ms=$(sed -n 's/^close: .* reacted in \([0-9]*\) ms.*/\1/p' "$work/$1.txt")
  [ -n "$ms" ] || fail "$1: the window did not react to \"Выход\": $(cat "$work/$1.txt")"
  [ "$ms" -le "$bound_ms" ] || fail "$1: the window reacted after $ms ms (bound $bound_ms ms)"
  echo "$1: reacted in $ms ms" | tee -a "$reactions"
}

mkdir -p "$work/fw"
head -c 1000 /dev/urandom >"$work/fw/a_first.bin"
head -c 2000 /dev/urandom >"$work/fw/z_chosen.bin"
reactions=$out/close-reactions${WINE:+-wine}.txt
: >"$reactions"
registry

# ---- the file dialog opens on the stored file; Enter takes it
start_sim
run sd-dialog sd-dialog
# The Windows dialog shows the name in its folder, the toolkit's the whole path.
if [ -n "${WINE:-}" ]; then
  expect sd-dialog 'dialog: selected "z_chosen\.bin"'
else
  expect sd-dialog "dialog: selected \"$(native "$work/fw/z_chosen.bin" | sed 's/[\\.]/\\&/g')\""
fi
expect sd-dialog 'operation ended: "SD update - Ок"; the window stayed while it ran'
[ "$(stat -c %s "$work/fw/BOOT.PRG")" = 6120 ] || fail "BOOT.PRG was not made from the stored file"
cmp -s <(tail -c 2000 "$work/fw/BOOT.PRG") "$work/fw/z_chosen.bin" || fail "BOOT.PRG does not end with the stored file"
if grep -q 'Gtk-' "$work/sd-dialog.err"; then fail "the dialog complained: $(cat "$work/sd-dialog.err")"; fi

# ---- "Выход" during each kind of wait
start_blackhole
run version-connect version-connect --version-port "$blackhole_port"
expect version-connect 'close: "Выход" during "Чтение версии": reacted in [0-9]+ ms \(window closed\)'
reaction version-connect

start_sim --fail version-silent
run version-read version-read --version-port "$version_port"
expect version-read 'close: "Выход" during "Чтение версии": reacted in [0-9]+ ms \(window closed\)'
reaction version-read

# The upload's waits: the window stays with the notice until the upload has ended, then closes.
upload_case() {
  local name=$1 final=$2
  expect "$name" 'close: "Выход" during "Программирование - .*": reacted in [0-9]+ ms \(notice shown\)'
  expect "$name" "operation ended: \"$final\"; the window stayed while it ran"
  expect "$name" 'closed'
  reaction "$name"
}
run upload-connect upload-connect --upload-port "$blackhole_port"
upload_case upload-connect 'Программирование - ошибка'

start_sim --store "$work/stored.bin"
shot=$out/fwflash-window-closing${WINE:+-wine}.png
rm -f "$shot"
run upload-send upload-send --version-port "$version_port" --upload-port "$upload_port" --screenshot "$(native "$shot")"
upload_case upload-send 'Программирование - Ок'
[ "$(stat -c %s "$work/stored.bin")" = 520199 ] || fail "the close cut the upload short"
[ -s "$shot" ] || fail "no picture of the closing notice"

start_sim --fail upload-silent
run upload-answer upload-answer --version-port "$version_port" --upload-port "$upload_port"
upload_case upload-answer 'Программирование - Ок'

# A close during the polls leaves the restart unconfirmed: never "Ок".
start_sim --fail no-restart
run upload-poll upload-poll --version-port "$version_port" --upload-port "$upload_port"
upload_case upload-poll 'Программирование - ошибка'
grep -q 'the window was closed before the module was seen to restart' "$work/upload-poll.err" ||
  fail "upload-poll: the unconfirmed restart was not told: $(cat "$work/upload-poll.err")"

# ---- settings: what cannot be read or saved is told in the window, once
if [ -z "${WINE:-}" ]; then
  registry
  chmod a-w "$FWFLASH_REGISTRY"
  run read-only close
  [ "$(grep -c '^message: ' "$work/read-only.txt")" = 1 ] || fail "read-only: not told once: $(cat "$work/read-only.txt")"
  expect read-only "message: Настройки не сохранены\\. \\| the settings could not be saved: cannot write .*: the file is read-only"
  expect read-only 'closed'
  [ "$(grep -c 'could not be saved' "$work/read-only.err")" = 1 ] || fail "read-only: standard error told it $(grep -c 'could not be saved' "$work/read-only.err") times"
  chmod u+w "$FWFLASH_REGISTRY"
  printf '\xfe\xff\x00W' >"$FWFLASH_REGISTRY"
  run unreadable close
  expect unreadable "message: Настройки не прочитаны, взяты значения по умолчанию\\. \\| the settings could not be read: .*"
fi
echo "window close ok"
