"""The installs where players are: through the delaying link (link.py),
from hosts that may limit their clients' connections.

Run through bench/run.sh --link or --limited (see bench/README.md). A case
is one link (round trip, shared rate) and one catalogue; its sides are
program builds and curl floors, each with what the host allows it. The
relay sits on the port the programs are built for, in front of the server,
and is started again whenever the next side meets another host; the sides
take turns, each taking each place in the order in turn.
"""

import dataclasses
import os
import re
import statistics
import subprocess
import sys

from measure import BENCH, log, timed

RUN_TIMEOUT = 900  # seconds; a run still going then is killed and counted as a hang


@dataclasses.dataclass(frozen=True)
class Host:
    """What the host allows a client: `allow` connections open at once (None:
    any number), and what becomes of one more: refuse, reset, 503 or 429."""
    allow: int = None
    over: str = "refuse"

    def __str__(self):
        return "any" if self.allow is None else f"{self.allow}, {self.over}"


@dataclasses.dataclass
class Side:
    label: str
    cmd: list
    floor: bool = False  # a curl side, which must succeed; else a program build
    host: Host = Host()


@dataclasses.dataclass
class Case:
    name: str
    rtt: float  # ms
    mbit: float
    catalogue: str
    count: int
    sides: list
    rounds: int
    reference: str  # the label of the side the others are divided by


class Relay:
    def __init__(self, listen, target, rtt_ms, mbit, host=Host(), busy_port=None):
        cmd = [sys.executable, os.path.join(BENCH, "link.py"), "--listen", str(listen), "--target",
               str(target), "--rtt-ms", str(rtt_ms), "--mbit", str(mbit)]
        if host.allow is not None:
            over = "busy" if host.over in ("503", "429") else host.over
            cmd += ["--allow", str(host.allow), "--over", over, "--busy-port", str(busy_port)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE)
        if self.proc.stdout.readline().strip() != b"ready":
            raise SystemExit("the relay did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def installed(out_file):
    """How many packages the program's summary says it installed (0 without one)."""
    with open(out_file, "rb") as f:
        m = re.search(rb"Zainstalowano (\d+)(?:/\d+)? modow", f.read())
    return int(m.group(1)) if m else 0


def run_side(side, case, env, work, server, out_file):
    work.reset()
    server.stats()
    seconds, code, usage = timed(side.cmd, env, b"\n", out_file, timeout=RUN_TIMEOUT)
    stats = server.stats()
    if side.floor and code != 0:
        with open(out_file, errors="replace") as f:
            raise SystemExit(f"{side.label} failed ({code}): {f.read()[-2000:]}")
    run = {"seconds": seconds, "cpu": usage.ru_utime + usage.ru_stime, "exit": code,
           "connections": stats["connections"], "requests": stats["requests"], "busy": stats["busy"],
           "installed": case.count if side.floor else installed(out_file),
           "leftovers": [] if side.floor else work.leftovers()}
    if not side.floor and (code != 0 or run["installed"] != case.count or run["leftovers"]):
        keep = os.path.join(work.root, f"failed-{len(os.listdir(work.root))}.out")
        os.replace(out_file, keep)
        log(f"  {side.label} ({side.host}): exit {code}, {run['installed']} of {case.count} installed, "
            f"temporary folders left: {run['leftovers']}; output kept in {keep}")
    return run


def measure(cases, work, server, env, listen, busy_port):
    """Returns {case name: {(label, host): [run]}} and logs each run."""
    out_file = os.path.join(work.root, "side.out")
    results = {}
    for case in cases:
        server.select(case.catalogue)
        runs = {(s.label, s.host): [] for s in case.sides}
        order = list(case.sides)
        relay, relay_host = None, None
        try:
            for r in range(case.rounds):
                for side in order:
                    if relay is None or relay_host != side.host:
                        if relay:
                            relay.stop()
                        relay = Relay(listen, server.port, case.rtt, case.mbit, side.host, busy_port)
                        relay_host = side.host
                        if side.host.over in ("503", "429"):
                            server.busy(side.host.over, "2")
                    run = run_side(side, case, env, work, server, out_file)
                    runs[(side.label, side.host)].append(run)
                    log(f"{case.name} round {r + 1}/{case.rounds} {side.label:10} {str(side.host):11} "
                        f"{run['seconds']:7.2f} s  {run['connections']} connections, "
                        f"{run['busy']} busy, {run['installed']}/{case.count} installed")
                order = order[1:] + order[:1]
        finally:
            if relay:
                relay.stop()
        results[case.name] = runs
    server.select("full.json")
    work.reset()
    return results


def table(cases, results, info):
    """The figures of every case; spread = (max - min) / median."""
    lines = []
    for case in cases:
        runs = results[case.name]
        ref = statistics.median(x["seconds"] for (label, _), xs in runs.items()
                                if label == case.reference for x in xs)
        lines.append(f"{case.name}: round trip {case.rtt:g} ms, {case.mbit:g} Mbit/s shared, "
                     f"{case.count} packages ({info[case.catalogue] / 1e6:.1f} MB), "
                     f"medians of {case.rounds} interleaved rounds")
        lines.append(f"  {'side':10} {'host allows':12} {'median':>8} {'spread':>7} "
                     f"{'/ ' + case.reference:>9} {'conn':>5} {'busy':>5} {'installed':>10}")
        for (label, host), xs in runs.items():
            secs = [x["seconds"] for x in xs]
            med = statistics.median(secs)
            spread = (max(secs) - min(secs)) / med
            conn = statistics.median(x["connections"] for x in xs)
            busy = statistics.median(x["busy"] for x in xs)
            got = min(x["installed"] for x in xs)
            lines.append(f"  {label:10} {str(host):12} {med:7.2f}s {spread:7.2f} {med / ref:9.3f} "
                         f"{conn:5.0f} {busy:5.0f} {got:>4}/{case.count:<5}")
        lines.append("")
    return "\n".join(lines)
