"""Documents whose transfer is cut short, against scripted servers on
loopback (127.0.0.164 to .169): what arrived is shown and stays the current
document, standard error says in one line that it is incomplete and why, the
access log says FAIL, and qav -n ends with status 4. The same bytes ended by
a clean close are a whole document: the same output, status 0, no message,
GET in the log."""

import os
import unittest

import qavtest
from ftp_server import FtpServer
from localdocs import HOST, INCOMPLETE_STATUS, RESET_TEXT, assert_log, incomplete, run_with_pid
from nntp_server import CLOSE, NewsData, NntpServer
from qavtest import QavSession
from scripted_server import RESET, ScriptedServer, reset_connection

PARAGRAPHS = 2000
ARRIVED = 679  # paragraphs that arrive before the connection is cut


def long_document(count=PARAGRAPHS):
    return b"<TITLE>Long</TITLE>\n" + b"".join(
        b"<P>Paragraph %d of the long document.\n" % n for n in range(1, count + 1))


# The first ARRIVED paragraphs of the long document, to the end of the last.
ARRIVED_PART = long_document()[:long_document().index(b"<P>Paragraph %d " % (ARRIVED + 1))]
LOG = "log"


class EveryClientTest(qavtest.TempDirTestCase):
    """Each client that reads a document through the shared reader, with the
    same bytes ended once by a reset and once by a clean close."""

    def run_case(self, start, cut_short):
        """Starts the server for the case; qav -n against it; (run, address,
        log path)."""
        server, address = start(cut_short)
        try:
            log = os.path.join(self.dir, LOG)
            pid, r = run_with_pid(["-n", "-l", log, address], env=getattr(server, "env", None))
        finally:
            server.stop()
        return r, address, f"{log}-{pid}"

    def http(self, cut_short):
        steps = [ARRIVED_PART] + ([RESET] if cut_short else [])
        server = ScriptedServer("127.0.0.164", script=steps)
        server.__enter__()
        return server, server.address("/long.html")

    def gopher_document(self, cut_short):
        steps = [b"First line\r\nSecond li"] + ([RESET] if cut_short else [])
        server = ScriptedServer("127.0.0.166", script=steps)
        server.__enter__()
        return server, f"gopher://{server.host}:{server.port}/0doc"

    def gopher_menu(self, cut_short):
        menu = b"0About\tabout\th\t70\r\n1More\tmore\th\t70\r\n"
        steps = [menu] + ([RESET] if cut_short else [])
        server = ScriptedServer("127.0.0.166", script=steps)
        server.__enter__()
        return server, f"gopher://{server.host}:{server.port}/1menu"

    def news_article(self, cut_short):
        reply = [b"220 0 <c@h>\r\nSubject: Cut\r\n\r\nfirst line\r\nsecond li",
                 RESET if cut_short else CLOSE]
        server = NntpServer("127.0.0.167", NewsData(replies={b"ARTICLE <c@h>\r\n": reply}))
        server.__enter__()
        return server, "news:c@h"

    def test_reset_part_way_is_incomplete_and_a_close_is_whole(self):
        for name, start, shown in (
                ("HTTP document", self.http,
                 b"Paragraph %d of the long document.\n" % ARRIVED),
                ("Gopher document", self.gopher_document, b"First line\nSecond li\n"),
                ("Gopher menu", self.gopher_menu, b"About[1]\nMore[2]\n"),
                ("news article", self.news_article, b"first line\nsecond li\n")):
            with self.subTest(name):
                whole, whole_address, whole_log = self.run_case(start, cut_short=False)
                part, address, part_log = self.run_case(start, cut_short=True)
                self.assertEqual((whole.status, whole.err), (0, b""), whole)
                self.assertEqual((part.status, part.err),
                                 (INCOMPLETE_STATUS, incomplete(address, RESET_TEXT)), part)
                # What arrived is shown as it would be from a clean close (the
                # servers' ports apart, which a title may show).
                self.assertEqual(part.out.replace(address.encode(), whole_address.encode()),
                                 whole.out)
                self.assertIn(shown, part.out)
                assert_log(self, whole_log, [("local", "GET", whole_address)])
                assert_log(self, part_log, [("local", "FAIL", address)])

    def test_http_reset_at_paragraph_679_of_2000(self):
        r, address, log = self.run_case(self.http, cut_short=True)
        self.assertEqual((r.status, r.err), (INCOMPLETE_STATUS, incomplete(address, RESET_TEXT)))
        self.assertIn(b"Paragraph %d of the long document." % ARRIVED, r.out)
        self.assertNotIn(b"Paragraph %d " % (ARRIVED + 1), r.out)
        self.assertTrue(r.out.endswith(b"\f"), r.out[-200:])
        assert_log(self, log, [("local", "FAIL", address)])


