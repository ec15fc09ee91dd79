"""Base cases for the end-to-end suites: where the programs run, the mod
server they ask, and the player's folders.

    class MyTest(HostCase):            # self.host: one Host for the class
        host_per_test = True           # or a fresh one (a fresh Wine prefix) per test

    class MyTest(ServerCase):          # also self.ca, trusted by the host, and
        mod_server = "test"            # self.server on the test port, per class
                                       # or per test (None: no mod server)
        def setUp(self):
            super().setUp()
            self.make_sandbox("e2e-my-")   # self.work, self.temp, self.env

ProgramCase is the whole player's machine: a Steam library with the game,
a temporary folder and a mod server, for suites that run the installer.
"""

import json
import os
import shutil
import tempfile
import unittest

import expected
import packages
from program import Host, is_windows, test_port
from server import TestServer
from testca import TestCA

# The mod server that pakwright_testhost asks, as the program names it.
HOST = "localhost:%d" % test_port()


class HostCase(unittest.TestCase):
    """A Host (`host`) for the class, or with `host_per_test` for each test:
    under Wine each Host is a fresh prefix, which a test that changes the
    prefix must not hand on to the next."""

    host_per_test = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not cls.host_per_test:
            cls.host = Host()
            cls.addClassCleanup(cls.host.close)

    def setUp(self):
        super().setUp()
        if self.host_per_test:
            self.host = Host()
            self.addCleanup(self.host.close)

    def make_sandbox(self, prefix, temp_name="temp"):
        """A scratch folder for this test (`work`, removed after it) holding
        the player's temporary folder (`temp`): under Wine TEMP and TMP in the
        user's registry environment; natively TMPDIR and a home of its own
        (`home`) in `env`, which the test passes to each run."""
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.temp = os.path.join(self.work, temp_name)
        os.makedirs(self.temp)
        self.env = {}
        if is_windows():
            # Wine takes TEMP and TMP from the user's registry environment.
            temp_win = self.host.program_path(self.temp)
            for name in ("TEMP", "TMP"):
                self.host.prefix.reg_add("HKCU\\Environment", name, "REG_SZ", temp_win)
        else:
            self.home = os.path.join(self.work, "home")
            os.makedirs(self.home)
            self.env.update({"HOME": self.home, "TMPDIR": self.temp})


class ServerCase(HostCase):
    """HostCase with a test CA (`ca`, its server certificate naming
    `ca_hosts`) that the host trusts, and the loopback HTTPS mod server
    (`server`) on the test port: `mod_server` "class" starts one for the
    class, "test" one for each test, None none."""

    ca_hosts = ("localhost",)
    mod_server = "class"

    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA(hosts=cls.ca_hosts)
        cls.addClassCleanup(cls.ca.close)
        super().setUpClass()
        if not cls.host_per_test:
            cls.host.trust_ca(cls.ca)
        if cls.mod_server == "class":
            cls.server = TestServer(ca=cls.ca, port=test_port())
            cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        super().setUp()
        if self.host_per_test:
            self.host.trust_ca(self.ca)
        if self.mod_server == "test":
            self.server = self.start_server()

    def start_server(self, ca=None):
        """A mod server on the test port with the certificate of `ca` (a
        TestCA or what its certificate_for returns; the case's CA when
        None), stopped after the test."""
        server = TestServer(ca=ca or self.ca, port=test_port())
        self.addCleanup(server.stop)
        return server


class ProgramCase(ServerCase):
    """A Steam library with the game, a temporary folder and a mod server."""

    host_per_test = True
    mod_server = "test"

    def setUp(self):
        super().setUp()
        # The player's temporary folder and the game's library both hold
        # Polish letters.
        self.make_sandbox("e2e-install-", "Tymczasowe żółć")
        library = os.path.join(self.work, "Biblioteka Gier Łódź")
        if is_windows():
            steam = os.path.join(self.host.prefix.c_drive(), "Program Files (x86)", "Steam")
        else:
            steam = os.path.join(self.home, ".steam", "steam")
            self.env["PATH"] = "/usr/bin:/bin"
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
        # The support log's folder holds Polish letters too.
        self.log_file, self.log_name = self.host.use_log_folder(
            os.path.join(self.work, "Dane Łódź"))

    def serve(self, pkgs, extra_entries=()):
        catalogue = packages.catalogue_json(pkgs, self.server.url("/files/"))
        if extra_entries:
            doc = json.loads(catalogue)
            doc["mods"].extend(extra_entries)
            catalogue = json.dumps(doc).encode()
        self.server.add("/api/mods", body=catalogue, headers={"Content-Type": "application/json"})
        for p in pkgs:
            self.server.add("/files/%s.zip" % p.full_name, body=p.archive,
                            headers={"Content-Type": "application/zip"})

    def run_installer(self, program="pakwright_testhost", downloads=True):
        os.utime(self.temp, ns=(0, 0))
        result = self.host.run(program, stdin=b"\n", env=self.env, timeout=240)
        self.assertFalse(result.timed_out, result)
        # Archives download on the game's volume: the system's temporary
        # folder is never written to, whether anything downloads or not.
        del downloads
        self.assertEqual(os.stat(self.temp).st_mtime_ns, 0)
        self.assertEqual(os.listdir(self.temp), [])
        return result

    def installation(self, lines, advice=expected.CLOSE_GAME):
        # The Linux build installs into a Steam library whose game never ran
        # under Proton: it names the launch option.
        return expected.installation(self.game_name, lines,
                                     proton_launch_option_line=not is_windows(),
                                     log=self.log_name, advice=advice)

    def plugins(self, name=""):
        return os.path.join(self.game, "BepInEx", "plugins", name)
