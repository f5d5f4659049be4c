"""Cookies at their edges, against scripted servers that record every
request byte for byte: a flood of Set-Cookie lines over a redirect chain
keeps the newest 50 of the host; a cookie over 4,096 bytes is refused; a
Domain that is a public suffix or another site's is refused, one that
covers the host is sent to its other names. Names through /etc/hosts
entries the test adds and removes (run under the servers' lock); servers on
127.0.2.8 and .9."""

import os
import re
import unittest

import qavtest
from etc_hosts import HostsEntries
from scripted_server import ScriptedServer

FLOOD_HOST, SITE_HOST = "127.0.2.9", "127.0.2.8"
NAMES = {"www.qav-cookie.test": SITE_HOST, "img.qav-cookie.test": SITE_HOST}
PER_REPLY = 90
PAGE = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nThe page."


def redirect(location, cookies):
    return (b"HTTP/1.1 302 Found\r\nLocation: " + location.encode() + b"\r\n"
            + b"".join(b"Set-Cookie: " + c + b"\r\n" for c in cookies)
            + b"Content-Length: 0\r\n\r\n")


def cookie_header(request):
    found = re.search(rb"\r\nCookie: ([^\r]*)\r\n", request)
    return found.group(1).decode() if found else None


def run(address):
    return qavtest.run_qav(["-n", address], env={"QAV_HTTP": "1.1"})


class CookieFloodTest(unittest.TestCase):
    def test_a_flood_keeps_the_newest_fifty_of_the_host(self):
        floods = [[b"c%d=%d" % (n, n) for n in range(step * PER_REPLY, (step + 1) * PER_REPLY)]
                  for step in range(3)]
        big = b"big=" + b"x" * 4093  # 4,097 bytes
        scripts = [[redirect("/1", floods[0] + [big])], [redirect("/2", floods[1])],
                   [redirect("/3", floods[2])], [PAGE]]
        with ScriptedServer(FLOOD_HOST, scripts=scripts) as srv:
            r = run(f"http://{FLOOD_HOST}:{srv.port}/0")
            got = srv.wait_for_connections(4)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"The page.", r.out)
        self.assertIsNone(cookie_header(got[0]))
        for step in range(1, 4):
            with self.subTest(request=step):
                newest = range(step * PER_REPLY - 50, step * PER_REPLY)
                self.assertEqual(cookie_header(got[step]),
                                 "; ".join(f"c{n}={n}" for n in newest))


@unittest.skipUnless(os.access("/etc/hosts", os.W_OK) or os.environ.get("CI") == "true",
                     "editing /etc/hosts needs root (scripts/test.sh runs as root)")
class CookieDomainTest(unittest.TestCase):
    def test_a_domain_cookie_reaches_the_sites_other_names_and_suffixes_are_refused(self):
        hosts = HostsEntries(NAMES)
        hosts.__enter__()
        self.addCleanup(hosts.__exit__)
        with ScriptedServer(SITE_HOST, scripts=[[b""], [PAGE]]) as srv:
            srv.scripts[0] = [redirect(f"http://img.qav-cookie.test:{srv.port}/", [
                b"site=1; Domain=qav-cookie.test",
                b"dot=1; Domain=.QAV-Cookie.test",
                b"suffix=1; Domain=test",
                b"other=1; Domain=example.com",
                b"below=1; Domain=sub.www.qav-cookie.test",
                b"host=1",
            ])]
            r = run(f"http://www.qav-cookie.test:{srv.port}/")
            got = srv.wait_for_connections(2)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"\r\nHost: img.qav-cookie.test:%d\r\n" % srv.port, got[1])
        self.assertEqual(cookie_header(got[1]), "site=1; dot=1")


if __name__ == "__main__":
    unittest.main()
