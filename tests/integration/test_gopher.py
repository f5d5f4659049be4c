"""The Gopher client against a real Gopher server on loopback (gophernicus
behind socat, 127.0.0.89), used as a user would: the top menu, a sub-menu,
a text file and BACK, an HTML item and a search."""

import os
import re
import socket
import unittest

import qavtest
from gophernicus_server import GophernicusServer, gophernicus_missing

HOST = "127.0.0.89"

GOPHERMAP = (
    "!Top of the test tree\n"
    "Welcome to the test tree.\n"
    "1Documents\t/docs\n"
    "0Read me\t/readme.txt\n"
    "9A page\t/page.html\n"
    "7Search the tree\t/cgi-bin/search\n"
    "hThe web\tURL:http://{host}:{port}/web.html\n"
    "iAn information line\t\n"
)
# The search prints one menu line per word it was given.
SEARCH = """#!/bin/sh
for word in $QUERY_STRING; do
    printf '0Found %s\\t/readme.txt\\t{host}\\t{port}\\n' "$word"
done
"""


def number_of(out, display):
    """The reference number shown behind a menu item's display text."""
    m = re.search(re.escape(display.encode()) + rb"\[(\d+)\]", out)
    if not m:
        raise AssertionError(f"no item {display!r} in {out!r}")
    return int(m.group(1))


@unittest.skipIf(gophernicus_missing() and os.environ.get("CI") != "true",
                 f"{gophernicus_missing()} (scripts/test.sh installs it)")
class GophernicusTest(unittest.TestCase):
    def setUp(self):
        missing = gophernicus_missing()
        if missing:
            self.fail(missing)
        self.server = GophernicusServer(HOST)
        self.addCleanup(self.server.stop)
        self.refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(self.refused.close)
        self.refused.bind((HOST, 0))  # bound, not listening: connecting is refused
        self.web = f"http://{HOST}:{self.refused.getsockname()[1]}/web.html"
        self.server.put("gophermap", GOPHERMAP.replace("{host}:{port}", self.web[7:-9]))
        self.server.put("readme.txt", "This is the read me file.\nSecond line.\n")
        self.server.put("page.html", "<TITLE>Page</TITLE><H1>Served page</H1><P>Some <B>bold</B>"
                        " text.")
        self.server.put("docs/notes.txt", "Notes file.\n")
        self.server.put("docs/with space.txt", "A file with a space in its name.\n")
        self.server.put("cgi-bin/search", SEARCH.format(host=HOST, port=self.server.port),
                        mode=0o755)
        self.server.start()

    def top_menu(self):
        r = qavtest.run_qav(["-n", self.server.address()])
        self.assertEqual((r.status, r.err), (0, b""), r)
        return r.out

    def test_top_menu(self):
        out = self.top_menu()
        top = self.server.address()
        # The title and the text lines are information lines: text, no
        # references.
        self.assertEqual(out, top.rjust(79).encode() + b"\nSelect one of:\n"
                         b"Top of the test tree\nWelcome to the test tree.\nDocuments[1]\n"
                         b"Read me[2]\nA page[3]\nSearch the tree[4]\nThe web[5]\n"
                         b"An information line\n\n\f")
        self.assertEqual(self.server.requests(), ["1/"])

    def test_url_item_leads_to_its_address(self):
        r = qavtest.run_qav(["-p24", self.server.address()], stdin=b"5\nq\n")
        self.assertEqual(r.status, 0, r)
        self.assertIn(f"\nQAV: Can't access `{self.web}'\n".encode(), r.out)

    def test_sub_menu_text_file_and_back(self):
        documents = number_of(self.top_menu(), "Documents")
        r = qavtest.run_qav(["-n", self.server.address("/1/docs")])
        spaced = number_of(r.out, "with space.txt")

        r = qavtest.run_qav(["-p24", self.server.address()],
                            stdin=f"{documents}\n{spaced}\nb\nq\n".encode())
        self.assertEqual((r.status, r.err), (0, b""), r)
        pages = r.out.split(b"or Help: ")
        # The sub-menu, titled by the item's display text.
        self.assertIn("Documents".rjust(79).encode() + b"\nSelect one of:\n", pages[1])
        self.assertIn(b"notes.txt[", pages[1])
        # The text file, in the style Example, titled by its display text
        # (the server sends its lines with CR LF, which the text object shows
        # as line ends).
        self.assertRegex(pages[2], re.escape("with space.txt".rjust(79).encode()) +
                         rb"\n\nA file with a space in its name\.\r?\n")
        # BACK shows the sub-menu again, from memory.
        self.assertIn(b"Select one of:\n", pages[3])
        self.assertIn(b"with space.txt[", pages[3])
        self.assertEqual(self.server.requests(),
                         ["1/", "1/docs/", "1/", "1/docs/", "0/docs/with space.txt"])

    def test_html_item_and_search(self):
        out = self.top_menu()
        page, search = number_of(out, "A page"), number_of(out, "Search the tree")
        r = qavtest.run_qav(["-p24", self.server.address()],
                            stdin=f"{page}\nb\n{search}\nred green\nq\n".encode())
        self.assertEqual((r.status, r.err), (0, b""), r)
        pages = r.out.split(b"or Help: ")
        # Type 9 is read as HTML: the document's own title, a heading in
        # capitals, the text without its tags.
        self.assertIn(b"Page".rjust(79) + b"\n", pages[1])
        self.assertIn(b"SERVED PAGE", pages[1])
        self.assertIn(b"Some bold text.", pages[1])
        # The index page makes no request; the search reaches the script.
        self.assertIn(b"This is a searchable index.", pages[3])
        self.assertIn(b"Select one of:\nFound red[1]\nFound green[2]\n", pages[4])
        self.assertEqual(self.server.requests()[-2:], ["h/page.html", "0/cgi-bin/search"])


if __name__ == "__main__":
    unittest.main()
