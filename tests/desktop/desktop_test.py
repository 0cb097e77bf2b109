#!/usr/bin/env python3
"""The built program on a real (virtual) desktop against the reference server.

Each case runs through harness.sh, which gives it its own X display with a window manager, session bus and
unlocked keyring. The program runs with fresh XDG folders; the page is driven with real key presses and
clicks, the status-bar menu through its exported dbusmenu.
"""

import json
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from gi.repository import Gio, GLib

PROGRAM = os.environ["SH_PROGRAM"]
DEVSERVER = os.environ["SH_DEVSERVER"]
PASTE_TARGET = os.environ["SH_PASTE_TARGET"]
ARTIFACTS = os.environ["SH_ARTIFACTS"]
DEFAULT_SERVER_URL = os.environ["SH_DEFAULT_SERVER_URL"]
SEED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seed.json")
# The administrator's page in Chromium: node and the script that drives it.
NODE = os.environ.get("SH_NODE", "")
ADMIN_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "admin_page.js")

IDENTIFIER = "team.ostervale.schnipselhort"
TITLE = "Schnipselhort"
USER, PASSWORD = "Erika.Muster", "Erika-Pass-2025"
ADMIN, ADMIN_PASSWORD = "admin", "Admin-Pass-2025"
# "App beenden" in the page's menu, relative to the window.
QUIT_ENTRY = (760, 169)
# The first snippet row of the user's view ("Schlussformel"): its name, and the "Text" button that the row shows
# under the pointer.
FIRST_ROW = (500, 177)
FIRST_ROW_NAME = (257, 160, 90, 14)
TEXT_BUTTON = (933, 177)
TEXT_BUTTON_LABEL = (918, 170, 30, 14)
# The administration, relative to the window: the button that enters it (its place then shows the blue
# "Fertig"), the first snippet of the first folder, the editor's "Name" label and name field, and the status
# line at the bottom.
MANAGE_BUTTON = (888, 23)
FIRST_SNIPPET = (340, 225)
NAME_LABEL = (523, 142, 40, 14)
NAME_FIELD = (900, 178)
NAME_FIELD_BORDER = (523, 178)
STATUS_LINE = (0, 576, 400, 18)


def wait_until(predicate, timeout=30.0, step=0.05, what="condition"):
    """Waits for a state. The limit only ends a wait for something that never comes: it is generous, since on a
    machine whose every core is busy the program, its web process and the window manager each take their time."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


def run(*args, check=True, **kwargs):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kwargs)


def stop_process(proc):
    """Ends a process the test started: asked first, killed when it does not go."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


def search_windows(*criteria):
    """The windows `xdotool search` finds for `criteria`. A window of any client that goes while xdotool looks at
    it (a tooltip, an xclip run) cuts the search short with an X error and nothing found; such a search is made
    again."""
    for _ in range(20):
        result = run("xdotool", "search", *criteria, check=False)
        if "X Error" not in result.stderr:
            break
    return result.stdout.split()


def visible_windows(name=TITLE):
    return search_windows("--onlyvisible", "--name", f"^{name}$")


def window_size_and_x(window):
    """(width, height, x) of a window as xdotool reports them."""
    geometry = run("xdotool", "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=") for line in geometry.split())
    return values["WIDTH"], values["HEIGHT"], int(values["X"])


def active_window_name():
    result = run("xdotool", "getactivewindow", "getwindowname", check=False)
    return result.stdout.strip()


def has_focus(window):
    """Whether the window manager has made the window the active one and it holds the keyboard focus."""
    active = run("xdotool", "getactivewindow", check=False).stdout.strip()
    focused = run("xdotool", "getwindowfocus", check=False).stdout.strip()
    return active == focused == str(window)


def focus(window):
    """Brings the window forward and waits until keys typed now reach it.

    Under load the window manager can take its time after a window is mapped: keys sent before it has made the
    window active go to whichever window had the focus, or to none.
    """
    run("xdotool", "windowactivate", "--sync", window, check=False)
    wait_until(lambda: has_focus(window), what="the window to hold the keyboard focus")


