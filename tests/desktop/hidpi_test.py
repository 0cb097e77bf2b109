#!/usr/bin/env python3
"""The status-bar icon and the program's own menu on a HiDPI screen: 2560 x 1600 at scale 2, the program with
GDK_SCALE=2 and lxqt-panel with QT_SCALE_FACTOR=2, its icon at the right end of the top panel and at LXQt's
icon size 32, which it draws 64 pixels wide. This host reports a click in its own logical coordinates, half the
screen's.

Runs through harness.sh on a display of that size (SH_SCREEN), like host_test.py, whose helpers it uses.
"""

import os
import sys
import time
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import TrayMenu, run, screenshot, search_windows, wait_until  # noqa: E402
from host_test import APP_CLASS, Lxqt, geometry, shown_menus, signed_in_from_cache, window_image  # noqa: E402

SCREEN_WIDTH = 2560
# The sizes of the icon's pixmaps: the template's own first, then those drawn for the sizes panels use.
PIXMAP_SIZES = [44, 16, 22, 24, 32, 48, 64, 96, 128]


def drawn_difference(argb, size, panel, width, rgb, left, top):
    """How far the picture, laid over the panel's colour, differs from what the panel shows at (left, top), at
    the best of a few pixels' offsets: the largest difference of one colour channel."""
    inked = [(i // 4 % size, i // 4 // size) for i in range(0, len(argb), 4) if argb[i] >= 128]
    ink_left, ink_top = min(x for x, _ in inked), min(y for _, y in inked)
    best = 255
    for dy in range(-3, 4):
        for dx in range(-3, 4):
            x0, y0 = left - ink_left + dx, top - ink_top + dy
            worst = 0
            for i in range(0, len(argb), 4):
                x, y = i // 4 % size, i // 4 // size
                a = argb[i] / 255.0
                shown = [c * a + p * (1 - a) for c, p in zip(argb[i + 1:i + 4], panel)]
                at = ((y0 + y) * width + x0 + x) * 3
                worst = max(worst, max(abs(s - d) for s, d in zip(shown, rgb[at:at + 3])))
                if worst >= best:
                    break
            best = min(best, worst)
    return best


class ScaledLxqt(Lxqt):
    """lxqt-panel scaled by 2, its status notifier after a spacer that pushes it to the right end."""

    def __init__(self, home):
        super().__init__(home, "Clearlooks")
        with open(os.path.join(self.folder, "panel.conf"), "w") as f:
            f.write("[General]\npanels=panel1\n\n[panel1]\nplugins=spacer,statusnotifier\nposition=Top\n"
                    "panelSize=40\niconSize=32\n\n[spacer]\ntype=spacer\nexpandable=true\n\n"
                    "[statusnotifier]\ntype=statusnotifier\n")

    def env(self):
        return dict(super().env(), QT_SCALE_FACTOR="2")

    def _panel_window(self):
        for window in search_windows("--onlyvisible", "--class", f"^{self.window_class}$"):
            x, y, width, height = geometry(window)
            if y == 0 and width == SCREEN_WIDTH and 40 <= height <= 120:
                return window
        return None


class HiDpiTest(unittest.TestCase):
    def setUp(self):
        self.app, self.server = signed_in_from_cache(os.environ["SH_WORK"])
        self.app.env["GDK_SCALE"] = "2"
        self.host = ScaledLxqt(os.environ["HOME"])

    def tearDown(self):
        screenshot(self._testMethodName.removeprefix("test_") + "-end.png")
        self.app.stop_all()
        self.host.stop()
        self.server.stop()

    def call_item(self, method, point):
        item = TrayMenu(self.proc.pid)
        item._call(item.name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", point))

    def test_menu_opens_at_the_icon_and_the_icon_comes_at_the_panels_size(self):
        self.host.start()
        self.proc = self.app.start()
        strip = self.host.strip_height()

        # The icon at the right end, drawn at its 64-pixel size.
        x, y = self.host.icon_centre()
        self.assertGreater(x, SCREEN_WIDTH - 200)
        item = TrayMenu(self.proc.pid)
        props = item._call(item.name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]
        self.assertEqual([(w, h, len(argb)) for w, h, argb in props["IconPixmap"]],
                         [(s, s, s * s * 4) for s in PIXMAP_SIZES])
        screenshot("hidpi-panel.png")
        # Drawn pixel for pixel from the 64-pixel picture: nothing scaled up, no stair steps or grey fringes.
        panel, pixels = self.host.icon()
        width, height, rgb = window_image(self.host.window)
        size, _, argb = next(p for p in props["IconPixmap"] if p[0] == 64)
        left, top = min(px for px, _ in pixels), min(py for _, py in pixels)
        self.assertLessEqual(drawn_difference(argb, size, panel, width, rgb, left, top), 8)

        # A click on the icon: the host calls Activate with half the pointer's position, and the menu opens at
        # the pointer, below the panel. A host's call with the pointer's own position opens it there too.
        def menu_at_the_pointer(what):
            menu = wait_until(lambda: shown_menus(APP_CLASS, strip), what=what)
            self.assertEqual(len(menu), 1)
            mx, my, width, height = geometry(menu[0])
            self.assertGreaterEqual(my, strip, what)
            self.assertLessEqual(my, strip + 20, what)
            self.assertTrue(mx - 10 <= x <= mx + width + 10, f"{what}: menu at {mx}..{mx + width}, pointer at {x}")
            return mx, my, width, height

        run("xdotool", "mousemove", str(x), str(y), "click", "1")
        clicked = menu_at_the_pointer("the menu after a click on the icon")
        time.sleep(0.5)
        screenshot("hidpi-menu.png")
        run("xdotool", "key", "Escape")
        wait_until(lambda: not shown_menus(APP_CLASS, strip), what="the menu to close")
        for point in ((x // 2, y // 2), (x, y)):
            with self.subTest(point=point):
                self.call_item("Activate", point)
                self.assertEqual(menu_at_the_pointer(f"the menu after Activate{point}"), clicked)
                run("xdotool", "key", "Escape")
                wait_until(lambda: not shown_menus(APP_CLASS, strip), what="the menu to close")
        self.assertIsNone(self.proc.poll())


def main():
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)


if __name__ == "__main__":
    main()
