"""Pakwright benchmark: speed against common tools, peak memory, .exe size.

Run through bench/run.sh; bench/README.md describes what is measured.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import ssl
import statistics
import subprocess
import sys
import urllib.request
import zlib

sys.dont_write_bytecode = True
import dataset  # noqa: E402
from measure import (BENCH, BUILD, ROOT, WAIT_PROMPT, MiB, check_program,  # noqa: E402
                     environment, log, timed)

TARGETS = {"ratio1": 0.3, "ratio2": 1.0, "rss": 8 * 1024, "rss_ratio": 1.2, "exe": 1.5 * MiB,
           "rerun": 0.05}


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def build(cmd, cwd=ROOT):
    """Runs a build step quietly; on failure shows its output and raises."""
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        log(p.stdout.decode(errors="replace")[-4000:])
        raise subprocess.CalledProcessError(p.returncode, cmd)


# --- building -------------------------------------------------------------

def build_program(port, at_once=None):
    """The native Release program for localhost:<port>; with `at_once`, a copy
    built with that many downloads at once (only the settings file and the
    link are redone), else the build's default."""
    cmake_dir = os.path.join(BUILD, "cmake")
    log(f"building the native Release program for localhost:{port} in {cmake_dir}"
        + (f", {at_once} downloads at once" if at_once else ""))
    setting = f"-DPAKWRIGHT_DOWNLOADS_AT_ONCE={at_once}" if at_once else "-UPAKWRIGHT_DOWNLOADS_AT_ONCE"
    build(["cmake", "-S", ROOT, "-B", cmake_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
           f"-DMOD_SERVER_HOST=localhost:{port}", "-DPAKWRIGHT_TESTS=OFF", setting])
    build(["cmake", "--build", cmake_dir, "--target", "pakwright"])
    if not at_once:
        return os.path.join(cmake_dir, "pakwright")
    copy = os.path.join(BUILD, f"pakwright-at{at_once}")
    shutil.copy2(os.path.join(cmake_dir, "pakwright"), copy)
    return copy


def build_curl_alone():
    """The reference for memory: a C program doing nothing but one HTTPS GET with libcurl."""
    out = os.path.join(BUILD, "curl_alone")
    build(["cc", "-O2", "-o", out, os.path.join(BENCH, "curl_alone.c"), "-lcurl"])
    return out


def exe_size():
    """Size of the stripped Windows program, brought up to date with the windows preset."""
    exe = os.path.join(ROOT, "build", "windows", "pakwright.exe")
    log("building build/windows/pakwright.exe with the windows preset (when out of date)")
    if not os.path.exists(os.path.join(ROOT, "build", "windows", "build.ninja")):
        build(["cmake", "--preset", "windows"])
    build(["cmake", "--build", "--preset", "windows", "--target", "pakwright"])
    stripped = os.path.join(BUILD, "pakwright.stripped.exe")
    run(["x86_64-w64-mingw32-strip", "-o", stripped, exe])
    return os.path.getsize(exe), os.path.getsize(stripped)


def make_ca():
    """A test CA and a certificate for localhost signed by it (made once)."""
    d = os.path.join(BUILD, "ca")
    files = {n: os.path.join(d, n) for n in ("ca.pem", "server.pem", "server.key")}
    if all(os.path.exists(p) for p in files.values()):
        return files
    os.makedirs(d, exist_ok=True)
    ossl = lambda *a: run(["openssl", *a], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ossl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650", "-subj", "/CN=Pakwright bench CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ossl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\n")
    ossl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "server.pem", "-days", "3650", "-extfile", "ext.cnf")
    return files


# --- the server -----------------------------------------------------------

