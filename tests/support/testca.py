"""A throw-away certificate authority for the end-to-end tests.

Each test run makes its own CA and a server certificate for "localhost",
127.0.0.1 and ::1 with the openssl command-line tool, in a temporary folder
that is removed when the CA is closed:

    from testca import TestCA
    ca = TestCA()                      # or: with TestCA() as ca: ...
    ca.cert_file                       # the CA certificate (PEM): trust this
    ca.server_cert, ca.server_key      # for server.TestServer(ca=ca)
    env["SSL_CERT_FILE"] = ca.cert_file   # native programs trust it this way
    ca.windows_root_blob_hex()         # Wine: value "Blob" (REG_BINARY) under
    ca.windows_root_key()              #   this key in HKCU trusts the CA
    ca.close()

A second TestCA() is a different authority, which the first one's clients do
not trust: serve its certificate to test a verification failure.
ca.certificate_for(["other.test"]) issues one more server certificate from
the same authority (for a name mismatch): TestServer(ca=<its result>).
"""

import hashlib
import os
import shutil
import struct
import subprocess
import tempfile
import types

_OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"


def _run(args, cwd):
    subprocess.run([_OPENSSL] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestCA:
    """A fresh CA with one server certificate, in a folder of its own."""

    __test__ = False  # not a unittest case

    def __init__(self, hosts=("localhost",), ips=("127.0.0.1", "::1"), name="Pakwright Test CA"):
        self.dir = tempfile.mkdtemp(prefix="pakwright-testca-")
        self.cert_file = os.path.join(self.dir, "ca.pem")
        self.key_file = os.path.join(self.dir, "ca.key")
        self.server_cert = os.path.join(self.dir, "server.pem")
        self.server_key = os.path.join(self.dir, "server.key")
        try:
            self._make(hosts, ips, name)
        except Exception:
            self.close()
            raise

    def _make(self, hosts, ips, name):
        d = self.dir
        _run(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
              "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/O=Pakwright tests/CN=" + name,
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign",
              "-addext", "subjectKeyIdentifier=hash"], d)
        self._issue("server", hosts, ips)

    def _issue(self, stem, hosts, ips):
        d = self.dir
        _run(["req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256",
              "-keyout", stem + ".key", "-out", stem + ".csr", "-subj", "/CN=" + hosts[0]], d)
        san = ",".join(["DNS:" + h for h in hosts] + ["IP:" + i for i in ips])
        with open(os.path.join(d, stem + ".ext"), "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectKeyIdentifier=hash\n"
                    "authorityKeyIdentifier=keyid\n"
                    "subjectAltName=" + san + "\n")
        _run(["x509", "-req", "-sha256", "-days", "30", "-in", stem + ".csr",
              "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
              "-extfile", stem + ".ext", "-out", stem + ".pem"], d)

    def certificate_for(self, hosts, ips=()):
        """One more server certificate from this authority, for `hosts` and
        `ips` only: an object with server_cert and server_key, for
        TestServer(ca=...)."""
        stem = "server-%d" % len([n for n in os.listdir(self.dir) if n.endswith(".ext")])
        self._issue(stem, list(hosts), list(ips))
        return types.SimpleNamespace(server_cert=os.path.join(self.dir, stem + ".pem"),
                                     server_key=os.path.join(self.dir, stem + ".key"))

    def der(self):
        """The CA certificate in DER form."""
        out = subprocess.run([_OPENSSL, "x509", "-in", self.cert_file, "-outform", "DER"],
                             check=True, stdout=subprocess.PIPE).stdout
        return out

    def sha1_hex(self):
        """SHA-1 of the DER certificate, upper-case hex (the Windows store's key name)."""
        return hashlib.sha1(self.der()).hexdigest().upper()

    def windows_root_key(self):
        """Registry key that makes Windows (Wine) trust the CA for the current user."""
        return ("HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
                + self.sha1_hex())

    def windows_root_blob_hex(self):
        """The "Blob" value for windows_root_key(): one serialized certificate property."""
        der = self.der()
        return (struct.pack("<III", 32, 1, len(der)) + der).hex().upper()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
