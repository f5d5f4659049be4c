"""Another host's files and directories over FTP, seen from the command line,
against a scripted FTP server on port 21 of a loopback address (127.0.0.30
to .44) that records the exact command bytes it receives and can answer as
oddly or as hostilely as a test wants."""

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
from ftp_server import DEFAULT_HANDLERS, SAFETY_TIMEOUT, FtpServer
from localdocs import INCOMPLETE_STATUS, TIMEOUT_TEXT, cant_access, incomplete, plain_output

HOST_A = "127.0.0.30"
HOST_B = "127.0.0.31"
FOREIGN = "127.0.0.32"  # a peer that is not the server
LOCAL = qavtest.host_name()
LOGIN = [b"USER anonymous\r\n", b"PASS anon@" + LOCAL.encode() + b"\r\n"]
PORT = re.compile(rb"PORT 127,0,0,1,(\d+),(\d+)\r\n")
REFERENCE = re.compile(rb"^\[(\d+)\]  (.*)$", re.M)

README = b"Read me first.\nSecond line.\n"
TREE = {
    "files": {b"/pub/readme": README, b"/pub/page.html": b"<TITLE>T</TITLE><H1>Served</H1>"},
    "listings": {b"/pub": b"readme\r\npage.html\r\n"},
}


def ftp(host=HOST_A, **kw):
    args = {key: dict(value) for key, value in TREE.items()}  # a test may add to them
    args.update(kw)
    return FtpServer(host, **args)


def verbs(commands):
    """The command lines with PORT's changing numbers left out."""
    return [b"PORT\r\n" if c.startswith(b"PORT ") else c for c in commands]


def references(out):
    """The addresses that the last LIST printed, by number."""
    part = out[out.rindex(b"References from this document"):]
    return [address.decode("latin-1") for _, address in REFERENCE.findall(part)]


def listed(server, path, listing, args=()):
    """Runs qav on a directory whose NLST gives `listing`; its references."""
    server.listings[path] = listing
    r = qavtest.run_qav(list(args) + [server.address(path.decode())], stdin=b"l\n")
    return r, references(r.out) if b"References from" in r.out else []


def timed_run(args, env=None, **kw):
    """qav run to its end; its result and the seconds it took."""
    start = time.monotonic()
    r = qavtest.run_qav(args, env=env, **kw)
    return r, time.monotonic() - start


def peak_run(args, env=None):
    """Runs qav -n to its end; (status, stdout, peak resident KB)."""
    proc = subprocess.Popen([qavtest.BINARY] + list(args), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                            env=qavtest.environment(env))
    out = proc.stdout.read()
    proc.stdout.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, out, usage.ru_maxrss


