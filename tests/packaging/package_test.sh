#!/usr/bin/env bash
# Builds the Debian packages (scripts/package, which also runs lintian), installs them with apt,
# runs the installed programs, and removes them again. Needs root (or sudo) and a machine where
# gwlink is not installed otherwise: the test removes what it installed.
set -euo pipefail
cd "$(dirname "$0")/../.."

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
names=(gwlink gwlink-simulators fwflash)
for n in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q "ok installed"; then
    echo "package test: $n is installed on this machine already; remove it first" >&2
    exit 1
  fi
done

scripts/package deb
debs=()
for n in "${names[@]}"; do debs+=("$(realpath build/package/packages/"$n"_*.deb)"); done

# lintian's informational notes that are overridden with their reason stay overridden.
notes=$(lintian -I --pedantic --tags repeated-path-segment,hardening-no-fortify-functions "${debs[@]}" 2>/dev/null |
  grep -E '^[EWIPX]: ' || true)
[ -z "$notes" ] || { echo "$notes" >&2; echo "package test: lintian shows notes that are overridden" >&2; exit 1; }
[[ " $(dpkg-deb -f "${debs[2]}" Recommends) " == *" iproute2"[\ ,]* ]] ||
  { echo "package test: fwflash does not recommend iproute2 (ip neigh flush all)" >&2; exit 1; }

work=$(mktemp -d)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${names[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# Minimal Debian images leave manual pages and docs out of every package; these ones we check.
apt_install() {
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    -o Dpkg::Options::=--path-include=/usr/share/man/man1/* \
    -o Dpkg::Options::=--path-include=/usr/share/doc/gwlink/* "$@" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install $* failed"; }
}
echo "package test: installing ${debs[*]##*/}"
apt_install "${debs[@]}"

# The installed gwhost finds the installed plug-in, which reads the installed settings cleanly,
# and those settings are the defaults: the list equals the one read without any file.
/usr/bin/gwhost list >"$work/list.out" 2>"$work/list.err" || fail "gwhost list failed: $(cat "$work/list.err")"
[ ! -s "$work/list.err" ] || fail "gwhost list complained: $(cat "$work/list.err")"
for type in "RM7000 serial" "Tcp/Ip Template (Level 4)" "Tcp/Ip Template (Level 2 routing)" "Template (Custom)"; do
  grep -qF "$type" "$work/list.out" || fail "gwhost list does not show $type"
done
/usr/bin/gwhost list --json >"$work/installed.json"
GWLINK_REGISTRY="$work/none.reg" /usr/bin/gwhost list --json >"$work/defaults.json"
cmp -s "$work/installed.json" "$work/defaults.json" ||
  fail "/etc/gwlink/registry.reg does not hold the defaults: $(diff "$work/installed.json" "$work/defaults.json")"

# A request through the installed gwhost and plug-in to the installed Level 4 peer.
/usr/bin/l4peer --port 0 --port-file "$work/port" >"$work/peer.log" 2>&1 &
peer_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the installed l4peer did not start: $(cat "$work/peer.log")"
answer=$(/usr/bin/gwhost send --device "Tcp/Ip Template (Level 4)" --param Address=127.0.0.1 \
  --param Port="$(cat "$work/port")" --data 0102030405) || fail "gwhost send to l4peer failed"
[ "$answer" = 0102030405 ] || fail "gwhost send answered '$answer' instead of the echo"

# The installed fwflash starts (its libraries resolve) and does its offline job.
/usr/bin/fwflash --help >/dev/null || fail "the installed fwflash does not start"
head -c 1000 /dev/zero >"$work/fw.bin"
FWFLASH_REGISTRY="$work/fwflash.reg" /usr/bin/fwflash sd "$work/fw.bin" >/dev/null || fail "fwflash sd failed"
[ "$(stat -c %s "$work/BOOT.PRG")" -gt 0 ] || fail "fwflash sd wrote no BOOT.PRG"

# Every page renders without a warning in the C locale (ASCII) and in a UTF-8 one. Rendered from
# the file (-l), so that man-db neither keeps nor reuses a formatted copy of one locale for the other.
for page in gwhost fwflash rm7000-sim l4peer l2route-peer rm7402-sim; do
  file=$(man -w "$page") || fail "no manual page for $page"
  for locale in C C.UTF-8; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page in the locale $locale warns: $warnings"
  done
done
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$(man -w fwflash)" 2>/dev/null)
grep -q 'Программирование - Ок' <<<"$rendered" || fail "man fwflash in a UTF-8 locale lost its Russian texts"
rendered=$(LC_ALL=C MANWIDTH=80 man -l "$(man -w fwflash)" 2>/dev/null)
grep -q 'Programmirovanie - Ok' <<<"$rendered" ||
  fail "man fwflash in the C locale does not show the Russian texts transliterated"

# The installed docs hold for an installed system: every link leads to a file that is there, and
# no example runs a program from a build tree.
for doc in /usr/share/doc/gwlink/*.md /usr/share/doc/fwflash/*.md; do
  for target in $(grep -o '](\([^)#:]*\)' "$doc" | sed 's/^](//'); do
    [ -e "$(dirname "$doc")/$target" ] || fail "$doc links to $target, which is not installed"
  done
  ! grep -nE '^(\$ )?(FWFLASH_[A-Z_]+=[^ ]+ )?build/' "$doc" || fail "$doc runs a program from a build tree"
done
[ -f /usr/lib/gwlink/lib/libgwlink.so ] || fail "the plug-in is not /usr/lib/gwlink/lib/libgwlink.so"
[ -f /usr/share/applications/fwflash.desktop ] && [ -f /usr/share/icons/hicolor/scalable/apps/fwflash.svg ] ||
  fail "fwflash's desktop entry or icon is missing"

# The settings file is a configuration file: a change made to it survives a reinstall.
dpkg-query -W -f='${Conffiles}\n' gwlink | grep -q " /etc/gwlink/registry.reg " ||
  fail "/etc/gwlink/registry.reg is not a conffile"
echo "; changed by the package test" | "${sudo_cmd[@]}" tee -a /etc/gwlink/registry.reg >/dev/null
apt_install --reinstall "${debs[0]}"
grep -q "changed by the package test" /etc/gwlink/registry.reg || fail "a reinstall replaced the changed settings"

"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${names[@]}" >/dev/null
[ ! -e /usr/bin/gwhost ] && [ ! -e /usr/lib/gwlink ] && [ ! -e /etc/gwlink ] || fail "purging left files behind"
echo "package test: installed, used and removed the packages"
