"""Start-up: the option table, the first address and its keywords, the home
pages, the access log, the trace lines and the paging of non-interactive
mode."""

import os
import shutil
import unittest

import qavtest
from localdocs import (DEFAULT_DEFAULT, HOST, assert_log, cant_access, plain_lines,
                       plain_output, run_with_pid)

PROMPT_MORE = b"<RETURN> for more, Quit, or Help: "


def numbered(n):
    return "".join(f"line {k}\n" for k in range(1, n + 1))


def lines_out(lines):
    return "".join(line + "\n" for line in lines).encode()


class StartUpTest(qavtest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.short = self.write("short.txt", "alpha\nbeta\n")
        self.doc30 = self.write("thirty.txt", numbered(30))
        self.doc50 = self.write("fifty.txt", numbered(50))
        self.doc300 = self.write("three-hundred.txt", numbered(300))
        self.wide = self.write("wide.txt", "x" * 100 + "\n")
        self.address = "file://" + HOST + self.short

    def check(self, args, out, err=b"", status=0, env=None, stdin=b""):
        r = qavtest.run_qav(args, stdin=stdin, env=env)
        self.assertEqual((r.status, r.out, r.err), (status, out, err), args)
        return r

    def test_options_anywhere_and_unknown_ones_ignored(self):
        short = plain_output("alpha\nbeta\n")
        for args in (["-n", self.short], [self.short, "-n"], ["-n", self.short + "#part"],
                     ["-n", self.short, "-l"], ["-n", self.short, "-a"],
                     ["-n", self.short, "-help"]):
            with self.subTest(args=args):
                self.check(args, short)
        # An unknown option is named on standard error, one line each, and
        # otherwise ignored; control bytes in it are shown as marks.
        self.check(["-x", "-n", "-vv", self.short, "-", "--width=3", "-\x1b[2J"], short,
                   b"qav: unknown option -x ignored\n"
                   b"qav: unknown option -vv ignored\n"
                   b"qav: unknown option - ignored\n"
                   b"qav: unknown option --width=3 ignored\n"
                   b"qav: unknown option -?[2J ignored\n")

    def test_fifty_lines_with_height_24_are_paged_with_form_feeds(self):
        # No title: 23 text lines a page, a step of 22 lines, the last page
        # brought back to a full one and written as a continuation.
        lines = plain_lines(numbered(50))  # "", line 1 .. line 50, ""
        expected = (lines_out(lines[0:23]) + b"\f" + lines_out(lines[22:45]) + b"\f" +
                    lines_out(lines[45:52]) + b"\f")
        self.assertIn(b"line 22\n\fline 22\n", expected)
        self.check(["-n", "-p24", self.doc50], expected)

    def test_page_height(self):
        fifty = plain_lines(numbered(50))
        thirty = plain_lines(numbered(30))
        cases = [
            # Non-interactive: no number means 16959, the whole document at once.
            (["-n", "-p", self.doc300], plain_output(numbered(300)), b""),
            (["-n", "-pages", self.doc300], plain_output(numbered(300)), b""),
            (["-n", "-p30", self.doc50],
             lines_out(fifty[0:29]) + b"\f" + lines_out(fifty[23:52]) + b"\f", b""),
            # Interactive: no number means 24; the first page is written while
            # loading, then the command interpreter prompts.
            (["-p", self.doc30], lines_out(thirty[0:23]) + PROMPT_MORE, b"q\n"),
            ([self.doc30], lines_out(thirty[0:23]) + PROMPT_MORE, b"q\n"),
            (["-p30", self.doc50], lines_out(fifty[0:29]) + PROMPT_MORE, b"q\n"),
        ]
        for args, out, stdin in cases:
            with self.subTest(args=args):
                self.check(args, out, stdin=stdin)

    def test_page_width(self):
        # Example lines are cut at the margin.
        x = "x" * 100
        for args, cut in ((["-n", "-w", self.wide], 79), (["-n", "-wide", self.wide], 79),
                          (["-n", "-w40", self.wide], 40)):
            with self.subTest(args=args):
                rest = x[cut:]
                pieces = [x[:cut]] + ([rest[:cut], rest[cut:]] if len(rest) > cut else [rest])
                self.check(args, lines_out([""] + pieces + [""]) + b"\f")

    def test_reference_format(self):
        page = self.write("refs.html", "<A HREF=a.html>one</A> <A HREF=b.html>two</A>")
        for args, marks, err in (
            (["-a", "<%d>"], b"one<1> two<2>", b""),
            (["-na"], b"one two", b""),
            # A refused format is reported once, at start-up, and the default used.
            (["-a", "%s"], b"one[1] two[2]", b"QAV: Reference format `%s' refused, using `[%d]'.\n"),
        ):
            with self.subTest(args=args):
                r = qavtest.run_qav(["-n"] + args + [page])
                # Text before any styled element is unstyled: no indentation.
                self.assertEqual((r.status, r.out, r.err), (0, marks + b"\n\f", err))

    def test_help_takes_the_next_argument_as_remote_host(self):
        log = os.path.join(self.dir, "log")
        pid, r = run_with_pid(["-n", "-l", log, "-help", "hostC", self.short])
        self.assertEqual((r.status, r.out, r.err), (0, plain_output("alpha\nbeta\n"), b""))
        assert_log(self, f"{log}-{pid}", [("hostC", "GET", self.address)])

    def test_log_file_named_with_process_number_and_anchor_part_dropped(self):
        log = os.path.join(self.dir, "log")
        pid, r = run_with_pid(["-n", "-l", log, self.short + "#part"])
        self.assertEqual((r.status, r.err), (0, b""))
        assert_log(self, f"{log}-{pid}", [("local", "GET", self.address)])

    def test_log_file_that_cannot_be_opened_is_reported_and_the_run_goes_on(self):
        log = os.path.join(self.dir, "missing-dir", "log")
        pid, r = run_with_pid(["-n", "-l", log, self.short])
        self.assertEqual((r.status, r.out, r.err),
                         (0, plain_output("alpha\nbeta\n"),
                          f"QAV: Can't open log file {log}-{pid}\n".encode()))

    def test_remote_host_logs_to_the_default_log_file(self):
        log_dir = "/usr/adm/qav-log"
        created = [d for d in ("/usr/adm", log_dir) if not os.path.isdir(d)]
        try:
            for d in created:
                os.mkdir(d)
        except PermissionError:
            pid, r = run_with_pid(["-n", "-h", "hostB", self.short])
            self.assertEqual(r.err, f"QAV: Can't open log file {log_dir}/qav-log-{pid}\n".encode())
            return
        try:
            pid, r = run_with_pid(["-n", "-h", "hostB", self.short])
            self.assertEqual((r.status, r.out, r.err), (0, plain_output("alpha\nbeta\n"), b""))
            path = f"{log_dir}/qav-log-{pid}"
            assert_log(self, path, [("hostB", "GET", self.address)])
            os.remove(path)
        finally:
            for d in reversed(created):
                shutil.rmtree(d, ignore_errors=True)

    def check_home(self, args, page):
        """Without an address the home page is composed against
        DefaultDefault; it is shown when installed, else the access fails."""
        address = DEFAULT_DEFAULT + page.lstrip("/")
        r = qavtest.run_qav(args)
        if os.path.exists(page):
            shown = qavtest.run_qav(["-n", "-p", address])
            self.assertEqual((r.status, r.out), (shown.status, shown.out))
        else:
            self.assertEqual((r.status, r.out),
                             (2, f"Can't open `{page}', errno=2\n".encode() + cant_access(address)))

    def test_home_pages(self):
        self.check_home(["-n"], "/usr/local/lib/QAV/default.html")
        log = os.path.join(self.dir, "log")
        self.check_home(["-n", "-l", log, "-h", "hostB"], "/usr/local/lib/QAV/remote.html")
        # -h standing last is ignored: not remote, no default log.
        self.check_home(["-n", "-h"], "/usr/local/lib/QAV/default.html")

    def test_custom_home_page_and_trace_lines(self):
        env = {"QAV_HOME": "file:" + self.short}
        self.check(["-n"], plain_output("alpha\nbeta\n"), env=env)
        r = qavtest.run_qav(["-n", "-v"], env=env)
        self.assertEqual(r.status, 0)
        self.assertIn(
            f"HTBrowse: Using custom home page file:{self.short} i.e. address {self.address}\n"
            f"HTBrowse: DefaultDefault is {DEFAULT_DEFAULT}, Initial page is {self.address}\n"
            .encode(), r.err)
        # -v after the address; no home page is looked for.
        r = qavtest.run_qav(["-n", self.short, "-v"])
        self.assertTrue(r.err.startswith(
            f"HTBrowse: DefaultDefault is {DEFAULT_DEFAULT}, Initial page is {self.address}\n"
            .encode()), r.err)
        self.assertNotIn(b"Using custom home page", r.err)

    def test_keywords_replace_an_earlier_search(self):
        # The first argument that is no option is the address, the rest keywords.
        for args, address in (
            (["http://hostA/index?old", "two", "words"], "http://hostA/index?two+words"),
            (["http://hostA/index", " a\tb ", "-n", "c"], "http://hostA/index?a+b+c"),
            (["http://hostA/index?x?y"], "http://hostA/index?x?y"),
        ):
            with self.subTest(args=args):
                self.check(["-n"] + args, cant_access(address),
                           b"Cannot connect to information server.\n", 2)

    def test_address_longer_than_1023_characters_is_refused(self):
        prefix = DEFAULT_DEFAULT + "d/"
        fits = "d/" + "x" * (1023 - len(prefix))
        r = qavtest.run_qav(["-n", fits])
        self.assertEqual(r.status, 2)
        self.assertTrue(r.out.endswith(cant_access(prefix + fits[2:])), r.out[-80:])
        self.assertEqual(r.err, b"")

        refused = b"QAV: Address too long (more than 1023 characters).\n"
        for args in (["-n", fits + "y"], ["-n", fits[:-2], "kw"], ["-n", "short"] + ["kw"] * 600):
            with self.subTest(args=args[:3]):
                self.check(args, b"", refused, 2)


if __name__ == "__main__":
    unittest.main()
