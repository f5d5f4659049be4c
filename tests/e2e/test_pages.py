"""Real pages of later HTML (the fixtures in fixtures_pages, from the HTML
manuals Debian installs): qav shows every word another terminal browser's
dump shows (the words stored beside each page, less the few listed with a
reason as absent), none of the page's program code or style rules, and
writes no warning line."""

import os
import unittest

import pagewords
import qavtest

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures_pages")


def fixtures():
    return sorted(f[:-5] for f in os.listdir(PAGES) if f.endswith(".html"))


def read(name, suffix):
    path = os.path.join(PAGES, name + suffix)
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


class RealPagesTest(unittest.TestCase):
    def test_fixtures_are_there_with_their_licences(self):
        self.assertGreaterEqual(len(fixtures()), 4)
        for name in fixtures():
            self.assertTrue(read(name, ".copyright"), name)
            self.assertTrue(read(name, ".words"), name)

    def test_words_shown_code_hidden_no_warning(self):
        for name in fixtures():
            with self.subTest(page=name):
                page = read(name, ".html")
                seen = set(read(name, ".words").split())
                absent = {line.split("\t")[0] for line in read(name, ".absent").splitlines()}
                self.assertLessEqual(absent, seen, "absent words the dump does not hold")
                # Without reference marks: their numbers are no words of the page.
                r = qavtest.run_qav(["-n", "-na", "-w200", os.path.join(PAGES, name + ".html")],
                                    env={"LC_ALL": "C.UTF-8"})
                self.assertEqual(r.status, 0)
                self.assertEqual(r.err, b"")
                shown = pagewords.words_of(r.out.decode("utf-8", "replace"))
                self.assertEqual(sorted(seen - absent - shown), [])
                self.assertEqual(sorted(pagewords.code_words(page, seen) & shown), [])

    def test_c_locale_at_the_default_width(self):
        # Outside UTF-8 the characters beyond ISO-8859-1 are "?", and still
        # no code, no warning and no byte that would control the terminal.
        for name in fixtures():
            with self.subTest(page=name):
                page = read(name, ".html")
                r = qavtest.run_qav(["-n", "-na", os.path.join(PAGES, name + ".html")],
                                    env={"LC_ALL": "C"})
                self.assertEqual(r.status, 0)
                self.assertEqual(r.err, b"")
                text = r.out.decode("latin-1")
                self.assertFalse([c for c in text if ord(c) < 32 and c not in "\n\f"])
                shown = pagewords.words_of(text)
                seen = set(read(name, ".words").split())
                self.assertEqual(sorted(pagewords.code_words(page, seen) & shown), [])


if __name__ == "__main__":
    unittest.main()
