"""The installer run end to end: the real program (natively, or the .exe
under Wine) against the loopback HTTPS mod server, its standard output
compared byte for byte."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from cases import HOST, ServerCase
from program import is_windows
from terminal import Terminal

BANNER = (
    b"\x1b[95m\x1b[1m\n"
    b"  +================================================+\n"
    b"  |          PAKWRIGHT                             |\n"
    + ("  |              %-34s|\n" % HOST).encode()
    + b"  +================================================+\x1b[0m\n"
    b"\x1b[90m  wersja 1.1 | windows/amd64\x1b[0m\n"
    b"\n"
)
STEP1 = b"\x1b[96m\x1b[1m  [1/4] Pobieram liste modow...\x1b[0m\n"
STEP2 = b"\x1b[96m\x1b[1m  [2/4] Szukam folderu gry R.E.P.O....\x1b[0m\n"
STEP3 = b"\x1b[96m\x1b[1m  [3/4] Instaluje mody...\x1b[0m\n\n"
STEP4 = b"\n\x1b[96m\x1b[1m  [4/4] Gotowe!\x1b[0m\n\n"
ASK = (b"\x1b[96m  Podaj sciezke do folderu gry\x1b[0m"
       b"\x1b[90m (np. D:\\Steam\\steamapps\\common\\R.E.P.O.)\x1b[0m\n  > ")
PROMPT = b"\x1b[93m  [!] Nie znaleziono automatycznie folderu gry.\x1b[0m\n\n" + ASK
PAUSE = b"\n\x1b[90m  Nacisnij Enter aby zamknac...\x1b[0m"


def success(text):
    return b"\x1b[92m  [OK] " + text + b"\x1b[0m\n"


def error(text):
    return b"\x1b[91m  [BLAD] " + text + b"\x1b[0m\n"


def warning(text):
    return b"\x1b[93m  [!] " + text + b"\x1b[0m\n"


class RunTest(ServerCase):
    # The tests change nothing in the prefix, so they share one.
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # No Steam of this machine's user may answer for the game folder.
        cls.home = tempfile.mkdtemp(prefix="pakwright-home-")
        if not is_windows():
            cls.host.extra_env["HOME"] = cls.home
        cls.log_file, cls.log_name = cls.host.use_log_folder(os.path.join(cls.home, "stan"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)

    def serve_catalogue(self, mods):
        self.server.add("/api/mods", body=json.dumps({"mods": mods}).encode(),
                        headers={"Content-Type": "application/json"})

    def game_folder_for_a_missing_package(self, name):
        """Serves a catalogue of one mod package whose archive is missing (its
        installation fails, and the run still completes, with 2), and makes an
        empty game folder `name`; returns its path."""
        self.server.add("/missing.zip", status=404)
        self.serve_catalogue([{"fullName": "Owner-Mod", "version": "1.0.0",
                               "downloadUrl": self.server.url("/missing.zip")}])
        parent = tempfile.mkdtemp(prefix="pakwright-run-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        game = os.path.join(parent, name)
        os.mkdir(game)
        return game

    def run_installer(self, stdin):
        out = self.host.run("pakwright_testhost", stdin=stdin, timeout=180)
        self.assertFalse(out.timed_out, out)
        return out

    def test_empty_catalogue_names_the_host_and_ends_with_zero(self):
        self.serve_catalogue([])
        before = len(self.server.requests_for("/api/mods"))
        out = self.run_installer(b"\n")
        self.assertEqual(out.stdout, BANNER + STEP1 + warning(
            b"Lista modow jest pusta! Admin musi dodac mody na " + HOST.encode()) + PAUSE)
        self.assertEqual(out.returncode, 0)
        self.assertEqual(len(self.server.requests_for("/api/mods")), before + 1)

    def test_catalogue_failure_ends_with_one(self):
        self.server.add("/api/mods", status=503)
        before = len(self.server.requests_for("/api/mods"))
        # Standard input already at its end: the pause ends at once.
        out = self.run_installer(b"")
        self.assertEqual(out.stdout, BANNER + STEP1 +
                         error(b"Nie mozna pobrac listy modow: serwer zwrocil kod 503") +
                         error(b"Sprawdz polaczenie z internetem i sprobuj ponownie.") + PAUSE)
        self.assertEqual(out.returncode, 1)
        # A 5xx is tried twice more; a 4xx is final at once.
        self.assertEqual(len(self.server.requests_for("/api/mods")), before + 3)
        self.server.add("/api/mods", status=404)
        out = self.run_installer(b"")
        self.assertIn(error(b"Nie mozna pobrac listy modow: serwer zwrocil kod 404"), out.stdout)
        self.assertEqual(len(self.server.requests_for("/api/mods")), before + 4)

    def test_catalogue_that_fails_once_arrives_on_the_next_try(self):
        self.server.add_failing_first("/api/mods", 1, json.dumps({"mods": []}),
                                      headers={"Content-Type": "application/json"})
        before = len(self.server.requests_for("/api/mods"))
        out = self.run_installer(b"\n")
        self.assertEqual(out.stdout, BANNER + STEP1 + warning(
            b"Lista modow jest pusta! Admin musi dodac mody na " + HOST.encode()) + PAUSE)
        self.assertEqual(out.returncode, 0)
        self.assertEqual(len(self.server.requests_for("/api/mods")), before + 2)

    def test_no_typed_folder_ends_with_one(self):
        self.serve_catalogue([{"fullName": "Owner-Mod", "version": "1.0.0",
                               "downloadUrl": self.server.url("/mod.zip")}])
        wrong = error(b"Podana sciezka nie istnieje!")
        # Each line is a try, an empty one too; the end of the input fails
        # the try it meets and asks no more; three tries at most.
        for stdin, tries in ((b"", 1), (b"\n", 2), (b"   \r\n\"\"\n", 3),
                             (b"nie ma\n\n\" \"\nnigdy nie zapytane\n", 3)):
            with self.subTest(stdin=stdin):
                out = self.run_installer(stdin)
                self.assertEqual(out.stdout, BANNER + STEP1 +
                                 success(b"Znaleziono 1 modow do zainstalowania") + b"\n" +
                                 STEP2 + PROMPT + wrong + (tries - 1) * (ASK + wrong) + PAUSE)
                self.assertEqual(out.returncode, 1)

    def test_third_try_takes_the_folder_of_a_dragged_file(self):
        game = self.game_folder_for_a_missing_package("R.E.P.O gra")
        with open(os.path.join(game, "REPO.exe"), "wb") as f:
            f.write(b"MZ")
        typed = self.host.program_path(game).encode()
        exe = self.host.program_path(os.path.join(game, "REPO.exe")).encode()
        # A wrong path, an empty line, then the dragged file pasted in quotes
        # with a blank after them; all three lines in one write.
        out = self.run_installer(b"C:\\Nie\\Ma\r\n\r\n\"" + exe + b"\" \r\n\n")
        wrong = error(b"Podana sciezka nie istnieje!")
        self.assertIn(STEP2 + PROMPT + wrong + ASK + wrong + ASK +
                      success(b"Folder gry: " + typed) + b"\n" + STEP3, out.stdout)
        self.assertEqual(out.returncode, 2)
        self.assertEqual(sorted(os.listdir(game)), ["BepInEx", "REPO.exe"])

    def test_typed_folder_in_quotes_is_used(self):
        # The package's archive is missing, so its installation fails: the run
        # reports it, completes, asks the player to tell the server's admin,
        # and ends with 2.
        game = self.game_folder_for_a_missing_package("Gra \u017c\u00f3\u0142\u0107 R.E.P.O")
        typed = self.host.program_path(game).encode()
        # One write holds the typed line and the Enter meant for the pause:
        # the pause's line end goes with the typed line, and the pause ends
        # with the input.
        out = self.run_installer(b"\"" + typed + b"\"\r\n\n")
        self.assertEqual(
            out.stdout,
            BANNER + STEP1 + success(b"Znaleziono 1 modow do zainstalowania") + b"\n" + STEP2 +
            PROMPT + success(b"Folder gry: " + typed) + b"\n" + STEP3 +
            warning(b"  BepInEx nie jest na liscie - upewnij sie ze admin go dodal!") +
            b"\x1b[90m  [1/1]\x1b[0m Owner-Mod \x1b[90mv1.0.0\x1b[0m"
            b"\x1b[91m BLAD: pobieranie: HTTP 404\x1b[0m\n" + STEP4 +
            warning(b"Zainstalowano 0/1 modow (1 bledow)") +
            b"\x1b[90m  Folder: " + typed + b"\x1b[0m\n" +
            b"\x1b[90m  Dziennik: " + self.log_name.encode() + b"\x1b[0m\n\n" +
            warning(b"Nie wszystkie mody sie zainstalowaly - powiadom admina serwera.") + PAUSE)
        self.assertEqual(out.returncode, 2)
        # Only the program's own folder, holding its lock.
        self.assertEqual(os.listdir(game), ["BepInEx"])
        self.assertEqual(os.listdir(os.path.join(game, "BepInEx", ".pakwright")), ["lock"])

    def test_output_nobody_reads_changes_nothing(self):
        # Standard output is a pipe whose reader has gone: every write fails,
        # and the program still walks its run and ends with its exit code.
        self.server.add("/api/mods", status=503)
        before = len(self.server.requests_for("/api/mods"))
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            process = subprocess.run(self.host.command("pakwright_testhost"),
                                     stdin=subprocess.DEVNULL, stdout=write_end,
                                     stderr=subprocess.DEVNULL, env=self.host.env(), timeout=180)
        finally:
            os.close(write_end)
        self.assertEqual(process.returncode, 1)
        # The 503 was tried three times in all.
        self.assertEqual(len(self.server.requests_for("/api/mods")), before + 3)

    @unittest.skipUnless(is_windows(), "a Windows console, under Wine")
    def test_console_gets_title_and_unicode_both_ways(self):
        # On a terminal Wine gives the program a real console: the title is
        # set, output goes through WriteConsoleW and typed text through
        # ReadConsoleW, with Polish letters intact in both directions.
        game = self.game_folder_for_a_missing_package("Gra \u017c\u00f3\u0142\u0107")
        typed = self.host.program_path(game).encode()

        terminal = Terminal(self.host.command("pakwright_testhost"),
                            self.host.env({"LANG": "C.UTF-8", "TERM": "xterm"}))
        self.addCleanup(terminal.close)
        terminal.read_until(b"  >")
        terminal.write(typed + b"\r")
        terminal.read_until(b"Nacisnij Enter aby zamknac...")
        terminal.write(b"\r")
        # The package's archive is missing: the run ends with 2.
        self.assertEqual(terminal.wait(), 2, terminal.output)
        self.assertIn(b"\x1b]0;Pakwright - " + HOST.encode() + b"\x07", terminal.output)
        self.assertIn(b"\x1b[92m  [OK] Folder gry: " + typed + b"\x1b[0m", terminal.output)


if __name__ == "__main__":
    unittest.main()
