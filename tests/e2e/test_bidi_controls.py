"""The bidirectional controls (U+202A to U+202E, the embeddings and
overrides, and U+2066 to U+2069, the isolates) never reach the terminal: a
terminal that honours them would show an address reversed. In a document's
text, its title, a reference, the lists of references and documents, help,
messages, a redirect's Location and trace lines each is shown as "?", in
the C locale and in a UTF-8 one. Where text is counted in bytes (the C
locale's layout, and messages and listings in every locale) a mark stands
for each of the character's three bytes; the UTF-8 layout, which counts
characters, shows one mark of one column. Scripted servers listen on
127.0.7.1 to .3."""

import unittest

import qavtest
import tls_certs
from scripted_server import ScriptedServer

CONTROLS = [chr(c).encode() for c in list(range(0x202A, 0x202F)) + list(range(0x2066, 0x206A))]
RLO = "\u202e".encode()  # right-to-left override: "moc.<RLO>evil" shows as "moc.live"
LRI, PDI = "\u2066".encode(), "\u2069".encode()
# Their neighbours pass: U+2029 is no control of this kind, U+202F a space.
NEIGHBOURS = "\u2019\u202f".encode()
UTF8 = {"LC_ALL": "C.UTF-8"}


def controls_in(data):
    return [c for c in CONTROLS if c in data]


def marks(text, utf8_layout):
    """The bytes text shows as in a layout: each control three marks in the
    byte layout, one in the UTF-8 layout."""
    for c in CONTROLS:
        text = text.replace(c, b"?" if utf8_layout else b"???")
    return text


class BidiTest(qavtest.TempDirTestCase):
    TITLE = b"Title " + RLO + b"fdp.exe"
    BODY = b"Body " + LRI + b"one" + PDI + b" " + b"".join(CONTROLS) + b" " + NEIGHBOURS
    LINK = b"link " + RLO + b"lmth.x"
    DOCUMENT = (b"<TITLE>" + TITLE + b"</TITLE><P>" + BODY + b"<P><A HREF=\"moc." + RLO +
                b"live.html\">" + LINK + b"</A> <A HREF=y.html>2</A>")

    def check_document(self, out, utf8_layout):
        self.assertEqual(controls_in(out), [], out)
        self.assertIn(marks(self.BODY, utf8_layout), out)
        self.assertIn(marks(self.LINK, utf8_layout) + b"[1]", out)

    def test_document_over_http_and_from_a_file_in_both_layouts(self):
        for env, utf8 in (({}, False), (UTF8, True)):
            with self.subTest(utf8=utf8):
                with ScriptedServer("127.0.7.1", script=[self.DOCUMENT]) as srv:
                    r = qavtest.run_qav(["-n", srv.address("/bidi.html")], env=env)
                self.assertEqual(r.status, 0, r)
                self.check_document(r.out, utf8)
                r = qavtest.run_qav(["-n", self.write("bidi.html", self.DOCUMENT)], env=env)
                self.assertEqual(r.status, 0, r)
                self.check_document(r.out, utf8)

    def test_plain_text_file(self):
        # A line cut by the margin inside a control shows no control either.
        text = b"Plain " + RLO + b"txt\n" + b"x" * 77 + RLO + b"\n"
        path = self.write("bidi.txt", text)
        for env, utf8 in (({}, False), (UTF8, True)):
            with self.subTest(utf8=utf8):
                r = qavtest.run_qav(["-n", path], env=env)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(controls_in(r.out), [], r.out)
                self.assertIn(marks(b"Plain " + RLO + b"txt\n", utf8), r.out)

    def test_title_line_lists_and_help_of_an_interactive_session(self):
        # The title line, the list of references with their addresses, the
        # list of documents visited (after following one) and help.
        self.write("live.html", b"<P>Followed.")
        self.write("moc." + RLO.decode() + "live.html", b"<TITLE>Next " + RLO +
                   b"</TITLE><P>The next one.")
        page = self.write("bidi.html", self.DOCUMENT)
        for env, utf8 in (({}, False), (UTF8, True)):
            with self.subTest(utf8=utf8):
                r = qavtest.run_qav(["-p24", page], stdin=b"l\n1\nr\nh\nq\n", env=env)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(controls_in(r.out), [], r.out)
                self.assertEqual(controls_in(r.err), [], r.err)
                self.check_document(r.out, utf8)
                self.assertIn(marks(self.TITLE, utf8) + b"\n", r.out)  # the title line
                self.assertIn(b"/moc.???live.html", r.out)  # the reference list
                self.assertIn(b"Title ???fdp.exe", r.out)  # the history list
                self.assertIn(b"Next ???", r.out)  # help: "You are reading"

    def test_messages_and_trace_lines(self):
        missing = self.dir + "/gone" + RLO.decode() + "lmth.html"
        for args in (["-n"], ["-n", "-v"]):
            for env in ({}, UTF8):
                with self.subTest(args=args, env=env):
                    r = qavtest.run_qav(args + [missing.encode()], env=env)
                    self.assertEqual(r.status, 2, r)
                    self.assertEqual(controls_in(r.out), [], r.out)
                    self.assertEqual(controls_in(r.err), [], r.err)
                    self.assertIn(b"gone???lmth.html", r.out)


class RedirectTest(unittest.TestCase):
    """A redirect's Location: followed, the trace line that names it; not
    followed, the document that names it; one too many, the message that
    names the last."""

    def setUp(self):
        tls_certs.require(self)
        self.ca = tls_certs.Authority()
        self.addCleanup(self.ca.cleanup)
        self.env = {"SSL_CERT_FILE": self.ca.cert}

    def server(self, host, script):
        return ScriptedServer(host, script=script,
                              tls=tls_certs.server_context(self.ca.issue(host)))

    def redirect(self, location):
        return b"HTTP/1.1 302 Found\r\nLocation: " + location + b"\r\n\r\n"

    def test_location_followed_moved_and_too_many(self):
        page = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<P>Arrived."
        for extra, utf8 in (({}, False), (UTF8, True)):
            with self.subTest(utf8=utf8):
                env = dict(self.env, **extra)
                # Followed, to a page on another server (each server answers
                # every connection alike).
                with self.server("127.0.7.3", [page]) as target:
                    location = target.address("/moc.").encode() + RLO + b"live.html"
                    with self.server("127.0.7.2", [self.redirect(location)]) as srv:
                        r = qavtest.run_qav(["-n", "-v", srv.address("/start.html")], env=env)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(controls_in(r.out), [], r.out)
                self.assertEqual(controls_in(r.err), [], r.err)
                self.assertIn(b"Arrived.", r.out)
                self.assertIn(b"HTTPS: Redirected from ", r.out)
                self.assertIn(b":%d/moc.???live.html" % target.port, r.out)
                # Not followed (another scheme): the document names it.
                with self.server("127.0.7.2", [self.redirect(b"ftp://h/moc." + RLO)]) as srv:
                    r = qavtest.run_qav(["-n", srv.address("/moved.html")], env=env)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(controls_in(r.out), [], r.out)
                self.assertIn(marks(b"moved to ftp://h/moc." + RLO, utf8), r.out)
                # One too many: the message on standard error names the last.
                with self.server("127.0.7.2", [self.redirect(b"/loop" + RLO)]) as srv:
                    r = qavtest.run_qav(["-n", srv.address("/loop")], env=env)
                self.assertEqual(r.status, 2, r)
                self.assertEqual(controls_in(r.err), [], r.err)
                self.assertIn(b"/loop???\n", r.err)


if __name__ == "__main__":
    unittest.main()
