"""Where the program's time goes: system calls, CPU samples, instruction
counts and start-up cost, written to build/bench/profile/.

Run through bench/run.sh --profile (the server and data of the benchmark).
"""

import os
import re
import shutil
import statistics
import subprocess

import dataset
import measure


class Runner:
    def __init__(self, program, work, server, ca, count):
        self.program, self.work, self.server, self.ca = program, work, server, ca
        self.env = measure.environment(work, ca)
        self.out = os.path.join(work.root, "program.out")
        self.count = count

    def run(self, wrapper=(), catalogue="full.json", env=None):
        self.server.select(catalogue)
        self.work.reset()
        self.server.stats()
        peaks = {}
        seconds, code, usage = measure.timed([*wrapper, self.program], env or self.env, b"\n", self.out,
                                           peaks, hold=measure.WAIT_PROMPT)
        n = self.count[catalogue]
        expect = f"Zainstalowano {n} modow pomyslnie!" if n else "Lista modow jest pusta!"
        measure.check_program(self.work, code, self.out, expect)
        return seconds, usage, self.server.stats(), peaks.get("VmHWM", 0)


def tool(name):
    return shutil.which(name) is not None


def profile(program, work, server, ca, data, rounds):
    prof = os.path.join(measure.BUILD, "profile")
    os.makedirs(prof, exist_ok=True)
    count = {name: n for name, (n, _) in dataset.write_subsets(data).items()}
    r = Runner(program, work, server, ca, count)
    notes = []

    # Start-up: a run that fetches an empty catalogue, trusting only the
    # test CA, then the system's bundle with the test CA added to it.
    bundle = os.path.join(prof, "system-bundle.pem")
    with open(bundle, "wb") as out:
        for path in ("/etc/ssl/certs/ca-certificates.crt", ca["ca.pem"]):
            with open(path, "rb") as f:
                out.write(f.read())
    for label, cafile in (("test CA only", ca["ca.pem"]), ("system bundle + test CA", bundle)):
        env = dict(r.env, SSL_CERT_FILE=cafile)
        runs = [r.run(catalogue="empty.json", env=env) for _ in range(max(rounds, 5))]
        notes.append(f"start-up, empty catalogue, {label}: "
                     f"{statistics.median(x[0] for x in runs) * 1000:.1f} ms wall, "
                     f"{statistics.median(x[1].ru_utime + x[1].ru_stime for x in runs) * 1000:.1f} ms cpu, "
                     f"peak {statistics.median(x[3] for x in runs)} KiB")

    # Plain runs, for the split of CPU time and the connections used.
    for catalogue in ("full.json", "small.json"):
        seconds, usage, stats, peak = r.run(catalogue=catalogue)
        notes.append(f"{catalogue}: {seconds:.2f} s wall, user {usage.ru_utime:.2f} s, sys "
                     f"{usage.ru_stime:.2f} s, peak {peak} KiB, "
                     f"{stats['connections']} connections, {stats['requests']} requests, "
                     f"{usage.ru_nvcsw} voluntary / {usage.ru_nivcsw} involuntary switches")

    if tool("strace"):
        path = os.path.join(prof, "strace-summary.txt")
        r.run(["strace", "-f", "-c", "-o", path], "full.json")
        notes.append(f"system calls: {path}")
        path = os.path.join(prof, "strace-small.txt")
        r.run(["strace", "-f", "-tt", "-T", "-o", path], "small.json")
        notes.append(f"system call trace, small set: {path}")
    if tool("perf"):
        data_file = os.path.join(prof, "perf.data")
        r.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-g", "-o", data_file], "full.json")
        for sort, name in (("dso", "perf-dso.txt"), ("dso,symbol", "perf-symbols.txt")):
            out = subprocess.run(["perf", "report", "-i", data_file, "--stdio", "--no-children",
                                  "--sort", sort, "-g", "none", "--percent-limit", "0.5"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
            with open(os.path.join(prof, name), "w") as f:  # without the empty IPC columns
                f.writelines(re.sub(r"(\s+-){2}\s*$", "", line).rstrip() + "\n"
                             for line in out.splitlines())
        notes.append(f"CPU samples: {prof}/perf-dso.txt, perf-symbols.txt")
    if tool("valgrind"):
        out = os.path.join(prof, "callgrind.out")
        r.run(["valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={out}"], "small.json")
        with open(os.path.join(prof, "callgrind.txt"), "w") as f:
            subprocess.run(["callgrind_annotate", "--inclusive=yes", out], stdout=f,
                           stderr=subprocess.DEVNULL)
        notes.append(f"instructions, small set: {prof}/callgrind.txt")
    server.select("full.json")
    work.reset()
    text = "\n".join(notes) + "\n"
    with open(os.path.join(prof, "summary.txt"), "w") as f:
        f.write(text)
    return text
