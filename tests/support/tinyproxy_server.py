"""Starts and stops a private tinyproxy on a loopback address and a free port
for tests: an HTTP proxy that forwards requests and opens CONNECT tunnels.
Its configuration, log and pid file live in a temporary directory.

    with TinyproxyServer("127.0.2.5") as proxy:          # any client, any port
        ...
    TinyproxyServer(host, login=("user", "secret"))      # asks for a login (407)
    TinyproxyServer(host, connect_ports=[443])           # tunnels to 443 alone
    TinyproxyServer(host, allow="10.0.0.0/8")            # refuses loopback clients
"""

import os
import shutil
import subprocess
import tempfile

from server_process import ServerProcess, free_port, wait_listening

START_TIMEOUT = 10.0


def tinyproxy_binary():
    """The tinyproxy program, or None when it is not installed."""
    return shutil.which("tinyproxy") or next(
        (p for p in ("/usr/bin/tinyproxy", "/usr/sbin/tinyproxy") if os.access(p, os.X_OK)),
        None)


class TinyproxyServer(ServerProcess):
    def __init__(self, host, login=None, connect_ports=(), allow="127.0.0.0/8"):
        self.binary = tinyproxy_binary()
        if self.binary is None:
            raise FileNotFoundError("tinyproxy is not installed")
        self.host = host
        self.port = free_port(host)
        self.login = login
        self.connect_ports = list(connect_ports)
        self.allow = allow
        self._tmp = tempfile.TemporaryDirectory(prefix="qav-tinyproxy-")
        self.dir = self._tmp.name
        self._proc = None

    def url(self, login=None):
        """The proxy's address as a proxy variable names it."""
        user = f"{login[0]}:{login[1]}@" if login else ""
        return f"http://{user}{self.host}:{self.port}/"

    def start(self):
        lines = [f"Port {self.port}", f"Listen {self.host}", "Timeout 30",
                 f'LogFile "{self.dir}/tinyproxy.log"', "LogLevel Info", "MaxClients 16",
                 f"Allow {self.allow}", "DisableViaHeader Yes"]
        if self.login:
            lines.append(f"BasicAuth {self.login[0]} {self.login[1]}")
        lines += [f"ConnectPort {port}" for port in self.connect_ports]
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        # In the foreground (-d): one process this object started and stops.
        self._proc = subprocess.Popen([self.binary, "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE)
        try:
            wait_listening(self._proc, self.host, self.port, "tinyproxy", START_TIMEOUT, self.log)
        except RuntimeError:
            self.stop()
            raise

    def stop(self):
        if self._proc is not None:
            self._proc.terminate()
            try:
                self._proc.wait(START_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc.stderr.close()
            self._proc = None
        self._tmp.cleanup()

    def log(self):
        try:
            with open(os.path.join(self.dir, "tinyproxy.log")) as f:
                return f.read()
        except OSError:
            return ""