class FilesAndListingsTest(unittest.TestCase):
    def test_file_is_fetched_with_the_exact_commands_and_shown_as_text(self):
        with ftp() as server:
            r = qavtest.run_qav(["-n", server.address("/pub/readme")])
            commands = server.commands()
        self.assertEqual((r.status, r.out, r.err), (0, plain_output(README.decode()), b""))
        self.assertEqual(verbs(commands), LOGIN + [b"PORT\r\n", b"RETR /pub/readme\r\n"])

    def test_port_command_names_the_bound_address_and_port(self):
        with ftp() as server:
            r = qavtest.run_qav(["-n", "-v", server.address("/pub/readme")])
            session = server.finished_sessions(1)[0]
        m = PORT.fullmatch(session.commands[2])
        self.assertIsNotNone(m, session.commands)
        port = int(m.group(1)) * 256 + int(m.group(2))
        # The server reached the client at exactly that port, which the
        # trace shows bound on the control connection's local address.
        self.assertEqual(session.data_peer, ("127.0.0.1", port))
        self.assertIn(f"FTP: bound to port {port} on 127.0.0.1\n".encode(), r.out)
        self.assertIn(b"TCP: Master socket(), bind() and listen() all OK\n", r.out)

    def test_html_file_is_parsed(self):
        with ftp() as server:
            r = qavtest.run_qav(["-n", server.address("/pub/page.html")])
        self.assertEqual(r.status, 0)
        self.assertIn(b" " * 78 + b"T\n", r.out)
        self.assertIn(b"SERVED\n", r.out)

    def test_retr_refused_then_cwd_gives_the_listing(self):
        with ftp() as server:
            r = qavtest.run_qav([server.address("/pub")], stdin=b"l\n")
            commands = server.commands()
        self.assertEqual(r.status, 0)
        self.assertIn(b"Directory of file://127.0.0.30/pub\n", r.out)
        self.assertIn(b" " * 37 + b"/PUB\n", r.out)
        self.assertIn(b" readme[1]\n page.html[2]\n", r.out)
        self.assertEqual(references(r.out), ["file://127.0.0.30/pub/readme",
                                             "file://127.0.0.30/pub/page.html"])
        self.assertEqual(verbs(commands), LOGIN + [b"PORT\r\n", b"RETR /pub\r\n",
                                                   b"CWD /pub\r\n", b"NLST\r\n"])

    def test_listing_lines_cut_and_ended(self):
        dir_ = "file://127.0.0.30/d/"
        cases = [
            # A long name is one link to the whole name, up to the limit of
            # 1,024 characters, which takes its line end along.
            (b"x" * 75 + b"\r\n", ["x" * 75]),
            (b"a" * 1024 + b"\r\nb\r\n", ["a" * 1024, "b"]),
            (b"a" * 1024 + b"\nb\n", ["a" * 1024, "b"]),
            # A longer one is text (see below).
            (b"c" * 1025 + b"\nd\n", ["d"]),
            # An empty line is a link without text to the directory itself
            # (None).
            (b"one\r\n\r\ntwo\r\n", ["one", None, "two"]),
            # The last name needs no line end.
            (b"one\r\ntwo", ["one", "two"]),
        ]
        with ftp() as server:
            for listing, names in cases:
                with self.subTest(listing=listing):
                    r, refs = listed(server, b"/d/", listing)
                    self.assertEqual(r.status, 0, r.out)
                    # The list names a loaded document by its title.
                    self.assertEqual(refs, ["Directory of " + dir_ if n is None else dir_ + n
                                            for n in names])

    def test_bare_carriage_returns_lose_the_next_character_with_a_warning(self):
        with ftp() as server:
            r, refs = listed(server, b"/d", b"one\rXtwo\rYthree\r\n", ["-v"])
        self.assertEqual(refs, ["file://127.0.0.30/d/" + n for n in ("one", "two", "three")])
        self.assertEqual(r.out.count(b"Warning: No newline but 88 after carriage return.\n"), 1)
        self.assertEqual(r.out.count(b"Warning: No newline but 89 after carriage return.\n"), 1)

    def test_listing_names_that_cannot_be_links_are_shown_as_text(self):
        deep = b"/" + b"d" * 70
        base = "file://127.0.0.30" + deep.decode() + "/"
        with ftp() as server:
            r, refs = listed(server, deep, b"n" * 1100 + b"\r\nok\r\nnul\x00name\r\n"
                             b"tab\there\r\n\xe9t\xe9\r\n", ["-w80"])
        self.assertEqual(r.status, 0)
        # Bytes of 128 and more make links; a NUL or another control byte
        # could not be sent in a command. A name over the limit is shown
        # whole, wrapped by the layout, without a mark.
        self.assertEqual(refs, [base + "ok", base + "\xe9t\xe9"])
        lines = r.out.split(b"\n")
        first = next(i for i, line in enumerate(lines) if line.startswith(b" nnn"))
        self.assertEqual(b"".join(line.strip() for line in lines[first:first + 15]
                                  if line.strip().startswith(b"n")), b"n" * 1100)
        self.assertIn(b"\n nul?name\n", r.out)  # the NUL shown as a mark

    def test_listing_of_100000_names(self):
        names = [b"file%06d" % n for n in range(100000)]
        with ftp() as server:
            server.listings[b"/big"] = b"\r\n".join(names) + b"\r\n"
            r = qavtest.run_qav(["-n", server.address("/big")], timeout=300)
        self.assertEqual(r.status, 0)
        self.assertIn(b" file000000[1]\n", r.out)
        self.assertIn(b" file099999[100000]\n", r.out)


