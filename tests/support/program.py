"""Running the build's programs in end-to-end tests, natively or under Wine.

CTest gives every end-to-end test PAKWRIGHT_BUILD_DIR, PAKWRIGHT_PLATFORM
("native" or "windows") and PAKWRIGHT_TEST_PORT. A Host hides the platform:

    from program import Host, program_path
    with Host() as host:                      # under Wine: a fresh prefix
        host.trust_ca(ca)                     # SSL_CERT_FILE, or the registry
        out = host.run("pakwright_testhost", stdin=b"\\n", timeout=60)
        out.returncode, out.stdout            # stdout exactly as written
        out.peak_memory                       # largest resident set, bytes
        host.program_path(folder)             # a path as the program names it
        host.use_log_folder(folder)           # where the support log goes

`run` takes a program name from the build folder (".exe" is added for
Windows) or a path to any program.
"""

import os
import re
import signal
import subprocess
import tempfile
import threading
import time

import wine


def build_dir():
    """The build folder that holds the programs under test."""
    return os.environ["PAKWRIGHT_BUILD_DIR"]


def project_version():
    """The version in the project's CMakeLists.txt, as 4 numbers."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(pakwright VERSION (\d+)\.(\d+)\.(\d+)", f.read())
    return tuple(int(n) for n in found.groups()) + (0,)


def platform():
    """"native" or "windows"."""
    return os.environ.get("PAKWRIGHT_PLATFORM", "native")


def is_windows():
    return platform() == "windows"


def test_port():
    """The loopback port that pakwright_testhost uses as its mod server."""
    return int(os.environ.get("PAKWRIGHT_TEST_PORT", "47443"))


def program_path(name):
    """The path of a program built in the build folder."""
    return os.path.join(build_dir(), name + (".exe" if is_windows() else ""))


class Completed:
    """What a finished (or killed) program left: exit code and both streams."""

    def __init__(self, returncode, stdout, stderr, timed_out=False, peak_memory=None):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out
        self.peak_memory = peak_memory  # bytes: the largest resident set

    def __repr__(self):
        return "Completed(returncode=%r, timed_out=%r, stdout=%r, stderr=%r)" % (
            self.returncode, self.timed_out, self.stdout, self.stderr[-2000:])


class Host:
    """Where the programs run: this machine, or a fresh Wine prefix."""

    def __init__(self, keep_prefix=False):
        self.prefix = wine.WinePrefix(keep=keep_prefix) if is_windows() else None
        self.extra_env = {}

    def close(self):
        if self.prefix is not None:
            self.prefix.close()
            self.prefix = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def trust_ca(self, ca):
        """Makes the programs trust a CA (a certificate file, or an object
        with `cert_file`): SSL_CERT_FILE natively, the user's root store in
        the Wine prefix."""
        cert_file = getattr(ca, "cert_file", ca)
        if self.prefix is not None:
            self.prefix.trust_ca(cert_file)
        else:
            self.extra_env["SSL_CERT_FILE"] = cert_file

    def use_log_folder(self, folder):
        """Points the installer's support log into `folder`: XDG_STATE_HOME
        natively, LOCALAPPDATA under Wine. Returns the log file's path here
        and as the program names it."""
        if self.prefix is not None:
            # Wine takes LOCALAPPDATA from the user's volatile registry
            # environment, whatever the Linux environment says; the prefix's
            # persistent server keeps the value while the prefix lives.
            self.prefix.reg_add("HKCU\\Volatile Environment", "LOCALAPPDATA", "REG_SZ",
                                wine.windows_path(folder))
            log = os.path.join(folder, "Pakwright", "pakwright.log")
        else:
            self.extra_env["XDG_STATE_HOME"] = folder
            log = os.path.join(folder, "pakwright", "pakwright.log")
        return log, self.program_path(log)

    def program_path(self, path):
        """A Linux path as the program sees it (Z:\\... under Wine)."""
        return wine.windows_path(path) if self.prefix is not None else os.path.abspath(path)

    def env(self, extra=None):
        """The environment a program gets, with `extra` on top."""
        env = self.prefix.env() if self.prefix is not None else dict(os.environ)
        env.update(self.extra_env)
        if extra:
            env.update(extra)
        return env

    def command(self, program, args=()):
        """The command line that starts `program` (a build folder program's
        name or a path) with `args`: through Wine for an .exe under Wine."""
        path = program if os.sep in program else program_path(program)
        command = [path] + list(args)
        if self.prefix is not None and path.lower().endswith(".exe"):
            command = [wine.WINE] + command
        return command

    def run(self, program, args=(), stdin=b"", env=None, cwd=None, timeout=120):
        """Runs a program to its end with `stdin` as its whole input.

        `program` is a build folder program's name or a path. `env` adds to
        (a value of None removes from) the environment. Past `timeout`
        seconds the program is killed and the result has timed_out set.
        """
        command = self.command(program, args)
        full_env = self.env()
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        return run_command(command, stdin, full_env, cwd, timeout)


def run_command(command, stdin, env, cwd, timeout):
    """Runs a command in its own process group and collects its output.

    The output goes through files, not pipes, and the result comes when the
    process ends: helper processes that Wine starts may inherit the streams
    and keep a pipe open long after the program has ended.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out, stderr=err,
                                   env=env, cwd=cwd, start_new_session=True)
        feeder = threading.Thread(target=_feed, args=(process.stdin, stdin), daemon=True)
        feeder.start()
        timed_out, peak_memory = _wait(process, timeout)
        feeder.join(timeout=5)
        out.seek(0)
        err.seek(0)
        return Completed(process.returncode, out.read(), err.read(), timed_out, peak_memory)


def _wait(process, timeout):
    """Waits for the process (killing its group past `timeout` seconds) and
    reaps it with wait4, whose resource usage gives the largest resident
    set of the process and of the children it waited for. Returns
    (timed_out, peak_memory in bytes)."""
    deadline = time.monotonic() + timeout
    timed_out = False
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() >= deadline:
            timed_out = True
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            pid, status, usage = os.wait4(process.pid, 0)
            break
        time.sleep(0.01)
    process.returncode = os.waitstatus_to_exitcode(status)
    return timed_out, usage.ru_maxrss * 1024


def _feed(pipe, data):
    """Writes the whole input, then ends it; a program that stops reading
    early only ends the writing."""
    try:
        pipe.write(data)
    except (BrokenPipeError, OSError):
        pass
    finally:
        try:
            pipe.close()
        except OSError:
            pass
