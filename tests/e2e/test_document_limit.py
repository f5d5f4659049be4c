"""The limit on a document's text, QAV_MAX_DOCUMENT: an endless document
(from servers on 127.0.7.4 to .9 that never stop sending) ends once its text
passes the limit, shown as far as it came and reported incomplete, with
status 4 under -n and the document kept in interactive mode; every client
ends the same way, and a document within the limit is whole. A bad value of
the variable is ignored with one line saying so."""

import socket
import ssl
import threading
import unittest

import qavtest
import tls_certs
from ftp_server import FtpServer
from localdocs import INCOMPLETE_STATUS, incomplete
from nntp_server import NewsData, NntpServer
from scripted_server import SAFETY_TIMEOUT

LIMIT = 20000
REASON = f"larger than the limit of {LIMIT} bytes (QAV_MAX_DOCUMENT)"
ENV = {"QAV_MAX_DOCUMENT": str(LIMIT)}
# Past the limit the reader stops at its next block: what the text holds
# beyond it is at most what one block of input makes, far below this.
SLACK = 20000


class EndlessServer:
    """Answers each connection's first line with `head`, then `piece` again
    and again until the client goes away; `sent` counts the bytes."""

    def __init__(self, host, head, piece, tls=None):
        self.head, self.piece, self.tls = head, piece, tls
        self.sent = 0
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, 0))
        self.listener.listen(4)
        self.host, self.port = self.listener.getsockname()
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.listener.close()
        self.thread.join(SAFETY_TIMEOUT)

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        try:
            conn.settimeout(SAFETY_TIMEOUT)
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            data = b""
            while b"\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            conn.sendall(self.head)
            while True:
                conn.sendall(self.piece)
                self.sent += len(self.piece)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()


PARAGRAPH = b"<P>A paragraph of the endless document, one of many.\n" * 50
MENU = b"0An entry of the endless menu\t/about\t127.0.7.5\t70\r\n" * 50


def endless_http():
    return EndlessServer("127.0.7.4", b"", PARAGRAPH), "http://127.0.7.4:%d/endless.html"


def endless_menu():
    return EndlessServer("127.0.7.5", b"", MENU), "gopher://127.0.7.5:%d/1menu"


def endless_gopher_text():
    return EndlessServer("127.0.7.5", b"", b"A line of endless text.\r\n" * 50), \
        "gopher://127.0.7.5:%d/0text"


class EndlessTest(qavtest.TempDirTestCase):
    def check_ended(self, r, address, err=None):
        self.assertEqual(r.err if err is None else err, incomplete(address, REASON))
        text = r.out.replace(b"\f", b"")
        self.assertGreater(len(text), LIMIT)
        self.assertLess(len(text), LIMIT + SLACK)

    def test_endless_documents_end_at_the_limit_under_n(self):
        for name, start in (("http", endless_http), ("gopher menu", endless_menu),
                            ("gopher text", endless_gopher_text)):
            with self.subTest(name):
                server, pattern = start()
                with server:
                    address = pattern % server.port
                    r = qavtest.run_qav(["-n", address], env=ENV, timeout=30)
                self.assertEqual(r.status, INCOMPLETE_STATUS, r.err)
                self.check_ended(r, address)
                self.assertIn(b"An entry of the endless menu" if "menu" in name else b"endless",
                              r.out)

    def test_endless_documents_end_at_the_limit_in_interactive_mode(self):
        # The first page is shown, the load ends and the prompt comes, the
        # document kept; without the limit the prompt never came.
        for name, start in (("http", endless_http), ("gopher menu", endless_menu)):
            with self.subTest(name):
                server, pattern = start()
                with server:
                    address = pattern % server.port
                    session = qavtest.QavSession(["-p24", address], env=ENV)
                    self.addCleanup(session.kill)
                    self.assertTrue(session.wait_for(b"Quit, or Help: "), session.out[-300:])
                    session.send(b"quit\n")
                    status, out, err = session.finish()
                self.assertEqual(status, 0, err)
                self.assertEqual(err, incomplete(address, REASON))
                self.assertIn(b"endless", out)

    def test_the_default_limit_and_bad_values(self):
        # Bad values are each named in one line and leave the default, under
        # which a document of some hundred kilobytes is whole.
        doc = self.write("big.html", PARAGRAPH * 100)
        for value in ("junk", "0", "-5", "12k", " 7", "+7", "99999999999999999999"):
            with self.subTest(value=value):
                r = qavtest.run_qav(["-n", doc], env={"QAV_MAX_DOCUMENT": value})
                self.assertEqual(r.status, 0, r.err)
                self.assertEqual(r.err, (
                    f"qav: QAV_MAX_DOCUMENT `{value}' is not a number of bytes from 1 to "
                    f"9223372036854775807; the limit stays 268435456 bytes\n").encode())
                self.assertEqual(r.out.count(b"one of many."), 5000)
        for env in ({}, {"QAV_MAX_DOCUMENT": ""}):
            r = qavtest.run_qav(["-n", doc], env=env)
            self.assertEqual((r.status, r.err), (0, b""))
        # A limit the document fits in exactly is no cut; one byte less is.
        size = len(qavtest.run_qav(["-n", doc]).out.replace(b"\f", b""))
        r = qavtest.run_qav(["-n", doc], env={"QAV_MAX_DOCUMENT": str(size)})
        self.assertEqual((r.status, r.err), (0, b""))
        r = qavtest.run_qav(["-n", doc], env={"QAV_MAX_DOCUMENT": str(size - 1)})
        self.assertEqual(r.status, INCOMPLETE_STATUS)
        self.assertEqual(r.err, incomplete("file://" + socket.gethostname() + doc,
                                           f"larger than the limit of {size - 1} bytes "
                                           "(QAV_MAX_DOCUMENT)"))


