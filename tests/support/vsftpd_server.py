"""Starts and stops a private vsftpd on port 21 of a loopback address (an
IPv4 one, or ::1) for tests: anonymous, active mode, serving a tree under a temporary directory.
Everything it writes (logs, its secure chroot directory) lives there too.

vsftpd must be started as root. Each login is served by processes of its
own below the listener, so stopping it ends those descendants as well as
the listener itself.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from server_process import ServerProcess, write_file

VSFTPD_CANDIDATES = ("/usr/sbin/vsftpd", "/usr/bin/vsftpd")
START_TIMEOUT = 10.0

CONFIG = """\
{listen}
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root={root}
secure_chroot_dir={empty}
seccomp_sandbox=NO
connect_from_port_20=NO
pasv_enable=NO
xferlog_enable=YES
xferlog_file={dir}/xfer.log
vsftpd_log_file={dir}/vsftpd.log
"""


def vsftpd_binary():
    """The vsftpd program, or None when it is not installed."""
    return shutil.which("vsftpd") or next(
        (path for path in VSFTPD_CANDIDATES if os.access(path, os.X_OK)), None)


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def descendants(pid):
    """Every process below pid, deepest first."""
    result = []
    for child in _children(pid):
        result.extend(descendants(child))
        result.append(child)
    return result


class VsftpdServer(ServerProcess):
    """Use as a context manager; `root` is the directory served (made
    root-owned and read-only to others, as vsftpd demands)."""

    def __init__(self, host):
        self.binary = vsftpd_binary()
        if self.binary is None:
            raise FileNotFoundError("vsftpd is not installed")
        self.host = host
        self._tmp = tempfile.TemporaryDirectory(prefix="qav-vsftpd-")
        self.dir = self._tmp.name
        os.chmod(self.dir, 0o755)
        self.root = os.path.join(self.dir, "root")
        self.empty = os.path.join(self.dir, "empty")
        os.makedirs(self.root, mode=0o755)
        os.makedirs(self.empty, mode=0o755)
        self._proc = None
        self._output = None

    def address(self, path="/", scheme="file"):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{scheme}://{host}{path}"

    def put(self, name, content=None):
        """A file (content given) or a directory (None) under the root."""
        path = os.path.join(self.root, name.lstrip("/"))
        if content is None:
            os.makedirs(path, mode=0o755, exist_ok=True)
            return path
        return write_file(self.root, name, content, 0o644, dir_mode=0o755)

    def start(self):
        conf = os.path.join(self.dir, "vsftpd.conf")
        with open(conf, "w") as f:
            # An IPv6 address (::1) is served by the IPv6 listener alone.
            if ":" in self.host:
                listen = f"listen=NO\nlisten_ipv6=YES\nlisten_address6={self.host}"
            else:
                listen = f"listen=YES\nlisten_ipv6=NO\nlisten_address={self.host}"
            f.write(CONFIG.format(listen=listen, root=self.root, empty=self.empty, dir=self.dir))
        # Start-up errors are written to the descriptor of standard input:
        # both it and standard output go to one file read on failure.
        self._output = open(os.path.join(self.dir, "output.txt"), "w+b")
        self._proc = subprocess.Popen([self.binary, conf], stdin=self._output,
                                      stdout=self._output, stderr=self._output)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                raise RuntimeError(f"vsftpd did not start: {self.output()}")
            try:
                with socket.create_connection((self.host, 21), timeout=5) as probe:
                    if probe.recv(4).startswith(b"220"):
                        return
            except OSError:
                time.sleep(0.02)
        self.stop()
        raise RuntimeError(f"vsftpd did not start listening in time: {self.output()}")

    def output(self):
        if not self._output:
            return ""
        self._output.seek(0)
        return self._output.read().decode(errors="replace")

    def log(self):
        try:
            with open(os.path.join(self.dir, "vsftpd.log")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self._proc is not None:
            # The per-login processes first, so none is left behind.
            for pid in descendants(self._proc.pid):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            self._proc.terminate()
            try:
                self._proc.wait(START_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc = None
        if self._output:
            self._output.close()
            self._output = None
        self._tmp.cleanup()
