"""Today's HTTP against a real nginx on loopback: a clear-text nginx on
127.0.1.40 with gzip on (so its replies come compressed and chunked) and
two virtual hosts told apart by Host, names in /etc/hosts for the test's
run; and one with TLS on 127.0.1.41 that the clear-text one redirects to,
with a directory behind a Basic login that qav answers from ~/.netrc."""

import os
import re
import subprocess
import tempfile
import unittest

import qavtest
import tls_certs
from etc_hosts import HostsEntries
from nginx_server import NginxServer, require_tls_nginx

PLAIN, SECURE = "127.0.1.40", "127.0.1.41"
NAMES = {"one.qav-http.test": PLAIN, "two.qav-http.test": PLAIN}
PASSWORD = "nginx-word"


def big_page(paragraphs=3000):
    return ("<TITLE>Big page</TITLE>\n<H1>Big page</H1>\n" + "".join(
        f"<P>Paragraph {n} of the page, with <A HREF=\"p{n}.html\">a reference</A>.\n"
        for n in range(paragraphs))).encode()


def setUpModule():
    global CA, PLAIN_SERVER, TLS_SERVER, HOSTS, ENV, HOME
    require_tls_nginx()
    CA = tls_certs.Authority()
    TLS_SERVER = NginxServer(SECURE, tls=CA.issue(SECURE), extra="""
        location /private/ { auth_basic "qav"; auth_basic_user_file %s; }
""" % os.path.join(CA.dir, "htpasswd"))
    hashed = subprocess.run(["openssl", "passwd", "-5", PASSWORD], capture_output=True,
                            check=True, text=True).stdout.strip()
    with open(os.path.join(CA.dir, "htpasswd"), "w") as f:
        f.write(f"reader:{hashed}\n")
    TLS_SERVER.put("dir/page.html", big_page(20))
    TLS_SERVER.put("private/page.html", b"<TITLE>Private</TITLE><P>Behind the login.")
    TLS_SERVER.start()
    vhosts = "".join(f"""
    server {{
        listen {PLAIN}:{{port}};
        server_name {name};
        root {{dir}}/{name};
    }}""" for name in NAMES)
    PLAIN_SERVER = NginxServer(PLAIN, http="""
    gzip on;
    gzip_min_length 0;
    gzip_types text/plain;
""" + vhosts, extra=f"""
        location = /secure {{ return 301 https://{SECURE}:{TLS_SERVER.port}/dir/page.html; }}
""")
    PLAIN_SERVER.put("big.html", big_page())
    PLAIN_SERVER.put("notes.txt", b"first line\n    indented\n" * 500)
    for name in NAMES:
        PLAIN_SERVER.put(f"../{name}/index.html", f"<TITLE>{name}</TITLE><P>Site {name}.")
    PLAIN_SERVER.start()
    HOSTS = HostsEntries(NAMES)
    HOSTS.__enter__()
    HOME = tempfile.TemporaryDirectory()
    netrc = os.path.join(HOME.name, ".netrc")
    with open(netrc, "w") as f:
        f.write(f"machine {SECURE} login reader password {PASSWORD}\n")
    os.chmod(netrc, 0o600)
    ENV = {"QAV_HTTP": "1.1", "SSL_CERT_FILE": CA.cert, "HOME": HOME.name}


def tearDownModule():
    for name in ("HOSTS",):
        if name in globals():
            globals()[name].__exit__(None, None, None)
    for name in ("PLAIN_SERVER", "TLS_SERVER"):
        if name in globals():
            globals()[name].stop()
    for name in ("CA", "HOME"):
        if name in globals():
            globals()[name].cleanup()


def requests(server):
    """The request line and the bytes sent of each logged request."""
    return re.findall(r'"(GET [^"]*)" (\d+) (\d+)', server.access_log())


class NginxTodayTest(unittest.TestCase):
    def test_compressed_chunked_page_reads_as_the_local_file(self):
        for name, path in (("HTML", "big.html"), ("text", "notes.txt")):
            with self.subTest(name):
                served = qavtest.run_qav(["-n", "-p24", PLAIN_SERVER.address("/" + path)],
                                         env=ENV)
                local = qavtest.run_qav(["-n", "-p24", os.path.join(PLAIN_SERVER.htdocs, path)])
                self.assertEqual((served.status, served.err), (0, b""), served)
                self.assertEqual(served.out, local.out)
                line, status, sent = requests(PLAIN_SERVER)[-1]
                self.assertEqual((line, status), (f"GET /{path} HTTP/1.1", "200"))
                # Compressed on the way: far fewer bytes than the file.
                self.assertLess(int(sent),
                                os.path.getsize(os.path.join(PLAIN_SERVER.htdocs, path)) // 3)

    def test_virtual_hosts_told_apart_by_host(self):
        for name in NAMES:
            with self.subTest(name):
                r = qavtest.run_qav(["-n", f"http://{name}:{PLAIN_SERVER.port}/"], env=ENV)
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertIn(f"Site {name}.".encode(), r.out)

    def test_redirect_from_http_to_https(self):
        r = qavtest.run_qav(["-n", "-p24", PLAIN_SERVER.address("/secure")], env=ENV)
        page = qavtest.run_qav(["-n", "-p24", os.path.join(TLS_SERVER.htdocs, "dir/page.html")])
        self.assertEqual((r.status, r.err, r.out), (0, b"", page.out), r)
        self.assertEqual(requests(TLS_SERVER)[-1][:2], ("GET /dir/page.html HTTP/1.1", "200"))

    def test_basic_login_over_tls_from_netrc(self):
        r = qavtest.run_qav(["-n", TLS_SERVER.address("/private/page.html")], env=ENV)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"Behind the login.", r.out)
        self.assertEqual([status for _, status, _ in requests(TLS_SERVER)[-2:]], ["401", "200"])
        # Without the entry, the server's refusal stays: no second request.
        r = qavtest.run_qav(["-n", TLS_SERVER.address("/private/page.html")],
                            env=dict(ENV, HOME="/nonexistent"))
        self.assertEqual(r.status, 2, r)
        self.assertIn(b"~/.netrc has none for 127.0.1.41", r.out)
        self.assertEqual(requests(TLS_SERVER)[-1][1], "401")


if __name__ == "__main__":
    unittest.main()
