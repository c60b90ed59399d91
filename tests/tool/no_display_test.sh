#!/usr/bin/env bash
# The window without a display it can open: fwflash says what is missing and what to do instead,
# and exits 1, rather than FLTK's bare "Can't open display:".
set -u
fwflash=${1:?usage: no_display_test.sh FWFLASH}
fail=0
# DISPLAY setting (unset, empty, or a display no server serves) | what fwflash must say
while IFS='|' read -r display said; do
  if [ "$display" = "(unset)" ]; then
    err=$(env -u DISPLAY FWFLASH_ARP_COMMAND=true "$fwflash" 2>&1 >/dev/null)
  else
    err=$(DISPLAY=$display FWFLASH_ARP_COMMAND=true "$fwflash" 2>&1 >/dev/null)
  fi
  rc=$?
  if [ "$rc" -ne 1 ] || [[ "$err" != *"$said"* ]] || [[ "$err" != *"fwflash version, fwflash upload FILE, fwflash sd FILE"* ]]; then
    echo "FAIL: DISPLAY $display: exit $rc, said: $err"
    fail=1
  fi
done <<'CASES'
(unset)|fwflash: no display to open the window on (DISPLAY is not set)
|fwflash: no display to open the window on (DISPLAY is not set)
:4093|fwflash: the window cannot be opened on the display ':4093'
CASES
[ "$fail" -eq 0 ] && echo "fwflash said what to do without a display"
exit "$fail"
