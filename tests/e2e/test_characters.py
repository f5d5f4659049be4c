"""Characters, not bytes: one table of documents (ASCII, Latin letters with
accents, wide CJK, combining marks, bytes that are not UTF-8, capitals,
centred and right-aligned styles, a plain text file) laid out at several
widths. In LC_ALL=C.UTF-8 every output line is valid UTF-8 without a control
and fits the width in columns; in the C locale the same table gives the
bytes it gave before qav counted columns, kept in fixtures_characters."""

import ctypes
import locale
import os
import unittest

import qavtest

WIDTHS = (30, 41, 57, 79, 132)
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures_characters")
# Set to write the C-locale fixtures from the binary under test: only with a
# build whose byte layout is the one to keep.
WRITE_FIXTURES = os.environ.get("QAV_WRITE_FIXTURES") == "1"

ASCII = ("hypertext browser document terminal anchor reference page style network line "
         "address server index the of").encode().split()
LATIN = ("café élève über naïve façade déjà garçon Ærø smørrebrød señor São Łódź crème "
         "brûlée Ångström").encode().split()
CJK = "日本語 文書 端末 参照 ページ 様式 網 行 住所 索引 の を 表示 漢字 かな".encode().split()
# Decomposed: a letter followed by a combining mark (U+0301, U+0308, U+0303).
COMBINING = ("e\u0301te\u0301 a\u0308pfel Zu\u0308rich cafe\u0301 man\u0303ana "
             "no\u0308el pin\u0303a e\u0301le\u0300ve").encode().split()


def words(vocabulary, n, start=0):
    """n words of the vocabulary (a list of bytes) from the start-th on."""
    return b" ".join(vocabulary[(start + k) % len(vocabulary)] for k in range(n))


def html(vocabulary, title=None, glue=b" "):
    """The same document in every vocabulary: every built-in style the HTML
    reaches, references among the words, a tab-separated literal block and a
    word too long for any line."""
    v = vocabulary
    anchored = glue.join(words(v, 8, k) + b' <A HREF="t%d.html">' % k + words(v, 1, k + 3) +
                         b"</A>" for k in range(8))
    head = b"<TITLE>" + title + b"</TITLE>\n" if title else b""
    return (head + b"<H1>" + words(v, 3) + b"</H1>\n<P>" + anchored + b"\n<H2>" + words(v, 4, 2) +
            b"</H2>\n<H3>" + words(v, 5, 1) + b"</H3>\n<UL><LI>" + words(v, 11, 4) + b"<LI>" +
            words(v, 14, 5) + b"</UL>\n<DL><DT>" + words(v, 1, 6) + b"<DD>" + words(v, 20, 7) +
            b"<DT>" + words(v, 3, 8) + b"<DD>" + words(v, 9, 9) + b"</DL>\n<ADDRESS>" +
            words(v, 4, 3) + b"</ADDRESS>\n<XMP>\n" + b"\t".join(words(v, 1, k) for k in range(5)) +
            b"\n   " + words(v, 40, 2) + b"\n</XMP>\n<P>" + glue.join(words(v, 1, k) for k in
                                                                       range(40)).replace(b" ", b"") +
            b"\n<P>" + words(v, 30, 1) + b"\n")


# Bytes that are not UTF-8 (each read as the ISO-8859-1 character of the
# byte): Latin-1 words, a sequence cut short, a surrogate, an overlong form.
# None is a byte 80-9F outside a valid sequence, whose C-locale layout is the
# business of the control marks, not of this table.
INVALID = [b"caf\xe9", b"\xe9t\xe9", b"\xe6\xa0", b"na\xefve", b"\xc3(", b"\xed\xbf\xbf",
           b"\xf0\xaf\xa0", b"\xc0\xaf", b"\xff\xfe", b"gar\xe7on"]

DOCUMENTS = {
    "ascii": html(ASCII, b"An ASCII document"),
    "latin": html(LATIN, "Café élève".encode()),
    "cjk": html(CJK, "日本語の文書".encode()),
    "cjk_unspaced": html(CJK, glue=b""),
    "combining": html(COMBINING, "Zu\u0308rich".encode()),
    "invalid": html(INVALID, b"caf\xe9 \xe6\xa0 \xff"),
    "mixed": html(ASCII[:4] + LATIN[:4] + CJK[:4] + COMBINING[:3],
                  ("A title of mixed text, Café, 日本語の文書 and a mark e\u0301, that is longer "
                   "than every width in the table, 日本語の文書の題名は長い").encode()),
}
PLAIN = (b"\t".join(CJK[:4]) + b"\n" + b" ".join(LATIN) + b" " + b" ".join(CJK) + b"\n" +
         b"".join(CJK) * 4 + b"\n")


def wcswidth(text):
    """Columns of the text by the C library's own rules in the locale the
    test runs in (C.UTF-8 below); -1 when a character is not printable."""
    libc = ctypes.CDLL(None)
    libc.wcswidth.restype = ctypes.c_int
    libc.wcswidth.argtypes = [ctypes.c_wchar_p, ctypes.c_size_t]
    return libc.wcswidth(text, len(text))


