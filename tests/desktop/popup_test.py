#!/usr/bin/env python3
"""The program's own status-bar menu (a host calls Activate and leaves the menu to the item) in use with the
keyboard and the wheel, inserting into an X11 field: a folder of thousands, menus longer than the screen, and
a library that changes while the menu is open.

Runs through harness.sh like desktop_test.py, whose helpers it uses. The program starts signed in from its
cache file; its library server answers what the case sets.
"""

import json
import os
import sys
import time
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import TrayMenu, next_paste, run, screenshot, start_paste_target, wait_until  # noqa: E402
from host_test import APP_CLASS, menu_sized_windows, shown_menus, signed_in_from_cache  # noqa: E402

# A folder's entries are all in the menu this long after the folder is first selected.
FILL_TIME = 10.0


def snippet(sid, name):
    return {"id": sid, "name": name, "html": "<p>%s</p>" % name, "text": "Text " + name}


def big_folder(count):
    return {"id": "big", "name": "Bausteine", "subfolders": [],
            "snippets": [snippet("b%d" % i, "Baustein %05d" % i) for i in range(count)]}


SALES = {"id": "f-sales", "name": "Vertrieb", "subfolders": [],
         "snippets": [snippet("s-offer", "Angebot"), snippet("s-discount", "Rabattanfrage ablehnen")]}


