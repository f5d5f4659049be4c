"""Documents that are not text from a real nginx over TLS (127.0.3.2, port
443, a certificate from a private authority the test makes): a picture
saved whole under the name from its address, and one behind a hostile
address handed to a mailcap program, which never reads the address. And
over today's http from a clear-text nginx that compresses its pages: a
picture saved, and a page's source saved as it was before compression."""

import os
import re
import tempfile
import unittest

import qavtest
import tls_certs
from nginx_server import NginxServer, require_tls_nginx
from tmux_qav import TmuxCase

HOST = "127.0.3.2"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40
HOSTILE = "odd;$(touch PWNED)'`touch PWNED2`.png"


PAGE = (b"<TITLE>Compressed</TITLE><P>" + b"Words that compress well. " * 400 +
        b"<A HREF=picture.png>the picture</A>\n")


def setUpModule():
    global CA, SERVER, PLAIN, ENV
    require_tls_nginx()
    CA = tls_certs.Authority()
    SERVER = NginxServer(HOST, 443, tls=CA.issue(HOST))
    SERVER.put("pictures/picture.png", PNG)
    SERVER.put("pictures/" + HOSTILE, PNG)
    SERVER.put("pictures/page.html", b"<TITLE>Pictures</TITLE><A HREF=picture.png>it</A>")
    SERVER.start()
    PLAIN = NginxServer(HOST, http="""
    gzip on;
    gzip_min_length 0;
""")
    PLAIN.put("page.html", PAGE)
    PLAIN.put("picture.png", PNG)
    PLAIN.start()
    ENV = {"SSL_CERT_FILE": CA.cert}


def tearDownModule():
    for name in ("SERVER", "PLAIN"):
        if name in globals():
            globals()[name].stop()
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


    def test_todays_http_saves_pictures_and_sources_as_they_were_before_compression(self):
        env = dict(ENV, HOME=self.dir, QAV_HTTP="1.1")
        page = f"http://{HOST}:{PLAIN.port}/page.html"
        r = qavtest.run_qav([page], stdin="download\n\n1\ns\n\nq\n", cwd=self.dir, env=env)
        self.assertEqual(r.status, 0, r)
        self.assertIn(f"Saved the source ({len(PAGE)} bytes) to `page.html'.".encode(), r.out)
        with open(os.path.join(self.dir, "page.html"), "rb") as f:
            self.assertEqual(f.read(), PAGE)
        self.assertIn(f"Saved the document ({len(PNG)} bytes) to `picture.png'.".encode(), r.out)
        with open(os.path.join(self.dir, "picture.png"), "rb") as f:
            self.assertEqual(f.read(), PNG)
        # nginx did compress the page: it sent far fewer bytes than it holds.
        sent = re.search(r'"GET /page.html HTTP/1.1" 200 (\d+)', PLAIN.access_log())
        self.assertLess(int(sent.group(1)), len(PAGE) // 4, PLAIN.access_log())



class HttpsForeignTerminalTest(TmuxCase):
    def test_saving_a_picture_in_a_terminal(self):
        self.start([f"https://{HOST}/pictures/page.html"], env=ENV)
        self.wait_for("the page", lambda rows: "Pictures" in rows[0])
        self.type("1")
        self.wait_for_text(f"picture.png' is of type image/png, {len(PNG)} bytes: it is not text.",
                           prompt="(RETURN)?")
        self.type("s")
        self.wait_for_text("Save it to file (RETURN: picture.png):", prompt="picture.png):")
        self.type("")
        self.wait_for_text(f"Saved the document ({len(PNG)} bytes) to `picture.png'.")
        self.assertEqual(self.read("picture.png"), PNG)
        self.quit()


if __name__ == "__main__":
    unittest.main()
