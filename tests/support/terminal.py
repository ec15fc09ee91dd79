"""A program on a pseudo-terminal of its own, for tests of what a player at a
console sees.

    terminal = Terminal(command, env)
    terminal.read_until(b"marker")     # output so far in terminal.output
    terminal.write(b"typed\r")
    terminal.wait()                    # the exit code
    terminal.close()
"""

import os
import pty
import select
import time
import tty


class Terminal:
    """A program on a pseudo-terminal of its own."""

    def __init__(self, command, env):
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                # Raw from the start, as Wine's console sets it: a key typed
                # before the console has switched arrives unchanged.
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
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.pid = None
                return os.waitstatus_to_exitcode(status)
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.output += os.read(self.fd, 4096)
                except OSError:
                    pass
        raise AssertionError("still running: %r" % self.output)

    def close(self):
        if self.pid is not None:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
            self.pid = None
        os.close(self.fd)
