"""What the benchmark's parts share: its folders, its log, timing a program
with its memory, and the player's environment for a run.

bench.py, profiling.py and wan.py import this; it imports none of them.
"""

import os
import subprocess
import sys
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
BUILD = os.path.join(ROOT, "build", "bench")
MiB = 1 << 20
WAIT_PROMPT = b"Nacisnij Enter"  # the closing pause: the run's work is done


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def sample_memory(pid, peaks, done):
    """Keeps the highest RssAnon and RssFile (KiB) of /proc/<pid>/status in `peaks`."""
    path = f"/proc/{pid}/status"
    while not done.is_set():
        try:
            with open(path) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key in ("RssAnon", "RssFile"):
                        peaks[key] = max(peaks.get(key, 0), int(value.split()[0]))
        except (OSError, ValueError):
            return
        done.wait(0.002)


def proc_status(pid, keys):
    """The given fields of /proc/<pid>/status, in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in keys:
                values[key] = int(value.split()[0])
    return values


def timed(cmd, env, stdin=b"", stdout=None, peaks=None, hold=None, timeout=None):
    """Runs cmd; returns (seconds, exit code, rusage), rusage from wait4.
    With `timeout` (seconds), a process still running then is killed.

    With `peaks` (a dict), also samples the process's anonymous and
    file-backed resident memory into it. With `hold` (bytes), `stdin` is
    written only once the output shows `hold`, and the process's own
    high-water mark (VmHWM) is read at that moment into peaks["VmHWM"]: the
    rusage figure would include the launching Python's memory, which fork and
    exec carry over into the child's ru_maxrss.
    """
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    start = time.perf_counter()
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE if hold else out, stderr=subprocess.STDOUT)
    sampler, done = None, threading.Event()
    killer = threading.Timer(timeout, p.kill) if timeout else None
    if killer:
        killer.start()
    if peaks is not None:
        sampler = threading.Thread(target=sample_memory, args=(p.pid, peaks, done))
        sampler.start()
    if hold:
        seen = b""
        while hold not in seen and (chunk := p.stdout.read1(65536)):
            seen += chunk
        if hold in seen:
            peaks.update(proc_status(p.pid, ("VmHWM",)))
    p.stdin.write(stdin)
    p.stdin.close()
    if hold:
        while chunk := p.stdout.read1(65536):
            seen += chunk
        p.stdout.close()
        out.write(seen)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    if killer:
        killer.cancel()
    if sampler:
        done.set()
        sampler.join()
    p.returncode = os.waitstatus_to_exitcode(status)
    if stdout:
        out.close()
    return seconds, p.returncode, usage


def environment(work, ca):
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": work.home, "TMPDIR": work.tmp,
           "SSL_CERT_FILE": ca["ca.pem"], "LC_ALL": "C"}
    return env


def check_program(work, code, out_file, expect):
    with open(out_file, "rb") as f:
        out = f.read().decode(errors="replace")
    if code != 0 or expect not in out or work.leftovers():
        raise SystemExit(f"the program did not install the set (exit {code}, temp left: "
                         f"{work.leftovers()}):\n{out}")
