"""The cookie jar named by QAV_COOKIE_JAR, seen from the command line: read
at start-up and written at the end in the Netscape cookie-file format, mode
0600, without session or expired cookies; a file others may read, or one
that is not a regular file, is neither read nor written, with one line
saying why."""

import os
import stat
import unittest

import qavtest

FUTURE = 4102444800  # 2100-01-01
JAR = ("# Netscape HTTP Cookie File\n"
       "# from another client\n\n"
       f".example.com\tTRUE\t/\tFALSE\t{FUTURE}\twide\t1\n"
       f"#HttpOnly_www.example.com\tFALSE\t/docs\tTRUE\t{FUTURE}\tsecret\tx\n"
       "www.example.com\tFALSE\t/\tFALSE\t0\tsession\t1\n"
       "www.example.com\tFALSE\t/\tFALSE\t1000\texpired\t1\n")
WRITTEN = ("# Netscape HTTP Cookie File\n"
           "# Written by qav; a session's cookies are not kept here.\n\n"
           f".example.com\tTRUE\t/\tFALSE\t{FUTURE}\twide\t1\n"
           f"#HttpOnly_www.example.com\tFALSE\t/docs\tTRUE\t{FUTURE}\tsecret\tx\n")


class CookieJarTest(qavtest.TempDirTestCase):
    def run_with_jar(self, path):
        page = self.write("page.html", "<TITLE>Jar</TITLE>A page.")
        return qavtest.run_qav(["-n", page], env={"QAV_COOKIE_JAR": path})

    def test_a_jar_is_read_and_written_back_without_session_or_expired_cookies(self):
        jar = self.write("jar.txt", JAR)
        os.chmod(jar, 0o600)
        r = self.run_with_jar(jar)
        self.assertEqual((r.status, r.err), (0, b""), r)
        with open(jar) as f:
            self.assertEqual(f.read(), WRITTEN)
        self.assertEqual(stat.S_IMODE(os.stat(jar).st_mode), 0o600)

    def test_a_jar_not_there_is_made_with_mode_0600(self):
        jar = os.path.join(self.dir, "new-jar")
        r = self.run_with_jar(jar)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertEqual(stat.S_IMODE(os.stat(jar).st_mode), 0o600)
        with open(jar) as f:
            self.assertTrue(f.read().startswith("# Netscape HTTP Cookie File\n"))

    def test_an_unsafe_jar_is_neither_read_nor_written(self):
        jar = self.write("shared.txt", JAR)
        os.chmod(jar, 0o644)
        link = os.path.join(self.dir, "link")
        os.symlink(jar, link)
        cases = [(jar, "group or others may read or write it (mode 0644; chmod 600 it)"),
                 (link, "it is a symbolic link"),
                 (self.dir, "it is not a regular file")]
        for path, why in cases:
            with self.subTest(path=path):
                r = self.run_with_jar(path)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.err, f"qav: cookie jar {path} not used: {why}\n".encode())
                with open(jar) as f:
                    self.assertEqual(f.read(), JAR)
        self.assertEqual(sorted(os.listdir(self.dir)), ["link", "page.html", "shared.txt"])


if __name__ == "__main__":
    unittest.main()
