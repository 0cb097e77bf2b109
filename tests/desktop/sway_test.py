#!/usr/bin/env python3
"""The built program in a sway session, with swaybar as its status-bar host.

Runs through harness.sh --wayland --unprivileged: sway refuses to run as root, so run as root the whole case
runs as an ordinary user. sway runs on wlroots' X11 backend inside an Xvfb of the case's own, which gives the
session a real keyboard and pointer, driven with xdotool on that Xvfb; sway starts Xwayland, where the program
runs. The program, the text fields and the snippet are those of wayland_test.py.
"""

import json
import os
import re
import secrets
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (  # noqa: E402
    ARTIFACTS,
    TITLE,
    is_accent_blue,
    pixel,
    run,
    stop_process,
    visible_windows,
    wait_until,
    window_size_and_x,
)
from host_test import APP_CLASS, geometry, shown_menus  # noqa: E402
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

WIDTH, HEIGHT = 1280, 800
# The middle of a menu's first entry, below its top edge.
MENU_ENTRY_MIDDLE = 16
# The program's window floats, as sway floats small windows of other programs, and keeps the size the page is
# laid out for; the fields tile below it. It is not given the focus when it is shown, so that only the user's
# click gives it the focus. The bar with the status-bar icons runs along the top.
CONFIG = """\
xwayland force
output * resolution {width}x{height} bg #3a6ea5 solid_color
default_floating_border normal
for_window [title="^Schnipselhort$"] floating enable
no_focus [title="^Schnipselhort$"]
exec echo "$WAYLAND_DISPLAY $DISPLAY" > {names}.new && mv {names}.new {names}
bar {{
  position top
  tray_output *
}}
"""


# Debian's own configuration as a new user finds it: tiling, focus follows the mouse, and a request to activate a
# window that is already shown only marks it urgent. Added are only the output's size and the line that tells the
# test the displays; swaybar's tray already shows on every output there, and Xwayland starts with its first client.
STOCK_CONFIG = """\
include /etc/sway/config
output * resolution {width}x{height}
exec echo "$WAYLAND_DISPLAY $DISPLAY" > {names}.new && mv {names}.new {names}
"""


class XvfbDisplay:
    """An X display of the case's own, open only to holders of its cookie."""

    def __init__(self, work):
        self.auth = os.path.join(work, "xvfb.auth")
        cookie = secrets.token_hex(16)
        # The server takes every cookie in the file; clients look theirs up by display, known once it runs.
        run("xauth", "-f", self.auth, "add", ":0", ".", cookie)
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp",
             "-auth", self.auth],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as numbers:
            self.name = ":" + numbers.readline().strip()
        run("xauth", "-f", self.auth, "add", self.name, ".", cookie)
        self.env = dict(os.environ, DISPLAY=self.name, XAUTHORITY=self.auth)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True, text=True)

    def stop(self):
        stop_process(self.proc)


