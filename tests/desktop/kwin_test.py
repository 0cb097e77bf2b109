#!/usr/bin/env python3
"""The built program in a KWin session.

Runs through harness.sh --wayland: the case starts KWin with Xwayland (kwin_session.py). KWin focuses windows
when asked through its scripting interface on the session bus, as a click would. The keys that reach
Xwayland are recorded as XInput raw events. The program, the text fields and the snippet are those of
wayland_test.py.
"""

import os
import queue
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import pixel, run, screenshot, stop_process, visible_windows, wait_until  # noqa: E402
from kwin_session import KwinSession  # noqa: E402
from tray_test import Menu  # noqa: E402
from wayland_test import (  # noqa: E402
    ERROR_NOTICE,
    SNIPPET,
    SessionTest,
    focused_x_window,
    is_error_red,
    wayland_clipboard,
)

# X keycodes of Control_L and V on Xwayland's keyboard, and of Shift_L, which marks a point in the recording.
CONTROL, V, SHIFT = 37, 55, 50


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
        proc = self.start(KwinSession)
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
