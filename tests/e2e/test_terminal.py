"""qav in a real terminal, used as a person would: tmux runs it in a detached
session of 80 columns and 24 lines on the home page, keys are typed with
send-keys and the screen is read with capture-pane. Every step waits for the
screen to show what it expects (with a generous time-out as a safety net)."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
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

    def start(self, home):
        env = environment({"QAV_HOME": home})
        command = "env -i " + " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items())
        command += " " + shlex.quote(BINARY)
        # The shell records qav's exit status in a file: tmux does not always
        # know the status of a dead pane.
        command += "; echo $? >" + shlex.quote(self.status_file)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", self.session,
                  "-x", "80", "-y", "24", command, ";",
                  "set-option", "-t", self.session, "remain-on-exit", "on")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.session).split("\n")[:24]

    def wait_for(self, what, predicate, prompt=True):
        """Polls the screen until the predicate holds for it and, unless told
        otherwise, the prompt stands on its last line."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            rows = self.screen()
            if (not prompt or rows[23].endswith("or Help:")) and predicate(rows):
                return rows
            if time.monotonic() > deadline:
                self.fail(f"the screen never showed {what}:\n" + "\n".join(rows))
            time.sleep(0.05)

    def type(self, keys):
        self.tmux("send-keys", "-t", self.session, "-l", keys)
        self.tmux("send-keys", "-t", self.session, "Enter")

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

        self.type("quit")
        self.wait_for("the end of the program", lambda rows: self.exit_status() is not None,
                      prompt=False)
        self.assertEqual(self.exit_status(), 0)


def read(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def title_of(path):
    return re.search(r"<TITLE>(.*?)</TITLE>", read(path), re.I | re.S).group(1)

if __name__ == "__main__":
    unittest.main()
