"""A host text is taken apart the same way for every scheme: a host that
reads as a dotted number but is not a valid one (a part above 255, too many
parts) is a host that cannot be found, before any connection is tried, over
HTTP, FTP (another host's file), news and Gopher alike. No server is
needed: nothing may be connected to."""

import unittest

import qavtest
from nntp_server import NewsData, NntpServer
from scripted_server import ScriptedServer

BAD_HOSTS = ["999.1.1.1", "1.2.3.4.5"]


def cases(host):
    """(address, extra environment, the not-found line traced or written)
    for each scheme."""
    return [
        (f"http://{host}:80/x", {}, f"HTTPAccess: Can't find internet node name `{host}'.\n"),
        (f"file://{host}/pub/x", {}, f"FTP: Can't find internet node name `{host}'.\n"),
        ("news:comp.a", {"NNTPSERVER": host},
         f"HTNews: Can't find internet node name `{host}'.\n"),
        (f"gopher://{host}/1x", {}, f"HTTPAccess: Can't find internet node name `{host}'.\n"),
    ]


class InvalidDottedHostTest(unittest.TestCase):
    def test_invalid_dotted_host_is_not_found_over_every_scheme(self):
        for host in BAD_HOSTS:
            for address, env, not_found in cases(host):
                with self.subTest(address=address, host=host):
                    r = qavtest.run_qav(["-n", "-v", address], env=env)
                    out, err = r.out.decode(), r.err.decode()
                    self.assertEqual(r.status, 2, r)
                    self.assertIn(not_found, out)
                    self.assertTrue(out.endswith(f"\nQAV: Can't access `{address}'\n"), out)
                    # Never taken for some address and never connected to.
                    self.assertNotIn("Parsed", out)
                    self.assertNotIn("connect", out)
                    self.assertNotIn("255.255.255.255", out)
                    if address.startswith("http:"):
                        self.assertIn("Cannot connect to information server.\n", err)
                    if address.startswith("news:"):
                        self.assertIn(not_found, err)

    def test_without_tracing_only_the_failure_is_shown(self):
        r = qavtest.run_qav(["-n", "http://999.1.1.1:80/x"])
        self.assertEqual(r.status, 2)
        self.assertEqual(r.out, b"\nQAV: Can't access `http://999.1.1.1:80/x'\n")
        self.assertEqual(r.err, b"Cannot connect to information server.\n")


class IPv6LiteralTest(unittest.TestCase):
    """A bracketed IPv6 literal, with its port, is a host in every scheme:
    scripted servers on ::1 get the request the IPv4 ones get."""

    def test_http_and_gopher_reach_a_server_on_the_ipv6_loopback(self):
        cases = [("http", "/page.html", b"GET /page.html\r\n", b"<TITLE>Six</TITLE>Over six.",
                  b"Over six."),
                 ("gopher", "/0notes", b"notes\r\n", b"Plain notes.\r\n", b"Plain notes.")]
        for scheme, path, request, reply, shown in cases:
            with self.subTest(scheme=scheme), ScriptedServer("::1", script=[reply]) as srv:
                address = f"{scheme}://[::1]:{srv.port}{path}"
                r = qavtest.run_qav(["-n", "-v", address])
                self.assertEqual(r.status, 0, r)
                self.assertIn(shown, r.out)
                self.assertIn(b"TCP: Parsed address as port %d, IPv6 address ::1\n" % srv.port,
                              r.out)
                self.assertEqual(srv.wait_for_connections(1), [request])

    def test_a_gopher_menu_item_on_an_ipv6_host_links_to_its_bracketed_literal(self):
        menu = (b"0Notes\tnotes\t::1\t7070\r\n1Home\t\t2001:db8::2\t0\r\n"
                b"1Named\tx\thostB\t70\r\n.\r\n")
        with ScriptedServer("::1", script=[menu]) as srv:
            r = qavtest.run_qav(["-n", "-v", f"gopher://[::1]:{srv.port}/1"])
        self.assertEqual(r.status, 0, r)
        for address in (b"gopher://[::1]:7070/0notes", b"gopher://[2001:db8::2]/1",
                        b"gopher://hostB:70/1x"):
            self.assertIn(b" has address `" + address + b"'\n", r.out)

    def test_news_reaches_a_server_on_the_ipv6_loopback(self):
        article = b"Subject: Six\r\n\r\nOver IPv6.\r\n"
        with NntpServer("::1", NewsData(articles={b"six@hostA": article})) as srv:
            r = qavtest.run_qav(["-n", "-v", "news:six@hostA"], env=srv.env)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Over IPv6.", r.out)
        self.assertIn(b"HTNews: Parsed address as port %4x, inet ::1\n" % srv.port, r.out)
        self.assertEqual(srv.commands(), [b"ARTICLE <six@hostA>\r\n"])

    def test_a_malformed_literal_is_not_found(self):
        for address in ("http://[::1/x", "http://[nohost]:80/x", "gopher://[::1]x/1"):
            with self.subTest(address=address):
                r = qavtest.run_qav(["-n", address])
                self.assertEqual(r.status, 2, r)
                self.assertTrue(r.out.endswith(f"\nQAV: Can't access `{address}'\n".encode()))


if __name__ == "__main__":
    unittest.main()
