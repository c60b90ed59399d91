# shellcheck shell=bash
# Sourced by scripts/i686-root and scripts/fresh-root, which both make a Debian root from the
# machine's own archive.

# The first archive URI of the machine's apt sources that serves its release (one-line or deb822
# form); printed empty when there is none.
machine_mirror() {
  local codename=$1
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v c="$codename" '$1 == "deb" { for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $i ~ /:\/\// && $(i + 1) == c) print $i }'
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v c="$codename" '
        function flush() { if (deb && suite && uri != "") print uri; deb = 0; suite = 0; uri = "" }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
        /^URIs:/ { uri = $2 }
        /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == c) suite = 1 }
        /^Enabled:[ \t]*no/ { deb = 0 }
        END { flush() }' "$f"
    done
  } | head -n 1
}
