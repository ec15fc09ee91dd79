"""The support log end to end: the real program (natively, or the .exe under
Wine with LOCALAPPDATA in a folder with Polish letters) writes what it did
into pakwright.log, keeps the run before as pakwright.log.1, names the log
after a failed package, and runs just the same when the log cannot be
written."""

import glob
import hashlib
import os
import re
import subprocess
import unittest

import expected
import packages
import wine
from program import is_windows
from cases import HOST, ProgramCase

LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  (.*)$")


class SupportLogTest(ProgramCase):
    def serve_with_a_failure(self):
        """Serves the sample packages and one whose archive is missing, at
        an address with a user name and password; returns (packages, the
        package lines of the run, the missing package's address)."""
        pkgs = packages.sample_packages()
        missing_url = self.server.url("/files/brak.zip").replace("https://", "https://jan:tajne@")
        self.serve(pkgs, extra_entries=[
            {"fullName": "Brak-NieMaMnie", "version": "1.0.0", "downloadUrl": missing_url}])
        mods = pkgs[1:]
        m = len(mods) + 1
        lines = [(pkgs[0].full_name, pkgs[0].version, "BepInEx", None)]
        lines += [(p.full_name, p.version, "%d/%d" % (k, m), None) for k, p in enumerate(mods, 1)]
        lines += [("Brak-NieMaMnie", "1.0.0", "%d/%d" % (m, m), "pobieranie: HTTP 404")]
        # The server's 404 is its admin's to mend: the closing line says so.
        return pkgs, lines, missing_url

    def read_log(self, path):
        """The log's lines without their time stamps; checks that the file is
        UTF-8 without escape sequences and that every line has its time."""
        with open(path, "rb") as f:
            data = f.read()
        self.assertNotIn(b"\x1b", data)
        lines = data.decode("utf-8").split("\n")
        self.assertEqual(lines.pop(), "")  # the last line is ended too
        for line in lines:
            self.assertRegex(line, LINE)
        return [LINE.match(line).group(1) for line in lines]

    def test_a_failed_run_names_its_log_which_tells_what_happened(self):
        pkgs, lines, missing_url = self.serve_with_a_failure()
        result = self.run_installer()
        self.assertEqual(result.stdout.decode("utf-8"),
                         expected.run_start(HOST, len(lines)) +
                         self.installation(lines, advice=expected.TELL_ADMIN))
        self.assertIn(expected.dziennik(self.log_name), result.stdout.decode("utf-8"))
        self.assertEqual(result.returncode, 2)

        log = self.read_log(self.log_file)
        self.assertEqual(log[0], "Pakwright 1.1.0, czas w UTC")
        self.assertEqual(log[1], "Lista modow: https://%s/api/mods" % HOST)
        self.assertEqual(log[2], 'Lista modow: HTTP 200, updatedAt "2026-12-01T10:00:00Z", '
                                 'paczek: 5')
        self.assertTrue(log[3].startswith("Folder gry: %s (znane miejsce " % self.game_name),
                        log[3])
        self.assertIn(", biblioteka ", log[3])
        for p in pkgs:
            url = self.server.url("/files/%s.zip" % p.full_name)
            want = (r"Paczka %s v%s: %s, %d B, SHA-256 %s, \d+\.\d{3} s: OK" % (
                re.escape(p.full_name), re.escape(p.version), re.escape(url), len(p.archive),
                hashlib.sha256(p.archive).hexdigest()))
            self.assertTrue(any(re.fullmatch(want, line) for line in log), (want, log))
        failed = [line for line in log if line.startswith("Paczka Brak-NieMaMnie")]
        self.assertEqual(len(failed), 1, log)
        self.assertRegex(failed[0], r"^Paczka Brak-NieMaMnie v1\.0\.0: %s, \d+\.\d{3} s: "
                                    r"BLAD: pobieranie: HTTP 404$"
                         % re.escape(self.server.url("/files/brak.zip")))
        self.assertEqual(log[-2:], ["Wynik: zainstalowano 4/5, bledow: 1",
                                    "Koniec, kod wyjscia 2"])
        text = "\n".join(log)
        self.assertNotIn("tajne", text)
        self.assertNotIn("jan@", text)
        self.assertIn("jan:tajne@", missing_url)

        # The next run keeps this one's log as pakwright.log.1.
        with open(self.log_file, "rb") as f:
            first = f.read()
        self.run_installer()
        with open(self.log_file + ".1", "rb") as f:
            self.assertEqual(f.read(), first)
        log = self.read_log(self.log_file)
        self.assertIn("Paczka %s v%s: %s: bez zmian" % (
            pkgs[1].full_name, pkgs[1].version,
            self.server.url("/files/%s.zip" % pkgs[1].full_name)), log)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.log_file))),
                         ["pakwright.log", "pakwright.log.1"])

    def test_a_log_that_cannot_be_written_changes_nothing(self):
        # The log's folder would have to be made inside a file.
        blocker = os.path.join(self.work, "plik")
        with open(blocker, "wb") as f:
            f.write(b"nie folder")
        _, lines, _ = self.serve_with_a_failure()
        self.host.use_log_folder(os.path.join(blocker, "stan"))
        result = self.run_installer()
        want = expected.run_start(HOST, len(lines)) + expected.installation(
            self.game_name, lines, proton_launch_option_line=not is_windows(),
            advice=expected.TELL_ADMIN)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertNotIn(b"Dziennik", result.stdout)
        self.assertEqual(result.returncode, 2)
        with open(blocker, "rb") as f:
            self.assertEqual(f.read(), b"nie folder")

    @unittest.skipUnless(is_windows(), "the known folder is Windows's")
    def test_without_localappdata_the_known_folder_holds_the_log(self):
        self.host.prefix.run([wine.WINE, "reg", "delete", "HKCU\\Volatile Environment", "/v",
                              "LOCALAPPDATA", "/f"], check=True, timeout=120,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.serve_with_a_failure()
        self.env["LOCALAPPDATA"] = None
        result = self.run_installer()
        self.assertEqual(result.returncode, 2)
        found = glob.glob(os.path.join(self.host.prefix.c_drive(), "users", "*", "AppData",
                                       "Local", "Pakwright", "pakwright.log"))
        self.assertEqual(len(found), 1, found)
        user = found[0].split(os.sep)[-5]
        name = "C:\\users\\%s\\AppData\\Local\\Pakwright\\pakwright.log" % user
        self.assertIn(expected.dziennik(name), result.stdout.decode("utf-8"))
        self.assertIn("Wynik: zainstalowano 4/5, bledow: 1", self.read_log(found[0]))


if __name__ == "__main__":
    unittest.main()