class PopupTest(unittest.TestCase):
    def setUp(self):
        self.work = os.environ["SH_WORK"]
        self.app = self.server = self.target = None

    def tearDown(self):
        screenshot(self._testMethodName.removeprefix("test_") + "-end.png")
        self.stop()

    def stop(self):
        if self.app:
            self.app.stop_all()
        if self.server:
            self.server.stop()
        if self.target:
            if self.target.poll() is None:
                self.target.kill()
                self.target.wait(timeout=10)
            self.target.stdout.close()
        self.app = self.server = self.target = None

    def start(self, folders):
        """The paste target with the focus, then the program signed in with `folders`; its exported menu."""
        self.stop()  # a row before that failed midway
        self.target, self.lines = start_paste_target()
        self.pasted = ""
        self.app, self.server = signed_in_from_cache(self.work, folders)
        self.proc = self.app.start()
        self.tray = TrayMenu(self.proc.pid)
        wait_until(lambda: [text for _, text, _ in self.tray.items()][:len(folders)] == [f["name"] for f in folders],
                   what="the cached library in the menu")

    def open_popup(self):
        self.tray._call(self.tray.name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                        GLib.Variant("(ii)", (400, 100)))
        return wait_until(lambda: shown_menus(APP_CLASS, 0), what="the program's menu")

    def keys(self, *keys):
        run("xdotool", "key", "--delay", "150", *keys)

    def assert_pasted(self, text):
        """`text` arrives in the paste target, after what arrived before."""
        received = next_paste(self.lines, text)
        self.pasted += text
        self.assertEqual(received, "received %s" % json.dumps(self.pasted, ensure_ascii=False))
        wait_until(lambda: not shown_menus(APP_CLASS, 0), what="the menu to close")

    # -----------------------------------------------------------------------------------------------------------

    def test_a_big_folders_last_entry_is_reached_with_end_and_up_and_inserted(self):
        count = 8000
        self.start([big_folder(count), SALES])
        last = "Text Baustein %05d" % (count - 1)
        # End goes to the folder's last entry, and so does Up from its first one, once all its entries are in;
        # the menu opened again is the one already built.
        for number, key in enumerate(("End", "Up")):
            with self.subTest(key=key):
                self.open_popup()
                self.keys("Down", "Right")
                wait_until(lambda: len(shown_menus(APP_CLASS, 0)) == 2, what="the folder's submenu")
                if number == 0:
                    time.sleep(FILL_TIME)
                self.keys(key)
                if number == 0:
                    screenshot("big-folder-at-its-end.png")
                self.keys("Return")
                self.assert_pasted(last)

    def test_a_menu_longer_than_the_screen_reaches_every_entry_in_order(self):
        # A folder and a top level of more entries than the screen (800 pixels) has rows.
        count = 500
        sales = [dict(SALES, id="f%d" % i, name="Vertrieb %02d" % i, snippets=[snippet("s%d" % i, "Angebot %02d" % i)])
                 for i in range(1, 60)]
        self.start([big_folder(count)] + sales)
        # The keys pressed in the open folder (its first entry selected), and the entry chosen with Return.
        for way, keys, chosen in (
            ("Down past the last row", ["Down"] * 44, 44),
            ("Up round from the first entry", ["Up"], count - 1),
            ("Down round from the last entry", ["End", "Down"], 0),
            ("Page Down as far as it goes", ["Page_Down"] * 20, count - 1),
            ("Page Up as far as it goes", ["End"] + ["Page_Up"] * 20, 0),
            ("the wheel, two notches down", None, 6),
        ):
            with self.subTest(way=way):
                self.open_popup()
                self.keys("Down", "Right")
                wait_until(lambda: len(shown_menus(APP_CLASS, 0)) == 2, what="the folder's submenu")
                if keys is None:
                    self.wheel_on_first_row(notches=2)
                else:
                    self.keys(*keys, "Return")
                self.assert_pasted("Text Baustein %05d" % chosen)
        with self.subTest(way="Down past the last row of the top level, into a folder"):
            self.open_popup()
            self.keys(*["Down"] * 46, "Right", "Return")
            self.assert_pasted("Text Angebot 45")
        with self.subTest(way="Up round from the first folder to the last entry, Beenden"):
            self.open_popup()
            self.keys("Down", "Up", "Return")
            wait_until(lambda: self.proc.poll() is not None, what="the program to end")

    def wheel_on_first_row(self, notches):
        """The pointer on the first row of the open submenu, the wheel turned down, and a click where it is."""
        _, (x, y, width, _) = max(menu_sized_windows(APP_CLASS), key=lambda window: window[1][0])
        run("xdotool", "mousemove", str(x + width // 2), str(y + 16))
        time.sleep(0.3)
        run("xdotool", "click", "--repeat", str(notches), "--delay", "150", "5")
        time.sleep(0.3)
        run("xdotool", "click", "1")

    def test_a_choice_made_after_the_library_changed_inserts_the_entry_shown(self):
        renamed_folder = dict(SALES, name="Vertrieb (alt)")
        renamed_snippet = dict(SALES, snippets=[SALES["snippets"][0],
                                                dict(SALES["snippets"][1], name="Rabatt ablehnen")])
        # "Rabattanfrage ablehnen" is chosen in the program's own menu, or in a host's menu read before the
        # update (its id from then); meanwhile the sync brings a library where it or its folder has another name.
        for menu in ("own", "host's"):
            for what, folders in (("folder", [renamed_folder]), ("snippet", [renamed_snippet])):
                with self.subTest(menu=menu, renamed=what):
                    self.start([SALES])
                    self.server.answer = lambda handler, f=folders: handler.send_json(200, {"version": "v2",
                                                                                            "folders": f})
                    if menu == "own":
                        self.open_popup()
                        self.keys("Down", "Right", "Down")
                    shown = self.tray.entry("Vertrieb", "Rabattanfrage ablehnen")
                    self.tray.click("Aktualisieren")
                    wait_until(lambda: self.tray.items()[0][1] == folders[0]["name"] and
                               [text for _, text, _ in self.tray.items()[0][2]] ==
                               [s["name"] for s in folders[0]["snippets"]],
                               what="the new library in the menu")
                    if menu == "own":
                        self.assertEqual(len(shown_menus(APP_CLASS, 0)), 2, "the menu stays open as it was")
                        self.keys("Return")
                    else:
                        self.tray.click_id(shown)
                    self.assert_pasted("Text Rabattanfrage ablehnen")
                    self.stop()

def main():
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)


if __name__ == "__main__":
    main()