class FtpPortTest(unittest.TestCase):
    def test_an_ftp_address_names_the_port_and_each_port_has_its_connection(self):
        # Two servers on one address, at ports of their own (127.0.0.198).
        with ftp("127.0.0.198", port=0) as one, ftp("127.0.0.198", port=0) as two:
            base_one = f"ftp://127.0.0.198:{one.port}"
            base_two = f"ftp://127.0.0.198:{two.port}"
            r = qavtest.run_qav(["-p200", base_one + "/pub"],
                                stdin=f"GOTO {base_two}/pub/readme\nGOTO {base_one}/pub/page.html\n"
                                      "l\nq\n".encode())
            first, second = one.commands(), two.commands()
        self.assertEqual(r.status, 0, r.out)
        self.assertIn(f"Directory of {base_one}/pub\n".encode(), r.out)
        self.assertIn(b"Read me first.\n", r.out)
        self.assertIn(b"SERVED\n", r.out)
        # Each server logged in once; the first served the listing and the
        # page on its kept connection.
        self.assertEqual(verbs(first), LOGIN + [b"PORT\r\n", b"RETR /pub\r\n", b"CWD /pub\r\n",
                                                b"NLST\r\n", b"PORT\r\n",
                                                b"RETR /pub/page.html\r\n"])
        self.assertEqual(verbs(second), LOGIN + [b"PORT\r\n", b"RETR /pub/readme\r\n"])
        # A file address takes no port: the host part is its name whole.
        r = qavtest.run_qav(["-n", f"file://127.0.0.198:{one.port}/pub/readme"])
        self.assertEqual(r.status, 2)


class ListingNamesTest(unittest.TestCase):
    """A listing's link opens the file it names, whatever the name holds
    (127.0.0.197)."""

    NAMES = [b"hash#1", b"what?x=1", b"100%", b"a%41", b"two  blanks", b"n" * 120]

    def test_each_name_opens_its_own_file(self):
        files = {b"/pub/" + name: b"This is " + name + b".\n" for name in self.NAMES}
        # The files a cut or misread name would open instead.
        files.update({b"/pub/hash": b"wrong\n", b"/pub/what": b"wrong\n", b"/pub/aA": b"wrong\n"})
        listing = b"".join(name + b"\r\n" for name in self.NAMES)
        for number, name in enumerate(self.NAMES, 1):
            with self.subTest(name=name), \
                    FtpServer("127.0.0.197", files=files, listings={b"/pub": listing}) as server:
                r = qavtest.run_qav(["-p500", "-w300", server.address("/pub")],
                                    stdin=b"%d\nq\n" % number)
                commands = server.commands()
            self.assertEqual(r.status, 0, r.out[-300:])
            self.assertIn(b"This is " + name + b".\n", r.out)
            self.assertEqual(verbs(commands)[-3:], [b"NLST\r\n", b"PORT\r\n",
                                                    b"RETR /pub/" + name + b"\r\n"])

    def test_a_long_name_is_one_reference_wrapped_by_the_layout(self):
        name = b"n" * 120
        with FtpServer("127.0.0.197", listings={b"/pub": b"a\r\n" + name + b"\r\nb\r\n"}) \
                as server:
            r, refs = listed(server, b"/pub", b"a\r\n" + name + b"\r\nb\r\n")
        self.assertEqual(refs, ["file://127.0.0.197/pub/" + n for n in ("a", name.decode(), "b")])
        # The name fills a line and goes on in the next, its mark at its end.
        self.assertIn(b"\n a[1]\n " + b"n" * 78 + b"\n    " + b"n" * 42 + b"[2]\n b[3]\n", r.out)


class FtpSchemeTest(unittest.TestCase):
    """ftp://host[:port]/path is read by the FTP client, as file://host/path
    is (127.0.0.198)."""

    def test_file_and_listing_over_an_ftp_address(self):
        with ftp("127.0.0.198") as server:
            text = qavtest.run_qav(["-n", "ftp://127.0.0.198/pub/readme"])
            page = qavtest.run_qav(["-n", "ftp://127.0.0.198/pub/page.html"])
            r = qavtest.run_qav(["ftp://127.0.0.198/pub"], stdin=b"l\n2\n")
            commands = server.commands(2)
        self.assertEqual((text.status, text.err), (0, b""), text)
        self.assertEqual(text.out, plain_output(README.decode()))
        self.assertIn(b"SERVED\n", page.out)  # parsed as HTML, by its suffix
        self.assertEqual(r.status, 0, r.out)
        self.assertIn(b"Directory of ftp://127.0.0.198/pub\n", r.out)
        self.assertEqual(references(r.out), ["ftp://127.0.0.198/pub/readme",
                                             "ftp://127.0.0.198/pub/page.html"])
        self.assertIn(b"SERVED\n", r.out)
        self.assertEqual(verbs(commands), LOGIN + [b"PORT\r\n", b"RETR /pub\r\n",
                                                   b"CWD /pub\r\n", b"NLST\r\n", b"PORT\r\n",
                                                   b"RETR /pub/page.html\r\n"])


