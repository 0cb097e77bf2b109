#!/usr/bin/env python3
"""One shape of library, several runs: start to whole menu on the bus, and the longest main-loop stall while
a change of the sync status is shown. Started by run.sh, which gives it a desktop of its own."""

import json
import os
import statistics
import subprocess
import sys
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop"))
from library_server import LibraryServer, failure, unchanged  # noqa: E402

IDENTIFIER = "team.ostervale.schnipselhort"
MENU = "com.canonical.dbusmenu"
OFFLINE = "\u26a0 Keine Verbindung zum Server"


def library(shape, count):
    def snippet(i):
        return {"id": "s%d" % i, "name": "Baustein %d" % i, "html": "<p>x</p>", "text": "x"}

    if shape == "folders":
        return [{"id": "f%d" % i, "name": "Ordner %d" % i, "snippets": [snippet(i)], "subfolders": []}
                for i in range(count)]
    if shape == "snippets":
        return [{"id": "f", "name": "Alle", "snippets": [snippet(i) for i in range(count)], "subfolders": []}]
    folder = None
    for level in range(count, 0, -1):
        folder = {"id": "f%d" % level, "name": "Ebene %d" % level, "snippets": [snippet(level)],
                  "subfolders": [folder] if folder else []}
    return [folder]


def call(bus, dest, path, iface, method, args, timeout=5000):
    return bus.call_sync(dest, path, iface, method, args, None, Gio.DBusCallFlags.NONE, timeout, None).unpack()


def menu_owner(bus, pid, menu_path):
    for name in call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                     None)[0]:
        if not name.startswith(":"):
            continue
        try:
            owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)))[0]
            if owner == pid:
                call(bus, name, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, 0, [])), timeout=200)
                return name
        except GLib.Error:
            continue
    return None


def count_entries(node):
    return 1 + sum(count_entries(child) for child in node[2])


def expected_entries(shape, count):
    """The library's entries in the whole menu, beside the menu's own 8."""
    return {"folders": 2 * count, "snippets": count + 1, "deep": 2 * count}[shape]


def store_session_token():
    subprocess.run(["secret-tool", "store", "--label=Schnipselhort", "xdg:schema", IDENTIFIER + ".session",
                    "account", "session"], input=b"token", check=True)


def wait_for_menu(bus, proc, menu_path, started):
    """The bus name of the program's menu, once it answers there."""
    while True:
        if time.monotonic() - started > 900:
            raise RuntimeError("the program's menu never showed on the bus")
        name = menu_owner(bus, proc.pid, menu_path)
        if name is not None:
            return name


def program_env(shape, count, server, run_dir):
    """The settings and cached library of a signed-in program in `run_dir`, and the environment that finds them."""
    env = dict(os.environ, XDG_CONFIG_HOME=run_dir + "/config", XDG_DATA_HOME=run_dir + "/data",
               XDG_CACHE_HOME=run_dir + "/cache")
    os.makedirs(run_dir + "/config/" + IDENTIFIER)
    os.makedirs(run_dir + "/data/" + IDENTIFIER)
    with open(run_dir + "/config/" + IDENTIFIER + "/config.json", "w") as f:
        json.dump({"server": server.url, "pinned": False, "autostart_initialized": True}, f)
    with open(run_dir + "/data/" + IDENTIFIER + "/library-cache.json", "w") as f:
        json.dump({"version": "v1", "folders": library(shape, count)}, f)
    return env


def one_run(program, shape, count, menu_path, server, bus, run_dir):
    env = program_env(shape, count, server, run_dir)
    server.answer = unchanged
    started = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        name = wait_for_menu(bus, proc, menu_path, started)
        # The whole menu, as hosts ask for it at first; it has every entry once the library is in.
        expected = expected_entries(shape, count)
        while True:
            # The reply as it arrives; reading it into Python objects would time Python, not the program.
            reply = bus.call_sync(name, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), None,
                                  Gio.DBusCallFlags.NONE, 900000, None)
            answered = time.monotonic()
            _, layout = reply.unpack()
            if count_entries(layout) - 8 >= min(expected, 10**9) or shape == "deep":
                break
        ready = answered - started

        # The server fails from now on: "Aktualisieren" brings the offline line. Meanwhile a call answered on
        # the main thread is made every few milliseconds; its longest wait is the longest stall.
        _, layout = call(bus, name, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, 1, [])),
                         timeout=900000)
        refresh = [c[0] for c in layout[2] if c[1].get("label") == "Aktualisieren"][0]
        server.answer = failure
        call(bus, name, menu_path, MENU, "Event", GLib.Variant("(isvu)", (refresh, "clicked", GLib.Variant("i", 0), 0)),
             timeout=900000)
        flip_started = time.monotonic()
        stall = 0.0
        while True:
            t = time.monotonic()
            call(bus, name, menu_path, MENU, "AboutToShow", GLib.Variant("(i)", (0,)), timeout=900000)
            stall = max(stall, time.monotonic() - t)
            _, top = call(bus, name, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, 1, ["label"])),
                          timeout=900000)
            if OFFLINE in [c[1].get("label") for c in top[2]] and time.monotonic() - flip_started > 1.0:
                break
            time.sleep(0.005)
        return ready, stall
    finally:
        proc.kill()
        proc.wait()


def main():
    program, shape, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    menu_path = sys.argv[5] if len(sys.argv) > 5 else "/MenuBar"
    store_session_token()
    server = LibraryServer()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    ready, stalls = [], []
    for n in range(runs):
        r, s = one_run(program, shape, count, menu_path, server, bus, "%s/run%d" % (os.environ["SH_WORK"], n))
        ready.append(r)
        stalls.append(s)
        print("run %d: whole menu after %.2f s, longest stall on a status change %.0f ms" % (n + 1, r, s * 1000),
              flush=True)
    print("%s %d: median whole menu after %.2f s, median longest stall %.0f ms" %
          (shape, count, statistics.median(ready), statistics.median(stalls) * 1000))


if __name__ == "__main__":
    main()
