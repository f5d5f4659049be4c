"""A scripted FTP server for whole-program tests and benchmarks.

It listens on port 21 of one loopback address (another host's file
addresses name no port), or on another port for ftp addresses,
and serves each control connection in its own thread: a greeting, then one
reply per command line, recording every byte the client sends. Files and
directory listings come from dictionaries; any command's answer can be
replaced by bytes or by a function of the session, so a test can play an
odd or hostile server. Data connections are made in active mode to the
address and port of the client's PORT command, from the server's own
address.
"""

import re
import socket
import threading

# A safety net only: no test outcome depends on these time-outs.
SAFETY_TIMEOUT = 30.0
PORT_ARGUMENT = re.compile(rb"(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\s*$")


class Session:
    """One control connection: what the client sent, and the means to
    answer it."""

    def __init__(self, server, conn):
        self.server = server
        self.conn = conn
        self.received = bytearray()
        self.commands = []  # each command line as received, line end included
        self.port = None  # (host, port) of the last PORT command
        self.data_peer = None  # the address the data connection was made to
        self._pending = bytearray()

    def send(self, data):
        self.conn.sendall(data)

    def read_line(self):
        """The next command line, line end included; None when the client
        has closed the connection."""
        while b"\n" not in self._pending:
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.received += chunk
            self._pending += chunk
        end = self._pending.index(b"\n") + 1
        line = bytes(self._pending[:end])
        del self._pending[:end]
        return line

    def open_data(self, source=None):
        """Connects to the client's PORT address, from `source` (default: the
        server's own address)."""
        data = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        data.settimeout(SAFETY_TIMEOUT)
        data.bind((source or self.server.host, 0))
        data.connect(self.port)
        self.data_peer = self.port
        return data

    def transfer(self, payload, reply=b"226 Transfer complete.\r\n"):
        """150, the payload over a data connection, then `reply`."""
        self.send(b"150 Opening data connection.\r\n")
        with self.open_data() as data:
            data.sendall(payload)
        if reply:
            self.send(reply)


def _user(session, arg):
    session.send(b"331 Please specify the password.\r\n")


def _pass(session, arg):
    session.send(b"230 Login successful.\r\n")


def _acct(session, arg):
    session.send(b"230 Account accepted.\r\n")


def _port(session, arg):
    m = PORT_ARGUMENT.search(arg)
    if not m:
        session.send(b"501 Illegal PORT command.\r\n")
        return
    h = [int(x) for x in m.groups()]
    session.port = ("%d.%d.%d.%d" % tuple(h[:4]), h[4] * 256 + h[5])
    session.send(b"200 PORT command successful.\r\n")


def _retr(session, arg):
    files = session.server.files
    if arg in files:
        session.transfer(files[arg])
    else:
        session.send(b"550 Failed to open file.\r\n")


def _cwd(session, arg):
    if arg in session.server.listings:
        session.cwd = arg
        session.send(b"250 Directory successfully changed.\r\n")
    else:
        session.send(b"550 Failed to change directory.\r\n")


def _nlst(session, arg):
    session.transfer(session.server.listings.get(getattr(session, "cwd", b"/"), b""))


DEFAULT_HANDLERS = {
    b"USER": _user,
    b"PASS": _pass,
    b"ACCT": _acct,
    b"PORT": _port,
    b"RETR": _retr,
    b"CWD": _cwd,
    b"NLST": _nlst,
}


class FtpServer:
    """Use as a context manager. `files` maps paths (bytes) to contents,
    `listings` maps directory paths to the bytes NLST sends. `handlers` maps
    a command word to bytes (the reply) or to a function(session, argument);
    `greeting` is bytes or a function(session). It listens on `port` (0: one
    the system chooses), port 21 unless told."""

    def __init__(self, host, files=None, listings=None, handlers=None,
                 greeting=b"220 Scripted FTP server ready.\r\n", port=21):
        self.host = host
        self.files = files or {}
        self.listings = listings or {}
        self.handlers = dict(DEFAULT_HANDLERS)
        self.handlers.update(handlers or {})
        self.greeting = greeting
        self.sessions = []
        self._finished = 0
        self._changed = threading.Condition()
        self._threads = []
        self._stopping = False
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, port))
        self._listener.listen(8)
        self.port = self._listener.getsockname()[1]
        self._accepter = threading.Thread(target=self._accept, daemon=True)

    def __enter__(self):
        self._accepter.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def address(self, path="/"):
        return f"file://{self.host}{path}"

    def stop(self):
        self._stopping = True
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._accepter.join(SAFETY_TIMEOUT)
        for session in list(self.sessions):
            try:
                session.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in self._threads:
            t.join(SAFETY_TIMEOUT)

    def finished_sessions(self, count, timeout=SAFETY_TIMEOUT):
        """Waits until `count` control connections have ended; returns all
        sessions so far."""
        with self._changed:
            self._changed.wait_for(lambda: self._finished >= count, timeout)
            return list(self.sessions)

    def commands(self, index=0):
        """The command lines of one session, in order."""
        return self.finished_sessions(index + 1)[index].commands

    def _accept(self):
        while not self._stopping:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            session = Session(self, conn)
            with self._changed:
                self.sessions.append(session)
            t = threading.Thread(target=self._serve, args=(session,), daemon=True)
            self._threads.append(t)
            t.start()

    def _serve(self, session):
        conn = session.conn
        conn.settimeout(SAFETY_TIMEOUT)
        try:
            if callable(self.greeting):
                self.greeting(session)
            else:
                session.send(self.greeting)
            while True:
                line = session.read_line()
                if line is None:
                    break
                session.commands.append(line)
                word, _, arg = line.rstrip(b"\r\n").partition(b" ")
                handler = self.handlers.get(word.upper(), b"502 Command not implemented.\r\n")
                if callable(handler):
                    handler(session, arg)
                else:
                    session.send(handler)
        except OSError:
            pass
        finally:
            # Whatever else the client sends before it closes is recorded.
            try:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    session.received += chunk
            except OSError:
                pass
            conn.close()
            with self._changed:
                self._finished += 1
                self._changed.notify_all()
