"""qav in a real terminal, used as a person would: tmux runs it in a detached
session of 80 columns and 24 lines on the home page, keys are typed with
send-keys and the screen is read with capture-pane. Every step waits for the
screen to show what it expects (with a generous time-out as a safety net)."""

import os
import re
import shlex
import shutil
import subprocess
import time
import unittest

from qavtest import BINARY, SOURCE_DIR

FIXTURES = os.path.join(SOURCE_DIR, "tests", "e2e", "fixtures_browse")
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

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args),
                              capture_output=True, text=True, check=True).stdout

    def start(self, home):
        env = {"QAV_HOME": home, "HOME": os.environ.get("HOME", "/root")}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        command = "env -i " + " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items())
        command += " " + shlex.quote(BINARY)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", self.session,
                  "-x", "80", "-y", "24", command, ";",
                  "set-option", "-t", self.session, "remain-on-exit", "on")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.session).split("\n")[:24]

    def wait_for(self, what, predicate):
        deadline = time.monotonic() + TIMEOUT
        while True:
            rows = self.screen()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                self.fail(f"the screen never showed {what}:\n" + "\n".join(rows))
            time.sleep(0.05)

    def type(self, keys):
        self.tmux("send-keys", "-t", self.session, "-l", keys)
        self.tmux("send-keys", "-t", self.session, "Enter")

    def pane_status(self):
        return self.tmux("display-message", "-p", "-t", self.session,
                         "#{pane_dead} #{pane_dead_status}").split()

    def test_reading_following_and_going_back(self):
        self.start("file:" + os.path.join(FIXTURES, "long.html"))

        # The first page: the title line at the top, then the page, and the
        # prompt on the last line of the screen.
        rows = self.wait_for("the first page with its prompt", lambda rows: rows[23].startswith(
            "K <keywords>, 1-12, <RETURN> for more, Quit, or Help:"))
        self.assertEqual(rows[0], " " * 69 + "Long Index")
        self.assertEqual(rows[3], "                                  LONG INDEX")
        self.assertEqual(rows[4].strip(), "")
        self.assertEqual(rows[5], "   Paragraph 01 of the long index.")

        # RETURN: the next page under its title line, which now tells how far
        # the reader has come.
        self.type("")
        rows = self.wait_for("the second page", lambda rows: re.fullmatch(
            r" +Long Index \(44/\d+\)", rows[0]) is not None)
        self.assertIn("   Paragraph 12 of the long index.", rows)
        self.assertTrue(rows[23].startswith(
            "K <keywords>, 1-12, Up, <RETURN> for more, Quit, or Help:"), rows[23])

        # A reference number: the document it leads to.
        self.type("3")
        rows = self.wait_for("page three", lambda rows: rows[0].endswith(" Three"))
        self.assertIn("   This is page three of the five links.", rows)
        self.assertIn("     [End]", rows)
        self.assertTrue(rows[23].startswith("1, Back, Quit, or Help:"), rows[23])

        # BACK: the long index again, at the place of the reference left.
        self.type("back")
        rows = self.wait_for("the index again", lambda rows: rows[23].startswith(
            "K <keywords>, 1-12, Up, <RETURN> for more, Quit, or Help:"))
        self.assertIn("   Paragraph 24 of the long index. See Three[3].", rows)

        self.type("quit")
        self.wait_for("the end of the program", lambda rows: self.pane_status()[0] == "1")
        self.assertEqual(self.pane_status(), ["1", "0"])


if __name__ == "__main__":
    unittest.main()
