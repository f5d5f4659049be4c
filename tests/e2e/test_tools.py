"""The reader's tools in a real terminal (tmux): finding a text in the page,
saving the page's text and the document's source, viewing the source, and
the bookmarks. Files are saved in a directory of the test's own, which is
also HOME."""

import os
import re
import stat

from qavtest import TempDirTestCase, run_qav
from tmux_qav import TmuxCase

WRAPPED = "(The search went on from the top of the document.)"


def numbered_lines(count, marked):
    """count lines of plain text, each naming its number; the lines in
    `marked` hold the word looked for, written in another case each time."""
    spellings = ["Coffee", "COFFEE", "coffee", "cOfFeE"]
    lines = []
    for n in range(1, count + 1):
        word = f" with {spellings[n % 4]} in it" if n in marked else ""
        lines.append(f"line {n:03d}{word}")
    return "\n".join(lines) + "\n"


class FindTest(TmuxCase):
    def test_find_forward_repeat_and_wrap(self):
        # Preformatted lines, and a reference, so that the last page leaves
        # something to do.
        lines = numbered_lines(100, {10, 50, 90})
        path = self.write("lines.html", f"<TITLE>Lines</TITLE><PRE>{lines}</PRE>"
                          "<A HREF=x.html>the end</A>")
        self.start([path])
        self.wait_for("the first page", lambda rows: rows[2] == "line 001")

        # From the page shown on: the page begins at the line found, the
        # case of the letters aside.
        self.type("/coffee")
        self.wait_for("line 10 at the top", lambda rows: rows[1].startswith("line 010 with"))
        # "/" alone: the same text again, from the line after it.
        self.type("/")
        self.wait_for("line 50 at the top", lambda rows: rows[1].startswith("line 050 with"))
        self.type("/")
        # The last page is a full one: line 90 stands on it, lower down.
        rows = self.wait_for("line 90 on the last page",
                             lambda rows: rows[1].startswith("line 0") and
                             any(r.startswith("line 090 with") for r in rows[2:]))
        self.assertNotIn(WRAPPED, "\n".join(rows))
        # Once more: round from the end to the top, with a line saying so.
        self.type("/")
        rows = self.wait_for("line 10 again after going round",
                             lambda rows: WRAPPED in "\n".join(rows) and
                             any(r.startswith("line 010 with") for r in rows))
        # A text found nowhere leaves the page as it is.
        self.type("/tea")
        self.wait_for_text("`tea' is not in this document.")
        self.quit()

    def test_slash_on_a_searchable_document_finds_in_the_page(self):
        body = "".join(f"<P>Paragraph {n}{' about tea' if n == 30 else ''}.\n"
                       for n in range(1, 41))
        path = self.write("index.html", "<TITLE>An index</TITLE><ISINDEX>" + body)
        self.start([path])
        self.wait_for("the first page", lambda rows: "An index" in rows[0])
        self.type("/TEA")
        rows = self.wait_for("the paragraph about tea",
                             lambda rows: any("Paragraph 30 about tea" in r for r in rows))
        # Not taken as keywords: no search of the index was made.
        self.assertNotIn("?", "\n".join(rows))
        self.assertNotIn("Can't access", "\n".join(rows))
        self.quit()


