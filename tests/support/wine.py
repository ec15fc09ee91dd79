"""Wine prefixes for running the Windows build in tests.

Making a Wine prefix takes seconds and ~700 MB, so one template prefix is made
per build folder (under the system's temporary folder) and every test gets a
fresh copy of it: hard links (`cp -al`) for the bulk, real copies of the
registry files, which Wine rewrites. A copy costs a few hundredths of a second.

    from wine import WinePrefix
    with WinePrefix() as prefix:          # a fresh prefix, removed on close
        prefix.trust_ca(ca.cert_file)     # the test CA joins the user's roots
        prefix.run(["wine", exe], ...)    # or prefix.env() for subprocess
        prefix.windows_path("/tmp/x")     # "Z:\\tmp\\x"
        prefix.c_drive()                  # the folder that is C:\\

The module is also a command for CTest:

    wine.py template          make the template (once; later calls return)
    wine.py clean             remove the template and every prefix of this build
    wine.py exec CMD [ARG...] run CMD in a fresh prefix; exit with its status

Files written into the copy replace hard-linked ones only when a program
rewrites them by renaming; a program that writes into an existing file of the
prefix in place would change the template. Tests write into their own folders.
"""

import fcntl
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

WINE = shutil.which("wine") or "/usr/bin/wine"
WINESERVER = shutil.which("wineserver") or "/usr/bin/wineserver"
WINEBOOT = shutil.which("wineboot") or "/usr/bin/wineboot"

_READY = ".pakwright-template"


def base_dir():
    """The folder holding this build's template and prefixes.

    PAKWRIGHT_WINE_DIR when set; otherwise a folder in the temporary folder
    named after PAKWRIGHT_BUILD_DIR, so that two builds never share one.
    """
    explicit = os.environ.get("PAKWRIGHT_WINE_DIR")
    if explicit:
        return explicit
    build = os.path.realpath(os.environ.get("PAKWRIGHT_BUILD_DIR", "."))
    tag = hashlib.sha1(build.encode()).hexdigest()[:12]
    return os.path.join(tempfile.gettempdir(), "pakwright-wine-%d-%s" % (os.getuid(), tag))


