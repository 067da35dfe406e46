# Run by gdb, attached to a QOX stopped before its constructors run (scripts/start-order): a
# one-time breakpoint on each function of the app library, and each function's name written to
# $QOX_ORDER_FILE the first time it runs, in that order, for $QOX_ORDER_SECONDS (what runs later
# is left out: the benchmark's closing disconnect). The names in the file $QOX_ORDER_KNOWN (when
# set) get no breakpoint: a later pass, with few breakpoints left, runs at nearly its own pace
# and takes the paths the slower first pass did not (a reply that times out, a frame painted
# before the phase it waited for).
import os
import subprocess
import time

import gdb

pid = gdb.selected_inferior().pid
library = None
base = None
for line in open(f"/proc/{pid}/maps"):
    fields = line.split()
    if len(fields) >= 6 and fields[5].endswith("/libapp.so") and fields[2] == "00000000":
        library, base = fields[5], int(fields[0].split("-")[0], 16)
        break
if library is None:
    raise gdb.GdbError("no app library in the process")

names = {}
listing = subprocess.run(["nm", "--defined-only", library], capture_output=True, text=True,
                         check=True).stdout
for line in listing.splitlines():
    fields = line.split()
    if len(fields) == 3 and fields[1] in "tTwW":
        names.setdefault(int(fields[0], 16), fields[2])

known = set()
if os.environ.get("QOX_ORDER_KNOWN"):
    known = {line.strip() for line in open(os.environ["QOX_ORDER_KNOWN"])}
names = {offset: name for offset, name in names.items() if name not in known}

gdb.execute("set pagination off")
# Kept in place while the program is stopped: else gdb takes every one out and puts it back at
# each stop.
gdb.execute("set breakpoint always-inserted on")
gdb.execute("handle all nostop noprint pass", to_string=True)
for offset in names:
    gdb.execute(f"tbreak *{base + offset:#x}", to_string=True)

out = open(os.environ["QOX_ORDER_FILE"], "w")


def on_stop(event):
    if isinstance(event, gdb.BreakpointEvent):
        name = names.get(int(gdb.parse_and_eval("$pc")) - base)
        if name:
            out.write(name + "\n")
            out.flush()


gdb.events.stop.connect(on_stop)
until = time.monotonic() + float(os.environ["QOX_ORDER_SECONDS"])
while True:
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        break
    if time.monotonic() > until:
        gdb.events.stop.disconnect(on_stop)
        gdb.execute("delete", to_string=True)
        gdb.execute("detach", to_string=True)
        break
