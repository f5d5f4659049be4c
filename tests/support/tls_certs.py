"""A private certificate authority for the TLS tests, made with the openssl
command in a temporary directory: the authority's certificate (which the
tests hand to qav through SSL_CERT_FILE) and server certificates it signs,
valid now or with dates of the test's choosing, plus self-signed ones and
ones of an authority nobody trusts.

    with Authority() as ca:
        cert, key = ca.issue("127.0.0.221")            # valid, for that address
        cert, key = ca.issue("127.0.0.221", start="20200101000000Z",
                             end="20200201000000Z")    # expired
        cert, key = ca.self_signed("127.0.0.221")
"""

import ipaddress
import os
import shutil
import ssl
import subprocess
import tempfile
import unittest

CONFIG = """\
[ ca ]
default_ca = qav

[ qav ]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
default_days = 30
policy = anything
unique_subject = no
copy_extensions = none
email_in_dn = no

[ anything ]
commonName = supplied

[ server ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $ENV::QAV_SAN
"""


def available():
    """None when the openssl command is there, otherwise the reason."""
    return None if shutil.which("openssl") else "the openssl command is not installed"


def require(test):
    """Skips the test without the openssl command (fails it under CI)."""
    reason = available()
    if reason:
        if os.environ.get("CI") == "true":
            test.fail(reason)
        test.skipTest(reason)


def server_context(cert_and_key):
    """A TLS server's context for a certificate and key (Authority.issue)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*cert_and_key)
    return ctx


def module_authority():
    """An Authority for a test module's setUpModule. Where certificates
    cannot be made the module is skipped, or fails in CI, where they must."""
    reason = available()
    if reason:
        if os.environ.get("CI") == "true":
            raise RuntimeError(reason)
        raise unittest.SkipTest(reason)
    return Authority()


def alt_name(host):
    """The subject alternative name of a host: IP:... for an address."""
    try:
        ipaddress.ip_address(host)
        return "IP:" + host
    except ValueError:
        return "DNS:" + host


def _openssl(*args, env=None):
    r = subprocess.run(["openssl"] + list(args), capture_output=True, timeout=60,
                       env=dict(os.environ, **(env or {})))
    if r.returncode != 0:
        raise RuntimeError("openssl %s: %s" % (args[0], r.stderr.decode(errors="replace")))


class Authority:
    def __init__(self, name="qav test authority"):
        self._tmp = tempfile.TemporaryDirectory(prefix="qav-ca-")
        self.dir = self._tmp.name
        # Readable by the news user, which INN's reader runs as.
        os.chmod(self.dir, 0o755)
        self.key = os.path.join(self.dir, "ca.key")
        self.cert = os.path.join(self.dir, "ca.pem")
        self._count = 0
        os.makedirs(os.path.join(self.dir, "issued"))
        open(os.path.join(self.dir, "index.txt"), "w").close()
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("1000\n")
        self.config = os.path.join(self.dir, "ca.cnf")
        with open(self.config, "w") as f:
            f.write(CONFIG.format(dir=self.dir))
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", self.key, "-out", self.cert, "-subj", "/CN=" + name,
                 "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    def cleanup(self):
        self._tmp.cleanup()

    def _paths(self, label):
        self._count += 1
        base = os.path.join(self.dir, "%s-%d" % (label, self._count))
        return base + ".pem", base + ".key"

    def issue(self, host, start=None, end=None):
        """A certificate for host signed by this authority, with its key;
        start and end (YYYYMMDDHHMMSSZ) default to now and 30 days on."""
        cert, key = self._paths("server")
        csr = cert + ".csr"
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + host)
        dates = []
        if start:
            dates += ["-startdate", start]
        if end:
            dates += ["-enddate", end]
        _openssl("ca", "-batch", "-config", self.config, "-cert", self.cert, "-keyfile", self.key,
                 "-in", csr, "-out", cert, "-extensions", "server", "-notext", *dates,
                 env={"QAV_SAN": alt_name(host)})
        os.chmod(key, 0o644)
        return cert, key

    def self_signed(self, host):
        """A certificate for host signed by its own key, with the key."""
        cert, key = self._paths("self")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=" + host, "-days", "30",
                 "-addext", "subjectAltName=" + alt_name(host))
        os.chmod(key, 0o644)
        return cert, key
