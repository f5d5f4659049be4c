"""The Gopher client seen from the command line, against scripted servers on
loopback that record the exact bytes they receive (127.0.0.70 to .79): the
requests, menus odd and plain, searchable indexes, and servers that
misbehave."""

import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import qavtest
from localdocs import INCOMPLETE_STATUS, RESET_TEXT, TIMEOUT_TEXT, cant_access, incomplete
from scripted_server import SAFETY_TIMEOUT, ScriptedServer, refused_address


def gopher(srv, path="/"):
    return f"gopher://{srv.host}:{srv.port}{path}"


def item(type_, display, selector, host, port):
    return f"{type_}{display}\t{selector}\t{host}\t{port}\r\n".encode("latin-1")


def title_line(title):
    return title[:79].rjust(79).encode("latin-1") + b"\n"


def references(out):
    """The lines of the reference list (LIST) in an interactive run."""
    head = b"     References from this document:-\n\n"
    listed = out.split(head, 1)[1].split(b"\n\n", 1)[0]
    return listed.split(b"\n")


class RequestTest(unittest.TestCase):
    def test_top_menu_goes_to_port_70_with_an_empty_selector(self):
        menu = item("0", "About us", "about.txt", "hostB", 70) + b".\r\n"
        try:
            srv = ScriptedServer("127.0.0.71", 70, script=[menu])
        except OSError as e:
            self.fail(f"cannot listen on 127.0.0.71:70 (a port below 1024 wants root): {e}")
        with srv:
            for address in ("gopher://127.0.0.71/", "gopher://127.0.0.71"):
                with self.subTest(address=address):
                    r = qavtest.run_qav(["-n", address])
                    self.assertEqual((r.status, r.err), (0, b""), r)
                    self.assertEqual(r.out, title_line(address) +
                                     b"Select one of:\nAbout us[1]\n\n\f")
            self.assertEqual(srv.wait_for_connections(2), [b"\r\n", b"\r\n"])

    def test_document_selector_is_sent_unescaped_to_the_named_port(self):
        try:
            srv = ScriptedServer("127.0.0.72", 7070, script=[b"Notes\n\tindented\n"])
        except OSError as e:
            self.fail(f"cannot listen on 127.0.0.72:7070: {e}")
        with srv:
            r = qavtest.run_qav(["-n", "gopher://127.0.0.72:7070/0notes/a%20b.txt"])
            self.assertEqual((r.status, r.err), (0, b""), r)
            self.assertEqual(srv.wait_for_connections(1), [b"notes/a b.txt\r\n"])
        # Plain text in the style Example, under the blank line of the style
        # change: a tab at the start of a line ends it.
        self.assertEqual(r.out, b"\nNotes\n\nindented\n\n\f")


