"""What the Windows build hands to players: one static, stripped pakwright.exe
that imports only Windows' own DLLs, carries its manifest, the project's icon
and a Polish version resource naming the server and the publisher, and comes
out byte for byte the same from two builds."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import expected
import packages
from cases import ProgramCase
from pe import (OBJDUMP, RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_VERSION, SYSTEM_DLLS, PeFile,
                version_info)
from program import build_dir, is_windows, program_path, project_version, test_port

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ICON = os.path.join(ROOT, "installer", "resources", "pakwright.ico")

OSSLSIGNCODE = shutil.which("osslsigncode")
OPENSSL = shutil.which("openssl")
POLISH = 0x0415

# What cmake/Tests.cmake gives pakwright_testhost as its publisher.
TEST_COMPANY = 'Serwer "Żółw" z Łodzi \\ modów'
TEST_COPYRIGHT = "© 2026 Gracze z Łodzi; wszelkie prawa zastrzeżone"


def cache_values(folder):
    """The entries of a build folder's CMakeCache.txt: {name: value}."""
    values = {}
    with open(os.path.join(folder, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            found = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if found:
                values[found.group(1)] = found.group(2)
    return values


def icon_images(data):
    """The images of an .ico file, in its order: [(width, bytes)]."""
    count = struct.unpack_from("<H", data, 4)[0]
    images = []
    for i in range(count):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width or 256, data[offset:offset + size]))
    return images


class IconTest(unittest.TestCase):
    def test_script_writes_the_committed_icon(self):
        with tempfile.TemporaryDirectory() as folder:
            made = os.path.join(folder, "pakwright.ico")
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_icon.py"), made],
                           check=True)
            with open(made, "rb") as f, open(ICON, "rb") as committed:
                self.assertTrue(f.read() == committed.read(),
                                "installer/resources/pakwright.ico differs from what tools/make_icon.py "
                                "writes; run the script and commit its output")

    def test_icon_sizes(self):
        with open(ICON, "rb") as f:
            images = icon_images(f.read())
        self.assertEqual([w for w, _ in images], [16, 32, 48, 256])
        self.assertTrue(images[-1][1].startswith(b"\x89PNG\r\n\x1a\n"))


