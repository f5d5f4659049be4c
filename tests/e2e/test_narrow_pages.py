"""Pages narrower than the indentation of their styles: in a UTF-8 locale
every document still ends, in -n and in interactive mode, within bounds on
time, memory and file size, each line that has no room holding one
character, as the byte layout of the C locale lays it out. The title line
fits the page when the title holds tabs, and its page information never
names a line before the first."""

import ctypes
import locale
import os
import resource
import subprocess
import unittest

import qavtest

# Memory-bound runs need the program without sanitizers.
PLAIN_BINARY = os.environ.get("QAV_PLAIN_BINARY") or qavtest.BINARY
PROMPT = b"Quit, or Help: "

# A layout that never ends fills the memory (interactive mode keeps its
# lines) or the temporary file of -n in a few seconds: these bounds stop it
# long before, and a document of these sizes needs a small part of them.
MEMORY_LIMIT = 512 * 1024 * 1024
FILE_LIMIT = 32 * 1024 * 1024
TIME_LIMIT = 30

ASCII_DOCUMENTS = {
    # A glossary's definitions are indented 25 columns.
    "glossary": b"<DL><DT>term<DD>definition",
    "list": b"<UL><LI>first item<LI>second</UL>",
    "every style": b"<TITLE>Narrow</TITLE><H1>Head</H1><P>Some words here. <A HREF=x>link</A>"
                   b"<DL><DT>t<DD>d</DL><ADDRESS>at the end</ADDRESS>",
}
UTF8_DOCUMENT = "<P>café 日本 e\u0301té <DL><DT>terme<DD>définition 日本語</DL>".encode()


def bounded():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_LIMIT, FILE_LIMIT))


def run_bounded(args, locale_name, stdin=b""):
    """qav (without sanitizers) run to its end under the bounds; a run that
    outlasts the time bound is killed and fails the test."""
    try:
        proc = subprocess.run([PLAIN_BINARY] + args, input=stdin, capture_output=True,
                              env=qavtest.environment({"LC_ALL": locale_name}),
                              preexec_fn=bounded, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"qav {args} in {locale_name} did not end in {TIME_LIMIT} s")
    return proc


def wcswidth(text):
    libc = ctypes.CDLL(None)
    libc.wcswidth.restype = ctypes.c_int
    libc.wcswidth.argtypes = [ctypes.c_wchar_p, ctypes.c_size_t]
    return libc.wcswidth(text, len(text))


class NarrowPagesTest(qavtest.TempDirTestCase):
    def layouts(self, path, width, locale_name):
        """The -n output and the interactive first page of the document,
        each run checked to end well. (Interactive mode lays the whole
        document out before its first prompt, if it has one; the user quits
        at once.)"""
        outputs = []
        for mode, stdin in ((["-n"], b""), ([], b"q\n")):
            proc = run_bounded(mode + [f"-w{width}", path], locale_name, stdin)
            where = (path, width, locale_name, mode)
            self.assertEqual((proc.returncode, proc.stderr), (0, b""), where)
            outputs.append(proc.stdout)
        return outputs

    def test_ascii_documents_lay_out_as_in_the_byte_layout(self):
        for name, body in ASCII_DOCUMENTS.items():
            path = self.write(name.replace(" ", "_") + ".html", body)
            for width in (1, 2, 8, 20, 24):
                with self.subTest(name=name, width=width):
                    utf8 = self.layouts(path, width, "C.UTF-8")
                    self.assertEqual(utf8, self.layouts(path, width, "C"))
        # The glossary at -w20: the definition one character a line at its
        # indentation, after the blank line of the line that had no room.
        out, _ = self.layouts(self.write("g.html", ASCII_DOCUMENTS["glossary"]), 20, "C.UTF-8")
        self.assertEqual(out, b"\n  term\n" + b" " * 25 + b"\n" +
                         b"".join(b" " * 25 + bytes([c]) + b"\n" for c in b"definition") + b"\f")

    def test_multibyte_text_past_the_margin_is_one_character_a_line(self):
        previous = locale.setlocale(locale.LC_CTYPE)
        locale.setlocale(locale.LC_CTYPE, "C.UTF-8")
        self.addCleanup(locale.setlocale, locale.LC_CTYPE, previous)
        path = self.write("utf8.html", UTF8_DOCUMENT)
        for width in (1, 2, 3, 20, 30):
            outputs = self.layouts(path, width, "C.UTF-8")
            # -n shows every character of the document, in order.
            self.assertEqual("".join(outputs[0].decode().split()),
                             "café日本e\u0301tétermedéfinition日本語", width)
            for out in outputs:
                for line in out.decode().split("\n"):
                    text = line.lstrip(" ").rstrip("\f")
                    if not text or text.startswith("[End]") or PROMPT.decode() in text:
                        continue
                    if wcswidth(line.rstrip("\f")) <= width:
                        continue
                    # One character, with the mark that belongs to it.
                    self.assertEqual(len(text.rstrip("\u0301")), 1, (width, line))

    def test_title_line_with_tabs_fits_the_page(self):
        path = self.write("tabs.html", "<TITLE>A\ttitle\twith\ttabs</TITLE>\n<P>text")
        for locale_name in ("C", "C.UTF-8"):
            for width in (40, 79):
                with self.subTest(locale=locale_name, width=width):
                    r = qavtest.run_qav(["-n", f"-w{width}", path], env={"LC_ALL": locale_name})
                    self.assertEqual(r.status, 0, r)
                    title = r.out.split(b"\n")[0]
                    self.assertEqual(title, b" " * (width - 17) + b"A title with tabs", r.out)

    def test_page_information_at_the_smallest_heights(self):
        # A page of one line has no room for a text line under the title:
        # it shows none, and its title line says so by the line before the
        # page (0 at the top), never by a line before the first.
        path = self.write("long.html", "<TITLE>T</TITLE>" + "<P>para" * 5)
        r = qavtest.run_qav(["-p1", "-w40", path], stdin=b"\nt\nq\n")
        self.assertEqual(r.status, 0, r)
        more = b"<RETURN> for more, Quit, or Help: "
        self.assertEqual(r.out, more + b" " * 33 + b"T (1/5)\n" + b"Up, " + more +
                         b" " * 33 + b"T (0/5)\n" + more)
        # With two lines the same pages read the same.
        r = qavtest.run_qav(["-p2", "-w40", path], stdin=b"\nt\nq\n")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.endswith(b"T (1/5)\n" + b"Up, " + more + b" " * 33 +
                                       b"T (0/5)\n" + more), r.out)

if __name__ == "__main__":
    unittest.main()
