"""A broken or hostile mod server: catalogues and archives built to take a
player's memory or disk.

The catalogue cases run the real program (natively, or the .exe under Wine)
against a loopback HTTPS mod server; the archive cases run install_probe, one
installation as the program does it. Each must fail with its own clear text,
keep memory small, change nothing in the game folder and leave no temporary
folder behind.

Peak memory (the largest resident set of the run) is held to a generous
bound: it tells a program that keeps what it reads from one that streams
it, not a fast run from a slow one.
"""

import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import packages
from cases import HostCase, ServerCase
from program import build_dir, is_windows, program_path
from server import TestServer

MIB = 1 << 20
PEAK_MEMORY_BOUND = 200 * MIB
TOO_BIG = "lista modow jest za duza (ponad 64 MiB)"
# A catalogue too large for the program is the admin's to mend.
CATALOGUE_FAILURE = re.compile(
    rb"\x1b\[91m  \[BLAD\] Nie mozna pobrac listy modow: (?P<cause>.*?)\x1b\[0m\n"
    rb"\x1b\[91m  \[BLAD\] Lista modow jest za duza - powiadom admina serwera\.\x1b\[0m\n"
    rb"\n\x1b\[90m  Nacisnij Enter aby zamknac\.\.\.\x1b\[0m\Z")


def is_sanitized():
    with open(os.path.join(build_dir(), "CMakeCache.txt"), encoding="utf-8") as f:
        return "PAKWRIGHT_SANITIZE:BOOL=ON" in f.read()


def gzip_members(*parts):
    """One gzip body made of a member per part: (bytes, times) repeats a
    member, so a body of a few MiB can inflate to GiB."""
    body = bytearray()
    for part in parts:
        data, times = part if isinstance(part, tuple) else (part, 1)
        body += gzip.compress(data, compresslevel=9) * times
    return bytes(body)


def deflated_zeros(size):
    """(raw Deflate data, CRC-32) of `size` zero bytes."""
    block = bytes(16 * MIB)
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    out, crc, left = [], 0, size
    while left:
        piece = memoryview(block)[:min(left, len(block))]
        out.append(deflater.compress(piece))
        crc = zlib.crc32(piece, crc)
        left -= len(piece)
    out.append(deflater.flush())
    return b"".join(out), crc


def zip_archive(names, data, crc, size, shared):
    """A ZIP archive of Deflate entries named `names`, each of `size` bytes
    stored as `data`. With `shared` there is one local header and one data
    stream, and every directory record points at it."""
    local, directory = bytearray(), bytearray()
    for index, name in enumerate(names):
        raw = name.encode()
        if not shared or index == 0:
            offset = len(local)
            local += struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0, crc, len(data),
                                 size, len(raw), 0) + raw + data
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x0314, 20, 0, 8, 0, 0, crc,
                                 len(data), size, len(raw), 0, 0, 0, 0, 0o100644 << 16,
                                 offset) + raw
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(names), len(names), len(directory),
                      len(local), 0)
    return bytes(local + directory + end)


