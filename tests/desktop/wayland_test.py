#!/usr/bin/env python3
"""The built program in a Wayland session, started as a user's session starts it.

Runs through harness.sh --wayland: a case starts its own compositor, headless mutter (which starts Xwayland)
and takes WAYLAND_DISPLAY and DISPLAY from it, or weston without any input seat. mutter's RemoteDesktop
interface gives the session a keyboard (without an input device a Wayland window never gets the keyboard focus,
and without it no clipboard). Two text fields are the targets, one a native Wayland client and one an X11
client; the one that takes the focus first copies a marker word, so a paste of the clipboard's earlier content
shows.
"""

import glob
import os
import queue
import re
import subprocess
import sys
import threading
import time
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (  # noqa: E402
    PASTE_TARGET,
    click_until,
    clipboard_text,
    has_text,
    keycode_of,
    pixel,
    region,
    run,
    screenshot,
    stop_process,
    visible_windows,
    wait_until,
)
from host_test import APP_CLASS, menu_sized_windows, signed_in_from_cache  # noqa: E402
from tray_test import Menu  # noqa: E402

SNIPPET = {"id": "s-close", "name": "Schlussformel", "html": "<b>Mit freundlichen</b> Grüßen",
           "text": "Mit freundlichen Grüßen"}
WAYLAND_DISPLAY = "schnipselhort-wayland"
# A point of the page's error notice, which stands above the status line in the middle of the window.
ERROR_NOTICE = (490, 530)
# The snippet's row in the page (the first of the first folder), and its name in it.
SNIPPET_ROW = (500, 115)
SNIPPET_ROW_NAME = (257, 100, 90, 14)


class WaylandSession:
    """Headless mutter with Xwayland, on the case's own runtime folder and session bus; with `layout` (an XKB
    layout and variant), a keyboard of that layout instead of mutter's US default."""

    def __init__(self, work, layout=None):
        self.log_path = os.path.join(work, "mutter.log")
        self.locale = LocaleService(work, *layout) if layout else None
        env = dict(os.environ)
        if self.locale:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.locale.address
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(
                ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                 "--wayland-display=" + WAYLAND_DISPLAY],
                env=env, stdout=log, stderr=subprocess.STDOUT)
        display = wait_until(self._x_display, what="mutter to start Xwayland")
        runtime = os.environ["XDG_RUNTIME_DIR"]
        auth = wait_until(lambda: glob.glob(os.path.join(runtime, ".mutter-Xwaylandauth.*")),
                          what="Xwayland's authority file")[0]
        os.environ.update(WAYLAND_DISPLAY=WAYLAND_DISPLAY, DISPLAY=display, XAUTHORITY=auth)
        wait_until(lambda: run("xdotool", "getdisplaygeometry", check=False).returncode == 0,
                   what="Xwayland to take clients")
        self.keyboard = VirtualKeyboard()

    def _x_display(self):
        with open(self.log_path) as log:
            found = re.search(r"Using public X11 display (:\d+)", log.read())
        return found and found.group(1)

    def stop(self):
        self.keyboard.stop()
        stop_process(self.proc)
        if self.locale:
            self.locale.stop()


class LocaleService:
    """The system's keyboard settings as systemd-localed offers them, on a system bus of the test's own: mutter
    takes the session's keyboard layout from them when it starts (GNOME Shell would set the user's own)."""

    XML = """<node><interface name="org.freedesktop.locale1">
      <property name="X11Layout" type="s" access="read"/>
      <property name="X11Variant" type="s" access="read"/>
      <property name="X11Options" type="s" access="read"/>
    </interface></node>"""

    def __init__(self, work, layout, variant):
        self.values = {"X11Layout": layout, "X11Variant": variant, "X11Options": ""}
        # mutter asks while the test waits for it: the answers come from a main loop of their own.
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop(self.context)
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                        "--address=unix:path=" + os.path.join(work, "system-bus")],
                                       stdout=subprocess.PIPE)
        try:
            with self.daemon.stdout:
                self.address = self.daemon.stdout.readline().decode().strip()
            serving = queue.Queue()
            threading.Thread(target=self._serve, args=(serving,), daemon=True).start()
            error = serving.get(timeout=30)
            if error:
                raise error
        except BaseException:
            self.stop()
            raise

    def _serve(self, serving):
        try:
            self.context.push_thread_default()
            bus = Gio.DBusConnection.new_for_address_sync(
                self.address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            info = Gio.DBusNodeInfo.new_for_xml(self.XML).interfaces[0]
            bus.register_object("/org/freedesktop/locale1", info, None,
                                lambda *args: GLib.Variant("s", self.values[args[-1]]), None)
            bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.freedesktop.locale1", 4)), None, 0, 5000, None)
        except GLib.Error as error:
            serving.put(error)
            return
        serving.put(None)
        self.loop.run()

    def stop(self):
        self.loop.quit()
        stop_process(self.daemon)


class SeatlessSession:
    """Weston's headless backend: a Wayland compositor without any input seat, and so without a clipboard."""

    def __init__(self, work):
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + WAYLAND_DISPLAY, "--idle-time=0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], WAYLAND_DISPLAY)
        wait_until(lambda: os.path.exists(socket), what="weston's socket")
        os.environ["WAYLAND_DISPLAY"] = WAYLAND_DISPLAY

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class VirtualKeyboard:
    """A RemoteDesktop session of mutter's: its virtual keyboard is the session's keyboard."""

    SERVICE = "org.gnome.Mutter.RemoteDesktop"

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.path = wait_until(self._create, what="mutter's RemoteDesktop interface")
        self._session("Start")
        # A key makes the virtual keyboard part of the seat.
        self.key(0xFFE1)  # Shift_L

    def _create(self):
        try:
            return self.bus.call_sync(self.SERVICE, "/org/gnome/Mutter/RemoteDesktop", self.SERVICE,
                                      "CreateSession", None, None, Gio.DBusCallFlags.NONE, 5000,
                                      None).unpack()[0]
        except GLib.Error:
            return None

    def _session(self, method, args=None):
        self.bus.call_sync(self.SERVICE, self.path, self.SERVICE + ".Session", method, args, None,
                           Gio.DBusCallFlags.NONE, 5000, None)

    def key(self, keysym):
        for pressed in (True, False):
            self._session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))

    def stop(self):
        try:
            self._session("Stop")
        except GLib.Error:
            pass


