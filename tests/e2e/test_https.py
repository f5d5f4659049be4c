"""The https client from the command line against scripted TLS servers on
loopback (127.0.0.210 to .219, 127.0.1.10 and .11), with certificates from a private authority
made by the openssl command: the exact request, the refusals of bad
certificates before any request is sent, the time limit in the handshake,
the bounds of the reply's head, and a Location with a line end in it."""

import os
import socket
import ssl
import time
import unittest

import qavtest
import tls_certs
from scripted_server import ScriptedServer

VERSION = None
PAGE = b"<TITLE>Secure</TITLE><H1>Secure</H1><P>The secure document."


def setUpModule():
    global CA, ENV, VERSION
    CA = tls_certs.module_authority()
    ENV = {"SSL_CERT_FILE": CA.cert}
    with open(os.path.join(qavtest.SOURCE_DIR, "CMakeLists.txt")) as f:
        import re
        VERSION = re.search(r"project\(qav VERSION (\S+)", f.read())[1].encode()


def tearDownModule():
    if "CA" in globals():
        CA.cleanup()


def context(cert_and_key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*cert_and_key)
    return ctx


def reply(body, head=b"Content-Type: text/html"):
    return b"HTTP/1.1 200 OK\r\n" + head + b"\r\n\r\n" + body


def tls_server(host, script, port=0, cert=None):
    return ScriptedServer(host, port, script=script, tls=context(cert or CA.issue(host)))


class RequestTest(unittest.TestCase):
    def test_request_bytes_are_exact(self):
        host = "127.0.0.210"
        with tls_server(host, [reply(PAGE)]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/docs/intro.html?find#part")], env=ENV)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(srv.wait_for_connections(1), [
                b"GET /docs/intro.html?find HTTP/1.1\r\n"
                b"Host: 127.0.0.210:%d\r\n" % srv.port +
                b"User-Agent: qav/" + VERSION + b"\r\n"
                b"Accept: text/html, application/xhtml+xml, text/plain, */*;q=0.1\r\n"
                b"Accept-Encoding: gzip, deflate\r\n"
                b"Connection: close\r\n\r\n"])
            self.assertIn(b"The secure document.", r.out)

    def test_default_port_is_443_and_left_out_of_host(self):
        host = "127.0.0.211"
        try:
            srv = tls_server(host, [reply(PAGE)], port=443)
        except OSError as e:
            self.fail(f"cannot listen on {host}:443: {e}")
        with srv:
            r = qavtest.run_qav(["-n", f"https://{host}"], env=ENV)
            self.assertEqual(r.status, 0, r)
            [request] = srv.wait_for_connections(1)
            self.assertTrue(request.startswith(b"GET / HTTP/1.1\r\nHost: 127.0.0.211\r\n"),
                            request)

    def test_blank_or_control_in_path_is_refused_before_connecting(self):
        host = "127.0.0.210"
        with tls_server(host, [reply(PAGE)]) as srv:
            for path in ("/a b", "/a\tb", "/a\x7fb"):
                with self.subTest(path=path):
                    r = qavtest.run_qav(["-n", srv.address(path)], env=ENV)
                    self.assertEqual(r.status, 2, r)
                    self.assertIn(b"Can't access", r.out)
            # Nothing reached the server: the first connection is this one.
            socket.create_connection((host, srv.port), timeout=5).close()
            self.assertEqual(srv.wait_for_connections(1), [b""])

    def test_gateway_is_tried_first(self):
        with ScriptedServer("127.0.0.213", script=[PAGE]) as gw:
            r = qavtest.run_qav(["-n", "https://unreachable.test/x"],
                                env=dict(ENV, QAV_https_GATEWAY=gw.address("/")))
            self.assertEqual(r.status, 0, r)
            self.assertEqual(gw.wait_for_connections(1), [b"GET https://unreachable.test/x\r\n"])


