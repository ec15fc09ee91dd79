"""ZIP archives for the unpacking tests, written by real tools during the run.

Every maker writes one archive and returns what unpacking it must give: a
dict from the path below the destination ("/" between elements) to an
Expect. Three writers, each adding shapes the others lack:

- Python's zipfile: stored and deflated entries, any host byte and external
  attributes (Unix, MS-DOS, NTFS, VFAT, others), ZIP64 headers forced, and
  data descriptors when the archive goes to a stream that cannot seek.
- Info-ZIP's `zip` (Debian package "zip"): a real tree with symbolic links
  kept as links, ZIP64 end records (-fz), data descriptors when writing to
  a pipe.
- 7-Zip's `7z` (Debian package "p7zip-full"): its own extra fields and
  attribute bits, and other compression methods (BZip2).

Hostile archives come from zipfile too, with names no well-behaved tool
writes, and from byte patches of good archives (`patch_*`).

Run as a command, it writes a large archive for measuring memory use:
    make_archives.py big ARCHIVE MIB
"""

import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib


class Expect:
    """One path in an unpacked tree: a file with its content and permission
    bits, or a folder (content None)."""

    def __init__(self, data=None, mode=0o644):
        self.data = data
        self.mode = mode

    @property
    def is_dir(self):
        return self.data is None

    def __repr__(self):
        if self.is_dir:
            return "Expect(folder)"
        return "Expect(%d bytes, mode %o)" % (len(self.data), self.mode)


def folder():
    return Expect(None, 0o755)


def sample(size, seed=1):
    """Data that compresses somewhat: noise and repetition in turns."""
    rnd = random.Random(seed)
    parts = []
    for i in range(0, size, 4096):
        n = min(4096, size - i)
        parts.append(rnd.randbytes(n) if (i // 4096) % 2 else (b"mod data %d " % i) * (n // 12 + 1))
    return b"".join(parts)[:size]


class _Unseekable(io.RawIOBase):
    """A write-only stream without tell or seek: zipfile then writes a data
    descriptor after each entry, as when it writes to a pipe."""

    def __init__(self, f):
        self._f = f

    def writable(self):
        return True

    def write(self, b):
        return self._f.write(b)


# (name, host byte, external attributes, data or None for a folder entry,
#  method, expected mode or None when it is a folder)
def _python_entries():
    unix = lambda mode: mode << 16  # noqa: E731
    big = sample(300_000)
    return [
        ("readme.txt", 3, unix(0o100644), b"stored text\n", zipfile.ZIP_STORED, 0o644),
        ("plugins/Mod.dll", 3, unix(0o100755), big, zipfile.ZIP_DEFLATED, 0o755),
        ("plugins/config/", 3, unix(0o040755), None, zipfile.ZIP_STORED, None),
        ("plugins/readonly.cfg", 3, unix(0o100444), b"x=1\n", zipfile.ZIP_DEFLATED, 0o444),
        ("dos/ReadOnly.txt", 0, 0x21, b"dos read-only", zipfile.ZIP_DEFLATED, 0o444),
        ("dos/normal.txt", 0, 0x20, b"dos normal", zipfile.ZIP_STORED, 0o666),
        ("dos/Folder", 0, 0x10, None, zipfile.ZIP_STORED, None),
        ("ntfs.txt", 11, 0x01, b"ntfs read-only", zipfile.ZIP_DEFLATED, 0o444),
        ("vfat.txt", 14, 0x00, b"vfat", zipfile.ZIP_DEFLATED, 0o666),
        ("other-host.bin", 10, 0xFFFFFFFF, b"host 10", zipfile.ZIP_STORED, 0o000),
        ("link", 3, unix(0o120777), b"readme.txt", zipfile.ZIP_STORED, 0o777),
        ("empty.txt", 3, unix(0o100600), b"", zipfile.ZIP_DEFLATED, 0o600),
    ]


def python_archive(path, streamed=False, zip64=False):
    """Python's zipfile: every host byte of the mode table, stored and
    deflated entries; `streamed` writes data descriptors, `zip64` forces
    ZIP64 local headers."""
    expect = {}
    with open(path, "wb") as raw:
        out = _Unseekable(raw) if streamed else raw
        with zipfile.ZipFile(out, "w") as zf:
            for name, host, attributes, data, method, mode in _python_entries():
                info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 12, 0, 0))
                info.create_system = host
                info.external_attr = attributes
                info.compress_type = method
                with zf.open(info, "w", force_zip64=zip64) as entry:
                    entry.write(data or b"")
                key = name.rstrip("/")
                expect[key] = folder() if data is None and mode is None else Expect(data, mode)
    for key in list(expect):
        _add_parents(expect, key)
    return expect


def _add_parents(expect, key):
    parts = key.split("/")
    for i in range(1, len(parts)):
        expect.setdefault("/".join(parts[:i]), folder())


