"""Today's HTTP through a real tinyproxy on 127.0.2.5: http: sends it the
whole address, https: asks it for a CONNECT tunnel and then speaks TLS
with the origin (a real nginx on 127.0.2.6, its certificate checked
against the origin's address, not the proxy's); no_proxy goes direct; a
proxy that refuses, or asks for a login, fails the load with its status
line; the early request never goes through a proxy."""

import os
import re
import unittest

import qavtest
import tls_certs
from nginx_server import NginxServer, require_tls_nginx
from tinyproxy_server import TinyproxyServer, tinyproxy_binary

PROXY, ORIGIN = "127.0.2.5", "127.0.2.6"
PAGE = b"<TITLE>Origin</TITLE><P>From the origin."
LOGIN = ("reader", "proxy-word")


def setUpModule():
    global CA, PLAIN, SECURE
    require_tls_nginx()
    if tinyproxy_binary() is None:
        if os.environ.get("CI") == "true":
            raise RuntimeError("tinyproxy is not installed")
        raise unittest.SkipTest("tinyproxy is not installed (scripts/test.sh installs it)")
    CA = tls_certs.Authority()
    unittest.addModuleCleanup(CA.cleanup)
    PLAIN = NginxServer(ORIGIN)
    SECURE = NginxServer(ORIGIN, tls=CA.issue(ORIGIN))
    for server in (PLAIN, SECURE):
        server.put("page.html", PAGE)
        server.start()
        unittest.addModuleCleanup(server.stop)


def run(address, proxy_env, args=("-n",)):
    env = {"QAV_HTTP": "1.1", "SSL_CERT_FILE": CA.cert}
    env.update(proxy_env)
    return qavtest.run_qav(list(args) + [address], env=env)


def requests(server):
    return re.findall(r'"([A-Z]+ [^"]*)"', server.access_log())


class ProxyTest(unittest.TestCase):
    def test_http_goes_through_the_proxy_with_the_whole_address(self):
        address = PLAIN.address("/page.html")
        with TinyproxyServer(PROXY) as proxy:
            r = run(address, {"http_proxy": proxy.url()})
            log = proxy.log()
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"From the origin.", r.out)
        self.assertIn(f"GET {address} HTTP/1.1", log)

    def test_https_goes_through_a_tunnel_checked_against_the_origin(self):
        address = SECURE.address("/page.html")
        with TinyproxyServer(PROXY) as proxy:
            r = run(address, {"https_proxy": proxy.url()}, args=("-n", "-v"))
            log = proxy.log()
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"From the origin.", r.out)
        self.assertIn(f"CONNECT {ORIGIN}:{SECURE.port} HTTP/1.1", log)
        self.assertIn(b"HTProxy: CONNECT %s:%d HTTP/1.1 through %s:%d\n"
                      % (ORIGIN.encode(), SECURE.port, PROXY.encode(), proxy.port), r.out)

    def test_a_login_in_the_proxys_address_is_sent_to_it_and_never_shown(self):
        address = SECURE.address("/page.html")
        with TinyproxyServer(PROXY, login=LOGIN) as proxy:
            asked = run(address, {"https_proxy": proxy.url()})
            logged = run(address, {"https_proxy": proxy.url(LOGIN)}, args=("-n", "-v"))
            plain = run(PLAIN.address("/page.html"), {"http_proxy": proxy.url(LOGIN)},
                        args=("-n", "-v"))
        self.assertEqual(plain.status, 0, plain)
        self.assertIn(b"From the origin.", plain.out)
        # The trace marks the line ends (CR as "?"); the value is not shown.
        self.assertIn(b"\nProxy-Authorization: (not shown)?\n", plain.out)
        self.assertNotEqual(asked.status, 0, asked)
        self.assertIn(b"407", asked.err)
        self.assertEqual(logged.status, 0, logged)
        self.assertIn(b"From the origin.", logged.out)
        for shown in (logged.out, logged.err, asked.out, asked.err, plain.out, plain.err):
            self.assertNotIn(LOGIN[1].encode(), shown)
            self.assertNotIn(b"cmVhZGVy", shown)  # the start of its base64

    def test_no_proxy_goes_direct(self):
        with TinyproxyServer(PROXY) as proxy:
            for env in ({"all_proxy": proxy.url(), "no_proxy": ORIGIN},
                        {"https_proxy": proxy.url(), "NO_PROXY": f"{ORIGIN}:{SECURE.port}"}):
                with self.subTest(env=env):
                    r = run(SECURE.address("/page.html"), env)
                    self.assertEqual(r.status, 0, r)
                    self.assertIn(b"From the origin.", r.out)
            self.assertNotIn(f"CONNECT {ORIGIN}", proxy.log())

    def test_a_proxy_that_refuses_fails_the_load_with_its_status(self):
        address = SECURE.address("/page.html")
        # Tunnels to port 443 alone: the origin's port is another.
        with TinyproxyServer(PROXY, connect_ports=[443]) as proxy:
            r = run(address, {"https_proxy": proxy.url()})
        self.assertEqual(r.status, 2, r)
        self.assertIn(b"403", r.err)
        self.assertTrue(r.out.endswith(f"\nQAV: Can't access `{address}'\n".encode()), r.out)
        # One that takes no client of this address.
        with TinyproxyServer(PROXY, allow="10.0.0.0/8") as proxy:
            r = run(PLAIN.address("/page.html"), {"http_proxy": proxy.url()})
        self.assertEqual(r.status, 2, r)
        self.assertNotIn(b"From the origin.", r.out)

    def test_the_early_request_and_other_schemes_use_no_proxy(self):
        with TinyproxyServer(PROXY) as proxy:
            r = qavtest.run_qav(["-n", PLAIN.address("/page.html")],
                                env={"http_proxy": proxy.url(), "all_proxy": proxy.url()})
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"FROM THE ORIGIN.", r.out.upper())
            self.assertNotIn("GET", proxy.log())
        self.assertIn("GET /page.html", requests(PLAIN)[-1])

    def test_an_unsupported_proxy_fails_rather_than_go_around_it(self):
        r = run(SECURE.address("/page.html"), {"https_proxy": "socks5://user:word@127.0.2.5:1"})
        self.assertEqual(r.status, 2, r)
        self.assertIn(b"https_proxy", r.err)
        self.assertNotIn(b"word", r.err)


if __name__ == "__main__":
    unittest.main()
