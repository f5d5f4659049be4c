"""Names for tests in /etc/hosts: lines added on entry and exactly those
lines removed on exit, so that a test can use host names without a name
server. Run under the servers' lock (flock /tmp/qav-servers.lock), as
every test that changes the machine is; tests of one run may edit it at
the same time.

    with HostsEntries({"one.qav.test": "127.0.1.40"}):
        ...
"""

import contextlib
import fcntl

HOSTS = "/etc/hosts"
MARK = "# added by a qav test"
# Tests of one run edit the file at the same time (ctest -j): each edit,
# a read and a write, holds this lock, so that none loses another's lines.
LOCK = "/tmp/qav-etc-hosts.lock"


@contextlib.contextmanager
def _editing():
    with open(LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


class HostsEntries:
    def __init__(self, names):
        self.lines = [f"{address} {name} {MARK}\n" for name, address in names.items()]

    def __enter__(self):
        with _editing():
            self._add()
        return self

    def __exit__(self, *exc):
        with _editing():
            self._remove()

    def _add(self):
        with open(HOSTS) as f:
            text = f.read()
        if text and not text.endswith("\n"):
            text += "\n"
        _rewrite(text + "".join(self.lines))

    def _remove(self):
        with open(HOSTS) as f:
            kept = [line for line in f.readlines() if line not in self.lines]
        _rewrite("".join(kept))


def _rewrite(text):
    """Written in place (the file may be a mount point, which cannot be
    replaced by a rename), and cut after it is written, not before: a name
    looked up meanwhile by another test never meets an empty file."""
    with open(HOSTS, "r+") as f:
        f.write(text)
        f.truncate()
