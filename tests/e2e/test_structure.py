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

    def test_early_lists_keep_their_layout(self):
        lines = self.lines("early.html", "<UL><LI>one<LI>two</UL>")
        self.assertEqual(lines[:4], ["", "       one", "", "       two"])


if __name__ == "__main__":
    unittest.main()
