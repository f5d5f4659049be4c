"""The HTTP client against a real nginx on loopback (127.0.0.20 to .29),
serving the bundled sample documents."""

import glob
import os
import re
import shutil
import tempfile
import unittest
import urllib.parse

import qavtest
import tls_certs
from nginx_server import NginxServer, nginx_binary

HOST = "127.0.0.20"
SHARE = os.path.join(qavtest.SOURCE_DIR, "share")
FIRST_HREF = re.compile(rb"""<a\b[^>]*?\bhref\s*=\s*(?:"([^"]*)"|([^\s>]+))""", re.I)

# Used only while the tree has no bundled documents.
FALLBACK = {
    "default.html": b"<TITLE>Home</TITLE><H1>Home</H1><P>See the "
                    b'<A HREF="next.html">next page</A>.<P>That is all.',
    "next.html": b"<TITLE>Next</TITLE><H1>Next</H1><UL><LI>one<LI>two</UL>",
}


def first_reference(path):
    with open(path, "rb") as f:
        m = FIRST_HREF.search(f.read())
    return (m.group(1) or m.group(2)).decode() if m else None


def pick_page(names):
    """A document whose first reference is a relative name of another
    document, so that following reference 1 stays on the server."""
    for name in sorted(names):
        ref = first_reference(name) if os.path.isabs(name) else None
        if ref and ":" not in ref and not ref.startswith(("#", "/")):
            return name, ref
    return None, None


@unittest.skipIf(nginx_binary() is None and os.environ.get("CI") != "true",
                 "nginx is not installed (scripts/test.sh installs it)")
class NginxTest(unittest.TestCase):
    def setUp(self):
        if nginx_binary() is None:
            self.fail("nginx is not installed")
        self.server = NginxServer(HOST)
        self.addCleanup(self.server.stop)
        bundled = glob.glob(os.path.join(SHARE, "*.html"))
        page, self.ref = pick_page(bundled)
        if page:
            for path in bundled:
                shutil.copy(path, self.server.htdocs)
            self.page = os.path.basename(page)
        else:
            for name, content in FALLBACK.items():
                self.server.put(name, content)
            self.page, self.ref = "default.html", "next.html"
        self.server.start()
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def local(self, name):
        return "file:" + os.path.join(self.server.htdocs, name)

    def test_served_page_reads_as_the_local_file(self):
        served = qavtest.run_qav(["-n", "-p24", self.server.address("/" + self.page)])
        local = qavtest.run_qav(["-n", "-p24", self.local(self.page)])
        self.assertEqual(local.status, 0, local)
        self.assertEqual((served.status, served.out, served.err), (0, local.out, local.err))

    def test_following_a_relative_reference_fetches_from_the_server(self):
        first = self.server.address("/" + self.page)
        second = urllib.parse.urljoin(first, self.ref).split("#")[0]
        log = os.path.join(self.tmp.name, "log")
        r = qavtest.run_qav(["-p24", "-l", log, first], stdin=b"1\nq\n")
        self.assertEqual(r.status, 0, r)

        # The second document's first page, as it reads from the local copy.
        target = urllib.parse.urlsplit(second).path
        local = qavtest.run_qav(["-n", "-p24", self.local(target.lstrip("/"))])
        self.assertEqual(local.status, 0, local)
        self.assertIn(local.out.split(b"\f")[0], r.out)

        [log_file] = glob.glob(log + "-*")
        with open(log_file) as f:
            fetched = [re.fullmatch(r".{24} (\S+) (\S+) (.*)", line.rstrip("\n")).groups()
                       for line in f]
        self.assertEqual(fetched, [("local", "GET", first), ("local", "GET", second)])
        requests = re.findall(r'"(GET [^"]*)"', self.server.access_log())
        self.assertEqual(requests, ["GET /" + self.page, "GET " + target])


@unittest.skipIf(nginx_binary() is None and os.environ.get("CI") != "true",
                 "nginx is not installed (scripts/test.sh installs it)")
class NginxIPv6Test(unittest.TestCase):
    """The same server listening on ::1 alone, reached by its bracketed
    literal: the early request over IPv6."""

    def test_page_over_ipv6_reads_as_the_local_file(self):
        if nginx_binary() is None:
            self.fail("nginx is not installed")
        server = NginxServer("::1")
        self.addCleanup(server.stop)
        path = server.put("six.html", FALLBACK["next.html"])
        server.start()
        address = server.address("/six.html")
        self.assertTrue(address.startswith("http://[::1]:"), address)
        served = qavtest.run_qav(["-n", address])
        local = qavtest.run_qav(["-n", "file:" + path])
        self.assertEqual(local.status, 0, local)
        self.assertEqual((served.status, served.out, served.err), (0, local.out, local.err))
        traced = qavtest.run_qav(["-n", "-v", address])
        self.assertIn(b"TCP: Parsed address as port %d, IPv6 address ::1\n" % server.port,
                      traced.out)
        # Today's HTTP to the same literal: Host keeps its brackets.
        today = qavtest.run_qav(["-n", "-v", "--http=1.1", address])
        self.assertEqual(today.status, 0, today)
        self.assertIn(b"\nHost: [::1]:%d?\n" % server.port, today.out)
        self.assertEqual(re.findall(r'"(GET [^"]*)"', server.access_log()),
                         ["GET /six.html"] * 2 + ["GET /six.html HTTP/1.1"])

    @unittest.skipIf(tls_certs.available() is not None and os.environ.get("CI") != "true",
                     "the openssl command is not installed")
    def test_https_over_ipv6_checks_the_certificate_against_the_address(self):
        if nginx_binary() is None:
            self.fail("nginx is not installed")
        with tls_certs.Authority() as ca:
            server = NginxServer("::1", tls=ca.issue("::1"))
            self.addCleanup(server.stop)
            server.put("six.html", FALLBACK["next.html"])
            server.start()
            address = server.address("/six.html")
            self.assertTrue(address.startswith("https://[::1]:"), address)
            r = qavtest.run_qav(["-n", address], env={"SSL_CERT_FILE": ca.cert})
            self.assertEqual((r.status, r.err), (0, b""), r)
            self.assertIn(b"ONE", r.out.upper())
            # Another authority's certificate is refused for the address.
            with tls_certs.Authority() as other:
                r = qavtest.run_qav(["-n", address], env={"SSL_CERT_FILE": other.cert})
            self.assertEqual(r.status, 2, r)
            self.assertIn(b"Secure connection to ::1 refused", r.err)
        self.assertIn("GET /six.html HTTP/1.", server.access_log())


if __name__ == "__main__":
    unittest.main()
