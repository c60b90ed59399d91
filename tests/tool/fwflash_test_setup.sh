# What the fwflash tests that drive the program share, sourced once the script has set `out` (its
# output folder): `work`, a folder of its own that goes at exit, after every process whose id is in
# `pids` has been ended; the tool's environment (no address-cache reset, its settings in `work`);
# `fail`, which says what went wrong and stops; and `native`, a path as the program takes it (a
# Windows path under Wine).
# shellcheck shell=bash
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export FWFLASH_ARP_COMMAND=true FWFLASH_REGISTRY="$work/registry.reg"
[ -z "${WINE:-}" ] || export FWFLASH_ARP_COMMAND=""

fail() {
  echo "FAILED: $*"
  exit 1
}

native() { if [ -n "${WINE:-}" ]; then local p="Z:${1//\//\\}"; echo "$p"; else echo "$1"; fi; }

# A firmware file of random bytes, $work/fw.bin, as the tool's stored file1.
firmware_setting() {
  head -c 100000 /dev/urandom >"$work/fw.bin"
  if [ -n "${WINE:-}" ]; then
    "$WINE" reg add 'HKCU\SOFTWARE\veltrona\RM7402' /v file1 /t REG_SZ /d "$(native "$work/fw.bin")" /f >/dev/null
  else
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402]\n"file1"="%s"\n' \
      "$work/fw.bin" >"$FWFLASH_REGISTRY"
  fi
}
