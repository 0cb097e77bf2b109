#!/usr/bin/env python3
"""The status-bar icon in real status-bar hosts from Debian, started on the case's own display and bus with a
configuration the case writes: xfce4-panel's status tray (it shows the exported menu on a left click) and
lxqt-panel's status notifier (it leaves a left click to the item, which shows the menu itself).

Runs through harness.sh like desktop_test.py, whose helpers it uses. The program starts signed in from its
cache file, with one folder holding one snippet; its server stays unreachable.
"""

import json
import os
import re
import subprocess
import sys
import time
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (  # noqa: E402
    Program,
    TrayMenu,
    clipboard_text,
    run,
    screenshot,
    search_windows,
    stop_process,
    store_keychain_token,
    wait_until,
)
from library_server import LibraryServer, failure  # noqa: E402
from tray_test import contrast, luminance  # noqa: E402

APP_CLASS = "team.ostervale.schnipselhort"
FOLDERS = [{"id": "f", "name": "Briefe_Anfang", "subfolders": [],
            "snippets": [{"id": "s1", "name": "Gruß", "html": "<p>Gruß</p>", "text": "Viele Grüße"}]}]

# --- pixels ----------------------------------------------------------------------------------------------------


def window_image(window):
    """(width, height, RGB bytes) of what one window shows."""
    data = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"], capture_output=True,
                          check=True).stdout
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, data[match.end():match.end() + width * height * 3]


def panel_and_icon(window):
    """The panel's colour (the commonest in its window) and the pixels of the window that stand out from it by
    3:1 or more, as (x, y). Rows that are not mostly panel (a border line along the edge) are left out."""
    return panel_and_standing_out(*window_image(window))


