"""The HTTP client seen from the command line, against a scripted server on
loopback that records the exact bytes it receives (127.0.0.10 to .19)."""

import threading
import unittest

import qavtest
from qavtest import QavSession
from scripted_server import ScriptedServer, refused_address

DOCUMENT = b"<TITLE>Served</TITLE><H1>Served</H1><P>The served document."


class RequestTest(unittest.TestCase):
    def test_request_line_is_exact(self):
        cases = [
            ("/docs/intro.html#part", b"GET /docs/intro.html\r\n"),
            ("/find?word", b"GET /find?word\r\n"),
            ("", b"GET \r\n"),
        ]
        for path, request in cases:
            with self.subTest(path=path), ScriptedServer("127.0.0.10", script=[DOCUMENT]) as srv:
                r = qavtest.run_qav(["-n", srv.address(path)])
                self.assertEqual(r.status, 0, r)
                self.assertEqual(srv.wait_for_connections(1), [request])
                self.assertIn(b"The served document.", r.out)

    def test_default_port(self):
        try:
            srv = ScriptedServer("127.0.0.11", 2784, script=[DOCUMENT])
        except OSError as e:
            self.fail(f"cannot listen on 127.0.0.11:2784: {e}")
        with srv:
            r = qavtest.run_qav(["-n", "http://127.0.0.11/x.html"])
            self.assertEqual(r.status, 0, r)
            self.assertEqual(srv.wait_for_connections(1), [b"GET /x.html\r\n"])

    def test_gateway_receives_whole_address(self):
        with ScriptedServer("127.0.0.12", script=[DOCUMENT]) as gw:
            r = qavtest.run_qav(["-n", "news:alt.test"],
                                env={"QAV_news_GATEWAY": gw.address("/")})
            self.assertEqual(r.status, 0, r)
            self.assertEqual(gw.wait_for_connections(1), [b"GET news:alt.test\r\n"])
            self.assertIn(b"The served document.", r.out)

    def test_empty_reply_is_an_empty_document(self):
        with ScriptedServer("127.0.0.10") as srv:
            r = qavtest.run_qav(["-n", srv.address("/empty.html")])
            self.assertEqual((r.status, r.out.strip(b"\n"), r.err), (0, b"\f", b""))
            self.assertEqual(srv.wait_for_connections(1), [b"GET /empty.html\r\n"])


class RefusedTest(unittest.TestCase):
    def test_refused_connection(self):
        sock, port = refused_address("127.0.0.13")
        with sock:
            direct = f"http://127.0.0.13:{port}/x.html"
            gateway = f"http://127.0.0.13:{port}/"
            cases = [
                (direct, {}, b"Cannot connect to information server.\n"),
                ("news:alt.test", {"QAV_news_GATEWAY": gateway},
                 b"Cannot connect to information gateway " + gateway.encode() + b"\n"),
            ]
            for address, env, err in cases:
                with self.subTest(address=address):
                    r = qavtest.run_qav(["-n", address], env=env)
                    self.assertEqual(r.status, 2, r)
                    self.assertEqual(r.err, err)
                    self.assertEqual(r.out, b"\nQAV: Can't access `" + address.encode() + b"'\n")

    def test_line_end_in_address_is_refused_without_connecting(self):
        with ScriptedServer("127.0.0.14", script=[DOCUMENT]) as srv:
            for tail in ("/a\r\nX-Injected: 1", "/a\nb", "/find?x\ty"):
                with self.subTest(tail=tail):
                    r = qavtest.run_qav(["-v", "-n", srv.address(tail)])
                    self.assertEqual(r.status, 2, r)
                    self.assertIn(b"HTTP: Refusing address with a control character.\n", r.out)
                    self.assertIn(b"QAV: Can't access `", r.out)
                    self.assertIn(b"Cannot connect to information server.\n", r.err)
            srv.stop()
            self.assertEqual(srv.received, [])

    def test_line_end_in_followed_reference_is_refused(self):
        page = b'<TITLE>Links</TITLE><P>Go <A HREF="/next\r\nX-Injected: 1">there</A>.'
        with ScriptedServer("127.0.0.15", script=[page]) as srv:
            session = QavSession(["-v", "-p24", srv.address("/links.html")])
            try:
                self.assertTrue(session.wait_for(b"Go there[1]."), session.out)
                session.send(b"1\n")
                self.assertTrue(session.wait_for(b"Can't access"), session.out)
                self.assertIn(b"HTTP: Refusing address with a control character.\n", session.out)
                session.send(b"q\n")
                status, out, err = session.finish()
            finally:
                session.kill()
            self.assertEqual(status, 0, (out, err))
            self.assertIn(b"Cannot connect to information server.\n", err)
            srv.stop()
            self.assertEqual(srv.received, [b"GET /links.html\r\n"])


class FirstPageTest(unittest.TestCase):
    def test_first_page_is_shown_while_the_document_arrives(self):
        # Without a title a 24-line screen holds 23 text lines; the first part
        # fills two pages, the rest follows only once the test has seen the
        # first page on qav's standard output.
        first = b"<XMP>" + b"".join(b"Line %02d\n" % i for i in range(1, 47))
        rest = b"".join(b"Line %02d\n" % i for i in range(47, 61)) + b"</XMP>"
        release = threading.Event()
        with ScriptedServer("127.0.0.16", script=[first, release, rest]) as srv:
            session = QavSession(["-p24", srv.address("/long.html")])
            try:
                seen = session.wait_for(b"Line 22\n")
                shown = bytes(session.out)
                release.set()
                self.assertTrue(seen, shown)
                # Only the first page is written during the load.
                self.assertNotIn(b"Line 24", shown)
                session.send(b"\n")
                self.assertTrue(session.wait_for(b"Line 44\n"), session.out)
                session.send(b"q\n")
                status, out, err = session.finish()
            finally:
                release.set()
                session.kill()
            self.assertEqual(status, 0, (out, err))
            self.assertEqual(srv.wait_for_connections(1), [b"GET /long.html\r\n"])


if __name__ == "__main__":
    unittest.main()
