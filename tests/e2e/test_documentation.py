"""What the documents of the tree say of the program and its test command
agrees with the sources: the README's list of the packages the test command
installs is the list scripts/test.sh installs, and every environment
variable the program reads is in the manual page."""

import os
import re
import unittest

from qavtest import SOURCE_DIR


def read(*parts):
    with open(os.path.join(SOURCE_DIR, *parts), encoding="utf-8") as f:
        return f.read()


class DocumentationTest(unittest.TestCase):
    def test_readme_lists_the_packages_the_test_command_installs(self):
        script = read("scripts", "test.sh")
        installed = []
        for words in re.findall(r"^\s*packages\+?=\(([^)]*)\)", script, re.M):
            installed += words.split()
        readme = read("README.md")
        listed = re.search(r"installed with `apt-get` when missing: `([^`]*)`", readme)
        self.assertIsNotNone(listed, "no list of packages in README.md")
        self.assertEqual(listed.group(1).split(), installed)

    def test_manual_names_every_variable_the_program_reads(self):
        names = set()
        for folder, _, files in os.walk(os.path.join(SOURCE_DIR, "src")):
            for name in files:
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    names.update(re.findall(r'getenv\("([A-Za-z_]+)"\)', f.read()))
        self.assertIn("QAV_MAX_DOCUMENT", names)
        manual = read("qav.1")
        for name in sorted(names):
            with self.subTest(name):
                self.assertRegex(manual, rf"(?m)^\.BR? .*\b{name}\b")


if __name__ == "__main__":
    unittest.main()
