#!/usr/bin/env python3
"""One shape of library, several runs: the longest main-loop stall through the whole use of the menu the
program draws itself (a host calls Activate): opening it, opening its first folder and letting it fill, leaving
it, choosing its last entry, opening the menu again and closing it. Started by popup.sh, which gives it a desktop
of its own."""

import os
import statistics
import subprocess
import sys
import threading
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menu_ready import (  # noqa: E402
    MENU,
    call,
    count_entries,
    expected_entries,
    program_env,
    store_session_token,
    wait_for_menu,
)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop"))
from library_server import LibraryServer, failure  # noqa: E402

ITEM = "org.kde.StatusNotifierItem"


def longest_wait(bus, name, seconds):
    """Calls answered on the main thread, one after the other for `seconds`: the longest wait for one. A call
    still waiting at the end is waited for: a freeze is measured whole."""
    longest = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = time.monotonic()
        call(bus, name, "/MenuBar", MENU, "AboutToShow", GLib.Variant("(i)", (0,)), timeout=900000)
        longest = max(longest, time.monotonic() - t)
        time.sleep(0.002)
    return longest


def whole_menu(bus, name, expected):
    """Waits until the exported menu holds the cached library, as it does once the program has read it."""
    while True:
        _, layout = call(bus, name, "/MenuBar", MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                         timeout=900000)
        if count_entries(layout) - 8 >= expected:
            return
        time.sleep(0.2)


# The whole use of the menu, step by step: what is done, and how long the stall is watched after it. The
# first folder is opened with the keyboard, as pointing at it does, and given time to fill; it is left, opened
# again and its last entry chosen (End, Return); then the menu opens again and Escape closes it.
STEPS = [
    ("open", None, 3.0),
    ("point at the folder", ["Down", "Right"], 10.0),
    ("leave it", ["Left"], 2.0),
    ("choose its last entry", ["Right", "End", "Return"], 3.0),
    ("open again", None, 3.0),
    ("Escape", ["Escape"], 1.0),
]


def one_run(program, shape, count, server, bus, run_dir, steps):
    """The longest stall after each step, in seconds."""
    env = program_env(shape, count, server, run_dir)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        name = wait_for_menu(bus, proc, "/MenuBar", time.monotonic())
        whole_menu(bus, name, expected_entries(shape, count))
        # The program's start (the window it shows, the failed first download) settles first.
        longest_wait(bus, name, 2.0)
        stalls = []
        for _, keys, seconds in steps:
            if keys is None:
                # A host's left click: Activate is answered at once, the menu is drawn after.
                call(bus, name, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (100, 100)),
                     timeout=900000)
                stalls.append(longest_wait(bus, name, seconds))
                continue
            press = threading.Timer(0.1, lambda k=keys: subprocess.run(["xdotool", "key", "--delay", "150"] + k,
                                                                       check=False))
            press.start()
            stalls.append(longest_wait(bus, name, seconds))
            press.join()
        return stalls
    finally:
        proc.kill()
        proc.wait()


def main():
    program, shape, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    steps = STEPS if (sys.argv[5] if len(sys.argv) > 5 else "whole") == "whole" else STEPS[:2]
    store_session_token()
    server = LibraryServer()
    server.answer = failure
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    results = []
    for n in range(runs):
        stalls = one_run(program, shape, count, server, bus, "%s/run%d" % (os.environ["SH_WORK"], n), steps)
        results.append(stalls)
        print("run %d: longest stall %.0f ms (%s)" % (n + 1, max(stalls) * 1000, per_step(steps, stalls)),
              flush=True)
    medians = [statistics.median(r[i] for r in results) for i in range(len(steps))]
    print("%s %d: median longest stall %.0f ms (%s)" %
          (shape, count, statistics.median(max(r) for r in results) * 1000, per_step(steps, medians)))


def per_step(steps, stalls):
    return ", ".join("%s %.0f" % (what, stall * 1000) for (what, _, _), stall in zip(steps, stalls))


if __name__ == "__main__":
    main()
