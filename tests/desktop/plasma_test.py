#!/usr/bin/env python3
"""The status-bar icon in Plasma's Wayland session: plasmashell as a Wayland client of KWin, the program on
Xwayland, with real clicks on the session's screen (see kwin_session.py).

Plasma's system tray leaves a left click to the item, which shows its own popup menu; a right click shows
Plasma's menu, drawn from the exported one. The popup is an X11 window of Xwayland, Plasma's menu a Wayland
popup that KWin lists. Runs through harness.sh --wayland; the program starts signed in from its cache file, with
one folder holding one snippet; its server stays unreachable.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import ARTIFACTS, PASTE_TARGET, stop_process, wait_until  # noqa: E402
from host_test import APP_CLASS, menu_sized_windows, panel_and_standing_out, signed_in_from_cache  # noqa: E402
from kwin_session import SIZE, KwinSession  # noqa: E402

# One panel along the bottom with the system tray alone, showing status-bar items only: the program's icon is
# then the one thing on the panel. The tray adds every plasmoid of its own that it has not met before, so all of
# them are listed as met (knownItems) and none as wanted (extraItems). Plasma adds the desktop itself.
PANEL_LAYOUT = """[Containments][1]
formfactor=2
immutability=1
lastScreen=0
location=4
plugin=org.kde.panel

[Containments][1][Applets][2]
immutability=1
plugin=org.kde.plasma.systemtray

[Containments][1][Applets][2][Configuration]
SystrayContainmentId=3

[Containments][1][General]
AppletOrder=2

[Containments][3]
formfactor=2
immutability=1
lastScreen=0
location=4
plugin=org.kde.plasma.private.systemtray