class MenuTest(unittest.TestCase):
    """Menus shown by qav -n, and the addresses their links lead to, seen in
    the Can't access line of a link followed to a port where nobody listens."""

    def follow(self, menu, number=1, stdin=None):
        with ScriptedServer("127.0.0.73", script=[menu]) as srv:
            r = qavtest.run_qav(["-p24", gopher(srv)],
                                stdin=stdin or f"{number}\nq\n".encode())
        self.assertEqual(r.status, 0, r)
        return r

    def test_items_link_to_the_addresses_they_name(self):
        sock, port = refused_address("127.0.0.74")
        with sock:
            host = "127.0.0.74"
            cases = [
                (item("0", "About us", "about.txt", host, port),
                 f"gopher://{host}:{port}/0about.txt"),
                # With the port field 0 the host stands alone (port 70, where
                # nobody listens on this address).
                (item("0", "About us", "about.txt", host, 0), f"gopher://{host}/0about.txt"),
                (item("1", "Odd", "a b#c", host, port), f"gopher://{host}:{port}/1a%20b%23c"),
                (item("0", "High", "caf\xe9", host, port), f"gopher://{host}:{port}/0caf%e9"),
            ]
            for line, address in cases:
                with self.subTest(address=address):
                    r = self.follow(line + b".\r\n")
                    self.assertIn(cant_access(address), r.out)

    def test_telnet_items_give_the_login_advice(self):
        cases = [
            ("guest", "telnet://guest@hostC:23/", b" logging in with username guest"),
            ("", "telnet://hostC:23/", b""),
        ]
        for selector, address, user in cases:
            with self.subTest(address=address):
                r = self.follow(item("8", "Log in", selector, "hostC", 23))
                self.assertIn(cant_access(address), r.out)
                self.assertEqual(r.err, b"Sorry, this browser was compiled without the telnet"
                                 b" access option.\n\nTo access the information you must telnet"
                                 b" to hostC (port 23)" + user + b".\n")

    def test_odd_lines(self):
        lines = [
            item("1", "Sub menu", "/sub", "h", 70),
            b"0two tabs\tx\ty\r\n",
            b"\r\n",
            b"0" + b"x" * 1099 + b"\tsel\th\t70\r\n",
            item("1", "Plus", "p", "h", "70\t+"),
            b".\r\n",
            item("1", "After the end", "never", "h", 70),
        ]
        with ScriptedServer("127.0.0.75", script=[b"".join(lines)]) as srv:
            r = qavtest.run_qav(["-n", "-w200", gopher(srv)])
        self.assertEqual((r.status, r.err), (0, b""), r)
        # The long line keeps its first 1,023 characters, which no longer hold
        # its fields: it is shown as text, cut into lines of the page width.
        long_text = b"0" + b"x" * 1022
        shown = [long_text[i:i + 200] for i in range(0, len(long_text), 200)]
        self.assertEqual(r.out.split(b"\n")[1:], [b"Select one of:", b"Sub menu[1]",
                                                  b"0two tabs"] + shown +
                         [b"Plus[2]", b"", b"\f"])

    def test_crlf_and_lf_menus_give_the_same_document(self):
        lf = b"1Sub\t/sub\th\t70\n0bad\n0Doc\td\th\t0\n.\n"
        outs = []
        for menu in (lf, lf.replace(b"\n", b"\r\n")):
            with ScriptedServer("127.0.0.76", script=[menu]) as srv:
                r = qavtest.run_qav(["-n", gopher(srv)])
                self.assertEqual(r.status, 0, r)
                # Ephemeral ports have five digits: the titles line up alike.
                outs.append(r.out.replace(str(srv.port).encode(), b"PORT"))
        self.assertEqual(outs[0], outs[1])
        self.assertIn(b"Sub[1]\n0bad\nDoc[2]\n", outs[0])

    def test_destination_is_titled_by_the_display_text(self):
        with ScriptedServer("127.0.0.77", script=[b"Served text\n"]) as srv:
            # The selector goes into the link escaped and comes back whole.
            menu = item("0", "Readme file", "read me#\xe9", srv.host, srv.port) + b".\r\n"
            with ScriptedServer("127.0.0.73", script=[menu]) as menu_srv:
                r = qavtest.run_qav(["-p24", gopher(menu_srv)], stdin=b"l\n1\nq\n")
            self.assertEqual(srv.wait_for_connections(1), [b"read me#\xe9\r\n"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(references(r.out), [b"[1]  Readme file"])
        self.assertIn(title_line("Readme file") + b"\nServed text\n", r.out)


class ItemTypesTest(unittest.TestCase):
    """Information and error lines are text; HTML items are read as HTML or
    lead to the address after "URL:" (127.0.0.195, .196)."""

    def test_information_and_error_lines_are_text_and_html_items_links(self):
        sock, port = refused_address("127.0.0.196")
        with sock:
            web = f"http://127.0.0.196:{port}/page"
            menu = (item("i", "Welcome to the server", "", "error.host", 1)
                    + item("3", "Something is missing", "", "error.host", 1)
                    + item("1", "Sub menu", "/sub", "127.0.0.196", port)
                    + item("h", "The web", "URL:" + web, "127.0.0.196", port)
                    + item("h", "A page", "page.html", "127.0.0.196", port)
                    + b"iNo fields at all\r\n.\r\n")
            for number, address in [(1, f"gopher://127.0.0.196:{port}/1/sub"), (2, web),
                                    (3, f"gopher://127.0.0.196:{port}/hpage.html")]:
                with self.subTest(number=number), \
                        ScriptedServer("127.0.0.195", script=[menu]) as srv:
                    r = qavtest.run_qav(["-p24", gopher(srv)], stdin=b"%d\nq\n" % number)
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"Select one of:\nWelcome to the server\nSomething is missing\n"
                              b"Sub menu[1]\nThe web[2]\nA page[3]\nNo fields at all\n", r.out)
                self.assertIn(cant_access(address), r.out)

    def test_an_html_item_is_read_as_html(self):
        page = b"<TITLE>Served page</TITLE><H1>Head</H1><P>Text &amp; more"
        with ScriptedServer("127.0.0.196", script=[page]) as srv:
            r = qavtest.run_qav(["-n", gopher(srv, "/hpage.html")])
            self.assertEqual(srv.wait_for_connections(1), [b"page.html\r\n"])
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(title_line("Served page"), r.out)
        self.assertIn(b"HEAD\n", r.out)
        self.assertIn(b"Text & more\n", r.out)


class SlowMenuTest(unittest.TestCase):
    def test_qav_n_shows_what_arrived_before_it_waits_for_more(self):
        # The server sends two items, then waits until the test has seen
        # them on qav's standard output (127.0.0.199).
        release = threading.Event()
        first = item("1", "First", "a", "h", 70) + item("1", "Second", "b", "h", 70)
        with ScriptedServer("127.0.0.199", script=[first, release,
                                                    item("1", "Third", "c", "h", 70) + b".\r\n"]) \
                as srv:
            session = qavtest.QavSession(["-n", gopher(srv)])
            try:
                shown = session.wait_for(b"First[1]\nSecond[2]\n", timeout=10)
            finally:
                release.set()
            status, out, err = session.finish()
        self.assertTrue(shown, out)
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.endswith(b"First[1]\nSecond[2]\nThird[3]\n\n\f"), out)


