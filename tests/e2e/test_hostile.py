"""qav against hostile servers and documents, and careless use: network
waits that run out, the interrupt key during a load, bytes that would
control the terminal, carriage returns and NULs, a planted access log, a
forged remote host, memory running out, output that cannot be written, a
directory given as a document, and memory over repeated loads. Scripted
servers listen on 127.0.0.150 to .159."""

import os
import resource
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import qavtest
from localdocs import INCOMPLETE_STATUS, TIMEOUT_TEXT, incomplete
from scripted_server import SAFETY_TIMEOUT, ScriptedServer, SilentServer
from qavtest import QavSession
from qavtest import environment as qav_env

# Memory-bound and memory-measuring runs need the program without sanitizers.
PLAIN_BINARY = os.environ.get("QAV_PLAIN_BINARY") or qavtest.BINARY

# Every byte a document may not send to the terminal: below 32 but tab and
# line feed, and DEL. qav's own form feeds (-n) are allowed where it writes them.
CONTROLS = set(range(32)) - {9, 10} | {127}


def controls_in(data, allowed=()):
    return sorted(set(data) & (CONTROLS - set(allowed)))


def full_listener(host):
    """A listening socket whose accept queue is full: further connects get
    no answer at all. Returns the sockets to keep open while it must stay so."""
    listener = socket.socket()
    listener.bind((host, 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    held = [listener]
    for _ in range(8):
        client = socket.socket()
        client.settimeout(0.5)
        held.append(client)
        try:
            client.connect((host, port))
        except (socket.timeout, BlockingIOError, OSError):
            return held, port  # this one hangs: the queue is full
    raise RuntimeError("the accept queue never filled")


def wait_after(session, mark, text):
    """True once `text` has appeared in the session's output after `mark`."""
    deadline = time.monotonic() + SAFETY_TIMEOUT
    while text not in session.out[mark:]:
        if time.monotonic() > deadline or session.proc.poll() is not None:
            return text in session.out[mark:]
        time.sleep(0.02)
    return True


def run_timed(args, env=None, binary=None, **kw):
    start = time.monotonic()
    proc = subprocess.run([binary or qavtest.BINARY] + list(args), capture_output=True,
                          env=qav_env(env), timeout=SAFETY_TIMEOUT, **kw)
    return proc, time.monotonic() - start


class TimeLimitTest(unittest.TestCase):
    def test_full_listen_queue_fails_as_a_refused_connection(self):
        held, port = full_listener("127.0.0.150")
        try:
            address = f"http://127.0.0.150:{port}/doc.html"
            proc, took = run_timed(["-n", address], env={"QAV_TIMEOUT": "2"})
            self.assertEqual(proc.returncode, 2, proc)
            self.assertEqual(proc.stdout, f"\nQAV: Can't access `{address}'\n".encode())
            self.assertEqual(proc.stderr, b"Cannot connect to information server.\n")
            self.assertGreater(took, 1.5)
            self.assertLess(took, 8)
            # Where the client shows the reason, it is the time-out.
            proc, _ = run_timed(["-n", "-v", address], env={"QAV_TIMEOUT": "2"})
            self.assertIn(b"after call to connect() failed.\n\tConnection timed out\n", proc.stdout)
        finally:
            for s in held:
                s.close()

    def test_server_that_never_answers_fails_and_one_that_stops_ends_the_document(self):
        # A server that takes the request and never answers fails the load
        # after the limit, as an unreachable one does; one that stops part
        # way has given what arrived, an incomplete document.
        cases = [
            ("nothing at all", b"", 2,
             lambda addr: b"\nQAV: Can't access `" + addr + b"'\n",
             lambda addr: b"Cannot connect to information server.\n"),
            ("part of a page", b"<TITLE>T</TITLE>first part", INCOMPLETE_STATUS,
             lambda addr: b" " * 78 + b"T\nfirst part\n\f",
             lambda addr: incomplete(addr.decode(), TIMEOUT_TEXT)),
        ]
        for name, first, status, expected, err in cases:
            with self.subTest(name):
                server = SilentServer("127.0.0.151", first)
                address = server.address("/slow")
                try:
                    proc, took = run_timed(["-n", address], env={"QAV_TIMEOUT": "2"})
                finally:
                    server.close()
                self.assertEqual(proc.returncode, status, proc)
                self.assertEqual(proc.stdout, expected(address.encode()))
                self.assertEqual(proc.stderr, err(address.encode()))
                self.assertGreater(took, 1.5)
                self.assertLess(took, 8)


class InterruptTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.home = os.path.join(self._tmp.name, "home.html")
        with open(self.home, "wb") as f:
            f.write(b"<TITLE>Home</TITLE>Start here <A HREF=a.html>one</A> "
                    b"<A HREF=b.html>two</A>\n")

    def tearDown(self):
        self._tmp.cleanup()

    def test_interrupt_during_a_load_returns_to_the_document_shown(self):
        server = SilentServer("127.0.0.152",
                              b"<TITLE>Slow</TITLE>partial text of the slow page<P>more")
        session = QavSession([self.home])
        try:
            self.assertTrue(session.wait_for(b"or Help: "))
            session.send(f"g {server.address('/slow')}\n".encode())
            self.assertTrue(session.wait_for(b"partial text of the slow page\n"))
            mark = len(session.out)
            started = time.monotonic()
            session.proc.send_signal(signal.SIGINT)
            self.assertTrue(wait_after(session, mark, b"Can't access"))
            self.assertLess(time.monotonic() - started, 10)  # not the 60 s limit
            self.assertTrue(wait_after(session, mark, b"1-2, Quit, or Help: "))
            after = bytes(session.out[mark:])
            # The page of the earlier document comes back, then the failure,
            # then that document's prompt (no Back: the load did not count).
            self.assertIn(b"Start here one[1] two[2]", after)
            self.assertIn(f"\nQAV: Can't access `{server.address('/slow')}'\n".encode(), after)
            self.assertTrue(after.endswith(b"1-2, Quit, or Help: "), after)
            # Nothing more of the dropped document is written after the interrupt.
            self.assertTrue(after.startswith(b" " * 75 + b"Home\nStart here"), after)
            session.send(b"l\n")
            self.assertTrue(session.wait_for(b"References from this document:-"))
            status, out, err = session.finish()
            self.assertEqual(status, 0, (out, err))
            self.assertNotIn(b"Slow", out[mark:])
        finally:
            session.kill()
            server.close()

    def test_interrupt_at_the_prompt_or_without_interaction_ends_the_program(self):
        session = QavSession([self.home])
        try:
            self.assertTrue(session.wait_for(b"or Help: "))
            session.proc.send_signal(signal.SIGINT)
            self.assertEqual(session.proc.wait(SAFETY_TIMEOUT), -signal.SIGINT)
        finally:
            session.kill()
        server = SilentServer("127.0.0.153")
        try:
            proc = subprocess.Popen([qavtest.BINARY, "-n", server.address()],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=qav_env())
            self.assertTrue(server.accepted.wait(SAFETY_TIMEOUT))
            proc.send_signal(signal.SIGINT)
            self.assertEqual(proc.wait(SAFETY_TIMEOUT), -signal.SIGINT)
        finally:
            server.close()

    def test_interrupt_during_the_first_load_is_a_failed_first_load(self):
        server = SilentServer("127.0.0.154")
        session = QavSession([server.address("/first")])
        try:
            self.assertTrue(server.accepted.wait(SAFETY_TIMEOUT))
            session.proc.send_signal(signal.SIGINT)
            status, out, err = session.finish()
            self.assertEqual(status, 2, (out, err))
            self.assertEqual(out, f"\nQAV: Can't access `{server.address('/first')}'\n".encode())
        finally:
            session.kill()
            server.close()


class TerminalBytesTest(qavtest.TempDirTestCase):
    HOSTILE = (b"<TITLE>\x1b]0;owned\x07Title\rX\x08</TITLE>\n"
               b"<H1>Caf\xc3\xa9 \x1b[2J</H1>\n"
               b"text\x1b[31m red\x7f bell\x07 back\x08space nul\x00here\n"
               b"<A HREF=\"esc\x1b[2Jape.html\">link</A>\n"
               b"<XMP>lit\x1b[1m\r\nnext</XMP>\n")

    def test_controls_from_outside_are_shown_as_marks(self):
        doc = self.write("hostile.html", self.HOSTILE)
        self.write("plain.html", "<TITLE>Plain</TITLE>plain")
        commands = (b"help\n"                      # title and address
                    b"list\n"                      # listed address
                    b"g other\x1b[5m.html\n"       # a failed load's message
                    b"g telnet://us\x1ber@h\x07st:2\x1b3\n"  # the login advice
                    b"g plain.html\n"
                    b"recall\n"                    # the visited documents
                    b"q\n")
        r = qavtest.run_qav([doc], stdin=commands, env={"QAV_HOME": doc})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(controls_in(r.out), [], r.out)
        self.assertEqual(controls_in(r.err), [], r.err)
        out = r.out.decode("latin-1")
        expected = [
            " ?]0;owned?Title\nX?\n",                         # the title line
            "CAF\xc3\xa9 ?[2J",                               # high bytes stay
            "   text?[31m red? bell? back?space nul?here link[1]\n",
            "lit?[1m\nnext\n",                                # CR LF in literal text
            " \"?]0;owned?Title\nX?\"\nwhose address is\n",
            "[1]  file://" + qavtest.host_name() + self.dir + "/esc?[2Jape.html\n",
            "\nQAV: Can't access `file://" + qavtest.host_name() + self.dir
            + "/other?[5m.html'\n",
            "R  1)   ?]0;owned?Title\nX?\n",
            "R  2)   Plain\n",
        ]
        for piece in expected:
            self.assertIn(piece, out)
        self.assertIn(b"\nTo access the information you must telnet to h?st (port 2?3) "
                      b"logging in with username us?er.\n", r.err)

    def test_non_interactive_output_keeps_only_its_own_form_feeds(self):
        doc = self.write("hostile.html", self.HOSTILE + b"\f<P>after a form feed")
        r = qavtest.run_qav(["-n", "-p10", doc])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(controls_in(r.out, allowed={12}), [], r.out)
        # Three pages, each closed by qav's own form feed; the document's
        # form feed is a mark.
        self.assertEqual(r.out.count(b"\f"), 2)
        self.assertIn(b"   ?\n", r.out.replace(b"?after", b"?\n"))

    def test_trace_lines_carry_no_controls(self):
        # Tracing echoes addresses, names and attribute values as they came;
        # the streams still show every control as a mark.
        doc = self.write("tr\x1b[2Jace.html", b"<TITLE>t\x1b]0;x\x07</TITLE>"
                         b"<A HREF=\"a\x1b[5mb.html\">l</A>")
        for mode in (["-n"], []):
            with self.subTest(mode=mode):
                r = qavtest.run_qav(mode + ["-v", doc], stdin=b"list\nq\n")
                self.assertEqual(r.status, 0, r)
                self.assertEqual(controls_in(r.out, allowed={12} if mode else ()), [], r.out)
                self.assertEqual(controls_in(r.err), [], r.err)
                self.assertIn(b"tr?[2Jace.html", r.out + r.err)

    def test_carriage_returns_and_nuls(self):
        cases = [
            ("crlf.html", b"aaa bbb\r\nccc ddd\r\n<P>lone\rcr\r\r\nend",
             b"aaa bbb ccc ddd\nlone cr  end\n"),
            ("crlf.txt", b"aaa bbb\r\nccc\rddd\r\n\r\nx\r", b"\naaa bbb\nccc?ddd\n\nx?\n"),
            ("nul.html", b"a\x00b c", b"a?b c\n"),
            ("nul.txt", b"a\x00b c", b"\na?b c\n"),
        ]
        for name, content, expected in cases:
            with self.subTest(name):
                r = qavtest.run_qav(["-n", self.write(name, content)])
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.out, expected + b"\f")


class AccessLogTest(qavtest.TempDirTestCase):
    def run_with_log(self, prepare, args=()):
        """Runs qav -n on a document through a shell that first prepares the
        log's name (which holds qav's process number, $$ before exec)."""
        doc = self.write("doc.html", "<TITLE>D</TITLE>logged")
        base = os.path.join(self.dir, "log")
        script = prepare + ' && exec "$0" "$@"'
        proc = subprocess.run(["sh", "-c", script, qavtest.BINARY, "-n", "-l", base]
                              + list(args) + [doc], capture_output=True, env=qav_env(),
                              cwd=self.dir, timeout=SAFETY_TIMEOUT)
        return proc, base, doc

    def test_planted_link_or_fifo_is_not_used(self):
        target = self.write("target", "precious\n")
        for name, prepare in [("symbolic link", f"ln -s {target} log-$$"),
                              ("fifo", "mkfifo log-$$")]:
            with self.subTest(name):
                proc, base, _ = self.run_with_log(prepare)
                logs = [n for n in os.listdir(self.dir) if n.startswith("log-")]
                self.assertEqual(len(logs), 1)
                self.assertEqual(proc.returncode, 0, proc)
                self.assertIn(b"logged", proc.stdout)
                self.assertEqual(proc.stderr, f"QAV: Can't open log file {self.dir}/{logs[0]}\n"
                                 .encode())
                os.unlink(os.path.join(self.dir, logs[0]))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"precious\n")

    def test_forged_remote_host_is_escaped(self):
        forged = "evil\nThu Jan  1 00:00:00 1970 local GET file:/forged\r"
        proc, base, doc = self.run_with_log("true", ["-h", forged])
        self.assertEqual(proc.returncode, 0, proc)
        logs = [n for n in os.listdir(self.dir) if n.startswith("log-")]
        with open(os.path.join(self.dir, logs[0]), "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(len(lines), 2, lines)  # one line and the end of the file
        self.assertIn(b" evil%0AThu Jan  1 00:00:00 1970 local GET file:/forged%0D GET file://",
                      lines[0])


class ExitStatusTest(qavtest.TempDirTestCase):
    def test_memory_running_out_ends_with_255_and_one_line(self):
        line = b"x" * 70 + b" yyyyy\n"
        # More text than the bound holds: in interactive mode the text object
        # keeps every line it can show again (non-interactive mode keeps its
        # finished lines in a temporary file, not in memory).
        big = self.write("big.txt", line * 800000)  # 61 MB
        small = self.write("small.txt", b"small\n")
        limit = 48 * 1024 * 1024

        def bounded():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        ok, _ = run_timed(["-n", small], binary=PLAIN_BINARY, preexec_fn=bounded)
        self.assertEqual((ok.returncode, ok.stdout, ok.stderr), (0, b"\nsmall\n\n\f", b""))
        proc, _ = run_timed([big], binary=PLAIN_BINARY, preexec_fn=bounded,
                            stdin=subprocess.DEVNULL)
        self.assertEqual(proc.returncode, 255, proc.stderr)
        self.assertEqual(proc.stderr, b"QAV: Out of memory.\n")

    def test_output_that_cannot_be_written(self):
        doc = self.write("doc.txt", b"some text\n" * 20000)
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([qavtest.BINARY, "-n", doc], stdout=full,
                                  stderr=subprocess.PIPE, env=qav_env(), timeout=SAFETY_TIMEOUT)
        self.assertEqual(proc.returncode, 3)
        self.assertEqual(proc.stderr, b"QAV: Can't write output: No space left on device\n")

        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            proc = subprocess.run([qavtest.BINARY, "-n", doc], stdout=write_end,
                                  stderr=subprocess.PIPE, env=qav_env(), timeout=SAFETY_TIMEOUT)
        finally:
            os.close(write_end)
        self.assertEqual((proc.returncode, proc.stderr), (3, b""))

    def test_a_directory_is_a_failed_load(self):
        directory = os.path.join(self.dir, "sub")
        os.mkdir(directory)
        address = f"file://{qavtest.host_name()}{directory}"
        r = qavtest.run_qav(["-n", directory])
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.out, f"Can't open `{directory}', errno=21\n\nQAV: Can't access "
                         f"`{address}'\n".encode())
        doc = self.write("doc.html", "<TITLE>D</TITLE>first <A HREF=sub>sub</A>")
        r = qavtest.run_qav([doc], stdin=b"1\nq\n")
        self.assertEqual(r.status, 0, r)
        self.assertIn(f"\nQAV: Can't access `{address}'\n1, Quit, or Help: ".encode(), r.out)


