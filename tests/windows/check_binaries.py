#!/usr/bin/env python3
"""Checks the Windows binaries without running them, from their tables alone (objdump):

- gwlink.dll exports exactly the eight entry points, by their plain names;
- every binary imports system DLLs only (gwlink.dll and gwhost.exe also GUtil.dll): the C and C++
  run-times and the thread library are linked in;
- each interface class shows exactly the 17 slots of the host's calling surface, in order, slot 1
  the deleting destructor; the host callback object (gwhost's) shows its 9 slots and no destructor;
- with --loadable DLL..., each of those DLLs (which a host loads and frees again and again) holds no
  run-time piece that takes a thread-local-storage slot, a lock or a handle at load and never gives
  it back: nothing of winpthreads (its symbols, its DLL, its archive in the DLL's link map
  DLL.map), not the run-time's emulated thread-local storage, and the module's own replacements
  in place of the run-time's per-thread exception state and of the semaphore calls.

Usage: check_binaries.py TOOL_PREFIX BIN_DIR [--loadable DLL...]   (TOOL_PREFIX e.g. i686-w64-mingw32-)
"""
import os
import re
import subprocess
import sys

EXPORTS = ["GDrvDllAddDevices", "GDrvDllAddInstances", "GDrvDllCreateInterface", "GDrvDllDescription",
           "GDrvDllDestroyInterface", "GDrvDllExit", "GDrvDllInfo", "GDrvDllInit"]
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "ws2_32.dll", "user32.dll", "gdi32.dll",
               "shell32.dll", "ole32.dll", "oleaut32.dll", "comdlg32.dll", "comctl32.dll"}
INTERFACE_SLOTS = ["Destroy", "Send", "Open", "Close", "DeviceCompatible", "Connection", "ClearAll",
                   "ClearQueue", "GetDescription", "Link", "AddChannel", "RemoveChannel", "SetDWord",
                   "GetDWord", "SetUserDWord", "GetUserDWord", "Delete"]
INTERFACE_CLASSES = ["DrvTemplateL2Rs232Interface", "DrvTemplateL4TcpIpInterface",
                     "DrvTemplateL2RouteTcpIpInterface", "DrvTemplateCustomInterface"]
GATEWAY_SLOTS = ["StartDebugOut", "EndDebugOut", "Reserved", "DebugOut", "DebugOutData", "DataReceived",
                 "NotifyError", "NotifyProgress", "FreeSendData"]

failures = []


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


