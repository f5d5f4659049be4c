"""Host names looked up through /etc/hosts entries the tests add and remove
(run under the servers' lock): an international name is looked up in its
ASCII form (IDNA 2008) and one without such a form is not looked up at all;
a name of both families reaches whichever address answers. Scripted servers
on 127.0.2.1 to .9 and ::1."""

import os
import unittest

import qavtest
import tls_certs
from etc_hosts import HostsEntries
from scripted_server import ScriptedServer

PAGE = b"<TITLE>Names</TITLE>Reached by name."
IDN_HOST = "127.0.2.1"
DUAL_HOST = "127.0.2.2"
# The raw UTF-8 of a name IDNA 2008 refuses (a snowman), entered as it is:
# a client that looked it up without converting it would find it.
REFUSED_NAME = "a\u2603b.test"
# dual.test has an address of each family: two sets of entries.
ENTRIES = [{"xn--bcher-kva.test": IDN_HOST, REFUSED_NAME: IDN_HOST, "dual.test": "::1"},
           {"dual.test": DUAL_HOST}]


@unittest.skipUnless(os.access("/etc/hosts", os.W_OK) or os.environ.get("CI") == "true",
                     "editing /etc/hosts needs root (scripts/test.sh runs as root)")
class NamesTest(unittest.TestCase):
    def setUp(self):
        for names in ENTRIES:
            hosts = HostsEntries(names)
            hosts.__enter__()
            self.addCleanup(hosts.__exit__)

    def test_an_international_name_is_looked_up_in_its_ascii_form(self):
        for name in ("b\u00fccher.test", "B\u00dcCHER.test", "b%C3%BCcher.test"):
            with self.subTest(name=name), ScriptedServer(IDN_HOST, script=[PAGE]) as srv:
                r = qavtest.run_qav(["-n", "-v", f"http://{name}:{srv.port}/idn.html"])
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"Reached by name.", r.out)
                self.assertIn(b"TCP: Parsed address as port %d, IP address %s\n"
                              % (srv.port, IDN_HOST.encode()), r.out)
                self.assertEqual(srv.wait_for_connections(1), [b"GET /idn.html\r\n"])

    def test_the_ascii_form_is_sent_in_host_and_sni_and_checked_in_the_certificate(self):
        names = []
        with tls_certs.Authority() as ca:
            context = tls_certs.server_context(ca.issue("xn--bcher-kva.test"))
            context.sni_callback = lambda sock, name, ctx: names.append(name)
            reply = b"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nReached by name."
            with ScriptedServer(IDN_HOST, script=[reply], tls=context) as srv:
                r = qavtest.run_qav(["-n", f"https://b\u00fccher.test:{srv.port}/"],
                                    env={"SSL_CERT_FILE": ca.cert})
                got = srv.wait_for_connections(1)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Reached by name.", r.out)
        self.assertEqual(names, ["xn--bcher-kva.test"])
        self.assertIn(b"\r\nHost: xn--bcher-kva.test:%d\r\n" % srv.port, got[0])

    def test_a_name_without_an_ascii_form_is_not_found_without_a_lookup(self):
        with ScriptedServer(IDN_HOST, script=[PAGE]) as srv:
            address = f"http://{REFUSED_NAME}:{srv.port}/x"
            r = qavtest.run_qav(["-n", "-v", address])
            self.assertEqual(r.status, 2, r)
            self.assertIn(f"HTTPAccess: Can't find internet node name `{REFUSED_NAME}'.\n"
                          .encode(), r.out)
            self.assertNotIn(b"Parsed address", r.out)
            self.assertIn(b"Cannot connect to information server.\n", r.err)
            self.assertEqual(srv.received, [])

    def test_a_name_of_both_families_reaches_the_address_that_answers(self):
        for host in (DUAL_HOST, "::1"):
            with self.subTest(listening=host), ScriptedServer(host, script=[PAGE]) as srv:
                r = qavtest.run_qav(["-n", f"gopher://dual.test:{srv.port}/0x"])
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"Reached by name.", r.out)
                self.assertEqual(srv.wait_for_connections(1), [b"x\r\n"])


if __name__ == "__main__":
    unittest.main()
