"""What qav makes of markup, seen in the requests a scripted HTTP server on
loopback receives (127.0.4.1 to .9) and in the pages written: character
references in attribute values, and IDs as targets."""

import unittest

import qavtest
from test_addresses import RoutedServer


class AttributeReferencesTest(unittest.TestCase):
    """References in HREF reach the server as the bytes they stand for."""

    def test_references_in_href_are_sent_decoded(self):
        start = (b"<TITLE>Start</TITLE><A HREF=\"/p?a=1&amp;b=2\">one</A> "
                 b"<A HREF=\"/p?a=1&#38;b=2&#x26;c\">two</A> "
                 b"<A HREF=\"/s?q=x&lang=en&copy=1\">three</A> "
                 b"<A HREF=\"/caf&eacute;\">four</A> "
                 b"<A HREF=\"/x&#13;&#10;Host: evil\">five</A> "
                 b"<A HREF=\"/d&#127;x\">six</A> <A HREF=\"/c&#x9b;x\">seven</A> "
                 b"<A HREF=\"/r\x7fx\">eight</A> <A HREF=\"/u\xc2\x9bx\">nine</A> "
                 b"<A HREF=\"/n&#10;x\">ten</A>")
        with RoutedServer("127.0.4.1", {"/start.html": start}) as srv:
            r = qavtest.run_qav(["-p24", srv.address("/start.html")],
                                stdin=b"1\nb\n2\nb\n3\nb\n4\nb\n5\n6\n7\n8\n9\n10\nl\nq\n")
            self.assertEqual(r.status, 0, r)
            # (The start page may be fetched again on the way back.)
            followed = [q for q in srv.requests if q != b"GET /start.html\r\n"]
            self.assertEqual(followed, [
                b"GET /p?a=1&b=2\r\n",
                b"GET /p?a=1&b=2&c\r\n",
                b"GET /s?q=x&lang=en&copy=1\r\n",
                b"GET /caf%C3%A9\r\n",
            ])
            # The addresses holding a control (C0, DEL, C1), from a
            # reference or as it stands, are refused, never sent; a line
            # feed in one is shown as the mark, in the message and the list.
            self.assertEqual(r.out.count(b"Can't access"), 6, r.out)
            self.assertIn(b"Can't access `" + srv.address("/n?x").encode() + b"'", r.out)
            self.assertIn(b"[10]  " + srv.address("/n?x").encode() + b"\n", r.out)


class TargetsTest(qavtest.TempDirTestCase):
    """A reference to #x shows the page that holds the element whose ID is
    x, placed as it is for <A NAME=x>."""

    def page(self, target):
        filler = "".join(f"<P>Paragraph {i} of the filler text.\n" for i in range(60))
        return (f"<!DOCTYPE html><TITLE>Targets</TITLE><A HREF=\"#far\">to far</A>{filler}"
                f"{target}Far away{filler}")

    def test_an_id_is_a_target_as_a_name_is(self):
        shown = {}
        for kind, target in (("id", "<H2 id=far>"), ("name", "<H2><A NAME=far></A>")):
            path = self.write(f"{kind}.html", self.page(target))
            r = qavtest.run_qav(["-p24", path], stdin=b"1\nq\n")
            self.assertEqual(r.status, 0, r)
            shown[kind] = r.out
        # The page after the command holds the heading.
        self.assertIn(b"Far away", shown["id"].split(b"Help:")[1])
        self.assertEqual(shown["id"], shown["name"])


    def test_references_beside_ids_are_numbered_without_a_user(self):
        # -n keeps references lean: an ID placed as the link begins must not
        # take the link's number.
        path = self.write("notes.html", "<!DOCTYPE html>Text<sup id=r1><a href=\"#n1\">[1]</a></sup> "
                                        "and <a href=\"#n1\" id=r2>more</a>.<p id=n1>The note.")
        r = qavtest.run_qav(["-n", "-w79", path])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, b"Text[1][1] and more[2].\nThe note.\n\f")


class LaterDocumentTest(qavtest.TempDirTestCase):
    """A later document in both locales: one blank for each run of blanks
    outside PRE, comments to their "-->", a refresh as a reference,
    superscripts apart, quotations quoted, the standard's named characters,
    an image that is all of a link shown by its file name."""

    PAGE = """<!DOCTYPE html>
<html><head><title>Later</title>
<!--[if lt IE 9]><p>Old browser text</p><![endif]-->
<meta http-equiv="refresh" content="30; url=next.html">
</head><body>
<p>   Runs    of
\tblanks   <!-- a > b -->  and line ends   are one.
<p>10<sup>24</sup> kg; it&apos;s caf&eacute; &mdash; <q>quoted</q>.
<p><a href="next.html"><img src="/img/logo.png"></a>
<pre>  kept   as   is</pre>
</body></html>
"""

    def test_both_locales(self):
        path = self.write("later.html", self.PAGE)
        lines = [b" " * 74 + b"Later", b"Refresh: next.html[1]", b"Runs of blanks and line ends are one.",
                 b"10^24 kg; it's caf%s %s \"quoted\".", b"[logo.png][2]", b"", b"  kept   as   is"]
        for locale, eacute, mdash in (("C", b"\xe9", b"?"), ("C.UTF-8", b"\xc3\xa9", b"\xe2\x80\x94")):
            with self.subTest(locale=locale):
                r = qavtest.run_qav(["-n", "-w79", path], env={"LC_ALL": locale})
                self.assertEqual(r.status, 0, r)
                expected = b"\n".join(lines).replace(b"%s %s", eacute + b" " + mdash) + b"\n\f"
                self.assertEqual(r.out, expected)


if __name__ == "__main__":
    unittest.main()
