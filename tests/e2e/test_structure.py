"""The structure of documents of later HTML as the whole program lays it
out, in the C locale and in C.UTF-8 where the characters differ: lists
numbered and nested with their markers, and tables laid out as grids."""

import unittest

import qavtest

DOCTYPE = "<!DOCTYPE html>\n"

LISTS = DOCTYPE + """<p>Steps:
<ol>
<li>Open the file.
<li>Read it:
  <ul><li>the head<ul><li>its name</ul></ul>
<li value=7>Close it.
</ol>
"""


TABLE = """<table border=1>
<caption>Sizes</caption>
<tr><th>Name<th>Size
<tr><td><a href="a.txt">a.txt</a><td align=right>12
<tr><td colspan=2>both columns
</table>
<p>after
"""


class StructureTest(qavtest.TempDirTestCase):
    def lines(self, name, content, locale="C", width=40):
        self.write(name, content)
        r = qavtest.run_qav(["-n", "-w%d" % width, "file:" + self.dir + "/" + name],
                            env={"LC_ALL": locale, "QAV_HOME": "file:/dev/null"})
        self.assertEqual(r.status, 0, r)
        return [line.rstrip() for line in r.out.decode().split("\n")]

    def test_lists_in_both_locales(self):
        expected = {
            # A list inside another takes the bullet of its depth, as
            # browsers give a list inside any other the second bullet.
            "C": ["    1. Open the file.", "    2. Read it:", "         + the head",
                  "             o its name", "    7. Close it."],
            "C.UTF-8": ["    1. Open the file.", "    2. Read it:", "         \u25e6 the head",
                        "             \u25aa its name", "    7. Close it."],
        }
        for locale, items in expected.items():
            with self.subTest(locale=locale):
                lines = self.lines("lists.html", LISTS, locale)
                start = lines.index("    1. Open the file.")
                self.assertEqual(lines[start - 1], "")
                self.assertEqual(lines[start:start + 5], items)

    def test_tables_in_both_locales(self):
        # Any document's tables are grids; a border is drawn in the
        # characters of the locale; the link in a cell keeps its number.
        expected = {
            "C": ["          Sizes", "   +----------+------+", "   |   Name   | Size |",
                  "   +----------+------+", "   | a.txt[1] |   12 |", "   +----------+------+",
                  "   | both columns    |", "   +-----------------+"],
            "C.UTF-8": ["          Sizes", "   \u250c\u2500\u2500\u2500\u2500\u2500\u2500"
                        "\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500"
                        "\u2510"],
        }
        for locale, lines in expected.items():
            with self.subTest(locale=locale):
                out = self.lines("table.html", TABLE, locale)
                start = out.index("          Sizes")
                self.assertEqual(out[start:start + len(lines)], lines)
                self.assertIn("   after", out)

    def test_a_link_in_a_cell_is_followed(self):
        self.write("a.txt", "the linked file\n")
        self.write("table.html", TABLE)
        r = qavtest.run_qav(["file:" + self.dir + "/table.html"], stdin="1\nquit\n",
                            env={"LC_ALL": "C", "QAV_HOME": "file:/dev/null"})
        self.assertIn(b"the linked file", r.out)

    def test_early_lists_keep_their_layout(self):
        lines = self.lines("early.html", "<UL><LI>one<LI>two</UL>")
        self.assertEqual(lines[:4], ["", "       one", "", "       two"])


if __name__ == "__main__":
    unittest.main()