class SearchTest(unittest.TestCase):
    def test_index_page_then_a_keyword_search(self):
        result_menu = item("0", "First hit", "hit1", "h", 70) + b".\r\n"
        with ScriptedServer("127.0.0.78", script=[result_menu]) as srv:
            index = gopher(srv, "/7find%20it")
            r = qavtest.run_qav(["-p24", index], stdin=b"two  words\nq\n")
            # The index page itself made no connection: the one request is
            # the search, the keywords' "+" turned back into blanks.
            self.assertEqual(srv.wait_for_connections(1), [b"find it\ttwo  words\r\n"])
        self.assertEqual((r.status, r.err), (0, b""), r)
        # The address as a centred heading in capitals, then the sentence.
        page = r.out.split(b"\n")
        self.assertEqual(page[1].strip(), index.upper().encode())
        self.assertEqual(page[2:5], [b" " * 39, b"", b"This is a searchable index."])
        self.assertIn(b"K <keywords>, ", r.out)
        search = index + "?two++words"
        self.assertIn(title_line(search) + b"Select one of:\nFirst hit[1]\n", r.out)


class RefusalTest(unittest.TestCase):
    def test_line_end_in_a_selector_is_refused_without_connecting(self):
        with ScriptedServer("127.0.0.79", script=[b".\r\n"]) as srv:
            for path in ("/0a%0d%0aevil", "/1a%0Aevil", "/7find%0d?x"):
                with self.subTest(path=path):
                    address = gopher(srv, path)
                    r = qavtest.run_qav(["-n", address])
                    self.assertEqual((r.status, r.out, r.err), (2, cant_access(address), b""))
            srv.stop()
            self.assertEqual(srv.received, [])

    def test_line_end_in_a_followed_reference_is_refused(self):
        with ScriptedServer("127.0.0.79", script=[b".\r\n"]) as srv, \
                tempfile.TemporaryDirectory() as tmp:
            target = gopher(srv, "/0a%0d%0aevil")
            page = os.path.join(tmp, "page.html")
            with open(page, "w") as f:
                f.write(f'<TITLE>Links</TITLE><P>Go <A HREF="{target}">there</A>.')
            r = qavtest.run_qav(["-p24", page], stdin=b"1\nq\n")
            self.assertEqual(r.status, 0, r)
            self.assertIn(cant_access(target), r.out)
            srv.stop()
            self.assertEqual(srv.received, [])


class ResettingServer:
    """Sends its reply once the request has arrived, then aborts the
    connection (RST) instead of closing it."""

    def __init__(self, host, reply):
        self.reply = reply
        self.listener = socket.create_server((host, 0))
        self.host, self.port = self.listener.getsockname()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        conn.settimeout(SAFETY_TIMEOUT)
        data = b""
        while b"\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        conn.sendall(self.reply)
        # Whatever is still unread by qav is thrown away with the reset.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        conn.close()

    def close(self):
        self.thread.join(SAFETY_TIMEOUT)
        self.listener.close()


