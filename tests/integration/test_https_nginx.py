"""The https client against a real nginx with its TLS module on
127.0.0.221, port 443, with a certificate from a private authority that the
test makes with the openssl command and hands to qav through SSL_CERT_FILE:
a page, a text file, an error page, redirects (a chain, a loop, one to
http:), a binary type, and a clear-text nginx on a port qav takes for TLS."""

import glob
import os
import re
import tempfile
import unittest

import qavtest
import tls_certs
from nginx_server import NginxServer, require_tls_nginx

HOST = "127.0.0.221"
PAGE = (b"<TITLE>Secure page</TITLE><H1>Secure page</H1><P>Read over TLS, with a "
        b'<A HREF="notes.txt">reference</A>.')
TEXT = b"first line\n    indented second line\n\nfourth, after an empty one\n"
REDIRECTS = f"""
        location = /chain1 {{ return 301 /chain2; }}
        location = /chain2 {{ return 302 https://{HOST}/chain3; }}
        location = /chain3 {{ return 307 /dir/page.html; }}
        location = /loop {{ return 302 /loop; }}
        location = /to-http {{ return 301 http://{HOST}:8080/plain.html; }}
""" + "".join(f"        location = /hop{n} {{ return 302 /hop{n + 1}; }}\n" for n in range(1, 7))


def setUpModule():
    global CA, SERVER, ENV
    require_tls_nginx()
    CA = tls_certs.Authority()
    SERVER = NginxServer(HOST, 443, tls=CA.issue(HOST), extra=REDIRECTS)
    SERVER.put("dir/page.html", PAGE)
    SERVER.put("dir/notes.txt", TEXT)
    SERVER.put("picture.png", b"\x89PNG\r\n\x1a\n" + bytes(range(256)))
    SERVER.start()
    ENV = {"SSL_CERT_FILE": CA.cert}


def tearDownModule():
    if "SERVER" in globals():
        SERVER.stop()
    if "CA" in globals():
        CA.cleanup()


def address(path):
    return f"https://{HOST}{path}"


class NginxTLSTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def log_lines(self, log):
        [path] = glob.glob(log + "-*")
        with open(path) as f:
            return [re.fullmatch(r".{24} (\S+) (\S+) (.*)", line.rstrip("\n")).groups()
                    for line in f]

    def test_page_reads_as_the_local_file(self):
        served = qavtest.run_qav(["-n", "-p24", address("/dir/page.html")], env=ENV)
        local = qavtest.run_qav(["-n", "-p24", os.path.join(SERVER.htdocs, "dir/page.html")])
        self.assertEqual(local.status, 0, local)
        self.assertEqual((served.status, served.out, served.err), (0, local.out, local.err))

    def test_text_file_keeps_its_lines(self):
        r = qavtest.run_qav(["-n", address("/dir/notes.txt")], env=ENV)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(TEXT, r.out)

    def test_reference_of_a_page_is_followed_over_tls(self):
        r = qavtest.run_qav(["-p24", address("/dir/page.html")], stdin=b"1\nq\n", env=ENV)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"    indented second line\n", r.out)

    def test_missing_page_shows_the_servers_error_page(self):
        missing = address("/dir/missing.html")
        r = qavtest.run_qav(["-n", missing], env=ENV)
        self.assertEqual(r.status, 2, r)
        self.assertIn(b"404 Not Found", r.out)
        self.assertNotIn(b"Can't access", r.out)
        # Interactively the page is a document like any other.
        r = qavtest.run_qav([missing], stdin=b"q\n", env=ENV)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"404 Not Found", r.out)

    def test_redirect_chain_is_followed_and_each_fetch_logged(self):
        log = os.path.join(self.tmp.name, "log")
        start = address("/chain1")
        r = qavtest.run_qav(["-n", "-p24", "-l", log, start], env=ENV)
        page = qavtest.run_qav(["-n", "-p24", address("/dir/page.html")], env=ENV)
        self.assertEqual((r.status, r.out), (0, page.out), r)
        self.assertEqual(self.log_lines(log), [
            ("local", "GET", address("/chain2")), ("local", "GET", address("/chain3")),
            ("local", "GET", address("/dir/page.html")), ("local", "GET", start)])
        requests = re.findall(r'"(GET [^"]*)"', SERVER.access_log())
        self.assertEqual(["GET /chain1 HTTP/1.1", "GET /chain2 HTTP/1.1",
                          "GET /chain3 HTTP/1.1", "GET /dir/page.html HTTP/1.1"], requests[-5:-1])

    def test_references_after_a_redirect_are_relative_to_where_it_led(self):
        r = qavtest.run_qav(["-p24", address("/chain1")], stdin=b"1\nq\n", env=ENV)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"    indented second line\n", r.out)

    def test_redirect_loop_is_refused_and_a_chain_ends_after_five(self):
        # A redirect back to a request already sent would be answered the
        # same way: refused at once.
        before = SERVER.access_log().count('"GET /loop HTTP/1.1"')
        r = qavtest.run_qav(["-n", address("/loop")], env=ENV)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Not followed: a redirect loop back to " +
                         address("/loop").encode() + b"\n")
        self.assertIn(b"Can't access", r.out)
        self.assertEqual(SERVER.access_log().count('"GET /loop HTTP/1.1"') - before, 1)
        # Six hops to six addresses: five are followed, the sixth is not.
        r = qavtest.run_qav(["-n", address("/hop1")], env=ENV)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Not followed: more than 5 redirects in a row, the last to " +
                         address("/hop7").encode() + b"\n")
        self.assertNotIn('"GET /hop7 ', SERVER.access_log())

    def test_redirect_to_http_is_shown_not_followed(self):
        r = qavtest.run_qav(["-n", address("/to-http")], env=ENV)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"This document has moved to http://127.0.0.221:8080/plain.html[1].\n", r.out)
        r = qavtest.run_qav([address("/to-http")], stdin=b"LIST\nq\n", env=ENV)
        self.assertIn(b"[1]  http://127.0.0.221:8080/plain.html\n", r.out)

    def test_binary_type_is_refused_with_its_type(self):
        r = qavtest.run_qav(["-n", address("/picture.png")], env=ENV)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Not shown: the document is of type image/png, not text.\n")
        self.assertNotIn(b"PNG", r.out)

    def test_clear_text_nginx_on_a_port_taken_for_tls(self):
        with NginxServer(HOST) as plain:
            plain.put("x.html", PAGE)
            r = qavtest.run_qav(["-n", f"https://{HOST}:{plain.port}/x.html"], env=ENV)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Secure connection to 127.0.0.221 failed: wrong version number\n")
        self.assertNotIn(b"Secure page", r.out)


if __name__ == "__main__":
    unittest.main()
