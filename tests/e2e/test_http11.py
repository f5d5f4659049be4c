"""Today's HTTP/1.1 conversation, for http: when it is chosen (QAV_HTTP=1.1,
--http=1.1) and for https:, against scripted servers on loopback
(127.0.1.20 to .39) that check the exact request bytes: the choice and its
refusals, the hint when the early form finds nothing on its port, the
framings of a body and their broken forms, compressed bodies, types,
redirects across the two schemes, and a Basic login over TLS only."""

import base64
import gzip
import os
import re
import socket
import unittest
import zlib

import qavtest
import tls_certs
from localdocs import INCOMPLETE_STATUS, assert_log, incomplete
from scripted_server import ScriptedServer

TODAY = {"QAV_HTTP": "1.1"}
PAGE = b"<TITLE>Today</TITLE><H1>Today</H1><P>The page of today's server."
VERSION = None


def setUpModule():
    global VERSION
    with open(os.path.join(qavtest.SOURCE_DIR, "CMakeLists.txt")) as f:
        VERSION = re.search(r"project\(qav VERSION (\S+)", f.read())[1].encode()


def reply(body, head=b"Content-Type: text/html", status=b"200 OK", version=b"HTTP/1.1"):
    return version + b" " + status + b"\r\n" + head + b"\r\n\r\n" + body


def request(path, host):
    return (b"GET " + path + b" HTTP/1.1\r\nHost: " + host + b"\r\n"
            b"User-Agent: qav/" + VERSION + b"\r\n"
            b"Accept: text/html, application/xhtml+xml, text/plain, */*;q=0.1\r\n"
            b"Accept-Encoding: gzip, deflate\r\n"
            b"Connection: close\r\n\r\n")


def chunked(*pieces, trailer=b""):
    return b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n" + trailer + b"\r\n"


def page_text(out):
    """The document's first page without its blank lines."""
    return b"\n".join(line for line in out.split(b"\f")[0].split(b"\n") if line.strip())


class ChoiceTest(unittest.TestCase):
    def test_request_bytes_with_either_way_of_choosing(self):
        host = "127.0.1.20"
        for name, args, env in (("environment", [], TODAY),
                                ("option", ["--http=1.1"], {}),
                                ("option over environment", ["--http=1.1"],
                                 {"QAV_HTTP": "0.9"})):
            with self.subTest(name), ScriptedServer(host, script=[reply(PAGE)]) as srv:
                r = qavtest.run_qav(args + ["-n", srv.address("/docs/a.html?q#part")], env=env)
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertIn(b"The page of today's server.", r.out)
                self.assertEqual(srv.wait_for_connections(1),
                                 [request(b"/docs/a.html?q", b"%s:%d" % (host.encode(), srv.port))])

    def test_port_80_by_default_and_left_out_of_host(self):
        host = "127.0.1.21"
        with ScriptedServer(host, 80, script=[reply(PAGE)]) as srv:
            r = qavtest.run_qav(["-n", f"http://{host}/"], env=TODAY)
            self.assertEqual((r.status, r.err), (0, b""), r)
            self.assertEqual(srv.wait_for_connections(1), [request(b"/", host.encode())])

    def test_early_form_stays_the_default_and_0_9_names_it(self):
        host = "127.0.1.22"
        for env in ({}, {"QAV_HTTP": "0.9"}):
            with self.subTest(env=env), ScriptedServer(host, script=[PAGE]) as srv:
                r = qavtest.run_qav(["-n", srv.address("/a.html")], env=env)
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertEqual(srv.wait_for_connections(1), [b"GET /a.html\r\n"])

    def test_other_versions_are_refused_with_the_usage_line(self):
        for args, env in ((["--http=1.0"], {}), (["--http="], {}), ([], {"QAV_HTTP": "2"})):
            with self.subTest(args=args, env=env):
                r = qavtest.run_qav(args + ["-n", "file:/dev/null"], env=env)
                self.assertEqual(r.status, 1, r)
                self.assertTrue(r.err.endswith(b"usage: qav [options] [address [keywords ...]]\n"),
                                r.err)
                self.assertEqual(r.out, b"")

    def test_hint_when_nothing_answers_on_the_early_port(self):
        # Nothing listens on 127.0.1.23 at all: port 2784 is refused.
        hint = (b"qav: nothing answers on port 2784, the early web's HTTP port; for today's "
                b"servers set QAV_HTTP=1.1 (port 80).\n")
        r = qavtest.run_qav(["-n", "http://127.0.1.23/"])
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Cannot connect to information server.\n" + hint)
        # A port the address names is the user's choice: no hint.
        r = qavtest.run_qav(["-n", "http://127.0.1.23:2784/"])
        self.assertEqual(r.err, b"Cannot connect to information server.\n")


