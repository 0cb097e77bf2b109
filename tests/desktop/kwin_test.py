#!/usr/bin/env python3
"""The built program in a KWin session.

Runs through harness.sh --wayland: the case starts kwin_wayland on a virtual output with Xwayland. KWin focuses
windows when asked through its scripting interface on the session bus, as a click would. The keys that reach
Xwayland are recorded as XInput raw events. The program, the text fields and the snippet are those of
wayland_test.py.
"""

import os
import queue
import shutil
import subprocess
import sys
import threading
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import pixel, run, screenshot, stop_process, visible_windows, wait_until  # noqa: E402
from tray_test import Menu  # noqa: E402
from wayland_test import (  # noqa: E402
    ERROR_NOTICE,
    SNIPPET,
    SessionTest,
    focused_x_window,
    is_error_red,
    wayland_clipboard,
    words_in,
)

WAYLAND_DISPLAY = "schnipselhort-kwin"
# X keycodes of Control_L and V on Xwayland's keyboard, and of Shift_L, which marks a point in the recording.
CONTROL, V, SHIFT = 37, 55, 50


class KWinSession:
    """kwin_wayland on a virtual output, with Xwayland."""

    def __init__(self, work):
        # The packaged binary carries a file capability, which a container refuses to execute; a plain copy runs.
        binary = os.path.join(work, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), binary)
        # A program KWin starts inside the session writes down the X display its clients find in their environment.
        announced = os.path.join(work, "kwin-displays")
        announce = os.path.join(work, "announce-displays")
        with open(announce, "w") as f:
            f.write(f'#!/bin/sh\necho "$DISPLAY $XAUTHORITY" > {announced}.new && mv {announced}.new {announced}\n')
        os.chmod(announce, 0o755)
        self.log_path = os.path.join(work, "kwin.log")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(
                [binary, "--virtual", "--xwayland", "--socket", WAYLAND_DISPLAY, "--width", "1280", "--height",
                 "800", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities", announce],
                stdout=log, stderr=subprocess.STDOUT)
        try:
            self._wait_for_xwayland(announced)
        except BaseException:
            self.stop()
            raise
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.scripts = 0

    def _wait_for_xwayland(self, announced):
        x_display, *auth = wait_until(lambda: words_in(announced), what="KWin to start Xwayland")
        os.environ.update(WAYLAND_DISPLAY=WAYLAND_DISPLAY, DISPLAY=x_display)
        # Xwayland asks for a cookie only where KWin made one.
        if auth:
            os.environ["XAUTHORITY"] = auth[0]
        wait_until(lambda: run("xdotool", "getdisplaygeometry", check=False).returncode == 0,
                   what="Xwayland to take clients")

    def activate(self, caption):
        """Makes the window titled `caption` the active one, as the user's click on it does."""
        self.scripts += 1
        name = f"schnipselhort-activate-{self.scripts}"
        path = os.path.join(os.environ["SH_WORK"], name + ".js")
        with open(path, "w") as f:
            f.write("for (const c of workspace.clientList())\n"
                    f"  if (c.caption === {caption!r}) workspace.activeClient = c;\n")
        self._call("/Scripting", "org.kde.kwin.Scripting", "loadScript", GLib.Variant("(ss)", (path, name)))
        self._call("/Scripting", "org.kde.kwin.Scripting", "start", None)

    def _call(self, path, interface, method, args):
        return self.bus.call_sync("org.kde.KWin", path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                                  10000, None)

    def stop(self):
        stop_process(self.proc)


class KeyRecorder:
    """The keys pressed on Xwayland, from any device, XTest's among them."""

    def __init__(self):
        self.proc = subprocess.Popen(["xinput", "test-xi2", "--root"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.keys = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.pressed = []

    def _read(self):
        raw_press = False
        for line in self.proc.stdout:
            if line.startswith("EVENT type"):
                raw_press = "(RawKeyPress)" in line
            elif raw_press and line.strip().startswith("detail:"):
                self.keys.put(int(line.split()[1]))

    def mark(self):
        """Presses Shift until it shows: everything before it has been recorded. Returns the point. (The first
        presses may come before the recorder listens.)"""
        known = len(self.pressed)

        def shown():
            while not self.keys.empty():
                self.pressed.append(self.keys.get())
            if SHIFT in self.pressed[known:]:
                return True
            run("xdotool", "key", "shift")
            return False

        wait_until(shown, step=0.2, what="the marking key in the recording")
        return len(self.pressed)

    def between(self, start, end):
        """The keys pressed between two marks, the second mark's own left out."""
        return [key for key in self.pressed[start:end] if key != SHIFT]

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


class KWinTest(SessionTest):
    def test_insertion_pastes_into_x11_sends_no_keys_for_wayland_and_leaves_the_snippet_once_focused(self):
        proc = self.start(KWinSession)
        menu = Menu(proc.pid)
        item = wait_until(lambda: self._snippet_item(menu), what="the snippet in the menu")
        keys = KeyRecorder()
        self.addCleanup(keys.stop)

        x11 = self.field("X11-Feld", "x11", "Marke-X11")
        start = keys.mark()
        menu.click_id(item)
        x11.wait_for_line('received "%s"' % SNIPPET["text"], what="the snippet in the X11 field")
        self.assertEqual(keys.between(start, keys.mark()), [CONTROL, V], "the recording shows the chord")

        # KWin parks the X focus on a window of its own while a Wayland window is active: no keys are sent, and
        # the window comes forward with the hint.
        wayland = self.field("Wayland-Feld", "wayland", "Marke-Wayland", read_clipboard=wayland_clipboard)
        start = keys.mark()
        menu.click_id(item)
        window = wait_until(lambda: visible_windows(), what="the program's window")[0]
        wait_until(lambda: is_error_red(pixel(window, *ERROR_NOTICE)), what="the page's error notice")
        self.assertEqual(keys.between(start, keys.mark()), [], "no keys are sent")
        self.session.activate("Schnipselhort")
        wait_until(lambda: focused_x_window() == window, what="the program's window to take the focus")
        wait_until(lambda: wayland_clipboard() == SNIPPET["text"], what="the snippet for Wayland clients")
        screenshot("kwin-manual-paste.png", window)
        self.assertEqual(wayland.received(), [])
        self.assertEqual(x11.received(), [])
        self.assertIsNone(proc.poll(), "the program keeps running")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
