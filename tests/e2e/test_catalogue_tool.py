"""The admin's tool end to end: pakwright-catalogue (natively, or the .exe
under Wine) builds a catalogue from a folder of archives, the loopback HTTPS
mod server publishes it as static files, the tool checks what is published
(and finds what is broken), and the real installer installs all of it."""

import glob
import hashlib
import io
import json
import os
import re
import signal
import subprocess
import time
import unittest
import zipfile

import expected
import packages
from cases import HOST, ProgramCase
from pe import OBJDUMP, RT_MANIFEST, SYSTEM_DLLS, PeFile
from program import build_dir, is_windows, program_path, project_version
from terminal import Terminal

TOOL = "pakwright-catalogue"
# The archives' modification time, which the catalogue's updatedAt shows.
MTIME = 1_796_126_400  # 2026-12-01T12:00:00Z
OWNER = "Kowal"


def manifest_named_archive():
    """An archive whose file name says nothing: its name, version and
    description come from its manifest.json (with a byte order mark, as
    some tools write it)."""
    manifest = {"name": "Latarka", "version_number": "1.2.0",
                "description": "Latarka dla R.E.P.O. – mocniejsza"}
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("manifest.json", b"\xef\xbb\xbf" + json.dumps(manifest).encode())
        zf.writestr("icon.png", packages.blob("latarka-icon", 64))
        zf.writestr("plugins/Latarka/Latarka.dll", packages.blob("latarka", 9000))
    return buf.getvalue()


def windows_installer():
    """A real pakwright.exe: this build's, or the Windows build's beside a
    Linux build; None when there is none."""
    if is_windows():
        return program_path("pakwright")
    beside = os.path.join(build_dir(), "..", "windows", "pakwright.exe")
    return beside if os.path.exists(beside) else None


