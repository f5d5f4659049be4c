"""The command interpreter as a user meets it: command lines piped into qav
over a set of linked local documents (fixtures_browse/), with what qav writes
to standard output compared exactly, one command at a time."""

import glob
import os
import re
import shutil
import unittest

from qavtest import SOURCE_DIR, TempDirTestCase, host_name, run_qav

FIXTURES = os.path.join(SOURCE_DIR, "tests", "e2e", "fixtures_browse")
PROMPT_END = "or Help: "
BAD = "Bad command, for list of commands type help.\n"
# The help lines of the commands for the page, its source and the bookmarks,
# offered for every document read from a file.
TOOLS = (
    "  /<text>         Find the text further on in this document (/ alone: again).\n"
    "  Save <file>     Save the text of this document, as shown, to a file.\n"
    "  Download [file] Save the source of this document to a file.\n"
    "  View            Show the source of this document.\n"
    "  Add             Add this document to your bookmarks.\n"
    "  Marks           Show your bookmarks.\n")


def steps(out):
    """Cuts the output at the prompts: a list of (output, prompt) pairs, the
    first output being what start-up wrote, each later one what the command
    typed at the prompt before wrote. The last pair has the output after the
    last prompt and no prompt."""
    text = out.decode("latin-1")
    chunks = text.split(PROMPT_END)
    pairs = []
    for chunk in chunks[:-1]:
        cut = chunk.rfind("\n") + 1
        pairs.append((chunk[:cut], chunk[cut:] + PROMPT_END))
    pairs.append((chunks[-1], None))
    return pairs


def title_line(title, info=""):
    width = 79 - len(info)
    return title[:width].rjust(width) + info + "\n"


class BrowseCase(TempDirTestCase):
    """Copies the fixtures into a temporary directory, so that a test can add
    documents beside them (such as the result of a search)."""

    def setUp(self):
        super().setUp()
        self.docs = os.path.join(self.dir, "docs")
        shutil.copytree(FIXTURES, self.docs)

    def addr(self, name):
        return f"file://{host_name()}{self.docs}/{name}"

    def browse(self, start, commands, args=()):
        result = run_qav(list(args) + [os.path.join(self.docs, start)], stdin=commands)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.err, b"", result)
        return steps(result.out)

    def cant_access(self, name):
        path = f"{self.docs}/{name}"
        return f"Can't open `{path}', errno=2\n\nQAV: Can't access `{self.addr(name)}'\n"


class PromptTest(BrowseCase):
    def test_prompt_pieces(self):
        cases = [
            # (start, commands, the prompt after the last of them)
            ("start.html", "", "1-7, Quit, or Help: "),
            ("single.html", "", "1, Quit, or Help: "),
            ("search6.html", "", "K <keywords>, 1-6, Quit, or Help: "),
            # one page, five references, a first link followed
            ("start.html", "1\n", "1-5, Back, Quit, or Help: "),
            # a searchable document with 12 references and pages below
            ("start.html", "6\n", "K <keywords>, 1-12, Back, <RETURN> for more, Quit, or Help: "),
            # ... and with a page above too: every piece adds up to 49
            ("start.html", "6\n\n", "K <keywords>, 1-12, Back, Up, <RETURN> for more, or Help: "),
            # a document without references once a link was followed
            ("start.html", "5\n", "Back, Quit, or Help: "),
        ]
        for start, commands, prompt in cases:
            with self.subTest(start=start, commands=commands):
                pairs = self.browse(start, commands)
                self.assertEqual(len(pairs), commands.count("\n") + 2)
                self.assertEqual(pairs[-2][1], prompt)

    def test_nothing_left_to_do_ends_before_any_prompt(self):
        result = run_qav([os.path.join(self.docs, "plain.html")], stdin="l\n")
        self.assertEqual(result.status, 0, result)
        self.assertNotIn(PROMPT_END.encode(), result.out)
        self.assertIn(b"Nothing to follow", result.out)
        # the whole first page (23 lines without a title), then one newline
        self.assertEqual(result.out.count(b"\n"), 24, result.out)
        self.assertTrue(result.out.endswith(b"\n\n"), result.out[-40:])

    def test_end_of_input_ends_like_quit_without_repeating(self):
        # A last line without its newline is still read; "l" alone is then no
        # complete prefix, while the whole word "list" is.
        for commands, listings, bad in [("", 0, 0), ("l\n", 1, 0), ("list", 1, 0), ("l", 0, 1)]:
            with self.subTest(commands=commands):
                result = run_qav([os.path.join(self.docs, "start.html")], stdin=commands)
                self.assertEqual(result.status, 0, result)
                text = result.out.decode()
                self.assertEqual(text.count("References from this document"), listings)
                self.assertEqual(text.count(BAD), bad)
                self.assertTrue(text.endswith(PROMPT_END), text[-60:])