class BodyTest(qavtest.TempDirTestCase):
    """Framings and encodings, whole and broken: a broken body is shown as
    far as it came, with the incomplete line naming what was wrong, FAIL in
    the log and status 4."""

    def fetch(self, script, path="/p.html", env=None):
        with ScriptedServer("127.0.1.25", script=script) as srv:
            address = srv.address(path)
            log = os.path.join(self.dir, "log")
            r = qavtest.run_qav(["-n", "-l", log, address], env=dict(TODAY, **(env or {})))
            with open(f"{log}-{r.pid}") as f:
                logged = f.read()
            os.remove(f"{log}-{r.pid}")
        return r, address, logged

    def test_whole_bodies(self):
        text = b"first line\nsecond line\n"
        html = b"<TITLE>T</TITLE><P>One paragraph.<P>Another paragraph."
        cases = [
            ("chunked", reply(chunked(html[:10], html[10:]), b"Transfer-Encoding: chunked"),
             b"One paragraph.\nAnother paragraph."),
            ("chunked over Content-Length",
             reply(chunked(html), b"Transfer-Encoding: chunked\r\nContent-Length: 3"),
             b"One paragraph.\nAnother paragraph."),
            ("chunked with extensions and trailers",
             reply(b"5;a=b\r\n<P>on\r\n2\r\ne.\r\n0\r\nX-Sum: 1\r\n\r\n",
                   b"Transfer-Encoding: chunked"), b"one."),
            ("Content-Length, then bytes that are not the body",
             reply(html + b"<P>NOT THE BODY", b"Content-Length: %d" % len(html)),
             b"One paragraph.\nAnother paragraph."),
            ("gzip", reply(gzip.compress(html), b"Content-Encoding: gzip"),
             b"One paragraph.\nAnother paragraph."),
            ("x-gzip, chunked", reply(chunked(gzip.compress(html)),
                                      b"Content-Encoding: x-gzip\r\nTransfer-Encoding: chunked"),
             b"One paragraph.\nAnother paragraph."),
            ("deflate", reply(zlib.compress(html), b"Content-Encoding: deflate"),
             b"One paragraph.\nAnother paragraph."),
            ("XHTML as HTML", reply(html, b"Content-Type: application/xhtml+xml"),
             b"One paragraph.\nAnother paragraph."),
            ("plain text", reply(text, b"Content-Type: text/plain"),
             b"first line\nsecond line"),
            ("an interim reply first", b"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
             reply(html, version=b"HTTP/1.0"), b"One paragraph.\nAnother paragraph."),
        ]
        for name, script, shown in cases:
            with self.subTest(name):
                r, address, logged = self.fetch([script])
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertTrue(page_text(r.out).endswith(shown), r.out)
                self.assertNotIn(b"NOT THE BODY", r.out)
                self.assertIn(f" GET {address}\n", logged)

    def test_broken_bodies_are_incomplete(self):
        part = b"<P>The part that came."
        huge = b"fffffffffffffff"
        trailers = b"".join(b"X-Flood-%d: 1\r\n" % n for n in range(101))
        deflated = zlib.compress(part + b"".join(b"<P>Word %d." % n for n in range(20000)))
        middle = len(deflated) // 2
        corrupt = (deflated[:middle] + bytes(b ^ 0x5A for b in deflated[middle:middle + 64]) +
                   deflated[middle + 64:])
        broken = "the chunked framing is broken: "
        cases = [
            ("huge chunk size, then a close", b"%x\r\n%s\r\n" % (len(part), part) + huge +
             b"\r\nabc", b"Transfer-Encoding: chunked", "the connection closed inside a chunk"),
            ("chunk size past 64 bits", b"%x\r\n%s\r\n" % (len(part), part) +
             b"10000000000000000\r\nabc", b"Transfer-Encoding: chunked",
             broken + "a chunk size is too large"),
            ("negative chunk size", b"%x\r\n%s\r\n-5\r\nabc" % (len(part), part),
             b"Transfer-Encoding: chunked", broken + "a chunk size is not a number"),
            ("junk chunk size", b"%x\r\n%s\r\nzz\r\nabc" % (len(part), part),
             b"Transfer-Encoding: chunked", broken + "a chunk size is not a number"),
            ("trailer flood", b"%x\r\n%s\r\n0\r\n" % (len(part), part) + trailers + b"\r\n",
             b"Transfer-Encoding: chunked", broken + "the reply has too many trailer lines"),
            ("close before the last chunk", b"%x\r\n%s\r\n" % (len(part), part),
             b"Transfer-Encoding: chunked", "the connection closed before the last chunk"),
            ("corrupt deflate", corrupt, b"Content-Encoding: deflate",
             "the compressed data is corrupt ("),
            ("gzip cut short", gzip.compress(part * 50)[:-12], b"Content-Encoding: gzip",
             "the compressed data ends early"),
        ]
        for name, body, head, reason in cases:
            with self.subTest(name):
                r, address, logged = self.fetch([reply(body, head)])
                self.assertEqual(r.status, INCOMPLETE_STATUS, r)
                self.assertTrue(r.err.startswith(incomplete(address, reason)[:-1]), r.err)
                self.assertEqual(r.err.count(b"\n"), 1, r.err)
                self.assertIn(b"The part that came.", r.out)
                self.assertIn(f" FAIL {address}\n", logged)

    def test_encoding_not_asked_for_fails_the_load_with_its_name(self):
        r, address, logged = self.fetch([reply(b"\x1b\x00junk", b"Content-Encoding: br")])
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Not shown: the document is encoded as br, which qav did not "
                                b"ask for.\n")
        self.assertNotIn(b"junk", r.out)
        self.assertIn(f" FAIL {address}\n", logged)

    @unittest.skipUnless(b"QAV_MAX_DOCUMENT" in open(
        os.path.join(qavtest.SOURCE_DIR, "qav.1"), "rb").read(),
        "the document size limit (QAV_MAX_DOCUMENT) is not in this tree yet")
    def test_gzip_bomb_is_stopped_by_the_document_limit(self):
        # 64 MB of blanks in about 64 KB: the decoded bytes count toward the
        # limit, which ends the document as incomplete.
        bomb = gzip.compress(b"<P>" + b" " * (64 << 20), compresslevel=9)
        r, address, logged = self.fetch([reply(bomb, b"Content-Encoding: gzip")],
                                        env={"QAV_MAX_DOCUMENT": "1000000"})
        self.assertEqual(r.status, INCOMPLETE_STATUS, r)
        self.assertEqual(r.err, incomplete(
            address, "larger than the limit of 1000000 bytes (QAV_MAX_DOCUMENT)"))
        self.assertIn(f" FAIL {address}\n", logged)


