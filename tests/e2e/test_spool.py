"""qav -n keeps the lines after the first page in a temporary file. When that
file cannot be written (a full file system for TMPDIR, a file size limit)
the lines are kept in memory instead: the output is byte for byte that of a
run with a working TMPDIR, the status 0, and nothing is said."""

import os
import resource
import subprocess
import tempfile
import unittest

import qavtest

LINES = 3002
# About 200 KB of lines, against a file system of 64 KB.
DOCUMENT = "".join(f"Line {n} of a document much longer than the small file system.\n"
                   for n in range(1, LINES + 1))
SMALL = "64k"


def run(args, tmpdir, file_size_limit=None):
    """qav run to its end with TMPDIR set and, when given, RLIMIT_FSIZE (in
    bytes) for the program alone. Standard output is a pipe, which no file
    size limit touches."""
    def limit():
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    proc = subprocess.run(qavtest.command(args), capture_output=True, stdin=subprocess.DEVNULL,
                          env=qavtest.environment({"TMPDIR": tmpdir}), preexec_fn=limit,
                          timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


class SmallFileSystem:
    """A tmpfs of `size` mounted on a new directory, removed on exit; None
    as the context value when mounting is not permitted here."""

    def __init__(self, size):
        self.size = size
        self.path = None

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size}", "tmpfs",
                               self.path], capture_output=True)
        if done.returncode != 0:
            os.rmdir(self.path)
            self.path = None
        return self.path

    def __exit__(self, *exc):
        if self.path:
            subprocess.run(["umount", self.path], check=True)
            os.rmdir(self.path)


class SpoolFallbackTest(qavtest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.document = self.write("long.txt", DOCUMENT)
        self.html = self.write("long.html", "<TITLE>Long</TITLE>\n" + "".join(
            f"<P>Paragraph {n}, <A HREF=\"x{n}.html\">link {n}</A>, of many.\n"
            for n in range(1, LINES + 1)))
        self.working = os.path.join(self.dir, "tmp")
        os.mkdir(self.working)

    def expected(self, path):
        status, out, err = run(["-n", path], self.working)
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"Line 3002 " if path.endswith(".txt") else b"Paragraph 3002,", out)
        return out

    def assert_same(self, path, tmpdir, file_size_limit=None):
        status, out, err = run(["-n", path], tmpdir, file_size_limit)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, self.expected(path))

    def test_full_file_system(self):
        with SmallFileSystem(SMALL) as small:
            if not small:
                if os.environ.get("CI") == "true":
                    self.fail("no tmpfs can be mounted here")
                self.skipTest("mounting a tmpfs is not permitted here")
            for path in (self.document, self.html):
                with self.subTest(path=os.path.basename(path), filled="empty"):
                    self.assert_same(path, small)
            # Already full before qav begins: the first write fails.
            filler = os.open(os.path.join(small, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
            try:
                while os.write(filler, b"x" * 4096) > 0:
                    pass
            except OSError:
                pass
            finally:
                os.close(filler)
            with self.subTest(filled="full"):
                self.assert_same(self.document, small)

    def test_file_size_limit(self):
        # The limit sends SIGXFSZ with the write that passes it; qav takes the
        # failed write instead and keeps the lines in memory. A limit that
        # falls inside a write leaves that write short.
        for limit in (0, 64 * 1024, 100_000):
            with self.subTest(limit=limit):
                self.assert_same(self.document, self.working, file_size_limit=limit)


if __name__ == "__main__":
    unittest.main()
