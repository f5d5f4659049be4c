"""Addresses from the command line, from references and from GOTO and KEYWORDS,
seen in the exact requests a scripted HTTP server on loopback receives
(127.0.0.170 to .173) and in the local files shown: names that differ only
in case are two documents, a "../" never climbs over the host, and search
words reach the server as they were typed."""

import os
import socket
import threading
import unittest

import qavtest
from scripted_server import SAFETY_TIMEOUT


class RoutedServer:
    """An HTTP server of the one-line requests qav sends: answers each
    "GET <target>" with the page for that target (or a short "no such page"
    document) and records every request line, in order."""

    def __init__(self, host, pages):
        self.host = host
        self.pages = pages
        self.requests = []
        self.listener = socket.create_server((host, 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def address(self, target):
        return f"http://{self.host}:{self.port}{target}"

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(SAFETY_TIMEOUT)
                data = b""
                try:
                    while b"\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    self.requests.append(data)
                    target = data.split(b"\r\n")[0][4:].decode("latin-1")
                    conn.sendall(self.pages.get(target, b"<TITLE>None</TITLE>No such page."))
                except OSError:
                    pass

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)  # wakes the waiting accept
        self.listener.close()
        self.thread.join(SAFETY_TIMEOUT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class CaseTest(qavtest.TempDirTestCase):
    """Readme.html and readme.html are two documents; only the scheme and
    the host name are compared without regard to case."""

    INDEX = b"<TITLE>Index</TITLE><A HREF=Readme.html>upper</A> <A HREF=readme.html>lower</A>"
    UPPER = b"<TITLE>Upper</TITLE>The capitalised readme."
    LOWER = b"<TITLE>Lower</TITLE>The lower-case readme."

    def follow_both(self, index):
        # Follow the first, go back, follow the second: with one document
        # for both names, the second showed the first from memory.
        r = qavtest.run_qav(["-p24", index], stdin=b"1\nb\n2\nq\n")
        self.assertEqual(r.status, 0, r)
        upper = r.out.find(b"The capitalised readme.")
        lower = r.out.find(b"The lower-case readme.")
        self.assertGreater(upper, 0, r.out)
        self.assertGreater(lower, upper, r.out)
        return r

    def test_over_http(self):
        pages = {"/Index.html": self.INDEX, "/Readme.html": self.UPPER,
                 "/readme.html": self.LOWER}
        with RoutedServer("127.0.0.170", pages) as srv:
            self.follow_both(srv.address("/Index.html"))
            self.assertEqual(srv.requests, [b"GET /Index.html\r\n", b"GET /Readme.html\r\n",
                                            b"GET /readme.html\r\n"])
            # The scheme and host in capitals name the document shown.
            upper_host = f"HTTP://127.0.0.170:{srv.port}/Readme.html"
            r = qavtest.run_qav(["-p24", srv.address("/Readme.html")],
                                stdin=f"g {upper_host}\nq\n".encode())
            self.assertEqual(r.status, 0, r)
            self.assertEqual(len(srv.requests), 4, srv.requests)

    def test_local_files(self):
        self.write("Index.html", self.INDEX.decode())
        self.write("Readme.html", self.UPPER.decode())
        self.write("readme.html", self.LOWER.decode())
        self.follow_both(os.path.join(self.dir, "Index.html"))


class DotDotTest(unittest.TestCase):
    """A "../" at the top of the path stops there: it never takes the host."""

    def test_dot_dot_never_climbs_over_the_host(self):
        # A start page with a reference, so that the session waits for commands.
        start = {"/start.html": b"<A HREF=elsewhere.html>elsewhere</A>"}
        with RoutedServer("127.0.0.171", start) as a, RoutedServer("127.0.0.172", {}) as b:
            climbing = a.address(f"/docs/../../127.0.0.172:{b.port}/x.html")
            expected = f"GET /127.0.0.172:{b.port}/x.html\r\n".encode()
            # From the command line, and with GOTO.
            r = qavtest.run_qav(["-n", climbing])
            self.assertEqual(r.status, 0, r)
            r = qavtest.run_qav(["-p24", a.address("/start.html")], stdin=f"g {climbing}\nq\n")
            self.assertEqual(r.status, 0, r)
            self.assertEqual(a.requests, [expected, b"GET /start.html\r\n", expected])
            self.assertEqual(b.requests, [])

    def test_reference_climbing_above_the_top(self):
        page = f"<A HREF=../../../127.0.0.172:1/y.html>up</A>".encode()
        with RoutedServer("127.0.0.171", {"/docs/p.html": page}) as a, \
                RoutedServer("127.0.0.172", {}) as b:
            r = qavtest.run_qav(["-p24", a.address("/docs/p.html")], stdin=b"1\ng ../../z\nq\n")
            self.assertEqual(r.status, 0, r)
            self.assertEqual(b.requests, [])
            # The reference goes to the same server, which resolves it; GOTO
            # composes and simplifies, stopping at the top of the path.
            self.assertEqual(a.requests, [b"GET /docs/p.html\r\n",
                                          b"GET /docs/../../../127.0.0.172:1/y.html\r\n",
                                          b"GET /z\r\n"])


class KeywordsTest(unittest.TestCase):
    """Search words escape what would end or change the search part."""

    INDEX = b"<TITLE>Idx</TITLE><ISINDEX><P>Search me."

    def test_keywords_command_sends_escaped_words(self):
        cases = [
            (b"K c# tutorial", b"GET /idx?c%23+tutorial\r\n"),
            (b"k 100% a&b=c+d?", b"GET /idx?100%25+a%26b=c%2Bd%3F\r\n"),
            (b"f caf\xc3\xa9 \x7f", b"GET /idx?caf%C3%A9+%7F\r\n"),
            (b"c# alone", b"GET /idx?c%23+alone\r\n"),  # a line that is no command
        ]
        for line, request in cases:
            with self.subTest(line=line), \
                    RoutedServer("127.0.0.173", {"/idx": self.INDEX}) as srv:
                r = qavtest.run_qav(["-p24", srv.address("/idx")], stdin=line + b"\nq\n")
                self.assertEqual(r.status, 0, r)
                self.assertEqual(srv.requests, [b"GET /idx\r\n", request])

    def test_keywords_after_the_address(self):
        with RoutedServer("127.0.0.173", {}) as srv:
            r = qavtest.run_qav(["-n", srv.address("/idx"), "c#", "a b", "x&y"])
            self.assertEqual(r.status, 0, r)
            self.assertEqual(srv.requests, [b"GET /idx?c%23+a+b+x%26y\r\n"])


if __name__ == "__main__":
    unittest.main()
