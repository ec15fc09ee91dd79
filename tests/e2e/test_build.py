"""What the Windows build hands to players: one static, stripped pakwright.exe
that imports only Windows' own DLLs and carries its manifest and version."""

import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from program import is_windows, program_path  # noqa: E402

OBJDUMP = shutil.which("x86_64-w64-mingw32-objdump")

# DLLs that every 64-bit Windows 10/11 has; a MinGW runtime DLL
# (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) or zlib1 must never appear.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "winhttp.dll", "advapi32.dll", "user32.dll",
               "shell32.dll", "ws2_32.dll", "crypt32.dll", "bcrypt.dll", "ntdll.dll",
               "ole32.dll", "shlwapi.dll", "secur32.dll", "userenv.dll"}

RT_VERSION = 16
RT_MANIFEST = 24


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

    def resource(self, type_id):
        """The bytes of the first resource of a type, or None."""
        for name, target in self._entries(0):
            if name != type_id:
                continue
            directory = target & 0x7FFFFFFF
            # Type -> name -> language -> data entry.
            for _ in range(2):
                directory = next(self._entries(directory))[1] & 0x7FFFFFFF
            entry = self.offset(self.resource_rva) + directory
            rva, size = struct.unpack_from("<II", self.data, entry)
            return self.data[self.offset(rva):self.offset(rva) + size]
        return None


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

    def test_version_resource(self):
        version = self.pe.resource(RT_VERSION)
        self.assertIsNotNone(version)
        self.assertIn("VS_VERSION_INFO".encode("utf-16-le"), version)
        # VS_FIXEDFILEINFO: signature, struct version, then file version 1.1.0.0.
        fixed = version.index(struct.pack("<I", 0xFEEF04BD))
        ms, ls = struct.unpack_from("<II", version, fixed + 8)
        self.assertEqual((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), (1, 1, 0, 0))
        self.assertIn("1.1.0".encode("utf-16-le"), version)


if __name__ == "__main__":
    unittest.main()
