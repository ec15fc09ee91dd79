"""The whole set where players are: through the delaying link (link.py).

Run through bench/run.sh --link (see bench/README.md). For each round trip
the relay sits on the port the programs are built for, in front of the
server; the sides take turns, each taking each place in the order in turn:

- every program build given (the default one, and copies built with other
  numbers of downloads at once, "1" being one download at a time);
- curl-8: one curl process fetching every archive with --parallel
  --parallel-max 8, then one Python process unpacking them all
  (floor_side.sh); no copy step: the floor.
"""

import os
import statistics
import subprocess
import sys

from measure import BENCH, check_program, environment, log, timed


class Relay:
    def __init__(self, listen, target, rtt_ms, mbit):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(BENCH, "link.py"), "--listen", str(listen), "--target",
             str(target), "--rtt-ms", str(rtt_ms), "--mbit", str(mbit)], stdout=subprocess.PIPE)
        if self.proc.stdout.readline().strip() != b"ready":
            raise SystemExit("the relay did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def measure(programs, work, server, ca, count, listen, rtts, mbit, rounds):
    """programs: {label: path}. Returns {rtt: {side: [seconds]}} and logs each run."""
    env = environment(work, ca)
    out_file = os.path.join(work.root, "program.out")
    floor_out = os.path.join(work.root, "curl8.out")
    sides = {label: (lambda p=path: timed([p], env, b"\n", out_file))
             for label, path in programs.items()}
    sides["curl-8"] = lambda: timed(
        ["bash", os.path.join(BENCH, "floor_side.sh"), work.packages, work.floor, ca["ca.pem"],
         "--parallel", "--parallel-max", "8"], env, stdout=floor_out)
    results = {}
    for rtt in rtts:
        relay = Relay(listen, server.port, rtt, mbit)
        try:
            runs = {name: [] for name in sides}
            order = list(sides)
            for r in range(rounds):
                for name in order:
                    work.reset()
                    server.stats()
                    seconds, code, usage = sides[name]()
                    stats = server.stats()
                    if name == "curl-8":
                        if code != 0:
                            with open(floor_out, errors="replace") as f:
                                raise SystemExit(f"curl-8 failed ({code}): {f.read()[-2000:]}")
                    else:
                        check_program(work, code, out_file, f"Zainstalowano {count} modow pomyslnie!")
                    runs[name].append({"seconds": seconds, "connections": stats["connections"],
                                       "cpu": usage.ru_utime + usage.ru_stime})
                    log(f"rtt {rtt} ms round {r + 1}/{rounds} {name:10} {seconds:7.2f} s  "
                        f"{stats['connections']} connections")
                order = order[1:] + order[:1]
            results[rtt] = runs
        finally:
            relay.stop()
    work.reset()
    return results


def table(results, mbit, rounds):
    lines = [f"where players are: {mbit:g} Mbit/s shared, slow start per connection; "
             f"medians of {rounds} interleaved rounds, spread = (max - min) / median", ""]
    for rtt, runs in results.items():
        floor = statistics.median(x["seconds"] for x in runs["curl-8"])
        lines.append(f"round trip {rtt:g} ms")
        lines.append(f"  {'side':12} {'median':>8} {'spread':>7} {'/ curl-8':>9} {'conn':>5}")
        for name, xs in runs.items():
            secs = [x["seconds"] for x in xs]
            med = statistics.median(secs)
            spread = (max(secs) - min(secs)) / med
            conn = statistics.median(x["connections"] for x in xs)
            lines.append(f"  {name:12} {med:7.2f}s {spread:7.2f} {med / floor:9.3f} {conn:5.0f}")
        lines.append("")
    return "\n".join(lines)
