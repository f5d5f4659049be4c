#!/usr/bin/env python3
"""qav -n over real pages: the HTML manuals Debian packages install under
/usr/share/doc, measured against another terminal browser's dump (w3m, the
measuring stick; it is needed by this script only). For each qav binary
given it prints, per package and in all: pages, words shown, the words of
the measuring stick's dump that qav does not show, the words of program code
and style rules that qav shows, and the warning lines written without -v.

Usage: bench/real_pages.py QAV [QAV ...] [--pages DIR ...] [--width N]
       bench/real_pages.py --write-words PAGE.html ...
The second form writes, beside each page, PAGE.words: the words of the
measuring stick's dump, which the whole-program test over the fixtures
compares with what qav shows."""

import argparse
import concurrent.futures
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import pagewords  # noqa: E402

DEFAULT_PAGES = ["/usr/share/doc/nodejs/api", "/usr/share/doc/valgrind/html",
                 "/usr/share/doc/libxslt1-dev/html", "/usr/share/doc/libffi8/html",
                 "/usr/share/doc/libexpat1-dev/expat.html"]
ENV = dict(os.environ, LC_ALL="C.UTF-8")


def stick_dump(page, width):
    out = subprocess.run(["w3m", "-dump", "-cols", str(width), "-T", "text/html", page],
                         capture_output=True, env=ENV, timeout=300).stdout
    return out.decode("utf-8", "replace")


def qav_run(qav, page, width):
    # Without reference marks (-na): their numbers are no words of the page.
    p = subprocess.run([qav, "-n", "-na", "-w%d" % width, page], capture_output=True, env=ENV,
                       timeout=300)
    return p.stdout.decode("utf-8", "replace"), p.stderr.count(b"\n")


def measure(qavs, page, width):
    seen = pagewords.words_of(stick_dump(page, width))
    with open(page, encoding="utf-8", errors="replace") as f:
        code = pagewords.code_words(f.read(), seen)
    rows = []
    for qav in qavs:
        text, warnings = qav_run(qav, page, width)
        shown = pagewords.words_of(text)
        rows.append((pagewords.count_words(text), len(seen - shown), len(code & shown), warnings))
    return page, len(seen), rows


def write_words(pages, width):
    for page in pages:
        words = sorted(pagewords.words_of(stick_dump(page, width)))
        with open(os.path.splitext(page)[0] + ".words", "w", encoding="utf-8") as f:
            f.write("\n".join(words) + "\n")
        print("%s: %d words" % (page, len(words)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qav", nargs="*")
    ap.add_argument("--pages", nargs="*", default=DEFAULT_PAGES)
    ap.add_argument("--width", type=int, default=200)
    ap.add_argument("--write-words", nargs="*")
    args = ap.parse_args()
    if args.write_words:
        write_words(args.write_words, args.width)
        return 0
    if not args.qav:
        ap.error("name at least one qav binary")
    pages = []
    for d in args.pages:
        pages += sorted(glob.glob(os.path.join(d, "**", "*.html"), recursive=True))
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as ex:
        results = list(ex.map(lambda p: measure(args.qav, p, args.width), pages))
    groups = {}
    for page, seen, rows in results:
        for key in (os.path.dirname(page), "all"):
            g = groups.setdefault(key, [0, 0, [[0, 0, 0, 0] for _ in args.qav]])
            g[0] += 1
            g[1] += seen
            for total, row in zip(g[2], rows):
                for i, v in enumerate(row):
                    total[i] += v
    print("%-42s %5s %8s  %s" % ("pages", "count", "stick", "per qav: words shown, stick words "
                                 "missing, code words shown, warning lines"))
    for key, (count, seen, totals) in groups.items():
        print("%-42s %5d %8d  %s" % (key[-42:], count, seen,
                                     " | ".join("%8d %6d %6d %6d" % tuple(t) for t in totals)))
    for i, qav in enumerate(args.qav):
        print("qav %d: %s" % (i + 1, qav))
    return 0


if __name__ == "__main__":
    sys.exit(main())
