"""The news client against a real news server: INN from Debian's package
inn2, a private instance on 127.0.0.129, port 119, with local groups (one
of 120 articles, one cross-posted to, one empty), used as a reader would:
the list of groups, a group's newest articles, an article with its links,
and BACK. Under CI (CI=true) a server that cannot be run fails the tests."""

import os
import re
import unittest

import inn_server
import qavtest

ADDRESS = "127.0.0.129"
COUNT = 120
ENV = {"NNTPSERVER": ADDRESS}


def ident(n):
    return b"art%d@qav.test" % n


def article(n):
    # Every third author is written "address (name)", the others
    # "name <address>"; the last two articles are cross-posted and refer to
    # the ones before them.
    author = b"poster%d@qav.test (Poster %d)" % (n, n) if n % 3 == 0 else \
        b"Poster %d <poster%d@qav.test>" % (n, n)
    groups = b"local.test,local.other" if n > COUNT - 2 else b"local.test"
    lines = [b"From: " + author, b"Newsgroups: " + groups, b"Subject: Article %d" % n,
             b"Message-ID: <" + ident(n) + b">", b"Date: Mon, 1 Jan 2024 00:00:00 GMT",
             b"Path: feeder"]
    if n > 1:
        lines.append(b"References: <" + ident(n - 1) + b">")
    body = [b"", b"Body of article %d, after <%s>." % (n, ident(n - 1)),
            b".leading dot", b"..two dots", b"last line"]
    return b"".join(line + b"\r\n" for line in lines + body)


def setUpModule():
    global SERVER
    reason = inn_server.available()
    if reason:
        if os.environ.get("CI") == "true":
            raise RuntimeError(f"news server needed under CI: {reason}")
        raise unittest.SkipTest(reason)
    SERVER = inn_server.InnServer(ADDRESS, ["local.test", "local.other", "local.empty"],
                                  [(ident(n), article(n)) for n in range(1, COUNT + 1)])
    SERVER.__enter__()


def tearDownModule():
    if "SERVER" in globals():
        SERVER.stop()


def refs(out):
    """The list of references the LIST command printed last, by number."""
    listed = out.rsplit(b"References from this document:-\n\n", 1)[1]
    result = {}
    for line in listed.split(b"\n\n", 1)[0].splitlines():
        number, target = line.split(b"]", 1)
        result[int(number.lstrip(b"["))] = target.strip()
    return result


