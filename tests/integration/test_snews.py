"""News over TLS with a login against a real INN (Debian's inn2): its reader
nnrpd on 127.0.0.220, port 563, TLS from the first byte, with a certificate
from a private authority made by the openssl command, and a user and
password that must be given before anything may be read; the login comes
from a test ~/.netrc (HOME set for qav). Also its clear port 119, where
qav must not send the password. Under CI a server that cannot be run fails
the tests."""

import os
import tempfile
import unittest

import inn_server
import qavtest
import tls_certs

ADDRESS = "127.0.0.220"
USER, PASSWORD = "qavreader", "pass-Wd.42"
IDENT = b"tls1@qav.test"
ARTICLE = (b"From: Poster <poster@qav.test>\r\nNewsgroups: local.secure\r\n"
           b"Subject: Over TLS\r\nMessage-ID: <" + IDENT + b">\r\n"
           b"Date: Mon, 1 Jan 2024 00:00:00 GMT\r\nPath: feeder\r\n\r\n"
           b"The body, read after a login.\r\n")


def setUpModule():
    global CA, SERVER
    reason = inn_server.available() or tls_certs.available()
    if reason:
        if os.environ.get("CI") == "true":
            raise RuntimeError(f"news server over TLS needed under CI: {reason}")
        raise unittest.SkipTest(reason)
    CA = tls_certs.Authority()
    SERVER = inn_server.InnServer(ADDRESS, ["local.secure"], [(IDENT, ARTICLE)],
                                  tls=CA.issue(ADDRESS), users={USER: PASSWORD})
    SERVER.__enter__()


def tearDownModule():
    if "SERVER" in globals():
        SERVER.stop()
    if "CA" in globals():
        CA.cleanup()


class SnewsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.netrc(PASSWORD)

    def netrc(self, password, mode=0o600):
        path = os.path.join(self.home.name, ".netrc")
        with open(path, "w") as f:
            f.write(f"machine other.test login x password y\n"
                    f"machine {ADDRESS}\n    login {USER}\n    password {password}\n")
        os.chmod(path, mode)

    def run_qav(self, args, stdin=b"", **env):
        return qavtest.run_qav(args, stdin=stdin, env=dict(
            {"NNTPSERVER": ADDRESS, "SSL_CERT_FILE": CA.cert, "HOME": self.home.name}, **env))

    def test_group_list_and_article_after_a_login(self):
        r = self.run_qav(["-p200", "snews:*"], stdin=b"LIST\nQUIT\n")
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"local.secure 0000000001 0000000001 y[", r.out)
        self.assertIn(b"snews:local.secure", r.out)  # the group's link stays on TLS
        r = self.run_qav(["-n", "snews:" + IDENT.decode()])
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"The body, read after a login.\n", r.out)
        self.assertNotIn(PASSWORD.encode(), r.out)
        # The host named in the address, over TLS on port 563 as well.
        r = self.run_qav(["-n", f"snews://{ADDRESS}/local.secure"], NNTPSERVER="unused.invalid")
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b'"Over TLS" - Poster', r.out)

    def test_password_is_never_traced(self):
        r = self.run_qav(["-n", "-v", "snews:local.secure"])
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"NNTP command sent: AUTHINFO USER " + USER.encode(), r.out)
        self.assertIn(b"NNTP command sent: AUTHINFO PASS (not shown)", r.out)
        self.assertIn(b'"Over TLS" - Poster', r.out)
        self.assertNotIn(PASSWORD.encode(), r.out + r.err)

    def test_wrong_password_is_refused_and_said(self):
        self.netrc("not-" + PASSWORD)
        r = self.run_qav(["-n", "snews:local.secure"])
        # The page that tells why the news could not be read: status 2.
        self.assertEqual((r.status, r.err), (2, b""), r)
        self.assertIn(b"The news host refused the login of " + USER.encode() + b": 481", r.out)
        self.assertIn(b"Sorry, could not load requested news.", r.out)
        self.assertNotIn(b"Over TLS", r.out)

    def test_netrc_others_may_read_is_not_used(self):
        self.netrc(PASSWORD, 0o644)
        r = self.run_qav(["-n", "snews:local.secure"])
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"~/.netrc may be read by group or others "
                                b"(chmod 600 ~/.netrc); not used.\n")
        self.assertIn(b"The news host asks for a login; ~/.netrc may be read", r.out)
        self.assertNotIn(b"Over TLS", r.out)

    def test_login_is_not_sent_in_clear(self):
        r = self.run_qav(["-n", "-v", "news:local.secure"])
        self.assertEqual(r.status, 2, r)
        self.assertIn(b"The news host asks for a login, which qav sends only over TLS", r.out)
        self.assertNotIn(b"AUTHINFO", r.out)
        self.assertNotIn(PASSWORD.encode(), r.out + r.err)

    def test_certificate_from_an_unknown_authority_is_refused(self):
        stranger = tls_certs.Authority("stranger")
        self.addCleanup(stranger.cleanup)
        r = self.run_qav(["-n", "snews:local.secure"], SSL_CERT_FILE=stranger.cert)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Secure connection to 127.0.0.220 refused: "
                                b"unable to get local issuer certificate\n")
        self.assertIn(b"\nQAV: Can't access `snews:local.secure'\n", r.out)


if __name__ == "__main__":
    unittest.main()