class Server:
    def __init__(self, port, data, ca, public_port=None, busy_port=None):
        self.port = port
        self.base = f"https://localhost:{port}"
        self.tls = ssl.create_default_context(cafile=ca["ca.pem"])
        busy = ["--busy-port", str(busy_port)] if busy_port else []
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(BENCH, "server.py"), "--port", str(port), "--data", data,
             "--cert", ca["server.pem"], "--key", ca["server.key"],
             "--public-port", str(public_port or port), *busy], stdout=subprocess.PIPE)
        if self.proc.stdout.readline().strip() != b"ready":
            raise SystemExit("the bench server did not start")

    def get(self, path):
        with urllib.request.urlopen(self.base + path, context=self.tls) as r:
            return r.read()

    def select(self, catalogue):
        self.get("/__select?c=" + catalogue)

    def busy(self, status, retry_after):
        """The answer of the busy port from now on."""
        self.get(f"/__busy?status={status}&retry-after={retry_after}")

    def stats(self):
        """Counts since the last call; the call's own connection is not counted."""
        s = json.loads(self.get("/__stats?reset=1"))
        s["connections"] -= 1
        s["requests"] -= 1
        return s

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


# --- the sides ------------------------------------------------------------

class Work:
    """The work folder: a home with a Steam library, a temp folder, the floor's folder."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.game = os.path.join(self.home, ".steam", "steam", "steamapps", "common", "REPO")
        self.tmp = os.path.join(root, "tmp")
        self.floor = os.path.join(root, "floor")
        self.packages = os.path.join(root, "packages.txt")

    def reset(self):
        for d in (self.game, self.tmp, self.floor):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
        os.sync()  # the last side's write-back is not billed to the next one

    def leftovers(self):
        return sorted(os.listdir(self.tmp))


def package_list(data, path, base, catalogue="full.json"):
    """Writes the script's package list: loaders first, then mods, like the program."""
    with open(os.path.join(data, catalogue)) as f:
        mods = json.load(f)["mods"]
    loaders = [m for m in mods if "bepinex" in m["fullName"].lower()]
    rest = [m for m in mods if "bepinex" not in m["fullName"].lower()]
    with open(path, "w") as f:
        for kind, group in (("loader", loaders), ("mod", rest)):
            for m in group:
                f.write(f"{kind}\t{m['fullName']}\t{m['downloadUrl'].replace('@BASE@', base)}\n")


def tree(root):
    """path -> (size, crc32) for every file and folder under root, leaving out
    the program's own state folder (BepInEx/.pakwright), which the script has
    no counterpart of."""
    result = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == "BepInEx" and ".pakwright" in dirnames:
            dirnames.remove(".pakwright")
        result[rel + "/"] = None
        for name in filenames:
            crc = 0
            with open(os.path.join(dirpath, name), "rb") as f:
                while chunk := f.read(MiB):
                    crc = zlib.crc32(chunk, crc)
            result[os.path.join(rel, name)] = (os.path.getsize(os.path.join(dirpath, name)), crc)
    return result


def speed(program, work, server, ca, rounds, count):
    env = environment(work, ca)
    out_file = os.path.join(work.root, "program.out")
    side_out = lambda name: os.path.join(work.root, name + ".out")
    sides = {
        "program": lambda: timed([program], env, b"\n", out_file),
        "script": lambda: timed(["bash", os.path.join(BENCH, "script_side.sh"), work.packages,
                                 work.game, ca["ca.pem"]], env, stdout=side_out("script")),
        "floor": lambda: timed(["bash", os.path.join(BENCH, "floor_side.sh"), work.packages,
                                work.floor, ca["ca.pem"]], env, stdout=side_out("floor")),
    }
    results = {name: [] for name in sides}
    expected_tree = None
    order = list(sides)
    for r in range(rounds):
        for name in order:
            work.reset()
            server.stats()
            seconds, code, usage = sides[name]()
            stats = server.stats()
            if name == "program":
                check_program(work, code, out_file, f"Zainstalowano {count} modow pomyslnie!")
            elif code != 0:
                with open(side_out(name), errors="replace") as f:
                    raise SystemExit(f"the {name} side failed with exit code {code}:\n{f.read()[-3000:]}")
            if r == 0 and name != "floor":  # both installing sides leave the same game folder
                t = tree(work.game)
                if expected_tree is None:
                    expected_tree = t
                elif t != expected_tree:
                    diff = sorted(set(t.items()) ^ set(expected_tree.items()))[:10]
                    raise SystemExit(f"the program and the script installed different trees: {diff}")
            results[name].append({"seconds": seconds, "cpu": usage.ru_utime + usage.ru_stime,
                                  "user": usage.ru_utime, "sys": usage.ru_stime,
                                  "connections": stats["connections"], "requests": stats["requests"]})
            log(f"round {r + 1}/{rounds} {name:8} {seconds:7.2f} s  cpu {usage.ru_utime:5.2f}+"
                f"{usage.ru_stime:5.2f} s  {stats['connections']} connections, {stats['requests']} requests")
        order = order[1:] + order[:1]  # interleave: each side takes each place in turn
    work.reset()
    return results


