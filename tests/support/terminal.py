"""A program on a pseudo-terminal of its own, for tests of what a player sees
and types in a real terminal.

    terminal = Terminal(command, env)      # raw=False keeps the line
    terminal.read_until(b"  >")            # discipline: Ctrl+C is SIGINT
    terminal.write(b"typed\\r")
    terminal.wait()                        # the exit code; .output holds all
    terminal.close()
"""

import fcntl
import os
import pty
import select
import signal
import struct
import termios
import time
import tty


class Terminal:
    def __init__(self, command, env, raw=True, columns=None):
        """Starts `command`. With `raw` the terminal starts raw, as Wine's
        console sets it: a key typed before the console has switched arrives
        unchanged. `columns` sets the terminal's width (24 rows)."""
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                if columns:
                    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                if raw:
                    tty.setraw(0)
                os.execve(command[0], command, env)
            finally:
                os._exit(127)

    def read_until(self, marker, timeout=120):
        deadline = time.monotonic() + timeout
        while marker not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r in %r" % (marker, self.output))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    raise AssertionError("ended before %r: %r" % (marker, self.output))
                self.output += data

    def write(self, data):
        os.write(self.fd, data)

    def wait(self, timeout=60):
        """Waits for the program's end, collecting its output; the exit code."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.pid = None
                self._drain(0)
                return os.waitstatus_to_exitcode(status)
            self._drain(0.1)
        raise AssertionError("still running: %r" % self.output)

    def _drain(self, timeout):
        while True:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                return
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return
            if not data:
                return
            self.output += data
            timeout = 0

    def close(self):
        if self.pid is not None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.pid = None
        os.close(self.fd)
