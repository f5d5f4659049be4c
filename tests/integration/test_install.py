"""cmake --install into a prefix of one's own: qav built for that prefix
finds its home page there, the installed pages name it, and an install to
another prefix than the configured one is warned about."""

import os
import shutil
import subprocess
import tempfile
import unittest

import qavtest


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=600, **kw)


class InstallPrefixTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_installed_qav_finds_its_home_page(self):
        build = os.path.join(self.dir, "build")
        prefix = os.path.join(self.dir, "prefix")
        r = run(["cmake", "-S", qavtest.SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DQAV_TESTS=OFF", "-DQAV_SANITIZE=OFF", f"-DCMAKE_INSTALL_PREFIX={prefix}"])
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run(["cmake", "--build", build, "-j8"])
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run(["cmake", "--install", build])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(b"will not find its home page", b" ".join(r.stderr.split()))

        library = os.path.join(prefix, "lib", "QAV")
        with open(os.path.join(library, "default.html"), "rb") as f:
            self.assertIn(f"file:{library}/lists.html".encode(), f.read())
        env = {k: v for k, v in os.environ.items() if k != "QAV_HOME"}
        qav = os.path.join(prefix, "bin", "qav")
        home = run([qav, "-n"], env=env)
        shown = run([qav, "-n", os.path.join(library, "default.html")], env=env)
        self.assertEqual((home.returncode, home.stdout), (0, shown.stdout))
        self.assertNotIn(b"Can't access", home.stdout)

        # Installed elsewhere, the files move but qav still looks in the
        # configured prefix: the install says so.
        other = os.path.join(self.dir, "other")
        r = run(["cmake", "--install", build, "--prefix", other])
        self.assertEqual(r.returncode, 0, r.stderr)
        # CMake folds the warning's lines at any blank.
        self.assertIn(b"will not find its home page", b" ".join(r.stderr.split()))


if __name__ == "__main__":
    unittest.main()