class RepeatedLoadTest(qavtest.TempDirTestCase):
    def test_memory_stays_flat_over_repeated_loads(self):
        with open(os.path.join(self.dir, "many.html"), "w") as f:
            f.write("<TITLE>Many</TITLE>\n")
            for i in range(5000):
                f.write(f'<A HREF="d{i}.html">reference {i}</A> <A NAME=n{i} HREF="#n{i}">'
                        f'here</A>\n')
        for name in ("b.html", "c.html"):
            self.write(name, f"<TITLE>{name}</TITLE><A HREF=many.html>many</A>")
        proc = subprocess.Popen([PLAIN_BINARY, os.path.join(self.dir, "b.html")],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=qav_env())
        out = bytearray()

        def wait_prompt():
            while not out.endswith(b"or Help: "):
                chunk = os.read(proc.stdout.fileno(), 1 << 16)
                if not chunk:
                    raise AssertionError("qav ended early")
                out.extend(chunk)
            out.clear()

        def resident_kb():
            with open(f"/proc/{proc.pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])

        try:
            wait_prompt()
            sizes = {}
            for load in range(1, 101):
                # Two other documents in between push the big one out of memory
                # (two are kept), so each Go loads it again.
                for name in ("many.html", "b.html", "c.html"):
                    proc.stdin.write(f"g {os.path.join(self.dir, name)}\n".encode())
                    proc.stdin.flush()
                    wait_prompt()
                sizes[load] = resident_kb()
            proc.stdin.write(b"q\n")
            proc.stdin.flush()
            self.assertEqual(proc.wait(SAFETY_TIMEOUT), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stdin.close()
        self.assertLessEqual(sizes[100], sizes[2] * 1.10, sizes)


if __name__ == "__main__":
    unittest.main()