class SlowListingTest(unittest.TestCase):
    def test_qav_n_shows_what_arrived_before_it_waits_for_more(self):
        # The server sends two names, then waits until the test has seen
        # them on qav's standard output (127.0.0.199).
        release = threading.Event()

        def nlst(session, arg):
            session.send(b"150 Opening data connection.\r\n")
            with session.open_data() as data:
                data.sendall(b"first\r\nsecond\r\n")
                release.wait(SAFETY_TIMEOUT)
                data.sendall(b"third\r\n")
            session.send(b"226 Transfer complete.\r\n")

        with ftp("127.0.0.199", handlers={b"NLST": nlst}) as server:
            session = qavtest.QavSession(["-n", server.address("/pub")])
            try:
                shown = session.wait_for(b" first[1]\n second[2]\n", timeout=10)
            finally:
                release.set()
            status, out, err = session.finish()
        self.assertTrue(shown, out)
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b" first[1]\n second[2]\n third[3]\n", out)


class ConnectionsTest(unittest.TestCase):
    def test_second_load_from_a_host_reuses_its_logged_in_connection(self):
        with ftp() as server:
            r = qavtest.run_qav(["-v", server.address("/pub")], stdin=b"1\n")
            sessions = server.finished_sessions(1)
        self.assertEqual(r.status, 0)
        self.assertEqual(len(sessions), 1)
        self.assertEqual(verbs(sessions[0].commands),
                         LOGIN + [b"PORT\r\n", b"RETR /pub\r\n", b"CWD /pub\r\n", b"NLST\r\n",
                                  b"PORT\r\n", b"RETR /pub/readme\r\n"])
        self.assertIn(b"FTP: Already have connection for 127.0.0.30.\n", r.out)
        self.assertIn(b"Read me first.", r.out)

    def test_host_a_then_b_then_a(self):
        with ftp(HOST_A) as a, ftp(HOST_B) as b:
            r = qavtest.run_qav(["-v", a.address("/pub")],
                                stdin=f"g {b.address('/pub/readme')}\n"
                                      f"g {a.address('/pub/page.html')}\n".encode())
            sessions_a, sessions_b = a.finished_sessions(1), b.finished_sessions(1)
        self.assertEqual(r.status, 0)
        self.assertEqual((len(sessions_a), len(sessions_b)), (1, 1))
        self.assertEqual(verbs(sessions_a[0].commands)[2:],
                         [b"PORT\r\n", b"RETR /pub\r\n", b"CWD /pub\r\n", b"NLST\r\n",
                          b"PORT\r\n", b"RETR /pub/page.html\r\n"])
        self.assertEqual(verbs(sessions_b[0].commands),
                         LOGIN + [b"PORT\r\n", b"RETR /pub/readme\r\n"])
        self.assertIn(b"FTP: Existing connection is 127.0.0.31\n"
                      b"FTP: Already have connection for 127.0.0.30.\n", r.out)

    def test_lost_connection_is_replaced_by_a_new_login(self):
        # The server ends the first control connection after its transfer;
        # the next load finds it lost and logs in again at once.
        def list_and_hang_up(session, arg):
            session.transfer(TREE["listings"][b"/pub"])
            if len(session.server.sessions) == 1:
                session.conn.shutdown(socket.SHUT_RDWR)

        with ftp(handlers={b"NLST": list_and_hang_up}) as server:
            r = qavtest.run_qav([server.address("/pub")],
                                stdin=f"g {server.address('/pub/page.html')}\n".encode())
            sessions = server.finished_sessions(2)
        self.assertEqual(r.status, 0)
        self.assertEqual(len(sessions), 2)
        self.assertEqual(verbs(sessions[1].commands),
                         LOGIN + [b"PORT\r\n", b"RETR /pub/page.html\r\n"])
        self.assertIn(b"SERVED", r.out)

    def test_kept_connection_that_stops_answering_is_not_logged_into_again(self):
        # The second PORT gets no answer: the load ends at the time limit,
        # without a second login that would wait as long again.
        def port_once(session, arg):
            if sum(c.startswith(b"PORT") for c in session.commands) == 1:
                DEFAULT_HANDLERS[b"PORT"](session, arg)

        with ftp(handlers={b"PORT": port_once}) as server:
            r, elapsed = timed_run([server.address("/pub")], env={"QAV_TIMEOUT": "2"},
                                   stdin=f"g {server.address('/pub/readme')}\n".encode())
            sessions = server.finished_sessions(1)
        self.assertEqual(r.status, 0)
        self.assertEqual(len(sessions), 1)
        self.assertIn(cant_access(server.address("/pub/readme")), r.out)
        self.assertTrue(1.5 <= elapsed < 20, elapsed)

    def test_interrupted_listing_leaves_no_connection_out_of_step(self):
        # SIGINT while the listing's data is awaited: the load fails, the
        # earlier document's prompt returns, and the next load logs in anew
        # rather than read the interrupted listing's late replies.
        waiting = threading.Event()

        def stall(session, arg):
            if getattr(session, "cwd", b"") != b"/stall":
                return DEFAULT_HANDLERS[b"NLST"](session, arg)
            session.send(b"150 Opening data connection.\r\n")
            with session.open_data() as data:
                waiting.set()
                data.recv(1)  # until qav closes it
            session.send(b"226 Late reply.\r\n")

        with ftp(handlers={b"NLST": stall}) as server:
            server.listings[b"/stall"] = b""
            session = qavtest.QavSession([server.address("/pub")])
            try:
                self.assertTrue(session.wait_for(b"1-2, Quit, or Help: "))
                session.send(f"g {server.address('/stall')}\n".encode())
                self.assertTrue(waiting.wait(SAFETY_TIMEOUT))
                session.proc.send_signal(signal.SIGINT)
                self.assertTrue(session.wait_for(cant_access(server.address("/stall"))))
                session.send(b"1\n")
                self.assertTrue(session.wait_for(b"Read me first."))
                status, _, _ = session.finish()
            finally:
                session.kill()
            sessions = server.finished_sessions(2)
        self.assertEqual(status, 0)
        self.assertEqual(len(sessions), 2)
        self.assertEqual(verbs(sessions[1].commands),
                         LOGIN + [b"PORT\r\n", b"RETR /pub/readme\r\n"])

    def test_interrupted_wait_for_the_data_connection_drops_the_connection(self):
        # SIGINT while qav waits for the server to connect back: the server
        # has begun the transfer, and its late closing reply must not be read
        # as the answer to the next load's PORT: that load logs in anew.
        begun, interrupted = threading.Event(), threading.Event()

        def never_connects(session, arg):
            if arg.strip() != b"/late":
                return DEFAULT_HANDLERS[b"RETR"](session, arg)
            session.send(b"150 Opening data connection.\r\n")
            begun.set()
            interrupted.wait(SAFETY_TIMEOUT)
            session.send(b"426 Late reply.\r\n")

        with ftp(handlers={b"RETR": never_connects}) as server:
            session = qavtest.QavSession([server.address("/pub")])
            try:
                self.assertTrue(session.wait_for(b"1-2, Quit, or Help: "))
                session.send(f"g {server.address('/late')}\n".encode())
                self.assertTrue(begun.wait(SAFETY_TIMEOUT))
                session.proc.send_signal(signal.SIGINT)
                self.assertTrue(session.wait_for(cant_access(server.address("/late"))))
                interrupted.set()
                session.send(b"1\n")
                self.assertTrue(session.wait_for(b"Read me first."))
                status, _, _ = session.finish()
            finally:
                interrupted.set()
                session.kill()
            sessions = server.finished_sessions(2)
        self.assertEqual(status, 0)
        self.assertEqual(len(sessions), 2)
        self.assertEqual(verbs(sessions[1].commands),
                         LOGIN + [b"PORT\r\n", b"RETR /pub/readme\r\n"])

    def test_data_connection_never_made_leaves_no_connection_out_of_step(self):
        # The server answers RETR with 150 and never connects back; its 425
        # comes after qav has given up. The next load must not take that
        # late reply as the answer to its own PORT: it logs in anew.
        def never_connects(session, arg):
            if arg != b"/slow":
                return DEFAULT_HANDLERS[b"RETR"](session, arg)
            session.send(b"150 Opening data connection.\r\n")
            time.sleep(3)
            session.send(b"425 Can't open data connection.\r\n")

        with ftp("127.0.0.240", handlers={b"RETR": never_connects}) as server:
            session = qavtest.QavSession([server.address("/pub")], env={"QAV_TIMEOUT": "2"})
            try:
                self.assertTrue(session.wait_for(b"1-2, Quit, or Help: "))
                session.send(f"g {server.address('/slow')}\n".encode())
                self.assertTrue(session.wait_for(cant_access(server.address("/slow"))))
                session.send(b"1\n")
                self.assertTrue(session.wait_for(b"Read me first."))
                status, _, _ = session.finish()
            finally:
                session.kill()
            sessions = server.finished_sessions(2)
        self.assertEqual(status, 0)
        self.assertEqual(verbs(sessions[1].commands),
                         LOGIN + [b"PORT\r\n", b"RETR /pub/readme\r\n"])

    def test_host_with_a_port_is_not_found_and_nothing_connects(self):
        with ftp() as server:
            r = qavtest.run_qav(["-n", "-v", "file://127.0.0.30:2121/pub/readme"])
            self.assertEqual(server.sessions, [])
        self.assertEqual(r.status, 2)
        self.assertIn(b"FTP: Can't find internet node name `127.0.0.30:2121'.\n", r.out)
        self.assertTrue(r.out.endswith(cant_access("file://127.0.0.30:2121/pub/readme")))

    def test_local_file_is_closed_as_no_ftp_data_socket(self):
        with tempfile.NamedTemporaryFile(suffix=".txt") as f:
            f.write(b"local\n")
            f.flush()
            r = qavtest.run_qav(["-n", "-v", f.name])
        self.assertEqual(r.status, 0)
        m = re.search(rb"QAV: Opened `[^']*' as fd (\d+)\n", r.out)
        self.assertIsNotNone(m, r.out)
        self.assertIn(b"HTFTP: close socket %s: (not FTP data socket).\n" % m.group(1), r.out)

    def test_foreign_peer_on_the_data_port_is_refused(self):
        def retr(session, arg):
            session.send(b"150 Opening data connection.\r\n")
            with session.open_data(source=FOREIGN) as intruder:
                intruder.sendall(b"FORGED CONTENT\n")
                # Closed by qav without a byte read: the server's own
                # connection is made only after that.
                intruder.settimeout(SAFETY_TIMEOUT)
                try:
                    while intruder.recv(4096):
                        pass
                except ConnectionResetError:
                    pass
            with session.open_data() as data:
                data.sendall(README)
            session.send(b"226 Transfer complete.\r\n")

        with ftp(handlers={b"RETR": retr}) as server:
            r = qavtest.run_qav(["-n", "-v", server.address("/pub/readme")])
        self.assertEqual(r.status, 0)
        self.assertIn(b"FTP: Refused data connection from 127.0.0.32, not the server\n", r.out)
        self.assertIn(b"Read me first.", r.out)
        self.assertNotIn(b"FORGED", r.out)


    def test_others_connecting_again_and_again_cannot_hold_the_wait(self):
        # With QAV_TIMEOUT=2 the wait for the server's data connection ends
        # after about 2 s however many foreign connections keep coming.
        def retr(session, arg):
            session.send(b"150 Opening data connection.\r\n")
            deadline = time.monotonic() + 15  # bounded: qav is gone long before
            while time.monotonic() < deadline:
                try:
                    with session.open_data(source=FOREIGN) as intruder:
                        intruder.recv(1)  # until qav closes it
                except OSError:
                    break

        with ftp(handlers={b"RETR": retr}) as server:
            r, elapsed = timed_run(["-n", server.address("/pub/readme")],
                                   env={"QAV_TIMEOUT": "2"})
        self.assertEqual(r.status, 2)
        self.assertTrue(r.out.endswith(cant_access(server.address("/pub/readme"))))
        self.assertLess(elapsed, 10)


