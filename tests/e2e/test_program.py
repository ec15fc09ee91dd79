"""The whole program: catalogue, Steam library, installation, summary.

Runs the real program (natively, or the .exe under Wine) against a loopback
HTTPS mod server and a Steam installation laid out on disk, and checks the
exact console output, the exit code, the files in the game folder and that no
temporary folder is left behind.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import expected  # noqa: E402
import packages  # noqa: E402
from program import Host, is_windows, test_port  # noqa: E402
from server import TestServer  # noqa: E402
from testca import TestCA  # noqa: E402

HOST = "localhost:%d" % test_port()
BAD_NAME = "Haker-Zly/Mod"
REJECTED = "nieprawidlowa nazwa paczki: \"%s\"" % BAD_NAME



class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA()

    @classmethod
    def tearDownClass(cls):
        cls.ca.close()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="e2e-install-")
        self.host = Host()
        self.host.trust_ca(self.ca)
        self.server = TestServer(ca=self.ca, port=test_port())
        self.env = {}
        # The player's temporary folder and the game's library both hold
        # Polish letters.
        self.temp = os.path.join(self.work, "Tymczasowe żółć")
        os.makedirs(self.temp)
        library = os.path.join(self.work, "Biblioteka Gier Łódź")
        if is_windows():
            steam = os.path.join(self.host.prefix.c_drive(), "Program Files (x86)", "Steam")
            # Wine takes TEMP and TMP from the user's registry environment.
            temp_win = self.host.program_path(self.temp)
            for name in ("TEMP", "TMP"):
                self.host.prefix.reg_add("HKCU\\Environment", name, "REG_SZ", temp_win)
        else:
            home = os.path.join(self.work, "home")
            steam = os.path.join(home, ".steam", "steam")
            self.env.update({"HOME": home, "TMPDIR": self.temp, "PATH": "/usr/bin:/bin"})
        packages.make_steam_root(steam, game_folder_name="Inna Gra")
        # Windows drops a trailing dot from a name: there the folder on disk
        # is "R.E.P.O", which the first name tried ("R.E.P.O.") still finds.
        on_disk = "R.E.P.O" if is_windows() else "R.E.P.O."
        self.game = packages.make_steam_root(library, game_folder_name=on_disk)
        library_name = self.host.program_path(library)
        with open(os.path.join(steam, "steamapps", "libraryfolders.vdf"), "w",
                  encoding="utf-8", newline="\n") as f:
            f.write('"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n'
                    '\t"1"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n'
                    % (self.host.program_path(steam).replace("\\", "\\\\"),
                       library_name.replace("\\", "\\\\")))
        self.game_name = self.host.program_path(os.path.join(library, "steamapps", "common",
                                                             "R.E.P.O."))

    def tearDown(self):
        self.server.stop()
        self.host.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def serve(self, pkgs, extra_entries=()):
        catalogue = packages.catalogue_json(pkgs, self.server.url("/files/"))
        if extra_entries:
            import json
            doc = json.loads(catalogue)
            doc["mods"].extend(extra_entries)
            catalogue = json.dumps(doc).encode()
        self.server.add("/api/mods", body=catalogue, headers={"Content-Type": "application/json"})
        for p in pkgs:
            self.server.add("/files/%s.zip" % p.full_name, body=p.archive,
                            headers={"Content-Type": "application/zip"})

    def run_installer(self):
        os.utime(self.temp, ns=(0, 0))
        result = self.host.run("pakwright_testhost", stdin=b"\n", env=self.env, timeout=240)
        self.assertFalse(result.timed_out, result)
        # The installations made their temporary folders here, and removed them.
        self.assertNotEqual(os.stat(self.temp).st_mtime_ns, 0)
        self.assertEqual(os.listdir(self.temp), [])
        return result

    def installation(self, lines):
        # The Linux build installs into a Steam library whose game never ran
        # under Proton: it names the launch option.
        return expected.installation(self.game_name, lines,
                                     proton_launch_option_line=not is_windows())

    def plugins(self, name=""):
        return os.path.join(self.game, "BepInEx", "plugins", name)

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
        want = expected.run_start(HOST, len(lines)) + self.installation(lines)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, 0)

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


if __name__ == "__main__":
    unittest.main()