class Image:
    def __init__(self, tools, path):
        self.tools, self.path = tools, path
        self.headers = run(tools + "objdump", "-p", path)
        self.pointer = 8 if re.search(r"^Magic\s+020b", self.headers, re.M) else 4
        self.sections = {}  # number from 1 -> (name, vma)
        for number, line in enumerate(re.findall(r"^\s*\d+\s+(\S+)\s+[0-9a-f]+\s+([0-9a-f]+)", run(
                tools + "objdump", "-h", path), re.M), start=1):
            self.sections[number] = (line[0], int(line[1], 16))
        self.symbols, self.lengths = {}, {}
        lines = run(tools + "objdump", "-t", path).splitlines()
        for i, line in enumerate(lines):
            m = re.match(r"\[\s*\d+\]\(sec\s+(\d+)\).*\(nx \d\) 0x([0-9a-f]+) (\S+)$", line)
            if not m or int(m.group(1)) not in self.sections:
                continue
            address = self.sections[int(m.group(1))][1] + int(m.group(2), 16)
            name = m.group(3)
            aux = lines[i + 1] if i + 1 < len(lines) else ""
            length = re.match(r"AUX scnlen 0x([0-9a-f]+)", aux)
            if name.startswith(".rdata$_ZTV") and length:
                self.lengths[name[len(".rdata$"):]] = (address, int(length.group(1), 16))
            elif not name.startswith("."):
                # Identical functions may be folded into one: an address can carry several names.
                self.symbols.setdefault(address, []).append(name)

    def dlls(self):
        return [d.lower() for d in re.findall(r"DLL Name: (\S+)", self.headers)]

    def imported(self, dll):
        """The names of the functions imported from one DLL."""
        names, current = [], None
        for line in self.headers.splitlines():
            m = re.match(r"\s*DLL Name: (\S+)", line)
            if m:
                current = m.group(1).lower()
                continue
            m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if m and current == dll:
                names.append(m.group(1))
        return names

    def symbol_names(self):
        return [n for names in self.symbols.values() for n in names]

    def exports(self):
        table = self.headers.split("[Ordinal/Name Pointer] Table", 1)
        return sorted(re.findall(r"^\s+\[\s*\d+\] (\S+)$", table[1], re.M)) if len(table) == 2 else []

    def words(self, address, count):
        dump = run(self.tools + "objdump", "-s", "--start-address=%#x" % address,
                   "--stop-address=%#x" % (address + count * self.pointer), self.path)
        data = b""
        for line in dump.splitlines():
            m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})", line)
            if m:
                data += bytes.fromhex(m.group(2).replace(" ", ""))
        return [int.from_bytes(data[i:i + self.pointer], "little") for i in range(0, len(data), self.pointer)]

    def slots(self, vtable):
        """For each slot of a virtual table, the demangled names of the function it points to;
        None when the table is not there."""
        found = self.lengths.get(vtable)
        if not found:
            return None
        address, length = found
        entries = self.words(address, length // self.pointer)[2:]  # past offset-to-top and type info
        result = []
        for entry in entries:
            # The i686 tools put an extra underscore before every name.
            names = ["_" + n.lstrip("_") for n in self.symbols.get(entry, ["?%#x" % entry])]
            result.append(run(self.tools + "c++filt", "-n", *names).splitlines())
        return result


def check_slots(image, vtable, expected, what):
    names = image.slots(vtable)
    if names is None:
        fail("%s: no virtual table %s in %s" % (what, vtable, image.path))
        return
    short = [[re.sub(r"\(.*$", "", n).split("::")[-1] for n in slot] for slot in names]
    if len(short) != len(expected) or any(want not in got for got, want in zip(short, expected)):
        fail("%s: slots are %s, expected %s" % (what, ["/".join(s) for s in short], expected))


# Archive members of the run-time that take something at load or at first use and never give it
# back when the DLL is freed: winpthreads (a TLS slot, handles, memory), the emulated thread-local
# storage (a TLS slot) and the per-thread exception state kept in it.
LEAKING_MEMBERS = [(r"lib(win)?pthread[^/(]*\.a\(", "winpthreads"),
                   (r"libgcc[^/(]*\.a\(emutls\.o\)", "the emulated thread-local storage"),
                   (r"libstdc\+\+[^/(]*\.a\(eh_globals\.o\)", "the run-time's per-thread exception state")]
# Imported from the system only through the module's own import pointers, which track them.
TRACKED_CALLS = {"CreateSemaphoreW", "CloseHandle"}


def check_loadable(tools, bindir, name):
    image = Image(tools, bindir + "/" + name)
    pthread = sorted({n for n in image.symbol_names() if "pthread" in n.lower()})
    if pthread:
        fail("%s holds winpthreads' symbols %s" % (name, pthread[:5]))
    if "libwinpthread-1.dll" in image.dlls():
        fail("%s imports libwinpthread-1.dll" % name)
    # The 32-bit unwinder's lock for its frame list is one of them; 64-bit code has none.
    tracked = TRACKED_CALLS & set(image.imported("kernel32.dll")) if image.pointer == 4 else set()
    if tracked:
        fail("%s imports %s from the system directly, past the module's tracking" % (name, sorted(tracked)))
    link_map = bindir + "/" + name + ".map"
    if not os.path.exists(link_map):
        fail("%s has no link map %s" % (name, link_map))
        return
    with open(link_map) as f:
        linked = f.read()
    for pattern, what in LEAKING_MEMBERS:
        found = re.search(r"^\S*" + pattern + r"\S*", linked, re.M)
        if found:
            fail("%s links %s: %s" % (name, what, found.group(0)))


def main():
    tools, bindir = sys.argv[1], sys.argv[2]
    loadable = sys.argv[sys.argv.index("--loadable") + 1:] if "--loadable" in sys.argv else []
    for name in loadable:
        check_loadable(tools, bindir, name)
    gwlink = Image(tools, bindir + "/gwlink.dll")
    if gwlink.exports() != EXPORTS:
        fail("gwlink.dll exports %s, expected exactly %s" % (gwlink.exports(), EXPORTS))
    for name, extra in [("gwlink.dll", {"gutil.dll"}), ("GUtil.dll", set()), ("gwhost.exe", {"gutil.dll"})]:
        image = gwlink if name == "gwlink.dll" else Image(tools, bindir + "/" + name)
        foreign = [d for d in image.dlls() if d not in SYSTEM_DLLS | extra]
        if foreign:
            fail("%s imports %s; only system DLLs%s are allowed" % (
                name, foreign, " and " + ", ".join(sorted(extra)) if extra else ""))
        if extra and not extra <= set(image.dlls()):
            fail("%s does not import %s" % (name, ", ".join(sorted(extra))))
    for cls in INTERFACE_CLASSES:
        check_slots(gwlink, "_ZTV%d%s" % (len(cls), cls), INTERFACE_SLOTS, cls)
    check_slots(Image(tools, bindir + "/gwhost.exe"), "_ZTVN6gwhost11HostGatewayE", GATEWAY_SLOTS,
                "gwhost::HostGateway")
    if failures:
        return 1
    print("Windows binaries in %s: exports, imports and slots as expected%s" % (
        bindir, "; no run-time piece left behind by a load of " + ", ".join(loadable) if loadable else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
