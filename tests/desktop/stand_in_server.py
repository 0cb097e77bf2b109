"""A stand-in for the library server, for the tray's tests and its benchmark: the sync status moves while the
library stays as it is."""

import http.server
import threading


class StandInServer:
    """Answers GET /api/library with "unchanged" while `answer_ok` is set, else with a failure."""

    def __init__(self):
        self.answer_ok = False
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b'{"unchanged":true}' if server.answer_ok else b"{}"
                self.send_response(200 if server.answer_ok else 500)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