@unittest.skipUnless(is_windows(), "checks the Windows build")
class WindowsExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = program_path("pakwright")
        with open(cls.path, "rb") as f:
            cls.pe = PeFile(f.read())

    def test_console_program_for_x64(self):
        self.assertEqual(self.pe.machine, 0x8664)
        self.assertEqual(self.pe.subsystem, 3)  # console

    def test_stripped(self):
        self.assertEqual((self.pe.symbol_table, self.pe.symbols), (0, 0))
        self.assertFalse([s for s in self.pe.sections if s[0].startswith(("/", ".debug"))])

    @unittest.skipUnless(OBJDUMP, "needs x86_64-w64-mingw32-objdump")
    def test_imports_only_system_dlls(self):
        out = subprocess.run([OBJDUMP, "-p", self.path], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", out)}
        self.assertIn("kernel32.dll", dlls)
        self.assertEqual(dlls - SYSTEM_DLLS, set())

    def test_manifest(self):
        manifest = self.pe.resource(RT_MANIFEST)
        self.assertIsNotNone(manifest)
        text = manifest.decode("utf-8")
        self.assertRegex(text, r'requestedExecutionLevel\s+level="asInvoker"')
        self.assertRegex(text, r"<longPathAware[^>]*>true</longPathAware>")
        # The one GUID that declares Windows 10 and Windows 11.
        self.assertIn('<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>', text)

    def assert_resources(self, pe, host, company, copyright):
        """The version resource in Polish with these values, and the icon."""
        self.assertEqual({lang for _, _, lang, _ in pe.resources()}, {POLISH})
        version, strings, translations = version_info(pe.resource(RT_VERSION))
        self.assertEqual(version, project_version())
        self.assertEqual(list(strings), ["041504B0"])
        self.assertEqual(translations, [(POLISH, 1200)])
        texts = strings["041504B0"]
        self.assertEqual(texts["FileDescription"],
                         "Pakwright - instalator modow do R.E.P.O. (%s)" % host)
        self.assertEqual(texts["CompanyName"], company)
        self.assertEqual(texts["LegalCopyright"], copyright)
        self.assertEqual(texts["FileVersion"], "%d.%d.%d" % version[:3])
        self.assertEqual(texts["ProductVersion"], texts["FileVersion"])

        # The first icon group (the one Explorer shows) holds the committed
        # icon's images, each under the id its group entry names.
        groups = [r for r in pe.resources() if r[0] == RT_GROUP_ICON]
        self.assertTrue(groups)
        group = groups[0][3]
        icons = {name: data for kind, name, _, data in pe.resources() if kind == RT_ICON}
        with open(ICON, "rb") as f:
            expected = icon_images(f.read())
        count = struct.unpack_from("<H", group, 4)[0]
        in_group = []
        for i in range(count):
            width, _, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            in_group.append((width or 256, icons.get(icon_id)))
        self.assertEqual(in_group, expected)

    def test_resources_of_the_test_build(self):
        # Configured with quotes, a backslash, a semicolon and Polish letters.
        with open(program_path("pakwright_testhost"), "rb") as f:
            pe = PeFile(f.read())
        self.assert_resources(pe, "localhost:%d" % test_port(), TEST_COMPANY, TEST_COPYRIGHT)

    def test_resources_from_the_cache(self):
        cache = cache_values(build_dir())
        host = cache["MOD_SERVER_HOST"]
        company = cache.get("PAKWRIGHT_COMPANY_NAME") or host
        copyright = cache.get("PAKWRIGHT_COPYRIGHT") or "Copyright (C) " + company
        self.assert_resources(self.pe, host, company, copyright)


# The settings a second build must share with the first to give the same bytes.
SHARED_SETTINGS = ("CMAKE_TOOLCHAIN_FILE", "CMAKE_BUILD_TYPE", "CMAKE_CXX_FLAGS",
                   "CMAKE_EXE_LINKER_FLAGS", "MOD_SERVER_HOST", "PAKWRIGHT_COMPANY_NAME",
                   "PAKWRIGHT_COPYRIGHT", "PAKWRIGHT_DOWNLOADS_AT_ONCE")


def make_signing_certificate(folder):
    """A throw-away certificate authority and a code-signing certificate it
    issued, as an admin hands them to the build: (the authority's PEM file,
    the .p12 file, the file holding its password)."""
    def openssl(*args):
        subprocess.run([OPENSSL] + list(args), check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "2", "-subj", "/CN=Pakwright Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "admin.key", "-out", "admin.csr",
            "-subj", "/CN=Serwer Testowy Pakwright")
    with open(os.path.join(folder, "admin.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "admin.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "admin.pem", "-days", "2", "-extfile", "admin.ext")
    password = os.path.join(folder, "haslo.txt")
    with open(password, "w") as f:
        f.write("tajne haslo testowe\n")
    openssl("pkcs12", "-export", "-inkey", "admin.key", "-in", "admin.pem", "-certfile", "ca.pem",
            "-out", "admin.p12", "-passout", "file:" + password)
    return (os.path.join(folder, "ca.pem"), os.path.join(folder, "admin.p12"), password)


@unittest.skipUnless(is_windows(), "checks the Windows build")
class ReproducibleBuildTest(ProgramCase):
    def test_second_build_elsewhere_is_byte_identical(self):
        # A fresh build folder at another path, minutes after the first
        # build: a time stamp or a path of the build folder in the program
        # shows as a difference.
        cache = cache_values(build_dir())
        settings = ["-D%s=%s" % (k, cache[k]) for k in SHARED_SETTINGS if k in cache]
        with tempfile.TemporaryDirectory(prefix="pakwright-second-build-") as folder:
            second = os.path.join(folder, "out")
            subprocess.run(["cmake", "-S", ROOT, "-B", second, "-G", cache["CMAKE_GENERATOR"],
                            "-DPAKWRIGHT_TESTS=OFF"] + settings,
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", second, "--target", "pakwright", "-j2"],
                           check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(second, "pakwright.exe"), "rb") as f:
                rebuilt = f.read()
            with open(program_path("pakwright"), "rb") as f:
                first = f.read()
            differing = [i for i in range(min(len(first), len(rebuilt)))
                         if first[i] != rebuilt[i]]
            self.assertEqual((len(rebuilt), differing[:10]), (len(first), []))
            # The same folder, built again signed: only the link and the
            # signing run again.
            with self.subTest("signed"):
                self.check_signed_build(second, folder)

    def check_signed_build(self, second, folder):
        if not (OSSLSIGNCODE and OPENSSL):
            self.skipTest("signing needs osslsigncode and openssl (tools/install-deps.sh)")
        keys = os.path.join(folder, "klucze")
        os.makedirs(keys)
        ca, pkcs12, password = make_signing_certificate(keys)
        host = "localhost:%d" % test_port()
        subprocess.run(["cmake", "-S", ROOT, "-B", second, "-DMOD_SERVER_HOST=" + host,
                        "-DPAKWRIGHT_SIGN_PKCS12=" + pkcs12,
                        "-DPAKWRIGHT_SIGN_PASSWORD_FILE=" + password],
                       check=True, stdout=subprocess.DEVNULL)
        built = subprocess.run(["cmake", "--build", second, "--target", "pakwright", "-j2"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(built.returncode, 0, built.stdout)
        # The password never stands on a command line the build shows.
        self.assertNotIn("tajne haslo", built.stdout)
        signed = os.path.join(second, "pakwright.exe")
        verified = subprocess.run([OSSLSIGNCODE, "verify", "-CAfile", ca, "-in", signed],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout)
        self.assertIn("Signature verification: ok", verified.stdout)
        self.assertRegex(verified.stdout, r"(?i)digest algorithm\s*:\s*SHA256")
        self.assertIn("Pakwright - instalator modow do R.E.P.O. (%s)" % host, verified.stdout)
        self.assertIn("https://%s/" % host, verified.stdout)
        with open(signed, "rb") as f:
            self.assertEqual(PeFile(f.read()).machine, 0x8664)

        # A whole install, as players run it.
        pkgs = packages.sample_packages()
        self.serve(pkgs)
        result = self.run_installer(program=signed)
        lines = expected.package_lines(pkgs)
        want = expected.run_start(host, len(lines)) + self.installation(lines)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, 0)
        for p in pkgs[1:]:
            self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed)

if __name__ == "__main__":
    unittest.main()
