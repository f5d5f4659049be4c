"""Starts and stops a private nginx on a loopback address for tests and
benchmarks. Everything nginx writes (pid, logs, temporary files) lives under
one temporary directory; documents are served from DIR/htdocs.

nginx answers a request line without a protocol version ("GET /a.html") with
the bare document and closes the connection, which is the exchange qav's
HTTP client expects.

With tls=(certificate, key) it listens with TLS instead (its TLS module);
`extra` is added to the server block (locations, returns, types), `http`
to the http block (gzip, further server blocks, which may use {dir}, the
server's directory, and {port}).
"""

import os
import shutil
import subprocess
import tempfile

from server_process import ServerProcess, free_port, wait_listening, write_file

NGINX_CANDIDATES = ("/usr/sbin/nginx", "/usr/bin/nginx")
START_TIMEOUT = 10.0


def nginx_binary():
    """The nginx program, or None when it is not installed."""
    found = shutil.which("nginx")
    if found:
        return found
    for path in NGINX_CANDIDATES:
        if os.access(path, os.X_OK):
            return path
    return None


def require_tls_nginx():
    """For a test module that needs nginx and the openssl command: skips it
    when either is missing, or fails it in CI, where both must be there."""
    import unittest

    import tls_certs
    reasons = [r for r in (tls_certs.available(),
                           None if nginx_binary() else "nginx is not installed") if r]
    if reasons:
        if os.environ.get("CI") == "true":
            raise RuntimeError("; ".join(reasons))
        raise unittest.SkipTest("; ".join(reasons))


CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
{user}
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log {dir}/access.log;
    client_body_temp_path {dir}/client_body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    types {{ text/html html; text/plain txt; image/png png; }}
    sendfile on;
    server {{
        listen {host}:{port}{ssl};
        root {dir}/htdocs;
{extra}
    }}
{more}
}}
"""


class NginxServer(ServerProcess):
    """Use as a context manager; `htdocs` is the directory served."""

    def __init__(self, host, port=None, tls=None, extra="", http=""):
        self.tls = tls
        self.extra = extra
        self.http = http
        self.binary = nginx_binary()
        if self.binary is None:
            raise FileNotFoundError("nginx is not installed")
        self.host = host
        self.port = port or free_port(host)
        self._tmp = tempfile.TemporaryDirectory(prefix="qav-nginx-")
        self.dir = self._tmp.name
        self.htdocs = os.path.join(self.dir, "htdocs")
        os.makedirs(self.htdocs)
        self._proc = None

    def bracketed_host(self):
        """The host as an address names it: an IPv6 one in brackets."""
        return f"[{self.host}]" if ":" in self.host else self.host

    def address(self, path="/"):
        scheme = "https" if self.tls else "http"
        return f"{scheme}://{self.bracketed_host()}:{self.port}{path}"

    def start(self):
        # As root the worker would otherwise run as nobody, which cannot read
        # a private temporary directory and would answer 403.
        user = "user root root;" if os.geteuid() == 0 else ""
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(user=user, dir=self.dir, host=self.bracketed_host(),
                                  port=self.port, ssl=" ssl" if self.tls else "",
                                  extra=self._extra(),
                                  more=self.http.replace("{dir}", self.dir).replace(
                                      "{port}", str(self.port))))
        # Run in the foreground as one process, so stopping it is one kill of
        # a process this object started.
        self._proc = subprocess.Popen(
            [self.binary, "-p", self.dir, "-e", os.path.join(self.dir, "error.log"),
             "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_listening(self._proc, self.host, self.port, "nginx", START_TIMEOUT, self.error_log)
        except RuntimeError:
            self.stop()
            raise

    def _extra(self):
        lines = []
        if self.tls:
            lines += [f"        ssl_certificate {self.tls[0]};",
                      f"        ssl_certificate_key {self.tls[1]};",
                      "        ssl_protocols TLSv1.2 TLSv1.3;"]
        if self.extra:
            lines.append(self.extra)
        return "\n".join(lines)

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

    def put(self, name, content):
        return write_file(self.htdocs, name, content)

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log")) as f:
                return f.read()
        except OSError:
            return ""

    def access_log(self):
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                return f.read()
        except OSError:
            return ""
