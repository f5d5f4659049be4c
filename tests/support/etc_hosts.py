"""Names for tests in /etc/hosts: lines added on entry and exactly those
lines removed on exit, so that a test can use host names without a name
server. Run under the servers' lock (flock /tmp/qav-servers.lock), as
every test that changes the machine is.

    with HostsEntries({"one.qav.test": "127.0.1.40"}):
        ...
"""

HOSTS = "/etc/hosts"
MARK = "# added by a qav test"


class HostsEntries:
    def __init__(self, names):
        self.lines = [f"{address} {name} {MARK}\n" for name, address in names.items()]

    def __enter__(self):
        with open(HOSTS) as f:
            text = f.read()
        if text and not text.endswith("\n"):
            text += "\n"
        # Written in place: the file may be a mount point, which cannot be
        # replaced by a rename.
        with open(HOSTS, "w") as f:
            f.write(text + "".join(self.lines))
        return self

    def __exit__(self, *exc):
        with open(HOSTS) as f:
            kept = [line for line in f.readlines() if line not in self.lines]
        with open(HOSTS, "w") as f:
            f.write("".join(kept))
