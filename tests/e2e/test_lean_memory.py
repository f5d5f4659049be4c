"""Memory of qav -n, where no reference can be followed: a document of a
million distinct references and a Gopher menu that never ends (a scripted
server on 127.0.0.176) stay within a fixed peak, numbered and marked as
ever; an interactive session keeps every reference's anchors (127.0.0.177).
The bounds are measured on the program without sanitizers."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import qavtest
from scripted_server import SAFETY_TIMEOUT, ScriptedServer

PLAIN_BINARY = os.environ.get("QAV_PLAIN_BINARY") or qavtest.BINARY
MB = 1024  # ru_maxrss counts KB


def run_measured(args, seconds=None, env=None):
    """Runs the plain binary with args under time(1), which measures its
    peak (a process forked from this one would count the memory of the test
    itself, which the kernel carries across exec); after `seconds`, if
    given, qav is killed. Returns its exit status (None when killed), its
    output and its peak resident size in KB."""
    with tempfile.TemporaryDirectory() as d, tempfile.TemporaryFile() as out:
        report = os.path.join(d, "time")
        proc = subprocess.Popen(["/usr/bin/time", "-o", report, "-f", "%x %M", PLAIN_BINARY] +
                                args, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, env=qavtest.environment(env))
        if seconds is not None:
            time.sleep(seconds)
            # qav is the only child of time(1).
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                os.kill(int(f.read().split()[0]), signal.SIGKILL)
        proc.wait(SAFETY_TIMEOUT)
        with open(report) as f:
            status, peak = f.read().split()[-2:]
        out.seek(0)
        return (None if seconds is not None else int(status)), out.read(), int(peak)


class EndlessMenuServer:
    """Serves a Gopher menu of distinct items that never ends, as fast as
    the reader takes it, to one connection."""

    def __init__(self, host):
        self.host = host
        self.listener = socket.create_server((host, 0))
        self.port = self.listener.getsockname()[1]
        self.items = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        conn, _ = self.listener.accept()
        with conn:
            conn.settimeout(SAFETY_TIMEOUT)
            conn.recv(4096)
            host = self.host.encode()
            try:
                while True:
                    first = self.items
                    conn.sendall(b"".join(b"1Item %d\t/s%d\t%s\t70\r\n" % (k, k, host)
                                          for k in range(first, first + 2000)))
                    self.items = first + 2000
            except OSError:
                pass

    def close(self):
        self.listener.close()
        self.thread.join(SAFETY_TIMEOUT)


class LeanMemoryTest(unittest.TestCase):
    def test_million_distinct_references_within_32_mb(self):
        count = 1_000_000
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "links.html")
            with open(path, "wb") as f:
                f.write(b"<TITLE>Links</TITLE>\n")
                f.write(b"".join(b'<A HREF="u%07d.html">l</A>\n' % i for i in range(count)))
            self.assertGreater(os.path.getsize(path), 29_000_000)
            status, out, peak = run_measured(["-n", path])
        self.assertEqual(status, 0, out[-300:])
        # Every reference numbered and marked, in order (a line may be cut
        # inside a word at the margin, so the lines are joined first).
        joined = re.sub(rb"\n *", b"", out)
        self.assertEqual(joined.count(b"l["), count)
        self.assertIn(b"Linksl[1] l[2] l[3] ", joined)
        self.assertTrue(re.search(rb"l\[999999\] ?l\[1000000\]\f$", joined), joined[-100:])
        self.assertLess(peak, 32 * MB, f"peak {peak} KB")

    def test_endless_menu_within_64_mb(self):
        server = EndlessMenuServer("127.0.0.176")
        try:
            # A limit on the text far beyond what arrives in the time, so
            # that the menu is endless for qav as it is for the server.
            _, out, peak = run_measured(["-n", f"gopher://{server.host}:{server.port}/1"],
                                        seconds=5, env={"QAV_MAX_DOCUMENT": str(2**62)})
        finally:
            server.close()
        # Enough of the menu arrived that anchors kept per item would have
        # passed the bound many times over.
        self.assertGreater(server.items, 500_000)
        self.assertIn(b"Select one of:\nItem 0[1]\nItem 1[2]\n", out)
        self.assertLess(peak, 64 * MB, f"peak {peak} KB after {server.items} items")

    def test_markup_without_content_within_16_mb(self):
        """Ids with no content between them, in a link that never ends or
        not, cost no more than as many NAME targets do; elements nested
        without end are bounded too."""
        ids = b"".join(b"<b id=n%07d></b>" % i for i in range(1_500_000))
        documents = {
            "names": b"".join(b"<a name=n%07d></a>" % i for i in range(1_500_000)),
            "ids": ids,
            "ids in a link": b"<a href=x>" + ids,
            "elements nested without end": b"<div>" * 3_000_000 + b"<b id=n>",
        }
        with tempfile.TemporaryDirectory() as d:
            for name, body in documents.items():
                with self.subTest(name):
                    path = os.path.join(d, "page.html")
                    with open(path, "wb") as f:
                        f.write(b"<!DOCTYPE html><p>start" + body)
                    status, out, peak = run_measured(["-n", path])
                    self.assertEqual(status, 0, out[-300:])
                    self.assertIn(b"start", out)
                    self.assertLess(peak, 16 * MB, f"peak {peak} KB")

    def test_interactive_session_keeps_every_reference(self):
        host = "127.0.0.177"
        with ScriptedServer(host, script=[b""]) as srv:
            items = b"".join(b"1Item %d\t/s%d\t%s\t%d\r\n" % (k, k, host.encode(), srv.port)
                             for k in range(3))
            with ScriptedServer(host, script=[items + b".\r\n"]) as menu:
                r = qavtest.run_qav(["-p24", f"gopher://{host}:{menu.port}/1"],
                                    stdin=b"l\n3\nq\n")
            self.assertEqual(r.status, 0, r)
            # Each reference has its own destination, titled by its item.
            self.assertIn(b"[1]  Item 0\n[2]  Item 1\n[3]  Item 2\n", r.out)
            self.assertEqual(srv.wait_for_connections(1), [b"/s2\r\n"])


if __name__ == "__main__":
    unittest.main()
