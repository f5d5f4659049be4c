"""A scripted news (NNTP) server for whole-program tests.

It listens on one loopback address and serves connections one after another.
Each connection gets the greeting, then every command line the client sends
(up to and including its line feed, byte for byte) is recorded and handed to
the reply function, whose answer is sent back:

  - bytes (or a list of bytes, sent one piece after another) are sent;
  - CLOSE closes the connection after sending nothing more (also as the last
    item of a list: the pieces before it are sent, then the connection closes);
  - HANG sends nothing and keeps the connection open until the client goes;
  - a threading.Event in a list is waited for before the pieces after it;
  - RESET, as the last item of a list, aborts the connection (a TCP reset)
    once the pieces before it have arrived.

NewsData is a reply function that serves groups, heads and articles the way a
real server does; a test passes `replies` to answer particular commands its
own way.
"""

import socket
import threading

from scripted_server import RESET, SAFETY_TIMEOUT, ScriptedServer, reset_connection

CLOSE = object()
HANG = object()


class NntpServer(ScriptedServer):
    def __init__(self, host, reply, port=0, greeting=b"200 news ready\r\n"):
        super().__init__(host, port)
        self.reply = reply
        self.greeting = greeting
        self._accepted = 0  # connections whose conversation has begun

    @property
    def env(self):
        """The environment that points qav at this server."""
        host = f"[{self.host}]" if ":" in self.host else self.host
        return {"NNTPSERVER": f"{host}:{self.port}"}

    @property
    def connections(self):
        """Per connection, the command lines received. Once qav has ended,
        every connection it made has begun (it was greeted, or refused by
        the greeting), so this waits for those to be recorded."""
        return self.wait_for_connections(self._accepted)

    def commands(self):
        """Every command line of every connection, in order."""
        return [c for conn in self.connections for c in conn]

    def _converse(self, conn):
        self._accepted += 1
        received = []
        try:
            self._answer(conn, received)
        except OSError:
            pass
        return received

    def _answer(self, conn, received):
        conn.settimeout(SAFETY_TIMEOUT)
        if self.greeting is HANG:
            self._drain(conn)
            return
        if self.greeting is CLOSE:
            return
        if self.greeting:
            conn.sendall(self.greeting)
        pending = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                line += b"\n"
                received.append(line)
                answer = self.reply(line)
                if answer is CLOSE:
                    return
                if answer is HANG:
                    self._drain(conn)
                    return
                for piece in answer if isinstance(answer, list) else [answer]:
                    if piece is CLOSE:
                        return
                    if isinstance(piece, threading.Event):
                        piece.wait(SAFETY_TIMEOUT)
                        continue
                    if piece is RESET:
                        reset_connection(conn)
                        return
                    conn.sendall(piece)

    def _drain(self, conn):
        """Keeps the connection open, answering nothing, until the client
        closes it (or the server stops)."""
        conn.settimeout(1.0)
        while not self._stopping:
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                continue


def head_lines(number, subject=None, author=None, ident=None):
    lines = []
    if subject is not None:
        lines.append(b"Subject: " + subject)
    if author is not None:
        lines.append(b"From: " + author)
    if ident is not None:
        lines.append(b"Message-ID: <" + ident + b">")
    return lines


class NewsData:
    """Serves LIST, GROUP, HEAD n and ARTICLE <id> from plain data.

    groups: name -> (lowest, highest, {number: [head line bytes]}); a number
    in the range without a head is answered "423 no such article".
    articles: message identifier (without brackets) -> article bytes, the
    header lines, an empty line and the body, each line ending in CRLF,
    without the final "." line. replies: exact command line -> answer.
    """

    def __init__(self, groups=None, articles=None, replies=None, group_list=None):
        self.groups = groups or {}
        self.articles = articles or {}
        self.replies = replies or {}
        self.group_list = group_list
        self.current = None

    def __call__(self, line):
        if line in self.replies:
            return self.replies[line]
        words = line.rstrip(b"\r\n").split(b" ", 1)
        verb = words[0].upper()
        argument = words[1] if len(words) > 1 else b""
        if verb == b"LIST":
            if self.group_list is not None:
                return self.group_list
            body = b"".join(b"%s %d %d y\r\n" % (name, hi, lo)
                            for name, (lo, hi, _) in self.groups.items())
            return b"215 list follows\r\n" + body + b".\r\n"
        if verb == b"GROUP":
            if argument not in self.groups:
                return b"411 no such group\r\n"
            self.current = argument
            lo, hi, heads = self.groups[argument]
            return b"211 %d %d %d %s\r\n" % (len(heads), lo, hi, argument)
        if verb == b"HEAD":
            heads = self.groups[self.current][2] if self.current else {}
            number = int(argument)
            if number not in heads:
                return b"423 no such article\r\n"
            return (b"221 %d head\r\n" % number + b"".join(h + b"\r\n" for h in heads[number])
                    + b".\r\n")
        if verb == b"ARTICLE":
            ident = argument.strip(b"<>")
            if ident not in self.articles:
                return b"430 no such article\r\n"
            return b"220 0 <%s> article\r\n" % ident + self.articles[ident] + b".\r\n"
        return b"500 what?\r\n"
