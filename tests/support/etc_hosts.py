"""Names for a test in /etc/hosts: the lines are added on entry and removed
on exit, the rest of the file left as it was. Tests look names up only
through such entries, never a name server.

Writing /etc/hosts needs root, and tests that do run under the servers'
lock (flock /tmp/qav-servers.lock), so that no two edit it at once. The file
is rewritten in place, not replaced: it may be mounted from outside.
"""

import os

HOSTS = "/etc/hosts"
MARK = "# qav test entry"


def writable():
    """True when this process may edit /etc/hosts."""
    return os.access(HOSTS, os.W_OK)


class HostsEntries:
    """with HostsEntries([("127.0.2.1", "name.test"), ("::1", "six.test")]):"""

    def __init__(self, entries):
        self.lines = [f"{address} {name} {MARK} {os.getpid()}\n" for address, name in entries]

    def __enter__(self):
        with open(HOSTS, "r+", encoding="utf-8", errors="surrogateescape") as f:
            content = f.read()
            if content and not content.endswith("\n"):
                content += "\n"
            f.seek(0)
            f.write(content + "".join(self.lines))
            f.truncate()
        return self

    def __exit__(self, *exc):
        with open(HOSTS, "r+", encoding="utf-8", errors="surrogateescape") as f:
            kept = [line for line in f.readlines() if line not in self.lines]
            f.seek(0)
            f.write("".join(kept))
            f.truncate()
