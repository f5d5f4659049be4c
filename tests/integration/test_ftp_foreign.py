"""Files that are not text from a real vsftpd (port 21 of 127.0.3.1,
anonymous, active mode): by their name's suffix, or by a NUL in their first
block, they are not shown as bytes but offered to be saved; with -n the
load fails naming the type. Text files are shown as ever."""

import os
import unittest

import qavtest
from tmux_qav import TmuxCase
from vsftpd_server import VsftpdServer, vsftpd_binary

HOST = "127.0.3.1"
BINARY = bytes(range(256)) * 64  # NULs in the first block, no suffix that says so
PICTURE = b"\x89PNG\r\n\x1a\n" + bytes(range(200, 256)) * 3


def setUpModule():
    global SERVER
    if vsftpd_binary() is None:
        if os.environ.get("CI") == "true":
            raise AssertionError("vsftpd is not installed")
        raise unittest.SkipTest("vsftpd is not installed (scripts/test.sh installs it)")
    SERVER = VsftpdServer(HOST)
    SERVER.put("/pub/program", BINARY)
    SERVER.put("/pub/picture.PNG", PICTURE)
    SERVER.put("/pub/notes", "Plain notes.\n")
    SERVER.start()


def tearDownModule():
    if "SERVER" in globals():
        SERVER.stop()


class FtpForeignTest(qavtest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.server = SERVER

    def test_binary_files_are_saved_whole(self):
        for name, content, kind in [("program", BINARY, "application/octet-stream"),
                                    ("picture.PNG", PICTURE, "image/png")]:
            with self.subTest(name=name):
                address = self.server.address("/pub/" + name)
                # The first document: saved under the name from its address,
                # and the program ends, as there is nothing to show.
                r = qavtest.run_qav([address], stdin="s\n\n", cwd=self.dir,
                                    env={"HOME": self.dir})
                self.assertEqual(r.status, 0, r)
                self.assertIn(f"`{address}' is of type {kind}, {len(content)} bytes: "
                              "it is not text.".encode(), r.out)
                self.assertIn(f"Saved the document ({len(content)} bytes) to `{name}'.".encode(),
                              r.out)
                with open(os.path.join(self.dir, name), "rb") as f:
                    self.assertEqual(f.read(), content)
                # With -n: one line naming the type, and the load fails.
                r = qavtest.run_qav(["-n", address])
                self.assertEqual(r.status, 2)
                self.assertEqual(r.err,
                                 f"Not shown: the document is of type {kind}, not text.\n".encode())

    def test_a_binary_file_from_a_listing_and_a_text_file_after_it(self):
        listing = self.server.address("/pub")
        names = sorted(["program", "picture.PNG", "notes"])
        r = qavtest.run_qav([listing], cwd=self.dir, env={"HOME": self.dir},
                            stdin=f"{names.index('program') + 1}\ns\nkept\n"
                                  f"{names.index('notes') + 1}\nq\n")
        self.assertEqual(r.status, 0, r.out[-2000:])
        self.assertIn(b"Saved the document (16384 bytes) to `kept'.", r.out)
        self.assertIn(b"\nPlain notes.\n", r.out)
        self.assertNotIn(b"\x01\x02\x03", r.out)
        with open(os.path.join(self.dir, "kept"), "rb") as f:
            self.assertEqual(f.read(), BINARY)



class FtpForeignTerminalTest(TmuxCase):
    def test_saving_a_binary_file_from_a_listing(self):
        names = sorted(["program", "picture.PNG", "notes"])
        self.start([SERVER.address("/pub")])
        self.wait_for("the listing", lambda rows: any("program" in r for r in rows))
        self.type(str(names.index("program") + 1))
        self.wait_for_text(f"program' is of type application/octet-stream, {len(BINARY)} bytes: "
                           "it is not text.", prompt="(RETURN)?")
        self.type("s")
        self.wait_for_text("Save it to file (RETURN: program):", prompt="program):")
        self.type("")
        self.wait_for_text(f"Saved the document ({len(BINARY)} bytes) to `program'.")
        self.assertEqual(self.read("program"), BINARY)
        self.quit()


if __name__ == "__main__":
    unittest.main()
