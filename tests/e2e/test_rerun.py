"""Runs after the first: the install record keeps a player's game folder in
step with the server's catalogue. Packages in place are neither downloaded
nor installed again, changed ones are, dropped ones are removed, and an
archive that is not the one the catalogue promises installs nothing."""

import hashlib
import json
import os
import unittest

import expected
import packages
from program import is_windows
from cases import HOST, ProgramCase

UNCHANGED = expected.UNCHANGED


class RerunTest(ProgramCase):
    def serve_checked(self, pkgs, checks):
        """Serves `pkgs` with the catalogue keys sha256/size from `checks`
        ({FullName: {key: value}})."""
        self.serve(pkgs)
        doc = json.loads(packages.catalogue_json(pkgs, self.server.url("/files/")))
        for entry in doc["mods"]:
            entry.update(checks.get(entry["fullName"], {}))
        self.server.add("/api/mods", body=json.dumps(doc).encode(),
                        headers={"Content-Type": "application/json"})

    def archive_requests(self):
        return sorted(r.path for r in self.server.requests if r.path.startswith("/files/"))

    def expect_run(self, pkgs, outcomes, removed=(), code=0, advice=expected.CLOSE_GAME):
        self.server.clear()
        result = self.run_installer(
            downloads=any(outcomes.get(p.full_name) != UNCHANGED for p in pkgs))
        lines = expected.package_lines(pkgs, outcomes)
        want = expected.run_start(HOST, len(lines)) + expected.installation(
            self.game_name, lines, proton_launch_option_line=not is_windows(), removed=removed,
            log=self.log_name, advice=advice)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, code)

    def assert_installed(self, pkgs):
        tree = packages.read_tree(self.game)
        for p in pkgs:
            for rel, data in p.placed.items():
                self.assertEqual(tree.get(rel), data, rel)
            if not p.is_loader:
                self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed,
                                 p.full_name)

    def test_rerun_with_nothing_changed_requests_no_archive(self):
        pkgs = packages.sample_packages()
        self.serve(pkgs)
        self.expect_run(pkgs, {})
        self.assertEqual(len(self.archive_requests()), len(pkgs))
        self.expect_run(pkgs, {p.full_name: UNCHANGED for p in pkgs})
        self.assertEqual(self.archive_requests(), [])
        self.assert_installed(pkgs)

    def test_changed_version_fetches_only_that_package(self):
        pkgs = packages.sample_packages()
        self.serve(pkgs)
        self.expect_run(pkgs, {})
        newer = packages.mod_package("Kowal", "ZakladkiSklepu", "1.0.0", size=90_000)
        pkgs[2] = newer
        self.serve(pkgs)
        self.expect_run(pkgs, {p.full_name: UNCHANGED for p in pkgs if p is not newer})
        self.assertEqual(self.archive_requests(), ["/files/%s.zip" % newer.full_name])
        self.assert_installed(pkgs)

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def test_what_the_game_and_the_player_wrote_is_kept_without_a_download(self):
        pkgs = packages.sample_packages()
        loader, first, second, third = pkgs
        self.serve(pkgs)
        self.expect_run(pkgs, {})
        # A play session: the player enables the console, a mod saves its
        # cache and settings, a patcher rewrites a DLL, the player drops a
        # DLL of their own into a mod's folder.
        written = {
            os.path.join(self.game, "BepInEx", "config", "BepInEx.cfg"): b"[Logging.Console]\nEnabled = true\n",
            os.path.join(self.plugins(first.full_name), "cache.json"): b'{"saved": 1}',
            os.path.join(self.plugins(first.full_name), "config", "Mod.cfg"): b"mine",
            os.path.join(self.plugins(second.full_name), "ZakladkiSklepu",
                         "ZakladkiSklepu.dll"): b"rewritten by a patcher",
            os.path.join(self.plugins(third.full_name), "obcy.dll"): b"the player's",
            os.path.join(self.game, "BepInEx", "config", "ReviveAll.cfg"): b"edited",
        }
        for path, data in written.items():
            self.write(path, data)
        self.expect_run(pkgs, {p.full_name: UNCHANGED for p in pkgs})
        self.assertEqual(self.archive_requests(), [])
        tree = packages.read_tree(self.game)
        for path, data in written.items():
            self.assertEqual(tree[os.path.relpath(path, self.game).replace(os.sep, "/")], data)
        # A file of the package gone: that one package installs again, and
        # what the mod and the player put in its folders goes over with it.
        os.remove(os.path.join(self.plugins(first.full_name), "MoreUpgrades", "lang", "pl.json"))
        self.write(os.path.join(self.plugins(first.full_name), "Gracza.dll"), b"the player's")
        self.expect_run(pkgs, {p.full_name: UNCHANGED for p in pkgs if p is not first})
        self.assertEqual(self.archive_requests(), ["/files/%s.zip" % first.full_name])
        folder = packages.read_tree(self.plugins(first.full_name))
        self.assertEqual(folder, {**first.installed, "cache.json": b'{"saved": 1}',
                                  "config/Mod.cfg": b"mine", "Gracza.dll": b"the player's"})

    def test_a_new_version_keeps_the_players_settings_beside_the_shipped_ones(self):
        pkgs = packages.sample_packages()
        self.serve(pkgs)
        self.expect_run(pkgs, {})
        cfg = os.path.join(self.game, "BepInEx", "config", "MoreUpgrades.cfg")
        self.write(cfg, b"edited by the player")
        self.write(os.path.join(self.plugins(pkgs[1].full_name), "cache.json"), b"saved")
        pkgs[1] = packages.mod_package("Zorro", "MoreUpgrades", "1.5.0")
        self.serve(pkgs)
        self.server.clear()
        result = self.run_installer(downloads=True)
        out = result.stdout.decode("utf-8")
        note = "\x1b[90m  Zachowano twoje ustawienia: %s (nowe: MoreUpgrades.cfg.pakwright-new)\x1b[0m\n" % (
            "BepInEx\\config\\MoreUpgrades.cfg" if is_windows() else "BepInEx/config/MoreUpgrades.cfg")
        self.assertIn(pkgs[1].full_name, out)
        self.assertIn(note, out)
        self.assertEqual(result.returncode, 0)
        with open(cfg, "rb") as f:
            self.assertEqual(f.read(), b"edited by the player")
        with open(cfg + ".pakwright-new", "rb") as f:
            self.assertEqual(f.read(), pkgs[1].placed["BepInEx/config/MoreUpgrades.cfg"])
        self.assertEqual(packages.read_tree(self.plugins(pkgs[1].full_name)),
                         {**pkgs[1].installed, "cache.json": b"saved"})

    def test_dropped_package_is_removed_and_the_players_own_folder_stays(self):
        pkgs = packages.sample_packages()
        self.serve(pkgs)
        self.expect_run(pkgs, {})
        own = self.plugins("Moj-WlasnyMod")
        os.makedirs(own)
        with open(os.path.join(own, "moj.dll"), "wb") as f:
            f.write(b"mine")
        dropped = pkgs.pop(2)
        self.serve(pkgs)
        self.expect_run(pkgs, {p.full_name: UNCHANGED for p in pkgs},
                        removed=[dropped.full_name])
        self.assertFalse(os.path.exists(self.plugins(dropped.full_name)))
        self.assertEqual(packages.read_tree(own), {"moj.dll": b"mine"})
        self.assert_installed(pkgs)
        # Removed once: the next run has nothing left to remove.
        self.expect_run(pkgs, {p.full_name: UNCHANGED for p in pkgs})

    def test_sha256_mismatch_fails_cleanly_and_keeps_the_old_content(self):
        pkgs = packages.sample_packages()
        self.serve(pkgs)
        self.expect_run(pkgs, {})
        old = pkgs[1]
        pkgs[1] = packages.mod_package("Zorro", "MoreUpgrades", "1.5.0")
        wrong = "AB" * 32
        checks = {p.full_name: {"sha256": hashlib.sha256(p.archive).hexdigest().upper(),
                                "size": len(p.archive)} for p in pkgs}
        checks[pkgs[1].full_name] = {"sha256": wrong}
        self.serve_checked(pkgs, checks)
        text = ("suma sha256 archiwum sie nie zgadza: oczekiwano %s, pobrano %s"
                % (wrong.lower(), hashlib.sha256(pkgs[1].archive).hexdigest()))
        outcomes = {p.full_name: UNCHANGED for p in pkgs}
        outcomes[pkgs[1].full_name] = text
        self.expect_run(pkgs, outcomes, code=2, advice=expected.TELL_ADMIN)
        self.assertEqual(self.archive_requests(), ["/files/%s.zip" % pkgs[1].full_name])
        self.assert_installed([old])
        self.assertEqual(sorted(os.listdir(os.path.join(self.game, "BepInEx", ".pakwright"))),
                         ["installed.json", "lock"])
        # With the right hash and size it installs.
        checks[pkgs[1].full_name] = {"sha256": hashlib.sha256(pkgs[1].archive).hexdigest(),
                                     "size": len(pkgs[1].archive)}
        self.serve_checked(pkgs, checks)
        outcomes[pkgs[1].full_name] = None
        self.expect_run(pkgs, outcomes)
        self.assert_installed(pkgs)


if __name__ == "__main__":
    unittest.main()
