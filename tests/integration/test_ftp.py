"""Another host's files over FTP from a real vsftpd on port 21 of a loopback
address of its own (127.0.0.49), anonymous and in active mode: what qav
shows of a fetched file must be what it shows of the same file read
locally, and a listing's links must open the files."""

import os
import re
import unittest

import qavtest
from vsftpd_server import VsftpdServer, vsftpd_binary

HOST = "127.0.0.49"
REFERENCE = re.compile(rb"^\[(\d+)\]  (.*)$", re.M)

TEXT = "A plain text file.\n\n   Indented, kept   as   it is.\nLast line.\n"
HTML = "<TITLE>Fetched</TITLE><H1>Over FTP</H1><P>A paragraph with <A HREF=x.txt>a link</A>."
FILES = {
    "/pub/notes.txt": TEXT,
    "/pub/page.html": HTML,
    "/pub/doc.rtf": "{\\rtf1 not parsed}\n",
    "/pub/README": TEXT,
    "/pub/SHOUT.HTML": HTML,
    "/pub/" + "n" * 120: "long name\n",
}
# Names that an address must escape; opened from the listing.
ESCAPED = {"/pub/hash#1": "the hash file\n", "/pub/what?x": "the question file\n"}
MANY = 300


@unittest.skipIf(vsftpd_binary() is None and os.environ.get("CI") != "true",
                 "vsftpd is not installed (scripts/test.sh installs it)")
class VsftpdTest(qavtest.TempDirTestCase):
    @classmethod
    def setUpClass(cls):
        if vsftpd_binary() is None:
            raise AssertionError("vsftpd is not installed")
        cls.server = VsftpdServer(HOST)
        for name, content in list(FILES.items()) + list(ESCAPED.items()):
            cls.server.put(name, content)
        for n in range(MANY):
            cls.server.put(f"/many/name{n:04d}", f"file {n}\n")
        cls.server.put("/empty")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_files_show_as_the_same_files_read_locally(self):
        shown = {}
        for name in FILES:
            with self.subTest(name=name):
                local = self.write(os.path.basename(name), FILES[name])
                here = qavtest.run_qav(["-n", local])
                there = qavtest.run_qav(["-n", self.server.address(name)])
                self.assertEqual((there.status, there.err), (0, b""), self.server.log())
                self.assertEqual(there.out, here.out)
                shown[name] = there.out
        # The text is laid out in the Example style, the HTML parsed.
        self.assertIn(b"\n   Indented, kept   as   it is.\n", shown["/pub/notes.txt"])
        self.assertIn(b"OVER FTP", shown["/pub/page.html"])
        self.assertIn(b"<H1>Over FTP</H1>", shown["/pub/SHOUT.HTML"])

    def test_listing_links_open_the_files_and_back_shows_it_from_memory(self):
        # vsftpd lists names in byte order; each name is one link, a long one
        # too, with "#" and "?" escaped.
        expected = sorted(os.path.basename(n) for n in list(FILES) + list(ESCAPED))
        page = expected.index("page.html") + 1
        r = qavtest.run_qav(["-v", self.server.address("/pub")],
                            stdin=b"l\n%d\nb\n" % page)
        self.assertEqual(r.status, 0, r.out[-2000:])
        out = r.out
        self.assertIn(b"Directory of file://127.0.0.49/pub\n", out)
        refs = REFERENCE.findall(out[out.index(b"References from this document"):])
        escaped = [name.replace("#", "%23").replace("?", "%3F") for name in expected]
        self.assertEqual([address.decode() for _, address in refs],
                         [f"file://{HOST}/pub/{name}" for name in escaped])
        # The page is fetched on the listing's connection and parsed; BACK
        # shows the listing again without fetching it.
        self.assertIn(b"FTP: Already have connection for 127.0.0.49.\n", out)
        self.assertIn(b"OVER FTP", out)
        self.assertIn(b"HTBrowse: Document already in memory.\n", r.err)
        self.assertEqual(out.count(b"  Tx: NLST"), 1)
        self.assertEqual(out.count(b"Directory of file://127.0.0.49/pub\n"), 2)

    def test_names_long_or_with_hash_or_question_mark_open_their_files(self):
        contents = dict(FILES, **ESCAPED)
        names = sorted(os.path.basename(n) for n in contents)
        for name in ("n" * 120, "hash#1", "what?x"):
            with self.subTest(name=name):
                r = qavtest.run_qav(["-p500", "-w300", self.server.address("/pub")],
                                    stdin=b"%d\nq\n" % (names.index(name) + 1))
                self.assertEqual(r.status, 0, r.out[-2000:])
                self.assertIn(b"\n" + contents["/pub/" + name].encode(), r.out)

    def test_ftp_addresses(self):
        address = f"ftp://{HOST}/pub/notes.txt"
        here = qavtest.run_qav(["-n", self.write("notes.txt", TEXT)])
        there = qavtest.run_qav(["-n", address])
        self.assertEqual((there.status, there.err), (0, b""), self.server.log())
        self.assertEqual(there.out, here.out)
        r = qavtest.run_qav(["-n", f"ftp://{HOST}/many"])
        self.assertEqual(r.status, 0)
        self.assertIn(f"Directory of ftp://{HOST}/many\n".encode(), r.out)
        self.assertIn(b" name0000[1]\n", r.out)

    def test_directory_of_many_names_and_an_empty_one(self):
        r = qavtest.run_qav(["-n", self.server.address("/many")])
        self.assertEqual(r.status, 0)
        for n in (0, MANY - 1):
            self.assertIn(b" name%04d[%d]\n" % (n, n + 1), r.out)
        r = qavtest.run_qav(["-n", self.server.address("/empty")])
        self.assertEqual(r.status, 0)
        self.assertIn(b"Directory of file://127.0.0.49/empty\n", r.out)
        self.assertNotIn(b"[1]", r.out)

    def test_missing_file_fails(self):
        address = self.server.address("/pub/missing.txt")
        r = qavtest.run_qav(["-n", address])
        self.assertEqual(r.status, 2)
        self.assertTrue(r.out.endswith(f"\nQAV: Can't access `{address}'\n".encode()))


