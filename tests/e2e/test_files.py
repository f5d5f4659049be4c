"""Local documents from the command line: formats by file suffix, the forms
of a file address, and files that cannot be opened."""

import glob
import os
import re
import unittest

import qavtest
from localdocs import HOST, cant_access, plain_output

SOURCE = "<title>T</title><h1>Hello</h1>"
# Parsed: the title line (right-aligned), the blank line before Heading1,
# then the heading centred in capitals.
PARSED = (" " * 78 + "T\n" + "\n" + " " * 37 + "HELLO\n\f").encode()


class FileTest(qavtest.TempDirTestCase):
    def test_format_follows_the_suffix_case_sensitively(self):
        for name, out in (("x.html", PARSED), ("x.txt", plain_output(SOURCE)),
                          ("x.rtf", plain_output(SOURCE)), ("x.HTML", plain_output(SOURCE)),
                          ("x.htm", PARSED), ("x.xhtml", PARSED), ("x.HTM", plain_output(SOURCE)),
                          ("x", plain_output(SOURCE)),
                          ("dir.html/readme", plain_output(SOURCE))):
            with self.subTest(name=name):
                path = self.write(name, SOURCE)
                r = qavtest.run_qav(["-n", path])
                self.assertEqual((r.status, r.out, r.err), (0, out, b""))

    def test_forms_of_a_local_address(self):
        path = self.write("doc.txt", "text\n")
        for address in (path, "file:" + path, f"file://{HOST}{path}", f"file://{HOST}/./{path}",
                        f"file:{self.dir}/sub/../doc.txt#anchor"):
            with self.subTest(address=address):
                r = qavtest.run_qav(["-n", address])
                self.assertEqual((r.status, r.out, r.err), (0, plain_output("text\n"), b""))

    def test_address_without_scheme_is_this_hosts_file_not_one_under_home(self):
        # At start-up every address is composed against file://<host>/, so
        # /dir/x.html names the file itself, never HOME/QAV///dir/x.html.
        path = self.write("x.html", SOURCE)
        home = os.path.join(self.dir, "home")
        self.write(f"home/QAV///{path}", "decoy\n")
        r = qavtest.run_qav(["-n", path], env={"HOME": home})
        self.assertEqual((r.status, r.out), (0, PARSED))

    def test_relative_file_name_is_taken_from_the_root_not_the_working_directory(self):
        self.write("qav-relative-name.txt", "here\n")
        r = qavtest.run_qav(["-n", "file:qav-relative-name.txt"], cwd=self.dir)
        self.assertEqual((r.status, r.err), (2, b""))
        self.assertEqual(r.out, b"Can't open `/qav-relative-name.txt', errno=2\n" +
                         cant_access(f"file://{HOST}/qav-relative-name.txt"))

    def test_files_that_cannot_be_opened(self):
        missing = os.path.join(self.dir, "missing.html")
        unreadable = self.write("locked.txt", "secret\n")
        os.chmod(unreadable, 0)
        cases = [
            (missing, f"Can't open `{missing}', errno=2\n", f"file://{HOST}{missing}"),
            (f"file:{self.dir}/missing.html", f"Can't open `{missing}', errno=2\n",
             f"file://{HOST}{missing}"),
            # Another host: tried under /Net/, then handed to the FTP client,
            # which has no message of its own (no FTP server listens there).
            ("file://127.0.0.35/pub/b.rtf", "", "file://127.0.0.35/pub/b.rtf"),
        ]
        if os.geteuid() != 0:  # root reads a file whatever its mode
            cases.append((unreadable, f"Can't open `{unreadable}', errno=13\n",
                          f"file://{HOST}{unreadable}"))
        for arg, message, address in cases:
            with self.subTest(arg=arg):
                r = qavtest.run_qav(["-n", arg])
                self.assertEqual((r.status, r.out, r.err),
                                 (2, message.encode() + cant_access(address), b""))


class BundledPagesTest(unittest.TestCase):
    def test_every_reference_of_the_bundled_pages_leads_to_a_page(self):
        share = os.path.join(qavtest.SOURCE_DIR, "share")
        pages = sorted(glob.glob(os.path.join(share, "*.html")))
        self.assertIn(os.path.join(share, "default.html"), pages)
        for page in pages:
            env = {"QAV_HOME": "file:" + page}
            shown = qavtest.run_qav(["-n"], env=env)
            self.assertEqual((shown.status, shown.err), (0, b""), page)
            count = len(re.findall(rb"\[\d+\]", shown.out))
            self.assertGreater(count, 0, page)
            for n in range(1, count + 1):
                with self.subTest(page=os.path.basename(page), reference=n):
                    r = qavtest.run_qav([], stdin=f"{n}\nq\n".encode(), env=env)
                    self.assertEqual(r.status, 0)
                    self.assertNotIn(b"Can't", r.out)
                    self.assertIn(b"Back, ", r.out)  # the prompt of the page reached


if __name__ == "__main__":
    unittest.main()
