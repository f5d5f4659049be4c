"""Helpers for the whole-program tests: run the built qav binary with
arguments, environment and standard input, and compare what it writes."""

import os
import subprocess
import tempfile
import unittest

BINARY = os.environ.get("QAV_BINARY", "")
SOURCE_DIR = os.environ.get("QAV_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))


class Result:
    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        self.err = err

    def __repr__(self):
        return f"Result(status={self.status}, out={self.out!r}, err={self.err!r})"


def environment(env=None):
    """A clean environment for qav: PATH and HOME from the test's own, the
    sanitizers' options, plus `env`."""
    base = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
    }
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if key in os.environ:
            base[key] = os.environ[key]
    base.update(env or {})
    return base


def run_qav(args, stdin=b"", env=None, cwd=None, timeout=60, keep_env=False):
    """Runs qav and returns its exit status, standard output and standard
    error as bytes. The environment is a clean one (PATH and HOME from the
    test's own, plus `env`) unless keep_env is set."""
    if not BINARY:
        raise RuntimeError("QAV_BINARY is not set")
    base = dict(os.environ, **(env or {})) if keep_env else environment(env)
    if isinstance(stdin, str):
        stdin = stdin.encode()
    proc = subprocess.run([BINARY] + list(args), input=stdin, capture_output=True,
                          env=base, cwd=cwd, timeout=timeout)
    return Result(proc.returncode, proc.stdout, proc.stderr)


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