@unittest.skipIf(vsftpd_binary() is None and os.environ.get("CI") != "true",
                 "vsftpd is not installed (scripts/test.sh installs it)")
class VsftpdIPv6Test(qavtest.TempDirTestCase):
    """The same server on ::1: the control connection over IPv6, and the
    data connection offered with EPRT, which the server connects back to."""

    @classmethod
    def setUpClass(cls):
        if vsftpd_binary() is None:
            raise AssertionError("vsftpd is not installed")
        cls.server = VsftpdServer("::1")
        cls.server.put("/pub/notes.txt", TEXT)
        cls.server.put("/pub/page.html", HTML)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_a_file_and_a_listing_over_ipv6(self):
        here = qavtest.run_qav(["-n", self.write("notes.txt", TEXT)])
        for scheme in ("file", "ftp"):
            with self.subTest(scheme=scheme):
                there = qavtest.run_qav(["-n", self.server.address("/pub/notes.txt", scheme)])
                self.assertEqual((there.status, there.err), (0, b""), self.server.log())
                self.assertEqual(there.out, here.out)

        r = qavtest.run_qav(["-v", "-n", self.server.address("/pub")])
        self.assertEqual(r.status, 0, r.out[-2000:])
        self.assertIn(b"FTP: Parsed remote address as port 21, inet ::1\n", r.out)
        self.assertRegex(r.out, rb"  Tx: EPRT \|2\|::1\|\d+\|")
        self.assertNotIn(b"Tx: PORT", r.out)
        self.assertIn(b"Directory of file://[::1]/pub\n", r.out)
        # Each name links to its file on the same host, brackets kept.
        for name in (b"notes.txt", b"page.html"):
            self.assertIn(b"has address `file://[::1]/pub/" + name + b"'\n", r.out)


if __name__ == "__main__":
    unittest.main()
