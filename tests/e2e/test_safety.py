"""Installs that never leave a half-made game, end to end: the real program
(natively, or the .exe under Wine) killed at several points and run again,
interrupted with Ctrl+C in a terminal, installing while the game runs and
holds its files, and installing onto a game folder that runs out of space.

Whatever happens, every plugin folder and the loader's files stand either as
they were or as the new version, and no temporary folder stays behind once
the next run has started.
"""

import os
import shutil
import signal
import subprocess
import time
import unittest

import packages
from cases import ServerCase
from program import is_windows, program_path
from terminal import Terminal

CLOSE_GAME = b"\x1b[93m  [!] Gra jest uruchomiona - zamknij ja i nacisnij Enter.\x1b[0m\n"
NOT_ALL = (b"\x1b[93m  [!] Nie wszystkie mody sie zainstalowaly - zamknij gre i uruchom "
           b"instalator ponownie.\x1b[0m\n")
ALL_GOOD = b"\x1b[92m  [OK] Mozesz teraz uruchomic gre przez Steam!\x1b[0m\n"
IN_USE_HINT = b" (plik jest otwarty w innym programie - zamknij gre)"
INTERRUPTED = b"\x1b[93m  [!] Instalacja przerwana.\x1b[0m\n"


def loader(version, files=300):
    """A loader package of many small files, so that its merge takes a while."""
    name = "BepInEx-BepInExPack"
    content = {"BepInExPack/winhttp.dll": packages.blob("winhttp" + version, 25_000),
               "BepInExPack/doorstop_config.ini": packages.text("doorstop" + version, 10)}
    for i in range(files):
        content["BepInExPack/BepInEx/core/lib%03d.dll" % i] = packages.blob(version + str(i), 300)
    return packages.Package(name, version, content, root_prefix="BepInExPack/")


def mod(name, version, size=30_000):
    """A mod package whose every file differs from one version to the next."""
    short = name.partition("-")[2]
    seed = name + version
    content = packages.metadata(name, version)
    content.update({
        "plugins/%s/%s.dll" % (short, short): packages.blob(seed, size),
        "plugins/%s/lang/pl.json" % short: packages.text(seed + "pl", 8),
        "config/%s.cfg" % short: packages.text(seed + "cfg", 12),
    })
    return packages.Package(name, version, content)


