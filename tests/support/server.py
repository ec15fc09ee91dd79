"""A scriptable loopback HTTP/HTTPS server for the end-to-end tests.

Standard library only. It listens on 127.0.0.1 (and ::1 when it can) in
background threads, speaks HTTP/1.1 with keep-alive, records every request,
and answers each path with a handler the test sets:

    from testca import TestCA
    from server import TestServer, gzip_bytes

    ca = TestCA()
    srv = TestServer(ca=ca, port=int(os.environ["PAKWRIGHT_TEST_PORT"]))  # port=0: any free
    srv.add("/api/mods", body=b'{"mods": []}', headers={"Content-Type": "application/json"})
    srv.add("/old", status=404)
    srv.redirect("/a", "/b")                        # 302 with Location: /b
    srv.redirect("/c", "/d", 301, body=b"moved")    # other status, a body
    srv.add("/z", body=gzip_bytes(b"data"), headers={"Content-Encoding": "gzip"})
    srv.add_truncated("/cut", b"half", length=100)  # Content-Length 100, 4 bytes, close
    srv.add_stalled("/slow", b"first bytes", length=1000)   # then nothing until stop()
    srv.add_failing_first("/flaky", 2, b"body")   # 503, 503, then 200 with the body
    srv.add_failing_first("/busy", 1, b"body", status=429, fail_headers={"Retry-After": "2"})
    srv.add_breaking("/big", data, breaks=2)      # cut off twice, resumable with Range
    srv.add_breaking("/big", data, breaks=2, ranges=False)  # cut off twice, always from 0
    srv.reset_handshakes(2)             # the next two connections are reset in the handshake
    srv.limit_connections(2, "reset")   # a third open connection is reset; "503", "429":
                                        # answered so, with Retry-After; srv.over_limit counts

    def handler(req, resp):                         # anything else: write it yourself
        resp.send(200, b"hello", {"X-Seen": req.header("accept-encoding") or ""})
        # or resp.write(b"HTTP/1.1 200 OK\\r\\n...") raw bytes, resp.sleep(s),
        # resp.close_connection = True to hang up after the handler
    srv.route("/h", handler)

    srv.url("/api/mods")          # "https://localhost:<port>/api/mods"
    srv.requests                  # [Request]: .method .target .path .headers .conn_id
    srv.requests_for("/a")[0].header("Referer")
    srv.stop()                    # also ends stalled answers and open connections

Without `ca` the server speaks plain http. Unknown paths get 404. A path is
looked up with its query first, then without it; a request line with an
absolute address ("GET https://host/p") counts as its path ("/p").
Each TestServer answers on its own port; a test that needs https and http
makes two.

ConnectProxy(ask_password=True) answers every request with 407.

ConnectProxy() is a small forward proxy (CONNECT tunnels for https, absolute
addresses for http) that records what it was asked for in `.requests`;
use its `.url` as HTTPS_PROXY / HTTP_PROXY. Clients never send "localhost"
through a proxy, so give the target another name that only the proxy knows:
ConnectProxy(hosts={"pakwright.test": "127.0.0.1"}) (and a TestCA with
hosts=("localhost", "pakwright.test") for https).
"""

import gzip
import socket
import ssl
import struct
import threading
import time

__all__ = ["TestServer", "ConnectProxy", "Request", "gzip_bytes"]


def gzip_bytes(data):
    """The gzip encoding of `data` (bytes or str)."""
    if isinstance(data, str):
        data = data.encode()
    return gzip.compress(data)


class Request:
    """One request as the server received it."""

    def __init__(self, method, target, version, headers, body, conn_id, tls):
        self.method = method
        self.target = target
        self.path = target.split("?", 1)[0]
        self.version = version
        self.headers = headers  # [(name, value)] in received order
        self.body = body
        self.conn_id = conn_id  # requests on one connection share this number
        self.tls = tls
        self.at = time.monotonic()  # when its headers had arrived

    def header(self, name):
        """The first value of header `name` (any letter case), or None."""
        lname = name.lower()
        for k, v in self.headers:
            if k.lower() == lname:
                return v
        return None

    def __repr__(self):
        return "Request(%s %s conn=%d)" % (self.method, self.target, self.conn_id)


_REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found",
            303: "See Other", 304: "Not Modified", 307: "Temporary Redirect",
            308: "Permanent Redirect", 400: "Bad Request", 403: "Forbidden",
            404: "Not Found", 206: "Partial Content", 407: "Proxy Authentication Required",
            429: "Too Many Requests", 500: "Internal Server Error",
            503: "Service Unavailable"}


