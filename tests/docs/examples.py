#!/usr/bin/env python3
"""Runs the examples of a page as a reader would paste them, and checks what they print.

    examples.py --bin DIR PAGE...     run every runnable example of each page (twice, see below)
    examples.py --list PAGE...        list the examples and whether they run, without running them

A page is a Markdown file or a manual page; tests/docs/README.md tells which blocks are examples and
how a page marks one that cannot run here. The examples of one page run in order in one bash, in a
fresh temporary folder, with DIR (the build's bin directory) first on PATH, so that they meet the
simulators the way an installed system would. Then the same examples run a second time in the same
folder: a file the first run left behind must not change what the second prints.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

MARK = re.compile(r"^\s*(?:<!--|\.\\\")\s*example:\s*(.*?)\s*(?:-->)?\s*$")
NOT_RUNNABLE = "not runnable here"
RUNS_UNTIL_STOPPED = "runs until stopped"
UNTIL_STOPPED_SECONDS = 2
PAGE_TIMEOUT = 150
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # seconds for one run of a page's examples: only to catch a hang


class Block:
    def __init__(self, page, line, text, kind, mark):
        self.page, self.line, self.text, self.kind, self.mark = page, line, text, kind, mark

    @property
    def runnable(self):
        return self.kind == "commands" and not self.mark.startswith(NOT_RUNNABLE)

    def where(self):
        return f"{self.page}:{self.line}"


def unroff(line, strings=None):
    """The text a manual page's example line shows, from its roff source (with the page's
    `.ds` strings put in)."""
    for name, value in (strings or {}).items():
        line = line.replace(f"\\*[{name}]", value)
        if len(name) == 1:
            line = line.replace(f"\\*{name}", value)
        elif len(name) == 2:
            line = line.replace(f"\\*({name}", value)
    for src, dst in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(ga", "`"), ("\\&", ""),
                     ("\\e", "\\"), ("\\(rs", "\\"), ("\\ ", " "), ("\\~", " ")):
        line = line.replace(src, dst)
    return line


def markdown_blocks(path, lines):
    blocks, mark, i = [], "", 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if m:
            mark = m.group(1)
        fence = re.match(r"^(\s*)(```+)\s*(\w*)\s*$", lines[i])
        if fence:
            indent, ticks, lang = fence.groups()
            start, body = i + 1, []
            i += 1
            while i < len(lines) and not re.match(r"^\s*" + ticks + r"\s*$", lines[i]):
                body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip())
                i += 1
            if mark.startswith("file "):
                kind = "file"
            elif lang in ("sh", "bash", "console", "shell"):
                kind = "commands"
            else:
                kind = "text"
            blocks.append(Block(path, start + 1, body, kind, mark))
            mark = ""
        elif lines[i].strip() and not m:
            mark = ""
        i += 1
    return blocks


def man_blocks(path, lines):
    """The .EX/.EE blocks of the EXAMPLES section (and of any section whose block is marked)."""
    blocks, mark, section, strings, i = [], "", "", {}, 0
    while i < len(lines):
        line = lines[i]
        m = MARK.match(line)
        # A string defined twice (for a UTF-8 terminal, then for others) counts as first defined.
        ds = re.match(r"^\.\s*ds\s+(\S+)\s*\"?(.*)$", line)
        if ds:
            strings.setdefault(ds.group(1), unroff(ds.group(2)))
        if m:
            mark = m.group(1)
        elif line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif line.startswith(".EX"):
            start, body = i + 1, []
            i += 1
            while i < len(lines) and not lines[i].startswith(".EE"):
                if not lines[i].startswith('.\\"'):
                    body.append(unroff(lines[i], strings))
                i += 1
            if mark.startswith("file "):
                kind = "file"
            elif section == "EXAMPLES" and not mark.startswith("text"):
                kind = "commands"
            else:
                kind = "text"
            blocks.append(Block(path, start + 1, body, kind, mark))
            mark = ""
        elif not line.startswith((".PP", ".RS", ".RE", ".IP", ".sp")) and line.strip():
            mark = ""
        i += 1
    return blocks


def page_blocks(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    return man_blocks(path, lines) if re.search(r"\.\d$", path) else markdown_blocks(path, lines)


def split_session(lines):
    """A block written as a session (`$ command` lines, each followed by what it prints) as a list
    of (command, expected lines); a block without prompts is one command whose output is not shown."""
    if not any(line.startswith("$ ") or line == "$" for line in lines):
        return [("\n".join(lines), None)]
    steps, i = [], 0
    while i < len(lines):
        if not (lines[i].startswith("$ ") or lines[i] == "$"):
            raise ValueError(f"line {i + 1} of the block is neither a command nor its output")
        command = [lines[i][2:]]
        i += 1
        heredoc = re.findall(r"<<-?\s*['\"]?(\w+)['\"]?", command[0])
        while i < len(lines) and (command[-1].endswith("\\") or heredoc):
            command.append(lines[i])
            if heredoc and lines[i] == heredoc[0]:
                heredoc.pop(0)
            else:
                heredoc += re.findall(r"<<-?\s*['\"]?(\w+)['\"]?", lines[i]) if not heredoc else []
            i += 1
        expected = []
        while i < len(lines) and not (lines[i].startswith("$ ") or lines[i] == "$"):
            expected.append(lines[i])
            i += 1
        steps.append(("\n".join(command), expected))
    return steps


def matches(expected, actual):
    """`...` alone on a line stands for any number of lines, `...` inside a line for any text."""
    def line_ok(pattern, text):
        parts = [re.escape(p) for p in pattern.rstrip().split("...")]
        return re.fullmatch(".*".join(parts), text.rstrip()) is not None

    def at(e, a):
        if e == len(expected):
            return a == len(actual)
        if expected[e].strip() == "...":
            return any(at(e + 1, k) for k in range(a, len(actual) + 1))
        return a < len(actual) and line_ok(expected[e], actual[a]) and at(e + 1, a + 1)

    return at(0, 0)


def script_for(blocks, folder):
    """One bash script that runs the page's examples in order; each step's output is framed by
    a line starting with \\x1e, so that it can be told apart afterwards."""
    out = ["exec 2>&1", "cd " + shlex_quote(folder)]
    steps = []
    for block in blocks:
        if block.kind == "file" and not block.mark.startswith(NOT_RUNNABLE):
            name = block.mark[len("file "):].strip()
            delim = "GWLINK_EXAMPLE_FILE_END"
            out += [f"cat >{shlex_quote(name)} <<'{delim}'", *block.text, delim]
            continue
        if not block.runnable:
            continue
        text = [substitute(line, block.mark) for line in block.text]
        for command, expected in split_session(text):
            n = len(steps)
            steps.append((block, command, expected))
            # A block shown without its output is a script: its first failing command fails it.
            status = f"printf '\\n\\036status {n} %d\\n' $?"
            if block.mark.startswith(RUNS_UNTIL_STOPPED):
                # A program that serves until stopped (a peer in the foreground): it must come up
                # and still run after a moment; then it is stopped, as with Ctrl-C.
                out += [f"printf '\\036step {n}\\n'", "( " + command + "\n) &", "until_stopped=$!",
                        f"sleep {UNTIL_STOPPED_SECONDS}",
                        "if kill -0 $until_stopped 2>/dev/null; then kill -INT $until_stopped; "
                        "wait $until_stopped 2>/dev/null; (exit 0); "
                        "else wait $until_stopped; echo \"(it ended by itself with status $?)\"; (exit 1); fi",
                        status]
                continue
            strict = ["trap " + shlex_quote(status) + " EXIT", "set -e"] if expected is None else []
            out += [f"printf '\\036step {n}\\n'", *strict, command, status, "set +e", "trap - EXIT"]
    # Whatever the examples left running (peers started in the background) ends with the page.
    out += ["kill $(jobs -p) 2>/dev/null", "wait 2>/dev/null", "printf '\\036end\\n'"]
    return "\n".join(out) + "\n", steps


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def substitute(line, mark):
    """A block marked `loopback twin: REAL=LOOPBACK ...` (or `twin: SHOWN=RUN ...`) runs with
    each REAL replaced; $GWLINK_SOURCE in a twin is the source tree."""
    m = re.match(r"(?:loopback )?twin:\s*(.*)", mark)
    if m:
        for pair in m.group(1).split():
            real, _, loop = pair.partition("=")
            line = line.replace(real, loop.replace("$GWLINK_SOURCE", SOURCE))
    return line


IPV4 = re.compile(r"(?<![\w.])(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?![\w.])")
# fwflash without --ip dials the stored address, or the module's own default: a real network.
FWFLASH_WITHOUT_IP = re.compile(r"\bfwflash\s+(version|upload)\b(?![^\n]*(\\\n[^\n]*)*--ip[ =]127\.)")


HEREDOC = re.compile(r"<<-?\s*['\"]?\w+")
MAN_SUFFIXES = tuple(f".{n}" for n in range(1, 10))


def off_loopback(blocks):
    """The places where a runnable example would reach past loopback, or would not paste as
    shown: it is not run then."""
    found = []
    for block in blocks:
        if not block.runnable:
            continue
        text = "\n".join(substitute(line, block.mark) for line in block.text)
        for m in IPV4.finditer(text):
            if m.group(1) not in ("127", "0"):
                found.append(f"{block.where()}: {m.group(0)} is not a loopback address")
        for line in block.text:
            if HEREDOC.search(line) and block.page.endswith(MAN_SUFFIXES):
                found.append(f"{block.where()}: a heredoc in a manual page does not paste: the "
                             "rendered page indents its end (write the file with printf)")
        for m in FWFLASH_WITHOUT_IP.finditer(text):
            found.append(f"{block.where()}: `fwflash {m.group(1)}` without --ip 127.x.x.x dials a real module")
    return found


def run_page(blocks, folder, env):
    script, steps = script_for(blocks, folder)
    proc = subprocess.Popen(["bash", "--norc", "--noprofile"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=env, cwd=folder, start_new_session=True)
    hung = False
    try:
        output, _ = proc.communicate(script.encode(), timeout=PAGE_TIMEOUT)
    except subprocess.TimeoutExpired:
        hung = True
        os.killpg(proc.pid, signal.SIGKILL)
        output, _ = proc.communicate()
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    failures = []
    text = output.decode("utf-8", "replace")
    chunks = {}
    for part in text.split("\x1e")[1:]:
        head, _, body = part.partition("\n")
        fields = head.split()
        if fields[0] == "step":
            chunks[int(fields[1])] = [body]
        elif fields[0] == "status":
            chunks[int(fields[1])].append(int(fields[2]))
    results = []
    for n, (block, command, expected) in enumerate(steps):
        first = command.splitlines()[0]
        if n not in chunks:
            continue  # an earlier step ended the shell: said there
        if len(chunks[n]) < 2:
            why = (f"did not finish within {PAGE_TIMEOUT} s (a program that serves until stopped is "
                   f"marked `{RUNS_UNTIL_STOPPED}`)") if hung else "ended the shell"
            failures.append(f"{block.where()}: `{first}` {why}:\n" + indent(chunks[n][0].splitlines()))
            continue
        body, status = chunks[n]
        body = body[:-1] if body.endswith("\n") else body  # the newline the status line adds
        actual = body.splitlines()
        results.append(actual)
        if status != 0:
            failures.append(f"{block.where()}: `{first}` exited with status {status}:\n"
                            + indent(actual))
        elif expected is not None and not matches(expected, actual):
            failures.append(f"{block.where()}: `{first}` printed\n{indent(actual)}\n"
                            f"  where the page shows\n{indent(expected)}")
    return failures, results


def indent(lines):
    return "\n".join("    | " + line for line in lines) if lines else "    | (nothing)"


def main():
    # A test runner that ends this script (ctest's time-out) still gets the peers ended.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", help="the build's bin directory, put first on PATH")
    parser.add_argument("--build", help="the build directory, linked as build/release in the folder")
    parser.add_argument("--list", action="store_true", help="list the examples, run nothing")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()

    total_run = total_marked = 0
    failed = False
    for page in args.pages:
        try:
            blocks = page_blocks(page)
        except (OSError, UnicodeDecodeError) as e:
            print(f"{page}: cannot be read: {e}")
            failed = True
            continue
        commands = [b for b in blocks if b.kind == "commands"]
        runnable = [b for b in commands if b.runnable]
        total_run += len(runnable)
        total_marked += len(commands) - len(runnable)
        if args.list:
            for b in commands:
                print(f"{b.where()}: {'runs' if b.runnable else b.mark}")
            continue
        for b in runnable:
            try:
                split_session(b.text)
            except ValueError as e:
                print(f"FAIL {b.where()}: {e}")
                failed = True
        for place in off_loopback(runnable):
            print(f"FAIL {place}: give the block a loopback twin or mark it not runnable here")
            failed = True
        if failed or not runnable:
            print(f"{page}: examples: {len(runnable)} run, {len(commands) - len(runnable)} not runnable here")
            continue
        folder = tempfile.mkdtemp(prefix="gwlink-docs-")
        env = dict(os.environ)
        env.pop("GWLINK_REGISTRY", None)
        env.update({
            "HOME": folder,
            "XDG_CONFIG_HOME": os.path.join(folder, ".config"),
            # The examples never flush the machine's address cache.
            "FWFLASH_ARP_COMMAND": "true",
            "LC_ALL": "C.UTF-8",
        })
        env.pop("DISPLAY", None)
        if args.bin:
            env["PATH"] = os.path.abspath(args.bin) + os.pathsep + env.get("PATH", "")
        try:
            work = os.path.join(folder, "work")
            os.mkdir(work)
            if args.build:
                os.makedirs(os.path.join(work, "build"))
                os.symlink(os.path.abspath(args.build), os.path.join(work, "build", "release"))
            first, _ = run_page(blocks, work, env)
            second = []
            if not first:
                second, _ = run_page(blocks, work, env)
            for f in first:
                print("FAIL " + f)
            for f in second:
                print("FAIL (second run in the same folder) " + f)
            failed = failed or bool(first or second)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        print(f"{page}: examples: {len(runnable)} run, {len(commands) - len(runnable)} not runnable here")
    if len(args.pages) > 1 or args.list:
        print(f"all pages: examples: {total_run} run, {total_marked} not runnable here")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
