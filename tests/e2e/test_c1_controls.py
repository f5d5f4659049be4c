"""The C1 controls never reach the terminal: U+0080 to U+009F in UTF-8 (C2 80
to C2 9F) and a lone byte 0x80 to 0x9F are shown as one "?" per byte, in a
document, its title, a reference, a listing, a plain-text file, messages and
trace lines; other UTF-8 characters and ISO-8859-1 letters pass as they are.
Scripted servers listen on 127.0.0.174 and .175."""

import unittest

import qavtest
from scripted_server import ScriptedServer

CSI_UTF8 = b"\xc2\x9b2J"  # clears the screen of a UTF-8 terminal
CSI_8BIT = b"\x9b2J"  # the same on an 8-bit terminal
PASSING = b"caf\xc3\xa9 \xe2\x80\x99 \xe9t\xe9"  # UTF-8, U+2019, ISO-8859-1 letters


def c1_in(data):
    """The positions of the bytes of C1 controls in data: C2 80..9F, and a
    byte 0x80..0x9F that no valid UTF-8 sequence holds."""
    found, k = [], 0
    while k < len(data):
        c = data[k]
        length = 0
        if 0xC2 <= c <= 0xDF:
            length = 2
        elif 0xE0 <= c <= 0xEF:
            length = 3
        elif 0xF0 <= c <= 0xF4:
            length = 4
        if length:
            try:
                text = data[k:k + length].decode("utf-8")
                if len(text) == 1:
                    if 0x80 <= ord(text) <= 0x9F:
                        found += [k, k + 1]
                    k += length
                    continue
            except UnicodeDecodeError:
                pass
        if 0x80 <= c <= 0x9F:
            found.append(k)
        k += 1
    return found


class C1Test(qavtest.TempDirTestCase):
    DOCUMENT = (b"<TITLE>Title " + CSI_UTF8 + b" and " + CSI_8BIT + b"</TITLE>"
                b"<P>Body " + CSI_UTF8 + b" and " + CSI_8BIT + b" " + PASSING +
                b"<P><A HREF=\"x" + CSI_UTF8 + b".html\">link " + CSI_UTF8 + CSI_8BIT +
                b"</A> <A HREF=y.html>2</A>")

    def check(self, out):
        self.assertEqual(c1_in(out), [], out)
        self.assertIn(b"Title ??2J and ?2J", out)
        self.assertIn(b"Body ??2J and ?2J " + PASSING, out)
        self.assertIn(b"link ??2J?2J[1]", out)

    def test_document_over_http_and_from_a_file(self):
        with ScriptedServer("127.0.0.174", script=[self.DOCUMENT]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/c1.html")])
        self.assertEqual(r.status, 0, r)
        self.check(r.out)
        r = qavtest.run_qav(["-n", self.write("c1.html", self.DOCUMENT)])
        self.assertEqual(r.status, 0, r)
        self.check(r.out)

    def test_listing_help_and_title_line_of_an_interactive_session(self):
        r = qavtest.run_qav(["-p24", self.write("c1.html", self.DOCUMENT)], stdin=b"l\nh\nq\n")
        self.assertEqual(r.status, 0, r)
        self.check(r.out)
        self.assertIn(b"/x??2J.html", r.out)  # the reference's address in the list
        self.assertEqual(c1_in(r.err), [], r.err)

    def test_plain_text_file(self):
        # A line cut at the margin between C2 and 9B shows no control either.
        path = self.write("c1.txt", b"Plain " + CSI_UTF8 + b" " + CSI_8BIT + b" " + PASSING +
                          b"\n" + b"x" * 78 + b"\xc2\x9b" + b"\n")
        r = qavtest.run_qav(["-n", path])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(c1_in(r.out), [], r.out)
        self.assertIn(b"Plain ??2J ?2J " + PASSING + b"\n", r.out)

    def test_messages_and_trace_lines(self):
        # The address is echoed by the failure message and, with -v, by
        # trace lines on both streams.
        missing = self.dir + "/gone" + CSI_UTF8.decode("latin-1") + "\x9b.html"
        for args in (["-n"], ["-n", "-v"]):
            with self.subTest(args=args):
                r = qavtest.run_qav(args + [missing.encode("latin-1")])
                self.assertEqual(r.status, 2, r)
                self.assertEqual(c1_in(r.out), [], r.out)
                self.assertEqual(c1_in(r.err), [], r.err)
                self.assertIn(b"gone??2J?.html", r.out)

    def test_trace_of_a_document_keeps_valid_characters_across_writes(self):
        # With -v standard output goes through the stream net piece by
        # piece: a character cut between two pieces is still one character,
        # so the document reads as it does without tracing.
        doc = b"<P>" + ("\u00e9\u2019 " * 30000).encode() + CSI_UTF8
        counts = []
        for args in (["-n"], ["-n", "-v"]):
            with ScriptedServer("127.0.0.175", script=[doc]) as srv:
                r = qavtest.run_qav(args + [srv.address("/big.html")])
            self.assertEqual(r.status, 0, r)
            self.assertEqual(c1_in(r.out), [], r.out[-200:])
            self.assertIn(b"\xe2\x80\x99 ??2J", r.out)
            counts.append(r.out.count("\u00e9\u2019".encode()))
        self.assertEqual(counts[0], counts[1])
        self.assertGreater(counts[0], 25000)

if __name__ == "__main__":
    unittest.main()
