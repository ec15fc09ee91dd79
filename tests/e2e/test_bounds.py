"""Bounds a player meets: a catalogue that lists one package twice, a link
where the program keeps its own folder, and a system disk too small for the
downloads of a run."""

import os
import shutil
import subprocess
import unittest

import expected
import packages
from cases import HOST, ProgramCase
from program import is_windows


class BoundsTest(ProgramCase):
    def expect_run(self, pkgs, outcomes, code=0, advice=expected.CLOSE_GAME, kept=()):
        """`kept`: the settings files (paths with '/') the run keeps as the
        player's, each named on a grey line of its own under its package."""
        result = self.run_installer()
        out = result.stdout.decode("utf-8")
        notes = [line for line in out.splitlines(True)
                 if line.startswith("\x1b[90m  Zachowano twoje ustawienia: ")]
        self.assertEqual(sorted(notes), sorted(
            "\x1b[90m  Zachowano twoje ustawienia: %s (nowe: %s.pakwright-new)\x1b[0m\n"
            % (path.replace("/", "\\") if is_windows() else path, path.rsplit("/", 1)[-1])
            for path in kept))
        out = "".join(line for line in out.splitlines(True) if line not in notes)
        lines = expected.package_lines(pkgs, outcomes)
        want = expected.run_start(HOST, len(lines)) + expected.installation(
            self.game_name, lines, proton_launch_option_line=not is_windows(),
            log=self.log_name, advice=advice)
        self.assertEqual(out, want)
        self.assertEqual(result.returncode, code)

    def archive_requests(self):
        return sorted(r.path for r in self.server.requests if r.path.startswith("/files/"))

    def test_a_package_listed_twice_installs_once_and_never_thrashes(self):
        first = packages.mod_package("Zorro", "MoreUpgrades", "1.0.0")
        second = packages.mod_package("zorro", "moreupgrades", "2.0.0")
        pkgs = [packages.loader_package(), first, second]
        self.serve(pkgs)
        twice = {second.full_name: "paczka jest na liscie dwa razy: " + second.full_name}
        self.expect_run(pkgs, twice, code=2, advice=expected.TELL_ADMIN)
        self.assertNotIn("/files/%s.zip" % second.full_name, self.archive_requests())
        self.assertEqual(sorted(os.listdir(self.plugins())), [first.full_name])
        self.assertEqual(packages.read_tree(self.plugins(first.full_name)), first.installed)

        # The next run finds the first in place and leaves it there.
        self.server.clear()
        self.serve(pkgs)
        again = dict(twice)
        again.update({p.full_name: expected.UNCHANGED for p in pkgs[:2]})
        self.expect_run(pkgs, again, code=2, advice=expected.TELL_ADMIN)
        self.assertEqual(self.archive_requests(), [])
        self.assertEqual(packages.read_tree(self.plugins(first.full_name)), first.installed)

    def test_a_link_at_the_programs_folder_never_leads_a_removal(self):
        if is_windows():
            self.skipTest("Wine shows a Unix link as the folder it points to")
        pkgs = packages.sample_packages()
        self.serve(pkgs)
        self.expect_run(pkgs, {})
        # The program's folder moves elsewhere, a link takes its place, and
        # what a clean-up would remove stands at the link's target.
        state = os.path.join(self.game, "BepInEx", ".pakwright")
        elsewhere = os.path.join(self.work, "gdzie indziej")
        shutil.move(state, elsewhere)
        os.symlink(elsewhere, state)
        decoys = {"stage/new/x.dll": b"x", "stage/old/y.dll": b"y", "trash-1/z.dll": b"z",
                  "download/a.zip": b"a", "installed.json.new": b"n"}
        for rel, data in decoys.items():
            os.makedirs(os.path.dirname(os.path.join(elsewhere, rel)), exist_ok=True)
            with open(os.path.join(elsewhere, rel), "wb") as f:
                f.write(data)
        before = packages.read_tree(elsewhere)

        self.server.clear()
        self.serve(pkgs)
        # The record stood behind the link: every package installs again,
        # and the settings files, no longer known as the program's, are
        # kept as the player's.
        self.expect_run(pkgs, {}, kept=[path for p in pkgs for path in p.placed
                                        if path.startswith("BepInEx/config/")])
        self.assertFalse(os.path.islink(state))
        self.assertTrue(os.path.isdir(state))
        self.assertEqual(packages.read_tree(elsewhere), before)

    def test_a_tiny_system_disk_fails_no_package(self):
        # Ten mods of about 700 KB each, eight downloading at once, with the
        # system's temporary folder on a 2 MiB volume of its own (a mount
        # namespace) and the game on a roomy one.
        if is_windows():
            self.skipTest("Wine's server would not see a file system mounted here")
        probe = subprocess.run(["unshare", "--mount", "--map-root-user", "mount", "-t", "tmpfs",
                                "-o", "size=2m", "pakwright-test", self.temp],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here: %s" % probe.stderr.decode(errors="replace"))
        pkgs = [packages.loader_package()]
        pkgs += [packages.mod_package("Autor", "Mod%d" % i, "1.0.0", size=700_000)
                 for i in range(10)]
        self.serve(pkgs)
        script = ('mount -t tmpfs -o size=2m pakwright-test "$TMPDIR" || exit 96; "$@"; rc=$?; '
                  '[ -z "$(ls -A "$TMPDIR")" ] || exit 97; exit $rc')
        command = ["/usr/bin/unshare", "--mount", "--map-root-user", "/bin/sh", "-c", script,
                   "sh"] + self.host.command("pakwright_testhost")
        result = self.host.run(command[0], command[1:], stdin=b"\n", env=self.env, timeout=240)
        self.assertFalse(result.timed_out, result)
        lines = expected.package_lines(pkgs)
        want = expected.run_start(HOST, len(lines)) + expected.installation(
            self.game_name, lines, proton_launch_option_line=True, log=self.log_name)
        self.assertEqual(result.stdout.decode("utf-8"), want)
        self.assertEqual(result.returncode, 0)
        for p in pkgs[1:]:
            self.assertEqual(packages.read_tree(self.plugins(p.full_name)), p.installed)


if __name__ == "__main__":
    unittest.main()
