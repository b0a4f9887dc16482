# SPDX-License-Identifier: GPL-3.0-or-later
"""Helpers for the tests that run the built murmo as a person or a script would: in a
pseudo-terminal (a person at a terminal) or with pipes (a script), against real files,
the test microphone and the Avahi daemon that scripts/with-services starts."""
import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MURMO = os.environ.get("MURMO", "murmo")
SKIP = 77
DATE = 819530361.0  # 2026-12-21 07:19:21 UTC in seconds since 2001


def environment(home=None, **extra):
    env = dict(os.environ)
    env.update({"LANG": "en_US.UTF-8", "LC_ALL": "", "TZ": "UTC", "QT_QPA_PLATFORM": "offscreen",
                "MURMO_HOME": home or ""})
    env.update(extra)
    return env


def make_library(home, recordings, deleted=()):
    """A library written by Python's plistlib; each audio file holds `fileSize` random bytes.
    Returns {name: bytes}."""
    doc = {"recordings": [], "deletedRecordings": []}
    for key, records in (("recordings", recordings), ("deletedRecordings", deleted)):
        for name, size in records:
            doc[key].append({"recordingName": name, "fileName": name + ".aiff", "date": DATE,
                             "fileSize": size, "trackLength": 1.0, "quality": 1})
    subprocess.run([sys.executable, os.path.join(HERE, "..", "make_library.py"), home, "current"],
                   input=json.dumps(doc).encode(), check=True)
    contents = {}
    for key, folder in (("recordings", "Documents"), ("deletedRecordings", "Documents/Deleted")):
        for name, size in (recordings if key == "recordings" else deleted):
            data = os.urandom(size)
            with open(os.path.join(home, folder, name + ".aiff"), "wb") as f:
                f.write(data)
            contents[name] = data
    return contents


class Terminal:
    """A program on a pseudo-terminal of its own, as it runs when a person starts it."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.screen = ""

    def read_until(self, pattern, timeout=20):
        """Reads until `pattern` (a regular expression) is on screen; returns the match."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.screen)
            if match:
                return match
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%r did not appear; the screen:\n%s" % (pattern, self.screen))
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.2))
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("the program ended before %r; the screen:\n%s" % (pattern, self.screen))
                self.screen += chunk.decode("utf-8", "replace").replace("\r\n", "\n")

    def type(self, text):
        os.write(self.fd, text.encode())

    def signal(self, number):
        os.kill(self.pid, number)

    def wait(self, timeout=20):
        """The exit status, reading the screen to the end meanwhile."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self._drain()
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            self._drain(0.1)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError("the program did not end; the screen:\n" + self.screen)

    def _drain(self, timeout=0):
        while True:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                return
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.screen += chunk.decode("utf-8", "replace").replace("\r\n", "\n")
            timeout = 0


def run(args, env, timeout=60, stdin=subprocess.DEVNULL, cwd=None):
    return subprocess.run([MURMO] + args, env=env, stdin=stdin, capture_output=True, timeout=timeout, cwd=cwd,
                          text=True)


def temporary_folder():
    return tempfile.TemporaryDirectory(prefix="murmo-headless-")


class SmallDisk:
    """A tmpfs of `kilobytes` mounted on a fresh folder (we run as root in CI), or None
    where mounting is not allowed; unmounted when the block ends."""

    def __init__(self, kilobytes):
        self.kilobytes = kilobytes
        self.folder = None

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="murmo-small-disk-")
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % self.kilobytes, "tmpfs", self._dir.name],
                                capture_output=True)
        if result.returncode == 0:
            self.folder = self._dir.name
        return self.folder

    def __exit__(self, *exc):
        if self.folder:
            subprocess.run(["umount", self.folder], check=True)
        self._dir.cleanup()
