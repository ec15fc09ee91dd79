"""The catalogue request end to end: the real program against a loopback
HTTPS mod server that answers badly in each of the ways a player may meet.

Every failure must end the run with the catalogue's two error lines, the
closing pause and exit code 1, well within the catalogue's 30 s limit.
"""

import re
import time
import unittest

from cases import ServerCase
from program import is_windows, test_port
from server import gzip_bytes
from testca import TestCA

PROGRAM = "pakwright_testhost"
TIME_LIMIT = 30.0

# The end of the output of a run whose catalogue could not be had.
FAILURE_TAIL = re.compile(
    rb"\x1b\[96m\x1b\[1m  \[1/4\] Pobieram liste modow\.\.\.\x1b\[0m\n"
    rb"\x1b\[91m  \[BLAD\] Nie mozna pobrac listy modow: (?P<cause>.*?)\x1b\[0m\n"
    rb"\x1b\[91m  \[BLAD\] (?P<advice>.*?)\x1b\[0m\n"
    rb"\n\x1b\[90m  Nacisnij Enter aby zamknac\.\.\.\x1b\[0m\Z",
    re.DOTALL)
CONNECTION_ADVICE = "Sprawdz polaczenie z internetem i sprobuj ponownie."
CERTIFICATE_ADVICE = "Certyfikat serwera jest nieprawidlowy - powiadom admina serwera."

# What a certificate failure names, by platform: OpenSSL's words through
# libcurl, and the program's own on Windows.
UNKNOWN_ISSUER = {
    "native": "tls: certificate verification failed: unable to get local issuer certificate",
    "windows": "tls: certificate signed by an unknown authority",
}
OTHER_HOST = {
    "native": "tls: certificate verification failed: SSL: no alternative certificate subject "
              "name matches target host name 'localhost'",
    "windows": "tls: certificate is not valid for this host",
}


class CatalogueTest(ServerCase):
    mod_server = "test"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.untrusted_ca = TestCA(name="Untrusted Test CA")
        cls.addClassCleanup(cls.untrusted_ca.close)
        cls.port = test_port()
        cls.url = "https://localhost:%d/api/mods" % cls.port

    def run_program(self):
        """Runs the program with Enter ready for its closing pause; returns
        the result and the seconds it took."""
        start = time.monotonic()
        out = self.host.run(PROGRAM, stdin=b"\n", timeout=TIME_LIMIT + 60)
        elapsed = time.monotonic() - start
        self.assertFalse(out.timed_out, out)
        return out, elapsed

    def assert_catalogue_failure(self, cause=None, cause_pattern=None, advice=CONNECTION_ADVICE):
        """Runs the program, checks the failure's lines (the second one
        `advice`) and exit code, and returns the cause text and the run's
        duration."""
        out, elapsed = self.run_program()
        self.assertEqual(out.returncode, 1, out)
        match = FAILURE_TAIL.search(out.stdout)
        self.assertIsNotNone(match, out)
        text = match.group("cause").decode("utf-8")
        self.assertNotEqual(text.strip(), "", out)
        if cause is not None:
            self.assertEqual(text, cause)
        if cause_pattern is not None:
            self.assertRegex(text, cause_pattern)
        self.assertEqual(match.group("advice").decode("utf-8"), advice)
        self.assertEqual(out.stdout.count(b"[BLAD]"), 2, out)
        return text, elapsed

    def test_error_status_is_reported_before_the_body_is_read(self):
        for status in (503, 204, 404):
            with self.subTest(status=status):
                # A valid catalogue in the body must not count.
                self.server.add("/api/mods", status=status, body=b'{"mods":[]}')
                self.assert_catalogue_failure(cause="serwer zwrocil kod %d" % status)
        self.assertTrue(all(r.method == "GET" for r in self.server.requests_for("/api/mods")))

    def test_html_page(self):
        self.server.add("/api/mods", body=b"<!DOCTYPE html>\n<html><body>Bad gateway</body></html>",
                        headers={"Content-Type": "text/html"})
        self.assert_catalogue_failure(
            cause="invalid character '<' looking for beginning of value")

    def test_body_cut_short(self):
        # Cut inside the document, with the announced length not reached.
        self.server.add_truncated("/api/mods", b'{"mods":[{"fullName":"BepInEx-Bep', length=4000)
        self.assert_catalogue_failure(cause="unexpected EOF")

    def test_document_cut_short_by_a_complete_body(self):
        self.server.add("/api/mods", body=b'{"mods":[{"fullName":"a"},')
        self.assert_catalogue_failure(cause="unexpected EOF")

    def test_redirect_loop(self):
        self.server.redirect("/api/mods", "/api/mods")
        self.assert_catalogue_failure(
            cause='Get "%s": stopped after 10 redirects' % self.url)
        self.assertEqual(len(self.server.requests_for("/api/mods")), 10)

    def test_damaged_gzip(self):
        packed = bytearray(gzip_bytes(b'{"mods":[{"fullName":"a","version":"1"}]}'))
        # The first deflate block header (after the 10-byte gzip header)
        # becomes the reserved block type 3, which no inflater accepts.
        packed[10] = 0x07
        self.server.add("/api/mods", body=bytes(packed), headers={"Content-Encoding": "gzip"})
        self.assert_catalogue_failure(cause_pattern=r"^gzip: .")

    def test_certificates_that_do_not_verify_name_their_cause(self):
        other_host = self.ca.certificate_for(["mods.other.test"])
        platform = "windows" if is_windows() else "native"
        for name, cert, cause in (("unknown issuer", self.untrusted_ca, UNKNOWN_ISSUER),
                                  ("other host", other_host, OTHER_HOST)):
            with self.subTest(name):
                self.server.stop()
                self.server = self.start_server(cert)
                self.server.add("/api/mods", body=b'{"mods":[]}')
                self.assert_catalogue_failure(
                    cause='Get "%s": %s' % (self.url, cause[platform]), advice=CERTIFICATE_ADVICE)
                self.assertEqual(self.server.requests_for("/api/mods"), [])
                # Windows learns the cause through a second handshake whose
                # request is no more than "HEAD /" and the client's own headers
                # (a Connection header only where the connection may be kept).
                for request in self.server.requests:
                    self.assertEqual((request.method, request.target), ("HEAD", "/"))
                    names = {n.lower() for n, _ in request.headers} - {"connection"}
                    self.assertEqual(names, {"host", "user-agent"}, request)

    def test_stalled_body_fails_at_the_time_limit(self):
        # The headers come at once, then the body stops inside the document.
        self.server.add_stalled("/api/mods", first=b'{"mods":[{"fullName":"a"', length=100000)
        _, elapsed = self.assert_catalogue_failure()
        self.assertGreaterEqual(elapsed, TIME_LIMIT - 1)
        self.assertLess(elapsed, TIME_LIMIT + 20)

    def test_catalogue_ends_at_its_closing_brace(self):
        # The server announces more and then sends nothing: the program must
        # take the document without waiting for the rest of the body.
        self.server.add_stalled("/api/mods", first=b'{"mods":[]}', length=100000)
        out, elapsed = self.run_program()
        self.assertEqual(out.returncode, 0, out)
        self.assertIn(b"\x1b[93m  [!] Lista modow jest pusta! Admin musi dodac mody na localhost:%d"
                      b"\x1b[0m\n" % self.port, out.stdout)
        self.assertLess(elapsed, TIME_LIMIT - 5)


if __name__ == "__main__":
    unittest.main()