class EveryClientTest(qavtest.TempDirTestCase):
    """The clients that read no endless scripted server here: a document
    longer than the limit, from a file, over FTP (a file and a listing),
    news and https, ends at the limit the same way."""

    LINES = b"".join(b"Line %d of a long plain text.\n" % n for n in range(1, 3001))

    def test_each_client_ends_at_the_limit(self):
        path = self.write("long.txt", self.LINES)
        r = qavtest.run_qav(["-n", path], env=ENV)
        self.assertEqual(r.status, INCOMPLETE_STATUS, r)
        self.check(r, "file://" + socket.gethostname() + path)

        listing = b"".join(b"name%d\r\n" % n for n in range(1, 3001))
        with FtpServer("127.0.7.6", files={b"/pub/long.txt": self.LINES},
                       listings={b"/pub": listing}) as server:
            for where in ("/pub/long.txt", "/pub"):
                with self.subTest(where):
                    r = qavtest.run_qav(["-n", server.address(where)], env=ENV)
                    self.assertEqual(r.status, INCOMPLETE_STATUS, r)
                    self.check(r, server.address(where))

        article = [b"220 0 <l@h>\r\nSubject: Long\r\n\r\n" +
                   self.LINES.replace(b"\n", b"\r\n") + b".\r\n"]
        with NntpServer("127.0.7.7", NewsData(replies={b"ARTICLE <l@h>\r\n": article})) as srv:
            r = qavtest.run_qav(["-n", "news:l@h"], env=dict(ENV, **srv.env))
        self.assertEqual(r.status, INCOMPLETE_STATUS, r)
        self.check(r, "news:l@h")

    def test_https(self):
        tls_certs.require(self)
        ca = tls_certs.Authority()
        self.addCleanup(ca.cleanup)
        ctx = tls_certs.server_context(ca.issue("127.0.7.8"))
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"
        with EndlessServer("127.0.7.8", head, PARAGRAPH, tls=ctx) as server:
            address = f"https://127.0.7.8:{server.port}/endless.html"
            r = qavtest.run_qav(["-n", address], env=dict(ENV, SSL_CERT_FILE=ca.cert),
                                timeout=30)
        self.assertEqual(r.status, INCOMPLETE_STATUS, r.err)
        self.check(r, address)

    def check(self, r, address):
        self.assertEqual(r.err, incomplete(address, REASON))
        text = r.out.replace(b"\f", b"")
        self.assertGreater(len(text), LIMIT)
        self.assertLess(len(text), LIMIT + SLACK)


if __name__ == "__main__":
    unittest.main()
