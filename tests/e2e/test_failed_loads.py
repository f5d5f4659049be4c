"""A load that fails or is interrupted after Back: the document shown comes
back with its prompt, although the failed load's own text object pushed it
out of the two kept in memory (it is loaded again). Every way a load can
fail part way is tried: a server that never answers, the interrupt key, a
Gopher document that times out. An FTP listing whose closing reply is not
2xx is no failed load: it stays, as an incomplete document. Scripted
servers listen on 127.0.0.160 to .169."""

import signal
import time
import unittest

import qavtest
from ftp_server import FtpServer
from localdocs import incomplete
from qavtest import QavSession
from scripted_server import SAFETY_TIMEOUT, SilentServer

PROMPT = b"1-3, Quit, or Help: "


def wait_count(session, text, count):
    """True once `text` has appeared `count` times on standard output."""
    deadline = time.monotonic() + SAFETY_TIMEOUT
    while session.out.count(text) < count:
        if time.monotonic() > deadline or session.proc.poll() is not None:
            return False
        time.sleep(0.02)
    return True


class FailedLoadAfterBackTest(qavtest.TempDirTestCase):
    def session_to(self, address, shown, env=None, interrupt=None):
        """A, then reference 1 (B), Back, then reference 3 (address), until
        `shown` appears (interrupt: the text after which the interrupt key
        is pressed), then the reference list; returns what was written from
        that command on and standard error."""
        self.write("b.html", "<TITLE>Bee</TITLE>The second page.\n")
        home = self.write("a.html", "<TITLE>Home</TITLE>Start here <A HREF=b.html>bee</A> "
                          "<A HREF=c.html>sea</A> "
                          f"<A HREF=\"{address}\">far</A>\n")
        session = QavSession([home], env=env)
        try:
            self.assertTrue(session.wait_for(PROMPT))
            session.send(b"1\n")
            self.assertTrue(session.wait_for(b"The second page."))
            session.send(b"back\n")
            self.assertTrue(wait_count(session, b"Start here", 2))
            mark = len(session.out)
            session.send(b"3\n")
            if interrupt:
                # The interrupt comes while the slow page is being read.
                self.assertTrue(session.wait_for(interrupt))
                session.proc.send_signal(signal.SIGINT)
            self.assertTrue(session.wait_for(shown))
            session.send(b"l\n")
            self.assertTrue(session.wait_for(b"References from this document:-"))
            status, out, err = session.finish()
        finally:
            session.kill()
        after = out[mark:]
        self.assertEqual(status, 0, (after, err))
        self.assertNotIn(b"ERROR: AddressSanitizer", err)
        return after, err

    def session_to_failure(self, address, env=None, interrupt=None):
        """As session_to, for a load that fails. A comes back, then the
        failure line, then A's prompt."""
        after, _ = self.session_to(address, b"Can't access", env=env, interrupt=interrupt)
        # Home's page again, then the failure, then Home's prompt and its
        # references on request.
        self.assertIn(b"Start here bee[1] sea[2] far[3]", after)
        failure = f"\nQAV: Can't access `{address}'\n".encode()
        self.assertIn(failure, after)
        tail = after.split(failure, 1)[1]
        self.assertTrue(tail.startswith(PROMPT), tail)
        self.assertIn(b"[1]  Bee\n", tail)
        return after

    def test_server_that_never_answers(self):
        self.server = SilentServer("127.0.0.160")
        try:
            self.session_to_failure(f"http://127.0.0.160:{self.server.port}/slow",
                                    env={"QAV_TIMEOUT": "2"})
        finally:
            self.server.close()

    def test_interrupt_key(self):
        self.server = SilentServer("127.0.0.161", b"<TITLE>Slow</TITLE>part of the slow page<P>more")
        try:
            self.session_to_failure(f"http://127.0.0.161:{self.server.port}/slow",
                                    interrupt=b"part of the slow page")
        finally:
            self.server.close()

    def test_gopher_document_that_times_out(self):
        self.server = SilentServer("127.0.0.162")
        try:
            self.session_to_failure(f"gopher://127.0.0.162:{self.server.port}/0doc",
                                    env={"QAV_TIMEOUT": "2"})
        finally:
            self.server.close()

    def test_ftp_listing_not_confirmed(self):
        # A listing whose closing reply is not 2xx is no failed load but an
        # incomplete one: the names that came stay shown, with their prompt
        # and references, and standard error says why.
        def unconfirmed(session, arg):
            session.transfer(b"alpha\r\nbeta\r\n", b"451 Local error in processing.\r\n")

        with FtpServer("127.0.0.163", listings={b"/pub": b""},
                       handlers={b"NLST": unconfirmed}) as server:
            after, err = self.session_to(server.address("/pub"), b"beta[2]")
            address = server.address("/pub")
        self.assertNotIn(b"Can't access", after)
        listing = after.split(b"beta[2]", 1)[1]
        self.assertIn(b"1-2, Back, Quit, or Help: ", listing)
        self.assertIn(f"[1]  {address}/alpha\n".encode(), listing)
        self.assertIn(incomplete(address, 'the server replied "451 Local error in processing."'),
                      err)


if __name__ == "__main__":
    unittest.main()
