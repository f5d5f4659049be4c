#!/usr/bin/env python3
"""How much of a page's text qav shows, against another terminal browser's
dump of it (w3m -dump, the measuring stick; it is run by this script only,
never by the project's tests). Text is cut into tokens: each Han character,
kana and hangul syllable is one token (those scripts put no blanks between
words), any other text is cut into words (runs of letters, digits and
underscores), compared without regard to case. Tokens are counted with their
repetitions. Per page:

  recall = share of the stick's tokens that qav shows too
  noise  = share of qav's tokens that the stick does not show

and over the set, the mean of the pages' figures, so that each page weighs
the same whatever its length. The goals are printed beside them: a recall of
at least RECALL_GOAL and a noise of at most NOISE_GOAL over the set, and no
page below PAGE_RECALL_FLOOR.

Usage: bench/recall_noise.py QAV [QAV ...] --pages DIR [--width N] [--locale L]
Each QAV is a qav binary; the pages are DIR's *.html files, read from there
at run time. Exits 1 when the last binary misses a goal."""

import argparse
import collections
import concurrent.futures
import glob
import os
import re
import subprocess
import sys

RECALL_GOAL = 0.98
NOISE_GOAL = 0.04
PAGE_RECALL_FLOOR = 0.90

# Han (the unified ideographs, their extensions and compatibility forms),
# kana (hiragana, katakana and their half-width forms) and hangul (jamo and
# syllables): one token a character.
ONE_A_CHARACTER = ("\u1100-\u11ff\u3040-\u30ff\u3130-\u318f\u31f0-\u31ff\u3400-\u4dbf"
                   "\u4e00-\u9fff\uac00-\ud7af\uf900-\ufaff\uff66-\uff9f"
                   "\U00020000-\U0003ffff")
TOKEN = re.compile(r"[%s]|[^\W%s]+" % (ONE_A_CHARACTER, ONE_A_CHARACTER))


def tokens(text):
    return collections.Counter(t.lower() for t in TOKEN.findall(text))


def run(argv, env):
    out = subprocess.run(argv, capture_output=True, env=env, timeout=300).stdout
    return out.decode("utf-8", "replace")


def stick_dump(page, width, env):
    return run(["w3m", "-dump", "-cols", str(width), "-T", "text/html", "-O", "UTF-8", page],
               env)


def qav_dump(qav, page, width, env):
    # Without reference marks (-na): their numbers are no words of the page.
    return run([qav, "-n", "-na", "-w%d" % width, "file:" + os.path.abspath(page)], env)


def counts(stick, shown):
    """The tokens both show, the stick's and qav's, repetitions counted."""
    return sum(min(n, shown[t]) for t, n in stick.items()), sum(stick.values()), sum(
        shown.values())


def figures(common, seen, shown):
    """(recall, noise) from counts()."""
    return (common / seen if seen else 1.0), (1 - common / shown if shown else 0.0)


def measure(qavs, page, width, env):
    stick = tokens(stick_dump(page, width, env))
    return [counts(stick, tokens(qav_dump(qav, page, width, env))) for qav in qavs]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qav", nargs="+")
    ap.add_argument("--pages", required=True)
    ap.add_argument("--width", type=int, default=79)
    ap.add_argument("--locale", default="C.UTF-8")
    args = ap.parse_args()
    # No home page is read; the pages are named on the command line.
    env = dict(os.environ, LC_ALL=args.locale, QAV_HOME="file:/dev/null")
    pages = sorted(glob.glob(os.path.join(args.pages, "*.html")))
    if not pages:
        ap.error("no *.html in " + args.pages)
    with concurrent.futures.ThreadPoolExecutor(min(8, os.cpu_count() or 2)) as ex:
        results = list(ex.map(lambda p: measure(args.qav, p, args.width, env), pages))

    print("%-34s %s" % ("page", " | ".join("recall  noise" for _ in args.qav)))
    for page, rows in zip(pages, results):
        print("%-34s %s" % (os.path.basename(page)[:34],
                            " | ".join("%6.3f %6.3f" % figures(*row) for row in rows)))
    means, pooled = [], []
    for i in range(len(args.qav)):
        per_page = [figures(*r[i]) for r in results]
        means.append(tuple(sum(f[k] for f in per_page) / len(per_page) for k in (0, 1)))
        pooled.append(figures(*(sum(r[i][k] for r in results) for k in range(3))))
    print("%-34s %s" % ("mean of the %d pages" % len(pages),
                        " | ".join("%6.3f %6.3f" % m for m in means)))
    print("%-34s %s" % ("all tokens pooled (for reference)",
                        " | ".join("%6.3f %6.3f" % p for p in pooled)))
    met = True
    for i, qav in enumerate(args.qav):
        recall, noise = means[i]
        low = [os.path.basename(p) for p, r in zip(pages, results)
               if figures(*r[i])[0] < PAGE_RECALL_FLOOR]
        met = recall >= RECALL_GOAL and noise <= NOISE_GOAL and not low
        print("qav %d: %s: recall %.3f (goal >= %.2f), noise %.3f (goal <= %.2f), pages below "
              "%.2f recall: %s" % (i + 1, qav, recall, RECALL_GOAL, noise, NOISE_GOAL,
                                   PAGE_RECALL_FLOOR, ", ".join(low) or "none"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
