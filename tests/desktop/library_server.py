"""A library server of the tests' own, for answers the reference server never gives: GET /api/library is
answered by whatever function the test sets, and the `known` value of every request is recorded. Used by the
desktop tests of the tray and of hostile answers, and by the tray's benchmark; needs nothing of their set-up."""

import http.server
import json
import threading
import urllib.parse


def unchanged(handler):
    """The library the program holds is still current."""
    handler.send_json(200, {"unchanged": True})


def failure(handler):
    """The server is in trouble: the program's sync status goes offline."""
    handler.send_json(500, {})


class LibraryServer:
    """GET /api/library answered by `answer(handler)` (at first: unchanged); records the `known` of every
    request."""

    def __init__(self):
        self.known = []
        self.answer = unchanged
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send_json(self, status, doc):
                body = json.dumps(doc).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
                owner.known.append(query.get("known", [None])[0])
                owner.answer(self)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
