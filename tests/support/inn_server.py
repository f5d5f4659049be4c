"""A private instance of the INN news server (Debian package inn2) for the
real-server tests: its own inn.conf and every path of its own under a
news-owned directory, listening on one loopback address, port 119, with
local groups filled with articles fed in over its local socket (IHAVE).

Start it with InnServer(address, groups, articles) as a context manager; it
is stopped with "ctlinnd shutdown" when the block ends. innd must run as
root (it binds port 119 and then becomes the user news).

With tls=(certificate, key) a reader (nnrpd) also listens on port 563 of the
address, speaking TLS from the first byte; with users={name: password}
readers must log in (AUTHINFO USER and PASS, checked by ckpasswd against a
password file) before they may read.
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

BIN = "/usr/lib/news/bin"
STOCK_CONF = "/etc/news"
START_TIMEOUT = 30.0  # how long innd may take to begin serving readers


def available():
    """None when an instance can be run here, otherwise the reason why not."""
    if not os.path.exists(os.path.join(BIN, "innd")):
        return "inn2 is not installed"
    if os.geteuid() != 0:
        return "innd must be started as root"
    return None


def _config(root, address):
    """The stock inn.conf with every path but the programs' under root."""
    with open(os.path.join(STOCK_CONF, "inn.conf")) as f:
        stock = f.read()
    paths = {
        "patharchive": "spool/archive", "patharticles": "spool/articles",
        "pathdb": "db", "pathetc": "etc", "pathhttp": "http",
        "pathincoming": "spool/incoming", "pathlog": "log",
        "pathoutgoing": "spool/outgoing", "pathoverview": "spool/overview",
        "pathrun": "run", "pathspool": "spool", "pathtmp": "spool/incoming/tmp",
    }
    settings = {key: os.path.join(root, value) for key, value in paths.items()}
    settings.update({
        "bindaddress": address, "port": "119", "artcutoff": "0", "domain": "localdomain",
        "pathhost": "qavtest.localdomain", "doinnwatch": "false", "pgpverify": "false",
        # Readers are served whatever the machine's load (other tests run
        # beside these); the stock limit turns them away with a 400 reply.
        "nnrpdloadlimit": "0",
    })
    lines = [line for line in stock.splitlines()
             if not re.match(r"\s*(%s)\s*:" % "|".join(settings), line)]
    lines += [f"{key}: {value}" for key, value in settings.items()]
    return "\n".join(lines) + "\n"


