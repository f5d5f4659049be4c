"""Cookies against a real nginx on 127.0.2.7 (clear text, today's HTTP) and
127.0.2.7 with TLS: a page that sets a cookie and redirects to one that
shows the Cookie header it received; a Secure cookie sent over TLS alone;
a jar kept across runs and shared, both ways, with curl's -b and -c."""

import os
import shutil
import subprocess
import tempfile
import unittest

import qavtest
import tls_certs
from nginx_server import NginxServer, require_tls_nginx

HOST = "127.0.2.7"
PAGES = """
        default_type text/html;
        location = /set {
            add_header Set-Cookie "visit=1; Path=/";
            add_header Set-Cookie "kept=yes; Path=/; Max-Age=86400";
            return 302 /show;
        }
        location = /secure {
            add_header Set-Cookie "safe=1; Path=/; Secure; Max-Age=86400";
            return 302 /show;
        }
        location = /show { return 200 "<TITLE>Cookies</TITLE><P>Received: [$http_cookie]"; }
"""


def setUpModule():
    global CA, PLAIN, SECURE
    require_tls_nginx()
    CA = tls_certs.Authority()
    unittest.addModuleCleanup(CA.cleanup)
    PLAIN = NginxServer(HOST, extra=PAGES)
    SECURE = NginxServer(HOST, tls=CA.issue(HOST), extra=PAGES)
    for server in (PLAIN, SECURE):
        server.start()
        unittest.addModuleCleanup(server.stop)


def received(out):
    """What the show page says it received."""
    text = out.decode()
    start = text.index("Received: [") + len("Received: [")
    return text[start:text.index("]", start)]


class CookieTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.jar = os.path.join(self.tmp.name, "jar")
        self.env = {"QAV_HTTP": "1.1", "SSL_CERT_FILE": CA.cert}

    def run_qav(self, address, jar=True):
        env = dict(self.env, QAV_COOKIE_JAR=self.jar) if jar else self.env
        r = qavtest.run_qav(["-n", "-w200", address], env=env)
        self.assertEqual(r.status, 0, r)
        return r

    def test_a_cookie_set_is_sent_on_the_next_request(self):
        r = self.run_qav(PLAIN.address("/set"), jar=False)
        self.assertEqual(received(r.out), "visit=1; kept=yes")
        # Nothing is kept past the run without a jar.
        self.assertEqual(received(self.run_qav(PLAIN.address("/show"), jar=False).out), "")

    def test_a_secure_cookie_goes_over_tls_alone(self):
        self.assertEqual(received(self.run_qav(SECURE.address("/secure")).out), "safe=1")
        self.assertEqual(received(self.run_qav(SECURE.address("/show")).out), "safe=1")
        self.assertEqual(received(self.run_qav(PLAIN.address("/show")).out), "")

    def test_the_jar_keeps_persistent_cookies_across_runs(self):
        self.run_qav(PLAIN.address("/set"))
        # The session cookie is gone in the next run; the persistent one stays.
        self.assertEqual(received(self.run_qav(PLAIN.address("/show")).out), "kept=yes")
        with open(self.jar) as f:
            lines = [line for line in f.read().splitlines() if line and not line.startswith("# ")]
        self.assertEqual(len(lines), 1)
        fields = lines[0].split("\t")
        self.assertEqual(fields[:4] + fields[5:], [HOST, "FALSE", "/", "FALSE", "kept", "yes"])

    @unittest.skipIf(shutil.which("curl") is None, "curl is not installed")
    def test_the_jar_is_read_and_written_as_curl_reads_and_writes_it(self):
        # curl's jar, read by qav: it keeps the session cookie too, which
        # counts as one of this run's.
        subprocess.run(["curl", "-s", "-o", os.devnull, "-c", self.jar, PLAIN.address("/set")],
                       check=True, timeout=30)
        os.chmod(self.jar, 0o600)
        # (in the order of curl's file)
        shown = received(self.run_qav(PLAIN.address("/show")).out)
        self.assertEqual(sorted(shown.split("; ")), ["kept=yes", "visit=1"])
        # qav's jar, read by curl.
        os.remove(self.jar)
        self.run_qav(PLAIN.address("/set"))
        shown = subprocess.run(["curl", "-s", "-b", self.jar, PLAIN.address("/show")],
                               check=True, timeout=30, capture_output=True).stdout
        self.assertEqual(received(shown), "kept=yes")


if __name__ == "__main__":
    unittest.main()
