#!/usr/bin/env bash
# The examples runner on small pages: each row is a page, whether its examples must pass, and
# what the runner must say. A runner that lets a wrong example pass would let every page rot.
set -u
python=${1:?usage: runner_test.sh PYTHON EXAMPLES_PY}
runner=${2:?usage: runner_test.sh PYTHON EXAMPLES_PY}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
n=0
# case NAME EXPECTED_STATUS EXPECTED_TEXT SUFFIX: the page comes on standard input.
case_() {
  local name=$1 want=$2 text=$3 suffix=${4:-md}
  n=$((n + 1))
  local page="$work/page$n.$suffix"
  cat >"$page"
  local out rc
  out=$("$python" "$runner" "$page" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL: $name: status $rc (expected $want), output:"
    printf '  | %s\n' "$out"
    echo "  expected to contain: $text"
    fail=1
  fi
}

case_ "a session whose output matches, with ... for lines and text" 0 "examples: 2 run, 1 not runnable here" <<'PAGE'
```sh
$ printf 'one\ntwo\nthree\nport 41234\n'
one
...
port ...
$ false; echo "exit status $?"
exit status 1
```
<!-- example: not runnable here: a real controller -->
```sh
gwhost send --device "RM7000 serial" --param Port=COM3
```
<!-- example: file my.reg -->
```ini
hello
```
```sh
$ cat my.reg
hello
```
```json
{"not": "a command"}
```
PAGE

case_ "output other than the page shows" 1 "where the page shows" <<'PAGE'
```sh
$ echo 0102
0a0b
```
PAGE

case_ "more output than the page shows" 1 "where the page shows" <<'PAGE'
```sh
$ printf 'a\nb\n'
a
```
PAGE

case_ "a failing command in the middle of a script block" 1 "exited with status 1" <<'PAGE'
```sh
false
echo never reached
```
PAGE

case_ "a failing session command" 1 "exited with status 3" <<'PAGE'
```sh
$ (exit 3)
```
PAGE

case_ "a file left behind changes the second run" 1 "second run in the same folder" <<'PAGE'
```sh
[ ! -e port.file ]
echo 1234 >port.file
```
PAGE

case_ "a background peer started by one block serves the next, and ends with the page" 0 "examples: 2 run" <<'PAGE'
```sh
rm -f peer.ready
(sleep 0.2; echo up >peer.ready; exec sleep 1000) &
while [ ! -s peer.ready ]; do sleep 0.05; done
```
```sh
$ cat peer.ready
up
```
PAGE

case_ "a loopback twin runs with the real address replaced" 0 "examples: 1 run" <<'PAGE'
<!-- example: loopback twin: 192.0.2.10=127.0.0.1 -->
```sh
$ echo 192.0.2.10
127.0.0.1
```
PAGE

case_ "a manual page's EXAMPLES, roff escapes undone, a marked block skipped" 0 "examples: 1 run, 1 not runnable here" 1 <<'PAGE'
.TH T 1
.SH DESCRIPTION
.EX
not an example
.EE
.SH EXAMPLES
.RS
.EX
$ printf \(aq%s\en\(aq \-\-data
\-\-data
.EE
.RE
.PP
.\" example: not runnable here: a real module
.RS
.EX
fwflash version \-\-ip 10.0.0.1
.EE
.RE
PAGE

case_ "a manual page's failing example" 1 "printed" 1 <<'PAGE'
.TH T 1
.SH EXAMPLES
.EX
$ echo a
b
.EE
PAGE

case_ "an example that would reach a real address is not run" 1 "192.168.0.161 is not a loopback address" <<'PAGE'
```sh
touch ran
ping -c 1 192.168.0.161
```
PAGE

case_ "fwflash without a loopback --ip dials the module's default address, and is not run" 1 "dials a real module" <<'PAGE'
```sh
$ fwflash version
76
```
PAGE

case_ "fwflash with a loopback --ip on a continuation line runs" 0 "examples: 1 run" <<'PAGE'
```sh
$ echo fwflash version \
      --ip 127.0.0.1
fwflash version --ip 127.0.0.1
```
PAGE

case_ "a heredoc in a manual page, whose end the rendered page indents" 1 "does not paste" 1 <<'PAGE'
.TH T 1
.SH EXAMPLES
.RS
.EX
cat >my.reg <<EOF
x
EOF
.EE
.RE
PAGE

case_ "a peer in the foreground, marked to run until stopped, that comes up" 0 "examples: 1 run" <<'PAGE'
<!-- example: runs until stopped -->
```sh
sleep 1000
```
PAGE

case_ "a peer marked to run until stopped that ends at once (a wrong option)" 1 "ended by itself with status 2" <<'PAGE'
<!-- example: runs until stopped -->
```sh
sh -c 'exit 2'
```
PAGE

[ "$fail" -eq 0 ] && echo "the runner judged every page right"
exit "$fail"
