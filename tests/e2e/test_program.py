"""The whole program: catalogue, Steam library, installation, summary.

Runs the real program (natively, or the .exe under Wine) against a loopback
HTTPS mod server and a Steam installation laid out on disk, and checks the
exact console output, the exit code, the files in the game folder and that no
temporary folder is left behind.
"""

import json
import os
import shutil
import time
import unittest

import expected
import packages
from cases import HOST, ProgramCase
from program import is_windows
from terminal import Terminal

BAD_NAME = "Haker-Zly/Mod"
REJECTED = "nieprawidlowa nazwa paczki: \"%s\"" % BAD_NAME


class InstallTest(ProgramCase):
    def test_installs_every_package_and_reports_each_one(self):
        pkgs = packages.sample_packages()
        loader, mods = pkgs[0], pkgs[1:]
        missing = packages.mod_package("Brak", "NieMaMnie", "1.0.0")
        self.serve(pkgs, extra_entries=[
            {"fullName": missing.full_name, "version": "1.0.0",
             "downloadUrl": self.server.url("/files/brak.zip")},
            {"fullName": BAD_NAME, "version": "6.6.6",
             "downloadUrl": self.server.url("/files/%s.zip" % mods[0].full_name)},
        ])
        # An earlier installation: its leftovers must go, its neighbours stay.
        old = self.plugins(mods[0].full_name)
        os.makedirs(os.path.join(old, "stare"))
        with open(os.path.join(old, "stare", "usuniety.dll"), "wb") as f:
            f.write(b"old")
        kept = self.plugins(missing.full_name)
        os.makedirs(kept)
        with open(os.path.join(kept, "zostaje.dll"), "wb") as f:
            f.write(b"kept")
        with open(os.path.join(self.game, "doorstop_config.ini"), "wb") as f:
            f.write(b"old config")

        result = self.run_installer()

        m = len(mods) + 2
        lines = [(loader.full_name, loader.version, "BepInEx", None)]
        lines += [(p.full_name, p.version, "%d/%d" % (k, m), None) for k, p in enumerate(mods, 1)]
        lines += [(missing.full_name, "1.0.0", "%d/%d" % (m - 1, m), "pobieranie: HTTP 404"),
                  (BAD_NAME, "6.6.6", "%d/%d" % (m, m), REJECTED)]
        # A 404 and a refused name are both the server's admin's to mend.
        want = expected.run_start(HOST, len(lines)) + expected.installation(
            self.game_name, lines, proton_launch_option_line=not is_windows(), log=self.log_name,
            advice=expected.TELL_ADMIN)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, 2)

        tree = packages.read_tree(self.game)
        for rel, data in loader.installed.items():
            self.assertEqual(tree.get(rel), data, rel)
        for p in mods:
            self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed, p.full_name)
        self.assertEqual(packages.read_tree(kept), {"zostaje.dll": b"kept"})
        self.assertFalse(os.path.exists(os.path.join(self.game, "manifest.json")))
        self.assertFalse(os.path.exists(self.plugins("Haker-Zly")))
        self.assertEqual(sorted(os.listdir(self.plugins())),
                         sorted([p.full_name for p in mods] + [missing.full_name]))

    def test_catalogue_without_loader_warns_and_installs_the_mods(self):
        mods = packages.sample_packages()[1:3]
        self.serve(mods)
        result = self.run_installer()
        lines = [(p.full_name, p.version, "%d/%d" % (k, len(mods)), None)
                 for k, p in enumerate(mods, 1)]
        want = expected.run_start(HOST, len(lines)) + self.installation(lines)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, 0)
        for p in mods:
            self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed)


