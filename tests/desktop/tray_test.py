#!/usr/bin/env python3
"""The status-bar icon and its menu on the session bus, with libraries that are deep or large.

Runs through harness.sh like desktop_test.py, whose helpers it uses. The program starts signed in from its
cache file; its server is a small local stand-in whose answer a case switches between a failure and
"unchanged", so the sync status moves without the library changing.
"""

import json
import os
import sys
import time
import unittest

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (  # noqa: E402
    IDENTIFIER,
    Program,
    TrayMenu,
    clipboard_text,
    keychain_token,
    screenshot,
    store_keychain_token,
    visible_windows,
    wait_until,
)
from library_server import LibraryServer, failure, unchanged  # noqa: E402

MENU = "com.canonical.dbusmenu"
# Panels the icon must read on: light ones of GTK's and LXQt's themes, dark ones.
PANELS = [(0xF6, 0xF5, 0xF4), (0xED, 0xEC, 0xEB), (0x35, 0x35, 0x35), (0, 0, 0)]
OFFLINE = "\u26a0 Keine Verbindung zum Server"


class Menu(TrayMenu):
    """The exported menu, read level by level as a status-bar host does."""

    def layout(self, parent=0, depth=1):
        return self._call(self.name, self.PATH, MENU, "GetLayout",
                          GLib.Variant("(iias)", (parent, depth, ["label", "type"])), timeout=60000)

    def children(self, parent=0):
        """(id, label) of the entries below `parent`."""
        _, (_, _, kids) = self.layout(parent)
        return [(item_id, props.get("label", "")) for item_id, props, _ in kids]

    def find(self, labels):
        """The id of the entry reached through the submenus labelled `labels`, in order."""
        parent = 0
        for label in labels:
            matches = [item_id for item_id, text in self.children(parent) if text == label]
            if not matches:
                raise AssertionError(f"no entry {label!r} below {parent}: {self.children(parent)[:5]}")
            parent = matches[0]
        return parent


