#!/usr/bin/env python3
"""Runs the installer against a local demo mod server and a sample Steam library.

Usage: demo.py PROGRAM PORT WORKDIR

PROGRAM must have been built with MOD_SERVER_HOST=localhost:PORT. The demo
makes a throw-away certificate authority, serves a catalogue of sample
packages over HTTPS on loopback, lays out a Steam installation with the game
under WORKDIR/home, runs the installer there (as a player would, answering
its closing pause with Enter) and then lists what landed in the game folder.
"""

import contextlib
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import packages  # noqa: E402
from server import TestServer  # noqa: E402
from testca import TestCA  # noqa: E402


def show_tree(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        depth = os.path.relpath(folder, root).count(os.sep) + (folder != root)
        indent = "    " * depth
        print("%s%s/" % (indent[:-4] if depth else "", os.path.basename(folder)))
        for name in sorted(files):
            size = os.path.getsize(os.path.join(folder, name))
            print("%s%s  (%d B)" % (indent, name, size))


@contextlib.contextmanager
def demo_setup(port, work):
    """Lays out the sample Steam library under WORK/home and serves the
    sample catalogue over HTTPS on loopback PORT. Yields (env, game): the
    environment the program runs in, and its game folder."""
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    temp = os.path.join(work, "tmp")
    os.makedirs(temp)
    game = packages.make_steam_root(os.path.join(home, ".steam", "steam"))

    pkgs = packages.sample_packages()
    with TestCA() as ca, TestServer(ca=ca, port=port) as server:
        server.add("/api/mods", body=packages.catalogue_json(pkgs, server.url("/files/")),
                   headers={"Content-Type": "application/json"})
        for p in pkgs:
            server.add("/files/%s.zip" % p.full_name, body=p.archive)
        print("Demo mod server: %s (%d packages)" % (server.url("/api/mods"), len(pkgs)))
        print("Sample Steam library: %s" % os.path.join(home, ".steam", "steam"))
        yield dict(os.environ, HOME=home, TMPDIR=temp, SSL_CERT_FILE=ca.cert_file), game


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    program, port, work = os.path.abspath(argv[1]), int(argv[2]), os.path.abspath(argv[3])
    with demo_setup(port, work) as (env, game):
        print("-" * 60, flush=True)
        result = subprocess.run([program], input=b"\n", env=env)
        print("\n" + "-" * 60)
        print("Exit code: %d" % result.returncode)
        print("What landed in the game folder %s:" % game)
        show_tree(game)
        leftovers = os.listdir(env["TMPDIR"])
        print("Temporary folders left behind: %s" % (leftovers or "none"))
    return result.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