class SwaySession:
    """sway on the X11 backend in its own Xvfb, with Xwayland and swaybar."""

    def __init__(self, work, config=CONFIG):
        self.proc = None
        self.xvfb = XvfbDisplay(work)
        try:
            self._start(work, config)
        except BaseException:
            self.stop()
            raise

    def _start(self, work, template):
        names = os.path.join(work, "sway-displays")
        config = os.path.join(work, "sway.config")
        with open(config, "w") as f:
            f.write(template.format(width=WIDTH, height=HEIGHT, names=names))
        runtime = os.environ["XDG_RUNTIME_DIR"]
        self.ipc = os.path.join(runtime, "sway-ipc.sock")
        env = dict(self.xvfb.env, WLR_BACKENDS="x11", WLR_RENDERER="pixman", SWAYSOCK=self.ipc)
        env.pop("WAYLAND_DISPLAY", None)
        self.log_path = os.path.join(work, "sway.log")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(["sway", "--debug", "--config", config], env=env, stdout=log,
                                         stderr=subprocess.STDOUT)
        wayland, x = wait_until(lambda: words_in(names), what="sway to start Xwayland")
        os.environ.update(WAYLAND_DISPLAY=wayland, DISPLAY=x, SWAYSOCK=self.ipc)
        # Xwayland's clients need no cookie; the Xvfb's file names none for it.
        os.environ.pop("XAUTHORITY", None)
        wait_until(lambda: run("xdotool", "getdisplaygeometry", check=False).returncode == 0,
                   what="Xwayland to take clients")

    def node(self, title):
        """The window titled `title` in sway's tree, with the name of its workspace added as "workspace", or
        None."""

        def walk(node, workspace):
            if node.get("type") == "workspace":
                workspace = node["name"]
            if node.get("name") == title and node.get("pid"):
                return dict(node, workspace=workspace)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child, workspace)
                if found:
                    return found
            return None

        return walk(json.loads(run("swaymsg", "--raw", "--type", "get_tree").stdout), None)

    def workspace_of(self, title):
        """The name of the workspace that holds the window titled `title`, and whether the window has the focus;
        None while there is no such window."""
        node = self.node(title)
        return (node["workspace"], node["focused"]) if node else None

    def current_workspace(self):
        workspaces = json.loads(run("swaymsg", "--raw", "--type", "get_workspaces").stdout)
        return next(w["name"] for w in workspaces if w["focused"])

    def command(self, command):
        reply = json.loads(run("swaymsg", "--raw", command).stdout)
        assert all(r["success"] for r in reply), f"{command}: {reply}"

    def click(self, x, y):
        """A click of the session's pointer, at a point of the screen."""
        self.xvfb.xdotool("mousemove", str(x), str(y), "click", "1")

    def choose_first_entry(self, menu, from_x, click=True):
        """Moves the pointer along the row of a menu's first entry from `from_x` to the entry's middle, as a hand
        does (a menu opens no submenu for an entry the pointer only jumped onto), waits for the entry to light
        up, and clicks it. Returns where the pointer stands."""
        x, y, width, _ = geometry(menu)
        row, middle = y + MENU_ENTRY_MIDDLE, x + width // 2
        for along in range(from_x, middle, 10 if middle > from_x else -10):
            self.xvfb.xdotool("mousemove", str(along), str(row))
        self.xvfb.xdotool("mousemove", str(middle), str(row))
        wait_until(lambda: is_accent_blue(pixel(menu, width // 2, MENU_ENTRY_MIDDLE)), what="the entry to light up")
        if click:
            self.xvfb.xdotool("click", "1")
        return middle

    def click_title_bar(self, title):
        node = self.node(title)
        rect, bar = node["rect"], node["deco_rect"]
        assert bar["height"] > 0, f"{title} has no title bar: {node}"
        # The node's rectangle leaves its title bar out; the bar lies right above it.
        self.click(rect["x"] + rect["width"] // 2, rect["y"] - bar["height"] // 2)

    def bar_height(self):
        """The bar's strip along the top: the workspace starts below it."""
        workspaces = json.loads(run("swaymsg", "--raw", "--type", "get_workspaces").stdout)
        return workspaces[0]["rect"]["y"]

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        run("grim", os.path.join(ARTIFACTS, name), check=False)

    def stop(self):
        if self.proc:
            stop_process(self.proc)
        self.xvfb.stop()


def run_bytes(*args):
    return subprocess.run(list(args), capture_output=True, check=True).stdout


class SwayTest(SessionTest):
    def screenshot_at_the_end(self, name):
        if self.session:
            self.session.screenshot(name)

    def hint_then_snippet_for_wayland_once_clicked(self):
        """The program's window comes forward with the hint to paste by hand; once the user's click on its title
        bar has given it the focus, Wayland clients find the snippet on the clipboard."""
        window = wait_until(lambda: visible_windows(), what="the program's window")[0]
        wait_until(lambda: is_error_red(pixel(window, *ERROR_NOTICE)), what="the page's error notice")
        self.session.click_title_bar("Schnipselhort")
        wait_until(lambda: focused_x_window() == window, what="the program's window to take the focus")
        wait_until(lambda: wayland_clipboard() == SNIPPET["text"], what="the snippet for Wayland clients")

    def test_insertion_pastes_into_x11_and_leaves_the_snippet_for_wayland_once_the_window_has_the_focus(self):
        proc = self.start(SwaySession)
        menu = Menu(proc.pid)
        item = wait_until(lambda: self._snippet_item(menu), what="the snippet in the menu")

        x11 = self.field("X11-Feld", "x11", "Marke-X11")
        menu.click_id(item)
        x11.wait_for_line('received "%s"' % SNIPPET["text"], what="the snippet in the X11 field")
        self.assertEqual(visible_windows(), [], "the program stays out of the way")

        # sway shows an X client's clipboard to Wayland clients only while an Xwayland window has the focus. With
        # the Wayland field focused no keys are sent and the window comes forward with the hint, without the
        # focus here; the user's click on its title bar gives it the focus.
        wayland = self.field("Wayland-Feld", "wayland", "Marke-Wayland", read_clipboard=wayland_clipboard)
        menu.click_id(item)
        self.hint_then_snippet_for_wayland_once_clicked()
        self.session.screenshot("sway-manual-paste.png")
        self.assertEqual(wayland.received(), [])
        self.assertEqual(x11.received(), [])
        self.assertIsNone(proc.poll(), "the program keeps running")

    def test_a_click_on_the_icon_in_swaybar_opens_the_programs_menu_and_its_snippet_is_left_for_wayland(self):
        proc = self.start(SwaySession)
        # Chosen in the program's own menu, the snippet reaches the X11 field the user was typing in: the focus has
        # gone back there from the program by the time the chord is sent.
        x11 = self.field("X11-Feld", "x11", "Marke-X11")
        icon = wait_until(lambda: icon_in_strip(self.session.bar_height()), what="the icon in swaybar")
        self.choose_snippet_in_menu(icon, screenshot="sway-icon-menu.png")
        x11.wait_for_line('received "%s"' % SNIPPET["text"], what="the snippet in the X11 field")

        wayland = self.field("Wayland-Feld", "wayland", "Marke-Wayland", read_clipboard=wayland_clipboard)
        self.choose_snippet_in_menu(icon)
        self.hint_then_snippet_for_wayland_once_clicked()
        self.assertEqual(wayland.received(), [])
        self.assertEqual(x11.received(), [])
        self.assertIsNone(proc.poll(), "the program keeps running")

    def test_with_debians_configuration_the_snippet_reaches_wayland_wherever_the_window_stood(self):
        proc = self.start(SwaySession, config=STOCK_CONFIG)
        menu = Menu(proc.pid)
        item = wait_until(lambda: self._snippet_item(menu), what="the snippet in the menu")
        wayland = self.field("Wayland-Feld", "wayland", "Marke-Wayland", read_clipboard=wayland_clipboard)

        # Where the program's window stands when the user, typing in the Wayland field, chooses the snippet from
        # the menu. Each case starts where the one before left the window: shown beside the field, with the notice.
        cases = (
            ("hidden", self.window_hidden, None),
            ("beside the field", self.window_beside_the_field, "sway-stock-config-beside.png"),
            ("on another workspace", self.window_on_another_workspace, "sway-stock-config-elsewhere.png"),
        )
        for place, arrange, shot in cases:
            with self.subTest(place):
                arrange()
                # The user types in the field and copies a word of their own, which a paste must not give.
                self.session.command('[title="^Wayland-Feld$"] focus')
                wait_until(lambda: self.session.workspace_of("Wayland-Feld")[1], what="the field to take the focus")
                word = "Marke-" + place.replace(" ", "-")
                subprocess.run(["wl-copy", word], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                wait_until(lambda: wayland_clipboard() == word, what="the user's word on the clipboard")

                # No keys are sent; the window with the notice comes to the user's workspace, takes the focus
                # without a click, and with it the snippet reaches Wayland clients.
                menu.click_id(item)
                here = self.session.current_workspace()
                wait_until(lambda: (self.session.workspace_of(TITLE) or [None])[0] == here,
                           what="the program's window on the user's workspace")
                wait_until(lambda: wayland_clipboard() == SNIPPET["text"], what="the snippet for Wayland clients")
                window = wait_until(visible_windows, what="the program's window")[0]
                wait_until(lambda: is_error_red(pixel(window, *notice_point(window))), what="the page's error notice")
                if shot:
                    self.session.screenshot(shot)

                # Back in the field, where the user pastes by hand, the snippet is still there.
                self.session.command('[title="^Wayland-Feld$"] focus')
                wait_until(lambda: self.session.workspace_of("Wayland-Feld")[1], what="the field to take the focus")
                self.assertEqual(wayland_clipboard(), SNIPPET["text"])
                self.assertEqual(wayland.received(), [])
                # The notice of the next case is a new one.
                wait_until(lambda: not is_error_red(pixel(window, *notice_point(window))), what="the notice to go")
        self.assertIsNone(proc.poll(), "the program keeps running")

    def window_hidden(self):
        self.assertEqual(visible_windows(), [])

    def window_beside_the_field(self):
        self.assertEqual(self.session.workspace_of(TITLE)[0], self.session.workspace_of("Wayland-Feld")[0])

    def window_on_another_workspace(self):
        self.session.command('[title="^Schnipselhort$"] move container to workspace number 2')
        self.session.command('[title="^Wayland-Feld$"] move container to workspace number 3')
        self.session.command("workspace number 3")
        self.assertEqual(self.session.workspace_of(TITLE)[0], "2")

    def choose_snippet_in_menu(self, icon, screenshot=None):
        """A click on the icon opens the program's menu at the point of the click; the folder is its first entry,
        the snippet the first of the folder's submenu."""
        self.session.click(*icon)
        menu = wait_until(lambda: shown_menus(APP_CLASS, below=0), what="the program's menu")[0]
        if screenshot:
            self.session.screenshot(screenshot)
        pointer = self.session.choose_first_entry(menu, from_x=icon[0], click=False)
        submenu = wait_until(lambda: [m for m in shown_menus(APP_CLASS, below=0) if m != menu],
                             what="the folder's submenu")[0]
        self.session.choose_first_entry(submenu, from_x=pointer)
        wait_until(lambda: not shown_menus(APP_CLASS, below=0), what="the menu to close")


def notice_point(window):
    """A point of the page's error notice, which stands centred near the bottom of a window of any size."""
    width, height, _ = window_size_and_x(window)
    return int(width) // 2, int(height) - 58


def icon_in_strip(height, width=200):
    """The middle of what stands out from the bar's colour at its right end, where swaybar puts the icons."""
    ppm = run_bytes("grim", "-t", "ppm", "-g", f"{WIDTH - width},0 {width}x{height}", "-")
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    columns, pixels = int(match.group(1)), ppm[match.end():]
    background = pixels[0:3]
    points = [(i // 3 % columns, i // 3 // columns) for i in range(0, len(pixels), 3)
              if sum(abs(a - b) for a, b in zip(pixels[i:i + 3], background)) > 96]
    if len(points) < 20:
        return None
    xs, ys = [x for x, _ in points], [y for _, y in points]
    return WIDTH - width + (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
