"""Just enough of the PE format to check what a Windows build holds: its
header, its resources and its version resource.

    with open(path, "rb") as f:
        exe = PeFile(f.read())
    exe.machine, exe.subsystem               # 0x8664, 3 for an x64 console program
    exe.resource(RT_MANIFEST)                # the bytes of a resource, or None
    version_info(exe.resource(RT_VERSION))   # version, strings, translations
"""

import shutil
import struct

OBJDUMP = shutil.which("x86_64-w64-mingw32-objdump")

# DLLs that every 64-bit Windows 10/11 has; a MinGW runtime DLL
# (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) or zlib1 must never appear.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "winhttp.dll", "advapi32.dll", "user32.dll",
               "shell32.dll", "ws2_32.dll", "crypt32.dll", "bcrypt.dll", "ntdll.dll",
               "ole32.dll", "shlwapi.dll", "secur32.dll", "userenv.dll"}

RT_ICON = 3
RT_GROUP_ICON = 14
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