def rerun(program, work, server, ca, rounds, count):
    """The whole set installed into an empty game folder, then the program run
    again over it with nothing changed: every package must be skipped, with
    only the catalogue requested."""
    env = environment(work, ca)
    out_file = os.path.join(work.root, "program.out")
    results = {"first": [], "second": []}
    for r in range(rounds):
        work.reset()
        for name in results:
            server.stats()
            seconds, code, usage = timed([program], env, b"\n", out_file)
            stats = server.stats()
            check_program(work, code, out_file, f"Zainstalowano {count} modow pomyslnie!")
            if name == "second":
                with open(out_file, "rb") as f:
                    unchanged = f.read().count(b"(bez zmian)")
                if unchanged != count or stats["requests"] != 1:
                    raise SystemExit(f"the re-run skipped {unchanged} of {count} packages with "
                                     f"{stats['requests']} requests")
            results[name].append({"seconds": seconds, "cpu": usage.ru_utime + usage.ru_stime,
                                  "requests": stats["requests"]})
            log(f"round {r + 1}/{rounds} {name:8} run {seconds:7.2f} s  cpu {usage.ru_utime:5.2f}+"
                f"{usage.ru_stime:5.2f} s  {stats['requests']} requests")
    work.reset()
    return results


def compare(programs, work, server, ca, rounds, count):
    """The whole set installed by several builds, interleaved; medians per build."""
    env = environment(work, ca)
    out_file = os.path.join(work.root, "program.out")
    runs = {p: [] for p in programs}
    order = list(programs)
    for r in range(rounds):
        for p in order:
            work.reset()
            server.stats()
            seconds, code, usage = timed([p], env, b"\n", out_file)
            stats = server.stats()
            check_program(work, code, out_file, f"Zainstalowano {count} modow pomyslnie!")
            runs[p].append((seconds, usage.ru_utime, usage.ru_stime, stats["connections"]))
            log(f"round {r + 1}/{rounds} {p}: {seconds:.2f} s, cpu {usage.ru_utime:.2f}+"
                f"{usage.ru_stime:.2f} s, {stats['connections']} connections")
        order = order[1:] + order[:1]
    base = statistics.median(x[0] for x in runs[programs[0]])
    lines = [f"{'build':40} {'wall':>8} {'user':>6} {'sys':>6} {'conn':>5} {'vs first':>8}"]
    for p, xs in runs.items():
        med = [statistics.median(x[i] for x in xs) for i in range(4)]
        lines.append(f"{p[-40:]:40} {med[0]:7.2f}s {med[1]:5.2f}s {med[2]:5.2f}s {med[3]:5.0f} "
                     f"{med[0] / base:8.3f}")
    return "\n".join(lines) + "\n"


def memory(program, work, server, ca, rounds):
    env = environment(work, ca)
    curl_alone = build_curl_alone()
    out_file = os.path.join(work.root, "program.out")
    peaks = {k + part: [] for k in ("large", "small", "curl") for part in ("", "_anon", "_file")}
    for r in range(rounds):
        for label in ("large", "small") if r % 2 == 0 else ("small", "large"):
            server.select(f"mem-{label}.json")
            work.reset()
            sampled = {}
            _, code, _ = timed([program], env, b"\n", out_file, sampled, hold=WAIT_PROMPT)
            check_program(work, code, out_file, "Zainstalowano 1 modow pomyslnie!")
            peaks[label].append(sampled["VmHWM"])  # KiB
            peaks[label + "_anon"].append(sampled.get("RssAnon", 0))
            peaks[label + "_file"].append(sampled.get("RssFile", 0))
            log(f"round {r + 1}/{rounds} memory {label:5} peak {sampled['VmHWM']} KiB (sampled: "
                f"anonymous {sampled.get('RssAnon')} KiB, file-backed {sampled.get('RssFile')} KiB)")
        sampled = {}
        _, code, _ = timed([curl_alone, server.base + "/api/mods"], env, b"\n", out_file, sampled,
                           hold=b"ready")
        if code != 0 or "VmHWM" not in sampled:
            raise SystemExit(f"curl_alone failed (exit {code})")
        peaks["curl"].append(sampled["VmHWM"])
        peaks["curl_anon"].append(sampled.get("RssAnon", 0))
        peaks["curl_file"].append(sampled.get("RssFile", 0))
    server.select("full.json")
    work.reset()
    return peaks


