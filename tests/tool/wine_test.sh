#!/usr/bin/env bash
# fwflash.exe under Wine against the Linux rm7402-sim on loopback: the command line shows the same
# status texts and exit codes as the Linux build and writes the same BOOT.PRG; the settings live
# in the Wine prefix's registry (read at start, written at close, other values kept); the window
# comes up with the dialog's controls under Xvfb, walks them with Tab, reads a version through its
# "Версия" button reached from the keyboard, paints a picture, reacts to "Выход" during every
# wait of an operation, and ends an upload "Ок" only where the module took the image and restarted.
# usage: wine_test.sh FWFLASH_EXE LINUX_BIN_DIR OUTPUT_FOLDER
set -euo pipefail
# Every Wine program of this test runs on one Xvfb display: a Wine desktop that a program without
# a display started would refuse the window's.
if [ -z "${FWFLASH_WINE_TEST_XVFB:-}" ]; then
  FWFLASH_WINE_TEST_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
exe=$1
linux_bin=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for b in fwflash rm7402-sim; do
  [ -x "$linux_bin/$b" ] || { echo "no $linux_bin/$b: build the release preset first (scripts/setup)"; exit 1; }
done
# shellcheck source=tests/tool/fwflash_test_setup.sh
source "$here/fwflash_test_setup.sh"

# A prefix of its own, so that the other Windows tests' programs (which run without a display)
# never share a desktop with the window.
export WINEPREFIX
WINEPREFIX=$(GWLINK_WINEPREFIX="$root/build/wine-display" "$root/scripts/wine-prefix")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for all the runs below, so that each program starts quickly; it goes by itself
# a little after the last Wine program.
/usr/lib/wine/wineserver -p20 2>/dev/null || true
# The address-cache reset starts nothing: no test clears the machine's real cache.
export FWFLASH_ARP_COMMAND=""
key='HKCU\SOFTWARE\veltrona\RM7402'
wine() { /usr/lib/wine/wine64 "$@"; }
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# A simulated module on free ports; sets sim_version and sim_upload.
start_sim() {
  local log=$1
  shift
  "$linux_bin/rm7402-sim" --version-port 0 --upload-port 0 "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^listening' "$log" && break; sleep 0.1; done
  sim_version=$(sed -n 's/^listening version=\([0-9]*\) .*/\1/p' "$log")
  sim_upload=$(sed -n 's/^listening version=[0-9]* upload=\([0-9]*\)/\1/p' "$log")
  [ -n "$sim_version" ] || fail "the simulator did not start: $(cat "$log")"
}

# What the Windows run left that the Linux run would overwrite.
after_wine() {
  [ ! -f "$work/stored.bin" ] || cp "$work/stored.bin" "$work/stored-win.bin"
  [ ! -f "$work/win/BOOT.PRG" ] || mv "$work/win/BOOT.PRG" "$work/win-BOOT.PRG"
}

# Runs the same command line with the Windows and the Linux build; both must print the same
# status lines and end with the same exit status ($1). Then a name, then the words, in which @DIR@
# stands for the work folder (a Windows path for Wine). The version numbers that upload polls may
# differ from run to run, so they are left out of the comparison.
same_as_linux() {
  local want=$1 name=$2
  shift 2
  local win=() lin=() w start middle end rc_win rc_lin
  local windir="Z:${work//\//\\}"
  for w in "$@"; do
    win+=("${w//@DIR@/$windir}")
    lin+=("${w//@DIR@/$work}")
  done
  start=$(date +%s.%N)
  set +e
  wine "$exe" "${win[@]//\//\\}" >"$work/$name.win" 2>"$work/$name.win.err"
  rc_win=$?
  middle=$(date +%s.%N)
  after_wine
  FWFLASH_REGISTRY="$work/linux.reg" "$linux_bin/fwflash" "${lin[@]}" >"$work/$name.lin" 2>"$work/$name.lin.err"
  rc_lin=$?
  end=$(date +%s.%N)
  set -e
  tr -d '\r' <"$work/$name.win" >"$work/$name.win.txt"
  echo "$name: exit $rc_win under Wine in $(elapsed "$start" "$middle") s, $rc_lin on Linux in $(elapsed "$middle" "$end") s"
  [ "$rc_win" = "$want" ] || fail "$name: exit $rc_win under Wine, not $want; $(cat "$work/$name.win.err")"
  [ "$rc_lin" = "$want" ] || fail "$name: exit $rc_lin on Linux, not $want; $(cat "$work/$name.lin.err")"
  diff <(grep -v '^7[0-9]$' "$work/$name.lin") <(grep -v '^7[0-9]$' "$work/$name.win.txt") ||
    fail "$name: the status texts differ (Linux < > Wine)"
}

