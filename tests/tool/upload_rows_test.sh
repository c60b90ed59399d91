#!/usr/bin/env bash
# Uploads through the real window under Xvfb (fwflash --self-test-script upload: "Обновить" is
# clicked, the stored file taken, the upload left to its end) against simulated modules that
# play what the field does to an upload: a module that stops reading, a reset with a few bytes
# left, a slow line, a module that never restarts, a restart that refuses connections. The
# window must end "Программирование - Ок" only where the module took the image and restarted,
# with the gauge and its colour to match. With WINE set, FWFLASH is fwflash.exe and its command
# line plays the same rows too (the caller then provides the display). The waits that last half a
# minute in the field are played short (--upload-wait-ms with a stall to match); the rows run at
# the same time, each against a simulator of its own.
# usage: upload_rows_test.sh FWFLASH RM7402_SIM OUTPUT_FOLDER
set -euo pipefail
if [ -z "${WINE:-}" ] && [ -z "${FWFLASH_ROWS_TEST_XVFB:-}" ]; then
  FWFLASH_ROWS_TEST_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
fwflash=$1
sim=$2
out=$3
# shellcheck source=tests/tool/fwflash_test_setup.sh
source "$(dirname "$0")/fwflash_test_setup.sh"

firmware_setting

# One row, run in the background: NAME WAY (window or cli) "SIM OPTIONS" "FWFLASH OPTIONS".
# The report lands in $work/NAME-WAY.txt and .err, the simulator's log in .sim.
play() {
  local name=$1 way=$2 simopts=$3 fwopts=$4 log="$work/$1-$2.sim"
  (
    # shellcheck disable=SC2086
    "$sim" --version-port 0 --upload-port 0 --version 76 $simopts >"$log" 2>&1 &
    local sim_pid=$!
    trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null' EXIT
    for _ in $(seq 100); do grep -q '^listening' "$log" && break; sleep 0.1; done
    local vp up rc=0
    vp=$(sed -n 's/^listening version=\([0-9]*\) .*/\1/p' "$log")
    up=$(sed -n 's/^listening version=[0-9]* upload=\([0-9]*\)/\1/p' "$log")
    local args=(--ip 127.0.0.1 --version-port "$vp" --upload-port "$up")
    if [ "$way" = window ]; then
      args=(--self-test-script upload "${args[@]}")
    else
      args=(upload "$(native "$work/fw.bin")" "${args[@]}")
    fi
    # shellcheck disable=SC2086
    timeout 120 ${WINE:-} "$fwflash" "${args[@]}" $fwopts >"$work/$name-$way.raw" 2>"$work/$name-$way.err" || rc=$?
    tr -d '\r' <"$work/$name-$way.raw" >"$work/$name-$way.txt"
    cp "$work/$name-$way.raw" "$work/$name-$way.err" "$log" "$out/" 2>/dev/null || true
    echo "exit $rc" >>"$work/$name-$way.txt"
  ) &
  pids+=($!)
}

# NAME "SIM OPTIONS" "FWFLASH OPTIONS" FINAL-STATUS GAUGE TOLD
rows=(
  "stall|--stall-at 261120 --stall-ms 8000|--upload-wait-ms 2000|ошибка|70% red|stopped taking data"
  "reset-near-end|--fail upload-close-after=520000||ошибка|70% red|reset the connection"
  "slow-line|--take-rate 60000|--upload-wait-ms 2000|Ок|100% sky blue|"
  "no-restart|--no-restart||ошибка|100% red|still answers version 76 and was never seen restarting"
  "restart-refuses|--restart-refuses --restart-ms 3000||Ок|100% sky blue|"
)
ways=(window)
[ -z "${WINE:-}" ] || ways+=(cli)
start=$(date +%s)
for row in "${rows[@]}"; do
  IFS='|' read -r name simopts fwopts _ _ _ <<<"$row"
  for way in "${ways[@]}"; do play "$name" "$way" "$simopts" "$fwopts"; done
done
for p in "${pids[@]}"; do wait "$p" || true; done
pids=()
echo "rows played in $(($(date +%s) - start)) s"

for row in "${rows[@]}"; do
  IFS='|' read -r name _ _ final gauge told <<<"$row"
  for way in "${ways[@]}"; do
    report=$work/$name-$way.txt
    what="$name ($way${WINE:+, Wine})"
    if [ "$way" = window ]; then
      grep -qxF "operation ended: \"Программирование - $final\"; the window stayed while it ran" "$report" ||
        fail "$what: $(cat "$report" "$work/$name-$way.err")"
      grep -qxF "gauge: $gauge" "$report" || fail "$what: the gauge is not $gauge: $(cat "$report")"
    else
      [ "$(grep -v '^exit' "$report" | tail -n 1)" = "Программирование - $final" ] ||
        fail "$what: $(cat "$report" "$work/$name-$way.err")"
      want=1
      [ "$final" = Ок ] && want=0
      grep -qx "exit $want" "$report" || fail "$what: not exit $want: $(cat "$report")"
    fi
    [ -z "$told" ] || grep -qF "$told" "$work/$name-$way.err" ||
      fail "$what: not told \"$told\": $(cat "$work/$name-$way.err")"
    # The module restarted with the image exactly where the tool said "Ок".
    if [ "$final" = Ок ]; then
      grep -q '^upload: accepted 520199 bytes' "$work/$name-$way.sim" || fail "$what: the module has no image"
    else
      if grep -q '^restart:' "$work/$name-$way.sim"; then fail "$what: the module restarted with the image"; fi
    fi
    echo "$what: Программирование - $final, gauge $gauge"
  done
done
echo "upload rows ok"