[Containments][3][General]
extraItems=
knownItems={known}
"""
# The panel opaque, whatever the wallpaper behind it: the pixels that stand out from it are the icon's.
PANEL_VIEW = """[PlasmaViews][Panel 1]
panelOpacity=1
"""
PLASMOIDS = "/usr/share/plasma/plasmoids"


def tray_plasmoids():
    """The plasmoids that the system tray can show beside the status-bar items."""
    found = []
    for name in sorted(os.listdir(PLASMOIDS)):
        try:
            with open(os.path.join(PLASMOIDS, name, "metadata.json")) as f:
                metadata = json.load(f)
        except (FileNotFoundError, ValueError):
            continue
        if metadata.get("X-Plasma-NotificationArea") == "true":
            found.append(metadata.get("KPlugin", {}).get("Id", name))
    return found


def dbus_service_program(name):
    """The program that D-Bus starts for a service name, from its service file."""
    for folder in ("/usr/share/dbus-1/services", "/usr/local/share/dbus-1/services"):
        try:
            with open(os.path.join(folder, name + ".service")) as f:
                for line in f:
                    if line.startswith("Exec="):
                        return line[len("Exec="):].split()[0]
        except FileNotFoundError:
            continue
    raise AssertionError(f"no D-Bus service file for {name}")


class Plasma:
    """plasmashell with its activity manager and the status-bar watcher, in a KWin session."""

    def __init__(self, session, home, work):
        self.session = session
        self.procs = []
        # What Plasma's parts say, for a look after a failure.
        self.log_path = os.path.join(work, "plasma.log")
        config = os.path.join(home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "plasma-org.kde.plasma.desktop-appletsrc"), "w") as f:
            f.write(PANEL_LAYOUT.format(known=",".join(tray_plasmoids())))
        with open(os.path.join(config, "plasmashellrc"), "w") as f:
            f.write(PANEL_VIEW)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        try:
            self._start_parts()
        except BaseException:
            self.stop()  # what did start
            raise

    def _start_parts(self):
        env = dict(os.environ, QT_QPA_PLATFORM="wayland", XDG_CURRENT_DESKTOP="KDE")
        # Plasma's parts, as a Plasma session starts them: the activity manager before the shell, which will not
        # load without it, and kded with the watcher that items and the tray's host register with.
        self._start([dbus_service_program("org.kde.ActivityManager")], env)
        wait_until(lambda: self._has_owner("org.kde.ActivityManager"), timeout=90, what="the activity manager")
        self._start(["kded5"], env)
        wait_until(lambda: self._has_owner("org.kde.kded5"), timeout=90, what="kded")
        self._call("org.kde.kded5", "/kded", "org.kde.kded5", "loadModule",
                   GLib.Variant("(s)", ("statusnotifierwatcher",)))
        # plasmashell reports its progress to the splash screen of a session's start; for want of one, D-Bus
        # would start a helper that waits a minute for it and outlives the case. The case holds the name.
        self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                   GLib.Variant("(su)", ("org.kde.KSplash", 4)))  # 4: do not queue
        self._start(["plasmashell", "--no-respawn"], env)
        self.panel = wait_until(self._panel, timeout=90, step=0.2, what="Plasma's panel")
        self.desktop = wait_until(lambda: self._windows(desktop=True), timeout=90, what="Plasma's desktop")[0]

    def _start(self, args, env):
        with open(self.log_path, "ab") as log:
            self.procs.append(subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT))

    def _call(self, dest, path, iface, method, args):
        return self.bus.call_sync(dest, path, iface, method, args, None, Gio.DBusCallFlags.NONE, 30000,
                                  None).unpack()

    def _has_owner(self, name):
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)))[0]

    def _windows(self, **flags):
        return [w for w in self.session.windows()
                if "plasmashell" in w["resource_class"] and all(w[k] == v for k, v in flags.items())]

    def _panel(self):
        for w in self._windows(dock=True):
            if w["y"] + w["height"] == SIZE[1] and w["width"] == SIZE[0] and 20 <= w["height"] <= 80:
                return w
        return None

    def menus(self):
        """Plasma's open menus: its popup windows but tooltips (the icon's shows while the pointer rests on it),
        as (x, y, width, height)."""
        return [area(w) for w in self._windows(popup=True, tooltip=False)]

    def icon_centre(self):
        """The middle of the icon on the panel, once it is drawn: the pixels that stand out from the panel."""
        def drawn():
            width, height, rgb = self.session.image(area(self.panel))
            _, pixels = panel_and_standing_out(width, height, rgb)
            return pixels if len(pixels) >= 40 else None

        pixels = wait_until(drawn, timeout=60, what="at least 40 pixels of the icon to stand out from the panel")
        xs, ys = [x for x, _ in pixels], [y for _, y in pixels]
        return self.panel["x"] + (min(xs) + max(xs)) // 2, self.panel["y"] + (min(ys) + max(ys)) // 2

    def stop(self):
        for proc in reversed(self.procs):
            stop_process(proc)


def area(window):
    return window["x"], window["y"], window["width"], window["height"]


def program_menus(panel_top):
    """The program's popup menus that are shown on Xwayland, as (x, y, width, height) of their whole windows
    (with the margins that their shadows take); only those standing above the panel, where it opens them."""
    return [area for _, area in menu_sized_windows(APP_CLASS) if area[1] + area[3] // 2 < panel_top]


class PlasmaTest(unittest.TestCase):
    def setUp(self):
        self.work = os.environ["SH_WORK"]
        self.app, self.server = signed_in_from_cache(self.work)
        self.addCleanup(self.server.stop)
        # Cleaned up in the reverse order, also when a start fails: the last picture of the screen first, what
        # KWin and Plasma said last.
        self.addCleanup(self.keep_logs)
        self.session = KwinSession(self.work)
        self.addCleanup(self.session.stop)
        self.plasma = Plasma(self.session, os.environ["HOME"], self.work)
        self.addCleanup(self.plasma.stop)
        self.addCleanup(self.app.stop_all)
        self.addCleanup(self.session.screenshot, self._testMethodName.removeprefix("test_") + "-end.png")
        self.app.env.update({name: os.environ[name] for name in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY")
                             if name in os.environ})
        self.proc = self.app.start()
        self.icon = self.plasma.icon_centre()

    def keep_logs(self):
        for log in glob.glob(os.path.join(self.work, "*.log")):
            name = self._testMethodName.removeprefix("test_") + "-" + os.path.basename(log)
            shutil.copy(log, os.path.join(ARTIFACTS, name))

    def open_popup(self, name):
        """A left click on the icon: the program's own menu opens above the panel, and no menu of Plasma's."""
        self.session.click(*self.icon)
        popup = wait_until(lambda: program_menus(self.plasma.panel["y"]), what="the program's menu")
        self.assertEqual(len(popup), 1, popup)
        self.session.screenshot(name, popup[0])
        self.assertEqual(self.plasma.menus(), [])
        return popup[0]

    # -----------------------------------------------------------------------------------------------------------

    def test_a_right_click_after_a_left_click_shows_plasmas_menu_alone(self):
        popup = self.open_popup("plasma-popup.png")
        self.session.click(*self.icon, button=3)
        menu = wait_until(self.plasma.menus, what="Plasma's menu")
        self.assertEqual(len(menu), 1, menu)
        # Plasma has told the program that it opens the exported menu: the program's own one goes.
        try:
            wait_until(lambda: not program_menus(self.plasma.panel["y"]), what="the program's menu to close")
        except AssertionError:
            self.session.screenshot("plasma-two-menus.png")
            self.fail(f"two menus open at once: the program's at {popup} and Plasma's at {menu[0]}")
        self.session.screenshot("plasma-menu.png", menu[0])
        self.session.screenshot("plasma-menu-screen.png")
        self.assertEqual(self.plasma.menus(), menu, "Plasma's menu stays open")
        self.assertIsNone(self.proc.poll())

    def test_a_click_on_the_desktop_closes_the_programs_menu_whatever_held_the_focus(self):
        # What holds the keyboard focus when the menu opens: the desktop alone, as after logging in; a Wayland
        # window; an X11 window. Only in the last case does the X server see the focus move at the click.
        for holder in ("desktop", "wayland", "x11"):
            with self.subTest(focus=holder):
                if holder != "desktop":
                    self.open_field(holder)
                popup = self.open_popup(f"plasma-popup-{holder}-focused.png")
                self.session.click(*self.desktop_point_outside(popup))
                try:
                    wait_until(lambda: not program_menus(self.plasma.panel["y"]), what="the program's menu to close")
                except AssertionError:
                    self.session.screenshot(f"plasma-popup-left-open-{holder}-focused.png")
                    # Another click on the icon closes it, so that the next case starts as this one did.
                    self.session.click(*self.icon)
                    wait_until(lambda: not program_menus(self.plasma.panel["y"]), what="the menu to close")
                    self.fail(f"the program's menu at {popup} stays open after a click on the desktop")
                self.assertEqual(self.plasma.menus(), [])
                self.assertIsNone(self.proc.poll())

    def open_field(self, backend):
        """A text field of the paste target on one GDK backend, once KWin has made it the active window."""
        title = "Feld-" + backend
        field = subprocess.Popen([PASTE_TARGET, title], env=dict(os.environ, GDK_BACKEND=backend),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, field)
        wait_until(lambda: any(w["caption"] == title and w["active"] for w in self.session.windows()),
                   what=f"{title} to be the active window")

    def desktop_point_outside(self, popup):
        """A point of the desktop that no window covers, nor the program's menu."""
        covering = [area(w) for w in self.session.windows() if not w["desktop"]] + [popup]
        desktop = self.plasma.desktop
        for fx in (0.5, 0.9, 0.1):
            for fy in (0.3, 0.1, 0.6):
                x, y = desktop["x"] + int(desktop["width"] * fx), desktop["y"] + int(desktop["height"] * fy)
                if not any(ax <= x < ax + aw and ay <= y < ay + ah for ax, ay, aw, ah in covering):
                    return x, y
        raise AssertionError(f"no free point on the desktop beside {covering}")


def main():
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)


if __name__ == "__main__":
    main()