class FakeWatcher:
    """A status-bar host's watcher on a connection of its own: it notes every item that registers."""

    XML = """<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>"""

    def __init__(self):
        self.registered = []
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        info = Gio.DBusNodeInfo.new_for_xml(self.XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._property, None)
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)), None, 0, 5000, None)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.registered.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _property(self, conn, sender, path, iface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", [s for _, s in self.registered]),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def wait_for_item(self):
        context = GLib.MainContext.default()

        def registered():
            while context.iteration(False):
                pass
            return self.registered

        return wait_until(registered, what="the item to register with the watcher")[-1]

    def close(self):
        self.bus.close_sync(None)


def luminance(rgb):
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """The contrast ratio of two colours (1 to 21), as accessibility guidelines measure it."""
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def standing_out(argb, panel):
    """How many pixels of an ARGB picture, laid over the panel's colour, contrast with it by 3:1 or more."""
    count = 0
    for i in range(0, len(argb), 4):
        a = argb[i] / 255.0
        shown = [c * a + p * (1 - a) for c, p in zip(argb[i + 1:i + 4], panel)]
        count += contrast(shown, panel) >= 3.0
    return count


def snippet(sid, name):
    return {"id": sid, "name": name, "html": "<p>%s</p>" % name, "text": "Text " + name}


def nested(depth, level=1):
    """Folders nested `depth` levels; each holds one snippet, the deepest one a second."""
    folder = {"id": "f%d" % level, "name": "F%d" % level, "snippets": [snippet("s%d" % level, "n%d" % level)],
              "subfolders": []}
    if level < depth:
        folder["subfolders"].append(nested(depth, level + 1))
    else:
        folder["snippets"].append(snippet("deepest", "Ganz unten"))
    return folder


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.work = os.environ.get("SH_WORK")
        self.app = Program(os.path.join(self.work, "app"))
        self.server = LibraryServer()
        self.server.answer = failure
        self.app.write_config(self.server.url)
        store_keychain_token("token")

    def tearDown(self):
        screenshot(self._testMethodName.removeprefix("test_") + "-end.png")
        self.app.stop_all()
        self.server.stop()

    def write_cache(self, folders):
        os.makedirs(self.app.data_dir, exist_ok=True)
        with open(self.app.cache_path, "w") as f:
            json.dump({"version": "v1", "folders": folders}, f, ensure_ascii=False)

    # -----------------------------------------------------------------------------------------------------------

    def test_deep_library_keeps_the_bus_and_reaches_its_deepest_snippet(self):
        self.write_cache([nested(25)])
        proc = self.app.start()
        menu = Menu(proc.pid)
        # The first download fails: the menu is rebuilt with the offline line, and is still carried.
        wait_until(lambda: OFFLINE in [text for _, text in menu.children()], what="the offline line")

        # Sixteen levels down the deepest folders' snippets stand with their path, innermost first.
        last = menu.find(["F%d" % n for n in range(1, 16)])
        path = " / ".join("F%d" % n for n in range(16, 26))
        labels = [text for _, text in menu.children(last)]
        self.assertEqual(labels[:3], [path + " / n25", path + " / Ganz unten", path[: -len(" / F25")] + " / n24"])
        self.assertEqual(labels[-2:], ["", "n15"])

        # The whole menu in one reply, as hosts ask for it at first.
        _, (_, _, top) = menu.layout(depth=-1)
        self.assertEqual(top[0][1]["label"], "F1")

        deepest = [item_id for item_id, text in menu.children(last) if text == path + " / Ganz unten"][0]
        menu.click_id(deepest)
        wait_until(lambda: clipboard_text() == "Text Ganz unten", what="the deepest snippet on the clipboard")

        time.sleep(1.0)
        self.assertIsNone(proc.poll())
        self.assertIn(menu.name, menu.bus_names(proc.pid))
        self.assertIsNotNone(keychain_token())

    def test_icon_is_offered_to_every_watcher_that_appears(self):
        self.write_cache([nested(2)])
        proc = self.app.start()
        menu = Menu(proc.pid)  # exported while no watcher is there

        for _ in range(2):
            watcher = FakeWatcher()
            # Registered by its object path on the connection that exports the menu.
            sender, service = watcher.wait_for_item()
            self.assertEqual((sender, service), (menu.name, "/StatusNotifierItem"))
            props = menu._call(sender, service, "org.freedesktop.DBus.Properties", "GetAll",
                               GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]
            self.assertEqual(
                {k: props[k] for k in ("Id", "Title", "Status", "Category", "ItemIsMenu", "Menu")},
                {"Id": "main-tray", "Title": "Schnipselhort", "Status": "Active", "Category": "ApplicationStatus",
                 "ItemIsMenu": True, "Menu": "/MenuBar"})
            self.assertEqual(props["ToolTip"][2], "Schnipselhort")
            # The picture, by name in its folder and as pixels: the 44 x 44 speech bubble, which reads on light
            # and on dark panels alike.
            with open(os.path.join(props["IconThemePath"], props["IconName"] + ".png"), "rb") as f:
                png = f.read()
            self.assertEqual(png[16:24], (44).to_bytes(4, "big") * 2)
            width, height, argb = props["IconPixmap"][0]
            self.assertEqual((width, height, len(argb)), (44, 44, 44 * 44 * 4))
            for panel in PANELS:
                self.assertGreaterEqual(standing_out(argb, panel), 40, f"on the panel {panel}")
            # Hosts that colour symbolic icons find one by name in the same folder.
            theme = Gtk.IconTheme.new()
            theme.append_search_path(props["IconThemePath"])
            symbolic = theme.lookup_icon(props["IconName"] + "-symbolic", 22, 0)
            self.assertTrue(symbolic and symbolic.is_symbolic())
            red = Gdk.RGBA(1, 0, 0, 1)
            pixbuf, _ = symbolic.load_symbolic(red, None, None, None)
            pixels = pixbuf.get_pixels()
            inked = {bytes(pixels[i:i + 3]) for i in range(0, len(pixels), 4) if pixels[i + 3] == 255}
            self.assertEqual(inked, {b"\xff\x00\x00"})
            # The panel restarts: its watcher goes, a new one comes, and the icon registers again.
            watcher.close()

        self.assertIsNone(proc.poll())
        self.assertEqual([text for _, text in menu.children()][0], "F1")

    def test_huge_folder_answers_and_a_status_change_keeps_its_entries(self):
        count = 100_000
        self.write_cache([{"id": "big", "name": "Alles", "subfolders": [],
                           "snippets": [snippet("b%d" % i, "Baustein %d" % i) for i in range(count)]}])
        first = self.app.start()
        socket_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], IDENTIFIER.replace(".", "_") + "_si.sock")
        wait_until(lambda: os.path.exists(socket_path), what="the first copy to claim its place")
        # A second launch meanwhile is handed over: the running copy's window comes forward.
        second = self.app.start()
        self.assertEqual(second.wait(timeout=10), 0)
        wait_until(lambda: visible_windows(), timeout=20, what="the window of the running copy")

        menu = Menu(first.pid)
        wait_until(lambda: OFFLINE in [text for _, text in menu.children()], what="the offline line")
        folder = menu.find(["Alles"])
        entries = menu.children(folder)
        self.assertEqual(len(entries), count)
        self.assertEqual([entries[0][1], entries[-1][1]], ["Baustein 0", "Baustein %d" % (count - 1)])

        # Back online: the offline line goes, the folder and its entries keep their ids, and hosts are told that
        # the top level changed.
        changes = []
        menu.bus.signal_subscribe(menu.name, MENU, "LayoutUpdated", menu.PATH, None, Gio.DBusSignalFlags.NONE,
                                  lambda *args: changes.append(args[5].unpack()))
        self.server.answer = unchanged
        menu.click_id(menu.find(["Aktualisieren"]))
        context = GLib.MainContext.default()

        def online():
            while context.iteration(False):
                pass
            return OFFLINE not in [text for _, text in menu.children()]

        wait_until(online, timeout=20, what="the offline line to go")
        self.assertEqual(menu.find(["Alles"]), folder)
        self.assertEqual(menu.children(folder)[-1], entries[-1])
        wait_until(lambda: online() and changes, what="the layout signal")
        self.assertEqual([parent for _, parent in changes], [0])

        menu.click_id(entries[-1][0])
        wait_until(lambda: clipboard_text() == "Text Baustein %d" % (count - 1), what="the last snippet pasted")
        self.assertIsNone(first.poll())


def main():
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)


if __name__ == "__main__":
    main()