class LoginTest(unittest.TestCase):
    def test_login_follows_the_reply_classes(self):
        ok, fail = 0, 2
        cases = [
            # (greeting, USER, PASS, ACCT replies) -> commands sent, status
            (b"220 hi\r\n", b"331 p\r\n", b"230 in\r\n", None, LOGIN, ok),
            (b"220 hi\r\n", b"230 in\r\n", None, None, LOGIN[:1], ok),
            (b"220 hi\r\n", b"331 p\r\n", b"332 a\r\n", b"230 in\r\n",
             LOGIN + [b"ACCT noaccount\r\n"], ok),
            (b"421 busy\r\n", None, None, None, [], fail),
            (b"220 hi\r\n", b"530 no\r\n", None, None, LOGIN[:1], fail),
            (b"220 hi\r\n", b"331 p\r\n", b"530 no\r\n", None, LOGIN, fail),
            (b"220 hi\r\n", b"331 p\r\n", b"332 a\r\n", b"502 no\r\n",
             LOGIN + [b"ACCT noaccount\r\n"], fail),
            # A three-line greeting: a line without a number inside it.
            (b"220-first\r\nno number here\r\n220 last\r\n", b"230 in\r\n", None, None,
             LOGIN[:1], ok),
            # A numbered line inside a multi-line reply ends it there.
            (b"220-first\r\n120 ends it\r\n220 never read as the greeting\r\n", None, None,
             None, [], fail),
        ]
        for greeting, user, pass_, acct, sent, status in cases:
            with self.subTest(greeting=greeting, user=user, pass_=pass_, acct=acct):
                handlers = {k: v for k, v in ((b"USER", user), (b"PASS", pass_),
                                              (b"ACCT", acct)) if v}
                with ftp(greeting=greeting, handlers=handlers) as server:
                    r = qavtest.run_qav(["-n", "-v", server.address("/pub/readme")])
                    commands = server.commands()
                self.assertEqual(r.status, status, r.out)
                if status == ok:
                    self.assertEqual(commands, sent + commands[len(sent):])
                    self.assertEqual(verbs(commands[len(sent):]),
                                     [b"PORT\r\n", b"RETR /pub/readme\r\n"])
                else:
                    self.assertEqual(commands, sent)
                    self.assertIn(b"FTP: Login fail: ", r.out)
                    self.assertTrue(r.out.endswith(cant_access(server.address("/pub/readme"))))