class InnTest(unittest.TestCase):
    def test_list_of_groups(self):
        r = qavtest.run_qav(["-p200", "news:*"], stdin=b"LIST\nQUIT\n", env=ENV)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertTrue(r.out.startswith(b"Connecting to NewsHost ...\n"), r.out)
        self.assertIn(b"\nNewsgroups:\n\n", r.out)
        self.assertIn(b"local.test 0000000120 0000000001 y[", r.out)
        targets = set(refs(r.out).values())
        self.assertLessEqual({b"news:local.test", b"news:local.other", b"news:local.empty"},
                             targets)

    def test_each_mark_of_the_group_list_opens_the_group_on_its_line(self):
        r = qavtest.run_qav(["-p200", "news:*"], stdin=b"LIST\nQUIT\n", env=ENV)
        self.assertEqual((r.status, r.err), (0, b""), r)
        listed = r.out.split(b"\nNewsgroups:\n\n", 1)[1].split(b"\n\n", 1)[0]
        marked = {}
        for line in listed.split(b"\n"):
            # Each line is the LIST line, its mark at its end.
            m = re.fullmatch(rb"(\S+) \d+ \d+ \w\[(\d+)\]", line)
            self.assertIsNotNone(m, line)
            marked[int(m.group(2))] = m.group(1)
        self.assertLessEqual({b"local.test", b"local.other", b"local.empty"}, set(marked.values()))
        self.assertEqual(refs(r.out), {n: b"news:" + name for n, name in marked.items()})
        for number, name in marked.items():
            with self.subTest(name=name):
                r = qavtest.run_qav(["-p200", "news:*"], stdin=b"%d\nQUIT\n" % number, env=ENV)
                self.assertEqual(r.status, 0, r)
                shown = r.out.split(b"or Help: ")[1]
                # The group's own page: its title names it.
                title = shown.split(b"\n", 1)[0].strip()
                self.assertIn(title, (b"news:" + name, b"Newsgroup " + name + b",  Articles 101-120",
                                      b"Newsgroup " + name + b",  Articles 1-2"))

    def test_newest_articles_of_a_group(self):
        r = qavtest.run_qav(["-p200", "news:local.test"], stdin=b"LIST\nQUIT\n", env=ENV)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"\nArticles in local.test\n\n", r.out)
        for n in range(101, COUNT + 1):
            name = b"Poster %d" % n
            self.assertIn(b'"Article %d" - %s[' % (n, name), r.out)
        self.assertNotIn(b'"Article 100"', r.out)
        targets = refs(r.out)
        self.assertEqual(targets[1], b"news:local.test/81-100")
        self.assertEqual([targets[i] for i in range(2, 22)],
                         [b"news:" + ident(n) for n in range(101, COUNT + 1)])
        self.assertNotIn(b"Later articles", r.out)

    def test_addresses_that_name_the_host(self):
        # No NNTPSERVER: the host comes from the address alone.
        for scheme in ("news", "nntp"):
            with self.subTest(scheme=scheme):
                base = f"{scheme}://{ADDRESS}/"
                r = qavtest.run_qav(["-p200", base + "local.test"], stdin=b"21\nLIST\nQUIT\n")
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertIn(b'"Article 120" - Poster 120[21]', r.out)
                self.assertIn(b"Body of article 120, after <art119@qav.test>[4].\n", r.out)
                # The article's links stay on the host.
                self.assertEqual(refs(r.out)[2], (base + "local.other").encode())
        r = qavtest.run_qav(["-n", f"news://{ADDRESS}:119/local.other"])
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"\nAll available articles in local.other\n", r.out)

    def test_empty_group_and_unknown_group(self):
        r = qavtest.run_qav(["-n", "news:local.empty"], env=ENV)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"\nNo articles in this group.\n", r.out)
        r = qavtest.run_qav(["-n", "-na", "news:local.nonesuch"], env=ENV)
        # The refusal is shown, and the failed first document ends qav -n
        # with status 2.
        self.assertEqual((r.status, r.err), (2, b""), r)
        self.assertEqual(r.out.count(b"411 "), 2, r.out)
        self.assertIn(b"Sorry, could not load requested news.\n", r.out)

    def test_article_its_group_links_and_back(self):
        # From the group listing: the newest article (reference 21), its
        # newsgroup link local.other, then BACK to the article.
        r = qavtest.run_qav(["-p200", "news:local.test"],
                            stdin=b"21\nLIST\n2\nBACK\nLIST\nQUIT\n", env=ENV)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertEqual(r.out.count(b"Connecting to NewsHost ...\n"), 1)
        last = COUNT
        self.assertIn(b"poster%d@qav.test (Poster %d)" % (last, last), r.out)
        self.assertIn(b"ARTICLE %d" % last, r.out)  # the subject in capitals, as Heading1
        self.assertIn(b"Newsgroups: local.test,[1]local.other[2]\n", r.out)
        self.assertIn(b"References: <art119@qav.test>[3]\n", r.out)
        self.assertIn(b"Body of article 120, after <art119@qav.test>[4].\n"
                      b".leading dot\n..two dots\nlast line\n", r.out)
        shown = r.out.split(b"References from this document:-")
        # A document already visited is listed by its title.
        article_refs = {1: b"Newsgroup local.test,  Articles 101-120", 2: b"news:local.other",
                        3: b"news:<art119@qav.test", 4: b"news:art119@qav.test"}
        self.assertEqual(refs(b"References from this document:-".join(shown[:2])), article_refs)
        # local.other holds the two cross-posted articles, all of them shown.
        self.assertIn(b"\nAll available articles in local.other\n\n"
                      b'"Article 119" - Poster 119[1]\n"Article 120" - Poster 120[2]\n', r.out)
        # BACK shows the article again.
        article_refs[2] = b"Newsgroup local.other,  Articles 1-2"
        self.assertEqual(refs(r.out), article_refs)


if __name__ == "__main__":
    unittest.main()
