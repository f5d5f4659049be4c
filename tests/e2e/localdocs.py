"""Shared pieces of the start-up, access and local-file tests: local
documents, what qav writes for plain text, access-log lines, and a run whose
process number is known (the log file is named after it)."""

import re

import qavtest

HOST = qavtest.host_name()
DEFAULT_DEFAULT = f"file://{HOST}/"

# ctime's first 24 characters, as every log line begins.
DATE = r"[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}"


def plain_lines(content):
    """The finished lines of a plain-text document: the style change to
    Example leaves one blank line first, and the end of writing finishes the
    last line, empty or not (lines shorter than the page, no tabs)."""
    return [""] + content.split("\n")


def plain_output(content):
    """Standard output of qav -n for a short plain-text document."""
    return ("\n".join(plain_lines(content)) + "\n\f").encode()


def cant_access(address):
    return f"\nQAV: Can't access `{address}'\n".encode()


# The exit status of qav -n when the document it wrote is incomplete.
INCOMPLETE_STATUS = 4
RESET_TEXT = "Connection reset by peer"
TIMEOUT_TEXT = "Connection timed out"


def incomplete(address, reason):
    """The line on standard error for a document whose transfer was cut."""
    return f"QAV: `{address}' is incomplete: {reason}\n".encode()


def log_pattern(who, what, address):
    return re.compile(f"{DATE} {re.escape(who)} {what} {re.escape(address)}\n")


def assert_log(test, path, expected):
    """The log file holds exactly the lines (who, what, address) given."""
    with open(path) as f:
        lines = f.read().splitlines(keepends=True)
    test.assertEqual(len(lines), len(expected), lines)
    for line, (who, what, address) in zip(lines, expected):
        test.assertRegex(line, log_pattern(who, what, address))
        test.assertTrue(line.endswith(f" {who} {what} {address}\n"), line)


def run_with_pid(args, stdin=b"", env=None, cwd=None):
    """Like qavtest.run_qav, the process number first."""
    r = qavtest.run_qav(args, stdin=stdin, env=env, cwd=cwd)
    return r.pid, r