class HostileServerTest(unittest.TestCase):
    """Servers that misbehave: qav never crashes, keeps its memory bounded,
    and shows what arrived."""

    def test_connection_closed_in_the_middle_of_a_line(self):
        menu = item("1", "Whole", "w", "h", 70) + item("1", "Second", "s", "h", 70) + b"1Cut\tc\th"
        with ScriptedServer("127.0.0.80", script=[menu]) as srv:
            r = qavtest.run_qav(["-n", gopher(srv)])
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertTrue(r.out.endswith(b"Select one of:\nWhole[1]\nSecond[2]\n\n\f"), r.out)

    def test_reset_connection_keeps_the_items_so_far(self):
        # The items that came are shown, in a menu that is incomplete.
        server = ResettingServer("127.0.0.80", item("1", "Before the reset", "b", "h", 70))
        address = f"gopher://{server.host}:{server.port}/"
        try:
            r = qavtest.run_qav(["-n", address])
        finally:
            server.close()
        self.assertEqual((r.status, r.err), (INCOMPLETE_STATUS, incomplete(address, RESET_TEXT)), r)
        self.assertIn(b"Select one of:\nBefore the reset[1]\n", r.out)

    def test_nul_and_high_bytes_in_display_text_and_selector(self):
        menu = b"1a\0b\xe9c\tsel\0\xff\t127.0.0.81\t70\r\n.\r\n"
        with ScriptedServer("127.0.0.81", script=[menu]) as srv:
            r = qavtest.run_qav(["-p24", gopher(srv)], stdin=b"1\nq\n")
        self.assertEqual(r.status, 0, r)
        # Every byte of the display text is kept, a NUL shown as "?" like any
        # control; the selector's bytes are escaped into the address.
        self.assertIn(b"Select one of:\na?b\xe9c[1]\n", r.out)
        self.assertIn(cant_access("gopher://127.0.0.81:70/1sel%00%ff"), r.out)

    def test_binary_junk_instead_of_a_menu(self):
        junk = bytes((i * 7919 + 13) % 256 for i in range(200_000))
        with ScriptedServer("127.0.0.82", script=[junk]) as srv:
            r = qavtest.run_qav(["-n", gopher(srv)])
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Select one of:\n", r.out)

    def test_100_mb_line_without_a_line_end_keeps_memory_bounded(self):
        # If the line were kept, qav would hold at least 100 MB more.
        limit_kb = 48 * 1024
        chunk = b"0" + b"x" * (1 << 20)
        with ScriptedServer("127.0.0.83", script=[item("1", "Before", "b", "h", 70)] +
                            [chunk] * 100) as srv, tempfile.TemporaryFile() as out:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
            for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
                if key in os.environ:
                    env[key] = os.environ[key]
            proc = subprocess.Popen([qavtest.BINARY, "-n", gopher(srv)], stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, env=env)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            shown = out.read()
        self.assertEqual(proc.returncode, 0, shown)
        self.assertTrue(shown.endswith(b"Select one of:\nBefore[1]\n\n\f"), shown[-200:])
        self.assertLess(usage.ru_maxrss, limit_kb, f"peak {usage.ru_maxrss} KB")

    def test_server_that_never_answers_fails_after_the_time_limit(self):
        # One that takes the request and sends nothing fails the load as an
        # unreachable server does; one that stops part way has sent what
        # arrived, an incomplete menu. Either way the time limit ends the
        # wait.
        cases = [
            ("nothing at all", b"", 2, lambda address: cant_access(address),
             lambda address: b""),
            ("one item", item("1", "Arrived", "a", "h", 70), INCOMPLETE_STATUS,
             lambda address: title_line(address) + b"Select one of:\nArrived[1]\n\n\f",
             lambda address: incomplete(address, TIMEOUT_TEXT)),
        ]
        for name, first, status, expected, err in cases:
            with self.subTest(name):
                release = threading.Event()
                with ScriptedServer("127.0.0.84", script=[first, release]) as srv:
                    address = gopher(srv)
                    start = time.monotonic()
                    try:
                        r = qavtest.run_qav(["-n", address], env={"QAV_TIMEOUT": "2"},
                                            timeout=20)
                    finally:
                        release.set()
                    elapsed = time.monotonic() - start
                self.assertEqual((r.status, r.out, r.err),
                                 (status, expected(address), err(address)), r)
                self.assertGreater(elapsed, 1.5)
                self.assertLess(elapsed, 10)

    def test_100000_items(self):
        count = 100_000
        menu = b"".join(b"0Item %d\tsel%d\th\t70\r\n" % (n, n) for n in range(1, count + 1))
        with ScriptedServer("127.0.0.85", script=[menu, b".\r\n"]) as srv:
            r = qavtest.run_qav(["-n", gopher(srv)], timeout=300)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"\nItem 1[1]\nItem 2[2]\n", r.out)
        self.assertTrue(r.out.endswith(b"\nItem %d[%d]\n\n\f" % (count, count)), r.out[-100:])


if __name__ == "__main__":
    unittest.main()