class ReplyTest(unittest.TestCase):
    def test_content_length_ends_the_body_and_a_close_ends_it_sooner(self):
        host = "127.0.0.210"
        head = b"Content-Type: text/plain\r\nContent-Length: 9"
        with tls_server(host, [reply(b"first\nsec" + b"ond\nthird\n", head)]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/t.txt")], env=ENV)
            self.assertEqual((r.status, r.err), (0, b""), r)
            self.assertEqual(r.out.split(b"\f")[0].strip(b"\n") + b"\n", b"first\nsec\n")

    def test_body_that_never_comes_fails_within_the_time_limit(self):
        import threading
        host = "127.0.0.219"
        held = threading.Event()
        self.addCleanup(held.set)
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"
        with tls_server(host, [head, held]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/slow.html")], env=dict(ENV, QAV_TIMEOUT="2"))
            held.set()
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"No reply from 127.0.0.219: Connection timed out\n")

    def test_charset_is_passed_on(self):
        host = "127.0.0.210"
        head = b"Content-Type: text/html; charset=\"ISO-8859-1\""
        with tls_server(host, [reply(PAGE, head)]) as srv:
            r = qavtest.run_qav(["-n", "-v", srv.address("/p.html")], env=ENV)
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"HTTPS: Status 200, type `text/html', charset `ISO-8859-1'", r.out)

    def test_bad_heads_fail_the_load(self):
        host = "127.0.0.214"
        status = b"HTTP/1.1 200 OK\r\n"
        cases = [
            ("line too long", status + b"X-Long: " + b"x" * 8200 + b"\r\n\r\n" + PAGE,
             b"a line of the reply's head is too long"),
            ("too many lines", status + b"X-Many: y\r\n" * 101 + b"\r\n" + PAGE,
             b"the reply has too many header lines"),
            ("no status line", PAGE, b"the reply does not begin with an HTTP status line"),
            ("location with CR LF",
             b"HTTP/1.1 302 Found\r\nLocation: /next\rSet-Cookie: a=b\r\n\r\n",
             b"its Location holds a control character"),
        ]
        for name, script, why in cases:
            with self.subTest(name), tls_server(host, [script]) as srv:
                r = qavtest.run_qav(["-n", srv.address("/p.html")], env=ENV)
                self.assertEqual(r.status, 2, r)
                self.assertIn(b"Bad reply from 127.0.0.214: " + why, r.err)
                self.assertIn(b"\nQAV: Can't access `" + srv.address("/p.html").encode(), r.out)
                self.assertNotIn(b"secure document", r.out)


class CutTest(qavtest.TempDirTestCase):
    """A body cut part way is shown as far as it came and reported as every
    client's cut transfer is: the "is incomplete" line, FAIL in the log,
    status 4; the same bytes ended by the server's orderly close are whole."""

    def test_cut_bodies_are_incomplete(self):
        import threading
        from localdocs import INCOMPLETE_STATUS, RESET_TEXT, TIMEOUT_TEXT, assert_log, incomplete
        from scripted_server import RESET
        held = threading.Event()
        self.addCleanup(held.set)
        body = b"<TITLE>Cut</TITLE>" + b"".join(b"<P>Paragraph %d.\n" % n for n in range(300))
        short = (b"the connection closed 1000 bytes before the end the server announced "
                 b"(Content-Length %d)" % (len(body) + 1000))
        cases = [
            ("whole", [reply(body)], 0, None),
            ("reset", [reply(body), RESET], INCOMPLETE_STATUS, RESET_TEXT.encode()),
            ("silence", [reply(body), held], INCOMPLETE_STATUS, TIMEOUT_TEXT.encode()),
            ("short of Content-Length",
             [reply(body, b"Content-Type: text/html\r\nContent-Length: %d" % (len(body) + 1000))],
             INCOMPLETE_STATUS, short),
        ]
        for name, script, status, reason in cases:
            with self.subTest(name), tls_server("127.0.1.10", script) as srv:
                address = srv.address("/cut.html")
                log = os.path.join(self.dir, "log")
                r = qavtest.run_qav(["-n", "-l", log, address], env=dict(ENV, QAV_TIMEOUT="2"))
                self.assertEqual(r.status, status, r)
                self.assertIn(b"Paragraph 299.", r.out)
                self.assertNotIn(b"Can't access", r.out)
                self.assertEqual(r.err, incomplete(address, reason.decode()) if reason else b"")
                assert_log(self, f"{log}-{r.pid}",
                           [("local", "FAIL" if reason else "GET", address)])
                os.remove(f"{log}-{r.pid}")


