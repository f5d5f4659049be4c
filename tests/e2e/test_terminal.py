"""qav in a real terminal, used as a person would: tmux runs it in a detached
session (80 columns and 24 lines unless a test says otherwise) on the home
page, keys are typed with send-keys and the screen is read with
capture-pane. Every step waits for the screen to show what it expects (with
a generous time-out as a safety net)."""

import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from qavtest import BINARY, SOURCE_DIR, environment

TIMEOUT = 30.0


class TerminalTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("tmux"):
            if os.environ.get("CI") == "true":
                self.fail("tmux is not installed")
            self.skipTest("tmux is not installed")
        # A server of our own on its own socket, so that nothing else using
        # tmux on the machine is touched.
        self.socket = f"qav-terminal-{os.getpid()}"
        self.session = "qav"
        self._tmp = tempfile.TemporaryDirectory()
        self.status_file = os.path.join(self._tmp.name, "status")

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        self._tmp.cleanup()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args),
                              capture_output=True, text=True, check=True).stdout

    def start(self, home, columns=80, rows=24, env=None, args=()):
        # HOME is the test's own, so that no ~/.editrc of the tester's
        # rebinds the keys the line editor tests press.
        env = environment(dict({"QAV_HOME": home, "HOME": self._tmp.name}, **(env or {})))
        command = "env -i " + " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items())
        command += " " + " ".join(shlex.quote(a) for a in [BINARY] + list(args))
        # The shell records qav's exit status in a file: tmux does not always
        # know the status of a dead pane.
        command += "; echo $? >" + shlex.quote(self.status_file)
        self.rows = rows
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", self.session,
                  "-x", str(columns), "-y", str(rows), command, ";",
                  "set-option", "-t", self.session, "remain-on-exit", "on")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.session).split("\n")[:self.rows]

    def wait_for(self, what, predicate, prompt=True):
        """Polls the screen until the predicate holds for it and, unless told
        otherwise, the prompt stands on its last line."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            rows = self.screen()
            if (not prompt or rows[-1].rstrip().endswith("or Help:")) and predicate(rows):
                return rows
            if time.monotonic() > deadline:
                self.fail(f"the screen never showed {what}:\n" + "\n".join(rows))
            time.sleep(0.05)

    def type(self, keys):
        self.tmux("send-keys", "-t", self.session, "-l", keys)
        self.tmux("send-keys", "-t", self.session, "Enter")

    def keys(self, *names):
        """Keys by tmux's names: Up, Left, C-l, Enter."""
        self.tmux("send-keys", "-t", self.session, *names)

    def quit(self):
        self.type("quit")
        self.wait_for("the end of the program", lambda rows: self.exit_status() is not None,
                      prompt=False)
        self.assertEqual(self.exit_status(), 0)

    def exit_status(self):
        """qav's exit status once it has ended, else None."""
        try:
            with open(self.status_file) as f:
                text = f.read()
        except FileNotFoundError:
            return None
        return int(text) if text.endswith("\n") else None

    def test_reading_following_and_going_back(self):
        # The bundled home page; what the screen must show is read from its
        # source: its title and the title of the document of reference 1.
        share = os.path.join(SOURCE_DIR, "share")
        home = os.path.join(share, "default.html")
        self.assertTrue(os.path.exists(home), home)
        title = title_of(home)
        first_ref = re.search(r"<A\s+HREF=\"?([^\s\">]+)", read(home), re.I).group(1)
        target = title_of(os.path.join(share, first_ref))
        self.start("file:" + home)

        # The first page: the title line at the top, the page under it and
        # the prompt on the last line of the screen.
        rows = self.wait_for("the first page with its prompt", lambda rows: True)
        self.assertEqual(rows[0], title.rjust(79))
        self.assertRegex(rows[23], r"^1-\d+, <RETURN> for more, Quit, or Help:$")
        self.assertIn("[1]", "\n".join(rows[1:23]))

        # RETURN: the next page under its title line, which now tells how far
        # the reader has come, and a prompt that offers Up.
        self.type("")
        rows = self.wait_for("the second page", lambda rows: re.fullmatch(
            " +" + re.escape(title) + r" \(44/\d+\)", rows[0]) is not None)
        self.assertRegex(rows[23], r"^1-\d+, Up, <RETURN> for more, Quit, or Help:$")

        # A reference number: the document it leads to, with Back offered.
        self.type("1")
        rows = self.wait_for("the document of reference 1",
                             lambda rows: rows[0] == target.rjust(79))
        self.assertRegex(rows[23], r"Back, .*or Help:$")

        # BACK: the home page again, at the place of reference 1, and no
        # earlier document to go back to.
        self.type("back")
        rows = self.wait_for("the home page again", lambda rows: re.fullmatch(
            " +" + re.escape(title) + r" \(\d+/\d+\)", rows[0]) is not None)
        self.assertIn("[1]", "\n".join(rows[1:23]))
        self.assertRegex(rows[23], r"^1-\d+, (Up, )?<RETURN> for more, Quit, or Help:$")

        self.quit()

    def test_the_page_fits_a_small_terminal_and_follows_a_resize(self):
        # 50 columns and 15 lines: the page is 49 columns wide, so that no
        # line reaches the last column, and 15 lines high with its prompt;
        # it is the page qav -n lays out at that size.
        home = os.path.join(SOURCE_DIR, "share", "default.html")
        title = title_of(home)
        laid_out = subprocess.run([BINARY, "-n", "-w49", "-p15", home], capture_output=True,
                                  env=environment(), check=True).stdout.decode("latin-1")
        first_page = laid_out.split("\n")[:14]
        self.start("file:" + home, columns=50, rows=15, env={"TERM": "screen"})
        rows = self.wait_for("the first page at 50x15", lambda rows: True)
        self.assertEqual(rows[0], title.rjust(49))
        self.assertEqual([r.rstrip() for r in rows[:14]], [r.rstrip() for r in first_page])
        self.assertRegex(rows[14], r"^1-\d+, <RETURN> for more, Quit, or Help:$")
        self.assertTrue(all(len(r) <= 49 for r in rows[:14]), rows)

        # RETURN: the next page, its title line telling the last line shown.
        info = " +" + re.escape(title) + r" \((\d+)/\d+\)"
        self.type("")
        rows = self.wait_for("the second page",
                             lambda rows: re.fullmatch(info, rows[0]) is not None)
        self.assertEqual(len(rows[0]), 49)
        shown = int(re.fullmatch(info, rows[0]).group(1))

        # The terminal made larger: the page drawn again (Ctrl-L) from the
        # same line has the new height (18 text lines instead of 13), and
        # its title line the new width.
        self.tmux("resize-window", "-t", self.session, "-x", "70", "-y", "20")
        self.rows = 20
        self.keys("C-l")
        rows = self.wait_for("the page at 70x20", lambda rows: re.fullmatch(
            " +" + re.escape(title) + rf" \({shown + 5}/\d+\)", rows[0]) is not None)
        self.assertEqual(len(rows[0]), 69)
        self.quit()

    def test_line_editor_recalls_and_edits_earlier_commands(self):
        home = os.path.join(SOURCE_DIR, "share", "default.html")
        title = title_of(home)
        self.start("file:" + home, env={"TERM": "screen"})
        self.wait_for("the first page", lambda rows: True)

        def listing(rows):
            return any("References from this document" in r for r in rows)

        def first_page(rows):
            return rows[0].strip().startswith(title) and not listing(rows)

        # Editing: "lst", two steps left, "i" typed in gives "list".
        self.tmux("send-keys", "-t", self.session, "-l", "lst")
        self.keys("Left", "Left")
        self.type("i")
        self.wait_for("the list of references", listing)
        self.type("top")
        self.wait_for("the first page again", first_page)

        # Recall: Up goes back to "top", Up again to "list".
        self.keys("Up", "Up", "Enter")
        rows = self.wait_for("the list of references recalled", listing)
        self.assertTrue(rows[-1].endswith("or Help:"), rows[-1])

        # Ctrl-L draws the page again and keeps what was typed: "t", then
        # Ctrl-L, then "op" make "top".
        self.type("t")
        self.wait_for("the first page", first_page)
        self.tmux("send-keys", "-t", self.session, "-l", "li")
        self.keys("C-l")
        rows = self.wait_for("the page drawn again, the typing kept", lambda rows: first_page(
            rows) and rows[-1].endswith("or Help: li"), prompt=False)
        self.type("st")
        self.wait_for("the list of references", listing)
        self.quit()

    def test_editor_settings_are_read_only_from_a_regular_file(self):
        # A FIFO at ~/.editrc (nothing ever writes to it) leaves the first
        # prompt as it is; a regular file binds what it says: Ctrl-T moves
        # to the start of the line (by default it swaps two characters), so
        # "uit", Ctrl-T, "q" is "quit".
        home = os.path.join(SOURCE_DIR, "share", "default.html")
        editrc = os.path.join(self._tmp.name, ".editrc")
        os.mkfifo(editrc)
        self.start("file:" + home, env={"TERM": "screen"})
        self.wait_for("the first page with its prompt", lambda rows: True)
        self.quit()
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        os.remove(editrc)
        os.remove(self.status_file)
        with open(editrc, "w") as f:
            f.write("bind ^T ed-move-to-beg\n")
        self.start("file:" + home, env={"TERM": "screen"})
        self.wait_for("the first page with its prompt", lambda rows: True)
        self.tmux("send-keys", "-t", self.session, "-l", "uit")
        self.keys("C-t")
        self.type("q")
        self.wait_for("the end of the program", lambda rows: self.exit_status() is not None,
                      prompt=False)
        self.assertEqual(self.exit_status(), 0)


