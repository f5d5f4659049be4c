#!/usr/bin/env python3
"""Compare what two qav binaries print for the same documents.

Each document is laid out by both binaries in the same few ways (page widths,
locales, with and without the trace) and standard output, standard error and
the exit status are compared byte for byte, after the parts that change from
run to run (pointers, the log's time stamp) are normalised. Documents come
from files and directories given with --docs and, with --generate, from a
seeded generator of documents in the early HTML dialect, which should lay out
exactly as before any change to the markup or layout code.

    python3 scripts/compare_outputs.py --old /path/to/old/qav \\
        --new build/release/qav --docs share tests/e2e/fixtures_browse \\
        --generate 500 --seed 1

Exits 0 whatever the differences, 1 if a run of the new binary crashes or
runs out of time.
"""

import argparse
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# The ways each document is laid out: locale and arguments before the address.
RUNS = [
    ("C", ["-n", "-w79"]),
    ("C.UTF-8", ["-n", "-w79"]),
    ("C", ["-n", "-w40", "-v"]),
    ("C.UTF-8", ["-n", "-w132", "-v"]),
]

POINTER = re.compile(rb"0x[0-9a-fA-F]+")
# The trace writes an atom's address in decimal.
ATOM = re.compile(rb"((?:New|Old) atom )[0-9]+")
# The log line's time stamp, as ctime writes it: "Mon Jan  4 18:31:55 2027".
TIME_STAMP = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")
# What makes a document later HTML (a DOCTYPE or an HTML start tag), or
# at least gives it elements of later HTML: its differences may be deliberate.
LATER = re.compile(rb"<!DOCTYPE|<HTML[\s>]", re.IGNORECASE)
LATER_ELEMENTS = re.compile(
    rb"</?(BR|HR|PRE|DIV|CENTER|FORM|SECTION|ARTICLE|HEADER|FOOTER|NAV|MAIN|ASIDE|DETAILS|SUMMARY|NOSCRIPT"
    rb"|BLOCKQUOTE|TABLE|FIGURE|TR|TD|TH|IMG|SCRIPT|STYLE|TEMPLATE|META|LINK|BASE|FRAME|IFRAME|SUP|SUB|Q)[\s>/]",
    re.IGNORECASE,
)


def dialect(data):
    if LATER.search(data):
        return " (later HTML)"
    if LATER_ELEMENTS.search(data):
        return " (elements of later HTML)"
    return ""


def normalise(data):
    data = POINTER.sub(b"0x?", data)
    data = ATOM.sub(rb"\1?", data)
    return TIME_STAMP.sub(b"<time>", data)


def visible(line, limit=200):
    """A line of bytes as printable ASCII: control and 8-bit bytes escaped."""
    out = []
    for b in line[:limit]:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        elif b == 0x09:
            out.append("\\t")
        elif b == 0x0D:
            out.append("\\r")
        else:
            out.append("\\x%02x" % b)
    if len(line) > limit:
        out.append("...")
    return "".join(out)


def first_difference(old, new):
    """Line number (from 1) and the two lines where old and new first differ."""
    a, b = old.split(b"\n"), new.split(b"\n")
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else None
        y = b[i] if i < len(b) else None
        if x != y:
            return i + 1, x, y
    return None


# ---- the generator of early-dialect documents ------------------------------

WORDS = (
    "the of and a to in is was it for on as with by at from this that be "
    "hypertext browser line mode page document server address index node "
    "link anchor list item term definition heading example listing"
).split()
LONG_WORDS = ["x" * 90, "Supercalifragilisticexpialidocious" * 3, "a" * 200, "-" * 81]
HIGH_BYTES = [bytes([b]) for b in range(0x80, 0x100)]
BLANKS = [b" ", b"  ", b"\t", b"\r\n", b"\n", b"\r", b" \t ", b"\n\n"]
ENTITIES = [b"&lt;", b"&gt;", b"&amp;", b"&bullet;", b"&lt", b"&amp", b"& ", b"&unknown;"]
STYLED = ["ADDRESS", "H1", "H2", "H3", "H4", "H5", "H6", "H7"]
LISTS = ["UL", "OL", "DL"]
LITERAL = ["XMP", "LISTING"]


def case(rng, name):
    return rng.choice([name, name.lower(), name.capitalize()])


def attribute_value(rng):
    # Never a character reference: those are read differently on purpose.
    value = rng.choice(["#top", "other.html", "http://vm/a/b.html", "x y", "n%d" % rng.randrange(100), ""])
    quote = rng.choice(['"', "'", ""] if " " not in value and value else ['"', "'"])
    return (quote + value + quote).encode()


