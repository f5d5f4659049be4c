"""Documents that are not text from a real nginx over TLS (127.0.3.2, port
443, a certificate from a private authority the test makes): a picture
saved whole under the name from its address, and one behind a hostile
address handed to a mailcap program, which never reads the address."""

import os
import tempfile
import unittest

import qavtest
import tls_certs
from nginx_server import NginxServer, nginx_binary

HOST = "127.0.3.2"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40
HOSTILE = "odd;$(touch PWNED)'`touch PWNED2`.png"


def setUpModule():
    global CA, SERVER, ENV
    reasons = [r for r in (tls_certs.available(),
                           None if nginx_binary() else "nginx is not installed") if r]
    if reasons:
        if os.environ.get("CI") == "true":
            raise RuntimeError("; ".join(reasons))
        raise unittest.SkipTest("; ".join(reasons))
    CA = tls_certs.Authority()
    SERVER = NginxServer(HOST, 443, tls=CA.issue(HOST))
    SERVER.put("pictures/picture.png", PNG)
    SERVER.put("pictures/" + HOSTILE, PNG)
    SERVER.put("pictures/page.html", b"<TITLE>Pictures</TITLE><A HREF=picture.png>it</A>")
    SERVER.start()
    ENV = {"SSL_CERT_FILE": CA.cert}


def tearDownModule():
    if "SERVER" in globals():
        SERVER.stop()
    if "CA" in globals():
        CA.cleanup()


class HttpsForeignTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.dir = self._tmp.name

    def test_a_picture_is_saved_whole(self):
        address = f"https://{HOST}/pictures/picture.png"
        r = qavtest.run_qav([address], stdin="s\n\n", cwd=self.dir,
                            env=dict(ENV, HOME=self.dir))
        self.assertEqual(r.status, 0, r)
        self.assertIn(f"`{address}' is of type image/png, {len(PNG)} bytes: it is not "
                      "text.".encode(), r.out)
        self.assertIn(f"Saved the document ({len(PNG)} bytes) to `picture.png'.".encode(), r.out)
        with open(os.path.join(self.dir, "picture.png"), "rb") as f:
            self.assertEqual(f.read(), PNG)
        # From a page: the page stays the current document.
        r = qavtest.run_qav([f"https://{HOST}/pictures/page.html"], stdin="1\ns\nagain.png\nq\n",
                            cwd=self.dir, env=dict(ENV, HOME=self.dir))
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.endswith(b"Saved the document (10248 bytes) to `again.png'.\n"
                                       b"1, Quit, or Help: "), r.out[-300:])

    def test_a_program_gets_the_picture_and_never_the_address(self):
        with open(os.path.join(self.dir, ".mailcap"), "w") as f:
            f.write("image/png; od -An -c %s | head -n 1; copiousoutput\n")
        path = "/pictures/" + HOSTILE.replace(" ", "%20")
        r = qavtest.run_qav([f"https://{HOST}{path}"], stdin="o\nq\n", cwd=self.dir,
                            env=dict(ENV, HOME=self.dir, TMPDIR=self.dir))
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"211   P   N   G  \\r  \\n 032  \\n  \\0 001 002 003", r.out)
        self.assertEqual(sorted(os.listdir(self.dir)), [".mailcap"])


if __name__ == "__main__":
    unittest.main()
