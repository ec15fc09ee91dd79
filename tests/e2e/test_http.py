"""The HTTP client and downloadFile end to end: http_probe (natively, or the
.exe under Wine) against the loopback HTTPS test server with a fresh test CA."""

import hashlib
import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

from cases import ServerCase
from program import is_windows
from server import ConnectProxy, TestServer, gzip_bytes
from testca import TestCA

PROBE = "http_probe"
LIMIT_MS = "20000"
PROXIED_HOST = "pakwright.test"  # a name only the test proxy resolves


def closed_port():
    """A loopback port with nothing listening on it."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class HttpClientTest(ServerCase):
    # The probe is given its URLs: the servers take any free port.
    ca_hosts = ("localhost", PROXIED_HOST)
    mod_server = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other_ca = TestCA()
        cls.addClassCleanup(cls.other_ca.close)
        cls.https = TestServer(ca=cls.ca)
        cls.http = TestServer()
        cls.untrusted = TestServer(ca=cls.other_ca)

    @classmethod
    def tearDownClass(cls):
        for s in (cls.https, cls.http, cls.untrusted):
            s.stop()

    def setUp(self):
        super().setUp()
        self.https.clear()
        self.http.clear()
        self.dir = tempfile.mkdtemp(prefix="pakwright-http-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def get(self, url, limit=LIMIT_MS, env=None, allow_http=False):
        args = ["get", url, limit] + (["allow-http"] if allow_http else [])
        out = self.host.run(PROBE, args, env=env, timeout=120)
        self.assertFalse(out.timed_out, out)
        return out.returncode, out.stdout

    def download(self, url, dest, limit=LIMIT_MS, env=None, stall=None):
        args = ["download", url, self.host.program_path(dest), limit] + ([stall] if stall else [])
        out = self.host.run(PROBE, args, env=env, timeout=120)
        self.assertFalse(out.timed_out, out)
        return out.returncode, out.stdout

    def fetch(self, url, dest, allow_http=False, env=None):
        """The program's download: tried again, resumed, waited out."""
        args = ["fetch", url, self.host.program_path(dest)] + (["allow-http"] if allow_http else [])
        out = self.host.run(PROBE, args, env=env, timeout=240)
        self.assertFalse(out.timed_out, out)
        return out.returncode, out.stdout

    # Redirects -------------------------------------------------------------
    def test_redirect_chain_with_relative_locations_referer_and_no_cookies(self):
        s = self.https

        def first(req, resp):
            resp.send(301, b"moved", {"Location": "chain2?x=1", "Set-Cookie": "id=1; Path=/"})
        s.route("/dir/chain1", first)
        # Bodies on the redirects, as servers send them: Wine's WinHTTP
        # drops a connection whose answer had an empty body.
        s.redirect("/dir/chain2", "/chain3", 302, body=b"<a>found</a>")
        s.redirect("/chain3", s.url("/chain4"), 303, body=b"see other")
        s.redirect("/chain4", "//localhost:%d/chain5" % s.port, 307, body=b"temporary")
        s.redirect("/chain5", "./chain6", 308, body=b"permanent")
        s.add("/chain6", b"the end")

        code, out = self.get(s.url("/dir/chain1"))
        self.assertEqual((code, out), (0, b"status 200\nthe end"))
        paths = [r.target for r in s.requests]
        self.assertEqual(paths, ["/dir/chain1", "/dir/chain2?x=1", "/chain3", "/chain4", "/chain5",
                                 "/chain6"])
        referers = [r.header("Referer") for r in s.requests]
        self.assertEqual(referers, [None, s.url("/dir/chain1"), s.url("/dir/chain2?x=1"),
                                    s.url("/chain3"), s.url("/chain4"), s.url("/chain5")])
        for r in s.requests:
            self.assertEqual(r.header("Accept-Encoding"), "gzip")
            self.assertIsNone(r.header("Cookie"))
            self.assertEqual(r.method, "GET")
        # One keep-alive connection serves the whole chain.
        self.assertEqual(len({r.conn_id for r in s.requests}), 1)

    def test_redirect_loop_stops_after_ten_requests(self):
        self.https.redirect("/loop", "/loop")
        code, out = self.get(self.https.url("/loop"))
        self.assertEqual(code, 1)
        self.assertEqual(out, ('error: Get "%s": stopped after 10 redirects\n'
                               % self.https.url("/loop")).encode())
        self.assertEqual(len(self.https.requests_for("/loop")), 10)

    def test_referer_is_dropped_from_https_to_http_only(self):
        self.https.redirect("/to-http", self.http.url("/landing"))
        self.http.add("/landing", b"plain")
        self.http.redirect("/to-https", self.https.url("/secure"))
        self.https.add("/secure", b"secure")

        self.assertEqual(self.get(self.https.url("/to-http"), allow_http=True),
                         (0, b"status 200\nplain"))
        self.assertIsNone(self.http.requests_for("/landing")[0].header("Referer"))
        self.assertEqual(self.get(self.http.url("/to-https")), (0, b"status 200\nsecure"))
        self.assertEqual(self.https.requests_for("/secure")[0].header("Referer"),
                         self.http.url("/to-https"))

    def test_user_information_never_shown_or_passed_as_referer(self):
        self.https.redirect("/auth", "/next")
        self.https.add("/next", b"ok")
        url = self.https.url("/auth").replace("https://", "https://player:s3cret@")
        self.assertEqual(self.get(url), (0, b"status 200\nok"))
        self.assertEqual(self.https.requests_for("/auth")[0].header("Authorization"),
                         "Basic cGxheWVyOnMzY3JldA==")
        self.assertEqual(self.https.requests_for("/next")[0].header("Referer"),
                         self.https.url("/auth"))

        port = closed_port()
        code, out = self.get("https://player:s3cret@localhost:%d/x" % port)
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith(b'error: Get "https://player:***@localhost:%d/x": ' % port),
                        out)
        self.assertNotIn(b"s3cret", out)

    # Bodies ------------------------------------------------------------------
    def test_gzip_body_is_decoded_and_damaged_gzip_fails_the_read(self):
        text = b"".join(b"line %d\n" % i for i in range(5000))
        self.https.add("/gz", gzip_bytes(text), headers={"Content-Encoding": "gzip"})
        damaged = bytearray(gzip_bytes(text))
        damaged[len(damaged) // 2] ^= 0xFF
        self.https.add("/bad-gz", bytes(damaged), headers={"Content-Encoding": "gzip"})

        self.assertEqual(self.get(self.https.url("/gz")), (0, b"status 200\n" + text))
        code, out = self.get(self.https.url("/bad-gz"))
        self.assertEqual(code, 1)
        self.assertRegex(out, rb"\nerror: gzip: [a-z ]+\n$")

    def test_body_cut_short_is_unexpected_eof(self):
        self.https.add_truncated("/cut", b"only part", length=1000)
        self.assertEqual(self.get(self.https.url("/cut")),
                         (1, b"status 200\nonly part\nerror: unexpected EOF\n"))

    def test_stalled_body_and_missing_headers_hit_the_time_limit(self):
        self.https.add_stalled("/stall", b"first bytes")

        def never_answers(req, resp):
            resp.sleep(60)
            resp.close_connection = True
        self.https.route("/silent", never_answers)

        started = time.monotonic()
        code, out = self.get(self.https.url("/stall"), limit="1500")
        self.assertEqual((code, out),
                         (1, b"status 200\nfirst bytes\nerror: time limit exceeded while reading body\n"))
        code, out = self.get(self.https.url("/silent"), limit="1500")
        self.assertEqual((code, out), (1, ('error: Get "%s": time limit exceeded while awaiting '
                                           'headers\n' % self.https.url("/silent")).encode()))
        self.assertLess(time.monotonic() - started, 30)

    def test_statuses_are_passed_on(self):
        self.https.add("/teapot", b"<html>short and stout</html>", status=418)
        self.https.redirect("/nowhere", "")
        self.assertEqual(self.get(self.https.url("/teapot")),
                         (0, b"status 418\n<html>short and stout</html>"))
        self.assertEqual(self.get(self.https.url("/nowhere")), (0, b"status 302\n"))

    def test_a_header_given_twice_counts_by_its_first_value(self):
        packed = gzip_bytes(b"unpacked")

        def two_locations(req, resp):
            resp.write(b"HTTP/1.1 302 Found\r\nLocation: /first\r\nLocation: /second\r\n"
                       b"Content-Length: 5\r\n\r\nmoved")

        def two_encodings(req, resp):
            resp.write(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                       b"Content-Encoding: identity\r\nContent-Length: %d\r\n\r\n"
                       % len(packed) + packed)
        self.https.route("/two-locations", two_locations)
        self.https.route("/two-encodings", two_encodings)
        self.https.add("/first", b"first")
        self.https.add("/second", b"second")
        self.assertEqual(self.get(self.https.url("/two-locations")), (0, b"status 200\nfirst"))
        self.assertEqual(self.get(self.https.url("/two-encodings")), (0, b"status 200\nunpacked"))

    # Connection failures -------------------------------------------------------
    def test_untrusted_certificate_fails_the_request(self):
        self.untrusted.add("/x", b"secret")
        url = "https://gracz:haslo@localhost:%d/x?token=1" % self.untrusted.port
        code, out = self.get(url)
        self.assertEqual(code, 1)
        shown = url.replace("haslo", "***").encode()
        self.assertTrue(out.startswith(b'error: Get "%s": tls: ' % shown), out)
        # Nothing of the request reaches a server that failed the check: on
        # Windows, which asks a second time to learn the cause, only "HEAD /"
        # with the client's own headers (no credentials, no path, no query).
        for request in self.untrusted.requests:
            self.assertEqual((request.method, request.target), ("HEAD", "/"))
            self.assertEqual(sorted(n.lower() for n, _ in request.headers),
                             ["connection", "host", "user-agent"], request)

    def test_tls_handshake_has_a_limit_of_its_own(self):
        if is_windows():
            self.skipTest("Wine's WinHTTP bounds the handshake by the overall limit only")
        # A server that takes the connection and never answers the handshake.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        port = listener.getsockname()[1]
        held = []
        stop = threading.Event()

        def accept():
            while not stop.is_set():
                try:
                    held.append(listener.accept()[0])
                except OSError:
                    return
        threading.Thread(target=accept, daemon=True).start()
        try:
            started = time.monotonic()
            code, out = self.get("https://localhost:%d/x" % port, limit="25000")
            spent = time.monotonic() - started
        finally:
            stop.set()
            listener.close()
            for c in held:
                c.close()
        self.assertEqual((code, out), (1, b'error: Get "https://localhost:%d/x": tls: handshake '
                                          b'timed out\n' % port))
        self.assertGreater(spent, 9)
        self.assertLess(spent, 20)

    def test_refused_port_and_unknown_host(self):
        port = closed_port()
        code, out = self.get("https://localhost:%d/x" % port)
        self.assertEqual(code, 1)
        cause = b"connection failed" if is_windows() else b"connection refused"
        self.assertEqual(out, b'error: Get "https://localhost:%d/x": connect localhost:%d: %s\n'
                         % (port, port, cause))
        code, out = self.get("https://no-such-host.invalid/x")
        self.assertEqual((code, out), (1, b'error: Get "https://no-such-host.invalid/x": lookup '
                                          b'no-such-host.invalid: no such host\n'))

    def test_addresses_the_client_refuses(self):
        cases = [
            ("", 'Get "": unsupported protocol scheme ""'),
            ("ftp://localhost/x", 'Get "ftp://localhost/x": unsupported protocol scheme "ftp"'),
            ("https://localhost:port/", 'Get "https://localhost:port/": invalid port ":port" after host'),
        ]
        for url, error in cases:
            self.assertEqual(self.get(url), (1, ("error: " + error + "\n").encode()), url)

    # Proxy ---------------------------------------------------------------------
    def test_proxy_from_the_environment(self):
        self.https.add("/via-proxy", b"tunnelled")
        self.http.add("/plain-proxy", b"forwarded")
        with ConnectProxy(hosts={PROXIED_HOST: "127.0.0.1"}) as proxy:
            env = {"HTTPS_PROXY": proxy.url, "HTTP_PROXY": proxy.url, "NO_PROXY": None,
                   "https_proxy": None, "http_proxy": None, "no_proxy": None}
            secure = "https://%s:%d/via-proxy" % (PROXIED_HOST, self.https.port)
            plain = "http://%s:%d/plain-proxy" % (PROXIED_HOST, self.http.port)
            self.assertEqual(self.get(secure, env=env), (0, b"status 200\ntunnelled"))
            self.assertEqual(self.get(plain, env=env), (0, b"status 200\nforwarded"))
            self.assertEqual(proxy.requests, [("CONNECT", "%s:%d" % (PROXIED_HOST, self.https.port)),
                                              ("GET", plain)])
            # Loopback and NO_PROXY hosts go direct: the proxy sees neither.
            self.https.add("/direct", b"direct")
            self.assertEqual(self.get(self.https.url("/direct"), env=env), (0, b"status 200\ndirect"))
            env["NO_PROXY"] = "example.org, .test"
            code, out = self.get(secure, env=env)
            self.assertEqual(code, 1)
            self.assertIn(b"lookup %s: no such host" % PROXIED_HOST.encode(), out)
            self.assertEqual(len(proxy.requests), 2)

    def test_proxy_that_refuses_the_tunnel(self):
        # The plain server plays a proxy that answers CONNECT with its 404.
        env = {"HTTPS_PROXY": self.http.url(""), "NO_PROXY": None, "https_proxy": None,
               "no_proxy": None}
        url = "https://%s:%d/x" % (PROXIED_HOST, self.https.port)
        code, out = self.get(url, env=env)
        self.assertEqual(code, 1)
        prefix = b'error: Get "%s": ' % url.encode()
        self.assertTrue(out.startswith(prefix), out)
        if not is_windows():
            # The cause's first word is a name: its capitals stay.
            self.assertEqual(out, prefix + b"CONNECT tunnel failed, response 404\n")
        # Wine reports a refused tunnel as a failed secure connection, whose
        # cause the Windows build looks for with a second handshake.
        self.assertEqual([r.method for r in self.http.requests],
                         ["CONNECT"] * (2 if is_windows() else 1))

    # downloadFile ----------------------------------------------------------------
    def test_download_follows_redirects_and_decodes_gzip(self):
        payload = os.urandom(200_000)
        self.http.redirect("/pkg", self.https.url("/pkg-moved"))
        self.https.add("/pkg-moved", gzip_bytes(payload), headers={"Content-Encoding": "gzip"})
        self.https.add("/empty", b"")
        dest = os.path.join(self.dir, "mod.zip")
        with open(dest, "wb") as f:
            f.write(b"old contents that are longer than nothing")
        self.assertEqual(self.download(self.http.url("/pkg"), dest), (0, b"ok\n"))
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), payload)
        # Beside it, the length and SHA-256 of what was written, hashed on the way.
        with open(dest + ".sha256", "rb") as f:
            self.assertEqual(f.read(), b"%s %d\n" % (hashlib.sha256(payload).hexdigest().encode(),
                                                      len(payload)))
        empty = os.path.join(self.dir, "empty.zip")
        self.assertEqual(self.download(self.https.url("/empty"), empty), (0, b"ok\n"))
        self.assertEqual(os.path.getsize(empty), 0)
        os.remove(dest)  # nothing holds the file open any more

    def test_downloads_one_after_another_share_one_connection(self):
        args = ["downloads", LIMIT_MS]
        for i in range(12):
            self.https.add("/%d.zip" % i, os.urandom(50_000 * (i + 1)))
            args += [self.https.url("/%d.zip" % i),
                     self.host.program_path(os.path.join(self.dir, "%d.zip" % i))]
        out = self.host.run(PROBE, args, timeout=120)
        self.assertEqual((out.returncode, out.stdout), (0, b"ok\n" * 12), out)
        # Each body read to its end leaves its connection for the next one.
        self.assertEqual(len({r.conn_id for r in self.https.requests}), 1)

    def test_download_failures_before_the_body_leave_the_file_alone(self):
        self.https.add("/missing", b"not here", status=404)
        self.https.add("/created", b"made", status=201)
        dest = os.path.join(self.dir, "mod.zip")
        fresh = os.path.join(self.dir, "fresh.zip")
        with open(dest, "wb") as f:
            f.write(b"keep me")
        port = closed_port()
        cases = [
            (self.https.url("/missing"), b"error: HTTP 404\n"),
            (self.https.url("/created"), b"error: HTTP 201\n"),
            ("https://localhost:%d/x" % port, None),
            ("", b'error: Get "": unsupported protocol scheme ""\n'),
        ]
        for url, error in cases:
            for path in (dest, fresh):
                code, out = self.download(url, path)
                self.assertEqual(code, 1, url)
                if error is not None:
                    self.assertEqual(out, error)
                else:
                    self.assertTrue(out.startswith(b'error: Get "%s": connect ' % url.encode()), out)
            with open(dest, "rb") as f:
                self.assertEqual(f.read(), b"keep me")
            self.assertFalse(os.path.exists(fresh))
            self.assertFalse(os.path.exists(fresh + ".sha256"))
            self.assertFalse(os.path.exists(dest + ".sha256"))

    def test_download_failures_during_the_body_keep_the_part_received(self):
        # The part spans several of the blocks the file is written in.
        partial = os.urandom(300_000)
        self.https.add_truncated("/cut", partial, length=400_000)
        self.https.add_stalled("/stall", b"slow start")
        self.https.add("/fine", b"fine")
        dest = os.path.join(self.dir, "mod.zip")
        self.assertEqual(self.download(self.https.url("/cut"), dest),
                         (1, b"error: unexpected EOF\n"))
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), partial)
        self.assertEqual(self.download(self.https.url("/stall"), dest, limit="1500"),
                         (1, b"error: time limit exceeded while reading body\n"))
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), b"slow start")
        # The file is closed: it can go at once, folder and all.
        shutil.rmtree(self.dir)
        os.mkdir(self.dir)

        missing = os.path.join(self.dir, "no-such-folder", "mod.zip")
        code, out = self.download(self.https.url("/fine"), missing)
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith(b"error: "), out)
        self.assertIn(b"no-such-folder", out)
        self.assertFalse(os.path.exists(os.path.dirname(missing)))


    # Slow links and servers that push back -------------------------------------
    def test_redirect_from_https_to_http_only_where_a_hash_vouches(self):
        payload = os.urandom(50_000)
        self.https.redirect("/down", self.http.url("/plain.zip"))
        self.http.add("/plain.zip", payload)
        dest = os.path.join(self.dir, "mod.zip")
        self.assertEqual(self.fetch(self.https.url("/down"), dest),
                         (1, b'error: Get "%s": odrzucono przekierowanie z https na http: %s\n'
                          % (self.https.url("/down").encode(), self.http.url("/plain.zip").encode())))
        self.assertEqual(self.http.requests, [])
        self.assertFalse(os.path.exists(dest))
        self.assertEqual(self.fetch(self.https.url("/down"), dest, allow_http=True), (0, b"ok\n"))
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), payload)

    def test_handshake_reset_by_the_network_is_tried_again(self):
        with TestServer(ca=self.ca) as server:
            server.add("/pkg", b"arrived")
            server.reset_handshakes(2)
            dest = os.path.join(self.dir, "mod.zip")
            self.assertEqual(self.fetch(server.url("/pkg"), dest), (0, b"ok\n"))
            # The Windows build looks for a failed handshake's cause with a
            # second handshake of its own.
            if not is_windows():
                self.assertEqual(server.connections, 3)
            with open(dest, "rb") as f:
                self.assertEqual(f.read(), b"arrived")
        # A certificate that fails the check is not tried again (the Windows
        # build makes a second handshake to name the cause).
        before = self.untrusted.connections
        self.assertEqual(self.fetch(self.untrusted.url("/pkg"), dest)[0], 1)
        self.assertLessEqual(self.untrusted.connections - before, 2 if is_windows() else 1)

    def test_busy_answers_are_waited_out_as_the_server_asks(self):
        payload = os.urandom(20_000)
        # Each case's headers, and the earliest moment (on the server's
        # clock) a retry may come, given when the first request came.
        def after_two_seconds():
            return {"Retry-After": "2"}, lambda first: first + 1.9

        def at_a_date():
            # The date is made before the program starts, which under Wine
            # takes a while: the wait it asks for counts from the date, not
            # from the first request. Whole seconds, rounded down.
            date = int(time.time() + 3)
            on_server_clock = time.monotonic() + (date - time.time())
            header = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(date))
            return {"Retry-After": header}, lambda first: on_server_clock - 0.1

        cases = [(429, after_two_seconds, 2), (503, at_a_date, 1),
                 (503, lambda: (None, None), 4)]
        for status, make_headers, failures in cases:
            headers, earliest = make_headers()
            path = "/busy-%d-%d" % (status, failures)
            self.https.add_failing_first(path, failures, payload, status=status,
                                         fail_headers=headers)
            dest = os.path.join(self.dir, "busy.zip")
            self.assertEqual(self.fetch(self.https.url(path), dest), (0, b"ok\n"), path)
            with open(dest, "rb") as f:
                self.assertEqual(f.read(), payload)
            arrived = [r.at for r in self.https.requests_for(path)]
            # More busy answers than the two retries other failures get.
            self.assertEqual(len(arrived), failures + 1)
            if headers:
                # Not before the time the server asked for.
                self.assertGreaterEqual(arrived[1], earliest(arrived[0]), path)

    def test_proxy_asking_for_a_password_is_final_at_once(self):
        with ConnectProxy(ask_password=True) as proxy:
            env = {"HTTPS_PROXY": proxy.url, "HTTP_PROXY": proxy.url, "NO_PROXY": None,
                   "https_proxy": None, "http_proxy": None, "no_proxy": None}
            dest = os.path.join(self.dir, "mod.zip")
            urls = ["http://%s:%d/x" % (PROXIED_HOST, self.http.port)]
            # Wine reports a tunnel that the proxy refuses as a failed secure
            # connection, with no status to tell a 407 by; Windows hands the
            # 407 over as the answer.
            if not is_windows():
                urls.append("https://%s:%d/x" % (PROXIED_HOST, self.https.port))
            for url in urls:
                before = len(proxy.requests)
                code, out = self.fetch(url, dest, env=env)
                self.assertEqual(code, 1)
                self.assertIn(b"407", out)
                self.assertEqual(len(proxy.requests), before + 1, out)

    def test_a_body_broken_off_is_resumed_where_the_server_offers_ranges(self):
        payload = os.urandom(600_000)
        dest = os.path.join(self.dir, "mod.zip")
        digest = b"%s %d\n" % (hashlib.sha256(payload).hexdigest().encode(), len(payload))
        for ranges in (True, False):
            path = "/breaking-%s" % ranges
            self.https.add_breaking(path, payload, breaks=2, ranges=ranges)
            self.assertEqual(self.fetch(self.https.url(path), dest), (0, b"ok\n"))
            with open(dest, "rb") as f:
                self.assertEqual(f.read(), payload)
            with open(dest + ".sha256", "rb") as f:
                self.assertEqual(f.read(), digest)
            asked = [(r.header("Range"), r.header("If-Range")) for r in self.https.requests_for(path)]
            if ranges:
                # Half of the rest each time: then from there on.
                self.assertEqual(asked, [(None, None), ("bytes=300000-", '"v1"'),
                                         ("bytes=450000-", '"v1"')])
            else:
                self.assertEqual(asked, [(None, None)] * 3)

    def test_a_stalled_body_ends_the_try_and_a_slow_one_is_not_cut(self):
        self.https.add_stalled("/stalled", b"first bytes", length=100_000)
        self.https.add_trickle("/trickle", b"x" * 1000, 0.4, 10)
        dest = os.path.join(self.dir, "mod.zip")
        self.assertEqual(self.download(self.https.url("/stalled"), dest, stall="1000"),
                         (1, b"error: no data arrived for too long\n"))
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), b"first bytes")
        # Four seconds in all, a piece well within each stall limit.
        self.assertEqual(self.download(self.https.url("/trickle"), dest, stall="2000"), (0, b"ok\n"))
        self.assertEqual(os.path.getsize(dest), 10_000)


if __name__ == "__main__":
    unittest.main()
