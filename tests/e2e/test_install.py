"""Installing loader and mod packages with the build's install_probe
(natively, or the .exe under Wine): real downloads from a loopback HTTP
server, real archives, a game folder and a temporary folder whose paths hold
Polish letters."""

import io
import os
import shutil
import tempfile
import unittest
import zipfile

import packages
from cases import HostCase
from program import is_windows
from server import TestServer

METADATA = {"icon.png": b"png", "manifest.json": b"{}", "README.md": b"# r",
            "CHANGELOG.md": b"c"}


def zip_bytes(files, modes=None):
    """A ZIP archive holding `files` ({name: bytes}), folders made implicitly;
    `modes` gives some entries a Unix mode ({name: mode})."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time=(2025, 3, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            if modes and name in modes:
                info.create_system = 3
                info.external_attr = (0o100000 | modes[name]) << 16
            zf.writestr(info, files[name])
    return buf.getvalue()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class InstallTest(HostCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = TestServer(port=0)
        cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="pakwright-e2e-install-")
        self.game = self.path("gra zażółć gęślą jaźń")
        self.temp = self.path("tymczasowe źdźbło")
        os.makedirs(self.game)
        os.makedirs(self.temp)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def serve(self, name, files, modes=None):
        self.server.add("/files/" + name, body=zip_bytes(files, modes))
        return self.server.url("/files/" + name)

    def install(self, *args, game=None):
        """Runs the probe with its own temporary folder; returns its line."""
        temp = self.host.program_path(self.temp)
        env = {"TMP": temp, "TEMP": temp} if is_windows() else {"TMPDIR": temp}
        args = [args[0], self.host.program_path(game or self.game)] + list(args[1:])
        out = self.host.run("install_probe", args, env=env, timeout=120)
        self.assertFalse(out.timed_out, out)
        line = out.stdout.decode("utf-8").rstrip("\n")
        self.assertEqual(out.returncode, 0 if line == "OK" else 1, out)
        self.assertEqual(os.listdir(self.temp), [], "the temporary folder is left behind")
        return line

    def test_loader_package_lands_from_its_top_folder(self):
        with open(os.path.join(self.game, "REPO.exe"), "wb") as f:
            f.write(b"game")
        url = self.serve("loader.zip", {
            **METADATA,
            "BepInExPack/BepInEx/core/BepInEx.dll": b"core" * 1000,
            "BepInExPack/BepInEx/config/BepInEx.cfg": b"cfg",
            "BepInExPack/winhttp.dll": b"loader",
            "BepInExPack/doorstop_config.ini": b"ini",
            "BepInExPack/README.md": b"skipped too",
        })
        self.assertEqual(self.install("bepinex", url), "OK")
        tree = packages.read_tree(self.game)
        self.assertIn("BepInEx/.pakwright/installed.json", tree)
        del tree["BepInEx/.pakwright/installed.json"]
        self.assertEqual(tree, {
            "REPO.exe": b"game",
            "BepInEx/core/BepInEx.dll": b"core" * 1000,
            "BepInEx/config/BepInEx.cfg": b"cfg",
            "winhttp.dll": b"loader",
            "doorstop_config.ini": b"ini",
        })

    def test_mod_reinstall_replaces_its_plugin_folder(self):
        plugins = os.path.join(self.game, "BepInEx", "plugins")
        first = self.serve("mod-1.zip", {**METADATA, "plugins/Mod.dll": b"v1",
                                         "plugins/old.dll": b"gone later"})
        self.assertEqual(self.install("mod", first, "Autor-Mod"), "OK")
        second = self.serve("mod-2.zip", {**METADATA, "plugins/Mod.dll": b"v2",
                                          "plugins/sub/icon.png": b"skipped at depth",
                                          "plugins/sub/data.json": b"{}"})
        self.assertEqual(self.install("mod", second, "Autor-Mod"), "OK")
        self.assertEqual(packages.read_tree(os.path.join(plugins, "Autor-Mod")), {
            "Mod.dll": b"v2",
            "sub/data.json": b"{}",
        })

    def test_each_part_of_a_mod_archive_lands_where_the_loader_looks(self):
        shapes = {
            "root DLL": {"Mod.dll": b"m"},
            "plugins/": {"plugins/REPOLib.dll": b"r"},
            "BepInEx/plugins/X/": {"BepInEx/plugins/RepoXR/RepoXR.dll": b"x"},
            "patchers/": {"patchers/X.Preload.dll": b"p"},
            "BepInEx/patchers/X/": {"BepInEx/patchers/RepoXR/RepoXR.Preload.dll": b"p",
                                    "BepInEx/plugins/RepoXR/RepoXR.dll": b"x"},
            "config/": {"plugins/M.dll": b"m", "config/M.cfg": b"c"},
            "core/": {"core/Lib.dll": b"l", "monomod/M.mm.dll": b"mm"},
            "mixed": {"M.dll": b"m", "assets/bundle": b"b", "Plugins/Sub/S.dll": b"s",
                      "bepinex/Patchers/P.dll": b"p", "BepInEx/config/M.cfg": b"c"},
        }
        for shape, files in shapes.items():
            with self.subTest(shape=shape):
                shutil.rmtree(self.game)
                os.makedirs(self.game)
                url = self.serve("shape.zip", {**METADATA, **files})
                self.assertEqual(self.install("mod", url, "Autor-Mod"), "OK")
                tree = packages.read_tree(self.game)
                del tree["BepInEx/.pakwright/installed.json"]
                want = {packages.place_mod_entry("Autor-Mod", name): data
                        for name, data in files.items()}
                self.assertEqual(tree, want)

    def test_two_parts_at_one_path_fail_with_the_old_version_kept(self):
        old = self.serve("old.zip", {"Mod.dll": b"old"})
        self.assertEqual(self.install("mod", old, "Autor-Mod"), "OK")
        url = self.serve("clash.zip", {"Mod.dll": b"one", "plugins/Mod.dll": b"two"})
        self.assertEqual(self.install("mod", url, "Autor-Mod"),
                         'rozpakowywanie: pliki archiwum "Mod.dll" i "plugins/Mod.dll" '
                         "trafilyby w to samo miejsce")
        self.assertEqual(packages.read_tree(os.path.join(self.game, "BepInEx", "plugins")),
                         {"Autor-Mod/Mod.dll": b"old"})

    def test_installed_files_are_ordinary_whatever_the_archive_says(self):
        url = self.serve("modes.zip", {"ro.dll": b"r", "none.dll": b"n", "x.dll": b"x"},
                         modes={"ro.dll": 0o444, "none.dll": 0o000, "x.dll": 0o755})
        self.assertEqual(self.install("mod", url, "Autor-Mod"), "OK")
        folder = os.path.join(self.game, "BepInEx", "plugins", "Autor-Mod")
        for name in ("ro.dll", "none.dll", "x.dll"):
            mode = os.stat(os.path.join(folder, name)).st_mode & 0o777
            if is_windows():
                # Wine shows the read-only attribute as the missing write bits.
                self.assertTrue(mode & 0o200, (name, oct(mode)))
            else:
                self.assertEqual(mode, 0o666 & ~current_umask(), (name, oct(mode)))

    def test_failed_download_keeps_the_plugin_folder(self):
        kept = os.path.join(self.game, "BepInEx", "plugins", "Autor-Mod", "Mod.dll")
        os.makedirs(os.path.dirname(kept))
        with open(kept, "wb") as f:
            f.write(b"kept")
        self.server.add("/files/missing.zip", status=404)
        line = self.install("mod", self.server.url("/files/missing.zip"), "Autor-Mod")
        self.assertEqual(line, "pobieranie: HTTP 404")
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"kept")

    def test_unsafe_name_is_refused_before_any_download(self):
        url = self.serve("never.zip", {"x.dll": b"x"})
        before = len(self.server.requests_for("/files/never.zip"))
        os.makedirs(os.path.join(self.game, "BepInEx", "plugins", "Inny-Mod"))
        for name in ("...", "x.", "CON", "nul.txt", "a:b"):
            with self.subTest(name=name):
                line = self.install("mod", url, name)
                self.assertEqual(line, 'nieprawidlowa nazwa paczki: "%s"' % name)
        self.assertEqual(len(self.server.requests_for("/files/never.zip")), before)
        self.assertEqual(os.listdir(os.path.join(self.game, "BepInEx", "plugins")), ["Inny-Mod"])

    def test_paths_beyond_260_characters(self):
        game = self.path(*(["zażółć gęślą jaźń"] * 14))
        os.makedirs(game)
        self.assertGreater(len(self.host.program_path(game)), 260)
        url = self.serve("deep.zip", {**METADATA, "plugins/głęboko/Mod.dll": b"deep"})
        self.assertEqual(self.install("mod", url, "Autor-Mod", game=game), "OK")
        self.assertEqual(packages.read_tree(os.path.join(game, "BepInEx", "plugins", "Autor-Mod")),
                         {"głęboko/Mod.dll": b"deep"})


if __name__ == "__main__":
    unittest.main()
