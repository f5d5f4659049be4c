"""The usual options and the page size: --help and --version, "-w 40" and
"-p 10" with the number as the next argument, the limits on width and
height, the page size taken from COLUMNS and LINES in interactive mode, and
the access log refused when its file belongs to someone else or has another
name too."""

import os
import re
import subprocess
import unittest

import qavtest
from localdocs import assert_log, plain_lines, plain_output

PROMPT_MORE = b"<RETURN> for more, Quit, or Help: "
USAGE = b"usage: qav [options] [address [keywords ...]]\n"


def lines_out(lines):
    return "".join(line + "\n" for line in lines).encode()


def version():
    with open(os.path.join(qavtest.SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(qav VERSION (\S+)", f.read())[1]


class OptionsTest(qavtest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        # A line wider than any page tried, then numbered lines: the width
        # shows in where the first line is cut, the height in the page.
        self.content = "x" * 100 + "\n" + "".join(f"line {k}\n" for k in range(1, 41))
        self.doc = self.write("doc.txt", self.content)

    def expected_first_page(self, width, height):
        """The first page of the document in interactive mode, with its
        prompt: no title, so height - 1 lines."""
        lines = plain_lines(self.content)
        x = lines[1]
        cut = [x[i:i + width] for i in range(0, len(x), width)]
        lines = [lines[0]] + cut + lines[2:]
        return lines_out(lines[:height - 1]) + PROMPT_MORE

    def test_help_and_version(self):
        r = qavtest.run_qav(["--help", "http://127.0.0.230/never-loaded"])
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertTrue(r.out.startswith(USAGE), r.out)
        for option in (b"-n", b"-p LINES", b"-w COLUMNS", b"-na", b"-a FORMAT", b"-l FILE",
                       b"-h HOST", b"-v", b"--help", b"--version"):
            self.assertRegex(r.out, rb"\n  " + re.escape(option) + rb" ", option)
        r = qavtest.run_qav(["-n", "--version"])
        self.assertEqual((r.status, r.out, r.err), (0, f"qav {version()}\n".encode(), b""))

    def test_number_as_the_next_argument(self):
        cases = [
            # (arguments, the same run written the old way)
            (["-n", "-w", "40", self.doc], ["-n", "-w40", self.doc]),
            (["-n", "-p", "10", self.doc], ["-n", "-p10", self.doc]),
            (["-n", "-p", "10", "-w", "30", self.doc], ["-n", "-p10", "-w30", self.doc]),
            (["-w", "+30", "-n", self.doc], ["-w30", "-n", self.doc]),
            # Only a whole number is taken: here the address follows -w.
            (["-n", "-w", self.doc], ["-n", self.doc]),
            (["-n", "-p", self.doc], ["-n", self.doc]),
        ]
        for args, same_as in cases:
            with self.subTest(args=args):
                r = qavtest.run_qav(args)
                old = qavtest.run_qav(same_as)
                self.assertEqual((r.status, r.err), (0, b""))
                self.assertEqual(r.out, old.out)
        # The number is the option's, not the address.
        r = qavtest.run_qav(["-n", "-w", "40", self.doc])
        self.assertIn(b"x" * 40 + b"\n" + b"x" * 40 + b"\n", r.out)

    def test_width_and_height_out_of_range_are_refused(self):
        cases = [
            # A page of no column or line: below the minimum, whatever the
            # sign or the way the number is given.
            (["-w0"], b"qav: page width 0 is below the minimum of 1 column\n"),
            (["-w-1"], b"qav: page width -1 is below the minimum of 1 column\n"),
            (["-w", "-3"], b"qav: page width -3 is below the minimum of 1 column\n"),
            (["-w-99999999999"],
             b"qav: page width -2147483648 is below the minimum of 1 column\n"),
            (["-p0"], b"qav: page height 0 is below the minimum of 1 line\n"),
            (["-p-1"], b"qav: page height -1 is below the minimum of 1 line\n"),
            (["-p", "-5"], b"qav: page height -5 is below the minimum of 1 line\n"),
            (["-w10001"], b"qav: page width 10001 is beyond the limit of 10000 columns\n"),
            (["-w", "2147483647"],
             b"qav: page width 2147483647 is beyond the limit of 10000 columns\n"),
            (["-p1000001"], b"qav: page height 1000001 is beyond the limit of 1000000 lines\n"),
            (["-p", "99999999999"],
             b"qav: page height 2147483647 is beyond the limit of 1000000 lines\n"),
        ]
        for args, message in cases:
            for mode in ([], ["-n"]):
                with self.subTest(args=args, mode=mode):
                    r = qavtest.run_qav(mode + args + [self.doc], stdin=b"q\n")
                    self.assertEqual((r.status, r.out, r.err), (1, b"", message + USAGE))
        # At the limits the page is laid out.
        r = qavtest.run_qav(["-n", "-w10000", "-p1000000", self.doc])
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertEqual(r.out, plain_output(self.content))
        # So it is at the least: one column, and one line, which is the
        # prompt's and leaves the document none.
        r = qavtest.run_qav(["-n", "-w1", self.doc])
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertIn(b"\nx\nx\n", r.out)
        r = qavtest.run_qav(["-n", "-p1", self.doc])
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertEqual(r.out.strip(b"\f"), b"")

    def test_page_size_from_columns_and_lines(self):
        # Standard output is a pipe here, so the terminal tells nothing and
        # COLUMNS and LINES are used, each on its own, for what -w and -p
        # leave open. The width is the columns less one.
        cases = [
            # (environment, options, page width, page height)
            ({}, [], 79, 24),
            ({"COLUMNS": "41", "LINES": "12"}, [], 40, 12),
            ({"COLUMNS": "41"}, [], 40, 24),
            ({"LINES": "12"}, [], 79, 12),
            ({"COLUMNS": "41", "LINES": "12"}, ["-w30"], 30, 12),
            ({"COLUMNS": "41", "LINES": "12"}, ["-p", "10"], 40, 10),
            # -w and -p without a number leave the measure open.
            ({"COLUMNS": "41", "LINES": "12"}, ["-w", "-p"], 40, 12),
            # Values that give no page within the limits are not used.
            ({"COLUMNS": "abc", "LINES": "12x"}, [], 79, 24),
            ({"COLUMNS": "1", "LINES": "0"}, [], 79, 24),
            ({"COLUMNS": "20000", "LINES": "-5"}, [], 79, 24),
        ]
        for env, options, width, height in cases:
            with self.subTest(env=env, options=options):
                r = qavtest.run_qav(options + [self.doc], stdin=b"q\n", env=env)
                self.assertEqual((r.status, r.err), (0, b""))
                self.assertEqual(r.out, self.expected_first_page(width, height))
        # Non-interactive mode keeps its defaults whatever they say.
        r = qavtest.run_qav(["-n", self.doc], env={"COLUMNS": "41", "LINES": "12"})
        self.assertEqual((r.status, r.out), (0, qavtest.run_qav(["-n", "-w79", self.doc]).out))
        self.assertIn(b"\n" + b"x" * 79 + b"\n", r.out)


def nobody():
    import pwd
    try:
        return pwd.getpwnam("nobody").pw_uid
    except KeyError:
        return 65534


class AccessLogTest(qavtest.TempDirTestCase):
    """The log file is named after the process number; the file is put in
    place in the child process before qav starts, so it is there when qav
    opens its log, as a file planted by someone who guessed the number."""

    def run_planting(self, plant):
        log = os.path.join(self.dir, "log")
        doc = self.write("doc.txt", "alpha\n")

        def before_exec():
            plant(f"{log}-{os.getpid()}")

        proc = subprocess.Popen(qavtest.command(["-n", "-l", log, doc]), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=qavtest.environment(),
                                preexec_fn=before_exec)
        out, err = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, out), (0, plain_output("alpha\n")))
        return f"{log}-{proc.pid}", err, doc

    def test_a_file_of_another_user_is_not_used(self):
        if os.geteuid() != 0:
            if os.environ.get("CI") == "true":
                self.fail("giving a file to another user needs root")
            self.skipTest("giving a file to another user needs root")

        def plant(name):
            with open(name, "w") as f:
                f.write("planted\n")
            os.chown(name, nobody(), -1)

        name, err, _ = self.run_planting(plant)
        self.assertEqual(err, f"QAV: Can't open log file {name}\n".encode())
        with open(name) as f:
            self.assertEqual(f.read(), "planted\n")

    def test_a_file_with_a_second_name_is_not_used(self):
        elsewhere = self.write("elsewhere", "kept\n")

        def plant(name):
            os.link(elsewhere, name)

        name, err, _ = self.run_planting(plant)
        self.assertEqual(err, f"QAV: Can't open log file {name}\n".encode())
        with open(elsewhere) as f:
            self.assertEqual(f.read(), "kept\n")

    def test_a_file_of_the_user_with_one_name_is_appended_to(self):
        def plant(name):
            with open(name, "w") as f:
                f.write("")

        name, err, doc = self.run_planting(plant)
        self.assertEqual(err, b"")
        assert_log(self, name, [("local", "GET", f"file://{qavtest.host_name()}{doc}")])


if __name__ == "__main__":
    unittest.main()
