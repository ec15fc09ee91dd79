"""Loopback HTTPS mod server for the benchmark.

  server.py --port P --data DIR --cert CERT --key KEY [--public-port Q] [--busy-port B]

Serves, over TLS and keep-alive HTTP/1.1, one connection per thread:
  /api/mods              the selected catalogue, "@BASE@" replaced by https://localhost:Q (Q = P by default)
  /files/<name>          DIR/files/<name>
  /__select?c=<file>     selects DIR/<file> as the catalogue (full.json at start)
  /__busy?status=S&retry-after=T
                         sets the busy answer (503 and 2 at start)
  /__stats[?reset=1]     {"connections": n, "requests": n, "bytes": n, "busy": n} since the last reset
On the busy port, every request is given the busy answer, with Retry-After
and "Connection: close" (the limiting relay sends the connections that a
host allows no more there; `busy` counts these answers).
With --log, each request is logged on standard error with its connection's number.
Prints "ready" on standard output once it listens on 127.0.0.1:P.
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import urllib.parse

CHUNK = 1 << 20


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.connections = self.requests = self.bytes = self.busy = 0

    def add(self, connections=0, requests=0, sent=0, busy=0):
        with self.lock:
            self.connections += connections
            self.requests += requests
            self.bytes += sent
            self.busy += busy


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "bench"
    sys_version = ""

    def setup(self):
        self.connection_number = self.server.next_connection()
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request.settimeout(120)
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        if not self.server.busy_only:
            self.server.stats.add(connections=1)
        super().setup()

    def log_message(self, *args):
        pass

    def _send(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.server.stats.add(sent=len(body))

    def do_GET(self):
        if self.server.busy_only:
            self._send_busy()
            return
        self.server.stats.add(requests=1)
        if self.server.log:
            print(f"connection {self.connection_number}: GET {self.path}", file=sys.stderr, flush=True)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        data = self.server.data
        if url.path == "/api/mods":
            with open(os.path.join(data, self.server.catalogue), "rb") as f:
                body = f.read().replace(b"@BASE@", self.server.base.encode())
            self._send(200, body, "application/json")
        elif url.path.startswith("/files/") and "/" not in url.path[7:] and url.path[7:] not in ("", ".", ".."):
            self._send_file(os.path.join(data, "files", url.path[7:]))
        elif url.path == "/__select" and os.path.isfile(os.path.join(data, query.get("c", [""])[0])):
            self.server.catalogue = query["c"][0]
            self._send(200, b"ok\n", "text/plain")
        elif url.path == "/__busy":
            self.server.busy["status"] = int(query.get("status", ["503"])[0])
            self.server.busy["retry_after"] = query.get("retry-after", ["2"])[0]
            self._send(200, b"ok\n", "text/plain")
        elif url.path == "/__stats":
            s = self.server.stats
            with s.lock:
                body = json.dumps({"connections": s.connections, "requests": s.requests,
                                   "bytes": s.bytes, "busy": s.busy}).encode()
                if "reset" in query:
                    s.reset()
            self._send(200, body, "application/json")
        else:
            self._send(404, b"not found\n", "text/plain")

    def _send_busy(self):
        self.server.stats.add(busy=1)
        body = b"busy\n"
        self.send_response(self.server.busy["status"])
        self.send_header("Retry-After", self.server.busy["retry_after"])
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def _send_file(self, path):
        try:
            f = open(path, "rb")
        except OSError:
            self._send(404, b"not found\n", "text/plain")
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            while chunk := f.read(CHUNK):
                self.wfile.write(chunk)
                self.server.stats.add(sent=len(chunk))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def next_connection(self):
        with self.stats.lock:
            self.connection_count += 1
            return self.connection_count

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is not the server's fault


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", action="store_true", help="log each request and its connection")
    parser.add_argument("--public-port", type=int,
                        help="the port in the catalogue's addresses, when clients come through a "
                             "relay (default: --port)")
    parser.add_argument("--busy-port", type=int,
                        help="also listen here, giving every request the busy answer")
    args = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(args.cert, args.key)
    tls.set_alpn_protocols(["http/1.1"])

    stats, busy = Stats(), {"status": 503, "retry_after": "2"}
    servers = [(args.port, False)] + ([(args.busy_port, True)] if args.busy_port else [])
    for port, busy_only in servers:
        s = Server(("127.0.0.1", port), Handler)
        s.tls = tls
        s.data = args.data
        s.catalogue = "full.json"
        s.base = f"https://localhost:{args.public_port or args.port}"
        s.stats, s.busy, s.busy_only = stats, busy, busy_only
        s.connection_count = 0
        s.log = args.log
        if busy_only:
            threading.Thread(target=s.serve_forever, daemon=True).start()
        else:
            server = s
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