class HostileCatalogueTest(ServerCase):
    mod_server = "test"

    def run_program(self, body, program=None, args=()):
        """Serves `body` gzip-encoded as the catalogue and runs the program
        with Enter ready for its closing pause; returns the failure's cause."""
        self.server.add("/api/mods", body=body, headers={"Content-Encoding": "gzip",
                                                         "Content-Type": "application/json"})
        out = self.host.run(program or "pakwright_testhost", args, stdin=b"\n", timeout=120)
        self.assertFalse(out.timed_out, out)
        self.assertEqual(out.returncode, 1, out)
        match = CATALOGUE_FAILURE.search(out.stdout)
        self.assertIsNotNone(match, out)
        self.peak_memory = out.peak_memory
        return match.group("cause").decode("utf-8")

    def test_catalogue_bomb_of_blanks(self):
        # 1 MiB of gzip that inflates to a catalogue padded with 1 GiB of blanks.
        body = gzip_members(b'{"mods":[', (b" " * MIB, 1024), b"]}")
        self.assertLess(len(body), 2 * MIB)
        self.assertEqual(self.run_program(body), TOO_BIG)
        self.assertLess(self.peak_memory, PEAK_MEMORY_BOUND)

    def test_catalogue_over_the_size_limit(self):
        # Real content this time: one description of 65 MiB.
        body = gzip_members(b'{"mods":[{"fullName":"Autor-Mod","description":"',
                            (b"x" * MIB, 65), b'"}]}')
        self.assertEqual(self.run_program(body), TOO_BIG)
        self.assertLess(self.peak_memory, PEAK_MEMORY_BOUND)

    def test_a_catalogue_of_too_many_entries_is_refused_in_little_memory(self):
        if is_windows() or is_sanitized():
            self.skipTest("the address-space limit needs the plain Linux build")
        # 20 million empty entries fit in 60 MiB of JSON but would need
        # gigabytes as records; the cap refuses them as they are read, with
        # the address space held to 1 GiB.
        body = gzip_members(b'{"mods":[', (b"{}," * (MIB // 3), 60), b"{}]}")
        cause = self.run_program(body, "/usr/bin/prlimit",
                                 ["--as=%d" % (1024 * MIB), "--", program_path("pakwright_testhost")])
        self.assertEqual(cause, "lista modow ma za duzo paczek (ponad 10000)")


class HostileArchiveTest(HostCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = TestServer(port=0)
        cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="pakwright-e2e-hostile-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.game = os.path.join(self.dir, "gra")
        self.temp = os.path.join(self.dir, "tymczasowe")
        os.makedirs(self.temp)
        # An installed mod that a failed installation must leave as it is.
        plugin = os.path.join(self.game, "BepInEx", "plugins", "Autor-Mod")
        os.makedirs(plugin)
        with open(os.path.join(plugin, "Mod.dll"), "wb") as f:
            f.write(b"installed before")
        self.game_before = packages.read_tree(self.game)

    def serve(self, name, archive):
        self.server.add("/files/" + name, body=archive)
        return self.server.url("/files/" + name)

    def install(self, url, command_prefix=()):
        """Installs the mod "Autor-Mod" from `url`; returns the probe's line."""
        temp = self.host.program_path(self.temp)
        env = {"TMP": temp, "TEMP": temp} if is_windows() else {"TMPDIR": temp}
        args = ["mod", self.host.program_path(self.game), url, "Autor-Mod"]
        if command_prefix:
            out = self.host.run(command_prefix[0], list(command_prefix[1:]) +
                                [program_path("install_probe")] + args, env=env, timeout=300)
        else:
            out = self.host.run("install_probe", args, env=env, timeout=300)
        self.assertFalse(out.timed_out, out)
        self.assertEqual(out.returncode, 1, out)
        self.assertEqual(packages.read_tree(self.game), self.game_before)
        self.assertEqual(os.listdir(self.temp), [], "the temporary folder is left behind")
        self.assertLess(out.peak_memory, PEAK_MEMORY_BOUND)
        return out.stdout.decode("utf-8").rstrip("\n")

    def test_entries_sharing_one_stream(self):
        # 1,000 entries that all point at one 100 MiB stream of zeros.
        data, crc = deflated_zeros(100 * MIB)
        names = ["plugins/copy%04d.dll" % i for i in range(1000)]
        archive = zip_archive(names, data, crc, 100 * MIB, shared=True)
        self.assertLess(len(archive), 300 * 1024)
        line = self.install(self.serve("shared.zip", archive))
        self.assertRegex(line, r"^rozpakowywanie: zip .*mod\.zip: wpisy archiwum nachodza na siebie$")

    def test_archive_larger_than_the_free_space(self):
        # A few GiB of zeros in a few MiB. Archives unpack on the game
        # folder's volume, so the game folder lies on a 64 MiB file system of
        # its own, made in a mount namespace, and the result does not depend
        # on this machine's disk.
        if is_windows():
            self.skipTest("Wine's server would not see a file system mounted here")
        probe = subprocess.run(["unshare", "--mount", "--map-root-user", "mount", "-t", "tmpfs",
                                "-o", "size=64m", "pakwright-test", self.game],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here: %s" % probe.stderr.decode(errors="replace"))
        data, crc = deflated_zeros(512 * MIB)
        names = ["plugins/zeros%d.bin" % i for i in range(6)]
        archive = zip_archive(names, data, crc, 512 * MIB, shared=False)
        self.assertLess(len(archive), 5 * MIB)
        # Inside the namespace: mount, put the installed mod there as setUp
        # did outside, install, then report the mod changed (exit 98) or a
        # temporary folder left (exit 97) before the file system goes away.
        script = ('game="$1"; shift; mount -t tmpfs -o size=64m pakwright-test "$game" || exit 96; '
                  'mkdir -p "$game/BepInEx/plugins/Autor-Mod" || exit 96; '
                  'printf "installed before" > "$game/BepInEx/plugins/Autor-Mod/Mod.dll"; '
                  '"$@"; rc=$?; '
                  '[ "$(ls -A "$game/BepInEx/plugins")" = Autor-Mod ] || exit 98; '
                  '[ "$(ls -A "$game/BepInEx/plugins/Autor-Mod")" = Mod.dll ] || exit 98; '
                  '[ "$(cat "$game/BepInEx/plugins/Autor-Mod/Mod.dll")" = "installed before" ] '
                  '|| exit 98; '
                  '[ -z "$(ls -A "$TMPDIR")" ] || exit 97; exit $rc')
        line = self.install(self.serve("zeros.zip", archive),
                            ["/usr/bin/unshare", "--mount", "--map-root-user", "/bin/sh", "-c",
                             script, "sh", self.game])
        self.assertRegex(line, r"^rozpakowywanie: za malo miejsca na dysku: po rozpakowaniu "
                               r"archiwum zajmie 3072 MiB, a wolne jest 6\d MiB$")


if __name__ == "__main__":
    unittest.main()
