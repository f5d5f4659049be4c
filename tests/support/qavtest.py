"""Helpers for every whole-program test: the environment qav runs in, a run
of the built binary with arguments, environment and standard input to its
end, an interactive session read as it writes, and a temporary directory."""

import os
import subprocess
import tempfile
import threading
import unittest

from scripted_server import SAFETY_TIMEOUT

BINARY = os.environ.get("QAV_BINARY", "")
SOURCE_DIR = os.environ.get("QAV_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))


class Result:
    def __init__(self, status, out, err, pid=None):
        self.status = status
        self.out = out
        self.err = err
        self.pid = pid  # the process number (the access log is named after it)

    def __repr__(self):
        return f"Result(status={self.status}, out={self.out!r}, err={self.err!r})"


def environment(env=None, keep_env=False):
    """The environment qav runs in: a clean one (PATH and HOME from the
    test's own, and the sanitizer options) plus `env`, or with keep_env the
    test's whole environment plus `env`."""
    base = dict(os.environ) if keep_env else {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
    }
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if key in os.environ:
            base[key] = os.environ[key]
    base.update(env or {})
    return base


def command(args):
    if not BINARY:
        raise RuntimeError("QAV_BINARY is not set")
    return [BINARY] + list(args)


def run_qav(args, stdin=b"", env=None, cwd=None, timeout=60, keep_env=False):
    """Runs qav to its end and returns its exit status, standard output and
    standard error as bytes, and its process number."""
    if isinstance(stdin, str):
        stdin = stdin.encode()
    proc = subprocess.Popen(command(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment(env, keep_env), cwd=cwd)
    try:
        out, err = proc.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise
    return Result(proc.returncode, out, err, proc.pid)


class QavSession:
    """qav running interactively with pipes; its standard output is read as
    it comes, so a test can wait for what the user would see."""

    def __init__(self, args, env=None, timeout=SAFETY_TIMEOUT):
        self.timeout = timeout  # a safety net only: no outcome depends on it
        self.proc = subprocess.Popen(command(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=environment(env))
        self.out = bytearray()
        self._changed = threading.Condition()
        self._closed = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            with self._changed:
                if not chunk:
                    self._closed = True
                    self._changed.notify_all()
                    return
                self.out += chunk
                self._changed.notify_all()

    def wait_for(self, text, timeout=None):
        """True once `text` has appeared on standard output."""
        with self._changed:
            return self._changed.wait_for(
                lambda: text in self.out or self._closed,
                timeout or self.timeout) and text in self.out

    def send(self, line):
        self.proc.stdin.write(line)
        self.proc.stdin.flush()

    def finish(self, timeout=None):
        """Closes standard input and returns (status, out, err)."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        status = self.proc.wait(timeout or self.timeout)
        self._reader.join(timeout or self.timeout)
        err = self.proc.stderr.read()
        self.proc.stderr.close()
        self.proc.stdout.close()
        return status, bytes(self.out), err

    def kill(self):
        """Ends a session a failed test left running, and releases its pipes."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(self.timeout)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except (OSError, ValueError):
                pass


def host_name():
    """The local host name as qav sees it (gethostname)."""
    import socket
    return socket.gethostname()


class TempDirTestCase(unittest.TestCase):
    """A test case with a fresh temporary directory in self.dir."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        return path