class Responder:
    """What a handler answers through."""

    def __init__(self, sock, stop_event):
        self._sock = sock
        self._stop = stop_event
        self.close_connection = False

    def write(self, data):
        """Writes raw bytes to the connection."""
        if isinstance(data, str):
            data = data.encode()
        self._sock.sendall(data)

    def send(self, status, body=b"", headers=None, reason=None):
        """Writes a whole response; Content-Length is added unless given."""
        if isinstance(body, str):
            body = body.encode()
        headers = dict(headers or {})
        names = {k.lower() for k in headers}
        if "content-length" not in names and "transfer-encoding" not in names:
            headers["Content-Length"] = str(len(body))
        self.write(self.head(status, headers, reason) + body)

    @staticmethod
    def head(status, headers, reason=None):
        """The status line and headers as bytes, ending with the blank line."""
        reason = reason if reason is not None else _REASONS.get(status, "Status")
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        lines += ["%s: %s" % (k, v) for k, v in headers.items()]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def sleep(self, seconds):
        """Waits; returns early (True) when the server stops."""
        return self._stop.wait(seconds)


def _static(status, body, headers):
    def handler(req, resp):
        resp.send(status, body, headers)
    return handler


class _Listener:
    """Accept loops on loopback sockets; one thread per connection."""

    def __init__(self, port, on_connection):
        self._on_connection = on_connection
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._conns = set()
        self._socks = []
        first = self._bind(socket.AF_INET, "127.0.0.1", port)
        self.port = first.getsockname()[1]
        self._socks.append(first)
        try:
            self._socks.append(self._bind(socket.AF_INET6, "::1", self.port))
        except OSError:
            pass  # no IPv6 loopback here: 127.0.0.1 alone
        for s in self._socks:
            threading.Thread(target=self._accept_loop, args=(s,), daemon=True).start()

    @staticmethod
    def _bind(family, host, port):
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            s.bind((host, port))
            s.listen(64)
        except OSError:
            s.close()
            raise
        return s

    def _accept_loop(self, lsock):
        while not self._stop.is_set():
            try:
                conn, _ = lsock.accept()
            except OSError:
                return
            with self._lock:
                if self._stop.is_set():
                    conn.close()
                    return
                self._conns.add(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            self._on_connection(conn)
        except (OSError, ValueError):
            pass
        finally:
            with self._lock:
                self._conns.discard(conn)
            try:
                conn.close()
            except OSError:
                pass

    def track(self, old, new):
        """Swaps a tracked socket for its TLS wrapper, so stop() reaches it."""
        with self._lock:
            self._conns.discard(old)
            self._conns.add(new)

    def stop(self):
        self._stop.set()
        for s in self._socks:
            # Closing alone leaves a socket that a thread is blocked accepting
            # on open, and the port taken; shutting it down wakes the thread.
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                s.close()
            except OSError:
                pass
        with self._lock:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class TestServer:
    """A loopback HTTP(S)/1.1 server with per-path handlers; see the module text."""

    __test__ = False

    def __init__(self, ca=None, port=0, idle_timeout=60):
        self._routes = {}
        self._lock = threading.Lock()
        self._next_conn = 0
        self._idle_timeout = idle_timeout
        self._limit = (None, None, None)
        self._resets = 0
        self._open = 0
        self.over_limit = 0
        self.requests = []
        self._ctx = None
        if ca is not None:
            self._ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            self._ctx.load_cert_chain(ca.server_cert, ca.server_key)
            self._ctx.set_alpn_protocols(["http/1.1"])
        self._listener = _Listener(port, self._connection)
        self.port = self._listener.port
        self.scheme = "https" if ca is not None else "http"
        self.stopped = self._listener._stop

    # Routes --------------------------------------------------------------
    def route(self, path, handler):
        """Answers requests for `path` (with or without its query) by handler(req, resp)."""
        with self._lock:
            self._routes[path] = handler

    def add(self, path, body=b"", status=200, headers=None):
        """A fixed answer."""
        if isinstance(body, str):
            body = body.encode()
        self.route(path, _static(status, body, headers))

    def redirect(self, path, location, status=302, body=b""):
        self.route(path, _static(status, body, {"Location": location}))

    def add_truncated(self, path, body, length, headers=None):
        """Announces `length` bytes, sends `body` (shorter), then hangs up."""
        def handler(req, resp):
            h = dict(headers or {})
            h["Content-Length"] = str(length)
            resp.write(resp.head(200, h) + body)
            resp.close_connection = True
        self.route(path, handler)

    def add_stalled(self, path, first=b"", length=1 << 20, status=200, headers=None):
        """Sends the headers and `first`, then nothing more until the server stops."""
        def handler(req, resp):
            h = dict(headers or {})
            h["Content-Length"] = str(length)
            resp.write(resp.head(status, h) + first)
            resp.sleep(3600)
            resp.close_connection = True
        self.route(path, handler)

    def add_trickle(self, path, chunk, interval, count, headers=None):
        """Sends `count` chunks `interval` seconds apart (a slow but steady body)."""
        def handler(req, resp):
            h = dict(headers or {})
            h["Content-Length"] = str(len(chunk) * count)
            resp.write(resp.head(200, h))
            for _ in range(count):
                resp.write(chunk)
                if resp.sleep(interval):
                    break
            resp.close_connection = True
        self.route(path, handler)

    def add_failing_first(self, path, failures, body=b"", status=503, headers=None,
                          fail_headers=None):
        """Answers `status` (empty body, `fail_headers`) to the first `failures`
        requests, then 200 with `body` and `headers`."""
        if isinstance(body, str):
            body = body.encode()
        left = [failures]
        lock = threading.Lock()

        def handler(req, resp):
            with lock:
                failing = left[0] > 0
                left[0] -= 1 if failing else 0
            if failing:
                resp.send(status, b"", fail_headers)
            else:
                resp.send(200, body, headers)
        self.route(path, handler)

    def add_breaking(self, path, body, breaks, ranges=True, etag='"v1"'):
        """Serves `body` with Accept-Ranges and an ETag (when `ranges`), but
        the first `breaks` answers send only half of what they announce and
        hang up. A request with Range and a matching If-Range gets a 206 from
        that offset; without `ranges`, every answer is a 200 from byte 0."""
        left = [breaks]
        lock = threading.Lock()

        def handler(req, resp):
            start = 0
            wanted = req.header("Range") or ""
            if ranges and wanted.startswith("bytes=") and req.header("If-Range") == etag:
                start = int(wanted[len("bytes="):].rstrip("-"))
            with lock:
                breaking = left[0] > 0
                left[0] -= 1 if breaking else 0
            rest = body[start:]
            h = {"Content-Length": str(len(rest))}
            if ranges:
                h.update({"Accept-Ranges": "bytes", "ETag": etag})
            status = 200
            if start:
                status = 206
                h["Content-Range"] = "bytes %d-%d/%d" % (start, len(body) - 1, len(body))
            sent = rest[:len(rest) // 2] if breaking else rest
            resp.write(resp.head(status, h) + sent)
            resp.close_connection = breaking
        self.route(path, handler)

    def reset_handshakes(self, count):
        """Resets the next `count` connections once the client has spoken."""
        with self._lock:
            self._resets = count

    def limit_connections(self, most, mode="reset", retry_after="1"):
        """At most `most` connections open at once; one more is reset in its
        handshake (mode "reset") or answered "503" / "429" with Retry-After,
        then closed. `most=None` lifts the limit. `over_limit` counts them."""
        with self._lock:
            self._limit = (most, mode, retry_after)
            self.over_limit = 0

    # Inspection ------------------------------------------------------------
    def url(self, path="/"):
        return "%s://localhost:%d%s" % (self.scheme, self.port, path)

    @property
    def connections(self):
        """How many connections have been accepted so far."""
        with self._lock:
            return self._next_conn

    def requests_for(self, path):
        with self._lock:
            return [r for r in self.requests if r.path == path]

    def clear(self):
        with self._lock:
            self.requests = []

    def stop(self):
        self._listener.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # Connection handling --------------------------------------------------
    def _connection(self, sock):
        with self._lock:
            self._next_conn += 1
            conn_id = self._next_conn
            most, mode, retry_after = self._limit
            over = most is not None and self._open >= most
            self.over_limit += 1 if over else 0
            if self._resets > 0:
                self._resets -= 1
                over, mode = True, "reset"
            self._open += 0 if over else 1
        if over:
            self._over_limit(sock, mode, retry_after, conn_id)
            return
        try:
            self._serve_connection(sock, conn_id)
        finally:
            with self._lock:
                self._open -= 1

    def _over_limit(self, sock, mode, retry_after, conn_id):
        sock.settimeout(10)
        if mode == "reset":
            sock.recv(1024)  # the ClientHello (or the request): then a reset
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if self._ctx is not None:
            try:
                sock = self._ctx.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                return
        reader = sock.makefile("rb")
        req = self._read_request(reader, conn_id)
        if req is not None:
            with self._lock:
                self.requests.append(req)
            Responder(sock, self.stopped).send(int(mode), b"", {"Retry-After": retry_after,
                                                               "Connection": "close"})
        reader.close()
        sock.close()

    def _serve_connection(self, sock, conn_id):
        sock.settimeout(10)
        if self._ctx is not None:
            raw = sock
            try:
                sock = self._ctx.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError):
                return  # the client did not trust us, or went away
            self._listener.track(raw, sock)
        sock.settimeout(self._idle_timeout)
        reader = sock.makefile("rb")
        try:
            while not self.stopped.is_set():
                req = self._read_request(reader, conn_id)
                if req is None:
                    return
                with self._lock:
                    self.requests.append(req)
                    handler = self._routes.get(req.target) or self._routes.get(req.path)
                resp = Responder(sock, self.stopped)
                if handler is None:
                    resp.send(404, b"not found\n")
                else:
                    handler(req, resp)
                if resp.close_connection or (req.header("Connection") or "").lower() == "close":
                    return
        finally:
            reader.close()
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def _read_request(self, reader, conn_id):
        line = reader.readline(65537)
        while line in (b"\r\n", b"\n"):
            line = reader.readline(65537)
        if not line:
            return None
        parts = line.decode("latin-1").strip().split(" ")
        if len(parts) != 3:
            return None
        headers = []
        while True:
            h = reader.readline(65537)
            if not h or h in (b"\r\n", b"\n"):
                break
            name, _, value = h.decode("latin-1").partition(":")
            headers.append((name.strip(), value.strip()))
        target = parts[1]
        if target.startswith(("http://", "https://")):
            # The absolute form, as some clients send it even inside a tunnel.
            rest = target.split("://", 1)[1]
            target = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
        req = Request(parts[0], target, parts[2], headers, b"", conn_id, self._ctx is not None)
        length = int(req.header("Content-Length") or 0)
        if length:
            req.body = reader.read(length)
        return req


class ConnectProxy:
    """A plain-http forward proxy on loopback: CONNECT tunnels and absolute-form GETs."""

    __test__ = False

    def __init__(self, port=0, hosts=None, ask_password=False):
        self.ask_password = ask_password
        self.requests = []  # (method, target)
        self.hosts = dict(hosts or {})  # name -> address the proxy dials instead
        self._lock = threading.Lock()
        self._listener = _Listener(port, self._connection)
        self.port = self._listener.port
        self.url = "http://127.0.0.1:%d" % self.port

    def stop(self):
        self._listener.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _connection(self, sock):
        sock.settimeout(30)
        reader = sock.makefile("rb")
        line = reader.readline(65537).decode("latin-1")
        head = []
        while True:
            h = reader.readline(65537)
            if not h or h in (b"\r\n", b"\n"):
                break
            head.append(h.decode("latin-1").rstrip("\r\n"))
        parts = line.split()
        if len(parts) != 3:
            return
        method, target, _ = parts
        with self._lock:
            self.requests.append((method, target))
        if self.ask_password:
            sock.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                         b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            return
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            upstream = self._dial(host, int(port))
            if upstream is None:
                sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self._pipe(sock, upstream)
            return
        if not target.startswith("http://"):
            sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        rest = target[len("http://"):]
        hostport, slash, path = rest.partition("/")
        host, _, port = hostport.rpartition(":") if ":" in hostport else (hostport, "", "80")
        upstream = self._dial(host, int(port))
        if upstream is None:
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        kept = [h for h in head if h.split(":", 1)[0].strip().lower()
                not in ("connection", "proxy-connection", "keep-alive")]
        out = "%s /%s HTTP/1.1\r\n%s\r\nConnection: close\r\n\r\n" % (
            method, path, "\r\n".join(kept))
        upstream.sendall(out.encode("latin-1"))
        # One request per client connection: answer, then hang up.
        with upstream:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                sock.sendall(data)

    def _dial(self, host, port):
        host = host.strip("[]")
        host = self.hosts.get(host.lower(), host)
        try:
            return socket.create_connection((host, port), timeout=30)
        except OSError:
            return None

    def _pipe(self, a, b):
        def copy(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        t = threading.Thread(target=copy, args=(b, a), daemon=True)
        t.start()
        copy(a, b)
        t.join()
        b.close()