start_sim "$work/sim.log" --version 76 --restart-ms 300 --store "$work/stored.bin"
ports=(--ip 127.0.0.1 --version-port "$sim_version" --upload-port "$sim_upload")

# ---- command line
same_as_linux 2 usage version extra
same_as_linux 0 version version "${ports[@]}"
grep -qx 76 "$work/version.win.txt" || fail "version: no 76 in $(cat "$work/version.win.txt")"
same_as_linux 1 version-refused version --ip 127.0.0.1 --version-port 1
# An IPv6 address is refused in words, not with a bare number.
wine "$exe" version --ip ::1 --version-port 1 >/dev/null 2>"$work/ipv6.err" || true
grep -q 'unknown address "::1": no IPv4 address for it' "$work/ipv6.err" || fail "::1: $(cat "$work/ipv6.err")"
main_version_port=$sim_version
start_sim "$work/silent.log" --fail version-silent --silent-ms 5000
same_as_linux 1 version-silent version --ip 127.0.0.1 --version-port "$sim_version"
sim_version=$main_version_port

head -c 100000 /dev/urandom >"$work/fw.bin"
cp "$work/fw.bin" "$work/RM7402_boot.bin"
same_as_linux 0 upload upload @DIR@/fw.bin "${ports[@]}"
cmp -s "$work/stored-win.bin" "$work/stored.bin" || fail "upload: the module got another stream from Wine than from Linux"
grep -q '^timing:.*chunk_aligned=yes' "$work/sim.log" || fail "upload: stream not paced in chunks: $(grep timing "$work/sim.log")"
same_as_linux 1 upload-refused upload @DIR@/fw.bin --ip 127.0.0.1 --upload-port 1

mkdir -p "$work/win"
cp "$work/fw.bin" "$work/win/fw.bin"
same_as_linux 0 sd sd @DIR@/win/fw.bin
cmp -s "$work/win-BOOT.PRG" "$work/win/BOOT.PRG" || fail "sd: BOOT.PRG differs from the Linux build's"
same_as_linux 1 sd-loader sd @DIR@/RM7402_boot.bin
# A folder whose name is outside the ANSI code page.
mkdir -p "$work/Прошивки"
cp "$work/fw.bin" "$work/Прошивки/fw.bin"
wine "$exe" sd "Z:${work//\//\\}\\Прошивки\\fw.bin" >/dev/null 2>&1 || fail "sd in a Cyrillic folder failed"
cmp -s "$work/win-BOOT.PRG" "$work/Прошивки/BOOT.PRG" || fail "sd in a Cyrillic folder: BOOT.PRG differs"

# ---- settings in the registry
wine reg delete "$key" /f >/dev/null 2>&1 || true
wine reg add "$key" /v file2 /t REG_SZ /d 127.0.0.1 /f >/dev/null
wine reg add "$key" /v other /t REG_DWORD /d 7 /f >/dev/null
# The stored address serves the command line, which never writes the settings.
wine "$exe" version --version-port "$sim_version" | tr -d '\r' | grep -qxE '7[0-9]' || fail "the stored address was not used"
[ -z "$(reg_value file1)" ] || fail "the command line wrote file1"

# The window without --ip shows the stored address; its self-test writes nothing.
timeout 120 /usr/lib/wine/wine64 "$exe" --self-test-window --version-port "$sim_version" \
  >"$work/stored-window.txt" 2>&1 || fail "self-test window: $(cat "$work/stored-window.txt")"
tr -d '\r' <"$work/stored-window.txt" | grep -qx 'ip_adr "127.0.0.1" 32,21 105x21' ||
  fail "the window did not show the stored address"

# A closed window stores both settings: the box's text and the default file name, and keeps the
# key's other value. The system closes it as at a log-off or from the task list.
timeout 120 /usr/lib/wine/wine64 "$exe" --ip 10.20.30.40 >/dev/null 2>&1 &
window=$!
pids+=("$window")
for _ in $(seq 60); do
  sleep 1
  wine taskkill /im fwflash.exe >/dev/null 2>&1 || true
  kill -0 "$window" 2>/dev/null || break