def start_tag(rng, name, attributes=()):
    parts = [b"<", case(rng, name).encode()]
    for attr in attributes:
        parts.append(rng.choice([b" ", b"  ", b"\n", b"\t"]))
        parts.append(case(rng, attr).encode())
        if rng.random() < 0.85:
            parts.append(b"=" + attribute_value(rng))
    if rng.random() < 0.1:
        parts.append(b" ")  # a blank before ">" is fine in a start tag
    parts.append(b">")
    return b"".join(parts)


def end_tag(rng, name):
    # No blank between the name and ">": that is read differently on purpose.
    return b"</" + case(rng, name).encode() + b">"


# Bidirectional controls are shown as "?" on purpose since the early days.
BIDI_CONTROLS = set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A))


def numeric_reference(rng):
    while True:
        n = rng.choice([rng.randrange(32, 256), rng.randrange(1, 32), rng.randrange(256, 9999)])
        if n not in BIDI_CONTROLS:
            return n


def text(rng, n):
    out = []
    for _ in range(n):
        r = rng.random()
        if r < 0.70:
            out.append(rng.choice(WORDS).encode())
        elif r < 0.76:
            out.append(rng.choice(LONG_WORDS).encode())
        elif r < 0.84:
            out.append(rng.choice(ENTITIES))
        elif r < 0.90:
            out.append(b"&#%d;" % numeric_reference(rng))
        elif r < 0.96:
            out.append(b"".join(rng.choice(HIGH_BYTES) for _ in range(rng.randrange(1, 6))))
        else:
            out.append(rng.choice([b"a>b", b"x < y", b"<", b"1 > 0", b"<!-- a remark -->", b"<!---->"]))
        out.append(rng.choice(BLANKS) if rng.random() < 0.3 else b" ")
    return b"".join(out)


def literal_text(rng, n):
    lines = []
    for _ in range(n):
        line = text(rng, rng.randrange(0, 12)).replace(b"</", b"< /")
        if rng.random() < 0.2:
            line = b"\t" * rng.randrange(1, 4) + line
        lines.append(line)
    return rng.choice([b"\n", b"\r\n"]).join(lines)


def anchor(rng):
    attrs = rng.sample(["NAME", "HREF", "TYPE"], rng.randrange(0, 4))
    body = text(rng, rng.randrange(0, 6))
    close = end_tag(rng, "A") if rng.random() < 0.9 else b""
    return start_tag(rng, "A", attrs) + body + close


def inline(rng):
    parts = []
    for _ in range(rng.randrange(1, 6)):
        parts.append(anchor(rng) if rng.random() < 0.25 else text(rng, rng.randrange(1, 30)))
    return b"".join(parts)


def block(rng, depth):
    r = rng.random()
    if r < 0.25:
        return start_tag(rng, "P") + inline(rng)
    if r < 0.40:
        name = rng.choice(STYLED)
        close = end_tag(rng, name) if rng.random() < 0.9 else b""
        return start_tag(rng, name) + inline(rng) + close
    if r < 0.60 and depth < 3:
        name = rng.choice(LISTS)
        attrs = ["COMPACT"] if rng.random() < 0.3 else []
        items = []
        for _ in range(rng.randrange(0, 6)):
            if name == "DL":
                items.append(start_tag(rng, "DT") + text(rng, rng.randrange(1, 5)))
                items.append(start_tag(rng, "DD") + inline(rng))
            else:
                items.append(start_tag(rng, "LI") + inline(rng))
            if rng.random() < 0.15:
                items.append(block(rng, depth + 1))
        close = end_tag(rng, name) if rng.random() < 0.85 else b""
        return start_tag(rng, name, attrs) + b"\n".join(items) + close
    if r < 0.70:
        name = rng.choice(LITERAL)
        close = end_tag(rng, name) if rng.random() < 0.9 else b""
        return start_tag(rng, name) + literal_text(rng, rng.randrange(1, 8)) + close
    if r < 0.75:
        # Odd markup: stray end tags, empty elements, a tag left open.
        name = rng.choice(STYLED + LISTS + LITERAL + ["A", "TITLE", "P", "LI", "DT", "DD"])
        return rng.choice([end_tag(rng, name), start_tag(rng, "LI"), start_tag(rng, "DD"), start_tag(rng, "DT")])
    if r < 0.78:
        return start_tag(rng, rng.choice(["ISINDEX", "NEXTID"]), ["N"] if rng.random() < 0.5 else [])
    return inline(rng)


