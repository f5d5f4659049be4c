"""Starts and stops a real Gopher server for tests: gophernicus, which serves
one connection on its standard input and output, behind socat listening on
one loopback address and port. Everything lives under one temporary
directory: the tree served (ROOT, with a `gophermap` for its top menu) and
the server's log.

gophernicus writes its own host and port into every menu line, so each
server gets the address it is reached by. It refuses to run as root: run by
root, socat starts it as the _gophernicus user, which must read ROOT and
traverse its parents.
"""

import os
import pwd
import shutil
import subprocess
import tempfile
import threading

from server_process import ServerProcess, free_port, write_file

GOPHERNICUS = "/usr/sbin/gophernicus"
USER = "_gophernicus"
STOP_TIMEOUT = 10.0


def gophernicus_missing():
    """Why the server cannot be run here, or None when it can."""
    if not os.access(GOPHERNICUS, os.X_OK):
        return "gophernicus is not installed"
    if shutil.which("socat") is None:
        return "socat is not installed"
    try:
        pwd.getpwnam(USER)
    except KeyError:
        return f"the user {USER} does not exist"
    return None


class GophernicusServer(ServerProcess):
    """Use as a context manager; put() files into the served tree first."""

    def __init__(self, host, port=None):
        self.host = host
        self.port = port or free_port(host)
        self._tmp = tempfile.TemporaryDirectory(prefix="qav-gopher-")
        self.dir = self._tmp.name
        self.root = os.path.join(self.dir, "root")
        self.log = os.path.join(self.dir, "logs", "access.log")
        os.makedirs(self.root)
        os.makedirs(os.path.dirname(self.log))
        os.chmod(self.dir, 0o755)
        # As root the server runs as its own user, which must write the log.
        self._as_root = os.geteuid() == 0
        if self._as_root:
            os.chown(os.path.dirname(self.log), pwd.getpwnam(USER).pw_uid, -1)
        self._proc = None

    def address(self, path="/"):
        return f"gopher://{self.host}:{self.port}{path}"

    def put(self, name, content, mode=0o644):
        return write_file(self.root, name, content, mode)

    def start(self):
        for folder, _, _ in os.walk(self.root):
            os.chmod(folder, 0o755)
        command = (f"{GOPHERNICUS} -h {self.host} -p {self.port} -r {self.root}"
                   f" -nv -ns -nm -nH -nd -nf -l {self.log}")
        # With -d -d socat reports on standard error when it listens: that
        # line is the signal that the server is ready.
        self._proc = subprocess.Popen(
            ["socat", "-d", "-d", f"TCP-LISTEN:{self.port},bind={self.host},reuseaddr,fork",
             f"EXEC:{command},nofork,stderr" + (f",su={USER}" if self._as_root else "")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen = []
        for line in self._proc.stderr:
            seen.append(line)
            if b" listening on " in line:
                break
        else:
            self.stop()
            raise RuntimeError("socat did not start listening: " +
                               b"".join(seen).decode(errors="replace"))
        # socat goes on reporting every connection: read and dropped, so that
        # it never blocks on a full pipe.
        self._drain = threading.Thread(target=self._proc.stderr.read, daemon=True)
        self._drain.start()

    def stop(self):
        if self._proc is not None:
            self._proc.terminate()
            try:
                self._proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            if getattr(self, "_drain", None):
                self._drain.join(STOP_TIMEOUT)
            self._proc.stderr.close()
            self._proc = None
        self._tmp.cleanup()

    def requests(self):
        """The selectors in the server's log, in the order served (the log
        names each as its type and selector, in a GET line)."""
        try:
            with open(self.log) as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        return [line.split('"GET ', 1)[1].rsplit(" HTTP/", 1)[0] for line in lines if '"GET ' in line]
