"""Unpacking archives written by real tools, with the build's unzip_probe
(natively, or the .exe under Wine): what lands where, with which
permissions, and which archives fail with which error."""

import os
import shutil
import stat
import tempfile
import unittest
import zipfile

import make_archives
from cases import HostCase
from program import is_windows


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class UnzipTest(HostCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="pakwright-unzip-")
        self.umask = current_umask()

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def unzip(self, archive, dest):
        """Runs the probe; returns its one line of output."""
        out = self.host.run("unzip_probe",
                            [self.host.program_path(archive), self.host.program_path(dest)],
                            timeout=120)
        self.assertFalse(out.timed_out, out)
        line = out.stdout.decode("utf-8").rstrip("\n")
        self.assertEqual(out.returncode, 0 if line == "OK" else 1, out)
        return line

    def tree(self, dest):
        """Every path below `dest` as make_archives describes them."""
        found = {}
        for root, dirs, files in os.walk(dest):
            for name in dirs + files:
                full = os.path.join(root, name)
                rel = os.path.relpath(full, dest).replace(os.sep, "/")
                st = os.lstat(full)
                self.assertFalse(stat.S_ISLNK(st.st_mode), rel + " is a link")
                if stat.S_ISDIR(st.st_mode):
                    found[rel] = None
                else:
                    with open(full, "rb") as f:
                        found[rel] = (f.read(), stat.S_IMODE(st.st_mode))
        return found

    def assertUnpacked(self, dest, expect):
        found = self.tree(dest)
        self.assertEqual(sorted(found), sorted(expect))
        for rel, want in expect.items():
            with self.subTest(path=rel):
                if want.is_dir:
                    self.assertIsNone(found[rel])
                    continue
                data, mode = found[rel]
                self.assertTrue(data == want.data, "content differs")
                # Files are ordinary files whatever the entry's mode says;
                # Wine shows a read-only attribute as a missing write bit.
                if is_windows():
                    self.assertTrue(mode & 0o200, oct(mode))
                else:
                    self.assertEqual(mode, 0o666 & ~self.umask, oct(mode))

    def test_python_zipfile_archives(self):
        for variant in ({}, {"streamed": True}, {"zip64": True},
                        {"streamed": True, "zip64": True}):
            with self.subTest(**variant):
                archive = self.path("py.zip")
                dest = self.path("extract-%d" % len(os.listdir(self.dir)))
                expect = make_archives.python_archive(archive, **variant)
                self.assertEqual(self.unzip(archive, dest), "OK")
                self.assertUnpacked(dest, expect)

    def test_info_zip_and_7z_archives(self):
        tree = self.path("tree")
        os.mkdir(tree)
        expect = make_archives.make_tree(tree)
        makers = {
            "zip": lambda a: make_archives.info_zip_archive(a, tree),
            "zip -fz": lambda a: make_archives.info_zip_archive(a, tree, "-fz"),
            "zip piped": lambda a: make_archives.info_zip_archive(a, tree, piped=True),
            "zip -0 piped": lambda a: make_archives.info_zip_archive(a, tree, "-0", piped=True),
            "7z": lambda a: make_archives.seven_zip_archive(a, tree),
            "7z stored": lambda a: make_archives.seven_zip_archive(a, tree, "-mx=0"),
        }
        for label, make in makers.items():
            with self.subTest(label):
                archive = self.path(label.replace(" ", "_") + ".zip")
                dest = self.path("extract-" + label.replace(" ", "_"))
                make(archive)
                self.assertEqual(self.unzip(archive, dest), "OK")
                self.assertUnpacked(dest, expect)

    def test_hostile_names_are_passed_over(self):
        os.mkdir(self.path("work"))
        archive = self.path("work", "mod.zip")
        make_archives.hostile_archive(archive, [
            "../evil.dll", "..\\evil.dll", "a/../../evil.dll", "../../../../../../../../evil.dll",
            "C:/evil.dll", "C:evil.dll", "c:\\windows\\evil.dll", "\\\\server\\share\\evil.dll",
            "con", "aux.log", "COM1.txt", "lpt9", "sub/NUL.dll", "aux .log", "nul  .x.y", "x.", "y ", "ok.txt:stream",
            "../extract/inside.dll", "../EXTRACT/outside.dll", "/abs/inside.dll", "good.dll",
        ])
        dest = self.path("work", "extract")
        self.assertEqual(self.unzip(archive, dest), "OK")
        self.assertEqual(sorted(os.listdir(self.dir)), ["work"])
        self.assertEqual(sorted(os.listdir(self.path("work"))), ["extract", "mod.zip"])
        # Absolute and UNC names are joined below the destination.
        self.assertEqual(sorted(self.tree(dest)), [
            "abs", "abs/inside.dll", "good.dll", "inside.dll", "server", "server/share",
            "server/share/evil.dll"])

    def test_damaged_archives_fail_with_the_readers_error(self):
        payload = make_archives.sample(100_000)

        def good(name):
            path = self.path(name)
            make_archives.hostile_archive(path, ["first.txt", "data.bin", "last.txt"],
                                          data=payload, method=zipfile.ZIP_DEFLATED)
            return path

        crc = good("crc.zip")
        make_archives.patch_crc(crc, "data.bin")
        short = good("short.zip")
        make_archives.patch_uncompressed_size(short, "data.bin", 1000)
        long = good("long.zip")
        make_archives.patch_uncompressed_size(long, "data.bin", 200_000)
        cut = good("cut.zip")
        make_archives.truncate_directory(cut)
        bzip2 = self.path("bzip2.zip")
        tree = self.path("tree")
        os.mkdir(tree)
        with open(os.path.join(tree, "data.bin"), "wb") as f:
            f.write(payload)
        make_archives.seven_zip_archive(bzip2, tree, "-mm=BZip2")
        with open(self.path("text.zip"), "wb") as f:
            f.write(b"not an archive at all" * 10)

        cases = [
            (crc, "data.bin: CRC-32 mismatch", ["data.bin", "first.txt"]),
            (short, "data.bin: more data than recorded", ["data.bin", "first.txt"]),
            (long, "data.bin: less data than recorded", ["data.bin", "first.txt"]),
            (cut, "damaged central directory", []),
            (bzip2, "data.bin: unsupported compression method 12", ["data.bin"]),
            (self.path("text.zip"), "not a ZIP archive", []),
        ]
        for archive, error, written in cases:
            with self.subTest(os.path.basename(archive)):
                dest = self.path("extract-" + os.path.basename(archive))
                self.assertEqual(self.unzip(archive, dest),
                                 "zip %s: %s" % (self.host.program_path(archive), error))
                self.assertEqual(sorted(self.tree(dest)), written)

    def test_odd_archives_that_common_readers_read(self):
        # What looks like a ZIP64 end locator, 20 bytes before the end record.
        locator = b"PK\x06\x07" + bytes(4) + bytes(8) + b"\x01\x00\x00\x00"
        odd = {
            "prefixed": lambda a: make_archives.prepend_bytes(a, b"MZ" + bytes(10_000)),
            "directory size short": lambda a: make_archives.patch_directory_size(a, -16),
            "directory size long": lambda a: make_archives.patch_directory_size(a, 16),
            "locator in a comment": lambda a: make_archives.comment_last_entry(a, locator),
        }
        for label, make_odd in odd.items():
            with self.subTest(label):
                archive = self.path(label.replace(" ", "_") + ".zip")
                dest = self.path("extract-" + label.replace(" ", "_"))
                expect = make_archives.python_archive(archive)
                make_odd(archive)
                self.assertEqual(self.unzip(archive, dest), "OK")
                self.assertUnpacked(dest, expect)

    def test_long_folder_name_with_polish_letters(self):
        # Well past the 260 characters of a classic Windows path.
        parts = ["Zażółć gęślą jaźń %d — pakiety modów" % i for i in range(8)]
        work = self.path(*parts)
        os.makedirs(work)
        self.assertGreater(len(self.host.program_path(work)), 300)
        archive = os.path.join(work, "mod.zip")
        expect = make_archives.python_archive(archive)
        dest = os.path.join(work, "extract")
        self.assertEqual(self.unzip(archive, dest), "OK")
        self.assertUnpacked(dest, expect)


if __name__ == "__main__":
    unittest.main()