class CommandWordTest(BrowseCase):
    def test_words_prefixes_and_refusals(self):
        help_start = "\n\nQAV Rundel Browser version 1.1:     COMMANDS AVAILABLE\n\n"
        cases = [
            # (start, line, what the line writes)
            ("start.html", "bob smith\n", BAD),  # not searchable: bob is no command
            ("start.html", "9\n", BAD),  # out of range, not searchable
            ("start.html", "0\n", BAD),
            ("start.html", "x\n", BAD),
            ("start.html", "\tq\n", BAD),  # a line that begins with a tab
            ("start.html", "q\tx\n", BAD),  # a tab after the word
            ("start.html", "find it\n", BAD),  # FIND needs a searchable document
            ("start.html", "k it\n", BAD),
            ("start.html", "hx\n", BAD),
            ("start.html", "bx\n", BAD),
            ("start.html", "\n", ""),  # one page: an empty line does nothing
            ("start.html", "   \n", ""),
            ("start.html", "b\n",
             "\n   The BACK command cannot be used, as there are no previous documents\n"),
            ("start.html", "BACKWARDS\n",
             "\n   The BACK command cannot be used, as there are no previous documents\n"),
            ("start.html", "r\n", "\n\n   No other documents to recall.\n"),
            ("start.html", "recall 1\n", "\n\n   No other documents to recall.\n"),
            ("start.html", "n\n", "\n\n   Can't take the NEXT link from the last document"
             " as there is no last document.\n"),
            ("start.html", "prev\n", "\n\n   Can't take the PREVIOUS link from the last document"
             " as there is no last document.\n"),
        ]
        for start, line, written in cases:
            with self.subTest(line=line):
                pairs = self.browse(start, line)
                self.assertEqual(pairs[1][0], written)
                self.assertEqual(pairs[1][1], pairs[0][1])  # the same prompt again
        for line in ["h\n", "HE\n", "help me\n", "  Help\n"]:
            with self.subTest(line=line):
                pairs = self.browse("start.html", line)
                self.assertTrue(pairs[1][0].startswith(help_start), pairs[1][0])

    def test_quit_and_exit(self):
        for line in ["q\n", "QUIT\n", "quite\n", "e\n", "Exit now\n", "  q\n"]:
            with self.subTest(line=line):
                result = run_qav([os.path.join(self.docs, "start.html")],
                                 stdin=line + "l\n")
                self.assertEqual(result.status, 0, result)
                self.assertNotIn(b"References", result.out)
                self.assertTrue(result.out.endswith(PROMPT_END.encode()))

    def test_line_too_long_is_refused_whole(self):
        # A line fits when it and its newline take at most 1023 characters.
        # A longer one is refused with one message and read to its end: no
        # piece of it runs (the "q" would quit, the "2" follow reference 2,
        # the GO load a cut address), and the next line is a command again.
        too_long = "Command line too long (more than 1022 characters), ignored.\n"
        listing = "\n\n     References from this document:-\n\n"
        cases = [
            # (the line, what it gives)
            ("x" * 1022 + "\n", BAD),
            ("x" * 1023 + "q\n", too_long),
            ("x" * 1023 + "\n", too_long),  # its newline would be the next line
            ("g " + self.addr("one.html") + "?" + "x" * 1100 + "2\n", too_long),
            ("y" * 5000 + "\n", too_long),  # more than a buffer's worth to drop
            ("l" + " " * 1021 + "\n", listing),
        ]
        for line, given in cases:
            with self.subTest(line=line[:12] + "...", length=len(line)):
                pairs = self.browse("start.html", line + "l\n")
                self.assertEqual(len(pairs), 4, pairs)  # start-up, the line, "l", the end
                self.assertTrue(pairs[1][0].startswith(given), pairs[1][0][:200])
                self.assertTrue(pairs[2][0].startswith(listing), pairs[2][0][:200])
                # The prompt is that of the first page: nothing was followed.
                self.assertEqual(pairs[2][1], pairs[0][1])
        # At the end of the input, a line too long is refused as well.
        pairs = self.browse("start.html", "z" * 2000)
        self.assertEqual([p[0] for p in pairs[1:]], [too_long, ""])

    def test_keyword_lines(self):
        cases = [
            # (line, address searched for)
            ("7\n", "search6.html?7"),  # beyond the 6 references
            ("bob smith\n", "search6.html?bob+smith"),
            ("  zoo keeper\n", "search6.html?zoo+keeper"),
            ("f  two  words \n", "search6.html?two++words"),
            ("KEY two\twords\n", "search6.html?two+words"),
        ]
        for line, name in cases:
            with self.subTest(line=line):
                pairs = self.browse("search6.html", line)
                self.assertEqual(pairs[1][0], self.cant_access(name))
                self.assertEqual(pairs[1][1], pairs[0][1])