class SaveTest(TmuxCase):
    PAGE = ("<TITLE>Saved page</TITLE><H1>A heading</H1>"
            "<P>" + " ".join(f"word{n}" for n in range(400)) + "\n<P><A HREF=x.html>A link</A>.\n")

    def test_save_the_text_as_laid_out_and_ask_before_writing_over(self):
        page = self.write("docs/page.html", self.PAGE)
        out = os.path.join(self.home, "out")
        os.makedirs(out)
        self.start([page], cwd=out, umask=0o027)
        self.wait_for("the first page", lambda rows: "Saved page" in rows[0])
        self.type("save page.txt")
        self.wait_for_text("Saved the text to `page.txt'.")
        # The text as qav -n lays it out at this width, without its title
        # line and its form feed.
        laid_out = run_qav(["-n", "-w79", page]).out
        self.assertTrue(laid_out.endswith(b"\f"))
        expected = laid_out[laid_out.index(b"\n") + 1:-1]
        self.assertEqual(self.read("out/page.txt"), expected)
        self.assertNotIn(b"\f", expected)
        # Made with mode 0644 less the umask (027).
        mode = stat.S_IMODE(os.stat(os.path.join(out, "page.txt")).st_mode)
        self.assertEqual(mode, 0o640)

        # An existing file is written over only when the user says so.
        self.write("out/old.txt", "keep me\n")
        self.type("save old.txt")
        self.wait_for_text("File `old.txt' exists. Write over it (y/n)?", prompt="(y/n)?")
        self.type("n")
        self.wait_for_text("Not saved: `old.txt' is left as it was.")
        self.assertEqual(self.read("out/old.txt"), b"keep me\n")
        self.type("save")
        self.wait_for_text("to file:", prompt="to file:")
        self.type("old.txt")
        self.wait_for_text("Write over it (y/n)?", prompt="(y/n)?")
        self.type("y")
        self.wait_for_text("Saved the text to `old.txt'.")
        self.assertEqual(self.read("out/old.txt"), expected)
        self.quit()

    def test_save_the_source_with_its_name_from_the_address(self):
        page = self.write("docs/page.html", self.PAGE)
        out = os.path.join(self.home, "out")
        os.makedirs(out)
        self.start([page], cwd=out)
        self.wait_for("the first page", lambda rows: "Saved page" in rows[0])
        self.type("download")
        self.wait_for_text("(RETURN: page.html):", prompt="page.html):")
        self.type("")
        size = len(self.PAGE)
        self.wait_for_text(f"Saved the source ({size} bytes) to `page.html'.")
        self.assertEqual(self.read("out/page.html"), self.PAGE.encode())
        # Again: the file is there, and is not written over.
        self.write("out/page.html", "mine\n")
        self.type("d")
        self.wait_for_text("(RETURN: page.html):", prompt="page.html):")
        self.type("")
        self.wait_for_text("Write over it (y/n)?", prompt="(y/n)?")
        self.type("no")
        self.wait_for_text("Not saved: `page.html' is left as it was.")
        self.assertEqual(self.read("out/page.html"), b"mine\n")
        # A name given with the command.
        self.type("download ~/copy.html")
        self.wait_for_text(f"Saved the source ({size} bytes) to `{self.home}/copy.html'.")
        self.assertEqual(self.read("copy.html"), self.PAGE.encode())
        self.quit()


class SourceTest(TmuxCase):
    def test_view_source_is_a_document_in_the_history(self):
        page = self.write("page.html", "<TITLE>Sourced</TITLE>\n<P>Some <B>bold</B> text, <A HREF=x>a link</A>.\n")
        self.start([page])
        self.wait_for("the first page", lambda rows: "Sourced" in rows[0])
        self.type("view")
        rows = self.wait_for("the source", lambda rows: "Source of Sourced" in rows[0])
        self.assertEqual(rows[2], "<TITLE>Sourced</TITLE>")
        self.assertEqual(rows[3], "<P>Some <B>bold</B> text, <A HREF=x>a link</A>.")
        self.type("recall")
        self.wait_for_text("R  1)   Sourced\nR  2)   Source of Sourced\n")
        self.type("recall 1")
        self.wait_for("the page again", lambda rows: rows[0].strip() == "Sourced" and
                      "Some bold text, a link[1]." in "\n".join(rows))
        self.type("recall 2")
        self.wait_for("the source again", lambda rows: "Source of Sourced" in rows[0])
        self.quit()


class BookmarksTest(TmuxCase):
    def test_add_and_open_bookmarks(self):
        page = self.write("page.html", "<TITLE>Fish &amp; &lt;chips&gt; \"here\"</TITLE><P>The page, <A HREF=x>a link</A>.\n")
        self.start([page])
        self.wait_for("the first page", lambda rows: "Fish" in rows[0])
        self.type("marks")
        self.wait_for_text("You have no bookmarks yet")
        self.type("add")
        self.wait_for_text("Added `file://")
        self.type("a")
        self.wait_for_text("is in your bookmarks already.")
        marks = self.read(".qav/bookmarks.html").decode()
        self.assertEqual(marks.count("<LI>"), 1)
        self.assertIn(">Fish &amp; &lt;chips&gt; \"here\"</A>", marks)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.home, ".qav")).st_mode), 0o700)
        # Opened as any document: its reference leads to the page.
        self.type("marks")
        rows = self.wait_for("the bookmarks", lambda rows: "Bookmarks" in rows[0] and
                             any('Fish & <chips> "here"[1]' in r for r in rows))
        self.type("1")
        self.wait_for("the page from its bookmark", lambda rows: "Fish" in rows[0] and
                      "The page, a link[1]." in "\n".join(rows))
        self.quit()

    def test_an_address_with_ampersands_and_quotes_comes_back_whole(self):
        page = self.write('odd&copy;"name"<x>.html',
                          "<TITLE>Odd name</TITLE><P>Found again, <A HREF=x>a link</A>.\n")
        self.start([page])
        self.wait_for("the page", lambda rows: "Odd name" in rows[0])
        self.type("add")
        self.wait_for_text("Added `file://")
        self.assertIn('odd&amp;copy;&quot;name&quot;&lt;x&gt;.html">Odd name</A>',
                      self.read(".qav/bookmarks.html").decode())
        self.type("marks")
        self.wait_for("the bookmarks", lambda rows: any("Odd name[1]" in r for r in rows))
        self.type("1")
        self.wait_for("the page from its bookmark",
                      lambda rows: "Found again, a link[1]." in "\n".join(rows))
        self.quit()

    def test_bookmarks_file_named_by_the_environment(self):
        page = self.write("page.html", "<TITLE>Named</TITLE><P>Text, <A HREF=x>a link</A>.\n")
        self.start([page], env={"QAV_BOOKMARKS": "marks/mine.html"},
                   cwd=os.path.join(self.home))
        os.makedirs(os.path.join(self.home, "marks"))
        self.wait_for("the first page", lambda rows: "Named" in rows[0])
        self.type("add")
        self.wait_for_text("Added `file://")
        self.assertIn(">Named</A>", self.read("marks/mine.html").decode())
        self.assertFalse(os.path.exists(os.path.join(self.home, ".qav")))
        self.quit()



PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256))


class ForeignTest(TmuxCase):
    """A document that is not text: saved, or handed to the program of a
    mailcap entry in HOME."""

    def page_with_picture(self):
        self.write("docs/picture.png", PNG)
        return self.write("docs/page.html", "<TITLE>Pictures</TITLE>"
                          "<P><A HREF=picture.png>The picture</A>.\n")

    def open_picture(self, **start):
        self.start([self.page_with_picture()], **start)
        self.wait_for("the page", lambda rows: "Pictures" in rows[0])
        self.type("1")
        self.wait_for_text(f"picture.png' is of type image/png, {len(PNG)} bytes: it is not text.",
                           prompt="(RETURN)?")

    def test_save_a_picture_under_the_name_from_its_address(self):
        out = os.path.join(self.home, "out")
        os.makedirs(out)
        self.open_picture(cwd=out)
        self.wait_for_text("Save it (S), or leave it (RETURN)?", prompt="(RETURN)?")
        self.type("s")
        self.wait_for_text("Save it to file (RETURN: picture.png):", prompt="picture.png):")
        self.type("")
        self.wait_for_text(f"Saved the document ({len(PNG)} bytes) to `picture.png'.")
        self.assertEqual(self.read("out/picture.png"), PNG)
        # The page stays the current document.
        self.type("1")
        self.wait_for_text("(RETURN)?", prompt="(RETURN)?")
        self.type("")
        self.wait_for_text("The document is left unsaved.")
        self.quit()

    def test_an_entry_with_copiousoutput_shows_its_output_as_a_document(self):
        self.write(".mailcap", "image/png; od -An -c %s | head -n 2; copiousoutput\n")
        self.open_picture()
        self.wait_for_text("open it with `od -An -c %s | head -n 2' (O)", prompt="(RETURN)?")
        self.type("o")
        rows = self.wait_for("the program's output", lambda rows: any(
            r.split() == ["211", "P", "N", "G", "\\r", "\\n", "032", "\\n", "\\0", "\\0", "\\0",
                          "\\r", "I", "H", "D", "R"] for r in rows))
        self.assertRegex(rows[-1], r"^Back, ")
        self.type("back")
        self.wait_for("the page again", lambda rows: "Pictures" in rows[0])
        self.quit()

    def test_an_entry_that_needs_the_terminal_gets_it_and_gives_it_back(self):
        self.write(".mailcap", "image/png; test -s %s && printf 'Viewer of %t here, type OK: '\\; read answer\\; "
                   "echo \"$answer\" >\"$HOME/answer\"; needsterminal\n")
        self.open_picture()
        self.type("o")
        self.wait_for_text("Viewer of image/png here, type OK:", prompt="type OK:")
        self.type("OK")
        # The page drawn again, and the line editor reading commands.
        self.wait_for("the page again", lambda rows: "Pictures" in rows[0])
        self.assertEqual(self.read("answer"), b"OK\n")
        self.type("1")
        self.wait_for_text("(RETURN)?", prompt="(RETURN)?")
        self.type("")
        self.quit()