def start_paste_target():
    """The paste target (an X11 field) started and given the focus: the process, and a queue of the lines it
    prints, one for each paste it receives."""
    target = subprocess.Popen([PASTE_TARGET], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if target.stdout.readline().strip() != "ready":
        target.kill()
        raise AssertionError("the paste target did not start")
    focus(wait_until(lambda: visible_windows("Paste target"), what="the paste target")[0])
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.strip()) for line in target.stdout], daemon=True).start()
    return target, lines


def next_paste(lines, expected):
    """The next line the paste target prints for a paste it receives; `expected` names what should come."""
    try:
        return lines.get(timeout=30)
    except queue.Empty:
        raise AssertionError(f"nothing was pasted, {expected!r} expected") from None


def store_keychain_token(token):
    """The session token in the keychain, where a sign-in leaves it."""
    run("secret-tool", "store", "--label=Schnipselhort", "xdg:schema", IDENTIFIER + ".session", "account", "session",
        input=token)


def keychain_token():
    result = run("secret-tool", "lookup", "xdg:schema", IDENTIFIER + ".session", "account", "session", check=False)
    return result.stdout if result.returncode == 0 and result.stdout else None


def pretty_library(answer):
    """The cache file as the program must write it: version and folders, fields in their declared order."""

    def snippet(s):
        return {"id": s["id"], "name": s["name"], "html": s.get("html", ""), "text": s.get("text", "")}

    def folder(f):
        return {
            "id": f["id"],
            "name": f["name"],
            "snippets": [snippet(s) for s in f.get("snippets", [])],
            "subfolders": [folder(x) for x in f.get("subfolders", [])],
        }

    version = answer["version"] if isinstance(answer["version"], str) else json.dumps(answer["version"])
    doc = {"version": version, "folders": [folder(f) for f in answer.get("folders", [])]}
    return json.dumps(doc, indent=2, ensure_ascii=False)


class Server:
    """The reference server on a free port, seeded with the test users and library."""

    def __init__(self, seed=SEED):
        self.proc = subprocess.Popen(
            [DEVSERVER, "--listen", "127.0.0.1:0", "--seed", seed, "--pbkdf2-iterations", "1000"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        line = self.proc.stdout.readline().strip()
        assert line.startswith("listening on "), line
        self.url = line[len("listening on ") :]

    def request(self, method, path, body=None, token=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.loads(resp.read().decode())

    def login(self, user=USER, password=PASSWORD):
        return self.request("POST", "/api/login", {"username": user, "password": password})["token"]

    def pause(self):
        """Holds every request unanswered, as a server that has stopped responding does."""
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def stop(self):
        self.resume()
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Program:
    """The program with folders of its own below the case's work folder."""

    def __init__(self, root, program=PROGRAM):
        self.root = root
        self.program = program
        self.env = dict(os.environ)
        self.env.update(
            XDG_CONFIG_HOME=os.path.join(root, "config"),
            XDG_DATA_HOME=os.path.join(root, "data"),
            XDG_CACHE_HOME=os.path.join(root, "cache"),
        )
        self.config_dir = os.path.join(root, "config", IDENTIFIER)
        self.data_dir = os.path.join(root, "data", IDENTIFIER)
        self.config_path = os.path.join(self.config_dir, "config.json")
        self.cache_path = os.path.join(self.data_dir, "library-cache.json")
        self.autostart_path = os.path.join(root, "config", "autostart", "Schnipselhort.desktop")
        self.procs = []

    def write_config(self, server, pinned=False):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.config_path, "w") as f:
            json.dump({"server": server, "pinned": pinned, "autostart_initialized": True}, f)

    def start(self):
        proc = subprocess.Popen([self.program], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read().decode()
        except FileNotFoundError:
            return None

    def stop_all(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=10)


class TrayMenu:
    """The status-bar menu as the program exports it over dbusmenu on the session bus."""

    PATH = "/MenuBar"

    def __init__(self, pid):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.name = wait_until(lambda: self._bus_name(pid), what="the program on the session bus")

    def bus_names(self, pid):
        """Every name on the session bus that the process `pid` owns."""
        names = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", None)
        owned = []
        for name in names[0]:
            try:
                owner = self._call(
                    "org.freedesktop.DBus",
                    "/org/freedesktop/DBus",
                    "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID",
                    GLib.Variant("(s)", (name,)),
                )
            except GLib.Error:
                continue
            if owner[0] == pid:
                owned.append(name)
        return owned

    def _bus_name(self, pid):
        return next((name for name in self.bus_names(pid) if name.startswith(":") and self._exports_menu(name)), None)

    def _exports_menu(self, name):
        try:
            self._layout(name, depth=0)
            return True
        except GLib.Error:
            return False

    def _layout(self, name, depth=-1):
        return self._call(name, self.PATH, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, depth, [])))

    def _call(self, dest, path, iface, method, args, timeout=5000):
        return self.bus.call_sync(dest, path, iface, method, args, None, Gio.DBusCallFlags.NONE, timeout,
                                  None).unpack()

    def items(self):
        """(dbusmenu id, label, children) for the top level of the menu."""
        _, layout = self._layout(self.name)

        def walk(node):
            item_id, props, children = node
            return (item_id, props.get("label", ""), [walk(c) for c in children])

        return walk(layout)[2]

    def click_id(self, item_id):
        self._call(self.name, self.PATH, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))

    def entry(self, folder, label):
        """The id of the entry `label` in the submenu `folder`, or None."""
        for _, text, children in self.items():
            if text == folder:
                return next((item_id for item_id, child, _ in children if child == label), None)
        return None

    def click(self, label):
        for item_id, text, _ in self.items():
            if text == label:
                self.click_id(item_id)
                return
        raise AssertionError(f"no menu item {label!r} in {[t for _, t, _ in self.items()]}")


