#!/usr/bin/env bash
# Starts the real window under Xvfb: it must come up with the controls, places and texts of the
# dialog, show the stored address, read a simulated module's version through its "Версия" button
# with the operation buttons resting meanwhile, paint a picture, and leave the stored settings
# untouched.
# usage: window_test.sh FWFLASH_BINARY OUTPUT_FOLDER RM7402_SIM_BINARY
set -euo pipefail
fwflash=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

registry="$work/registry.reg"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402]\n"file2"="10.9.8.7"\n' >"$registry"
cp "$registry" "$work/before.reg"

# A simulated module for the self-test's click on "Версия".
sim_bin=$3
"$sim_bin" --version-port 0 --upload-port 0 --version 76 >"$work/sim.log" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q '^listening' "$work/sim.log" && break; sleep 0.1; done
version_port=$(sed -n 's/^listening version=\([0-9]*\) .*/\1/p' "$work/sim.log")
[ -n "$version_port" ] || { echo "the simulator did not start"; cat "$work/sim.log"; exit 1; }

# Without --ip first: the address box shows the stored address.
FWFLASH_REGISTRY="$registry" FWFLASH_ARP_COMMAND=true \
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" \
  "$fwflash" --self-test-window --version-port 1 >"$work/controls.txt"
grep -qxF 'ip_adr "10.9.8.7" 32,21 105x21' "$work/controls.txt" || { echo "stored address not shown"; exit 1; }

FWFLASH_REGISTRY="$registry" FWFLASH_ARP_COMMAND=true \
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" \
  "$fwflash" --self-test-window --ip 127.0.0.1 --version-port "$version_port" \
  --screenshot "$out/fwflash-window.png" >"$work/all.txt"
# What the window showed at start, and after the click on "Версия".
sed '/^after ver:/,$d' "$work/all.txt" >"$work/controls.txt"
sed -n '/^after ver:/,$p' "$work/all.txt" >"$work/after.txt"

expect() {
  if ! grep -qxF -- "$1" "$work/controls.txt"; then
    echo "missing: $1"
    echo "--- window listed:"
    cat "$work/controls.txt"
    exit 1
  fi
}
expect 'Form1 "RM7402 - обновление ПО" 561x387'
expect 'GroupBox2 "Обновление прошивки RM7402" 1,0 408x97'
expect 'Label8 "IP" 13,24 13x13'
expect 'ip_adr "127.0.0.1" 32,21 105x21'
expect 'Label3 "Версия:" 157,25 48x13'
expect 'version "-----" 211,24 15x13'
expect 'Gauge1 "0%" 13,50 383x15'
expect 'tcperr "" 11,71 387x13'
expect 'Memo1 "" 1,103 560x282'
expect 'ver "Версия" 415,7 78x20'
expect 'Button4 "Обновить" 415,31 78x20'
expect 'Button2 "SD update" 415,55 78x20'
expect 'Button1 "Выход" 415,80 78x20'
expect 'Memo1[1] "Файлы:"'
expect 'Memo1[17] "1. Нажмите ‘SD update’, выберите нужную прошивку, перепишите полученный файл BOOT.PRG на SD карту. "'
expect 'Memo1[22] "файла EEPROM после каждого программирования."'
for a in 192.168.0.161 192.168.1.161 192.168.0.175 192.168.1.175; do expect "ip_adr.list \"$a\""; done
# One tab stop for the address box (not its list button), then the order of the dialog.
expect 'tab order: ip_adr Memo1 Button2 ver Button1 Button4'
if grep -q -e ' hidden' -e ' inactive' "$work/controls.txt"; then
  echo "a control is hidden or inactive:"; grep -e ' hidden' -e ' inactive' "$work/controls.txt"; exit 1
fi

after() {
  if ! grep -qxF -- "$1" "$work/after.txt"; then
    echo "after the click, missing: $1"
    cat "$work/after.txt"
    exit 1
  fi
}
after 'after ver: operation buttons rested while it ran'
after 'tcperr "Чтение версии - Ок" 11,71 387x13'
after 'version "76" 211,24 15x13'
after 'Gauge1 "100%" 13,50 383x15'
grep -q '^version: answered 76' "$work/sim.log" || { echo "the module was not asked"; exit 1; }

# A picture of 561 x 387 pixels (PNG: signature, then width and height in the IHDR chunk).
size=$(od -An -tx1 -j16 -N8 "$out/fwflash-window.png" | tr -d ' \n')
[ "$size" = "0000023100000183" ] || { echo "screenshot is not 561 x 387: $size"; exit 1; }
cmp -s "$registry" "$work/before.reg" || { echo "the self-test changed the stored settings"; exit 1; }
echo "window ok"