def base_env(prefix):
    """The environment for Wine programs in `prefix`, on top of os.environ."""
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    env["WINEDEBUG"] = "-all"
    # No Mono or Gecko (their installers would ask for a download) and no
    # desktop menu entries.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe="
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def _wine_version():
    out = subprocess.run([WINE, "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return out.stdout.decode(errors="replace").strip()


def template():
    """Returns the template prefix, making it first if this build has none.

    Safe to call from several processes at once: a lock file orders them, and
    the template appears under its final name only when it is complete.
    """
    base = base_dir()
    os.makedirs(base, exist_ok=True)
    path = os.path.join(base, "template")
    stamp = _wine_version()
    with open(os.path.join(base, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        ready = os.path.join(path, _READY)
        if os.path.exists(ready):
            with open(ready) as f:
                if f.read() == stamp:
                    return path
            shutil.rmtree(path, ignore_errors=True)
        work = tempfile.mkdtemp(prefix="template-", dir=base)
        try:
            env = base_env(work)
            subprocess.run([WINEBOOT, "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            # The registry reaches its files only when the server exits.
            subprocess.run([WINESERVER, "-w"], env=env, check=True, timeout=300)
            # Debian's Wine notes the server's socket folder here; a copy must
            # find its own.
            _remove(os.path.join(work, "wineserver"))
            with open(os.path.join(work, _READY), "w") as f:
                f.write(stamp)
            os.rename(work, path)
        except BaseException:
            subprocess.run([WINESERVER, "-k"], env=base_env(work), stderr=subprocess.DEVNULL)
            shutil.rmtree(work, ignore_errors=True)
            raise
    return path


def clean():
    """Stops the servers of this build's prefixes and removes them all."""
    base = base_dir()
    if not os.path.isdir(base):
        return
    for name in os.listdir(base):
        path = os.path.join(base, name)
        if os.path.isdir(path):
            subprocess.run([WINESERVER, "-k"], env=base_env(path), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    shutil.rmtree(base, ignore_errors=True)


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def windows_path(path):
    """The Windows name of a Linux path, through drive Z: (which is "/")."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WinePrefix:
    """A fresh copy of the template, with a server kept running until close()."""

    def __init__(self, keep=False):
        """Makes the copy. With keep=True close() leaves the folder in place."""
        tpl = template()
        self.keep = keep
        self.path = tempfile.mkdtemp(prefix="prefix-", dir=base_dir())
        os.rmdir(self.path)
        subprocess.run(["cp", "-al", tpl, self.path], check=True)
        for name in os.listdir(self.path):
            if name.endswith(".reg") or name == _READY:
                target = os.path.join(self.path, name)
                os.remove(target)
                if name != _READY:
                    shutil.copy2(os.path.join(tpl, name), target)
        try:
            # A persistent server spares each program start the server's start-up.
            subprocess.run([WINESERVER, "-p"], env=self.env(), check=True, timeout=60)
            # The first program of a prefix starts Wine's background services,
            # which inherit its standard streams: start them here with none.
            # On a loaded machine that first start now and then ends with 1
            # before the services are up; the second start finds them running.
            for attempt in (1, 2):
                started = self.run([WINE, "cmd", "/c", "exit"], timeout=120,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                if started.returncode == 0:
                    break
                if attempt == 2:
                    started.check_returncode()
        except BaseException:
            self.close()
            raise

    def env(self, extra=None):
        """The environment for Wine in this prefix, with `extra` on top."""
        env = base_env(self.path)
        if extra:
            env.update(extra)
        return env

    def c_drive(self):
        """The Linux folder that programs in this prefix see as C:\\."""
        return os.path.join(self.path, "drive_c")

    windows_path = staticmethod(windows_path)

    def linux_path(self, win_path):
        """The Linux path of a Windows path on C: or Z: of this prefix."""
        drive, rest = win_path[:2].upper(), win_path[2:].replace("\\", "/").lstrip("/")
        if drive == "C:":
            return os.path.join(self.c_drive(), rest)
        if drive == "Z:":
            return "/" + rest
        raise ValueError("no Linux path for " + win_path)

    def run(self, args, **kwargs):
        """subprocess.run in this prefix; `env` in kwargs adds to its environment."""
        kwargs["env"] = self.env(kwargs.get("env"))
        return subprocess.run(args, **kwargs)

    def reg_add(self, key, value, kind, data):
        """Sets a registry value with Wine's `reg` tool; raises when it fails."""
        with tempfile.TemporaryFile() as err:
            out = self.run([WINE, "reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                           timeout=120)
            if out.returncode != 0:
                err.seek(0)
                raise RuntimeError("reg add %s failed (%d): %s" % (key, out.returncode, err.read()))

    def trust_ca(self, cert):
        """Adds a CA certificate (a PEM or DER file, or an object with a
        `cert_file`) to the current user's trusted roots in this prefix."""
        der = certificate_der(getattr(cert, "cert_file", cert))
        key = ("HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
               + hashlib.sha1(der).hexdigest().upper())
        self.reg_add(key, "Blob", "REG_BINARY", root_blob(der).hex().upper())

    def close(self):
        """Stops the prefix's server and removes the prefix (unless kept)."""
        if self.path is None:
            return
        subprocess.run([WINESERVER, "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([WINESERVER, "-w"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        if not self.keep:
            shutil.rmtree(self.path, ignore_errors=True)
        self.path = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def certificate_der(cert_file):
    """The DER bytes of a certificate file in PEM or DER form."""
    with open(cert_file, "rb") as f:
        data = f.read()
    if b"-----BEGIN" not in data:
        return data
    return subprocess.run(["openssl", "x509", "-in", cert_file, "-outform", "DER"], check=True,
                          stdout=subprocess.PIPE).stdout


def root_blob(der):
    """A certificate store's "Blob": one serialized property holding the
    certificate (id 32, reserved 1, little-endian length), then the DER."""
    return (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + \
        len(der).to_bytes(4, "little") + der


def _main(argv):
    if len(argv) >= 2 and argv[1] == "template":
        print(template())
        return 0
    if len(argv) >= 2 and argv[1] == "clean":
        clean()
        return 0
    if len(argv) >= 3 and argv[1] == "exec":
        with WinePrefix() as prefix:
            command = argv[2:]
            if command[0].lower().endswith(".exe"):
                command = [WINE] + command
            return prefix.run(command).returncode
    sys.stderr.write("usage: wine.py template | clean | exec COMMAND [ARG...]\n")
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv))