class RedirectTest(qavtest.TempDirTestCase):
    @classmethod
    def setUpClass(cls):
        reason = tls_certs.available()
        if reason:
            raise unittest.SkipTest(reason)
        cls.ca = tls_certs.Authority()
        cls.env = dict(TODAY, SSL_CERT_FILE=cls.ca.cert)

    @classmethod
    def tearDownClass(cls):
        cls.ca.cleanup()

    def tls_server(self, host, **kwargs):
        import ssl
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*self.ca.issue(host))
        return ScriptedServer(host, tls=ctx, **kwargs)

    def test_loop_across_schemes_is_refused_each_step_logged(self):
        # http /a -> https /b -> http /c -> https /b again: refused.
        plain_host, tls_host = "127.0.1.30", "127.0.1.31"
        with socket.socket() as probe:
            probe.bind((tls_host, 0))
            tls_port = probe.getsockname()[1]
        b = f"https://{tls_host}:{tls_port}/b"
        to_b = reply(b"", b"Location: " + b.encode() + b"\r\nContent-Length: 0", b"301 Moved")
        with ScriptedServer(plain_host, scripts=[[to_b], [to_b]]) as plain:
            a, c = plain.address("/a"), plain.address("/c")
            with self.tls_server(tls_host, port=tls_port, script=[
                    reply(b"", b"Location: " + c.encode(), b"307 Moved")]) as secure:
                log = os.path.join(self.dir, "log")
                r = qavtest.run_qav(["-n", "-l", log, a], env=self.env)
                self.assertEqual(r.status, 2, r)
                self.assertEqual(r.err, (
                    f"qav: the redirect leaves TLS: {c} is fetched in clear text\n"
                    f"Not followed: a redirect loop back to {b}\n").encode())
                self.assertEqual(len(secure.wait_for_connections(1)), 1)
                self.assertEqual([x.split(b"\r\n")[0] for x in plain.wait_for_connections(2)],
                                 [b"GET /a HTTP/1.1", b"GET /c HTTP/1.1"])
                assert_log(self, f"{log}-{r.pid}", [("local", "GET", b), ("local", "GET", c),
                                                   ("local", "FAIL", a)])

    def test_redirect_to_http_is_followed_only_when_today_http_is_chosen(self):
        with ScriptedServer("127.0.1.32", script=[reply(PAGE)]) as plain:
            target = plain.address("/x.html")
            with self.tls_server("127.0.1.33", script=[
                    reply(b"", b"Location: " + target.encode(), b"302 Found")]) as secure:
                r = qavtest.run_qav(["-n", secure.address("/")], env=self.env)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.err, f"qav: the redirect leaves TLS: {target} is fetched in "
                                        f"clear text\n".encode())
                self.assertIn(b"The page of today's server.", r.out)
                env = dict(self.env, QAV_HTTP="0.9")
                r = qavtest.run_qav(["-n", secure.address("/")], env=env)
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertIn(b"This document has moved to " + target.encode(), r.out)
            self.assertEqual(len(plain.wait_for_connections(1)), 1)