class NewerInstallerTest(ProgramCase):
    def test_a_newer_installer_is_named_after_the_catalogues_ok_line(self):

        pkgs = packages.sample_packages()[:2]
        self.serve(pkgs)
        doc = json.loads(packages.catalogue_json(pkgs, self.server.url("/files/")))
        url = "https://mods.example.com/pobierz/pakwright.exe"
        doc["Installer"] = {"version": "999.0", "downloadUrl": url, "sha256": "ab" * 32}
        self.server.add("/api/mods", body=json.dumps(doc).encode())

        result = self.run_installer()
        lines = [(pkgs[0].full_name, pkgs[0].version, "BepInEx", None),
                 (pkgs[1].full_name, pkgs[1].version, "1/1", None)]
        ok_line = expected.success("Znaleziono 2 modow do zainstalowania")
        newer = expected.warning("Jest nowsza wersja instalatora (999.0) - pobierz ja: " + url)
        want = (expected.run_start(HOST, len(lines)).replace(ok_line, ok_line + newer)
                + self.installation(lines))
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, 0)


class RetryTest(ProgramCase):
    """A failure that may pass is tried again; the package line shows only
    the outcome."""

    def test_server_failures_are_retried_and_other_answers_are_final(self):
        pkgs = [packages.mod_package("Chwiejny", "Serwer", "1.0.0"),
                packages.mod_package("Padniety", "Serwer", "1.0.0"),
                packages.mod_package("Brak", "Paczki", "1.0.0")]
        self.serve(pkgs)
        flaky, down, missing = ["/files/%s.zip" % p.full_name for p in pkgs]
        self.server.add_failing_first(flaky, 1, pkgs[0].archive,
                                      headers={"Content-Type": "application/zip"})
        # The last answer's status is the one reported. (503 is a busy
        # answer, which is waited out: that has a test of its own.)
        statuses = iter([500, 502, 504])
        self.server.route(down, lambda req, resp: resp.send(next(statuses, 599)))
        self.server.add(missing, status=404)

        result = self.run_installer()
        lines = [(pkgs[0].full_name, "1.0.0", "1/3", None),
                 (pkgs[1].full_name, "1.0.0", "2/3", "pobieranie: HTTP 504"),
                 (pkgs[2].full_name, "1.0.0", "3/3", "pobieranie: HTTP 404")]
        want = expected.run_start(HOST, len(lines)) + self.installation(lines)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(packages.read_tree(self.plugins(pkgs[0].full_name)), pkgs[0].installed)
        self.assertFalse(os.path.exists(self.plugins(pkgs[1].full_name)))
        self.assertEqual([len(self.server.requests_for(path)) for path in (flaky, down, missing)],
                         [2, 3, 1])


def paced(body, pieces, pause):
    """A server handler sending `body` with its length in `pieces` parts,
    `pause` seconds apart: a download that takes a while."""
    def handler(req, resp):
        resp.write(resp.head(200, {"Content-Length": str(len(body))}))
        step = -(-len(body) // pieces)
        for start in range(0, len(body), step):
            resp.write(body[start:start + step])
            if start + step < len(body) and resp.sleep(pause):
                return
    return handler


def rendered(output):
    """What a terminal shows for `output`: each backspace moves back one
    place and later bytes overwrite earlier ones (colour sequences count as
    bytes, as they do in the output to compare with); blanks at line ends
    dropped."""
    lines, line, pos = [], bytearray(), 0
    for byte in output:
        if byte == 0x08:
            pos = max(0, pos - 1)
        elif byte == 0x0A:
            lines.append(bytes(line).rstrip(b" "))
            line, pos = bytearray(), 0
        else:
            line[pos:pos + 1] = bytes([byte])
            pos += 1
    lines.append(bytes(line).rstrip(b" "))
    return b"\n".join(lines)


class BusyHostTest(ProgramCase):
    """A host that allows a client few connections: fewer requests at once,
    busy answers waited out, every package installed."""

    def test_a_host_that_allows_two_connections_gets_every_package(self):
        pkgs = [packages.mod_package("Tani", "Hosting%02d" % k, "1.0.%d" % k, size=20_000)
                for k in range(12)]
        self.serve(pkgs)
        lines = [(p.full_name, p.version, "%d/%d" % (k, len(pkgs)), None)
                 for k, p in enumerate(pkgs, 1)]
        want = expected.run_start(HOST, len(lines)) + self.installation(lines)
        # Wine reports a handshake that the server resets as a failed secure
        # connection, which the Windows build cannot tell from a server that
        # speaks no acceptable TLS: it gets the two retries of other
        # failures, not the waiting out of a busy server.
        modes = ("503", "429") if is_windows() else ("reset", "503", "429")
        for mode in modes:
            with self.subTest(mode=mode):
                shutil.rmtree(os.path.join(self.game, "BepInEx"), ignore_errors=True)
                self.server.clear()
                self.server.limit_connections(2, mode)
                before = self.server.connections
                result = self.run_installer()
                self.assertEqual(result.stdout.decode("utf-8"), want)
                self.assertEqual(result.returncode, 0)
                for p in pkgs:
                    self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed)
                # The host did push back: the run met its limit and kept going.
                self.assertGreater(self.server.over_limit, 0)
                # On the connections it had open: not a new one per archive.
                served = self.server.connections - before - self.server.over_limit
                self.assertLessEqual(served, 4)
                self.server.limit_connections(None)