class CatalogueToolTest(ProgramCase):
    def setUp(self):
        super().setUp()
        self.archives = os.path.join(self.work, "archiwa")
        os.makedirs(self.archives)
        self.pkgs = packages.sample_packages()
        self.files = {}  # file name: bytes
        for p in self.pkgs:
            self.files["%s-%s.zip" % (p.full_name, p.version)] = p.archive
        self.files["latarka (nowa).zip"] = manifest_named_archive()
        for name, data in self.files.items():
            path = os.path.join(self.archives, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (MTIME, MTIME))
        self.base_url = self.server.url("/pliki/")

    def tool(self, *args, program=TOOL):
        out = self.host.run(program, list(args), env=self.env, timeout=180)
        self.assertFalse(out.timed_out, out)
        return out

    def expected_document(self):
        """The catalogue as the tool must write it, byte for byte."""
        def entry(full_name, name, owner, version, file_name, description=None):
            data = self.files[file_name]
            fields = [("fullName", full_name), ("name", name), ("owner", owner),
                      ("version", version),
                      ("downloadUrl", self.base_url + file_name.replace(" ", "%20"))]
            if description:
                fields.append(("description", description))
            fields.append(("sha256", hashlib.sha256(data).hexdigest()))
            text = ", ".join("%s: %s" % (json.dumps(k), json.dumps(v, ensure_ascii=False))
                             for k, v in fields)
            return "{" + text + ", \"size\": %d}" % len(data)

        loader, mods = self.pkgs[0], self.pkgs[1:]
        entries = [entry(loader.full_name, "BepInExPack", "BepInEx", loader.version,
                         "%s-%s.zip" % (loader.full_name, loader.version))]
        mod_entries = [(OWNER + "-Latarka", entry(OWNER + "-Latarka", "Latarka", OWNER, "1.2.0",
                                                  "latarka (nowa).zip",
                                                  "Latarka dla R.E.P.O. – mocniejsza"))]
        for p in mods:
            owner, _, name = p.full_name.partition("-")
            mod_entries.append((p.full_name, entry(p.full_name, name, owner, p.version,
                                                   "%s-%s.zip" % (p.full_name, p.version))))
        entries += [text for _, text in sorted(mod_entries, key=lambda e: e[0].encode())]
        return ("{\n  \"mods\": [\n    " + ",\n    ".join(entries) + "\n  ],\n"
                "  \"updatedAt\": \"2026-12-01T12:00:00Z\"\n}\n").encode("utf-8")

    def publish(self, document, files):
        """Serves the catalogue and the archives as static files."""
        self.server.add("/api/mods", body=document, headers={"Content-Type": "application/json"})
        for name, data in files.items():
            self.server.add("/pliki/" + name, body=data,
                            headers={"Content-Type": "application/zip"})

    def test_build_publish_check_and_install(self):
        out_path = os.path.join(self.work, "api-mods.json")
        built = self.tool("build", self.host.program_path(self.archives), "--base-url",
                          self.base_url, "--owner", OWNER, "-o", self.host.program_path(out_path),
                          "--strict")
        self.assertEqual(built.returncode, 0, built)
        self.assertEqual(built.stdout, b"")
        self.assertIn(b"Archiwow: 5, paczek na liscie: 5, archiwow z problemami: 0.",
                      built.stderr)
        with open(out_path, "rb") as f:
            document = f.read()
        self.assertEqual(document, self.expected_document())
        self.assertFalse(os.path.exists(out_path + ".new"))
        # Without -o the same document goes to standard output.
        again = self.tool("build", self.host.program_path(self.archives), "--base-url",
                          self.base_url, "--owner", OWNER)
        self.assertEqual(again.returncode, 0, again)
        self.assertEqual(again.stdout, document)

        self.publish(document, {name.replace(" ", "%20"): data
                                for name, data in self.files.items()})
        checked = self.tool("check", HOST)
        names = [(e["fullName"], e["version"]) for e in json.loads(document)["mods"]]
        self.assertEqual(checked.stdout.decode("utf-8"), "".join(
            ["Lista modow: https://%s/api/mods\n" % HOST]
            + ["  [OK] %s %s\n" % n for n in names]
            + ["Paczek: 5, bez problemow: 5, z problemami: 0.\n"]), checked)
        self.assertEqual(checked.returncode, 0)
        self.assertEqual(os.listdir(self.temp), [], "the downloads' folder is left behind")

        # The player's installer takes what was built.
        result = self.run_installer()
        lines = [(n, v, "BepInEx" if i == 0 else "%d/%d" % (i, len(names) - 1), None)
                 for i, (n, v) in enumerate(names)]
        want = expected.run_start(HOST, len(lines)) + self.installation(lines)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, 0)
        tree = packages.read_tree(self.game)
        for rel, data in self.pkgs[0].installed.items():
            self.assertEqual(tree.get(rel), data, rel)
        for p in self.pkgs[1:]:
            self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed)
        self.assertEqual(packages.read_tree(self.plugins(OWNER + "-Latarka")),
                         {"Latarka/Latarka.dll": packages.blob("latarka", 9000)})

    def test_check_finds_a_changed_a_missing_and_a_broken_archive(self):
        built = self.tool("build", self.host.program_path(self.archives), "--base-url",
                          self.base_url, "--owner", OWNER)
        self.assertEqual(built.returncode, 0, built)
        document = built.stdout
        files = {name.replace(" ", "%20"): data for name, data in self.files.items()}
        loader, zorro, kowal, nyx = ("%s-%s.zip" % (p.full_name, p.version) for p in self.pkgs)
        files[zorro] = files[zorro][:-10] + b"0123456789"  # same size, other bytes
        del files[kowal]
        files[nyx] = b"<html>Not found</html>"
        self.publish(document, files)
        self.server.add("/pliki/" + kowal, status=404)

        # The build for the test server has it as its default host.
        checked = self.tool("check", program=TOOL + "_testhost")
        self.assertEqual(checked.returncode, 1, checked)
        lines = checked.stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), 7, lines)
        self.assertEqual(lines[1], "  [OK] BepInEx-BepInExPack 5.4.2100")
        self.assertEqual(lines[2], "  [OK] Kowal-Latarka 1.2.0")
        self.assertEqual(lines[3], "  [BLAD] Kowal-ZakladkiSklepu 0.9.0: pobieranie: HTTP 404")
        self.assertTrue(lines[4].startswith(
            "  [BLAD] Nyx-ReviveAll 2.0.1: rozmiar archiwum sie nie zgadza: oczekiwano "),
            lines[4])
        self.assertIn("; zip ", lines[4])
        self.assertTrue(lines[5].startswith(
            "  [BLAD] Zorro-MoreUpgrades 1.4.2: suma sha256 archiwum sie nie zgadza: "), lines[5])
        self.assertEqual(lines[6], "Paczek: 5, bez problemow: 2, z problemami: 3.")
        self.assertEqual(os.listdir(self.temp), [], "the downloads' folder is left behind")

    def test_ctrl_c_during_a_check_removes_its_downloads(self):
        built = self.tool("build", self.host.program_path(self.archives), "--base-url",
                          self.base_url, "--owner", OWNER)
        self.assertEqual(built.returncode, 0, built)
        self.publish(built.stdout, {name.replace(" ", "%20"): data
                                    for name, data in self.files.items()})
        loader = "%s-%s.zip" % (self.pkgs[0].full_name, self.pkgs[0].version)
        self.server.add_stalled("/pliki/" + loader, first=b"PK",
                                length=len(self.files[loader]))
        env = self.host.env(dict(self.env, LANG="C.UTF-8", TERM="xterm"))
        terminal = Terminal(self.host.command(TOOL, ["check", HOST]), env, raw=is_windows())
        self.addCleanup(terminal.close)
        # The loader comes first: the check waits for it while its file is open.
        stalled = os.path.join(self.temp, "*", "dl-0", "archive.zip")
        deadline = time.monotonic() + 60
        while not glob.glob(stalled) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(glob.glob(stalled), terminal.output)
        os.killpg(terminal.pid, signal.SIGINT)
        self.assertEqual(terminal.wait(), 130, terminal.output)
        self.assertNotIn(b"[OK]", terminal.output)
        # The interrupt ends the stalled transfer first, which closes its
        # file: a file still open would keep its folder on Windows.
        self.assertEqual(os.listdir(self.temp), [], "the downloads' folder is left behind")

    def test_strict_build_refuses_a_bad_folder_and_writes_nothing(self):
        with open(os.path.join(self.archives, "Zly-Mod-1.0.0.zip"), "wb") as f:
            f.write(packages.Package("Zly-Mod", "1.0.0", {
                "BepInEx/plugins/Zly.dll": b"dll", "config/Zly.dll": b"dll",
                "../poza.dll": b"x"}).archive)
        out_path = os.path.join(self.work, "api-mods.json")
        built = self.tool("build", self.host.program_path(self.archives), "--base-url",
                          self.base_url, "-o", self.host.program_path(out_path), "--strict")
        self.assertEqual(built.returncode, 1, built)
        self.assertFalse(os.path.exists(out_path))
        report = built.stderr.decode("utf-8")
        self.assertIn("  [BLAD] Zly-Mod-1.0.0.zip: wpis archiwum zostanie pominiety przy "
                      "rozpakowywaniu: \"../poza.dll\"\n", report)
        # A leading BepInEx folder is placed by part; a DLL in config/ is not loaded.
        self.assertNotIn("folder BepInEx", report)
        self.assertIn("  [BLAD] Zly-Mod-1.0.0.zip: biblioteka w folderze config archiwum: "
                      "\"config/Zly.dll\"", report)
        self.assertIn("  [BLAD] latarka (nowa).zip: nazwa pliku nie ma postaci", report)
        self.assertIn("Nie zapisano listy modow", report)

        usage = self.tool("build", self.host.program_path(self.archives))
        self.assertEqual(usage.returncode, 2, usage)
        self.assertIn(b"Uzycie:", usage.stderr)


    def test_build_warns_of_dependencies_the_pack_lacks(self):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as zf:
            zf.writestr("manifest.json", json.dumps({"dependencies": [
                "BepInEx-BepInExPack-5.4.2100", "Zehs-REPOLib-2.1.0",
                "%s-%s" % (self.pkgs[1].full_name, "99.0.0")]}))
            zf.writestr("Potrzebuje.dll", b"dll")
        with open(os.path.join(self.archives, "Zehs-Potrzebuje-1.0.0.zip"), "wb") as f:
            f.write(buf.getvalue())
        built = self.tool("build", self.host.program_path(self.archives), "--base-url",
                          self.base_url, "--owner", OWNER)
        self.assertEqual(built.returncode, 0, built)
        report = built.stderr.decode("utf-8")
        self.assertIn("  [UWAGA] Zehs-Potrzebuje-1.0.0.zip: zaleznosc Zehs-REPOLib-2.1.0: nie ma "
                      "jej wsrod paczek\n", report)
        self.assertIn("  [UWAGA] Zehs-Potrzebuje-1.0.0.zip: zaleznosc %s-99.0.0: wsrod paczek "
                      "jest tylko starsza wersja %s\n"
                      % (self.pkgs[1].full_name, self.pkgs[1].version), report)
        self.assertNotIn("BepInExPack-5.4.2100:", report)

    def test_build_with_the_installer_names_its_version_and_sha256(self):
        exe = windows_installer()
        if exe is None:
            self.skipTest("needs a pakwright.exe from the Windows build")
        with open(exe, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        version = "%d.%d.%d" % project_version()[:3]
        url = "https://mods.example.com/pobierz/pakwright.exe"
        built = self.tool("build", self.host.program_path(self.archives), "--base-url",
                          self.base_url, "--owner", OWNER, "--installer",
                          self.host.program_path(exe), "--installer-url", url)
        self.assertEqual(built.returncode, 0, built)
        self.assertIn(("Instalator: wersja %s, sha256 %s\n" % (version, digest)).encode(),
                      built.stderr)
        document = json.loads(built.stdout)
        self.assertEqual(document["installer"],
                         {"version": version, "downloadUrl": url, "sha256": digest})
        self.assertTrue(built.stdout.endswith(
            b'"installer": {"version": "%s", "downloadUrl": "%s", "sha256": "%s"}\n}\n'
            % (version.encode(), url.encode(), digest.encode())))


@unittest.skipUnless(is_windows(), "checks the Windows build")
class WindowsToolTest(unittest.TestCase):
    def test_static_stripped_console_program_with_the_manifest(self):
        path = program_path(TOOL)
        with open(path, "rb") as f:
            pe = PeFile(f.read())
        self.assertEqual((pe.machine, pe.subsystem), (0x8664, 3))
        self.assertEqual((pe.symbol_table, pe.symbols), (0, 0))
        self.assertRegex(pe.resource(RT_MANIFEST).decode("utf-8"),
                         r"<longPathAware[^>]*>true</longPathAware>")
        if OBJDUMP:
            out = subprocess.run([OBJDUMP, "-p", path], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
            dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", out)}
            self.assertEqual(dlls - SYSTEM_DLLS, set())


if __name__ == "__main__":
    unittest.main()