class LoginTest(qavtest.TempDirTestCase):
    PASSWORD = "s3cret-word"

    def setUp(self):
        super().setUp()
        reason = tls_certs.available()
        if reason:
            raise unittest.SkipTest(reason)
        self.ca = tls_certs.Authority()
        self.addCleanup(self.ca.cleanup)
        netrc = self.write(".netrc", f"machine 127.0.1.35 login reader password {self.PASSWORD}\n"
                                     f"machine 127.0.1.36 login reader password {self.PASSWORD}\n")
        os.chmod(netrc, 0o600)
        self.env = dict(TODAY, HOME=self.dir, SSL_CERT_FILE=self.ca.cert)

    def test_basic_login_over_tls_sent_once_and_never_shown(self):
        import ssl
        host = "127.0.1.35"
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*self.ca.issue(host))
        asked = reply(b"<P>Who are you?", b'WWW-Authenticate: Basic realm="qav"', b"401 No")
        with ScriptedServer(host, tls=ctx, scripts=[[asked], [reply(PAGE)]]) as srv:
            log = os.path.join(self.dir, "log")
            r = qavtest.run_qav(["-n", "-v", "-l", log, srv.address("/private")], env=self.env)
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"The page of today's server.", r.out)
            first, second = srv.wait_for_connections(2)
            token = base64.b64encode(f"reader:{self.PASSWORD}".encode())
            self.assertNotIn(b"Authorization", first)
            self.assertEqual(second, first[:-2] + b"Authorization: Basic " + token + b"\r\n\r\n")
            with open(f"{log}-{r.pid}", "rb") as f:
                logged = f.read()
            for where in (r.out, r.err, logged):
                self.assertNotIn(self.PASSWORD.encode(), where)
                self.assertNotIn(token, where)
            self.assertIn(b"Authorization: (not shown)", r.out)
        # Refused again: the server's page is shown, and nothing more sent.
        with ScriptedServer(host, tls=ctx, script=[asked]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/private")], env=self.env)
            self.assertEqual(r.status, 2, r)
            self.assertIn(b"Who are you?", r.out)
            socket.create_connection((host, srv.port), timeout=5).close()
            self.assertEqual(len(srv.wait_for_connections(3)), 3)

    def test_no_login_over_clear_text(self):
        host = "127.0.1.36"
        asked = reply(b"<P>Who are you?", b'WWW-Authenticate: Basic realm="qav"', b"401 No")
        with ScriptedServer(host, script=[asked]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/private")], env=self.env)
            self.assertEqual(r.status, 2, r)
            self.assertIn(b"The server asks for a login, which qav sends only over TLS", r.out)
            socket.create_connection((host, srv.port), timeout=5).close()
            [only, probe] = srv.wait_for_connections(2)
            self.assertNotIn(b"Authorization", only)
            self.assertNotIn(self.PASSWORD.encode(), only)


if __name__ == "__main__":
    unittest.main()
