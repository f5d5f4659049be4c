"""Documents in the charsets of today's pages, from the command line in the C
and the C.UTF-8 locale: each is read in the charset its META names (EUC-KR,
KOI8-R, Shift_JIS, windows-1252, an ISO-8859-1 label read as windows-1252)
and shown in UTF-8, by columns in C.UTF-8 and byte by byte in C, its
references in UTF-8 too; a META past the first 1,024 bytes changes nothing.
Over https the transport's charset beats the META, and a META that comes a
moment after the first bytes still counts. Scripted TLS servers listen on
127.0.5.1 and 127.0.5.2."""

import ssl
import threading
import unicodedata
import unittest

import qavtest
import tls_certs
from scripted_server import ScriptedServer

LOCALES = ("C", "C.UTF-8")


def meta(charset):
    return b'<meta http-equiv="Content-Type" content="text/html; charset=%s">' % charset


JAPANESE = b"\x93\xfa\x96\x7b\x8c\xea\x82\xcc"  # 日本語の, in Shift_JIS

# (file, bytes, text it must show in UTF-8). Each line is short enough for
# the C locale's byte layout, which may cut a character at the margin.
DOCUMENTS = [
    ("euc-kr.html",
     b"<html><head>" + meta(b"EUC-KR") + b"<title>\xc7\xd1\xb1\xb9\xbe\xee</title></head>"
     b"<body><p>\xbe\xc6\xc6\xc4\xc4\xa1 \xbc\xba\xb4\xc9\xc7\xe2\xbb\xf3</p>",
     ["한국어", "아파치 성능향상"]),
    ("koi8-r.html",
     b"<meta charset=koi8-r><p>\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2!",
     ["Привет, мир!"]),
    ("shift_jis.html",
     b'<head><meta charset="Shift_JIS"></head><p>' + JAPANESE * 3, ["日本語の" * 3]),
    ("windows-1252.html",
     b"<meta charset=windows-1252><p>\x93Curly\x94 \x91quotes\x92 \x96 \x80 5",
     ["“Curly” ‘quotes’ – € 5"]),
    ("latin1-label.html",
     b"<html><head>" + meta(b"ISO-8859-1") + b"</head><p>\x93caf\xe9\x94 &eacute;&#x4E2D;",
     ["“café” é中"]),
]


def columns(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


class LocalDocuments(qavtest.TempDirTestCase):

    def layout(self, path, locale, width=79):
        r = qavtest.run_qav(["-n", "-w%d" % width, path], env={"LC_ALL": locale})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.err, b"")
        return r.out

    def test_each_charset_is_shown_in_utf8_in_both_locales(self):
        for name, body, texts in DOCUMENTS:
            path = self.write(name, body)
            for locale in LOCALES:
                out = self.layout(path, locale)
                shown = out.decode("utf-8")  # strict: one encoding, no stray byte
                joined = "".join(line.strip() for line in shown.split("\n"))
                for text in texts:
                    self.assertIn(text.replace(" ", ""), joined.replace(" ", ""),
                                  (name, locale, out))

    def test_utf8_locale_lays_the_converted_text_out_by_columns(self):
        # 64 columns of Japanese, no blank in them.
        path = self.write("long.html", b'<meta charset="Shift_JIS"><p>' + JAPANESE * 8)
        for width in (20, 31, 40):
            lines = self.layout(path, "C.UTF-8", width).decode("utf-8").split("\n")
            for line in lines:
                self.assertLessEqual(columns(line), width, (width, line))
            self.assertEqual("".join(line.strip() for line in lines), "日本語の" * 8)

    def test_a_meta_past_the_first_1024_bytes_changes_nothing(self):
        text = b"<p>caf\xe9 \xf0\xd2\xc9 &eacute;"
        padding = b"<!-- " + b"x" * 1024 + b" -->"
        late = self.write("late.html", padding + b"<meta charset=koi8-r>" + text)
        none = self.write("none.html", padding + text)
        for locale in LOCALES:
            self.assertEqual(self.layout(late, locale), self.layout(none, locale), locale)


def setUpModule():
    global CA
    CA = tls_certs.module_authority()


def tearDownModule():
    if "CA" in globals():
        CA.cleanup()


def tls_server(host, script):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*CA.issue(host))
    return ScriptedServer(host, script=script, tls=ctx)


def head(content_type):
    return b"HTTP/1.1 200 OK\r\nContent-Type: " + content_type + b"\r\n\r\n"


class OverHttps(unittest.TestCase):

    def fetch(self, srv, path):
        r = qavtest.run_qav(["-n", srv.address(path)],
                            env={"SSL_CERT_FILE": CA.cert, "LC_ALL": "C.UTF-8"})
        self.assertEqual(r.status, 0, r)
        return r.out.decode("utf-8")

    def test_the_transports_charset_beats_the_meta(self):
        body = meta(b"windows-1252") + b"<p>\xf0\xd2\xc9\xd7\xc5\xd4"
        with tls_server("127.0.5.1", [head(b"text/html; charset=KOI8-R") + body]) as srv:
            self.assertIn("Привет", self.fetch(srv, "/koi8.html"))

    def test_a_meta_a_moment_after_the_first_bytes_counts(self):
        later = threading.Event()
        timer = threading.Timer(0.2, later.set)
        timer.start()
        self.addCleanup(timer.cancel)
        script = [head(b"text/html") + b"<html><head>", later,
                  b"<meta charset=koi8-r></head><p>\xf0\xd2\xc9\xd7\xc5\xd4"]
        with tls_server("127.0.5.2", script) as srv:
            self.assertIn("Привет", self.fetch(srv, "/late-meta.html"))


if __name__ == "__main__":
    unittest.main()