class ForeignPipedTest(TempDirTestCase):
    """The same without a terminal: commands piped in, the output read whole."""

    def test_mailcap_commands_never_read_the_name_or_address(self):
        # A name with a semicolon, a command substitution and a quote, in
        # the file's name and so in its address.
        hostile = "a;b$(touch PWNED)'c`touch PWNED2`.png"
        docs = os.path.join(self.dir, "docs")
        os.makedirs(docs)
        with open(os.path.join(docs, hostile), "wb") as f:
            f.write(PNG)
        page = self.write("docs/page.html", "<TITLE>Odd</TITLE><P><A HREF=\"" +
                          hostile + "\">odd</A>\n")
        tmp = os.path.join(self.dir, "tmp")
        os.makedirs(tmp)
        for command in ["od -An -c %s", "od -An -c '%s'", 'od -An -c "%s"', "od -An -c"]:
            with self.subTest(command=command):
                self.write(".mailcap", f"image/*; {command} | head -n 1; copiousoutput\n")
                r = run_qav([page], stdin="1\no\nq\n", cwd=docs,
                            env={"HOME": self.dir, "TMPDIR": tmp})
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"211   P   N   G", r.out)
                self.assertEqual(sorted(os.listdir(docs)), sorted([hostile, "page.html"]))
                self.assertEqual(os.listdir(self.dir + "/tmp"), [])  # the copy is gone

    def test_without_a_terminal_or_with_n(self):
        path = self.write("picture.png", PNG)
        r = run_qav(["-n", path])
        self.assertEqual(r.status, 2)
        self.assertEqual(r.err, b"Not shown: the document is of type image/png, not text.\n")
        self.assertIn(b"Can't access `file://", r.out)
        # Interactively as the first document: saved, and nothing else to show.
        out = os.path.join(self.dir, "out")
        os.makedirs(out)
        r = run_qav([path], stdin="s\nsaved.png\n", cwd=out)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Saved the document", r.out)
        with open(os.path.join(out, "saved.png"), "rb") as f:
            self.assertEqual(f.read(), PNG)



class EmphasisTest(TmuxCase):
    """The screen's attributes as tmux keeps them (capture-pane -e): SGR
    sequences before the cells that carry them."""

    PAGE = ("<TITLE>Emphasis</TITLE><H2>A heading</H2>"
            "<P>Some <B>bold</B>, <EM>emphasised <STRONG>both</STRONG></EM>, <U>under</U> "
            "and <A HREF=x.html>a link</A>; \x1b[5mblink\x1b[0m from the document.\n")

    def start_on_page(self, env=None):
        self.start([self.write("page.html", self.PAGE)], env=env)
        return self.wait_for("the page", lambda rows: "Emphasis" in rows[0], attributes=True)

    def test_headings_emphasis_and_marks_on_a_terminal_that_shows_them(self):
        rows = self.start_on_page()
        screen = "\n".join(rows)
        self.assertIn("\x1b[1mA heading", screen)
        self.assertIn("\x1b[1mbold\x1b[0m", screen)
        self.assertIn("\x1b[4memphasised ", screen)
        self.assertRegex(screen, r"\x1b\[1m(\x1b\[4m)?both")
        self.assertIn("\x1b[4munder\x1b[0m", screen)
        self.assertIn("a link\x1b[7m[1]\x1b[0m", screen)
        # The document's escape is shown as marks, never obeyed.
        self.assertNotIn("\x1b[5m", screen)
        self.assertIn("?[5mblink?[0m", screen)
        # The next page drawn (here the same one, again) keeps them, and
        # nothing is left set after the page: the prompt is plain.
        self.type("top")
        rows = self.wait_for("the page again", lambda rows: "Emphasis" in rows[0],
                             attributes=True)
        self.assertIn("\x1b[1mbold\x1b[0m", "\n".join(rows))
        prompt = [r for r in rows if "or Help:" in r][-1]
        self.assertNotIn("\x1b[", prompt)
        self.quit()

    def plain_page(self, env):
        rows = self.start_on_page(env=env)
        self.assertNotIn("\x1b[", "\n".join(rows))
        self.assertIn("   Some bold, emphasised both, under and a link[1];", "\n".join(rows))
        self.quit()

    def test_none_with_no_color(self):
        self.plain_page({"NO_COLOR": "1"})

    def test_none_on_a_dumb_terminal(self):
        self.plain_page({"TERM": "dumb"})



class FirstAddressTest(TempDirTestCase):
    def test_a_file_in_the_current_directory_is_named_when_its_load_fails(self):
        self.write("docs/page.html", "<TITLE>Here</TITLE><P>Text.\n")
        docs = os.path.join(self.dir, "docs")
        for name, full in [("page.html", "page.html"), ("./page.html", "page.html"),
                           ("../docs/page.html", "page.html")]:
            with self.subTest(name=name):
                for args in (["-n", name], [name]):
                    r = run_qav(args, cwd=docs)
                    self.assertEqual(r.status, 2, r)
                    # The address is composed as ever: against the root.
                    self.assertIn(b"\nQAV: Can't access `file://", r.out)
                    self.assertTrue(r.out.endswith(
                        f"\nQAV: A file `{name}' is in the current directory: "
                        f"{docs}/{full} opens it.\n".encode()), r.out)
        # No such line for a name that is no file here, or has a scheme.
        for args in (["-n", "missing.html"], ["-n", "file:page.html"]):
            r = run_qav(args, cwd=docs)
            self.assertEqual(r.status, 2, r)
            self.assertNotIn(b"current directory", r.out)
        r = run_qav(["-n", f"{docs}/page.html"], cwd=docs)
        self.assertEqual(r.status, 0, r)


if __name__ == "__main__":
    import unittest
    unittest.main()
