#!/usr/bin/env python3
"""The web view's memory over many library changes: the program against a server that answers every download
with a changed library (10,000 snippets in 100 folders, one snippet edited and a new version each time), its
downloads woken one after the other through the status-bar menu's "Aktualisieren", with its window hidden or
shown. Reports the resident memory (VmRSS) of the program's WebKitWebProcess: its low point and its highest over
downloads 20-60 and over the last 40, and its highest of all. Started by library_changes.sh, which gives it a
desktop of its own."""

import json
import os
import subprocess
import sys
import threading
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tray"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop"))
from library_server import LibraryServer  # noqa: E402
from menu_ready import MENU, call, program_env, store_session_token, wait_for_menu  # noqa: E402

FOLDERS = 100
PER_FOLDER = 100
# The text of the one snippet that every download changes; the version beside it changes too.
MARK = "@@EDIT@@"
SAMPLE_S = 0.05


def library_body():
    """The answer as bytes with MARK standing for the download's number (in the version and one snippet)."""
    folders = [{"id": "f%d" % f, "name": "Ordner %d" % f,
                "snippets": [{"id": "s%d-%d" % (f, i), "name": "Baustein %d-%d Anfrage Angebot" % (f, i),
                              "html": "<p>Sehr geehrte Damen und Herren,<br>vielen Dank für Ihre <b>Nachricht</b> "
                                      "Nr. %d.</p>" % i,
                              "text": "Sehr geehrte Damen und Herren,\nvielen Dank für Ihre Nachricht Nr. %d." % i}
                             for i in range(PER_FOLDER)],
                "subfolders": []} for f in range(FOLDERS)]
    folders[0]["snippets"][0]["text"] = "Fassung " + MARK
    return json.dumps({"version": "v" + MARK, "folders": folders}).encode()


class ChangingLibrary:
    """Answers every GET /api/library with the next version; anything else (the page's own requests) with 404."""

    def __init__(self):
        self.body = library_body()
        self.served = 0
        self.lock = threading.Lock()

    def __call__(self, handler):
        if not handler.path.startswith("/api/library"):
            handler.send_json(404, {"error": "unbekannt"})
            return
        with self.lock:
            self.served += 1
            body = self.body.replace(MARK.encode(), str(self.served).encode())
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def web_process(parent):
    """The program's WebKitWebProcess child, once it runs."""
    for _ in range(600):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid == parent and comm.startswith("WebKitWebProces"):
                return int(entry)
        time.sleep(0.1)
    raise RuntimeError("the program started no web process")


def menu_item(bus, name, label):
    _, top = call(bus, name, "/MenuBar", MENU, "GetLayout", GLib.Variant("(iias)", (0, 1, ["label"])))
    return [c[0] for c in top[2] if c[1].get("label") == label][0]


def click(bus, name, item):
    call(bus, name, "/MenuBar", MENU, "Event", GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("i", 0), 0)))


def window(samples, first, last):
    """Low point and highest of the samples taken while downloads first..last were the newest."""
    values = [mb for n, mb in samples if first <= n <= last]
    return min(values), max(values)


def main():
    program, shown = sys.argv[1], sys.argv[2] == "shown"
    downloads = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    apart = float(sys.argv[4]) if len(sys.argv) > 4 else 0.6
    store_session_token()
    server = LibraryServer()
    answer = ChangingLibrary()
    server.answer = answer
    # Settings of a signed-in user whose window is not pinned (hidden at start); the cache holds an older library.
    env = program_env("folders", 1, server, os.environ["SH_WORK"] + "/run")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples = []
    done = threading.Event()
    try:
        name = wait_for_menu(bus, proc, "/MenuBar", time.monotonic())
        web = web_process(proc.pid)
        refresh = menu_item(bus, name, "Aktualisieren")
        if shown:
            click(bus, name, menu_item(bus, name, "Fenster \u00f6ffnen"))

        def sample():
            while not done.is_set():
                mb = rss_mb(web)
                if mb is not None:
                    samples.append((answer.served, mb))
                time.sleep(SAMPLE_S)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        # The first download (at start) and, shown, the one the window's focus asks for come by themselves.
        time.sleep(3)
        while answer.served < downloads:
            started = time.monotonic()
            before = answer.served
            click(bus, name, refresh)
            while answer.served == before and time.monotonic() - started < 30:
                time.sleep(0.01)
            time.sleep(max(0.0, apart - (time.monotonic() - started)))
        # The last library arrives and is drawn.
        time.sleep(3)
        done.set()
        sampler.join()
    finally:
        proc.kill()
        proc.wait()
        server.stop()
    start_low, start_high = window(samples, 20, 60)
    end_low, end_high = window(samples, downloads - 39, downloads)
    print("%s, %d downloads %.1f s apart: web process VmRSS over downloads 20-60 low %.0f MB, highest %.0f MB; "
          "over the last 40 low %.0f MB, highest %.0f MB; highest of all %.0f MB; low point grew %+.0f MB" %
          ("shown" if shown else "hidden", answer.served, apart, start_low, start_high, end_low, end_high,
           max(mb for _, mb in samples), end_low - start_low), flush=True)


if __name__ == "__main__":
    main()