class RefusalTest(unittest.TestCase):
    def test_certificates_refused_before_any_request(self):
        host = "127.0.0.215"
        stranger = tls_certs.Authority("qav stranger")
        self.addCleanup(stranger.cleanup)
        cases = [
            ("expired", CA.issue(host, start="20200101000000Z", end="20200201000000Z"),
             b"certificate has expired"),
            ("not yet valid", CA.issue(host, start="20990101000000Z", end="20990201000000Z"),
             b"certificate is not yet valid"),
            ("wrong host", CA.issue("127.0.0.216"), b"IP address mismatch"),
            ("unknown authority", stranger.issue(host), b"unable to get local issuer certificate"),
            ("self-signed", CA.self_signed(host), b"self-signed certificate"),
        ]
        for name, cert, reason in cases:
            with self.subTest(name), tls_server(host, [reply(PAGE)], cert=cert) as srv:
                address = srv.address("/p.html")
                r = qavtest.run_qav(["-n", address], env=ENV)
                self.assertEqual(r.status, 2, r)
                self.assertEqual(r.err, b"Secure connection to 127.0.0.215 refused: " + reason +
                                 b"\n")
                self.assertEqual(r.out, b"\nQAV: Can't access `" + address.encode() + b"'\n")
                self.assertEqual(srv.wait_for_connections(1), [b""])

    def test_no_trust_without_the_authority(self):
        # The system's store does not know the private authority.
        host = "127.0.0.215"
        empty = os.path.join(CA.dir, "empty-store")
        os.makedirs(empty, exist_ok=True)
        with tls_server(host, [reply(PAGE)]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/")],
                                env={"SSL_CERT_FILE": os.path.join(empty, "none.pem"),
                                     "SSL_CERT_DIR": empty})
            self.assertEqual(r.status, 2, r)
            self.assertIn(b"refused: unable to get local issuer certificate", r.err)

    def test_trust_through_a_certificate_directory(self):
        host = "127.0.0.215"
        store = os.path.join(CA.dir, "store")
        os.makedirs(store, exist_ok=True)
        import shutil
        import subprocess
        shutil.copy(CA.cert, os.path.join(store, "qav-ca.pem"))
        subprocess.run(["openssl", "rehash", store], check=True, capture_output=True)
        with tls_server(host, [reply(PAGE)]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/")],
                                env={"SSL_CERT_FILE": os.path.join(store, "none.pem"),
                                     "SSL_CERT_DIR": store})
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"The secure document.", r.out)

    def test_directory_store_is_read_lazily_and_the_systems_file_only_when_needed(self):
        # Without SSL_CERT_FILE only the directory is named: an issuer found
        # there takes one connection; one it lacks sends qav to the system's
        # file (which does not know the private authority either), and the
        # connection is made once more before the refusal.
        host = "127.0.1.11"
        store = os.path.join(CA.dir, "lazy-store")
        empty = os.path.join(CA.dir, "lazy-empty")
        for directory in (store, empty):
            os.makedirs(directory, exist_ok=True)
        import shutil
        import subprocess
        shutil.copy(CA.cert, os.path.join(store, "qav-ca.pem"))
        subprocess.run(["openssl", "rehash", store], check=True, capture_output=True)
        with tls_server(host, [reply(PAGE)]) as srv:
            r = qavtest.run_qav(["-n", srv.address("/")], env={"SSL_CERT_DIR": store})
            self.assertEqual((r.status, r.err), (0, b""), r)
            self.assertIn(b"The secure document.", r.out)
            self.assertEqual(len(srv.wait_for_connections(1)), 1)
            r = qavtest.run_qav(["-n", srv.address("/")], env={"SSL_CERT_DIR": empty})
            self.assertEqual(r.status, 2, r)
            self.assertEqual(r.err, b"Secure connection to 127.0.1.11 refused: unable to get "
                                    b"local issuer certificate\n")
            self.assertEqual(srv.wait_for_connections(3)[1:], [b"", b""])

    def test_handshake_that_stalls_runs_out_of_time(self):
        # A listener that never accepts: the connection is made by the
        # system, and the server's hello never comes.
        host = "127.0.0.217"
        with socket.socket() as listener:
            listener.bind((host, 0))
            listener.listen(4)
            port = listener.getsockname()[1]
            start = time.monotonic()
            r = qavtest.run_qav(["-n", f"https://{host}:{port}/"], env=dict(ENV, QAV_TIMEOUT="2"))
            waited = time.monotonic() - start
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Secure connection to 127.0.0.217 failed: Connection timed out\n")
        self.assertGreaterEqual(waited, 2)
        self.assertLess(waited, 15)

    def test_clear_text_server_on_the_tls_port(self):
        host = "127.0.0.218"
        answer = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"
        with socket.socket() as listener:
            listener.bind((host, 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            import threading

            def serve():
                conn, _ = listener.accept()
                with conn:
                    conn.recv(4096)
                    conn.sendall(answer)

            server = threading.Thread(target=serve, daemon=True)
            server.start()
            r = qavtest.run_qav(["-n", f"https://{host}:{port}/"], env=ENV)
            server.join(30)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Secure connection to 127.0.0.218 failed: wrong version number\n")


if __name__ == "__main__":
    unittest.main()