# --- report ---------------------------------------------------------------

def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} x {model}, {platform.system()} {platform.release()}"


def filesystem(path):
    """The type and options of the file system holding path, from /proc/mounts."""
    best = ("", "?", "")
    with open("/proc/mounts") as f:
        for line in f:
            _, mount, kind, options = line.split()[:4]
            if (path + "/").startswith(mount.rstrip("/") + "/") and len(mount) >= len(best[0]):
                best = (mount, kind, options)
    return f"{best[1]} {best[2]}"


def report(info, speeds, peaks, exe, rounds, mem_rounds, work_dir, reruns=None):
    rows = []
    met = lambda ok: "yes" if ok else "NO"
    fig = {}
    if reruns:
        first = statistics.median(x["seconds"] for x in reruns["first"])
        second = statistics.median(x["seconds"] for x in reruns["second"])
        cpu_first = statistics.median(x["cpu"] for x in reruns["first"])
        cpu_second = statistics.median(x["cpu"] for x in reruns["second"])
        spread = (max(x["seconds"] for x in reruns["second"]) -
                  min(x["seconds"] for x in reruns["second"])) / second
        fig.update({"rerun_first_seconds": first, "rerun_second_seconds": second,
                    "rerun_ratio": second / first, "rerun_first_cpu_seconds": cpu_first,
                    "rerun_second_cpu_seconds": cpu_second})
        rows.append(("re-run, nothing changed", f"{second:.3f} s", "", "",
                     f"first run {first:.2f} s; {reruns['second'][-1]['requests']} request; "
                     f"cpu {cpu_second:.3f} s; spread {spread:.2f}"))
        rows.append(("re-run / first run", f"{second / first:.3f}", "<= 0.05",
                     met(second / first <= TARGETS["rerun"]),
                     f"in cpu time {cpu_second / cpu_first:.3f}"))
    if speeds:
        med = {k: statistics.median(x["seconds"] for x in v) for k, v in speeds.items()}
        cpu = {k: statistics.median(x["cpu"] for x in v) for k, v in speeds.items()}
        conn = {k: v[-1]["connections"] for k, v in speeds.items()}
        reqs = {k: v[-1]["requests"] for k, v in speeds.items()}
        fig.update({f"{k}_seconds": med[k] for k in med})
        fig.update({f"{k}_cpu_seconds": cpu[k] for k in cpu})
        fig.update({f"{k}_connections": conn[k] for k in conn})
        fig["ratio1"] = med["program"] / med["script"]
        fig["ratio2"] = med["program"] / med["floor"]
        for k, label in (("program", "program, whole set"), ("script", "script: curl/unzip/cp per package"),
                         ("floor", "floor: 1 curl + 1 python zipfile")):
            rows.append((label, f"{med[k]:.2f} s", "", "",
                         f"cpu {cpu[k]:.2f} s; {conn[k]} connections, {reqs[k]} requests"))
        rows.append(("ratio 1 = program / script", f"{fig['ratio1']:.3f}", "<= 0.3",
                     met(fig["ratio1"] <= TARGETS["ratio1"]),
                     f"in cpu time {cpu['program'] / cpu['script']:.3f}"))
        rows.append(("ratio 2 = program / floor", f"{fig['ratio2']:.3f}", "<= 1.0",
                     met(fig["ratio2"] <= TARGETS["ratio2"]),
                     f"in cpu time {cpu['program'] / cpu['floor']:.3f}"))
    if peaks:
        large, small = statistics.median(peaks["large"]), statistics.median(peaks["small"])
        fig.update({"rss_large_kib": large, "rss_small_kib": small, "rss_ratio": large / small})
        note = lambda k: (f"of which anonymous {statistics.median(peaks[k + '_anon']) / 1024:.2f} MiB, "
                          f"file-backed {statistics.median(peaks[k + '_file']) / 1024:.2f} MiB (sampled)")
        rows.append(("peak RSS, 512 MiB package", f"{large / 1024:.2f} MiB", "<= 8 MiB",
                     met(large <= TARGETS["rss"]), note("large")))
        rows.append(("peak RSS, 1 MiB package", f"{small / 1024:.2f} MiB", "<= 8 MiB",
                     met(small <= TARGETS["rss"]), note("small")))
        rows.append(("peak RSS 512 MiB / 1 MiB", f"{large / small:.3f}", "<= 1.2",
                     met(large / small <= TARGETS["rss_ratio"])))
        curl = statistics.median(peaks["curl"])
        fig["rss_curl_alone_kib"] = curl
        rows.append(("peak RSS, libcurl alone: 1 GET", f"{curl / 1024:.2f} MiB", "", "",
                     note("curl")))
    if exe:
        fig.update({"exe_bytes": exe[0], "exe_stripped_bytes": exe[1]})
        rows.append(("pakwright.exe, stripped", f"{exe[1] / MiB:.3f} MiB", "<= 1.5 MiB",
                     met(exe[1] <= TARGETS["exe"])))
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    head = [f"Pakwright benchmark, {now}",
            f"machine: {machine()}",
            f"work folder: {work_dir} ({filesystem(work_dir)})",
            f"data: {info['packages']} packages, {info['unpacked_bytes'] / MiB:.1f} MiB unpacked, "
            f"{info['archive_bytes'] / MiB:.1f} MiB of archives",
            "medians of " + (" and ".join(
                x for x, ran in ((f"{rounds} interleaved speed rounds", speeds),
                                 (f"{mem_rounds} memory rounds", peaks)) if ran) or "nothing timed"),
            ""]
    rows = [r if len(r) == 5 else (*r, "") for r in rows]
    width = max(len(r[0]) for r in rows) if rows else 0
    lines = head + [f"{'':{width}}  {'figure':>11}  {'target':>10}  met"]
    for label, value, target, ok, note in rows:
        lines.append(f"{label:{width}}  {value:>11}  {target:>10}  {ok:3}  {note}".rstrip())
    text = "\n".join(lines) + "\n"
    fig.update({"date": now, "machine": machine(), "work": work_dir, "data": info, "rounds": rounds,
                "mem_rounds": mem_rounds,
                "raw": {"speed": speeds, "memory": peaks}})
    return text, fig


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=5, help="interleaved speed rounds (default 5)")
    parser.add_argument("--mem-rounds", type=int, default=3, help="memory rounds (default 3)")
    parser.add_argument("--port", type=int, default=int(os.environ.get("PAKWRIGHT_BENCH_PORT", 47490)))
    parser.add_argument("--skip", action="append", default=[], choices=("speed", "memory", "exe", "rerun"),
                        help="leave out a measurement (repeatable)")
    parser.add_argument("--program", help="measure this native program instead of building one "
                        "(its mod server must be localhost:<port>)")
    parser.add_argument("--work", default=os.path.join(BUILD, "work"),
                        help="the work folder: game folder, temporary folder, floor output "
                             "(default build/bench/work; /dev/shm/... takes the disk out)")
    parser.add_argument("--compare", nargs="+", metavar="PROGRAM",
                        help="time these other native builds against the program, whole set, "
                             "interleaved, --rounds rounds")
    parser.add_argument("--profile", action="store_true",
                        help="profile the program instead (strace, perf, callgrind, start-up); "
                             "writes build/bench/profile/")
    parser.add_argument("--link", action="store_true",
                        help="time the set through the delaying link instead (link.py, wan.py): "
                             "the program, other --at-once builds and curl --parallel-max 8")
    parser.add_argument("--rtt", default="50,150", help="--link: round trips in ms (default 50,150)")
    parser.add_argument("--mbit", type=float, default=200, help="--link: the shared rate (default 200)")
    parser.add_argument("--at-once", default="1",
                        help="--link: further builds with these numbers of downloads at once, "
                             "comma-separated (default 1: one at a time)")
    parser.add_argument("--limited", action="store_true",
                        help="time hosts that limit connections and a 2 Mbit/s link instead "
                             "(link.py, wan.py; the first --rtt, --mbit for the unlimited case)")
    parser.add_argument("--allow", type=int, default=2,
                        help="--limited: connections the limited host allows (default 2)")
    parser.add_argument("--slow-rounds", type=int, default=3,
                        help="--limited: rounds on the 2 Mbit/s link (default 3)")
    parser.add_argument("--before", metavar="COMMIT",
                        help="--link, --limited: also time the program of this commit")
    parser.add_argument("--serve", action="store_true",
                        help="set everything up, start the server and wait: for profiling by hand")
    args = parser.parse_args()

    os.makedirs(BUILD, exist_ok=True)
    if args.link:
        return link(args)
    if args.limited:
        return limited(args)
    program = os.path.abspath(args.program) if args.program else build_program(args.port)
    log("preparing the data set (made once, then reused)")
    data = dataset.ensure(BUILD)
    info = dataset.info(data)
    ca = make_ca()
    work = Work(os.path.abspath(args.work))
    work.reset()
    server = Server(args.port, data, ca)
    try:
        package_list(data, work.packages, server.base)
        if args.serve:
            env = environment(work, ca)
            print("server up; run the program like this (Ctrl-C ends):")
            print(" ".join(f"{k}={v}" for k, v in env.items()) + f" {program} <<<''")
            print(f"catalogues: {server.base}/__select?c=full.json | mem-large.json | mem-small.json")
            server.proc.wait()
            return
        if args.compare:
            programs = [program] + [os.path.abspath(p) for p in args.compare]
            print(compare(programs, work, server, ca, args.rounds, info["packages"]), end="")
            return
        if args.profile:
            import profiling
            print(profiling.profile(program, work, server, ca, data, args.rounds), end="")
            return
        speeds = None if "speed" in args.skip else speed(program, work, server, ca, args.rounds,
                                                          info["packages"])
        peaks = None if "memory" in args.skip else memory(program, work, server, ca, args.mem_rounds)
        reruns = None if "rerun" in args.skip else rerun(program, work, server, ca, args.rounds,
                                                         info["packages"])
    finally:
        server.stop()
    exe = None
    if "exe" not in args.skip:
        try:
            exe = exe_size()
        except subprocess.CalledProcessError as e:
            log(f"no size for pakwright.exe: {e}")
    text, fig = report(info, speeds, peaks, exe, args.rounds, args.mem_rounds, work.root, reruns)
    with open(os.path.join(BUILD, "results.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(BUILD, "results.json"), "w") as f:
        json.dump(fig, f, indent=1)
    print(text, end="")
    log(f"written to {os.path.relpath(BUILD, os.getcwd())}/results.txt and results.json")


def build_commit(commit, port):
    """The native Release program of an earlier commit for localhost:<port>,
    built from its tree (git archive) in build/bench/commit-<commit>/."""
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", commit], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    base = os.path.join(BUILD, f"commit-{commit}")
    src, cmake_dir = os.path.join(base, "src"), os.path.join(base, "cmake")
    if not os.path.isdir(src):
        tree = subprocess.run(["git", "-C", ROOT, "archive", commit], check=True,
                              stdout=subprocess.PIPE).stdout
        os.makedirs(src + ".part", exist_ok=True)
        run(["tar", "-x", "-C", src + ".part"], input=tree)
        os.replace(src + ".part", src)
    log(f"building the native Release program of {commit} for localhost:{port} in {cmake_dir}")
    build(["cmake", "-S", src, "-B", cmake_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
           f"-DMOD_SERVER_HOST=localhost:{port}", "-DPAKWRIGHT_TESTS=OFF"])
    build(["cmake", "--build", cmake_dir, "--target", "pakwright"])
    return os.path.join(cmake_dir, "pakwright")


def floor_side(label, packages, work, ca, *curl_options):
    """A curl floor (floor_side.sh) as a side of the link measurements."""
    import wan
    return wan.Side(label, ["bash", os.path.join(BENCH, "floor_side.sh"), packages, work.floor,
                            ca["ca.pem"], *curl_options], floor=True)


def link(args):
    """The --link measurement: programs built for the relay's port, the server behind it."""
    import wan
    at_once = [int(n) for n in args.at_once.split(",") if n]
    programs = {"program": build_program(args.port)}
    for n in at_once:
        programs[f"at-once-{n}"] = build_program(args.port, n)
    build_program(args.port)  # leaves the build folder at its default again
    if args.before:
        programs["before"] = build_commit(args.before, args.port)

    def cases(work, ca, lists, info):
        sides = [wan.Side(label, [path]) for label, path in programs.items()]
        sides.append(floor_side("curl-8", lists["full.json"], work, ca, "--parallel", "--parallel-max", "8"))
        return [wan.Case(f"link {rtt:g} ms", rtt, args.mbit, "full.json", info["full.json"], sides,
                         args.rounds, "curl-8") for rtt in rtts(args)]
    through_link(args, cases, "link-results")


def limited(args):
    """The --limited measurement: hosts that limit connections, and slow links."""
    import wan
    # at-once-N never opens more connections than the host allows: how
    # long the set takes when the program need not find that out.
    at_allowed = build_program(args.port, args.allow)
    program = build_program(args.port)
    before = build_commit(args.before, args.port) if args.before else None
    rtt = rtts(args)[0]

    def cases(work, ca, lists, info):
        curl1 = lambda catalogue: floor_side("curl-1", lists[catalogue], work, ca)
        plain = [wan.Side("program", [program])] + ([wan.Side("before", [before])] if before else [])
        limits = [wan.Side("program", [program], host=wan.Host(args.allow, over))
                  for over in ("refuse", "reset", "503", "429")]
        if before:
            limits.append(wan.Side("before", [before], host=wan.Host(args.allow, "refuse")))
        curl8 = floor_side("curl-8", lists["full.json"], work, ca, "--parallel", "--parallel-max", "8")
        return [
            wan.Case("limited host", rtt, 50, "limited.json", info["limited.json"],
                     [curl1("limited.json"), *plain, wan.Side(f"at-once-{args.allow}", [at_allowed]),
                      *limits], args.rounds, "curl-1"),
            wan.Case("unlimited link", rtt, args.mbit, "full.json", info["full.json"],
                     [*plain, curl8], args.rounds, "curl-8"),
            wan.Case("slow link", rtt, 2, "limited.json", info["limited.json"],
                     [curl1("limited.json"), plain[0], limits[2]], args.slow_rounds, "curl-1"),
        ]
    through_link(args, cases, "limited-results")


def rtts(args):
    return [float(x) for x in args.rtt.split(",") if x]


def through_link(args, make_cases, name):
    """Runs the cases that `make_cases(work, ca, package lists, package
    counts)` gives through the relay on --port (the server on --port + 1,
    its busy port on --port + 2); writes build/bench/<name>.txt and .json."""
    import wan
    relay_port, server_port, busy_port = args.port, args.port + 1, args.port + 2
    data = dataset.ensure(BUILD)
    subsets = dataset.write_subsets(data)
    ca = make_ca()
    work = Work(os.path.abspath(args.work))
    work.reset()
    lists = {c: os.path.join(work.root, f"packages-{c}.txt") for c in subsets}
    for catalogue, path in lists.items():
        package_list(data, path, f"https://localhost:{relay_port}", catalogue)
    cases = make_cases(work, ca, lists, {c: n for c, (n, _) in subsets.items()})
    server = Server(server_port, data, ca, public_port=relay_port, busy_port=busy_port)
    try:
        results = wan.measure(cases, work, server, environment(work, ca), relay_port, busy_port)
    finally:
        server.stop()
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    text = (f"{now}, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}\n\n"
            + wan.table(cases, results, {c: size for c, (_, size) in subsets.items()}))
    with open(os.path.join(BUILD, name + ".txt"), "w") as f:
        f.write(text)
    with open(os.path.join(BUILD, name + ".json"), "w") as f:
        json.dump({c: {f"{label} / {host}": runs for (label, host), runs in r.items()}
                   for c, r in results.items()}, f, indent=1)
    print(text, end="")


if __name__ == "__main__":
    main()