class SafetyTest(ServerCase):
    def setUp(self):
        super().setUp()
        self.make_sandbox("e2e-safety-")
        self.game = os.path.join(self.work, "Gra R.E.P.O")
        os.makedirs(self.game)
        self.old = [loader("1"), mod("Zorro-MoreUpgrades", "1"), mod("Nyx-ReviveAll", "1")]
        self.new = [loader("2"), mod("Zorro-MoreUpgrades", "2", size=4_000_000),
                    mod("Nyx-ReviveAll", "2")]
        self.log_file, _ = self.host.use_log_folder(os.path.join(self.work, "stan"))

    # -- the game folder -------------------------------------------------

    def plugin(self, pkg):
        return os.path.join(self.game, "BepInEx", "plugins", pkg.full_name)

    def lay_out(self, pkgs):
        """The game folder with `pkgs` installed as the program leaves them."""
        for pkg in pkgs:
            root = self.game if pkg.is_loader else self.plugin(pkg)
            for rel, data in pkg.installed.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
        with open(os.path.join(self.game, "REPO.exe"), "wb") as f:
            f.write(b"game")

    def state(self):
        """For each package "old", "new" or what else stands there."""
        tree = packages.read_tree(self.game)
        out = {}
        for old, new in zip(self.old, self.new):
            if old.is_loader:
                mine = {rel: tree.get(rel) for rel in set(old.installed) | set(new.installed)}
                want_old = {rel: old.installed.get(rel) for rel in mine}
                want_new = {rel: new.installed.get(rel) for rel in mine}
            else:
                mine = packages.read_tree(self.plugin(old))
                want_old, want_new = old.installed, new.installed
                if not os.path.isdir(self.plugin(old)):
                    mine = None
            out[old.full_name] = ("old" if mine == want_old else
                                  "new" if mine == want_new else "half: %r" % sorted(mine or {}))
        return out

    def assert_clean(self):
        """No temporary folder, no staging, no journal: only the lock and the
        install record stay."""
        self.assertEqual(os.listdir(self.temp), [])
        left = set(os.listdir(os.path.join(self.game, "BepInEx", ".pakwright")))
        self.assertEqual(left - {"installed.json"}, {"lock"})

    # -- running the program ---------------------------------------------

    def serve(self, pkgs, stalled=()):
        catalogue = packages.catalogue_json(pkgs, self.server.url("/files/"))
        self.server.add("/api/mods", body=catalogue, headers={"Content-Type": "application/json"})
        for p in pkgs:
            path = "/files/%s.zip" % p.full_name
            if p.full_name in stalled:
                self.server.add_stalled(path, p.archive[:1000], length=len(p.archive))
            else:
                self.server.add(path, body=p.archive)

    def typed(self):
        return self.host.program_path(self.game).encode() + b"\n"

    def run_installer(self, stdin=None):
        out = self.host.run("pakwright_testhost", stdin=self.typed() if stdin is None else stdin,
                            env=self.env, timeout=300)
        self.assertFalse(out.timed_out, out)
        return out

    def start(self):
        """Starts the program in its own process group; returns the process."""
        process = subprocess.Popen(self.host.command("pakwright_testhost"),
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=self.host.env(self.env),
                                   start_new_session=True)
        process.stdin.write(self.typed())
        process.stdin.flush()
        return process

    def wait_for(self, condition, process, timeout=120):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertIsNone(process.poll(), "the program ended early")
            self.assertLess(time.monotonic(), deadline, "the moment never came")
            time.sleep(0.001)

    # -- the tests -------------------------------------------------------

    def test_killed_at_several_points_then_the_next_run_restores_and_completes(self):
        state_dir = os.path.join(self.game, "BepInEx", ".pakwright")
        journal = os.path.join(state_dir, "journal")
        staging = os.path.join(state_dir, "stage", "new")

        def downloading():
            # A download's file in its own folder: the stalled one's stays
            # there, where a package's taken archive is there only briefly.
            downloads = os.path.join(state_dir, "download")
            try:
                names = os.listdir(downloads)
            except FileNotFoundError:
                return False
            return any(os.path.exists(os.path.join(downloads, d, "archive.zip"))
                       for d in names if d.startswith("dl-"))

        points = [
            ("downloading", downloading, ("Nyx-ReviveAll",)),
            ("unpacking", lambda: os.path.isdir(staging), ()),
            ("swapping", lambda: os.path.exists(journal), ()),
        ]
        for name, moment, stalled in points:
            with self.subTest(point=name):
                shutil.rmtree(self.game)
                self.lay_out(self.old)
                self.serve(self.new, stalled=stalled)
                process = self.start()
                try:
                    self.wait_for(moment, process)
                finally:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                    process.stdin.close()
                # No half-made plugin folder ever stands in the plugins folder.
                plugins = os.path.join(self.game, "BepInEx", "plugins")
                for old, new in zip(self.old[1:], self.new[1:]):
                    if os.path.isdir(self.plugin(old)):
                        self.assertIn(packages.read_tree(self.plugin(old)),
                                      (old.installed, new.installed))
                self.assertLessEqual(set(os.listdir(plugins)),
                                     {p.full_name for p in self.old[1:]})

                self.serve(self.new)
                out = self.run_installer()
                self.assertEqual(out.returncode, 0, out)
                self.assertTrue(out.stdout.endswith(ALL_GOOD + b"\n\x1b[90m  Nacisnij Enter "
                                                    b"aby zamknac...\x1b[0m"), out)
                self.assertEqual(set(self.state().values()), {"new"})
                self.assert_clean()

    def test_ctrl_c_during_a_download_removes_the_temporary_folder(self):
        self.lay_out(self.old)
        self.serve(self.new, stalled=("Zorro-MoreUpgrades",))
        env = self.host.env(dict(self.env, LANG="C.UTF-8", TERM="xterm"))
        terminal = Terminal(self.host.command("pakwright_testhost"), env, raw=is_windows())
        self.addCleanup(terminal.close)
        terminal.read_until(b"  >")
        terminal.write(self.typed().replace(b"\n", b"\r"))
        terminal.read_until(b"Zorro-MoreUpgrades")
        # Archives download into the program's folder in the game folder.
        downloads = os.path.join(self.game, "BepInEx", ".pakwright", "download")
        deadline = time.monotonic() + 60
        while not (os.path.isdir(downloads) and os.listdir(downloads)) \
                and time.monotonic() < deadline:
            time.sleep(0.05)
        if is_windows():
            # Wine's console keeps the terminal raw, so Ctrl+C reaches it as
            # a byte; the terminal's own way is the signal to the group.
            os.killpg(terminal.pid, signal.SIGINT)
        else:
            terminal.write(b"\x03")
        self.assertEqual(terminal.wait(), 130, terminal.output)
        self.assertIn(INTERRUPTED, terminal.output.replace(b"\r\n", b"\n"))
        # The log tells how the run ended.
        with open(self.log_file, encoding="utf-8") as f:
            self.assertTrue(f.read().endswith("  Instalacja przerwana.\n"))
        # The interrupt ends the stalled transfer first, which closes its
        # file: a file still open would keep its folder on Windows.
        self.assertFalse(os.path.exists(downloads))
        self.assertEqual(os.listdir(self.temp), [])
        # The loader went through before; the stalled mod and the ones after
        # it stand as they were.
        state = self.state()
        self.assertEqual(state["Zorro-MoreUpgrades"], "old")
        self.assertEqual(state["Nyx-ReviveAll"], "old")
        self.assertIn(state["BepInEx-BepInExPack"], ("old", "new"))

        self.serve(self.new)
        out = self.run_installer()
        self.assertEqual(out.returncode, 0, out)
        self.assertEqual(set(self.state().values()), {"new"})
        self.assert_clean()

    def test_game_running_holding_its_files(self):
        self.lay_out(self.old)
        self.serve(self.new)
        winhttp = os.path.join(self.game, "winhttp.dll")
        dll = os.path.join(self.plugin(self.old[1]), "MoreUpgrades", "MoreUpgrades.dll")
        # The game: a program started from the game folder that holds the
        # loader's DLL and a mod's DLL open, sharing nothing.
        game_exe = os.path.join(self.game, "REPO.exe" if is_windows() else "REPO")
        shutil.copy(program_path("hold_file"), game_exe)
        holder = subprocess.Popen(
            self.host.command(game_exe, [self.host.program_path(winhttp),
                                         self.host.program_path(dll)]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=self.host.env(), start_new_session=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"held\n")

        # Standard input ends after the typed folder: the program asks once
        # and goes on.
        out = self.run_installer()
        self.assertEqual(out.stdout.count(CLOSE_GAME), 1, out)
        state = self.state()
        if is_windows():
            # The held loader DLL cannot be replaced: the whole loader stays
            # old, and the line says why and what to do.
            self.assertEqual(state["BepInEx-BepInExPack"], "old")
            self.assertIn(IN_USE_HINT + b"\x1b[0m\n", out.stdout)
            self.assertEqual(out.returncode, 2, out)
            self.assertTrue(out.stdout.endswith(NOT_ALL + b"\n\x1b[90m  Nacisnij Enter aby "
                                                b"zamknac...\x1b[0m"), out)
            # Windows refuses to move a folder with a held file; Wine lets it.
            self.assertIn(state["Zorro-MoreUpgrades"], ("old", "new"))
        else:
            # Nothing is locked here: everything goes through.
            self.assertEqual(set(state.values()), {"new"})
            self.assertEqual(out.returncode, 0, out)
        self.assertEqual(state["Nyx-ReviveAll"], "new", out)

        # With the game closed the next run completes, and removes what the
        # held files kept in place.
        holder.stdin.close()
        holder.wait(timeout=60)
        out = self.run_installer()
        self.assertNotIn(CLOSE_GAME, out.stdout)
        self.assertEqual(out.returncode, 0, out)
        self.assertEqual(set(self.state().values()), {"new"})
        self.assert_clean()

    def test_game_folder_that_runs_out_of_space(self):
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting a small tmpfs needs root")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", self.game],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            self.skipTest("mount refused: %s" % done.stdout.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.game])
        big = mod("Zorro-MoreUpgrades", "2", size=20_000_000)
        self.new[1] = big
        self.lay_out(self.old)
        self.serve(self.new)
        out = self.run_installer()
        self.assertEqual(out.returncode, 2, out)
        # Archives download on the game's volume: the one that cannot fit
        # there on its own fails; the others wait for the disk and go in.
        self.assertIn(b"\x1b[90m  [1/2]\x1b[0m Zorro-MoreUpgrades \x1b[90mv2\x1b[0m"
                      b"\x1b[91m BLAD: pobieranie: ", out.stdout)
        self.assertIn(b"zwolnij miejsce na dysku", out.stdout)
        state = self.state()
        self.assertEqual(state["Zorro-MoreUpgrades"], "old")
        self.assertEqual(state["Nyx-ReviveAll"], "new")
        self.assertEqual(state["BepInEx-BepInExPack"], "new")
        self.assert_clean()



if __name__ == "__main__":
    unittest.main()
