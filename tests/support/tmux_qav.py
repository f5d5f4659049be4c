"""qav in a real terminal for tests: a tmux server of the test's own (on its
own socket) runs qav in a detached session; keys are typed with send-keys,
and the screen is read with capture-pane, with its attributes (-e) when a
test asks. Every wait polls the screen with a generous time-out as a
safety net."""

import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

from qavtest import BINARY, environment

TIMEOUT = 30.0


class TmuxCase(unittest.TestCase):
    """A test case with self.home, a temporary HOME (and working directory)
    of its own, and a qav started in tmux by self.start."""

    def setUp(self):
        if not shutil.which("tmux"):
            if os.environ.get("CI") == "true":
                self.fail("tmux is not installed")
            self.skipTest("tmux is not installed")
        self.socket = f"qav-tools-{os.getpid()}-{id(self)}"
        self.session = "qav"
        self._tmp = tempfile.TemporaryDirectory()
        self.home = self._tmp.name
        self.status_file = os.path.join(self.home, ".status")

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        self._tmp.cleanup()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args),
                              capture_output=True, text=True, check=True).stdout

    def start(self, args, env=None, columns=80, rows=24, cwd=None, umask=None):
        env = environment(dict({"QAV_HOME": "file:/dev/null", "HOME": self.home,
                                "TERM": "screen"}, **(env or {})))
        command = f"cd {shlex.quote(cwd or self.home)}; "
        if umask is not None:
            command += f"umask {umask:03o}; "
        command += "env -i " + " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items())
        command += " " + " ".join(shlex.quote(a) for a in [BINARY] + list(args))
        command += "; echo $? >" + shlex.quote(self.status_file)
        self.rows = rows
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", self.session,
                  "-x", str(columns), "-y", str(rows), command, ";",
                  "set-option", "-t", self.session, "remain-on-exit", "on")

    def screen(self, attributes=False):
        args = ["capture-pane", "-p", "-t", self.session] + (["-e"] if attributes else [])
        return self.tmux(*args).split("\n")[:self.rows]

    def joined(self):
        """The screen's text with the lines the terminal wrapped joined."""
        return self.tmux("capture-pane", "-p", "-J", "-t", self.session)

    def wait_for(self, what, predicate, prompt="or Help:", attributes=False):
        """Polls the screen until the predicate holds for it and, unless
        prompt is None, its last line that is not empty ends with the
        prompt."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            rows = self.screen(attributes)
            filled = [r for r in rows if r.strip()]
            last = filled[-1].rstrip() if filled else ""
            if (prompt is None or last.endswith(prompt)) and predicate(rows):
                return rows
            if time.monotonic() > deadline:
                self.fail(f"the screen never showed {what}:\n" + "\n".join(rows))
            time.sleep(0.05)

    def wait_for_text(self, text, prompt="or Help:"):
        return self.wait_for(repr(text), lambda rows: text in self.joined(), prompt)

    def type(self, keys):
        self.tmux("send-keys", "-t", self.session, "-l", keys)
        self.tmux("send-keys", "-t", self.session, "Enter")

    def exit_status(self):
        try:
            with open(self.status_file) as f:
                text = f.read()
        except FileNotFoundError:
            return None
        return int(text) if text.endswith("\n") else None

    def quit(self):
        self.type("quit")
        self.wait_for("the end of the program", lambda rows: self.exit_status() is not None,
                      prompt=None)
        self.assertEqual(self.exit_status(), 0)

    def write(self, name, content, mode=0o644):
        path = os.path.join(self.home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode("latin-1") if isinstance(content, str) else content)
        os.chmod(path, mode)
        return path

    def read(self, name):
        with open(os.path.join(self.home, name), "rb") as f:
            return f.read()
