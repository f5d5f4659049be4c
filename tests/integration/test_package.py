"""The Debian package: built by scripts/package.sh, its file list and
control fields checked, lintian run on it, installed with dpkg -i, qav run
from /usr/bin on its home pages in /usr/lib/QAV, the manual page read with
man -l, and the package purged again without a trace.

Installing changes the machine, so the test runs only as root and only when
no qav is installed already (the test command runs it so on its throwaway
machine); elsewhere it is skipped, and under CI it fails."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import qavtest

PREFIX = "/usr"
LIBRARY = PREFIX + "/lib/QAV"
MANUAL = PREFIX + "/share/man/man1/qav.1.gz"
DOC = PREFIX + "/share/doc/qav"
TOOLS = ("dpkg", "dpkg-deb", "dpkg-shlibdeps", "file", "man", "cmake", "cpack")
# Directories the package puts files in: their entries before the install
# must be their entries after the purge.
WATCHED = (PREFIX + "/bin", PREFIX + "/lib", PREFIX + "/share/man/man1", PREFIX + "/share/doc",
           "/var/lib/dpkg/info")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=600, **kw)


def why_not():
    """The reason the package cannot be tried here, or None."""
    if os.geteuid() != 0:
        return "installing the package needs root (scripts/test.sh runs as root)"
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        return "missing tools: " + " ".join(missing) + " (scripts/test.sh installs them)"
    if run(["dpkg", "-s", "qav"]).returncode == 0 or os.path.exists(PREFIX + "/bin/qav"):
        return "a qav is installed already; the test would replace and remove it"
    return None


def snapshot():
    return {os.path.join(d, n) for d in WATCHED if os.path.isdir(d) for n in os.listdir(d)}


def installed_copy(text):
    """A bundled page or manual page as the package installs it: naming
    the home page directory of the /usr prefix."""
    return text.replace(b"/usr/local/lib/QAV", LIBRARY.encode())


REASON = why_not()


@unittest.skipIf(REASON is not None and os.environ.get("CI") != "true", REASON or "")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if REASON is not None:
            raise AssertionError(REASON)
        r = run(["bash", os.path.join(qavtest.SOURCE_DIR, "scripts", "package.sh")])
        if r.returncode != 0:
            raise AssertionError("scripts/package.sh failed:\n" + r.stderr.decode(errors="replace"))
        cls.deb = r.stdout.decode().splitlines()[-1]
        with open(os.path.join(qavtest.SOURCE_DIR, "CMakeLists.txt")) as f:
            cls.version = re.search(r"project\(qav VERSION (\S+)", f.read())[1]
        cls.pages = sorted(os.path.basename(p)
                           for p in glob.glob(os.path.join(qavtest.SOURCE_DIR, "share", "*.html")))

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.decode().strip()

    def test_package_contents(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        self.assertEqual(os.path.basename(self.deb), f"qav_{self.version}_{arch}.deb")
        self.assertEqual((self.field("Package"), self.field("Version"),
                          self.field("Architecture")), ("qav", self.version, arch))
        # The dependencies are those dpkg-shlibdeps finds, the C library's,
        # the line editor's and zlib's (compressed HTTP bodies), and those of
        # the libraries the program loads by name at their first use:
        # OpenSSL's (TLS), libidn2's (international host names) and libpsl's
        # (cookie domains); each with a version, and nothing else.
        # The C++ runtime is linked into the program.
        depends = sorted(d.strip().split(" ")[0] for d in self.field("Depends").split(","))
        self.assertEqual(depends, ["libc6", "libedit2", "libidn2-0", "libpsl5", "libssl3", "zlib1g"],
                         self.field("Depends"))
        for library in ("libc6", "libedit2", "libidn2-0", "libpsl5", "libssl3", "zlib1g"):
            self.assertIn(library + " (>=", self.field("Depends"))
        self.assertNotIn("libstdc++", self.field("Depends"))
        self.assertEqual(self.field("Maintainer"), "qav developers <qav@example.org>")
        description = self.field("Description").splitlines()
        self.assertEqual(description[0], "hypertext browser for plain character terminals")
        self.assertGreater(len(description), 2)

        listing = run(["dpkg-deb", "-c", self.deb]).stdout.decode().splitlines()
        files = {line.split()[-1].lstrip(".") for line in listing if not line.startswith("d")}
        expected = {PREFIX + "/bin/qav", MANUAL, DOC + "/copyright", DOC + "/changelog.gz"}
        expected |= {f"{LIBRARY}/{page}" for page in self.pages}
        self.assertEqual(files, expected)
        for line in listing:
            self.assertTrue(line.split()[1] == "root/root", line)

    def test_lintian_finds_no_error(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        r = run(["lintian", "--no-tag-display-limit", self.deb])
        errors = [line for line in r.stdout.decode().splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [])

    def test_install_run_read_manual_and_purge(self):
        before = snapshot()
        # Some minimal systems tell dpkg to leave manual pages and documents
        # out; the package's own are asked for, since the test reads them.
        r = run(["dpkg", f"--path-include={MANUAL}", f"--path-include={DOC}/*", "-i", self.deb])
        self.addCleanup(run, ["dpkg", "--purge", "qav"])
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))

        # The installed pages are the bundled ones, naming /usr/lib/QAV.
        for page in self.pages:
            with open(os.path.join(qavtest.SOURCE_DIR, "share", page), "rb") as f:
                bundled = installed_copy(f.read())
            with open(os.path.join(LIBRARY, page), "rb") as f:
                self.assertEqual(f.read(), bundled, page)

        # The copyright file in Debian's machine-readable form, naming the
        # MIT licence by its Debian name; its text is that of LICENSE.
        with open(DOC + "/copyright") as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\n", copyright)
        self.assertEqual(copyright.count("License: Expat\n"), 2)
        with open(os.path.join(qavtest.SOURCE_DIR, "LICENSE")) as f:
            licence = f.read()
        grant = licence[licence.index("Permission"):].split()
        self.assertEqual(copyright[copyright.index("Permission"):].replace(" .\n", "").split(),
                         grant)

        # Without an address qav shows the home page of its prefix, as the
        # same page given by its file name shows.
        env = {k: v for k, v in os.environ.items() if k not in ("QAV_HOME", "LC_ALL")}
        env["LANG"] = "C.UTF-8"
        logs = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, logs)
        remote = ["-h", "hostB", "-l", os.path.join(logs, "log")]
        for args, page in (([], "default.html"), (remote, "remote.html")):
            home = run([PREFIX + "/bin/qav", "-n"] + args, env=env)
            shown = run([PREFIX + "/bin/qav", "-n", os.path.join(LIBRARY, page)], env=env)
            self.assertEqual((home.returncode, home.stdout), (0, shown.stdout), page)
            self.assertNotIn(b"Can't access", home.stdout)
            self.assertGreater(len(home.stdout), 200)

        # The manual page is found and reads without complaint.
        self.assertEqual(run(["man", "-w", "qav"]).stdout.decode().strip(), MANUAL)
        man = run(["man", "-l", MANUAL], env=dict(env, MANPAGER="cat", PAGER="cat", MANWIDTH="80"))
        self.assertEqual(man.returncode, 0, man.stderr)
        self.assertEqual(man.stderr, b"")
        text = man.stdout.decode()
        self.assertIn("hypertext browser for plain character terminals", text)
        self.assertIn(LIBRARY + "/default.html", text)
        with gzip.open(MANUAL) as f:
            self.assertNotIn(b"/usr/local/", f.read())

        r = run(["dpkg", "--purge", "qav"])
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertNotEqual(run(["dpkg", "-s", "qav"]).returncode, 0)
        self.assertEqual(snapshot() ^ before, set())
        for gone in (PREFIX + "/bin/qav", LIBRARY, MANUAL, DOC):
            self.assertFalse(os.path.lexists(gone), gone)


if __name__ == "__main__":
    unittest.main()
