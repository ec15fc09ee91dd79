"""What the Windows build hands to players: one static, stripped pakwright.exe
that imports only Windows' own DLLs, carries its manifest, the project's icon
and a Polish version resource naming the server and the publisher, and comes
out byte for byte the same from two builds."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from pe import (OBJDUMP, RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_VERSION, SYSTEM_DLLS, PeFile,
                version_info)
from program import build_dir, is_windows, program_path, test_port

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ICON = os.path.join(ROOT, "installer", "resources", "pakwright.ico")

POLISH = 0x0415

# What cmake/Tests.cmake gives pakwright_testhost as its publisher.
TEST_COMPANY = 'Serwer "Żółw" z Łodzi \\ modów'
TEST_COPYRIGHT = "© 2026 Gracze z Łodzi; wszelkie prawa zastrzeżone"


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


@unittest.skipUnless(is_windows(), "checks the Windows build")
class ReproducibleBuildTest(unittest.TestCase):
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
        differing = [i for i in range(min(len(first), len(rebuilt))) if first[i] != rebuilt[i]]
        self.assertEqual((len(rebuilt), differing[:10]), (len(first), []))

if __name__ == "__main__":
    unittest.main()
