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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import expected  # noqa: E402
import packages  # noqa: E402
import test_program  # noqa: E402
from program import build_dir, is_windows, program_path, test_port  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ICON = os.path.join(ROOT, "installer", "resources", "pakwright.ico")

OBJDUMP = shutil.which("x86_64-w64-mingw32-objdump")
OSSLSIGNCODE = shutil.which("osslsigncode")
OPENSSL = shutil.which("openssl")

# DLLs that every 64-bit Windows 10/11 has; a MinGW runtime DLL
# (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) or zlib1 must never appear.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "winhttp.dll", "advapi32.dll", "user32.dll",
               "shell32.dll", "ws2_32.dll", "crypt32.dll", "bcrypt.dll", "ntdll.dll",
               "ole32.dll", "shlwapi.dll", "secur32.dll", "userenv.dll"}

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
POLISH = 0x0415

# What cmake/Tests.cmake gives pakwright_testhost as its publisher.
TEST_COMPANY = 'Serwer "Żółw" z Łodzi \\ modów'
TEST_COPYRIGHT = "© 2026 Gracze z Łodzi; wszelkie prawa zastrzeżone"


class PeFile:
    """Just enough of the PE format to read the header and the resources."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        (self.machine, sections, _, self.symbol_table, self.symbols, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not PE32+")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        # PE32+: the data directories start at 112; resources are the third.
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, optional + 112 + 16)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(vsize, raw_size), raw))

    def offset(self, rva):
        for _, start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("RVA %x outside every section" % rva)

    def _entries(self, directory):
        base = self.offset(self.resource_rva)
        named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
            yield name, target

    def resources(self):
        """Every resource as (type, name, language, bytes); names and types
        given by number only."""
        found = []
        for type_id, types in self._entries(0):
            for name, names in self._entries(types & 0x7FFFFFFF):
                for language, entry in self._entries(names & 0x7FFFFFFF):
                    at = self.offset(self.resource_rva) + entry
                    rva, size = struct.unpack_from("<II", self.data, at)
                    data = self.data[self.offset(rva):self.offset(rva) + size]
                    found.append((type_id, name, language, data))
        return found

    def resource(self, type_id):
        """The bytes of the first resource of a type, or None."""
        return next((r[3] for r in self.resources() if r[0] == type_id), None)


def version_info(data):
    """The fixed part, the strings and the translations of a VS_VERSIONINFO:
    (file version as 4 numbers, {block: {key: value}}, [(language, code page)])."""
    def node(pos):
        length, value_length, kind = struct.unpack_from("<HHH", data, pos)
        end = pos + length
        key_end = pos + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[pos + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children, child = [], (value_at + value_size + 3) & ~3
        while child < end:
            children.append(node(child))
            child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
        return key, value, children

    key, fixed, children = node(0)
    assert key == "VS_VERSION_INFO", key
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed)
    assert signature == 0xFEEF04BD
    version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings, translations = {}, []
    for name, _, blocks in children:
        for block, value, entries in blocks:
            if name == "StringFileInfo":
                strings[block] = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _ in entries}
            elif name == "VarFileInfo" and block == "Translation":
                translations += list(struct.iter_unpack("<HH", value))
    return version, strings, translations


def project_version():
    """The version in the project's CMakeLists.txt, as 4 numbers."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(pakwright VERSION (\d+)\.(\d+)\.(\d+)", f.read())
    return tuple(int(n) for n in found.groups()) + (0,)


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
class ReproducibleBuildTest(test_program.ProgramCase):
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
        lines = [(pkgs[0].full_name, pkgs[0].version, "BepInEx", None)]
        lines += [(p.full_name, p.version, "%d/%d" % (k, len(pkgs) - 1), None)
                  for k, p in enumerate(pkgs[1:], 1)]
        want = expected.run_start(host, len(lines)) + self.installation(lines)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, 0)
        for p in pkgs[1:]:
            self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed)

if __name__ == "__main__":
    unittest.main()