class Characters(qavtest.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.paths = {name: self.write(name + ".html", body) for name, body in DOCUMENTS.items()}
        self.paths["plain"] = self.write("plain.txt", PLAIN)

    def layout(self, name, width, locale_name):
        r = qavtest.run_qav(["-n", "-w%d" % width, self.paths[name]], env={"LC_ALL": locale_name})
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.err, b"")
        return r.out

    def test_c_locale_gives_the_bytes_of_the_byte_layout(self):
        for name in self.paths:
            outputs = b"".join(b"\0%d\0" % width + self.layout(name, width, "C")
                               for width in WIDTHS)
            fixture = os.path.join(FIXTURES, name + ".C")
            if WRITE_FIXTURES:
                os.makedirs(FIXTURES, exist_ok=True)
                with open(fixture, "wb") as f:
                    f.write(outputs)
            with open(fixture, "rb") as f:
                self.assertEqual(outputs, f.read(), name)

    def test_utf8_lines_are_valid_and_fit_the_width(self):
        previous = locale.setlocale(locale.LC_CTYPE)
        locale.setlocale(locale.LC_CTYPE, "C.UTF-8")
        self.addCleanup(locale.setlocale, locale.LC_CTYPE, previous)
        for name in self.paths:
            for width in WIDTHS:
                out = self.layout(name, width, "C.UTF-8")
                self.assertTrue(out, (name, width))
                for number, line in enumerate(out.split(b"\n")[:-1]):
                    where = (name, width, number, line)
                    text = line.decode("utf-8")  # strict: raises on a broken sequence
                    columns = wcswidth(text)
                    self.assertGreaterEqual(columns, 0, where)  # no control, no C1
                    self.assertLessEqual(columns, width, where)
                    if number == 0 and b"<TITLE>" in DOCUMENTS.get(name, b""):
                        # The title line ends at the last column.
                        self.assertEqual(columns, width, where)

    def test_utf8_columns_capitals_and_bytes_read_as_latin1(self):
        cases = [
            # (document, width, what a line holds)
            ("latin", 79, "CAFÉ ÉLÈVE ÜBER"),               # Heading1, centred capitals
            ("latin", 79, "  ÉLÈVE ÜBER NAÏVE FAÇADE DÉJÀ"),  # Heading3, capitals
            ("combining", 79, "E\u0301TE\u0301 A\u0308PFEL"),
            ("invalid", 79, "café été æ\u00a0 naïve Ã( í¿¿"),
            ("cjk", 79, "日本語 文書 端末"),
        ]
        for name, width, wanted in cases:
            out = self.layout(name, width, "C.UTF-8").decode()
            self.assertIn(wanted, out, (name, width))

    def test_utf8_alignment_and_cutting_count_columns(self):
        previous = locale.setlocale(locale.LC_CTYPE)
        locale.setlocale(locale.LC_CTYPE, "C.UTF-8")
        self.addCleanup(locale.setlocale, locale.LC_CTYPE, previous)
        vocabularies = {"latin": LATIN, "cjk": CJK, "combining": COMBINING, "cjk_unspaced": CJK}
        for name, vocabulary in vocabularies.items():
            heading = words(vocabulary, 3).decode().upper()
            address = words(vocabulary, 4, 3).decode()
            literal = "   " + vocabulary[2].decode()
            for width in WIDTHS:
                where = (name, width)
                lines = self.layout(name, width, "C.UTF-8").decode().split("\n")
                stripped = [line.strip() for line in lines]
                # Heading1 is centred in columns: (width - its columns) / 2
                # blanks before it.
                line = lines[stripped.index(heading)]
                self.assertEqual(len(line) - len(line.lstrip()),
                                 (width - wcswidth(heading)) // 2, where)
                # The address, a paragraph of one line (a line of another
                # paragraph may read the same), is right-aligned: it ends at
                # the last column.
                alone = [k for k in range(1, len(lines) - 1) if stripped[k] == address and
                         not stripped[k - 1] and not stripped[k + 1]]
                self.assertEqual(len(alone), 1, where)
                self.assertEqual(wcswidth(lines[alone[0]]), width, where)
                # The long literal line is cut at the margin: every piece but
                # the last fills the width, but for a column left over when
                # the next character is two columns wide and the blank
                # before it, which a line does not keep at its end.
                first = next(k for k in range(alone[0], len(lines))  # the literal follows
                             if lines[k].startswith(literal))
                pieces = lines[first:lines.index("", first)]
                self.assertGreater(len(pieces), 1, where)
                for piece in pieces[:-1]:
                    self.assertGreaterEqual(wcswidth(piece), width - 2, (where, piece))

    def test_utf8_control_characters_are_one_column_marks(self):
        controls = (b"<P>csi \xc2\x9b2J, lone \x9b2J, escape \x1b[31m, next line \xc2\x85, "
                    b"latin \x85, line separator \xe2\x80\xa8 end\n")
        path = self.write("controls.html", controls)
        r = qavtest.run_qav(["-n", path], env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(r.status, 0)
        self.assertEqual(r.out.decode().split("\n")[0], "csi ?2J, lone ?2J, escape ?[31m, "
                         "next line ?, latin ?, line separator ? end")


if __name__ == "__main__":
    unittest.main()