# "RETR " + path + CRLF fills the command buffer of 2,064 bytes but its NUL.
LONGEST_PATH = "/" + "p" * 2055


def follow_link(target):
    """Runs qav on a local page with one link to `target` and follows it."""
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "page.html")
        with open(page, "w") as f:
            f.write(f'<TITLE>Link</TITLE><P><A HREF="{target}">there</A>.')
        return qavtest.run_qav(["-p500", page], stdin=b"1\nq\n")


class RefusedAddressTest(unittest.TestCase):
    def test_path_with_control_bytes_or_too_long_sends_nothing(self):
        for path in ("/pub/readme\r\nDELE /pub/readme", "/pub/a\nb", "/pub/\x01",
                     "/pub/readme%0d%0aDELE%20/pub/readme", "/pub/a%00b"):
            with self.subTest(path=path), ftp() as server:
                address = server.address(path)
                r = qavtest.run_qav(["-n", address])
                self.assertEqual(server.sessions, [])
                self.assertEqual(r.status, 2)
                # The message shows each control byte but tab as "?", a line
                # feed too: the address is shown on one line.
                shown = re.sub("[\x00-\x08\x0a-\x1f\x7f]", "?", address)
                self.assertTrue(r.out.endswith(cant_access(shown)), r.out)
        # An address that long comes only from a document.
        with ftp() as server:
            address = server.address(LONGEST_PATH + "p")
            r = follow_link(address)
            self.assertEqual(server.sessions, [])
        self.assertEqual(r.status, 0)
        self.assertIn(cant_access(address), r.out)

    def test_longest_path_that_fits_is_sent(self):
        with ftp(files={LONGEST_PATH.encode(): b"fits\n"}) as server:
            r = follow_link(server.address(LONGEST_PATH))
        self.assertEqual(r.status, 0)
        self.assertIn(b"fits\n", r.out)