def is_error_red(rgb):
    r, g, b = rgb
    return r > 150 and g < 90 and b < 90


def wayland_clipboard():
    """The clipboard as a Wayland client reads it."""
    result = run("wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8", check=False, timeout=10)
    return result.stdout if result.returncode == 0 else None


def words_in(path):
    """The words of a file that another process writes whole, or None while it is not there."""
    try:
        with open(path) as f:
            return f.read().split()
    except FileNotFoundError:
        return None


def focused_x_window():
    return run("xdotool", "getwindowfocus", check=False).stdout.strip()


class Field:
    """A text field on one backend; it copies `word` when it takes the focus. `read_clipboard` reads the
    clipboard as the compositor shows it to the field's kind of client."""

    def __init__(self, title, backend, word, read_clipboard=clipboard_text):
        env = dict(os.environ, GDK_BACKEND=backend)
        self.proc = subprocess.Popen([PASTE_TARGET, title, word], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.strip()) for line in self.proc.stdout],
                         daemon=True).start()
        for expected in ("ready", "copied"):
            self.wait_for_line(expected, what=f"{title} to be {expected}")
        # The window took the focus and copied its word: the clipboard now holds it, for both kinds of client.
        wait_until(lambda: read_clipboard() == word, what=f"{title}'s word on the clipboard")

    def wait_for_line(self, expected, what):
        """Waits for the line `expected`; any text that arrives before it is a fault."""
        while True:
            try:
                line = self.lines.get(timeout=30)
            except queue.Empty:
                raise AssertionError(f"timed out waiting for {what}")
            if line == expected:
                return
            if line.startswith("received"):
                raise AssertionError(f"{line} arrived while waiting for {what}")

    def received(self):
        """The lines about text that arrived so far."""
        lines = []
        while not self.lines.empty():
            lines.append(self.lines.get())
        return [line for line in lines if line.startswith("received")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()


class SessionTest(unittest.TestCase):
    """The program signed in from its cache file (one folder, one snippet; its server stays unreachable), in a
    session that a case starts; the text fields the case opens."""

    def setUp(self):
        work = self.work = os.environ["SH_WORK"]
        self.session = None
        self.fields = []
        folder = {"id": "f-greet", "name": "Grüße", "snippets": [SNIPPET], "subfolders": []}
        self.app, self.server = signed_in_from_cache(work, [folder])

    def tearDown(self):
        try:
            self.screenshot_at_the_end(self._testMethodName.removeprefix("test_") + "-end.png")
        finally:
            # A session left running would go on using the machine after the case.
            self.app.stop_all()
            for field in self.fields:
                field.stop()
            self.server.stop()
            if self.session:
                self.session.stop()

    def screenshot_at_the_end(self, name):
        """What the program's windows show, for a look after a failure."""
        for window in visible_windows():
            screenshot(name, window)

    def start(self, session_class, **session_args):
        """The program in a session of its own that it finds in its environment."""
        self.session = session_class(self.work, **session_args)
        names = ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY")
        self.app.env.update({name: os.environ[name] for name in names if name in os.environ})
        return self.app.start()

    def field(self, title, backend, word, **options):
        field = Field(title, backend, word, **options)
        self.fields.append(field)
        return field

    def _snippet_item(self, menu):
        try:
            return menu.find(["Grüße", SNIPPET["name"]])
        except (AssertionError, GLib.Error):
            return None


class WaylandTest(SessionTest):
    # -----------------------------------------------------------------------------------------------------------

    def test_menu_insertion_pastes_into_x11_and_asks_for_a_manual_paste_in_a_wayland_window(self):
        proc = self.start(WaylandSession)
        menu = Menu(proc.pid)
        item = wait_until(lambda: self._snippet_item(menu), what="the snippet in the menu")

        # An X11 application: the snippet arrives, never the word that was on the clipboard before.
        x11 = self.field("X11-Feld", "x11", "Marke-X11")
        menu.click_id(item)
        x11.wait_for_line('received "%s"' % SNIPPET["text"], what="the snippet in the X11 field")
        self.assertEqual(clipboard_text(), SNIPPET["text"])
        self.assertEqual(wayland_clipboard(), SNIPPET["text"])
        self.assertEqual(visible_windows(), [], "the program stays out of the way")

        # A native Wayland application, which synthetic keys never reach: no keys are sent, the snippet is on
        # the clipboard, and the program's window comes forward with the hint to paste it by hand.
        wayland = self.field("Wayland-Feld", "wayland", "Marke-Wayland")
        menu.click_id(item)
        window = wait_until(lambda: visible_windows(), what="the program's window")[0]
        wait_until(lambda: is_error_red(pixel(window, *ERROR_NOTICE)), what="the page's error notice")
        screenshot("wayland-manual-paste.png", window)
        self.assertEqual(wayland_clipboard(), SNIPPET["text"])
        self.assertEqual(wayland.received(), [])
        self.assertEqual(x11.received(), [])
        self.assertIsNone(proc.poll(), "the program keeps running")

    def test_menu_insertion_pastes_into_x11_with_a_dvorak_layout(self):
        proc = self.start(WaylandSession, layout=("us", "dvorak"))
        menu = Menu(proc.pid)
        item = wait_until(lambda: self._snippet_item(menu), what="the snippet in the menu")
        x11 = self.field("X11-Feld", "x11", "Marke-X11")
        # X clients read keys with the session's keyboard map, at the latest once a key is typed into one of
        # them, as a user types before choosing a snippet: V is key 60 there, the period's key in a US map.
        self.session.keyboard.key(0xFFE1)  # Shift_L
        wait_until(lambda: keycode_of("v") == 60, what="Dvorak's map on the X display")

        menu.click_id(item)
        x11.wait_for_line('received "%s"' % SNIPPET["text"], what="the snippet in the X11 field")
        self.assertEqual(x11.received(), [])

    def test_insertion_from_the_window_for_a_wayland_window_brings_the_window_back_with_the_hint(self):
        self.start(WaylandSession)
        wayland = self.field("Wayland-Feld", "wayland", "Marke-Wayland")
        # A second launch shows the window; the page has drawn the library when the row's name shows.
        self.app.start().wait(timeout=30)
        window = wait_until(lambda: visible_windows(), what="the program's window")[0]
        wait_until(lambda: has_text(region(window, *SNIPPET_ROW_NAME)), what="the snippet's row")

        # The program hides itself to hand the focus back, finds no X window holding it afterwards, sends no keys
        # and comes back with the hint.
        click_until(window, *SNIPPET_ROW,
                    lambda: window in visible_windows() and is_error_red(pixel(window, *ERROR_NOTICE)),
                    what="the window back with the page's error notice")
        screenshot("wayland-manual-paste-from-window.png", window)
        self.assertEqual(wayland_clipboard(), SNIPPET["text"])
        self.assertEqual(wayland.received(), [])

    def test_a_tooltip_of_the_window_goes_when_a_wayland_window_takes_the_focus(self):
        proc = self.start(WaylandSession)
        # Started: a second launch shows the window.
        wait_until(lambda: self._snippet_item(Menu(proc.pid)), what="the snippet in the menu")
        self.app.start().wait(timeout=30)
        window = wait_until(lambda: visible_windows(), what="the program's window")[0]
        wait_until(lambda: has_text(region(window, *SNIPPET_ROW_NAME)), what="the snippet's row")

        # The pointer as Xwayland last saw it rests on the snippet's row, whose tooltip shows its text.
        for step in range(3):
            run("xdotool", "mousemove", "--window", window, str(SNIPPET_ROW[0] + step), str(SNIPPET_ROW[1]))
        wait_until(lambda: menu_sized_windows(APP_CLASS), what="the row's tooltip")

        # The user turns to a Wayland window; the X server sees no pointer leaving the row.
        self.field("Wayland-Feld", "wayland", "Marke-Wayland")
        wait_until(lambda: not menu_sized_windows(APP_CLASS), what="the tooltip to go")
        # Nor does it come back while the pointer seems to rest there (a tooltip shows after half a second).
        time.sleep(1.5)
        self.assertEqual(menu_sized_windows(APP_CLASS), [])

    def test_an_insertion_on_a_compositor_without_a_seat_fails_without_a_crash(self):
        # No X display: the program runs on Wayland, where there is no keyboard and so no clipboard.
        proc = self.start(SeatlessSession)
        menu = Menu(proc.pid)
        item = wait_until(lambda: self._snippet_item(menu), what="the snippet in the menu")
        for _ in range(2):
            menu.click_id(item)
            # The menu answers after the click was handled: the program is still there.
            self.assertEqual(self._snippet_item(menu), item)
            self.assertIsNone(proc.poll(), "the program keeps running")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