class ListingTest(BrowseCase):
    def test_help_with_title(self):
        pairs = self.browse("start.html", "h\n")
        self.assertEqual(pairs[1][0], (
            "\n\nQAV Rundel Browser version 1.1:     COMMANDS AVAILABLE\n\n"
            "You are reading\n \"Start\"\nwhose address is\n"
            f"  {self.addr('start.html')}\n\n"
            "  List            List the references from this document.\n"
            "  <number>        Select a referenced document by number (from 1 to 7).\n"
            + TOOLS +
            "  Quit            Quit qav.\n\n"))

    def test_help_without_title_after_following(self):
        pairs = self.browse("start.html", "5\nhelp\n")
        self.assertEqual(pairs[2][0], (
            "\n\nQAV Rundel Browser version 1.1:     COMMANDS AVAILABLE\n\n"
            "You are reading a document whose address is\n"
            f"    '{self.addr('untitled.html')}' \n\n"
            "  Recall          List visited documents.\n"
            "  Recall <number> Return to a previously visited document\n"
            "                  as numbered in the recall list.\n"
            "  HOme            Return to the starting document.\n"
            "  Back            Move back to the last document.\n"
            "  Next            Take next link from last document.\n"
            "  Previous        Take previous link from last document.\n"
            + TOOLS +
            "  Quit            Quit qav.\n\n"))

    def test_help_on_a_long_index(self):
        pairs = self.browse("long.html", "\nh\n")
        self.assertEqual(pairs[2][0], (
            "\n\nQAV Rundel Browser version 1.1:     COMMANDS AVAILABLE\n\n"
            "You are reading\n \"Long Index\"\nwhose address is\n"
            f"  {self.addr('long.html')}\n\n"
            "  <RETURN>        Move down one page within the document.\n"
            "  Top             Return to the first page of the document.\n"
            "  Up              Move up one page within the document\n"
            "  List            List the references from this document.\n"
            "  <number>        Select a referenced document by number (from 1 to 12).\n"
            "  Key <words>     Search this index for given words (separated by spaces).\n"
            + TOOLS +
            "  Quit            Quit qav.\n\n"))

    def test_list_of_references(self):
        # Titles are known once a document has been read: the manual and
        # the single page are visited first; the untitled page shows its
        # address, as do the documents not yet read.
        pairs = self.browse("start.html", "4\nb\n2\nb\n5\nb\nlist\n")
        self.assertEqual(pairs[7][0], (
            "\n\n     References from this document:-\n\n"
            f"[1]  {self.addr('five.html')}\n"
            "[2]  Single\n"
            f"[3]  {self.addr('search6.html')}\n"
            "[4]  in Manual\n"
            f"[5]  {self.addr('untitled.html')}\n"
            f"[6]  {self.addr('long.html')}\n"
            f"[7]  {self.addr('plain.html')}\n\n"))

    def test_list_without_references(self):
        pairs = self.browse("start.html", "5\nl\n")
        self.assertEqual(pairs[2][0], "\n\n     There are no references from this document.\n\n")

    def test_history_list_and_recall(self):
        pairs = self.browse("start.html", "1\n2\nrecall\nrecall 2\nrecall x\nr 9\n")
        self.assertEqual(pairs[3][0], (
            "\n  Documents you have visited:-\n\n"
            "R  1)   in Start\n"
            "R  2)   in Five Links\n"
            "R  3)   Two\n\n"))
        # recall 2 goes back to the document of the second oldest entry
        self.assertIn(title_line("Five Links"), pairs[4][0])
        # shown again as a whole page, which skips the blank lines at the top
        # of the document: the page is no longer the first, so "Up, " appears
        self.assertEqual(pairs[4][1], "1-5, Back, Up, Quit, or Help: ")
        self.assertEqual(pairs[5][0], (
            "\n  Documents you have visited:-\n\n"
            "R  1)   in Start\n"
            "R  2)   in Five Links\n"
            "R  3)   Two\n"
            "R  4)   in Five Links\n\n"))
        self.assertEqual(pairs[6][0], "")  # no such entry: nothing happens


