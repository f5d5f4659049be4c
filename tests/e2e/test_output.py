"""Non-interactive output of long and slow documents: the memory it takes
does not grow with the length of the text, and what has been written
reaches standard output before qav waits for more input."""

import os
import resource
import select
import subprocess
import threading
import time
import unittest

import qavtest

MB = 1024 * 1024

# The peak resident memory that qav -n may take for the 50 MB document below
# (it takes about 5 MB). The document's lines alone, kept in memory, would
# take about 100 MB.
PEAK_BOUND_KB = 16 * 1024

# Memory is measured on the program built without the sanitizers, which
# reserve address space and keep freed memory aside.
PLAIN_BINARY = os.environ.get("QAV_PLAIN_BINARY") or qavtest.BINARY


def environment():
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    return env


def write_generated_html(path, size, references):
    """Paragraphs, headings, lists and literal blocks, with `references`
    anchors in all, up to `size` bytes."""
    block = ("<H2>Section</H2>\n<P>" + "hypertext browser document terminal page style " * 8 +
             "\n<UL><LI>item one<LI>item two</UL>\n<XMP>\n  literal   text\n\n</XMP>\n")
    blocks = size // len(block)
    every = max(1, blocks // references)
    with open(path, "w") as out:
        out.write("<TITLE>Generated</TITLE>\n")
        for k in range(blocks):
            out.write(block)
            if k % every == 0:
                out.write('<A HREF="doc%d.html">ref</A>\n' % k)


def peak_kb(args):
    """Runs qav, throwing its output away; its exit status and peak resident
    memory in KB. Measured by time(1): a process forked from this one would
    count the memory of the test itself, which the kernel carries across exec."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%x %M", PLAIN_BINARY] + args,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment())
    status, peak = proc.stderr.decode().split()[-2:]
    return int(status), int(peak)


class OutputTest(qavtest.TempDirTestCase):
    def test_peak_memory_of_a_fifty_megabyte_document_stays_bounded(self):
        path = os.path.join(self.dir, "big.html")
        write_generated_html(path, 50 * MB, 2000)
        self.assertGreater(os.path.getsize(path), 49 * MB)
        status, peak = peak_kb(["-n", "-w79", path])
        self.assertEqual(status, 0)
        self.assertLess(peak, PEAK_BOUND_KB)

    def test_lines_the_temporary_file_cannot_take_are_kept_in_memory(self):
        # The temporary file may grow to 256 KB only; the write past that
        # fails (qav ignores the signal it would raise) and the rest of the
        # 2 MB document is kept in memory: the output is the whole document.
        path = os.path.join(self.dir, "doc.html")
        write_generated_html(path, 2 * MB, 10)

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))

        runs = [subprocess.run([qavtest.BINARY, "-n", path], capture_output=True,
                               env=environment(), preexec_fn=limit, timeout=60)
                for limit in (small_files, None)]
        for proc in runs:
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(runs[0].stdout, runs[1].stdout)

    def test_first_lines_are_written_before_the_rest_arrives(self):
        # The document comes through a named pipe whose writer holds back the
        # rest until the first lines have been read from qav's output: they
        # must not wait in a buffer for more input.
        fifo = os.path.join(self.dir, "slow.txt")
        os.mkfifo(fifo)
        first = "".join("line %d\n" % i for i in range(24))
        whole = qavtest.run_qav(["-n", self.write("whole.txt", first + "the rest\n")]).out
        shown = whole[:whole.index(b"line 23\n") + len(b"line 23\n")]
        proc = subprocess.Popen([qavtest.BINARY, "-n", fifo], stdout=subprocess.PIPE,
                                env=environment())
        release = threading.Event()

        def writer():
            with open(fifo, "w") as f:
                f.write(first)
                f.flush()
                release.wait(30)
                f.write("the rest\n")

        thread = threading.Thread(target=writer)
        thread.start()
        try:
            got = b""
            deadline = time.monotonic() + 30
            while len(got) < len(shown) and time.monotonic() < deadline:
                ready, _, _ = select.select([proc.stdout], [], [], 1)
                if ready:
                    piece = os.read(proc.stdout.fileno(), 65536)
                    if not piece:
                        break
                    got += piece
            self.assertEqual(got, shown)
        finally:
            release.set()
            thread.join()
        rest = proc.stdout.read()
        proc.wait(30)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(got + rest, whole)


if __name__ == "__main__":
    unittest.main()