class DownloadsTest(ProgramCase):
    """Downloads running ahead of the installs, several at once."""

    def files_connections(self):
        return {r.conn_id for r in self.server.requests if r.path.startswith("/files/")}

    def test_downloads_at_once_write_exactly_what_one_at_a_time_writes(self):
        pkgs = packages.sample_packages() + [
            packages.mod_package("Mag", "Wiekszy", "3.1.0", size=400_000),
            packages.mod_package("Ula", "Cichy", "0.1.0"),
            packages.mod_package("Ewa", "Ostatni", "1.0.0", size=5_000),
        ]
        loader, mods = pkgs[0], pkgs[1:]
        self.serve(pkgs, extra_entries=[
            {"fullName": "Brak-Srodek", "version": "1.0.0",
             "downloadUrl": self.server.url("/files/brak.zip")},
            {"fullName": "Ucieta-Paczka", "version": "2.0.0",
             "downloadUrl": self.server.url("/files/cut.zip")},
            {"fullName": BAD_NAME, "version": "6.6.6",
             "downloadUrl": self.server.url("/files/%s.zip" % mods[0].full_name)},
        ])
        # The first mod answers last of all, the failures come in the middle
        # of the window: the lines must still come in catalogue order.
        self.server.route("/files/%s.zip" % mods[0].full_name, paced(mods[0].archive, 4, 0.25))
        self.server.add_truncated("/files/cut.zip", mods[1].archive[:3000],
                                  length=len(mods[1].archive))
        m = len(mods) + 3
        lines = [(loader.full_name, loader.version, "BepInEx", None)]
        lines += [(p.full_name, p.version, "%d/%d" % (k, m), None) for k, p in enumerate(mods, 1)]
        lines += [("Brak-Srodek", "1.0.0", "%d/%d" % (m - 2, m), "pobieranie: HTTP 404"),
                  ("Ucieta-Paczka", "2.0.0", "%d/%d" % (m - 1, m), "pobieranie: unexpected EOF"),
                  (BAD_NAME, "6.6.6", "%d/%d" % (m, m), REJECTED)]
        want = expected.run_start(HOST, len(lines)) + self.installation(lines)

        outputs, trees, connections = [], [], []
        for program in ("pakwright_testhost", "pakwright_testhost_serial"):
            shutil.rmtree(os.path.join(self.game, "BepInEx"), ignore_errors=True)
            self.server.clear()
            result = self.run_installer(program)
            self.assertEqual(result.returncode, 2)
            outputs.append(result.stdout)
            tree = packages.read_tree(self.game)
            # The install record holds the files' times, which differ.
            self.assertIn("BepInEx/.pakwright/installed.json", tree)
            del tree["BepInEx/.pakwright/installed.json"]
            trees.append(tree)
            connections.append(len(self.files_connections()))
        self.assertEqual(outputs[0], outputs[1])
        self.assertEqual(outputs[0].decode("utf-8"), want)
        self.assertEqual(trees[0], trees[1])
        for p in mods:
            self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed)
        # One at a time keeps its connection from one archive to the next
        # (but after the cut answer, which closed it). At once, the slow
        # first mod holds one connection while the others download on
        # theirs: more connections, but at most one more for each of the
        # other 7 downloads at once.
        self.assertGreater(connections[0], connections[1])
        self.assertLessEqual(connections[0], connections[1] + 7)

    def test_a_slow_first_package_does_not_hold_back_the_others(self):
        pkgs = [packages.mod_package("Wolny", "Pierwszy", "1.0.0")] + [
            packages.mod_package("Szybki", "Mod%d" % k, "1.0.%d" % k) for k in range(1, 5)]
        self.serve(pkgs)
        others = ["/files/%s.zip" % p.full_name for p in pkgs[1:]]

        def after_the_others(req, resp):
            # Answers once the next packages have all been asked for.
            deadline = time.monotonic() + 30
            while not all(self.server.requests_for(path) for path in others):
                if time.monotonic() > deadline or resp.sleep(0.02):
                    resp.send(503)
                    return
            resp.send(200, pkgs[0].archive)
        self.server.route("/files/%s.zip" % pkgs[0].full_name, after_the_others)

        result = self.run_installer()
        lines = [(p.full_name, p.version, "%d/%d" % (k, len(pkgs)), None)
                 for k, p in enumerate(pkgs, 1)]
        want = expected.run_start(HOST, len(lines)) + self.installation(lines)
        self.assertEqual(result.stdout.decode("utf-8"), want)

    def test_progress_shows_only_on_a_terminal(self):
        pkgs = packages.sample_packages()[1:3]
        self.serve(pkgs)
        self.server.route("/files/%s.zip" % pkgs[0].full_name, paced(pkgs[0].archive, 8, 0.2))
        lines = [(p.full_name, p.version, "%d/%d" % (k, len(pkgs)), None)
                 for k, p in enumerate(pkgs, 1)]
        want = (expected.run_start(HOST, len(lines)) +
                self.installation(lines)).encode()

        # Redirected, the output holds no progress (the test above has it
        # byte for byte); on a terminal the first package shows its share.
        env = self.host.env(dict(self.env, LANG="C.UTF-8", TERM="xterm"))
        terminal = Terminal(self.host.command("pakwright_testhost"), env)
        self.addCleanup(terminal.close)
        terminal.read_until(b"Nacisnij Enter aby zamknac...")
        terminal.write(b"\r" if is_windows() else b"\n")
        self.assertEqual(terminal.wait(), 0, terminal.output)
        self.assertRegex(terminal.output, rb" \d{1,3}%")
        if not is_windows():
            self.assertIn(b"\b", terminal.output)
            self.assertEqual(rendered(terminal.output), rendered(want))
        self.assertEqual(os.listdir(self.temp), [])

    def test_progress_never_makes_a_long_line_wrap(self):
        # "  [1/2] " + name + " v1.0.0": 78 columns of an 80-column terminal,
        # where " 42%" would wrap; the second, short line has room for it.
        pkgs = [packages.mod_package("Dlugi", "N" * 57, "1.0.0"),
                packages.mod_package("Krotki", "Mod", "1.0.0")]
        self.assertEqual(len("  [1/2] %s v1.0.0" % pkgs[0].full_name), 78)
        self.serve(pkgs)
        for p in pkgs:
            self.server.route("/files/%s.zip" % p.full_name, paced(p.archive, 8, 0.2))
        lines = [(p.full_name, p.version, "%d/%d" % (k, len(pkgs)), None)
                 for k, p in enumerate(pkgs, 1)]
        want = (expected.run_start(HOST, len(lines)) + self.installation(lines)).encode()
        env = self.host.env(dict(self.env, LANG="C.UTF-8", TERM="xterm"))
        terminal = Terminal(self.host.command("pakwright_testhost"), env, columns=80)
        self.addCleanup(terminal.close)
        terminal.read_until(b"Nacisnij Enter aby zamknac...")
        terminal.write(b"\r" if is_windows() else b"\n")
        self.assertEqual(terminal.wait(), 0, terminal.output)
        long_line = terminal.output.split(pkgs[0].full_name.encode())[1].split(b"\n")[0]
        self.assertNotIn(b"%", long_line)
        if not is_windows():
            self.assertEqual(rendered(terminal.output), rendered(want))


if __name__ == "__main__":
    unittest.main()