class NavigationTest(BrowseCase):
    def test_back_home_and_bare_words(self):
        # Shown again from memory as a whole page, the start page skips its
        # blank top lines and so offers "Up"; BACK leaves one entry in the
        # history. HOME, after two newer documents freed the start page,
        # reads it again and selects the oldest entry, the reference left,
        # as it would in memory; it adds that entry again.
        back = "1-7, Up, Quit, or Help: "
        home = "1-7, Back, Up, Quit, or Help: "
        cases = [
            ("1\nb\n", back),
            ("1\nb smith\n", back),
            ("3\nb smith\n", back),  # on a searchable document too
            ("1\n2\nho\n", home),
            ("1\n2\nHOME\n", home),
        ]
        for commands, prompt in cases:
            with self.subTest(commands=commands):
                pairs = self.browse("start.html", commands)
                self.assertIn(title_line("Start"), pairs[-2][0])
                self.assertEqual(pairs[-2][1], prompt)

    def test_home_on_a_single_document_shows_the_first_page(self):
        pairs = self.browse("long.html", "\nho\n")
        # the first page was written while the document was read, when the
        # title line could not yet tell the number of lines
        # title line could not yet tell the number of lines; the first page
        # drawn whole skips the two blank lines at the top
        first = pairs[0][0].split("\n")
        count = re.search(r" \(44/(\d+)\)\n", pairs[1][0]).group(1)
        self.assertEqual(first[0] + "\n", title_line("Long Index"))
        self.assertEqual(first[1:3], ["", ""])
        top = title_line("Long Index", f" (24/{count})") + "\n".join(first[3:])
        self.assertTrue(pairs[2][0].startswith(top), pairs[2][0])

    def test_paging(self):
        pairs = self.browse("long.html", "\n\nup\ntop\n")
        count = re.search(r" \(44/(\d+)\)\n", pairs[1][0]).group(1)
        for i, shown in [(1, 44), (2, 66), (3, 44), (4, 24)]:
            with self.subTest(step=i):
                page = pairs[i][0]
                self.assertTrue(page.startswith(title_line("Long Index", f" ({shown}/{count})")),
                                page[:200])
                self.assertEqual(page.count("\n"), 23)

    def test_last_page_information_reads_at_most_the_line_count(self):
        # The last full page would begin at a blank line; it begins at the
        # line after it instead, and its title line still reads the line
        # count, not one more.
        lines = [f"line {k}" for k in range(1, 55)]
        lines[33] = ""
        with open(os.path.join(self.docs, "blank.html"), "w") as f:
            f.write("<TITLE>Blank</TITLE><XMP>\n" + "\n".join(lines) + "\n</XMP>")
        pairs = self.browse("blank.html", "\n\n")
        last = pairs[2][0].split("\n")
        count = re.fullmatch(r" +Blank \((\d+)/(\d+)\)", last[0])
        self.assertIsNotNone(count, last[0])
        self.assertEqual(count.group(1), count.group(2))
        self.assertEqual(last[1], "line 35")  # the page moved past the blank line

    def test_back_returns_to_the_page_of_the_link_left(self):
        # In the long index, reference 3 leads to page three and reference
        # 4, made after it, to a place in the same page. NEXT takes it; BACK
        # then shows the index at the page of reference 4, the link left.
        # (Both documents stay in memory, so the index keeps its anchors.)
        pairs = self.browse("long.html", "3\nnext\nback\nrecall\n")
        self.assertIn(title_line("Three"), pairs[1][0])
        self.assertIn(title_line("Three"), pairs[2][0])
        back = pairs[3][0]
        last_page = back[back.rfind("Long Index"):]
        self.assertNotIn("(22/", last_page.split("\n")[0])
        self.assertIn("See Four[4].", last_page)
        # BACK took the two newest entries off: one is left
        self.assertEqual(pairs[4][0], "\n\n   No other documents to recall.\n")

    def test_back_to_a_document_freed_meanwhile_returns_to_the_link_left(self):
        # As above, but reference 4 leads to a third document: reading it
        # frees the index, and BACK builds the index again. Its references
        # are the same anchors as before, so BACK still shows the page of
        # reference 4.
        path = os.path.join(self.docs, "long.html")
        with open(path) as f:
            doc = f.read()
        with open(path, "w") as f:
            f.write(doc.replace('HREF="three.html#end">Four', 'HREF="four.html">Four'))
        pairs = self.browse("long.html", "3\nnext\nback\n")
        self.assertIn(title_line("Three"), pairs[1][0])
        back = pairs[3][0]
        last_page = back[back.rfind("Long Index"):]
        self.assertNotIn("(22/", last_page.split("\n")[0])
        self.assertIn("See Four[4].", last_page)

    def test_next_and_previous(self):
        # five.html: One[1], Two[2], Three[3], a named place, Four[4], Start[5]
        commands = "n\n3\nn\np\np\np\nb\n5\nn\n"
        pairs = self.browse("five.html", commands)
        no_last = ("\n\n   Can't take the NEXT link from the last document"
                   " as there is no last document.\n")
        self.assertEqual(pairs[1][0], no_last)
        self.assertIn(title_line("Three"), pairs[2][0])
        self.assertEqual(pairs[3][0], "")  # the named place leads nowhere: nothing
        # page three has a named place but no reference: "1, " all the same
        self.assertEqual(pairs[3][1], "1, Back, Quit, or Help: ")
        self.assertIn(title_line("Two"), pairs[4][0])
        self.assertIn(title_line("One"), pairs[5][0])
        self.assertEqual(pairs[6][0], "\n\n   Can't take the PREVIOUS link from the last"
                         " document.\n")
        self.assertIn(title_line("Five Links"), pairs[7][0])
        self.assertIn(title_line("Start"), pairs[8][0])
        self.assertEqual(pairs[9][0], "\n\n   Can't take the NEXT link from the last document.\n")

    def test_goto(self):
        pairs = self.browse("start.html", "g five.html#spot\nn\nrecall\ngo missing.html\nr\n")
        self.assertIn(title_line("Five Links"), pairs[1][0])
        # reached by GOTO, the document before it was not left by a link
        self.assertEqual(pairs[2][0], "\n\n   Can't take the NEXT link from the last document.\n")
        listing = ("\n  Documents you have visited:-\n\n"
                   "R  1)   Start\n"
                   "R  2)   Five Links\n\n")
        self.assertEqual(pairs[3][0], listing)
        self.assertEqual(pairs[4][0], self.cant_access("missing.html"))
        self.assertEqual(pairs[5][0], listing)  # a failed GOTO adds nothing

    def test_search_results_replace_an_earlier_search(self):
        # A result whose name ends in .html is read as HTML, so it can carry
        # an index of its own; a search from it drops its "?x.html".
        self.write("docs/search6.html?x.html",
                   "<TITLE>Found x</TITLE><ISINDEX><H1>Found</H1>Results.\n")
        pairs = self.browse("search6.html", "k x.html\nfind  two  words \nrecall\n")
        self.assertIn(title_line("Found x"), pairs[1][0])
        self.assertEqual(pairs[1][1], "K <keywords>, Back, Quit, or Help: ")
        self.assertEqual(pairs[2][0], self.cant_access("search6.html?two++words"))
        self.assertEqual(pairs[3][0], (
            "\n  Documents you have visited:-\n\n"
            "R  1)   Search Six\n"
            "R  2)   Found x\n\n"))


class MemoryTest(BrowseCase):
    def test_documents_in_memory_are_not_fetched_again(self):
        log = os.path.join(self.dir, "log")
        # start, five (fetched); start and five again from memory; one
        # (fetched, which frees start); HOME fetches start once more.
        self.browse("start.html", "1\nb\n1\n1\nhome\n", args=["-l", log])
        files = glob.glob(log + "-*")
        self.assertEqual(len(files), 1, files)
        with open(files[0]) as f:
            lines = [line[25:] for line in f.read().splitlines()]
        self.assertEqual(lines, [f"local GET {self.addr(name)}"
                                 for name in ["start.html", "five.html", "one.html",
                                              "start.html"]])


if __name__ == "__main__":
    unittest.main()
