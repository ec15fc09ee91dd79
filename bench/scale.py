"""How the installer's costs grow with the size of the pack: a first install
and a re-run with nothing changed, for packs of many small mods, and the
memory a catalogue of the most entries allowed takes.

    python3 bench/scale.py [--program PATH] [--counts 2000,10000] [--rounds 3]

PATH is a native build whose mod server is localhost:<test port>
(build/native/pakwright_testhost by default). For each count it prints the
median wall time, user time and peak resident memory of a first install and
a re-run, and, from one more first install traced with strace (when it is
there), the bytes written to the record and its journal. Packs and
catalogues are made in --work (default build/bench/scale). Counts and
rounds interleave. Nothing here is a test: no figure is asserted.
"""

import argparse
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import packages  # noqa: E402
from program import Host, test_port  # noqa: E402
from server import TestServer  # noqa: E402
from testca import TestCA  # noqa: E402


def tiny_mod(i):
    return packages.Package("Autor-Mod%05d" % i, "1.0.0",
                            {"plugins/Mod%05d.dll" % i: b"x" * 64})


def run(host, program, env, trace=None):
    """Runs the program once, under strace when `trace` names its log; returns
    (wall s, user s, peak KiB, output) of that one process."""
    out_path = os.path.join(env["BENCH_WORK"], "out.txt")
    peak_file = os.path.join(env["BENCH_WORK"], "peak.txt")
    # GNU time forks from a small process: a child forked from Python would
    # count Python's memory in its peak.
    command = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + host.command(program)
    if trace:
        command = ["strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=write,openat,close",
                   "-o", trace] + command
    start = time.monotonic()
    with open(out_path, "wb") as out:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out,
                                   stderr=subprocess.DEVNULL, env=host.env(env))
        process.stdin.write(b"\n")
        process.stdin.close()
        _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    with open(out_path, "rb") as f:
        output = f.read()
    code = os.waitstatus_to_exitcode(status)
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    if code not in (0, 2):
        raise SystemExit("the program ended with %d:\n%s" % (code, output[-2000:].decode()))
    return wall, usage.ru_utime, peak, output


def record_bytes(trace):
    """The bytes written to the record and its journal, from an strace log."""
    fds = {}
    total = 0
    opened = re.compile(r'^(\d+)\s+openat\(.*"([^"]*installed\.(?:json\.new|journal))".*\) = (\d+)')
    wrote = re.compile(r'^(\d+)\s+write\((\d+),.*\) = (\d+)')
    closed = re.compile(r'^(\d+)\s+close\((\d+)\)')
    with open(trace, errors="replace") as f:
        for line in f:
            m = opened.match(line)
            if m:
                fds[(m.group(1), m.group(3))] = True
                continue
            m = closed.match(line)
            if m:
                fds.pop((m.group(1), m.group(2)), None)
                continue
            m = wrote.match(line)
            if m and (m.group(1), m.group(2)) in fds:
                total += int(m.group(3))
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "native",
                                                          "pakwright_testhost"))
    parser.add_argument("--counts", default="2000,10000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench", "scale"))
    args = parser.parse_args()
    counts = [int(c) for c in args.counts.split(",")]
    strace = shutil.which("strace") is not None

    ca = TestCA()
    host = Host()
    host.trust_ca(ca)
    server = TestServer(ca=ca, port=test_port())
    shutil.rmtree(args.work, ignore_errors=True)
    home = os.path.join(args.work, "home")
    steam = os.path.join(home, ".steam", "steam")
    game = packages.make_steam_root(steam)
    env = {"HOME": home, "TMPDIR": os.path.join(args.work, "tmp"),
           "XDG_STATE_HOME": os.path.join(args.work, "state"), "PATH": "/usr/bin:/bin",
           "BENCH_WORK": args.work}
    os.makedirs(env["TMPDIR"])
    mods = {count: [tiny_mod(i) for i in range(count)] for count in counts}
    for p in mods[max(counts)]:
        server.add("/files/%s.zip" % p.full_name, body=p.archive)
    catalogues = {count: packages.catalogue_json(mods[count], server.url("/files/"))
                  for count in counts}

    results = {(count, phase): [] for count in counts for phase in ("first", "rerun")}
    for r in range(args.rounds):
        for count in counts if r % 2 == 0 else list(reversed(counts)):
            server.add("/api/mods", body=catalogues[count])
            shutil.rmtree(os.path.join(game, "BepInEx"), ignore_errors=True)
            for phase in ("first", "rerun"):
                wall, user, peak, output = run(host, args.program, env)
                if phase == "rerun" and output.count(b"(bez zmian)") != count:
                    raise SystemExit("the re-run did not skip every package")
                results[(count, phase)].append((wall, user, peak))
                print("round %d: %5d mods %-5s %7.2f s wall %6.2f s user, peak %6d KiB"
                      % (r + 1, count, phase, wall, user, peak), flush=True)

    # What a first install writes for its record, once per count, traced.
    written = {}
    if strace:
        for count in counts:
            server.add("/api/mods", body=catalogues[count])
            shutil.rmtree(os.path.join(game, "BepInEx"), ignore_errors=True)
            trace = os.path.join(args.work, "trace.txt")
            run(host, args.program, env, trace)
            record = os.path.getsize(os.path.join(game, "BepInEx", ".pakwright",
                                                  "installed.json"))
            written[count] = (record, record_bytes(trace))
            print("%5d mods: record %d B, written for it %d B" % (count, *written[count]),
                  flush=True)

    # The catalogue's memory: the most entries allowed, empty and full. The
    # packages fail or are refused; the figure is the peak.
    # Names the program refuses, so that nothing is downloaded.
    full = [{"fullName": "Autor/Mod%05d" % i, "name": "Mod%05d" % i, "owner": "Autor",
             "version": "1.0.0", "downloadUrl": "https://localhost:1/x%05d.zip" % i,
             "description": "d" * 200, "sha256": "0" * 64, "size": 1} for i in range(10_000)]
    memory = {}
    for label, doc in (("empty", {"mods": [{}] * 10_000}), ("full", {"mods": full})):
        body = json.dumps(doc).encode()
        server.add("/api/mods", body=body)
        shutil.rmtree(os.path.join(game, "BepInEx"), ignore_errors=True)
        _, _, peak, _ = run(host, args.program, env)
        memory[label] = (len(body), peak)
        print("catalogue of 10000 %s entries, %d bytes: peak %d KiB" % (label, len(body), peak),
              flush=True)

    print("\nmedians over %d rounds:" % args.rounds)
    print("%6s %-6s %9s %9s %10s %11s %13s" % ("mods", "run", "wall s", "user s", "peak KiB",
                                              "record B", "written B"))
    for (count, phase), xs in results.items():
        med = [statistics.median(x[i] for x in xs) for i in range(3)]
        record, wrote = written.get(count, (0, 0)) if phase == "first" else (0, 0)
        print("%6d %-6s %9.2f %9.2f %10d %11s %13s" % (count, phase, med[0], med[1], med[2],
                                                       record or "", wrote or ""))
    if len(counts) == 2:
        a, b = counts
        ratio = (statistics.median(x[0] for x in results[(b, "rerun")])
                 / statistics.median(x[0] for x in results[(a, "rerun")]))
        print("re-run %d vs %d mods: %.2f times the time (linear: %.1f)" % (b, a, ratio, b / a))
    server.stop()
    host.close()
    ca.close()


if __name__ == "__main__":
    main()
