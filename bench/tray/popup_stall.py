#!/usr/bin/env python3
"""One shape of library, several runs: the longest main-loop stall after a left click on the icon, where the
program draws its own menu (a host calls Activate), and after the keyboard opens the menu's first folder.
Started by popup.sh, which gives it a desktop of its own."""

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
WATCH = 3.0  # seconds watched after each step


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


def one_run(program, shape, count, server, bus, run_dir, folder_too):
    env = program_env(shape, count, server, run_dir)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        name = wait_for_menu(bus, proc, "/MenuBar", time.monotonic())
        whole_menu(bus, name, expected_entries(shape, count))
        # The program's start (the window it shows, the failed first download) settles first.
        longest_wait(bus, name, 2.0)

        # A host's left click: Activate is answered at once, the menu is drawn after.
        call(bus, name, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (100, 100)), timeout=900000)
        click = longest_wait(bus, name, WATCH)
        if not folder_too:
            return click, None
        # The keyboard opens the first folder, as pointing at it does.
        keys = threading.Timer(0.1, lambda: subprocess.run(["xdotool", "key", "Down", "Right"], check=False))
        keys.start()
        folder = longest_wait(bus, name, WATCH)
        keys.join()
        return click, folder
    finally:
        proc.kill()
        proc.wait()


def main():
    program, shape, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    folder_too = (sys.argv[5] if len(sys.argv) > 5 else "folder") == "folder"
    store_session_token()
    server = LibraryServer()
    server.answer = failure
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    clicks, folders = [], []
    for n in range(runs):
        click, folder = one_run(program, shape, count, server, bus, "%s/run%d" % (os.environ["SH_WORK"], n),
                                folder_too)
        clicks.append(click)
        folders.append(folder)
        print("run %d: longest stall after the click %.0f ms%s" % (n + 1, click * 1000, opened(folder)), flush=True)
    print("%s %d: median longest stall after the click %.0f ms%s" %
          (shape, count, statistics.median(clicks) * 1000,
           opened(statistics.median(folders) if folder_too else None)))


def opened(folder):
    return "" if folder is None else ", after opening the first folder %.0f ms" % (folder * 1000)


if __name__ == "__main__":
    main()
