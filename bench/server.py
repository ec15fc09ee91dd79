"""Loopback HTTPS mod server for the benchmark.

  server.py --port P --data DIR --cert CERT --key KEY [--public-port Q]

Serves, over TLS and keep-alive HTTP/1.1, one connection per thread:
  /api/mods              the selected catalogue, "@BASE@" replaced by https://localhost:Q (Q = P by default)
  /files/<name>          DIR/files/<name>
  /__select?c=<file>     selects DIR/<file> as the catalogue (full.json at start)
  /__stats[?reset=1]     {"connections": n, "requests": n, "bytes": n} since the last reset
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
        self.connections = self.requests = self.bytes = 0

    def add(self, connections=0, requests=0, sent=0):
        with self.lock:
            self.connections += connections
            self.requests += requests
            self.bytes += sent


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "bench"
    sys_version = ""

    def setup(self):
        self.connection_number = self.server.next_connection()
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request.settimeout(120)
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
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
        elif url.path == "/__stats":
            s = self.server.stats
            with s.lock:
                body = json.dumps({"connections": s.connections, "requests": s.requests,
                                   "bytes": s.bytes}).encode()
                if "reset" in query:
                    s.reset()
            self._send(200, body, "application/json")
        else:
            self._send(404, b"not found\n", "text/plain")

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
    args = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(args.cert, args.key)
    tls.set_alpn_protocols(["http/1.1"])

    server = Server(("127.0.0.1", args.port), Handler)
    server.tls = tls
    server.data = args.data
    server.catalogue = "full.json"
    server.base = f"https://localhost:{args.public_port or args.port}"
    server.stats = Stats()
    server.connection_count = 0
    server.log = args.log
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