PLAIN_BINARY = os.environ.get("QAV_PLAIN_BINARY") or BINARY
# Too large for the editor: by its cells, by its width at the page's limit,
# and as large as the report.
SIZES = ((10001, 3000), (20000, 40), (30000, 30000))


class HugeTerminalTest(unittest.TestCase):
    """A pseudo-terminal that reports a huge size: the line editor, which
    keeps images of the whole screen, is left out rather than let cost
    hundreds of megabytes, and a line is still read. Measured on the
    program without sanitizers, under time(1), as the memory tests are."""

    def session(self, columns, rows, keys):
        """qav on a pseudo-terminal of that size, the keys typed at its first
        prompt; its exit status, its peak memory in KB and what it wrote."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        report = os.path.join(home.name, "time")
        page = os.path.join(home.name, "page.html")
        with open(page, "w") as f:
            f.write("<TITLE>Page</TITLE><P>A page with a <A HREF=other.html>reference</A>.")
        proc = subprocess.Popen(
            ["/usr/bin/time", "-o", report, "-f", "%x %M", PLAIN_BINARY, "-p24", "-w79", page],
            stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
            env=environment({"HOME": home.name, "TERM": "screen"}))
        os.close(slave)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        out = b""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's other end is closed
                    break
                if not chunk:
                    break
                out += chunk
                if keys and out.rstrip().endswith(b"or Help:"):
                    os.write(master, keys)
                    keys = b""
            elif proc.poll() is not None:
                break
        proc.wait(TIMEOUT)
        with open(report) as f:
            status, peak = f.read().split()[-2:]
        return int(status), int(peak), out

    def test_a_huge_terminal_reads_lines_without_the_editor(self):
        # "lst", two steps left, "i": the editor makes "list"; the terminal
        # alone passes the arrow keys on, which make no command.
        edited = b"lst\x1b[D\x1b[Di\r"
        status, peak, out = self.session(80, 24, edited + b"quit\r")
        self.assertEqual(status, 0, out[-500:])
        self.assertIn(b"References from this document", out)
        for columns, rows in SIZES:
            with self.subTest(columns=columns, rows=rows):
                status, peak, out = self.session(columns, rows, edited + b"quit\r")
                self.assertEqual(status, 0, out[-500:])
                self.assertNotIn(b"References from this document", out)
                self.assertIn(b"Bad command", out)
                self.assertLess(peak, 64 * 1024, f"peak {peak} KB")


def read(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def title_of(path):
    return re.search(r"<TITLE>(.*?)</TITLE>", read(path), re.I | re.S).group(1)

if __name__ == "__main__":
    unittest.main()