class InnServer:
    def __init__(self, address, groups, articles, tls=None, users=None):
        """groups: names of local groups; articles: (message id, article
        bytes with CRLF line ends, without the final "." line)."""
        self.address = address
        self.tls = tls
        self.users = users
        self.reader = None
        self.groups = groups
        self.articles = articles
        self.root = None
        self.env = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _run(self, *args, user="news"):
        subprocess.run(["runuser", "-u", user, "--"] + list(args), env=self.env, check=True,
                       cwd=self.root, capture_output=True, timeout=60)

    def _start(self):
        # /tmp is traversable by every user, so news reaches the directory.
        self.root = tempfile.mkdtemp(prefix="qav-inn-", dir="/tmp")
        os.chmod(self.root, 0o755)
        for sub in ("db", "etc", "http", "log", "run", "spool/archive", "spool/articles",
                    "spool/incoming/tmp", "spool/outgoing", "spool/overview"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        etc = os.path.join(self.root, "etc")
        shutil.copytree(STOCK_CONF, etc, dirs_exist_ok=True)
        conf = os.path.join(etc, "inn.conf")
        with open(conf, "w") as f:
            f.write(_config(self.root, self.address))
        # No peers: every connection is a reader, served by nnrpd. The stock
        # file makes 127.0.0.1 a feeding peer.
        with open(os.path.join(etc, "incoming.conf"), "w") as f:
            f.write("")
        with open(os.path.join(etc, "newsfeeds"), "w") as f:
            f.write("ME:*::\n")
        with open(os.path.join(etc, "readers.conf"), "w") as f:
            f.write(self._readers_conf(etc))
        if self.tls:
            self._install_certificate(etc)
        db = os.path.join(self.root, "db")
        with open(os.path.join(db, "active"), "w") as f:
            f.write("control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
                    "junk 0000000000 0000000001 n\n")
            for group in self.groups:
                f.write(f"{group} 0000000000 0000000001 y\n")
        for name in ("active.times", "newsgroups", "history"):
            open(os.path.join(db, name), "a").close()
        subprocess.run(["chown", "-R", "news:news", self.root], check=True)
        self.env = dict(os.environ, INNCONF=conf)
        self._run(os.path.join(BIN, "makedbz"), "-i", "-o", "-s", "10000")

        # innd stays in the foreground (-f) in a session of its own; -N
        # leaves the overview and history as they are.
        self.log = open(os.path.join(self.root, "log", "innd.stderr"), "wb")
        self.proc = subprocess.Popen(["setsid", os.path.join(BIN, "innd"), "-f", "-N"],
                                     env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        self._wait_until_serving()
        self._feed(self.articles)
        if self.tls:
            self._start_tls_reader()

    def _readers_conf(self, etc):
        if not self.users:
            return ('auth "loopback" {\n    hosts: "127.0.0.0/8"\n    default: "<loopback>"\n}\n'
                    'access "loopback" {\n    users: "<loopback>"\n    newsgroups: "*"\n'
                    '    access: RPA\n}\n')
        # No default identity: a reader has no access until it logs in.
        passwd = os.path.join(etc, "qav-passwd")
        with open(passwd, "w") as f:
            for user, password in self.users.items():
                hashed = subprocess.run(["openssl", "passwd", "-6", password], check=True,
                                        capture_output=True).stdout.decode().strip()
                f.write(f"{user}:{hashed}\n")
        os.chmod(passwd, 0o640)
        users = ",".join(self.users)
        return (f'auth "loopback" {{\n    hosts: "127.0.0.0/8"\n'
                f'    auth: "ckpasswd -f {passwd}"\n}}\n'
                f'access "readers" {{\n    users: "{users}"\n    newsgroups: "*"\n'
                f'    access: RPA\n}}\n')

    def _install_certificate(self, etc):
        """The certificate and key where inn.conf names them, the key
        readable by its owner alone, as nnrpd wants it."""
        cert, key = os.path.join(etc, "qav-cert.pem"), os.path.join(etc, "qav-key.pem")
        shutil.copy(self.tls[0], cert)
        shutil.copy(self.tls[1], key)
        os.chmod(cert, 0o644)
        os.chmod(key, 0o600)
        with open(os.path.join(etc, "inn.conf"), "a") as f:
            f.write(f"tlscertfile: {cert}\ntlskeyfile: {key}\ntlscapath: {etc}\n")

    def _start_tls_reader(self):
        """nnrpd as a daemon of its own on port 563, TLS from the start; it
        binds as root and then serves as news."""
        log = open(os.path.join(self.root, "log", "nnrpd.stderr"), "wb")
        self.reader_log = log
        self.reader = subprocess.Popen(
            ["setsid", os.path.join(BIN, "nnrpd"), "-D", "-f", "-n", "-b", self.address,
             "-p", "563", "-S"], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.reader.poll() is not None:
                raise RuntimeError(f"nnrpd ended at start: {self._log_text('nnrpd.stderr')}")
            try:
                socket.create_connection((self.address, 563), timeout=5).close()
                return
            except OSError:
                time.sleep(0.1)  # polling for the server to come up
        raise RuntimeError(f"nnrpd did not start: {self._log_text('nnrpd.stderr')}")

    def _wait_until_serving(self):
        deadline = time.monotonic() + START_TIMEOUT
        nntpin = os.path.join(self.root, "run", "nntpin")
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"innd ended at start: {self._log_text()}")
            if os.path.exists(nntpin):
                try:
                    with socket.create_connection((self.address, 119), timeout=5) as s:
                        if s.recv(512).startswith(b"20"):
                            return
                except OSError:
                    pass
            time.sleep(0.1)  # polling for the server to come up, not a synchronisation
        raise RuntimeError(f"innd did not start: {self._log_text()}")

    def _log_text(self, name="innd.stderr"):
        try:
            with open(os.path.join(self.root, "log", name), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def _feed(self, articles):
        """Offers the articles with IHAVE over innd's local socket, one
        connection for them all."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(30)
            s.connect(os.path.join(self.root, "run", "nntpin"))
            f = s.makefile("rwb")
            greeting = f.readline()
            if not greeting.startswith(b"2"):
                raise RuntimeError(f"innd local socket: {greeting!r}")
            for ident, article in articles:
                f.write(b"IHAVE <%s>\r\n" % ident)
                f.flush()
                reply = f.readline()
                if not reply.startswith(b"335"):
                    raise RuntimeError(f"IHAVE <{ident!r}>: {reply!r}")
                # Lines beginning with "." are doubled on the wire.
                body = b"".join(b"." + line if line.startswith(b".") else line
                                for line in article.splitlines(keepends=True))
                f.write(body + b".\r\n")
                f.flush()
                reply = f.readline()
                if not reply.startswith(b"235"):
                    raise RuntimeError(f"article <{ident!r}> refused: {reply!r}")
            f.write(b"QUIT\r\n")
            f.flush()

    def stop(self):
        reader = getattr(self, "reader", None)
        if reader is not None and reader.poll() is None:
            reader.terminate()
            try:
                reader.wait(30)
            except subprocess.TimeoutExpired:
                reader.kill()
                reader.wait()
        if getattr(self, "reader_log", None):
            self.reader_log.close()
        proc = getattr(self, "proc", None)
        if proc is not None and proc.poll() is None:
            # innd sees SIGTERM only when it wakes up; ctlinnd tells it now.
            subprocess.run([os.path.join(BIN, "ctlinnd"), "-t", "30", "shutdown", "tests done"],
                           env=self.env, capture_output=True, timeout=60)
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if getattr(self, "log", None):
            self.log.close()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None


def numbered_articles(group, count):
    """`count` articles in the group, numbered from 1, each with a subject,
    an author and a message identifier, as a listing shows them."""
    for n in range(1, count + 1):
        ident = b"%d.%s@qav.test" % (n, group.encode())
        yield ident, (b"From: Poster %d <poster%d@qav.test>\r\n" % (n, n)
                      + b"Newsgroups: " + group.encode() + b"\r\n"
                      + b"Subject: Article %d\r\n" % n
                      + b"Message-ID: <" + ident + b">\r\n"
                      + b"Date: Mon, 1 Jan 2024 00:00:00 GMT\r\nPath: feeder\r\n"
                      + b"\r\nBody of article %d.\r\n" % n)


def main(argv):
    """python3 inn_server.py ADDRESS GROUP COUNT: serves the group with COUNT
    articles on ADDRESS, port 119; prints "ready" once it serves, and stops
    when standard input ends."""
    import sys
    address, group, count = argv[1], argv[2], int(argv[3])
    reason = available()
    if reason:
        print(reason, flush=True)
        return 1
    with InnServer(address, [group], list(numbered_articles(group, count))):
        print("ready", flush=True)
        sys.stdin.read()
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv))
