#!/usr/bin/env python3
"""The built program against hostile library answers, and the privacy of what it writes.

Runs through harness.sh like desktop_test.py, whose helpers it uses. The library comes from a small server of
the test's own, which can answer what the reference server never would.
"""

import json
import os
import stat
import sys
import threading
import time
import unittest

from desktop_test import IDENTIFIER, DesktopTest, store_keychain_token, wait_until
from library_server import LibraryServer

MIB = 1 << 20
# The most the program reads of one answer.
ANSWER_LIMIT = 128 * MIB
# An "endless" answer stops here all the same, so a program that reads on cannot take the test machine's
# memory; it is far enough past the limit that such a program shows in its peak.
ENDLESS_GIVES_UP = 640 * MIB

HELD_CACHE = (
    '{\n  "version": "held-1",\n  "folders": [\n    {\n      "id": "f1",\n      "name": "Briefe",\n'
    '      "snippets": [\n        {\n          "id": "s1",\n          "name": "Gru\u00df",\n'
    '          "html": "<b>Hallo</b>",\n          "text": "Hallo"\n        }\n      ],\n'
    '      "subfolders": []\n    }\n  ]\n}'
)
NEW_LIBRARY = {
    "version": "v-new",
    "folders": [{"id": "f9", "name": "Neu", "snippets": [{"id": "s9", "name": "Neu", "html": "", "text": ""}]}],
}


class EndlessLibraryServer(LibraryServer):
    """The tests' library server, which can also answer with a library that never ends."""

    def __init__(self):
        super().__init__()
        self.sent = 0  # bytes of the last endless answer's body that went out
        self.gone = threading.Event()  # the client stopped reading an endless answer

    def endless(self, handler):
        """A library that never ends: chunks of white space after its opening, until the client goes."""
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        piece = b'{"version":"x","folders":[' + b" " * (MIB - 26)
        self.sent = 0
        try:
            while self.sent < ENDLESS_GIVES_UP:
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.sent += len(piece)
                piece = b" " * MIB
        except OSError:
            self.gone.set()
            return
        handler.close_connection = True  # broken off without the last chunk


def peak_memory(pid):
    """The process's peak resident memory (VmHWM) in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for process %d" % pid)


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class LimitsTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.library = EndlessLibraryServer()

    def tearDown(self):
        super().tearDown()
        self.library.stop()

    def signed_in_with_cache(self, cache_text):
        self.app.write_config(self.library.url)
        store_keychain_token("tok-limits")
        os.makedirs(self.app.data_dir, exist_ok=True)
        with open(self.app.cache_path, "w") as f:
            f.write(cache_text)

    def run_until_first_answer(self):
        """Starts the program, waits for its first download and a moment after it; gives the process."""
        proc = self.app.start()
        wait_until(lambda: self.library.known, timeout=20, what="the first download")
        return proc

    # -----------------------------------------------------------------------------------------------------------

    def test_an_endless_answer_keeps_memory_bounded_and_the_cache_as_it_was(self):
        self.signed_in_with_cache(HELD_CACHE)
        # The usual peak: the same start with an answer that changes nothing.
        proc = self.run_until_first_answer()
        time.sleep(2.0)
        usual = peak_memory(proc.pid)
        self.app.stop_all()

        self.library.known.clear()
        self.library.answer = self.library.endless
        proc = self.run_until_first_answer()
        wait_until(lambda: self.library.gone.is_set() or self.library.sent >= ENDLESS_GIVES_UP, timeout=30,
                   what="the end of the endless answer")
        time.sleep(1.0)
        peak = peak_memory(proc.pid)
        self.assertIsNone(proc.poll(), "the program keeps running")
        # The limit above the usual, with room for what libcurl and the allocator keep besides.
        self.assertLess(peak - usual, ANSWER_LIMIT + 48 * MIB, "peak %d MiB, usual %d MiB" % (peak >> 20, usual >> 20))
        self.assertTrue(self.library.gone.is_set(), "the program stopped reading")
        self.assertLess(self.library.sent, ANSWER_LIMIT + 32 * MIB, "it stopped at the limit")
        with open(self.app.cache_path, "rb") as f:
            self.assertEqual(f.read(), HELD_CACHE.encode())

    def test_a_huge_held_version_is_not_sent_and_the_next_refresh_downloads_again(self):
        # What an older program cached from a server that sent a 9 MiB version.
        huge = "7" * (9 * MIB)
        self.signed_in_with_cache(HELD_CACHE.replace('"held-1"', '"%s"' % huge))
        self.library.answer = lambda handler: handler.send_json(200, NEW_LIBRARY)
        self.run_until_first_answer()
        self.assertEqual(self.library.known[0], "", "the download is unconditional")
        wait_until(lambda: '"version": "v-new"' in (self.app.read(self.app.cache_path) or ""), timeout=10,
                   what="the new library in the cache")

        # From then on the short version goes out again.
        self.app.stop_all()
        self.library.known.clear()
        self.run_until_first_answer()
        self.assertEqual(self.library.known[0], "v-new")

    def test_what_the_program_writes_is_the_users_alone(self):
        os.umask(0o022)
        self.library.answer = lambda handler: handler.send_json(200, NEW_LIBRARY)
        self.app.write_config(self.library.url)
        os.chmod(self.app.config_path, 0o644)  # as an older program left it
        os.chmod(self.app.config_dir, 0o755)
        store_keychain_token("tok-limits")
        # Start at log-in is turned on at this start; the settings are written again with that flag.
        with open(self.app.config_path, "w") as f:
            json.dump({"server": self.library.url}, f)
        self.run_until_first_answer()
        wait_until(lambda: self.app.read(self.app.cache_path), what="library-cache.json")
        wait_until(lambda: self.app.read(self.app.autostart_path), what="the autostart entry")
        wait_until(lambda: "autostart_initialized\": true" in self.app.read(self.app.config_path), what="config.json")

        for path in (self.app.config_path, self.app.cache_path, self.app.autostart_path):
            self.assertEqual(mode(path), 0o600, path)
        # The web view's folders below them are the program's too.
        web_data = os.path.join(self.app.data_dir, "webview")
        web_cache = os.path.join(self.app.root, "cache", IDENTIFIER)
        for folder in (self.app.config_dir, self.app.data_dir, web_data, web_cache):
            self.assertEqual(mode(folder), 0o700, folder)
        # The folders the program shares with others were there before and stay as they were.
        self.assertEqual(mode(os.path.dirname(self.app.config_dir)), 0o755)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