done
kill -0 "$window" 2>/dev/null && fail "the window did not close when asked to"
wait "$window" || fail "the window ended with an error"
[ "$(reg_value file2)" = 10.20.30.40 ] || fail "file2 is \"$(reg_value file2)\", not the address box's text"
[ "$(reg_value file1)" = RM7402_bios_update.bin ] || fail "file1 is \"$(reg_value file1)\", not the default file"
wine reg query "$key" /v other 2>/dev/null | grep -q REG_DWORD || fail "the other value of the key was lost"
wine reg delete "$key" /f >/dev/null 2>&1

# ---- the window: controls, a click on "Версия", the picture
timeout 120 /usr/lib/wine/wine64 "$exe" --self-test-window "${ports[@]}" \
  --screenshot "Z:${out//\//\\}\\fwflash-window-wine.png" >"$work/all.raw" 2>&1 || fail "self-test: $(cat "$work/all.raw")"
tr -d '\r' <"$work/all.raw" >"$work/all.txt"
sed '/^after ver:/,$d' "$work/all.txt" >"$work/controls.txt"
sed -n '/^after ver:/,$p' "$work/all.txt" >"$work/after.txt"
expect() {
  grep -qxE -- "$2" "$work/$1" || { echo "window listed:"; cat "$work/$1"; fail "missing: $2"; }
}
# Labels may grow with a font wider than the original's, so only their places are fixed.
for line in 'Form1 "RM7402 - обновление ПО" 561x387' 'GroupBox2 "Обновление прошивки RM7402" 1,0 408x97' \
  'Label8 "IP" 13,24 [0-9]+x13' 'ip_adr "127.0.0.1" 32,21 105x2[0-9]' 'Label3 "Версия:" 157,25 [0-9]+x13' \
  'version "-----" 211,24 [0-9]+x13' 'Gauge1 "0%" 13,50 383x15' 'tcperr "" 11,71 387x13' \
  'Memo1 "" 1,103 560x282' 'ver "Версия" 415,7 78x20' 'Button4 "Обновить" 415,31 78x20' \
  'Button2 "SD update" 415,55 78x20' 'Button1 "Выход" 415,80 78x20' 'Label1 "25.09.2013" 498,3 [0-9]+x13' \
  'Memo1\[1\] "Файлы:"' 'Memo1\[22\] "файла EEPROM после каждого программирования."' \
  'ip_adr.list "192.168.1.175"' 'tab order: ip_adr Memo1 Button2 ver Button1 Button4' \
  'escape: the window stayed' 'keyboard: Tab x3 reached ver'; do
  expect controls.txt "$line"
done
expect controls.txt 'Memo1\[17\] "1\. Нажмите ‘SD update’, выберите нужную прошивку, перепишите полученный файл BOOT\.PRG на SD карту\. "'
grep -qE ' (hidden|inactive)$' "$work/controls.txt" && fail "a control is hidden or inactive: $(grep -E ' (hidden|inactive)$' "$work/controls.txt")"
for line in 'after ver: operation buttons rested while it ran' 'tcperr "Чтение версии - Ок" 11,71 387x13' \
  'version "7[0-9]" 211,24 [0-9]+x13' 'Gauge1 "100%" 13,50 383x15' 'closed'; do
  expect after.txt "$line"
done
size=$(od -An -tx1 -j16 -N8 "$out/fwflash-window-wine.png" | tr -d ' \n')
[ "$size" = "0000023100000183" ] || fail "screenshot is not 561 x 387: $size"
# ---- the window's reaction to "Выход" during each wait, and its file dialog, on this display
WINE=/usr/lib/wine/wine64 "$here/window_close_test.sh" "$exe" "$linux_bin/rm7402-sim" "$out"
# ---- uploads against modules that misbehave as in the field, by the window and the command line
WINE=/usr/lib/wine/wine64 "$here/upload_rows_test.sh" "$exe" "$linux_bin/rm7402-sim" "$out"
# ---- the cable pulled during an upload, between two network namespaces (skipped where they
# cannot be made)
cable=0
WINE=/usr/lib/wine/wine64 "$here/cable_test.sh" "$exe" "$linux_bin/rm7402-sim" "$out/cable" || cable=$?
[ "$cable" = 0 ] || [ "$cable" = 77 ] || fail "the pulled cable"
wine reg delete "$key" /f >/dev/null 2>&1 || true
echo "fwflash under Wine ok"
