#!/usr/bin/env python3
"""The status-bar icon in GNOME Shell with its AppIndicator extension, the host most GNOME desktops show it in.

Runs through harness.sh like desktop_test.py, whose helpers it uses. The shell runs headless on the case's
session bus with a system bus of its own and the extension enabled for the case's HOME; the program is a client
of the harness's X display. The extension owns the watcher; an item it drops leaves its
RegisteredStatusNotifierItems, and the shell's output says why.
"""

import os
import subprocess
import sys
import time
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import Program, TrayMenu, run, stop_process, store_keychain_token, wait_until  # noqa: E402
from library_server import LibraryServer  # noqa: E402

EXTENSION = "ubuntu-appindicators@ubuntu.com"
WATCHER = "org.kde.StatusNotifierWatcher"
STARTS = 10
# How long an item must stay registered: the host drops the items it fails to read within about a second.
KEPT_FOR = 6.0


class GnomeShell:
    """gnome-shell, headless on the session bus, with the AppIndicator extension; its output in a file."""

    def __init__(self, work):
        self.log_path = os.path.join(work, "gnome-shell.log")
        self.procs = []
        # Where /run/systemd/seats exists the shell takes logind for running and connects to the system bus at
        # start; with no system bus (a container) its start fails. A system bus of the test's own, where nobody
        # answers, lets it start, and keeps it off the machine's one wherever there is one.
        system_bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                  "--address=unix:path=" + os.path.join(work, "system-bus")], stdout=subprocess.PIPE)
        with system_bus.stdout:
            address = system_bus.stdout.readline().decode().strip()
        # The shell is a display server of its own: it takes no part of the harness's X display.
        env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
        env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        for key, value in (("enabled-extensions", "['%s']" % EXTENSION), ("disable-user-extensions", "false")):
            run("gsettings", "set", "org.gnome.shell", key, value, env=env)
        with open(self.log_path, "wb") as log:
            self._start(["gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                         "--wayland-display=gnome-shell-test"], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        # Starting the shell and its extensions takes seconds, more on a loaded machine.
        wait_until(self.items_or_none, timeout=90, step=0.2, what="the extension's watcher")

    def _start(self, args, **kwargs):
        proc = subprocess.Popen(args, **kwargs)
        self.procs.append(proc)
        return proc

    def items_or_none(self):
        """The watcher's RegisteredStatusNotifierItems ([] wrapped in a list), or None while it is not there."""
        try:
            reply = self.bus.call_sync(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                                       GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), None,
                                       Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error:
            return None
        return [reply.unpack()[0]]

    def items(self):
        found = self.items_or_none()
        assert found is not None, "the watcher has gone:\n" + self.output()
        return found[0]

    def output(self, since=0):
        with open(self.log_path, errors="replace") as f:
            return f.read()[since:]

    def stop(self):
        for proc in reversed(self.procs):
            stop_process(proc)


class GnomeShellTest(unittest.TestCase):
    def setUp(self):
        self.work = os.environ["SH_WORK"]
        self.shell = GnomeShell(self.work)
        # Signed in, with a cached library that the server reports as current: the menu has content at once.
        self.server = LibraryServer()
        self.app = Program(os.path.join(self.work, "app"))
        self.app.write_config(self.server.url)
        store_keychain_token("token")
        os.makedirs(self.app.data_dir, exist_ok=True)
        with open(self.app.cache_path, "w") as f:
            f.write('{"version": "v1", "folders": [{"id": "f", "name": "Grüße", "subfolders": [], "snippets": '
                    '[{"id": "s", "name": "Schlussformel", "html": "<p>Gruß</p>", "text": "Gruß"}]}]}')

    def tearDown(self):
        self.app.stop_all()
        self.server.stop()
        self.shell.stop()

    def program_items(self, menu, pid):
        """The watcher's entries for the program: by its connection and object path, or by a name it owns."""
        names = menu.bus_names(pid)
        return [item for item in self.shell.items() if item in names or item.split("@")[0] in names]

    def start_and_watch(self):
        """Starts the program, waits for its item and watches it for a while; then quits the program from its
        menu. The item's fate, and the extension's warnings meanwhile."""
        log_start = len(self.shell.output())
        proc = self.app.start()
        menu = TrayMenu(proc.pid)
        ours = wait_until(lambda: self.program_items(menu, proc.pid), what="the item to register")
        # Watched throughout, so that a drop shows when it happens.
        deadline = time.monotonic() + KEPT_FOR
        while time.monotonic() < deadline and set(ours) <= set(self.shell.items()):
            time.sleep(0.2)
        kept = set(ours) <= set(self.shell.items())
        warnings = [line for line in self.shell.output(log_start).splitlines() if "AppIndicators-" in line]

        self.assertIn("Beenden", [label for _, label, _ in menu.items()])
        menu.click("Beenden")
        self.assertEqual(proc.wait(timeout=30), 0)
        wait_until(lambda: not set(ours) & set(self.shell.items()), what="the item to leave the watcher")
        return kept, warnings

    # -----------------------------------------------------------------------------------------------------------

    def test_icon_stays_registered_at_every_start(self):
        faults = []
        for start in range(1, STARTS + 1):
            kept, warnings = self.start_and_watch()
            if not kept or warnings:
                faults.append("start %d: %s" % (start, "kept" if kept else "dropped")
                              + "".join("\n  " + w for w in warnings))
        print("%d of %d starts kept" % (STARTS - sum("dropped" in f for f in faults), STARTS), file=sys.stderr)
        self.assertEqual(faults, [], "\n".join(faults))


def main():
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)


if __name__ == "__main__":
    main()
