"""A KWin Wayland session with Xwayland, its screen a window of an Xvfb display of the session's own.

KWin's X11 windowed backend reads that window's pointer and keyboard as the session's: `xdotool` on the Xvfb
display moves, clicks and types into the Wayland session, and `import` there takes a picture of what the session
shows. Wayland clients find the session through WAYLAND_DISPLAY, X11 clients through Xwayland's DISPLAY; both are
set in this process's environment once the session runs, so what a case starts afterwards is part of it.

Used by the desktop tests that run through `harness.sh --wayland` (no display of the harness's own).
"""

import json
import os
import shutil
import subprocess
import uuid

from gi.repository import Gio, GLib

from desktop_test import ARTIFACTS, run, stop_process, wait_until

WAYLAND_DISPLAY = "schnipselhort-kwin"
SIZE = (1280, 800)
KWIN = "org.kde.KWin"

# Lists KWin's managed windows (Wayland surfaces, popups among them, and X11 windows with a frame) as one line
# of JSON that begins with a marker, in KWin's output. The X11 menus of Xwayland clients are not managed.
LIST_WINDOWS = """
var found = [];
var clients = workspace.clientList();
for (var i = 0; i < clients.length; i++) {
  var w = clients[i];
  var g = w.frameGeometry;
  found.push({resource_class: String(w.resourceClass), caption: String(w.caption), popup: w.popupWindow,
              tooltip: w.tooltip, dock: w.dock, desktop: w.desktopWindow, active: w.active,
              x: g.x, y: g.y, width: g.width, height: g.height});
}
print("%s " + JSON.stringify(found));
"""


def crop(area):
    return ["-crop", "%dx%d+%d+%d" % (area[2], area[3], area[0], area[1])] if area else []


class KwinSession:
    """kwin_wayland on the X11 backend inside an Xvfb display that the session starts for itself."""

    def __init__(self, work):
        self.work = work
        self.procs = []
        self.log_path = os.path.join(work, "kwin.log")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        try:
            self.host_display = self._start_xvfb()
            self._start_kwin()
        except BaseException:
            self.stop()  # what did start
            raise

    def _start_xvfb(self):
        """An X display on a free number, as `xvfb-run -a` would pick one; its number once it takes clients."""
        read_end, write_end = os.pipe()
        self._start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SIZE, "-nolisten", "tcp"],
                    pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        assert number, "Xvfb did not start"
        return ":" + number

    def _start_kwin(self):
        # The packaged binary carries a file capability that a container refuses to execute; a copy carries none.
        binary = os.path.join(self.work, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), binary)
        # KWin starts this inside the session once Xwayland takes clients; it names Xwayland's display.
        names = os.path.join(self.work, "kwin-displays")
        if os.path.exists(names):
            os.remove(names)  # an earlier session's
        starter = os.path.join(self.work, "kwin-started.sh")
        with open(starter, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n%%s\\n" "$DISPLAY" "$XAUTHORITY" > "%s.part" && mv "%s.part" "%s"\n'
                    % (names, names, names))
        os.chmod(starter, 0o755)
        env = {key: value for key, value in os.environ.items() if key not in ("WAYLAND_DISPLAY", "XAUTHORITY")}
        env["DISPLAY"] = self.host_display
        with open(self.log_path, "wb") as log:
            self._start([binary, "--x11-display", self.host_display, "--width", str(SIZE[0]), "--height",
                         str(SIZE[1]), "--xwayland", "--socket", WAYLAND_DISPLAY, "--no-lockscreen",
                         "--no-global-shortcuts", "--no-kactivities", starter],
                        env=env, stdout=log, stderr=subprocess.STDOUT)
        # Starting KWin and Xwayland takes seconds, more on a loaded machine.
        wait_until(lambda: os.path.exists(names), timeout=90, step=0.1, what="KWin to start Xwayland")
        with open(names) as f:
            display, authority = (f.read().split("\n") + [""])[:2]
        os.environ.update(WAYLAND_DISPLAY=WAYLAND_DISPLAY, DISPLAY=display)
        if authority:
            os.environ["XAUTHORITY"] = authority
        else:
            os.environ.pop("XAUTHORITY", None)
        wait_until(lambda: run("xdotool", "getdisplaygeometry", check=False).returncode == 0,
                   what="Xwayland to take clients")

    def _start(self, args, **kwargs):
        # Neither server is a client of the case's bus, which ends with the case: should the case itself be killed
        # (a time-out), they end with it.
        proc = subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--"] + args, **kwargs)
        self.procs.append(proc)
        return proc

    def output(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    # --- what the session shows ---------------------------------------------------------------------------------

    def windows(self):
        """KWin's managed windows as dicts (resource_class, caption, popup, tooltip, dock, desktop, active, x, y,
        width, height); popup is true for menus and tooltips alike."""
        marker = "windows-" + uuid.uuid4().hex
        name = self._run_script(LIST_WINDOWS % marker)
        try:
            line = wait_until(lambda: self._marked_line(marker), what="KWin's list of windows")
        finally:
            self._scripting("unloadScript", GLib.Variant("(s)", (name,)))
        return json.loads(line)

    def activate(self, caption):
        """Makes the window titled `caption` the active one, as the user's click on it does."""
        self._run_script("for (const c of workspace.clientList())\n"
                         f"  if (c.caption === {caption!r}) workspace.activeClient = c;\n")

    def _run_script(self, source):
        """Loads and starts a KWin script; its name, to unload it."""
        name = "schnipselhort-" + uuid.uuid4().hex
        path = os.path.join(self.work, name + ".js")
        with open(path, "w") as f:
            f.write(source)
        self._scripting("loadScript", GLib.Variant("(ss)", (path, name)))
        self._scripting("start", None)
        return name

    def _marked_line(self, marker):
        for line in self.output().splitlines():
            if marker + " " in line:
                return line.split(marker + " ", 1)[1]
        return None

    def _scripting(self, method, args):
        return self.bus.call_sync(KWIN, "/Scripting", "org.kde.kwin.Scripting", method, args, None,
                                  Gio.DBusCallFlags.NONE, 10000, None)

    def host(self, *args, text=True):
        """Runs an X11 tool on the display that holds the session's screen (xdotool, import)."""
        return subprocess.run(list(args), check=True, capture_output=True, text=text,
                              env=dict(os.environ, DISPLAY=self.host_display))

    def click(self, x, y, button=1):
        """A real click at a point of the session's screen."""
        self.host("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def screenshot(self, name, area=None):
        """The session's screen, or an (x, y, width, height) of it (one window), saved among the artifacts."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.host("import", "-window", "root", *crop(area), os.path.join(ARTIFACTS, name))

    def image(self, area):
        """(width, height, RGB bytes) of an (x, y, width, height) of the session's screen."""
        rgb = self.host("import", "-window", "root", *crop(area), "-depth", "8", "rgb:-", text=False).stdout
        return area[2], area[3], rgb

    def stop(self):
        for proc in reversed(self.procs):
            stop_process(proc)
