"""Finding Steam and the game on a machine laid out on disk, through
steam_probe: natively (HOME pointed at a scratch folder, a `reg` script of
our own on PATH) and under Wine (the prefix's real reg.exe and its real
C:\\Program Files (x86)\\Steam)."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import expected
import packages
import program
import wine
from cases import ServerCase

WOW_KEY = "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam"
HKLM_KEY = "HKLM\\SOFTWARE\\Valve\\Steam"
HKCU_KEY = "HKCU\\SOFTWARE\\Valve\\Steam"
STEAM_PATH_KEY = "HKCU\\Software\\Valve\\Steam"


def parse_probe(result):
    """The Steam folders and the game folder that steam_probe printed."""
    steam, game = [], None
    for line in result.stdout.decode("utf-8").split("\n"):
        if line.startswith("steam: "):
            steam.append(line[len("steam: "):])
        elif line.startswith("game: "):
            game = line[len("game: "):]
    return steam, game


def write_library_folders(steam_dir, libraries):
    """A libraryfolders.vdf naming `libraries`, backslashes doubled."""
    body = '"libraryfolders"\n{\n'
    for i, lib in enumerate(libraries):
        body += '\t"%d"\n\t{\n\t\t"path"\t\t"%s"\n\t\t"label"\t\t""\n\t}\n' % (
            i, lib.replace("\\", "\\\\"))
    os.makedirs(os.path.join(steam_dir, "steamapps"), exist_ok=True)
    with open(os.path.join(steam_dir, "steamapps", "libraryfolders.vdf"), "w",
              newline="\n") as f:
        f.write(body + "}\n")


class ScratchTest(unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="pw-e2e-steam-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)


@unittest.skipIf(program.is_windows(), "native build only")
class NativeSteamTest(ScratchTest):
    def setUp(self):
        super().setUp()
        self.home = self.path("home")
        self.bin = self.path("bin")
        os.makedirs(self.home)
        os.makedirs(self.bin)
        self.host = program.Host()
        self.addCleanup(self.host.close)

    def fake_reg(self, values):
        """A `reg` on PATH answering like Windows' for the (key, value name)
        pairs in `values` (a bare key stands for its "InstallPath"; exit 1
        for others), logging its arguments and writing to standard error,
        which must not reach the probe's output."""
        values = {k if isinstance(k, tuple) else (k, "InstallPath"): v for k, v in values.items()}
        cases = "".join(
            "  '%s|%s') printf '\\r\\n%s\\r\\n    %s    REG_SZ    %s\\r\\n\\r\\n';"
            " exit 0;;\n" % (key, name, key.replace("\\", "\\\\"), name, value)
            for (key, name), value in values.items())
        script = ("#!/bin/sh\nfor a in \"$@\"; do printf '%%s|' \"$a\"; done >> '%s'\n"
                  "echo >> '%s'\necho 'reg: chatter on stderr' >&2\ncase \"$2|$4\" in\n%s"
                  "esac\necho 'ERROR: The system was unable to find the specified registry key"
                  " or value.'\nexit 1\n") % (self.path("reg.log"), self.path("reg.log"), cases)
        reg = os.path.join(self.bin, "reg")
        with open(reg, "w") as f:
            f.write(script)
        os.chmod(reg, stat.S_IRWXU)

    def probe(self, path=None, cwd=None):
        env = {"HOME": self.home, "PATH": path or (self.bin + ":/usr/bin:/bin")}
        result = self.host.run("steam_probe", env=env, cwd=cwd, timeout=60)
        self.assertEqual(result.returncode, 0, result)
        return parse_probe(result)

    def test_registry_first_then_candidates(self):
        local = os.path.join(self.home, ".local", "share", "Steam")
        game = packages.make_steam_root(local)
        flatpak = os.path.join(self.home, ".var", "app", "com.valvesoftware.Steam", ".local",
                               "share", "Steam")
        os.makedirs(flatpak)
        reg_steam = self.path("RegSteam")
        os.makedirs(reg_steam)
        user_steam = self.path("UserSteam")
        os.makedirs(user_steam)
        # The same folder under two keys, a value naming no folder, and the
        # user's SteamPath last.
        self.fake_reg({WOW_KEY: reg_steam, HKLM_KEY: reg_steam, HKCU_KEY: self.path("gone"),
                       (STEAM_PATH_KEY, "SteamPath"): user_steam})
        steam, found = self.probe()
        self.assertEqual(steam, [reg_steam, user_steam, local, flatpak])
        self.assertEqual(found, game)
        # The probe lists the Steam folders, then searches (listing them again).
        with open(self.path("reg.log")) as f:
            self.assertEqual(f.read().splitlines(), 2 * [
                "query|%s|/v|InstallPath|" % WOW_KEY,
                "query|%s|/v|InstallPath|" % HKLM_KEY,
                "query|%s|/v|InstallPath|" % HKCU_KEY,
                "query|%s|/v|SteamPath|" % STEAM_PATH_KEY,
            ])

    def test_manifest_route_and_library_file(self):
        steam_dir = os.path.join(self.home, ".steam", "steam")
        os.makedirs(os.path.join(steam_dir, "steamapps", "common"))
        library = self.path("Gry", "SteamLibrary")
        game = packages.make_steam_root(library, manifest=True)
        write_library_folders(steam_dir, [steam_dir, self.path("missing"), library + "/"])
        self.fake_reg({})
        steam, found = self.probe()
        self.assertEqual(steam, [steam_dir])
        self.assertEqual(found, game)
        self.assertTrue(found.endswith("/steamapps/common/REPO Game"), found)

    def test_nothing_found(self):
        # No reg at all, and a `reg` in the current directory is no source.
        self.fake_reg({WOW_KEY: self.tmp})
        steam, found = self.probe(path="/usr/bin:/bin", cwd=self.bin)
        self.assertEqual((steam, found), ([], ""))
        # A relative PATH entry holding the tool fails the query.
        steam, found = self.probe(path="bin:/usr/bin:/bin", cwd=self.tmp)
        self.assertEqual((steam, found), ([], ""))