FILE = b"".join(b"Line %d of the file.\n" % n for n in range(1, 2001))
LISTING = b"".join(b"name%d\r\n" % n for n in range(1, 301))
ABORTED = b"426 Connection closed; transfer aborted.\r\n"


def cut_transfer(payload, reply):
    """An FTP handler that sends the first half of payload, resets the data
    connection and answers `reply`."""
    def handler(session, arg):
        session.send(b"150 Opening data connection.\r\n")
        data = session.open_data()
        data.sendall(payload[:len(payload) // 2])
        reset_connection(data)
        session.send(reply)
    return handler


class FtpTest(qavtest.TempDirTestCase):
    def test_data_reset_with_426_is_incomplete_with_the_servers_reply(self):
        reason = 'the server replied "426 Connection closed; transfer aborted."'
        for name, command, path, shown in (
                ("file", b"RETR", "/pub/file", b"Line 1000 of the file.\n"),
                ("listing", b"NLST", "/pub", b" name100[100]\n")):
            with self.subTest(name), FtpServer(
                    "127.0.0.165", files={b"/pub/file": FILE}, listings={b"/pub": LISTING},
                    handlers={command: cut_transfer(FILE if name == "file" else LISTING,
                                                    ABORTED)}) as server:
                address = server.address(path)
                log = os.path.join(self.dir, LOG)
                pid, r = run_with_pid(["-n", "-l", log, address])
                self.assertEqual((r.status, r.err), (INCOMPLETE_STATUS, incomplete(address, reason)))
                self.assertIn(shown, r.out)
                self.assertNotIn(b"Can't access", r.out)
                assert_log(self, f"{log}-{pid}", [("local", "FAIL", address)])
                os.remove(f"{log}-{pid}")

    def test_data_reset_with_226_names_the_reset_and_a_whole_transfer_is_complete(self):
        with FtpServer("127.0.0.165", files={b"/pub/file": FILE},
                       handlers={b"RETR": cut_transfer(FILE, b"226 Transfer complete.\r\n")}) \
                as server:
            r = qavtest.run_qav(["-n", server.address("/pub/file")])
        self.assertEqual((r.status, r.err),
                         (INCOMPLETE_STATUS, incomplete(server.address("/pub/file"), RESET_TEXT)))
        with FtpServer("127.0.0.165", files={b"/pub/file": FILE}) as server:
            r = qavtest.run_qav(["-n", server.address("/pub/file")])
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertIn(b"Line 2000 of the file.\n", r.out)


# The prompt of the cut document: one reference, the page before, more below.
PROMPT = b"1, Back, <RETURN> for more, Quit, or Help: "


class InteractiveTest(qavtest.TempDirTestCase):
    def test_partial_page_stays_with_its_prompt(self):
        # From a local page, reference 1 leads to a document whose
        # connection is reset part way: its first page is shown with its
        # own prompt, its reference can be listed, and Back returns.
        part = b"<TITLE>Cut</TITLE><P>Back <A HREF=home.html>home</A>\n" + ARRIVED_PART
        with ScriptedServer("127.0.0.168", script=[part, RESET]) as server:
            address = server.address("/cut.html")
            home = self.write("home.html",
                              f"<TITLE>Home</TITLE>Go <A HREF=\"{address}\">there</A>\n")
            log = os.path.join(self.dir, LOG)
            session = QavSession(["-l", log, home])
            try:
                self.assertTrue(session.wait_for(b"1, Quit, or Help: "))
                session.send(b"1\n")
                self.assertTrue(session.wait_for(PROMPT))
                mark = len(session.out)
                session.send(b"l\n")
                self.assertTrue(session.wait_for(b"References from this document:-"))
                session.send(b"back\n")
                status, out, err = session.finish()
            finally:
                session.kill()
        self.assertEqual(status, 0, (out, err))
        self.assertNotIn(b"Can't access", out)
        page = out[:mark]
        self.assertIn(b"Back home[1]", page)
        self.assertIn(b"Paragraph 1 of the long document.", page)
        listed, back = out[mark:].split(b"References from this document:-", 1)[1].split(
            PROMPT, 1)
        self.assertIn(b"[1]  " + server.address("/home.html").encode(), listed)
        self.assertIn(b"Go there[1]", back)
        self.assertEqual(err, incomplete(address, RESET_TEXT))
        logs = [name for name in os.listdir(self.dir) if name.startswith(LOG + "-")]
        self.assertEqual(len(logs), 1, logs)
        assert_log(self, os.path.join(self.dir, logs[0]),
                   [("local", "GET", f"file://{HOST}{home}"), ("local", "FAIL", address)])


if __name__ == "__main__":
    unittest.main()