def screenshot(name, window="root"):
    """The screen, or one window (a menu grows with its longest entry; a rootless Xwayland has no picture of its
    root window), saved among the artifacts."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    run("import", "-window", str(window), os.path.join(ARTIFACTS, name))


def clipboard_text():
    """The clipboard's text as an X11 client reads it; reading it takes no window and no focus."""
    return run("xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING", check=False).stdout


def keycode_of(symbol):
    """The key that gives `symbol` without Shift in the X display's keyboard map, as clients read keys with it."""
    keymap = run("xkbcomp", "-xkb", os.environ["DISPLAY"], "-").stdout
    codes = dict(re.findall(r"(<[^>]+>)\s*=\s*(\d+);", keymap))
    for name, body in re.findall(r"key\s+(<[^>]+>)\s*\{([^}]*)\}", keymap):
        # The first list of symbols is the first group's, its first entry the key without Shift.
        first = re.search(r"\[\s*(\w+)", re.sub(r"\w+\[\w+\]", "", body))
        if first and first.group(1) == symbol and name in codes:
            return int(codes[name])
    return None


def pixel(window, x, y):
    """The colour (r, g, b) of one pixel of a window, counted from its top left corner."""
    shot = subprocess.run(["import", "-window", window, "png:-"], capture_output=True, check=True).stdout
    text = subprocess.run(["convert", "-", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], input=shot,
                          capture_output=True, check=True).stdout.decode()
    rgb = text.splitlines()[1].split("(")[1].split(")")[0].split(",")
    return tuple(int(float(v)) for v in rgb[:3])


def region(window, x, y, width, height):
    """The raw RGB bytes of a rectangle of a window, to tell whether the page has drawn something new there."""
    shot = subprocess.run(["import", "-window", window, "png:-"], capture_output=True, check=True).stdout
    return subprocess.run(["convert", "-", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "rgb:-"],
                          input=shot, capture_output=True, check=True).stdout


def has_text(pixels):
    """Whether raw RGB bytes hold dark text on the page's light background."""
    return any(max(pixels[i : i + 3]) < 110 for i in range(0, len(pixels), 3))


def is_accent_blue(rgb):
    r, g, b = rgb
    return b > 180 and r < 100


def click_in_window(window, x, y):
    run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")