class HostileServerTest(unittest.TestCase):
    def assert_fails(self, server, path="/pub/readme", env=None, limit=None):
        r, elapsed = timed_run(["-n", server.address(path)], env=env, timeout=120)
        self.assertEqual(r.status, 2, r.out[-300:])
        self.assertTrue(r.out.endswith(cant_access(server.address(path))), r.out[-300:])
        if limit:
            self.assertLess(elapsed, limit)
        return r, elapsed

    def test_replies_that_fail_the_load(self):
        def close_mid_reply(session):
            session.send(b"220-Welcome, and")
            session.conn.shutdown(socket.SHUT_RDWR)

        def close_after_user(session, arg):
            session.conn.shutdown(socket.SHUT_RDWR)

        def endless(session):
            line = b"220-and more and more\r\n" * 1000
            try:
                for _ in range(1000):  # bounded: 23 MB at most
                    session.send(line)
            except OSError:
                pass

        cases = {
            "binary junk": dict(greeting=b"\x17\x03\x03\x00\x30junk\r\n"),
            "high byte": dict(greeting=b"220 caf\xe9\r\n"),
            "closed mid reply": dict(greeting=close_mid_reply),
            "closed mid login": dict(handlers={b"USER": close_after_user}),
            "multi-line reply that never ends": dict(greeting=endless),
        }
        for name, kw in cases.items():
            with self.subTest(name), ftp(**kw) as server:
                self.assert_fails(server, limit=60)

    def test_nul_in_a_reply_is_read(self):
        with ftp(greeting=b"220 hi\x00there\r\n") as server:
            r = qavtest.run_qav(["-n", server.address("/pub/readme")])
        self.assertEqual(r.status, 0)
        self.assertIn(b"Read me first.", r.out)

    def test_ten_megabyte_reply_line_keeps_memory_bounded(self):
        # Bound: the peak resident size stays within 8 MB of a small
        # transfer's under the same build (the line alone is 10 MB).
        bound_kb = 8 * 1024

        def huge(session):
            try:
                session.send(b"220-" + b"x" * (10 * 1024 * 1024))
            except OSError:
                pass

        with ftp() as server:
            status, _, baseline = peak_run(["-n", server.address("/pub/readme")])
            self.assertEqual(status, 0)
        with ftp(greeting=huge) as server:
            status, out, peak = peak_run(["-n", server.address("/pub/readme")])
        self.assertEqual(status, 2)
        self.assertTrue(out.endswith(cant_access(server.address("/pub/readme"))))
        self.assertLess(peak - baseline, bound_kb, (peak, baseline))

    def test_data_closed_half_way_shows_what_arrived(self):
        def half_file(session, arg):
            session.transfer(b"first half\nsecond ha", b"426 Transfer aborted.\r\n")

        def half_listing(session, arg):
            session.transfer(b"alpha\r\nbeta\r\ngam", b"426 Transfer aborted.\r\n")

        # The server did not confirm the transfer: what came is shown, as an
        # incomplete document, with the server's reply as the reason.
        aborted = 'the server replied "426 Transfer aborted."'
        with ftp(handlers={b"RETR": half_file}) as server:
            r = qavtest.run_qav(["-n", server.address("/pub/readme")])
        self.assertEqual((r.status, r.err),
                         (INCOMPLETE_STATUS, incomplete(server.address("/pub/readme"), aborted)))
        self.assertIn(b"first half\nsecond ha\n", r.out)
        with ftp(handlers={b"NLST": half_listing}) as server:
            r = qavtest.run_qav(["-n", server.address("/pub")])
        self.assertEqual((r.status, r.err),
                         (INCOMPLETE_STATUS, incomplete(server.address("/pub"), aborted)))
        self.assertIn(b" alpha[1]\n beta[2]\n gam[3]\n", r.out)
        self.assertNotIn(b"Can't access", r.out)

    def test_data_that_stops_coming_shows_what_arrived(self):
        # The server sends half the file and then nothing, on neither
        # connection: each wait ends at the time limit, and the half that
        # came is an incomplete document.
        def stall(session, arg):
            session.send(b"150 Opening data connection.\r\n")
            with session.open_data() as data:
                data.sendall(b"first half\n")
                data.recv(1)  # until qav gives up and closes it

        with ftp(handlers={b"RETR": stall}) as server:
            r, elapsed = timed_run(["-n", server.address("/pub/readme")],
                                   env={"QAV_TIMEOUT": "2"})
        self.assertEqual((r.status, r.err),
                         (INCOMPLETE_STATUS, incomplete(server.address("/pub/readme"), TIMEOUT_TEXT)))
        self.assertIn(b"first half\n", r.out)
        self.assertLess(elapsed, 20)

    def test_time_limit_ends_waits_for_the_server(self):
        # QAV_TIMEOUT=2: the load fails in about 2 s, not in 60.
        def no_data_connection(session, arg):
            session.send(b"150 Opening data connection.\r\n")

        def silent(session, arg):
            pass

        for name, handlers in (("never connects back", {b"RETR": no_data_connection}),
                               ("never answers", {b"PORT": silent})):
            with self.subTest(name), ftp(handlers=handlers) as server:
                _, elapsed = self.assert_fails(server, env={"QAV_TIMEOUT": "2"}, limit=20)
                self.assertGreaterEqual(elapsed, 1.5)


if __name__ == "__main__":
    unittest.main()