def generate(rng):
    parts = []
    if rng.random() < 0.8:
        # A tab in the title is shown as a blank on purpose, so the title has
        # none, nor a "<" that could swallow its end tag (leaving the body in
        # the title), and is always closed.
        title = re.sub(rb"\t|&#0*9;|<", b" ", text(rng, rng.randrange(0, 12)))
        parts.append(start_tag(rng, "TITLE") + title + end_tag(rng, "TITLE"))
    for _ in range(rng.randrange(1, 12)):
        parts.append(block(rng, 0))
    if rng.random() < 0.05:
        parts.append(start_tag(rng, "PLAINTEXT") + literal_text(rng, rng.randrange(1, 10)))
    return rng.choice([b"\n", b"\r\n", b""]).join(parts)


# ---- running and comparing -------------------------------------------------


def run(binary, path, locale, args, timeout):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    env.update(LC_ALL=locale, QAV_HOME="file:/dev/null")
    try:
        p = subprocess.run(
            [binary, *args, "file:" + str(path)],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            env=env,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired as e:
        return e.stdout or b"", e.stderr or b"", "timeout"
    return p.stdout, p.stderr, p.returncode


def status(code):
    if code == "timeout":
        return "out of time"
    return "signal %d" % -code if code < 0 else str(code)


def compare_document(options, path):
    """The differences of one document: a list of (run, report lines), and
    whether the new binary crashed or timed out."""
    differences = []
    failed = False
    for locale, args in RUNS:
        old = run(options.old, path, locale, args, options.timeout)
        new = run(options.new, path, locale, args, options.timeout)
        if new[2] == "timeout" or (isinstance(new[2], int) and new[2] < 0):
            failed = True
        lines = []
        for stream, a, b in (("stdout", old[0], new[0]), ("stderr", old[1], new[1])):
            d = first_difference(normalise(a), normalise(b))
            if d:
                n, x, y = d
                lines.append("  %s line %d:" % (stream, n))
                lines.append("    old: %s" % ("(none)" if x is None else visible(x)))
                lines.append("    new: %s" % ("(none)" if y is None else visible(y)))
        if old[2] != new[2]:
            lines.append("  exit status: old %s, new %s" % (status(old[2]), status(new[2])))
        if lines:
            differences.append(("LC_ALL=%s %s" % (locale, " ".join(args)), lines))
    return differences, failed


def documents(paths):
    for p in paths:
        p = Path(p)
        if p.is_dir():
            yield from sorted(f for f in p.rglob("*") if f.is_file())
        elif p.is_file():
            yield p
        else:
            print("no such document: %s" % p, file=sys.stderr)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--old", required=True, help="the binary as it was")
    ap.add_argument("--new", required=True, help="the binary changed")
    ap.add_argument("--docs", nargs="*", default=[], metavar="PATH", help="documents or directories of them")
    ap.add_argument("--generate", type=int, default=0, metavar="N", help="also make N early-dialect documents")
    ap.add_argument("--seed", type=int, default=1, metavar="S", help="the generator's seed")
    ap.add_argument("--keep", metavar="DIR", help="write the generated documents here and keep them")
    ap.add_argument("--timeout", type=float, default=10.0, metavar="SECONDS", help="time limit of one run")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    options = ap.parse_args()
    options.old = str(Path(options.old).resolve())
    options.new = str(Path(options.new).resolve())

    paths = [p.resolve() for p in documents(options.docs)]
    temporary = None
    if options.generate:
        if options.keep:
            where = Path(options.keep)
            where.mkdir(parents=True, exist_ok=True)
        else:
            temporary = tempfile.TemporaryDirectory(prefix="qav-compare-")
            where = Path(temporary.name)
        rng = random.Random(options.seed)
        for i in range(options.generate):
            doc = where / ("early-%05d.html" % (i + 1))
            doc.write_bytes(generate(rng))
            paths.append(doc.resolve())

    different = 0
    runs_different = 0
    failed = []
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = pool.map(lambda p: (p, *compare_document(options, p)), paths)
        for path, differences, crash in results:
            if crash:
                failed.append(path)
            if not differences:
                continue
            different += 1
            runs_different += len(differences)
            print("DIFFERENT %s%s" % (path, dialect(path.read_bytes())))
            for how, lines in differences:
                print(" " + how)
                print("\n".join(lines))

    runs = len(paths) * len(RUNS)
    print("documents %d: identical %d, different %d" % (len(paths), len(paths) - different, different))
    print("runs %d: identical %d, different %d" % (runs, runs - runs_different, runs_different))
    for path in failed:
        print("the new binary crashed or ran out of time on %s" % path)
    if temporary:
        temporary.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