def click_until(window, x, y, predicate, what, tries=3, timeout=10.0):
    """Clicks into the page until the click's effect shows.

    On a loaded machine a synthetic click now and then does not reach the page's handlers; the click is
    repeated only while its effect is missing, so a page that never reacts still fails.
    """
    for _ in range(tries):
        click_in_window(window, x, y)
        try:
            return wait_until(predicate, timeout=timeout, what=what)
        except AssertionError:
            pass
    raise AssertionError(f"timed out waiting for {what} after {tries} clicks")


def close_and_wait_until_hidden(window):
    """Closes the window with the window manager's key, as its title bar's close button does; the program only
    hides it."""
    focus(window)
    run("xdotool", "key", "alt+F4")
    wait_until(lambda: visible_windows() == [], what="the window to hide")


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=os.environ.get("SH_WORK"))
        self.app = Program(self.work)
        self.server = None
        self.others = []

    def tearDown(self):
        # What the screen showed at the end, for a look after a failure.
        screenshot(self._testMethodName.removeprefix("test_") + "-end.png")
        self.app.stop_all()
        for proc in self.others:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=10)
        if self.server:
            self.server.stop()

    def start_server(self):
        self.server = Server()
        return self.server

    def signed_in_program(self, pinned=False):
        """Settings and keychain of a user who signed in earlier."""
        server = self.start_server()
        token = server.login()
        self.app.write_config(server.url, pinned=pinned)
        store_keychain_token(token)
        return token

    def wait_for_window(self, timeout=30):
        return wait_until(lambda: visible_windows(), timeout, what="the window")[0]

    def launch_again_to_front(self):
        """A second launch of the running program: its window comes forward and takes the focus."""
        self.app.start().wait(timeout=30)
        window = self.wait_for_window()
        wait_until(lambda: has_focus(window), what="the program's window to take the focus")
        # The page has drawn the library: a click now lands on a row.
        wait_until(lambda: has_text(region(window, *FIRST_ROW_NAME)), what="the first snippet row")
        return window

    def sign_in_through_page(self, window, user=USER, password=PASSWORD):
        # The sign-in card sits in the middle of the window: its blue button shows that the page is ready, the
        # user-name field is the upper one, and its blue border that it has the focus.
        wait_until(lambda: is_accent_blue(pixel(window, 360, 437)), what="the sign-in form")
        focus(window)
        click_in_window(window, 490, 296)
        wait_until(lambda: is_accent_blue(pixel(window, 347, 296)), what="the user-name field to take the focus")
        run("xdotool", "key", "ctrl+a")
        run("xdotool", "type", "--delay", "15", user)
        run("xdotool", "key", "Tab")
        run("xdotool", "type", "--delay", "15", password)
        run("xdotool", "key", "Return")

    # -----------------------------------------------------------------------------------------------------------

    def test_first_start_shows_window_and_writes_settings(self):
        proc = self.app.start()
        window = self.wait_for_window()
        width, height, x = window_size_and_x(window)
        self.assertEqual((width, height), ("980", "600"))
        # Centred on the 1280 x 800 screen (the window manager's title bar sits above the content).
        self.assertLess(abs(x + 490 - 640), 4)

        expected = '{\n  "server": "%s",\n  "pinned": false,\n  "autostart_initialized": true\n}' % DEFAULT_SERVER_URL
        wait_until(lambda: self.app.read(self.app.config_path) == expected, what="config.json")
        entry = wait_until(lambda: self.app.read(self.app.autostart_path), what="the autostart entry")
        self.assertIn('\nExec="%s"\n' % os.path.realpath(PROGRAM), entry)
        self.assertIn("\nName=Schnipselhort\n", entry)
        self.assertIsNone(keychain_token())

        # The status-bar menu asks to sign in and offers to quit.
        labels = [text for _, text, _ in TrayMenu(proc.pid).items()]
        self.assertEqual(labels[0], "Anmelden \u2026")
        self.assertEqual(labels[-1], "Beenden")

        wait_until(lambda: is_accent_blue(pixel(window, 360, 437)), what="the sign-in form")
        screenshot("first-start.png")

        # Resizing stops at the minimum size.
        run("xdotool", "windowsize", "--sync", window, "300", "200", check=False)
        wait_until(lambda: window_size_and_x(window)[:2] == ("620", "400"), what="the minimum size")
        self.assertIsNone(proc.poll())

    def test_second_launch_hands_over_and_ends(self):
        self.signed_in_program()
        first = self.app.start()
        # Signed in and not pinned: the window stays hidden, the library arrives in the background.
        wait_until(lambda: self.app.read(self.app.cache_path), what="the library cache")
        self.assertEqual(visible_windows(), [])

        second = self.app.start()
        self.assertEqual(second.wait(timeout=30), 0)
        self.assertEqual(second.stdout.read() + second.stderr.read(), b"")

        self.wait_for_window()
        time.sleep(0.5)
        self.assertEqual(len(visible_windows()), 1)
        self.assertIsNone(first.poll())

    def test_sign_in_keeps_token_in_keychain_and_caches_library(self):
        server = self.start_server()
        self.app.write_config(server.url)
        self.app.start()
        window = self.wait_for_window()
        self.sign_in_through_page(window)

        token = wait_until(keychain_token, what="the token in the keychain")
        self.assertEqual(server.request("GET", "/api/me", token=token)["user"]["username"], USER)
        config = json.loads(wait_until(lambda: self.app.read(self.app.config_path)))
        self.assertEqual(config, {"server": server.url, "pinned": False, "autostart_initialized": True})

        # The user's own library, not the whole one, in the program's pretty format.
        expected = pretty_library(server.request("GET", "/api/library", token=token))
        self.assertNotIn("Nur Verwaltung", expected)
        wait_until(lambda: self.app.read(self.app.cache_path) == expected, what="library-cache.json")
        time.sleep(0.5)
        screenshot("signed-in.png")

    def test_insert_from_page_pastes_into_the_previous_window(self):
        self.signed_in_program()
        target, lines = start_paste_target()
        self.others.append(target)

        self.app.start()
        wait_until(lambda: self.app.read(self.app.cache_path), what="the library cache")
        window = self.launch_again_to_front()

        # The snippet "Schlussformel" is the first row of the first folder. On a loaded machine a synthetic
        # click that arrives while the web process is still busy can get lost; it is repeated only while the
        # window is still up and nothing has arrived, so a real failure to insert still fails the test.
        def insert_first_row():
            for _ in range(3):
                click_in_window(window, *FIRST_ROW)
                try:
                    return lines.get(timeout=10)
                except queue.Empty:
                    self.assertEqual(len(visible_windows()), 1, "the window hid, but nothing was pasted")
            self.fail("nothing was pasted")

        self.assertEqual(insert_first_row(), 'received "Mit freundlichen Grüßen"')
        self.assertEqual(visible_windows(), [])
        self.assertEqual(active_window_name(), "Paste target")

        # A Shift key the user still holds does not turn the chord into Control+Shift+V.
        window = self.launch_again_to_front()
        run("xdotool", "keydown", "shift")
        try:
            self.assertEqual(insert_first_row(), 'received "Mit freundlichen GrüßenMit freundlichen Grüßen"')
        finally:
            run("xdotool", "keyup", "shift")

        html = run("xclip", "-o", "-selection", "clipboard", "-t", "text/html").stdout
        self.assertEqual(
            html,
            '<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head><body>'
            '<div><b style="font-weight:bold">Mit freundlichen</b> Grüßen</div></body></html>',
        )
        for target_type in ("UTF8_STRING", "text/plain;charset=utf-8"):
            text = run("xclip", "-o", "-selection", "clipboard", "-t", target_type).stdout
            self.assertEqual(text, "Mit freundlichen Grüßen", target_type)
        targets = run("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS").stdout.split()
        self.assertIn("text/html", targets)

        # "Text" on the snippet's row copies the plain text alone.
        window = self.launch_again_to_front()
        run("xdotool", "mousemove", "--window", window, *map(str, FIRST_ROW))
        wait_until(lambda: has_text(region(window, *TEXT_BUTTON_LABEL)), what="the row's buttons")
        click_in_window(window, *TEXT_BUTTON)
        wait_until(
            lambda: "text/html" not in run("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS").stdout.split(),
            what="the plain copy",
        )
        text = run("xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING").stdout
        self.assertEqual(text, "Mit freundlichen Grüßen")
        self.assertEqual(visible_windows(), [window], "copying leaves the window where it is")

    def paste_target_and_menu_entry(self):
        """A signed-in program, the paste target focused, and the snippet's entry in the program's menu: returns
        the menu, the entry and a queue of the lines the target prints for each paste it receives."""
        self.signed_in_program()
        target, lines = start_paste_target()
        self.others.append(target)

        proc = self.app.start()
        wait_until(lambda: self.app.read(self.app.cache_path), what="the library cache")
        tray = TrayMenu(proc.pid)
        entry = wait_until(lambda: tray.entry("Grüße", "Schlussformel"), what="the snippet in the menu")
        return tray, entry, lines

    def test_menu_insertion_pastes_into_the_previous_window_in_each_keyboard_layout(self):
        tray, entry, lines = self.paste_target_and_menu_entry()

        # Each layout puts V on a key of its own: German on the US one, Dvorak on the US period's.
        text = ""
        for layout, variant, v_key in (("us", "", 55), ("de", "", 55), ("us", "dvorak", 60)):
            with self.subTest(layout=layout, variant=variant):
                run("setxkbmap", "-layout", layout, "-variant", variant)
                wait_until(lambda: keycode_of("v") == v_key, what=f"V on key {v_key}")
                tray.click_id(entry)
                received = next_paste(lines, "Mit freundlichen Grüßen")
                self.assertEqual(received, 'received "%s"' % (text + "Mit freundlichen Grüßen"))
                text += "Mit freundlichen Grüßen"

    def test_menu_insertion_pastes_with_a_keyboard_map_without_v(self):
        tray, entry, lines = self.paste_target_and_menu_entry()

        # Cyrillic layouts give no V on any key, in one group or in two; the user's own Control with the key
        # that V has elsewhere is no shortcut in GTK's and Qt's fields. The chord borrows a key without
        # symbols for V, and gives it back afterwards.
        text = ""
        for layout in ("ru", "ru,ua"):
            with self.subTest(layout=layout):
                run("setxkbmap", "-layout", layout)
                wait_until(lambda: keycode_of("Cyrillic_ve") == 40, what="the layout")
                self.assertIsNone(keycode_of("v"))
                tray.click_id(entry)
                received = next_paste(lines, "Mit freundlichen Grüßen")
                text += "Mit freundlichen Grüßen"
                self.assertEqual(received, 'received "%s"' % text)
                wait_until(lambda: keycode_of("v") is None, what="the borrowed key to be given back")
        screenshot("pasted-without-v.png")
        self.assertEqual(visible_windows(), [], "no window and no notice: the snippet arrived")

    def admin_step(self, step):
        """An administrator's work through the page in Chromium against the same server (admin_page.js)."""
        result = run(NODE, ADMIN_PAGE, self.server.url, step, check=False, timeout=90)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_admin_changes_reach_a_users_program(self):
        token = self.signed_in_program()
        proc = self.app.start()
        wait_until(lambda: self.app.read(self.app.cache_path), what="the library cache")
        tray = TrayMenu(proc.pid)
        self.assertNotIn("Neuigkeiten", [text for _, text, _ in tray.items()])

        # A new department with this user in it, a new folder with a formatted snippet shared with it. The
        # user's program receives it with its next download, which the menu's "Aktualisieren" asks for at once.
        self.admin_step("share")
        tray.click("Aktualisieren")
        expected = pretty_library(self.server.request("GET", "/api/library", token=token))
        wait_until(lambda: self.app.read(self.app.cache_path) == expected, what="the new library in the cache")
        folders = json.loads(expected)["folders"]
        self.assertEqual([f["name"] for f in folders], ["Grüße", "Neuigkeiten"])
        self.assertEqual(
            folders[1]["snippets"][0],
            {"id": folders[1]["snippets"][0]["id"], "name": "Hinweis", "html": "Bitte <b>heute</b> anrufen",
             "text": "Bitte heute anrufen"},
        )

        def new_submenu():
            return [[label for _, label, _ in children] for _, text, children in tray.items() if text == "Neuigkeiten"]

        self.assertEqual(wait_until(new_submenu, what="the new folder in the menu"), [["Hinweis"]])

        # Deactivated: the next download is refused, and the program says that the sign-in has ended.
        self.admin_step("deactivate")
        tray.click("Aktualisieren")
        wait_until(lambda: tray.items()[0][1] == "Anmelden \u2026", what="the menu to ask for a sign-in")
        # The page ends the session: the window comes forward with the sign-in card, the token and the cached
        # library are gone.
        self.wait_for_window()
        wait_until(lambda: keychain_token() is None, what="the token to leave the keychain")
        wait_until(lambda: json.loads(self.app.read(self.app.cache_path))["folders"] == [], what="the emptied cache")
        self.assertNotIn("Neuigkeiten", [text for _, text, _ in tray.items()])
        time.sleep(0.5)
        screenshot("admin-deactivated-user.png")
        self.assertIsNone(proc.poll())

    def test_quit_from_the_tray_right_after_an_edit_saves_it_first(self):
        server = self.start_server()
        self.app.write_config(server.url)
        proc = self.app.start()
        window = self.wait_for_window()
        tray = TrayMenu(proc.pid)
        self.sign_in_through_page(window, ADMIN, ADMIN_PASSWORD)

        wait_until(lambda: has_text(region(window, 850, 12, 78, 22)), what="the main view")
        click_until(window, *MANAGE_BUTTON, lambda: is_accent_blue(pixel(window, *MANAGE_BUTTON)), "the administration")
        click_until(window, *FIRST_SNIPPET, lambda: has_text(region(window, *NAME_LABEL)), "the snippet's editor")
        click_until(window, *NAME_FIELD, lambda: is_accent_blue(pixel(window, *NAME_FIELD_BORDER)),
                    "the name field to take the focus")
        saved = region(window, *STATUS_LINE)

        # From here the server holds every request, so whether or not the autosave's pause has run out when
        # "Beenden" arrives, the change cannot be on the server yet.
        server.pause()
        run("xdotool", "key", "End")
        # One key, so that the page has the whole edit once it shows the change as unsaved.
        run("xdotool", "type", "!")
        wait_until(lambda: region(window, *STATUS_LINE) != saved, what="the change to show as unsaved")
        tray.click("Beenden")

        # The program waits for the page, and the page for its save: nothing ends while the server is silent
        # (the page's own limit for a request is 20 s).
        time.sleep(1.0)
        self.assertIsNone(proc.poll(), "the program ended before the change was saved")
        server.resume()
        self.assertEqual(proc.wait(timeout=30), 0)

        token = server.login(ADMIN, ADMIN_PASSWORD)
        library = server.request("GET", "/api/library", token=token)
        self.assertEqual([s["name"] for s in library["folders"][0]["snippets"]], ["Schlussformel!"])

    def test_close_hides_and_quit_ends_with_code_zero(self):
        self.signed_in_program()
        proc = self.app.start()
        wait_until(lambda: self.app.read(self.app.cache_path), what="the library cache")
        tray = TrayMenu(proc.pid)
        tray.click("Fenster öffnen")
        window = self.wait_for_window()

        # The close button only hides the window; the program goes on.
        close_and_wait_until_hidden(window)
        time.sleep(1.0)
        self.assertIsNone(proc.poll())

        tray.click("Fenster öffnen")
        window = self.wait_for_window()
        wait_until(lambda: has_focus(window), what="the program's window to take the focus")
        # The page's own menu (top right) holds "App beenden", which asks the program to quit.
        click_until(window, 952, 23, lambda: has_text(region(window, QUIT_ENTRY[0] - 48, QUIT_ENTRY[1] - 8, 80, 16)),
                    "the page's menu")
        screenshot("page-menu.png")
        click_in_window(window, QUIT_ENTRY[0], QUIT_ENTRY[1])
        self.assertEqual(proc.wait(timeout=30), 0)


def main():
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)


if __name__ == "__main__":
    main()
