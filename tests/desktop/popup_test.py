#!/usr/bin/env python3
"""The program's own status-bar menu (a host calls Activate and leaves the menu to the item) in use with the
keyboard, inserting into an X11 field: a folder large enough that its entries come in the background, and a
library that changes while the menu is open.

Runs through harness.sh like desktop_test.py, whose helpers it uses. The program starts signed in from its
cache file; its library server answers what the case sets.
"""

import json
import os
import queue
import sys
import time
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import TrayMenu, run, screenshot, start_paste_target, wait_until  # noqa: E402
from host_test import APP_CLASS, shown_menus, signed_in_from_cache  # noqa: E402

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
        try:
            received = self.lines.get(timeout=30)
        except queue.Empty:
            self.fail(f"nothing was pasted, {text!r} expected")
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