def make_tree(root):
    """A package-like tree on disk for the command-line tools; returns what
    unpacking an archive of it must give."""
    files = {
        "BepInEx/core/Loader.dll": (sample(200_000, seed=2), 0o644),
        "BepInEx/config/readonly.cfg": (b"[General]\nEnabled = true\n", 0o444),
        "run.sh": (b"#!/bin/sh\necho hi\n", 0o755),
        "manifest.json": (b'{"name": "Mod"}', 0o644),
    }
    expect = {}
    for rel, (data, mode) in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        expect[rel] = Expect(data, mode)
        _add_parents(expect, rel)
    os.makedirs(os.path.join(root, "empty"))
    expect["empty"] = folder()
    # A link is stored as a link; unpacked it is a file holding the target.
    os.symlink("manifest.json", os.path.join(root, "link.json"))
    expect["link.json"] = Expect(b"manifest.json", 0o777)
    return expect


def info_zip_archive(path, tree, *options, piped=False):
    """Info-ZIP's zip over `tree` (links kept as links); `piped` writes to a
    pipe, which makes zip use data descriptors."""
    command = ["zip", "-q", "-r", "-y"] + list(options)
    if piped:
        with open(path, "wb") as f, subprocess.Popen(command + ["-", "."], cwd=tree,
                                                     stdout=subprocess.PIPE) as zipper:
            shutil.copyfileobj(zipper.stdout, f)
        if zipper.returncode != 0:
            raise RuntimeError("zip failed")
    else:
        subprocess.run(command + [os.path.abspath(path), "."], cwd=tree, check=True)


def seven_zip_archive(path, tree, *options):
    """7-Zip's ZIP writer over `tree` (links kept as links)."""
    subprocess.run(["7z", "a", "-tzip", "-bd"] + list(options) + [os.path.abspath(path), "."],
                   cwd=tree, check=True, stdout=subprocess.DEVNULL)


def hostile_archive(path, names, data=b"payload", method=zipfile.ZIP_STORED):
    """zipfile with the names as given (Unix host byte, mode 644)."""
    with zipfile.ZipFile(path, "w") as zf:
        for name in names:
            info = zipfile.ZipInfo(name)
            info.filename = name  # kept exactly: no separator rewriting
            info.compress_type = method
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            zf.writestr(info, data)


def _central_records(blob):
    """(offset, name) of every central directory record."""
    out = []
    pos = blob.find(b"PK\x01\x02")
    while pos >= 0:
        name_len = struct.unpack_from("<H", blob, pos + 28)[0]
        out.append((pos, blob[pos + 46:pos + 46 + name_len].decode()))
        pos = blob.find(b"PK\x01\x02", pos + 46)
    return out


def patch_crc(path, name):
    """Records a wrong CRC-32 for `name` in both its headers."""
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    for pos, found in _central_records(bytes(blob)):
        if found == name:
            local = struct.unpack_from("<I", blob, pos + 42)[0]
            for field in (pos + 16, local + 14):
                struct.pack_into("<I", blob, field, struct.unpack_from("<I", blob, field)[0] ^ 1)
    with open(path, "wb") as f:
        f.write(blob)


def patch_uncompressed_size(path, name, size):
    """Records another uncompressed size for `name` in the directory: its
    Deflate data then gives more or fewer bytes than recorded."""
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    for pos, found in _central_records(bytes(blob)):
        if found == name:
            struct.pack_into("<I", blob, pos + 24, size)
    with open(path, "wb") as f:
        f.write(blob)


def truncate_directory(path):
    """Cuts the last central directory record short, keeping the end record."""
    with open(path, "rb") as f:
        blob = f.read()
    end = blob.rfind(b"PK\x05\x06")
    last = _central_records(blob)[-1][0]
    with open(path, "wb") as f:
        f.write(blob[:last + 20] + blob[end:])


def prepend_bytes(path, data):
    """Puts `data` in front of the archive without moving any offset, as a
    self-extracting program does."""
    with open(path, "rb") as f:
        blob = f.read()
    with open(path, "wb") as f:
        f.write(data + blob)


def patch_directory_size(path, delta):
    """Records a central directory size off by `delta` in the end record."""
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    end = blob.rfind(b"PK\x05\x06")
    size = struct.unpack_from("<I", blob, end + 12)[0]
    struct.pack_into("<I", blob, end + 12, size + delta)
    with open(path, "wb") as f:
        f.write(blob)


def comment_last_entry(path, comment):
    """Gives the last entry a comment in the central directory."""
    with zipfile.ZipFile(path, "a") as zf:
        zf.infolist()[-1].comment = comment


def big_archive(path, mib):
    """One deflated entry of `mib` MiB of barely compressible data, one stored
    entry of the same size: for measuring the memory an unpacker needs."""
    chunk = sample(1 << 20, seed=3)
    with zipfile.ZipFile(path, "w", allowZip64=True) as zf:
        for name, method in (("deflated.bin", zipfile.ZIP_DEFLATED),
                             ("stored.bin", zipfile.ZIP_STORED)):
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            with zf.open(info, "w", force_zip64=True) as entry:
                for i in range(mib):
                    entry.write(zlib.crc32(chunk, i).to_bytes(4, "little") + chunk[4:])


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "big":
        big_archive(sys.argv[2], int(sys.argv[3]))
    else:
        sys.stderr.write("usage: make_archives.py big ARCHIVE MIB\n")
        sys.exit(2)