def panel_and_standing_out(width, height, rgb):
    """panel_and_icon for a picture of the panel given as (width, height, RGB bytes)."""
    pixels = [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    panel = max(counts, key=counts.get)
    standing_out = []
    for y in range(height):
        row = pixels[y * width:(y + 1) * width]
        if row.count(panel) < width // 2:
            continue
        standing_out += [(x, y) for x, p in enumerate(row) if p != panel and contrast(p, panel) >= 3.0]
    return panel, standing_out


def is_dark(rgb):
    return luminance(rgb) < 0.2


# --- windows -------------------------------------------------------------------------------------------------


def geometry(window):
    shell = run("xdotool", "getwindowgeometry", "--shell", str(window)).stdout
    values = dict(line.split("=") for line in shell.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def is_override_redirect(window):
    """Whether no window manager manages the window, as with every menu: the program's other windows (its main
    window, the one that holds the focus while its menu is open in a Wayland session) are managed."""
    info = run("xwininfo", "-id", str(window), check=False).stdout
    return "Override Redirect State: yes" in info


def menu_sized_windows(window_class):
    """The visible windows of `window_class` of a menu's size at least, each with its (x, y, width, height)."""
    found = search_windows("--onlyvisible", "--class", f"^{window_class}$")
    windows = []
    for window in found:
        try:
            x, y, width, height = geometry(window)
        except (subprocess.CalledProcessError, KeyError):
            continue  # gone meanwhile
        if height >= 20 and width >= 60 and is_override_redirect(window):
            windows.append((window, (x, y, width, height)))
    return windows


def shown_menus(window_class, below):
    """The visible windows of `window_class` below the panel's strip: the menus that are open."""
    return [window for window, (_, y, _, _) in menu_sized_windows(window_class) if y >= below]


# --- the hosts -------------------------------------------------------------------------------------------------


class Host:
    """A status-bar host on the case's display and bus; its strip along the top of the screen."""

    window_class = ""

    def __init__(self):
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(self.command(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=self.env())
        self.window = wait_until(self._panel_window, what="the panel's window")

    def env(self):
        return dict(os.environ)

    def _panel_window(self):
        for window in search_windows("--onlyvisible", "--class", f"^{self.window_class}$"):
            x, y, width, height = geometry(window)
            if y == 0 and width == 1280 and 20 <= height <= 60:
                return window
        return None

    def icon(self):
        """The panel's colour and the icon's standing-out pixels, once the icon is drawn."""
        def drawn():
            panel, pixels = panel_and_icon(self.window)
            return (panel, pixels) if len(pixels) >= 40 else None

        return wait_until(drawn, what="at least 40 pixels of the icon to stand out from the panel")

    def icon_centre(self):
        """Where on the screen the middle of the icon is."""
        _, pixels = self.icon()
        x0, y0, _, _ = geometry(self.window)
        xs, ys = [x for x, _ in pixels], [y for _, y in pixels]
        return x0 + (min(xs) + max(xs)) // 2, y0 + (min(ys) + max(ys)) // 2

    def strip_height(self):
        return geometry(self.window)[3]

    def stop(self):
        if self.proc:
            stop_process(self.proc)


class Xfce(Host):
    """xfce4-panel with its status tray alone, its settings read from xfconf (started by the panel on the bus)."""

    window_class = "Xfce4-panel"
    menu_class = "Wrapper-2.0"  # the tray runs in a process of its own

    CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="{dark}"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

    def __init__(self, home, dark):
        super().__init__()
        folder = os.path.join(home, ".config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
            f.write(self.CONFIG.format(dark="true" if dark else "false"))

    def command(self):
        return ["xfce4-panel"]

    def set_dark(self, dark):
        run("xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode", "-s", "true" if dark else "false")


class Lxqt(Host):
    """lxqt-panel with its status notifier alone, in one of LXQt's themes."""

    window_class = "lxqt-panel"
    menu_class = "lxqt-panel"  # its menus are windows of the panel's process

    def __init__(self, home, theme):
        super().__init__()
        self.folder = os.path.join(home, ".config", "lxqt")
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.folder, "panel.conf"), "w") as f:
            f.write("[General]\npanels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\npanelSize=30\n\n"
                    "[statusnotifier]\ntype=statusnotifier\n")
        self.set_theme(theme)

    def command(self):
        return ["lxqt-panel"]

    def env(self):
        return dict(os.environ, QT_QPA_PLATFORMTHEME="lxqt")

    def set_theme(self, theme):
        """LXQt's programs follow a change of the theme in its settings file while they run."""
        with open(os.path.join(self.folder, "lxqt.conf"), "w") as f:
            f.write(f"[General]\ntheme={theme}\n")


# --- the cases -----------------------------------------------------------------------------------------------


def signed_in_from_cache(work, folders=FOLDERS):
    """The program (not started) signed in from its cache file with `folders`, and its server, which stays
    unreachable."""
    app = Program(os.path.join(work, "app"))
    server = LibraryServer()
    server.answer = failure
    app.write_config(server.url)
    store_keychain_token("token")
    os.makedirs(app.data_dir, exist_ok=True)
    with open(app.cache_path, "w") as f:
        json.dump({"version": "v1", "folders": folders}, f, ensure_ascii=False)
    return app, server


class HostTest(unittest.TestCase):
    def setUp(self):
        self.work = os.environ["SH_WORK"]
        self.app, self.server = signed_in_from_cache(self.work)
        self.host = None

    def tearDown(self):
        screenshot(self._testMethodName.removeprefix("test_") + "-end.png")
        self.app.stop_all()
        if self.host:
            self.host.stop()
        self.server.stop()

    def start(self, host):
        self.host = host
        host.start()
        self.proc = self.app.start()

    def assert_icon_stands_out(self, shade, name):
        """The icon on the panel as it is now: at least 40 of its pixels at 3:1 or more against the panel."""
        panel, _ = self.host.icon()
        screenshot(name, self.host.window)
        self.assertEqual(is_dark(panel), shade == "dark", f"panel colour {panel}")

    def wait_for_shade(self, shade):
        wait_until(lambda: is_dark(panel_and_icon(self.host.window)[0]) == (shade == "dark"),
                   what=f"the panel to turn {shade}")

    def choose_first_snippet(self, menu_class):
        """Opens the first folder of the open menu with the keyboard and chooses its snippet."""
        run("xdotool", "key", "Down", "Right")
        wait_until(lambda: len(shown_menus(menu_class, self.host.strip_height())) == 2, what="the folder's submenu")
        run("xdotool", "key", "Return")
        wait_until(lambda: clipboard_text() == "Viele Grüße", what="the snippet on the clipboard")
        wait_until(lambda: not shown_menus(menu_class, self.host.strip_height()), what="the menu to close")

    def left_click_icon(self):
        x, y = self.host.icon_centre()
        run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def call_item(self, method, point):
        """A host's call on the item, with the point clicked."""
        item = TrayMenu(self.proc.pid)
        item._call(item.name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", point))

    def call_menu(self, method, args):
        item = TrayMenu(self.proc.pid)
        return item._call(item.name, TrayMenu.PATH, "com.canonical.dbusmenu", method, args)

    def open_menus(self):
        """Who owns each menu open below the panel: "program" for the program's own, "host" for the host's."""
        strip = self.host.strip_height()
        return ([("program", w) for w in shown_menus(APP_CLASS, strip)] +
                [("host", w) for w in shown_menus(self.host.menu_class, strip)])

    def assert_one_menu_per_click(self, steps):
        """Runs (action, owner) steps: after each, the one menu open is the owner's, or none is open for None."""
        x, y = self.host.icon_centre()
        actions = {
            "left": lambda: run("xdotool", "mousemove", str(x), str(y), "click", "1"),
            "right": lambda: run("xdotool", "mousemove", str(x), str(y), "click", "3"),
            "escape": lambda: run("xdotool", "key", "Escape"),
            "activate": lambda: self.call_item("Activate", (400, 300)),
            "context menu": lambda: self.call_item("ContextMenu", (400, 300)),
        }
        for number, (action, owner) in enumerate(steps):
            actions[action]()
            expected = [owner] if owner else []
            wait_until(lambda: [who for who, _ in self.open_menus()] == expected,
                       what=f"step {number} ({action}): menus {expected}, not {self.open_menus()}")
            # A second menu that a host or the program opens a moment later counts as much as one at once.
            time.sleep(0.5)
            self.assertEqual([who for who, _ in self.open_menus()], expected, f"step {number} ({action})")

    # -----------------------------------------------------------------------------------------------------------

    def test_xfce_shows_the_icon_on_light_and_dark_panels_and_its_menu_on_a_left_click(self):
        self.start(Xfce(os.environ["HOME"], dark=False))
        self.assert_icon_stands_out("light", "xfce-light-panel.png")
        # The panel turns dark and back while the program runs.
        self.host.set_dark(True)
        self.wait_for_shade("dark")
        self.assert_icon_stands_out("dark", "xfce-dark-panel.png")
        self.host.set_dark(False)
        self.wait_for_shade("light")
        self.assert_icon_stands_out("light", "xfce-light-panel-again.png")

        # A left click opens the host's own menu, drawn from the exported one; the program shows none of its own.
        self.left_click_icon()
        menu = wait_until(lambda: shown_menus(Xfce.menu_class, self.host.strip_height()), what="the host's menu")
        screenshot("xfce-menu.png", menu[0])
        self.assertEqual(shown_menus(APP_CLASS, self.host.strip_height()), [])
        self.choose_first_snippet(Xfce.menu_class)
        self.assertIsNone(self.proc.poll())

    def test_lxqt_shows_the_icon_in_light_and_dark_themes_and_the_programs_menu_on_a_left_click(self):
        self.start(Lxqt(os.environ["HOME"], "Clearlooks"))
        self.assert_icon_stands_out("light", "lxqt-light-panel.png")
        self.host.set_theme("dark")
        self.wait_for_shade("dark")
        self.assert_icon_stands_out("dark", "lxqt-dark-panel.png")

        # This host calls Activate on a left click: the program opens the menu there, one only, and Escape
        # closes it.
        strip = self.host.strip_height()
        self.left_click_icon()
        menu = wait_until(lambda: shown_menus(APP_CLASS, strip), what="the program's menu")
        self.assertEqual(len(menu), 1)
        screenshot("lxqt-popup.png", menu[0])
        self.assertGreaterEqual(geometry(menu[0])[1], strip)
        run("xdotool", "key", "Escape")
        wait_until(lambda: not shown_menus(APP_CLASS, strip), what="the menu to close")
        # Activate from a host that passes every click on: the first opens the menu at its point, the next one
        # closes it again, as a click on the icon does.
        item = TrayMenu(self.proc.pid)
        for shown in ([(400, 300)], []):
            item._call(item.name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       GLib.Variant("(ii)", (400, 300)))
            wait_until(lambda: [geometry(w)[:2] for w in shown_menus(APP_CLASS, strip)] == shown,
                       what=f"the menus {shown}")

        # Opened again, an entry chosen in it does what it does through a host.
        self.left_click_icon()
        wait_until(lambda: shown_menus(APP_CLASS, strip), what="the program's menu again")
        self.choose_first_snippet(APP_CLASS)
        self.assertIsNone(self.proc.poll())

    # -----------------------------------------------------------------------------------------------------------

    def test_xfce_and_lxqt_show_one_menu_per_click(self):
        # xfce4-panel shows the exported menu on either click, and never asks the program for its own.
        self.start(Xfce(os.environ["HOME"], dark=False))
        self.host.icon()
        self.assert_one_menu_per_click([("left", "host"), ("escape", None), ("right", "host"), ("escape", None)])
        self.app.stop_all()
        self.host.stop()

        # lxqt-panel leaves a left click to the item and shows the exported menu on a right click; hosts that
        # draw no menu call ContextMenu for either click.
        self.start(Lxqt(os.environ["HOME"], "Clearlooks"))
        self.host.icon()
        self.assert_one_menu_per_click([
            ("left", "program"), ("right", None), ("right", "host"), ("escape", None),
            ("context menu", "program"), ("right", None), ("left", "program"), ("left", None)])
        self.assertIsNone(self.proc.poll())

    def test_lxqt_programs_menu_opens_a_folder_under_the_pointer_and_gives_way_to_the_hosts_menu(self):
        self.start(Lxqt(os.environ["HOME"], "Clearlooks"))
        self.host.icon()
        strip = self.host.strip_height()

        # ContextMenu opens the menu that Activate opens, at the point given.
        shapes = []
        for method in ("Activate", "ContextMenu"):
            self.call_item(method, (400, 300))
            menu = wait_until(lambda: shown_menus(APP_CLASS, strip), what=f"the program's menu after {method}")
            self.assertEqual(len(menu), 1)
            shapes.append(geometry(menu[0]))
            screenshot(f"lxqt-popup-{method}.png", menu[0])
            run("xdotool", "key", "Escape")
            wait_until(lambda: not shown_menus(APP_CLASS, strip), what="the menu to close")
        self.assertEqual(shapes[0][:2], (400, 300))
        self.assertEqual(shapes[0], shapes[1])

        # The host opens the exported menu in its place: a host that only asks ahead (AboutToShow) leaves the
        # program's menu open, one that says it opened its own closes it.
        self.call_item("Activate", (400, 300))
        wait_until(lambda: shown_menus(APP_CLASS, strip), what="the program's menu")
        self.call_menu("AboutToShow", GLib.Variant("(i)", (0,)))
        time.sleep(0.5)
        self.assertEqual(len(shown_menus(APP_CLASS, strip)), 1, "AboutToShow alone closes nothing")
        self.call_menu("Event", GLib.Variant("(isvu)", (0, "opened", GLib.Variant("s", ""), 0)))
        wait_until(lambda: not shown_menus(APP_CLASS, strip), what="the menu to give way")

        # A folder opens when the pointer rests on it, beside the menu, and its entry runs when clicked.
        self.left_click_icon()
        menu = wait_until(lambda: shown_menus(APP_CLASS, strip), what="the program's menu")[0]
        x, y, width, height = geometry(menu)
        run("xdotool", "mousemove", str(x + width // 2), str(y + 15))  # the folder, the menu's first entry
        menus = wait_until(lambda: len(shown_menus(APP_CLASS, strip)) == 2 and shown_menus(APP_CLASS, strip),
                           what="the folder's submenu")
        submenu = [w for w in menus if w != menu][0]
        screenshot("lxqt-popup-folder.png", submenu)
        sx, sy, swidth, sheight = geometry(submenu)
        self.assertGreaterEqual(sx, x + width - 10, "the submenu stands beside the menu")
        self.assertLess(abs(sy - y), 20, "the submenu starts at its folder's row")
        self.assertGreaterEqual(sheight, 20)
        # Along the folder's row into the submenu, which holds the one snippet.
        run("xdotool", "mousemove", str(sx + swidth // 2), str(y + 15))
        run("xdotool", "mousemove", str(sx + swidth // 2), str(sy + sheight // 2), "click", "1")
        wait_until(lambda: clipboard_text() == "Viele Grüße", what="the snippet on the clipboard")
        wait_until(lambda: not shown_menus(APP_CLASS, strip), what="the menu to close")
        self.assertIsNone(self.proc.poll())


def main():
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)


if __name__ == "__main__":
    main()
