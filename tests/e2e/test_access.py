"""The access manager seen from the command line: dispatch by scheme, login
and WAIS advice, gateways, the access log, documents kept in memory, loads
relative to the current document and keyword searches (127.0.0.41 to .43)."""

import os
import unittest

import qavtest
from localdocs import HOST, assert_log, cant_access, run_with_pid
from scripted_server import ScriptedServer, refused_address

SERVED = b"<TITLE>Idx</TITLE><ISINDEX><P>Search me."


class SchemeTest(unittest.TestCase):
    def test_schemes_without_a_client_are_refused_with_advice(self):
        login = "Sorry, this browser was compiled without the {0} access option.\n" \
                "\nTo access the information you must {0} to {1}.\n"
        cases = [
            ("telnet://guest@hostA:23", b"",
             b"Sorry, this browser was compiled without the telnet access option.\n"
             b"\nTo access the information you must telnet to hostA (port 23)"
             b" logging in with username guest.\n"),
            ("rlogin://hostA", b"", login.format("rlogin", "hostA").encode()),
            ("telnet://hostA:2323", b"",
             b"Sorry, this browser was compiled without the telnet access option.\n"
             b"\nTo access the information you must telnet to hostA (port 2323).\n"),
            ("wais://hostW/db", b"HTAccess: For WAIS access set QAV_wais_GATEWAY to gateway"
             b" address.\n", b""),
            ("foo://x/y", b"HTAccess: name scheme `foo' unknown by this browser version.\n", b""),
            ("HTTP://hostA/x", b"HTAccess: name scheme `HTTP' unknown by this browser version.\n",
             b""),
            ("Telnet://hostA", b"HTAccess: name scheme `Telnet' unknown by this browser"
             b" version.\n", b""),
        ]
        for address, out, err in cases:
            with self.subTest(address=address):
                r = qavtest.run_qav(["-n", address])
                self.assertEqual((r.status, r.out, r.err), (2, out + cant_access(address), err))

    def test_gateway_is_tried_first_for_every_scheme(self):
        with ScriptedServer("127.0.0.41", script=[SERVED]) as server:
            gateway = server.address("/")
            for served, (scheme, address) in enumerate(
                    (("telnet", "telnet://guest@hostA:23"), ("wais", "wais://hostW/db"),
                     ("HTTP", "HTTP://hostA/x"), ("file", f"file://{HOST}/no/such/file.txt")),
                    start=1):
                with self.subTest(scheme=scheme):
                    r = qavtest.run_qav(["-n", address], env={f"QAV_{scheme}_GATEWAY": gateway})
                    self.assertEqual((r.status, r.err), (0, b""))
                    self.assertIn(b"Search me.", r.out)
                    # qav may end before the server has recorded the
                    # connection: wait for the record, never read ahead of it.
                    received = server.wait_for_connections(served)
                    self.assertEqual(len(received), served)
                    self.assertEqual(received[-1], f"GET {address}\r\n".encode())

    def test_unreachable_gateway_and_server(self):
        sock, port = refused_address("127.0.0.42")
        with sock:
            gateway = f"http://127.0.0.42:{port}/"
            r = qavtest.run_qav(["-n", "news:alt.test"], env={"QAV_news_GATEWAY": gateway})
            self.assertEqual((r.status, r.out, r.err),
                             (2, cant_access("news:alt.test"),
                              f"Cannot connect to information gateway {gateway}\n".encode()))
            address = f"http://127.0.0.42:{port}/doc"
            r = qavtest.run_qav(["-n", address])
            self.assertEqual((r.status, r.out, r.err),
                             (2, cant_access(address), b"Cannot connect to information server.\n"))


class LoadTest(qavtest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        for name in ("a", "b", "c", "other"):
            # A reference each, so that the interpreter always has something
            # to offer and never ends the run by itself.
            self.write(f"{name}.html",
                       f"<TITLE>{name}</TITLE><H1>Page {name}</H1><A NAME=part HREF=a.html>a</A>")
        self.log = os.path.join(self.dir, "log")

    def url(self, name):
        return f"file://{HOST}{self.dir}/{name}"

    def test_failed_fetch_is_logged_as_fail(self):
        missing = self.url("missing.txt")
        pid, r = run_with_pid(["-n", "-l", self.log, missing])
        self.assertEqual((r.status, r.err), (2, b""))
        self.assertEqual(r.out, f"Can't open `{self.dir}/missing.txt', errno=2\n".encode() +
                         cant_access(missing))
        assert_log(self, f"{self.log}-{pid}", [("local", "FAIL", missing)])

    def test_documents_in_memory_are_not_fetched_again_until_a_third_frees_them(self):
        # Interactive commands: a, b, a again (in memory: no fetch, no log
        # line), c (a third text object frees a), a again (fetched anew).
        pid, r = run_with_pid(["-l", self.log, self.dir + "/a.html"],
                              stdin=b"g b.html\ng a.html\ng c.html\ng a.html\nq\n")
        self.assertEqual((r.status, r.err), (0, b""))
        assert_log(self, f"{self.log}-{pid}",
                   [("local", "GET", self.url(n)) for n in ("a.html", "b.html", "c.html", "a.html")])

    def test_relative_name_drops_the_anchor_and_a_failure_keeps_the_document(self):
        pid, r = run_with_pid(["-l", self.log, self.dir + "/a.html"],
                              stdin=b"g  other.html#part \ng missing.html\nq\n")
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertIn(f"Can't open `{self.dir}/missing.html', errno=2\n".encode() +
                      cant_access(self.url("missing.html")), r.out)
        assert_log(self, f"{self.log}-{pid}",
                   [("local", "GET", self.url("a.html")), ("local", "GET", self.url("other.html")),
                    ("local", "FAIL", self.url("missing.html"))])

    def test_keyword_search_replaces_the_earlier_search(self):
        with ScriptedServer("127.0.0.43", script=[SERVED]) as server:
            start = server.address("/index?old")
            r = qavtest.run_qav([start], stdin=b" two  words \nq\n")
            self.assertEqual((r.status, r.err), (0, b""))
            received = server.wait_for_connections(2)
            self.assertEqual(received, [b"GET /index?old\r\n", b"GET /index?two++words\r\n"])


if __name__ == "__main__":
    unittest.main()