@unittest.skipUnless(program.is_windows(), "Windows build under Wine only")
class WineSteamTest(ScratchTest):
    def setUp(self):
        super().setUp()
        self.host = program.Host()
        self.addCleanup(self.host.close)
        self.prefix = self.host.prefix

    def probe(self, cwd=None):
        result = self.host.run("steam_probe", cwd=cwd, timeout=120)
        self.assertEqual(result.returncode, 0, result)
        return parse_probe(result)

    def test_program_files_candidate_without_registry(self):
        steam_dir = os.path.join(self.prefix.c_drive(), "Program Files (x86)", "Steam")
        # Not "R.E.P.O.": Windows drops a trailing dot from a path, so a folder
        # made under Linux with one is out of reach of Windows programs.
        packages.make_steam_root(steam_dir, game_folder_name="REPO")
        steam, found = self.probe()
        self.assertEqual(steam, ["C:\\Program Files (x86)\\Steam"])
        self.assertEqual(found, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\REPO")

    def test_registry_values_through_real_reg(self):
        packages.make_steam_root(os.path.join(self.prefix.c_drive(), "Program Files (x86)",
                                              "Steam"), game_folder_name="Other")
        other = self.path("Dysk D", "Steam")
        packages.make_steam_root(other, manifest=True)
        other_win = self.host.program_path(other)
        self.prefix.reg_add(WOW_KEY, "InstallPath", "REG_SZ", other_win)
        self.prefix.reg_add(HKLM_KEY, "InstallPath", "REG_SZ", other_win)
        # The candidate spelled in small letters: one entry, the registry's.
        self.prefix.reg_add(HKCU_KEY, "InstallPath", "REG_SZ", "c:\\program files (x86)\\steam")
        steam, found = self.probe()
        self.assertEqual(steam, [other_win, "c:\\program files (x86)\\steam"])
        self.assertEqual(found, other_win + "\\steamapps\\common\\REPO Game")

        # A reg.bat planted in the current directory stops every query; the
        # fixed candidate is still found.
        planted = self.path("Pobrane")
        os.makedirs(planted)
        with open(os.path.join(planted, "reg.bat"), "w", newline="\r\n") as f:
            f.write("@echo off\necho     InstallPath    REG_SZ    %s\n" % other_win)
        steam, found = self.probe(cwd=planted)
        self.assertEqual(steam, ["C:\\Program Files (x86)\\Steam"])
        self.assertEqual(found, "")


def polish_locale(folder):
    """The environment for a Polish Windows under Wine: the pl_PL.UTF-8
    locale, compiled into `folder` (Debian ships only its source), under
    which Wine's console tools write code page 852. None when it cannot be
    made."""
    made = subprocess.run(["localedef", "-i", "pl_PL", "-f", "UTF-8",
                           os.path.join(folder, "pl_PL.UTF-8")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if made.returncode != 0:
        return None
    return {"LOCPATH": folder, "LANG": "pl_PL.UTF-8", "LC_ALL": "pl_PL.UTF-8"}


@unittest.skipUnless(program.is_windows(), "Windows build under Wine only")
class PolishWineSteamTest(ScratchTest):
    """`reg` writes a Polish system's registry values in code page 852: a
    Steam folder with Polish letters must still be found."""

    @classmethod
    def setUpClass(cls):
        cls.locale_dir = tempfile.mkdtemp(prefix="pw-e2e-locale-")
        cls.polish = polish_locale(cls.locale_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locale_dir, True)

    def setUp(self):
        super().setUp()
        if self.polish is None:
            self.skipTest("localedef could not make pl_PL.UTF-8 (package locales missing)")
        self.host = program.Host()
        self.addCleanup(self.host.close)
        self.prefix = self.host.prefix

    def test_steam_path_in_code_page_852(self):
        steam_dir = os.path.join(self.prefix.c_drive(), "Gry", "Steam \u0141\u00f3d\u017a")
        packages.make_steam_root(steam_dir, game_folder_name="REPO")
        # Steam keeps SteamPath with forward slashes.
        self.prefix.reg_add(STEAM_PATH_KEY, "SteamPath", "REG_SZ",
                            "C:/Gry/Steam \u0141\u00f3d\u017a")
        raw = self.prefix.run([wine.WINE, "reg", "query", STEAM_PATH_KEY, "/v", "SteamPath"],
                              env=self.polish, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        self.assertIn(b"Steam \x9d\xa2d\xab", raw.stdout)  # the letters in code page 852
        result = self.host.run("steam_probe", env=self.polish, timeout=120)
        self.assertEqual(result.returncode, 0, result)
        steam, found = parse_probe(result)
        self.assertEqual(steam, ["C:/Gry/Steam \u0141\u00f3d\u017a"])
        self.assertEqual(found, "C:\\Gry\\Steam \u0141\u00f3d\u017a\\steamapps\\common\\REPO")


class FullRunTest(ScratchTest, ServerCase):
    """The whole program finds the game through Steam and installs into it
    without asking for the folder."""

    host_per_test = True
    mod_server = "test"

    def setUp(self):
        super().setUp()
        self.packages = [packages.loader_package(), packages.mod_package("Zorro", "MoreUpgrades",
                                                                          "1.4.2")]
        self.server.add("/api/mods", body=packages.catalogue_json(
            self.packages, self.server.url("/pkg/")), headers={"Content-Type": "application/json"})
        for p in self.packages:
            self.server.add("/pkg/%s.zip" % p.full_name, body=p.archive)

    def run_installer(self, env=None):
        out = self.host.run("pakwright_testhost", stdin=b"\n", env=env, timeout=180)
        self.assertFalse(out.timed_out, out)
        self.assertEqual(out.returncode, 0, out)
        return out

    def assert_installed(self, out, game, game_as_shown):
        step2 = b"\x1b[96m\x1b[1m  [2/4] Szukam folderu gry R.E.P.O....\x1b[0m\n"
        found = b"\x1b[92m  [OK] Folder gry: " + game_as_shown.encode() + b"\x1b[0m\n\n"
        self.assertIn(step2 + found, out.stdout)
        self.assertNotIn(b"Podaj sciezke", out.stdout)
        loader, mod = self.packages
        for rel, data in loader.installed.items():
            with open(os.path.join(game, *rel.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, rel)
        plugin = os.path.join(game, "BepInEx", "plugins", mod.full_name)
        for rel, data in mod.installed.items():
            with open(os.path.join(plugin, *rel.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, rel)

    @unittest.skipIf(program.is_windows(), "native build only")
    def test_native_manifest_route(self):
        home = self.path("home")
        game = packages.make_steam_root(os.path.join(home, ".local", "share", "Steam"),
                                        manifest=True)
        out = self.run_installer(env={"HOME": home, "PATH": "/usr/bin:/bin"})
        self.assert_installed(out, game, game)

    @unittest.skipIf(program.is_windows(), "native build only")
    def test_native_proton_prefix_prefers_the_loaders_winhttp(self):
        home = self.path("home")
        steam_dir = os.path.join(home, ".local", "share", "Steam")
        game = packages.make_steam_root(steam_dir, game_folder_name="REPO")
        env = {"HOME": home, "PATH": "/usr/bin:/bin"}
        launch_option = expected.proton_launch_option().encode()

        # The game never ran: no prefix, so the player is told the option.
        out = self.run_installer(env=env)
        self.assertIn(b" OK\x1b[0m\n" + launch_option + b"\n\x1b[96m\x1b[1m  [4/4]", out.stdout)

        prefix = os.path.join(steam_dir, "steamapps", "compatdata", "3241660", "pfx")
        os.makedirs(prefix)
        user_reg = os.path.join(prefix, "user.reg")
        head = (b"WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
                b"\n#arch=win64\n\n[Software\\\\Wine\\\\DllOverrides] 1734170000\n"
                b"#time=1db4e1f2a3b4c5d\n")
        tail = b"\"d3d11\"=\"native\"\n\n[Software\\\\Wine\\\\Drivers] 1734170000\n\"Audio\"=\"pulse\"\n"
        with open(user_reg, "wb") as f:
            f.write(head + tail)
        os.chmod(user_reg, 0o600)
        out = self.run_installer(env=env)
        self.assertNotIn(b"Proton", out.stdout)
        with open(user_reg, "rb") as f:
            self.assertEqual(f.read(), head + b'"winhttp"="native,builtin"\n' + tail)
        self.assertEqual(stat.S_IMODE(os.stat(user_reg).st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(prefix)), ["user.reg"])
        self.assert_installed(out, game, game)

    @unittest.skipUnless(program.is_windows(), "Windows build under Wine only")
    def test_wine_registry_route(self):
        packages.make_steam_root(os.path.join(self.host.prefix.c_drive(), "Program Files (x86)",
                                              "Steam"), game_folder_name="Other")
        steam_dir = self.path("Biblioteka Steam")
        game = packages.make_steam_root(steam_dir, game_folder_name="REPO")
        steam_win = self.host.program_path(steam_dir)
        self.host.prefix.reg_add(HKCU_KEY, "InstallPath", "REG_SZ", steam_win)
        out = self.run_installer()
        self.assert_installed(out, game, steam_win + "\\steamapps\\common\\REPO")


if __name__ == "__main__":
    unittest.main()
