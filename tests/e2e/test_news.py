"""The news client seen from the command line, against a scripted news server
on loopback that records every command byte for byte (127.0.0.110 to .127):
articles, the list of groups, group listings, refusals, and hosts that
misbehave."""

import os
import subprocess
import tempfile
import threading
import time
import unittest

import qavtest
from nntp_server import CLOSE, HANG, NewsData, NntpServer, head_lines
from localdocs import INCOMPLETE_STATUS, TIMEOUT_TEXT, incomplete
from scripted_server import refused_address

CONNECTING = b"Connecting to NewsHost ...\n"
SORRY = b"Sorry, could not load requested news.\n"

ARTICLE = (b"Path: hostA!hostB\r\n"
           b"From: Ann Example <ann@hostA>\r\n"
           b"Subject: Test\r\n"
           b"Newsgroups: comp.a,comp.b\r\n"
           b"..Hidden: x\r\n"
           b".x\r\n"
           b"Organization: Example Org\r\n"
           b"Date: Mon, 1 Jan 2024\r\n"
           b"\r\n"
           b"see <12@hostC> and <13@hostC>.\r\n"
           b"a <b> c@d\r\n"
           b"..x\r\n"
           b".y\r\n")


def group_heads(lowest, highest, missing=()):
    return {n: head_lines(n, b"Subject %d" % n, b"Ann <a@b>", b"%d@hostG" % n)
            for n in range(lowest, highest + 1) if n not in missing}


def news(server, address, args=("-n",), stdin=b"", env=None):
    return qavtest.run_qav(list(args) + [address], stdin=stdin,
                           env=dict(server.env, **(env or {})))


class ArticleTest(unittest.TestCase):
    def test_article_with_header_fields_links_and_dot_lines(self):
        with NntpServer("127.0.0.110", NewsData(articles={b"1234@hostA": ARTICLE})) as srv:
            r = news(srv, "news:1234@hostA")
        self.assertEqual(srv.commands(), [b"ARTICLE <1234@hostA>\r\n"])
        self.assertEqual((r.status, r.err), (0, b""))
        # The From, Organization and Date values on lines of their own in
        # the style Address (flush right), the subject as Heading1 (centred,
        # capitals); ".." and ".x" in the header are not shown; in the body
        # "..x" shows ".x" and ".y" shows "y".
        self.assertEqual(
            r.out,
            CONNECTING
            + b" " * 64 + b"news:1234@hostA\n\n"
            + b" " * 56 + b"Ann Example <ann@hostA>\n"
            + b" " * 79 + b"\n"
            + b" " * 38 + b"TEST\n"
            + b" " * 39 + b"\n"
            + b" " * 68 + b"Example Org\n"
            + b" " * 64 + b"Mon, 1 Jan 2024\n"
            + b" " * 79 + b"\n"
            + b"\n"
            + b"Newsgroups: comp.a,[1]comp.b[2]\n"
            + b"\n\n"
            + b"see <12@hostC>[3] and <13@hostC>[4].\n"
            + b"a <b>[5] c@d\n"
            + b".x\n"
            + b"y\n"
            + b"\n\f")

    def test_links_of_an_article_lead_to_groups_and_articles(self):
        # The list of references shows where each link leads.
        with NntpServer("127.0.0.110", NewsData(articles={b"1234@hostA": ARTICLE})) as srv:
            r = news(srv, "news:1234@hostA", args=("-p100",), stdin=b"LIST\nQUIT\n")
        self.assertEqual(r.status, 0, r)
        for n, target in enumerate([b"news:comp.a", b"news:comp.b", b"news:12@hostC",
                                    b"news:13@hostC", b"news:b"], 1):
            self.assertIn(b"[%d]  %s\n" % (n, target), r.out)

    def test_folded_header_line_ends_the_header(self):
        article = (b"Subject: Folded\r\n\tcontinued\r\nFrom: shown@as.body\r\n\r\nBody\r\n")
        with NntpServer("127.0.0.111", NewsData(articles={b"f@h": article})) as srv:
            r = news(srv, "news:f@h", args=("-n", "-na"))
        self.assertEqual(r.status, 0, r)
        # The folded line itself is the end of the header; what follows is
        # body text.
        self.assertIn(b"FOLDED\n", r.out)
        self.assertIn(b"\n\n\nFrom: shown@as.body\n\nBody\n", r.out)
        self.assertNotIn(b"continued", r.out)

    def test_both_forms_of_an_article_address_send_the_same_command(self):
        with NntpServer("127.0.0.111", NewsData(articles={b"abc@hostD": b"\r\nBody\r\n"})) as srv:
            for address in ("news:abc@hostD", "news:<abc@hostD>"):
                r = news(srv, address)
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"Body\n", r.out)
        self.assertEqual(srv.commands(), [b"ARTICLE <abc@hostD>\r\n"] * 2)

    def test_article_cut_short_shows_what_arrived(self):
        reply = [b"220 0 <c@h>\r\nSubject: Cut\r\n\r\nfirst line\r\nsecond li", CLOSE]
        with NntpServer("127.0.0.112", NewsData(replies={b"ARTICLE <c@h>\r\n": reply})) as srv:
            r = news(srv, "news:c@h", args=("-n", "-na"))
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertTrue(r.out.endswith(b"first line\nsecond li\n\f"), r.out)


class GroupListTest(unittest.TestCase):
    def test_list_of_groups(self):
        group_list = (b"215 list follows\r\n"
                      b"comp.a 0000000100 0000000001 y\r\n"
                      b"short line\r\n"
                      b"..dotted 2 1 y\r\n"
                      b"comp.b 12 3 m\r\n"
                      b".\r\n")
        for address in ("news:*", "news:*.foo"):
            with self.subTest(address=address), \
                    NntpServer("127.0.0.113", NewsData(group_list=group_list)) as srv:
                r = news(srv, address, args=("-p100",), stdin=b"LIST\nQUIT\n")
                self.assertEqual(srv.commands(), [b"LIST \r\n"])
                self.assertEqual(r.status, 0, r)
                # Each mark ends its own group's line.
                self.assertIn(b"\nNewsgroups:\n\ncomp.a 0000000100 0000000001 y[1]\nshort line\n"
                              b".dotted 2 1 y\ncomp.b 12 3 m[2]\n", r.out)
                self.assertIn(b"[1]  news:comp.a\n[2]  news:comp.b\n\n", r.out)
                self.assertNotIn(b"[3]", r.out)

    def test_list_without_its_end_line_is_shown_to_where_it_stops(self):
        reply = [b"215 list\r\ncomp.a 2 1 y\r\ncomp.b 2 1 y\r\ncomp.c 2", CLOSE]
        with NntpServer("127.0.0.113", NewsData(replies={b"LIST \r\n": reply})) as srv:
            r = news(srv, "news:*", args=("-n", "-na"))
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertTrue(r.out.endswith(b"comp.a 2 1 y\ncomp.b 2 1 y\ncomp.c 2\n\f"), r.out)

    def test_list_of_100000_groups(self):
        count = 100000
        group_list = (b"215 list\r\n" + b"".join(b"grp.%06d 10 1 y\r\n" % n for n in range(count))
                      + b".\r\n")
        with NntpServer("127.0.0.114", NewsData(group_list=group_list)) as srv:
            r = news(srv, "news:*", args=("-n",))
        self.assertEqual((r.status, r.err), (0, b""))
        self.assertIn(b"grp.000000 10 1 y[1]\n", r.out)
        self.assertIn(b"grp.%06d 10 1 y[%d]\n" % (count - 1, count), r.out)


class GroupListMarksTest(unittest.TestCase):
    """Each group's mark ends the group's own line, and typing it opens that
    group (127.0.0.190)."""

    def test_typing_each_mark_opens_the_group_on_its_line(self):
        groups = {name: (1, 1, group_heads(1, 1)) for name in (b"alpha", b"beta", b"gamma")}
        for number, name in enumerate(groups, 1):
            with self.subTest(name=name), NntpServer("127.0.0.190", NewsData(groups=groups)) as srv:
                r = news(srv, "news:*", args=("-p200",), stdin=b"%d\nQUIT\n" % number)
            self.assertEqual(r.status, 0, r)
            listed = r.out.split(b"\nNewsgroups:\n\n", 1)[1]
            lines = listed.split(b"\n")[:3]
            self.assertEqual(lines, [b"alpha 1 1 y[1]", b"beta 1 1 y[2]", b"gamma 1 1 y[3]"])
            # The group on the line that bears the number typed is the one opened.
            self.assertEqual(srv.commands()[-2:], [b"GROUP " + name + b"\r\n", b"HEAD 1\r\n"])
            self.assertIn(b"\nAll available articles in " + name + b"\n", r.out)


class GroupListingTest(unittest.TestCase):
    def listing(self, address, lowest=1, highest=100, missing=(), host="127.0.0.115", heads=None):
        data = NewsData(groups={b"comp.g": (lowest, highest,
                                            heads or group_heads(lowest, highest, missing))})
        with NntpServer(host, data) as srv:
            r = news(srv, address, args=("-n", "-na"))
        self.assertEqual((r.status, r.err), (0, b""), r)
        return r.out, srv.commands()

    def test_chunks_of_a_group_numbered_1_to_100(self):
        cases = [
            ("news:comp.g", 81, 100, b"news:comp.g/61-80", None),
            ("news:comp.g/41-70", 41, 70, b"news:comp.g/1-40", b"news:comp.g/71-90"),
            ("news:comp.g/41-80", 41, 80, b"news:comp.g/1-40", b"news:comp.g"),
            ("news:comp.g/61-80", 61, 80, b"news:comp.g/41-60", b"news:comp.g"),
            ("news:comp.g/50-50", 50, 50, b"news:comp.g/30-49", b"news:comp.g/51-70"),
        ]
        for address, first, last, earlier, later in cases:
            with self.subTest(address=address):
                data = NewsData(groups={b"comp.g": (1, 100, group_heads(1, 100))})
                with NntpServer("127.0.0.115", data) as srv:
                    r = news(srv, address, args=("-p200",), stdin=b"LIST\nQUIT\n")
                self.assertEqual(r.status, 0, r)
                heads = [b"HEAD %d\r\n" % n for n in range(first, last + 1)]
                self.assertEqual(srv.commands(), [b"GROUP comp.g\r\n"] + heads)
                text = b"".join(b'"Subject %d" - Ann[%d]\n' % (n, n - first + 2 if earlier else
                                                             n - first + 1)
                                for n in range(first, last + 1))
                self.assertIn(b"\nArticles in comp.g\n\n" + text, r.out)
                self.assertEqual(b" (Earlier articles[1]...)\n" in r.out, earlier is not None)
                self.assertEqual(b"(Later articles[" in r.out, later is not None)
                targets = [earlier] + [b"news:%d@hostG" % n for n in range(first, last + 1)] \
                    + [later]
                listed = b"".join(b"[%d]  %s\n" % (i, t)
                                  for i, t in enumerate([t for t in targets if t], 1))
                self.assertIn(listed, r.out)

    def test_whole_small_group_and_empty_cases(self):
        cases = [
            ("news:comp.g", 1, 30, b"\nAll available articles in comp.g\n\n"
             + b"".join(b'"Subject %d" - Ann\n' % n for n in range(1, 31)), 30),
            ("news:comp.g/200-300", 1, 100, b"\nNo articles in this range.\n", 0),
            ("news:comp.g", 0, 0, b"\nNo articles in this group.\n", 0),
        ]
        for address, lowest, highest, shown, heads in cases:
            with self.subTest(address=address, highest=highest):
                out, commands = self.listing(address, lowest, highest)
                self.assertIn(shown, out)
                self.assertEqual(len(commands), 1 + heads)
                self.assertNotIn(b"Earlier articles", out)
                self.assertNotIn(b"Later articles", out)

    def test_missing_subject_and_refused_head(self):
        heads = group_heads(1, 3)
        heads[2] = [b"From: Bob <bob@h>", b"Message-ID: <2@hostG>"]
        del heads[3]
        out, commands = self.listing("news:comp.g", 1, 3, heads=heads)
        self.assertEqual(commands[1:], [b"HEAD 1\r\n", b"HEAD 2\r\n", b"HEAD 3\r\n"])
        self.assertIn(b'\nAll available articles in comp.g\n\n"Subject 1" - Ann\n"" - Bob\n\n', out)

    def test_group_above_100000_lists_its_newest_20(self):
        heads = {n: head_lines(n, b"S%d" % n, b"a@b", b"%d@h" % n) for n in range(149981, 150001)}
        out, commands = self.listing("news:comp.g", 1, 150000, heads=heads)
        self.assertEqual(commands[1:], [b"HEAD %d\r\n" % n for n in range(149981, 150001)])
        self.assertIn(b'"S149981" - a@b\n', out)

    def test_absurd_group_numbers(self):
        top = 2 ** 63 - 1
        cases = [
            (b"211 5 -20 -1 comp.g\r\n", b"\nNo articles in this range.\n", []),
            (b"211 5 100 50 comp.g\r\n", b"\nNo articles in this range.\n", []),
            (b"211 5 1 99999999999999999999999999 comp.g\r\n", b"\nArticles in comp.g\n",
             list(range(top - 19, top + 1))),
            (b"211\r\n", b"\nNo articles in this group.\n", []),
        ]
        for reply, shown, heads in cases:
            with self.subTest(reply=reply):
                data = NewsData(replies={b"GROUP comp.g\r\n": reply})
                with NntpServer("127.0.0.116", data) as srv:
                    r = news(srv, "news:comp.g", args=("-n", "-na"))
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertIn(shown, r.out)
                self.assertEqual(srv.commands()[1:], [b"HEAD %d\r\n" % n for n in heads])

    def test_earlier_articles_link_of_a_chunk_is_followed(self):
        data = NewsData(groups={b"comp.g": (1, 100, group_heads(1, 100))})
        with NntpServer("127.0.0.117", data) as srv:
            r = news(srv, "news:comp.g/41-70", args=("-p200",), stdin=b"1\nQUIT\n")
        self.assertEqual(r.status, 0, r)
        commands = srv.commands()
        second = commands.index(b"GROUP comp.g\r\n", 1)
        self.assertEqual(commands[second + 1:], [b"HEAD %d\r\n" % n for n in range(1, 41)])
        self.assertEqual(r.out.count(CONNECTING), 1)


class PipelinedHeadsTest(unittest.TestCase):
    """A listing sends its chunk's HEAD commands together and reads the
    replies in order (127.0.0.191)."""

    def test_no_reply_is_awaited_before_the_chunk_is_sent(self):
        # The server answers nothing until the chunk's last HEAD has come,
        # then everything at once: one wait per article would wait for ever.
        for address, first, last in [("news:comp.g", 81, 100), ("news:comp.g/41-80", 41, 80)]:
            with self.subTest(address=address):
                data = NewsData(groups={b"comp.g": (1, 100, group_heads(1, 100))})
                held = []

                def reply(line):
                    if not line.startswith(b"HEAD "):
                        return data(line)
                    held.append(data(line))
                    return held if line == b"HEAD %d\r\n" % last else []

                with NntpServer("127.0.0.191", reply) as srv:
                    r = news(srv, address, args=("-n", "-na"), env={"QAV_TIMEOUT": "5"})
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertIn(b"".join(b'"Subject %d" - Ann\n' % n for n in range(first, last + 1)),
                              r.out)
                self.assertEqual(srv.commands()[1:],
                                 [b"HEAD %d\r\n" % n for n in range(first, last + 1)])


    def test_lowest_article_number_a_host_may_give(self):
        # The chunk begins at the lowest number a 64-bit count holds: the
        # batching must not step below it.
        low = -2 ** 63
        data = NewsData(groups={b"comp.g": (low, low + 2, {})})
        with NntpServer("127.0.0.191", data) as srv:
            r = news(srv, "news:comp.g/%d-5" % low, args=("-n", "-na"))
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertEqual(srv.commands()[1:], [b"HEAD %d\r\n" % n for n in range(low, low + 3)])


class HostInTheAddressTest(unittest.TestCase):
    """news://host[:port]/... and nntp://host[:port]/... read from the host
    they name, and the links of what they show lead there too; news: without
    a host reads from NNTPSERVER (127.0.0.193, .194)."""

    def setUp(self):
        # NNTPSERVER names a host where nobody listens: only the address's
        # host can serve.
        self.refused, port = refused_address("127.0.0.194")
        self.addCleanup(self.refused.close)
        self.env = {"NNTPSERVER": f"127.0.0.194:{port}"}
        self.data = NewsData(groups={b"comp.g": (1, 100, group_heads(1, 100))},
                             articles={b"99@hostG": b"Subject: Ninety-nine\r\n\r\nBody 99\r\n"})

    def test_group_listing_and_its_links_use_the_named_host(self):
        for scheme in ("news", "nntp"):
            with self.subTest(scheme=scheme), NntpServer("127.0.0.193", self.data) as srv:
                base = f"{scheme}://{srv.host}:{srv.port}/"
                r = qavtest.run_qav(["-p200", base + "comp.g/41-70"],
                                    stdin=b"LIST\n30\nQUIT\n", env=self.env)
                self.assertEqual((r.status, r.err), (0, b""), r)
                refs = dict(line.split(b"]  ", 1) for line in
                            r.out.split(b"References from this document:-\n\n")[1]
                            .split(b"\n\n")[0].split(b"\n"))
                self.assertEqual(refs[b"[1"], (base + "comp.g/1-40").encode())
                self.assertEqual(refs[b"[2"], (base + "41@hostG").encode())
                self.assertEqual(refs[b"[32"], (base + "comp.g/71-90").encode())
                # Reference 30 is article 69, fetched from the same host.
                self.assertEqual(srv.commands()[-1], b"ARTICLE <69@hostG>\r\n")

    def test_list_of_groups_and_an_article_from_the_named_host(self):
        with NntpServer("127.0.0.193", self.data) as srv:
            base = f"news://{srv.host}:{srv.port}/"
            groups = qavtest.run_qav(["-p200", base + "*"], stdin=b"LIST\nQUIT\n", env=self.env)
            article = qavtest.run_qav(["-n", base + "99@hostG"], env=self.env)
            bracketed = qavtest.run_qav(["-n", base + "<99@hostG>"], env=self.env)
        self.assertEqual(groups.status, 0, groups)
        self.assertIn(b"[1]  " + base.encode() + b"comp.g\n", groups.out)
        for r in (article, bracketed):
            self.assertEqual((r.status, r.err), (0, b""), r)
            self.assertIn(b"Body 99\n", r.out)
        self.assertEqual(srv.commands(), [b"LIST \r\n"] + [b"ARTICLE <99@hostG>\r\n"] * 2)

    def test_a_load_from_another_host_connects_to_it(self):
        with NntpServer("127.0.0.193", self.data) as first, \
                NntpServer("127.0.0.194", self.data) as second:
            r = qavtest.run_qav(["-p200", f"news://{first.host}:{first.port}/comp.g/1-2"],
                                stdin=f"GOTO news://{second.host}:{second.port}/comp.g/3-4\n"
                                      "QUIT\n".encode(), env=self.env)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out.count(CONNECTING), 2)
        self.assertEqual(first.commands(), [b"GROUP comp.g\r\n", b"HEAD 1\r\n", b"HEAD 2\r\n"])
        self.assertEqual(second.commands(), [b"GROUP comp.g\r\n", b"HEAD 3\r\n", b"HEAD 4\r\n"])

    def test_unreachable_host_advice_names_nntpserver_only_without_a_host(self):
        sock, port = refused_address("127.0.0.193")
        with sock:
            named = qavtest.run_qav(["-n", f"news://127.0.0.193:{port}/comp.a"], env=self.env)
            default = qavtest.run_qav(["-n", "news:comp.a"], env=self.env)
        self.assertEqual((named.status, named.err), (2, b"Could not access newshost 127.0.0.193\n"))
        self.assertIn(b"\nCould not access 127.0.0.193.\n", named.out)
        self.assertNotIn(b"NNTPSERVER", named.out)
        self.assertEqual((default.status, default.err),
                         (2, b"Could not access newshost 127.0.0.194\n"))
        self.assertIn(b"\nCould not access 127.0.0.194.\n\n (Check default Velmora NewsHost ?)\n"
                      b" Set NNTPSERVER to the name of your news host to read news there.\n",
                      default.out)


class SlowHostTest(unittest.TestCase):
    """qav -n shows what arrived before it waits for more, in the listing of
    a group and in the list of groups (127.0.0.199)."""

    def shown_before_the_rest(self, address, reply_of, command, seen):
        release = threading.Event()
        data = NewsData(groups={b"comp.g": (1, 20, group_heads(1, 20))})

        def reply(line):
            if line == command:
                return reply_of(data, release)
            return data(line)

        with NntpServer("127.0.0.199", reply) as srv:
            session = qavtest.QavSession(["-n", "-na", address], env=srv.env)
            try:
                shown = session.wait_for(seen, timeout=10)
            finally:
                release.set()
            status, out, err = session.finish()
        self.assertTrue(shown, out)
        self.assertEqual((status, err), (0, b""))
        return out

    def test_group_listing(self):
        # Articles 1 to 10 are answered at once, 11 once released.
        out = self.shown_before_the_rest(
            "news:comp.g", lambda data, release: [release, data(b"HEAD 11\r\n")],
            b"HEAD 11\r\n", b'"Subject 10" - Ann\n')
        self.assertIn(b'"Subject 20" - Ann\n', out)

    def test_list_of_groups(self):
        def reply_of(data, release):
            return [b"215 list\r\ncomp.a 2 1 y\r\ncomp.b 2 1 y\r\n", release,
                    b"comp.c 2 1 y\r\n.\r\n"]

        out = self.shown_before_the_rest("news:*", reply_of, b"LIST \r\n",
                                         b"comp.a 2 1 y\ncomp.b 2 1 y\n")
        self.assertIn(b"comp.c 2 1 y\n", out)


class ConnectionTest(unittest.TestCase):
    def test_connection_is_made_once_and_kept(self):
        data = NewsData(groups={b"comp.g": (1, 2, group_heads(1, 2))},
                        articles={b"1@hostG": b"Subject: One\r\n\r\nBody one\r\n"})
        with NntpServer("127.0.0.118", data) as srv:
            r = news(srv, "news:comp.g", args=("-p200",), stdin=b"1\nGOTO news:*\nQUIT\n")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out.count(CONNECTING), 1)
        self.assertTrue(r.out.startswith(CONNECTING), r.out)
        self.assertIn(b"Body one", r.out)
        self.assertEqual(len(srv.connections), 1)
        self.assertEqual(srv.commands(), [b"GROUP comp.g\r\n", b"HEAD 1\r\n", b"HEAD 2\r\n",
                                          b"ARTICLE <1@hostG>\r\n", b"LIST \r\n"])

    def test_connection_closed_by_the_host_is_made_again(self):
        # The host closes the connection after each article: the next load
        # connects again rather than failing on the dead connection.
        articles = {b"1@h": b"\r\nBody one <2@h>\r\n", b"2@h": b"\r\nBody two\r\n"}
        data = NewsData(articles=articles)
        replies = {b"ARTICLE <%s>\r\n" % i: [data(b"ARTICLE <%s>\r\n" % i), CLOSE]
                   for i in articles}
        with NntpServer("127.0.0.118", NewsData(replies=replies)) as srv:
            r = news(srv, "news:1@h", args=("-p200",), stdin=b"GOTO news:2@h\nQUIT\n")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Body one", r.out)
        self.assertIn(b"Body two", r.out)
        self.assertEqual(r.out.count(CONNECTING), 2)
        self.assertEqual(srv.connections, [[b"ARTICLE <1@h>\r\n"], [b"ARTICLE <2@h>\r\n"]])

    def test_refused_group_twice(self):
        with NntpServer("127.0.0.119", NewsData()) as srv:
            r = news(srv, "news:no.such", args=("-n", "-na"))
        # The document that tells of the failure is shown; as a first
        # document that failed, it ends qav -n with status 2.
        self.assertEqual((r.status, r.err), (2, b""))
        # Each refusal line is shown as it arrives, before the second attempt
        # connects again.
        self.assertEqual(r.out, CONNECTING + b" " * 67 + b"news:no.such\n"
                         + b"411 no such group\n" + CONNECTING + b"411 no such group\n" + SORRY
                         + b"\n\f")
        self.assertEqual([c for c in srv.connections], [[b"GROUP no.such\r\n"]] * 2)

    def test_unreachable_host(self):
        sock, port = refused_address("127.0.0.120")
        with sock:
            r = qavtest.run_qav(["-n", "news:comp.a"],
                                env={"NNTPSERVER": f"127.0.0.120:{port}"})
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"Could not access newshost 127.0.0.120\n")
        self.assertIn(b"\nCould not access 127.0.0.120.\n\n (Check default Velmora NewsHost ?)\n",
                      r.out)

    def test_unknown_host_name(self):
        r = qavtest.run_qav(["-n", "news:comp.a"], env={"NNTPSERVER": "no.such.host.invalid"})
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.err, b"HTNews: Can't find internet node name `no.such.host.invalid'.\n")
        self.assertEqual(r.out, b"\nQAV: Can't access `news:comp.a'\n")

    def test_greeting_not_of_class_2(self):
        with NntpServer("127.0.0.121", NewsData(), greeting=b"502 no permission\r\n") as srv:
            r = news(srv, "news:comp.a", args=("-n", "-na"))
        self.assertEqual((r.status, r.err), (2, b""))
        self.assertIn(b"News host response", r.out)
        self.assertIn(b"Sorry, could not retrieve information: 502 no permission\n", r.out)
        self.assertEqual(srv.commands(), [])

    def test_lines_that_would_add_commands_are_refused_unsent(self):
        with NntpServer("127.0.0.122", NewsData()) as srv:
            for address in ("news:comp.a\r\nQUIT", "news:x\r\nQUIT@y", "news:" + "g" * 300):
                with self.subTest(address=address):
                    r = news(srv, address, args=("-n", "-na"))
                    self.assertEqual(r.status, 2, r)
                    self.assertIn(SORRY, r.out)
                    self.assertNotIn(CONNECTING, r.out)
        self.assertEqual(srv.connections, [])


class FailureDocumentTest(unittest.TestCase):
    """A news load that fails shows the document that says why, is logged as
    failed, and as the first document of qav -n ends it with status 2
    (127.0.0.192)."""

    def test_failure_document_is_shown_logged_and_ends_n_with_status_2(self):
        data = NewsData(groups={b"comp.g": (1, 1, group_heads(1, 1))})
        with NntpServer("127.0.0.192", data) as srv, tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "log")
            failed = news(srv, "news:no.such", args=("-n", "-na", "-l", log))
            shown = news(srv, "news:comp.g", args=("-n", "-na", "-l", log))
            logged = []
            for r in (failed, shown):
                with open(f"{log}-{r.pid}") as f:
                    logged.append(f.read().split()[-2:])
        self.assertEqual((failed.status, failed.err), (2, b""))
        self.assertIn(b"411 no such group\n" + CONNECTING + b"411 no such group\n" + SORRY,
                      failed.out)
        self.assertTrue(failed.out.endswith(SORRY + b"\n\f"), failed.out)
        self.assertEqual((shown.status, shown.err), (0, b""))
        self.assertEqual(logged, [["FAIL", "news:no.such"], ["GET", "news:comp.g"]])

    def test_interactive_failure_is_shown_and_left_with_back(self):
        data = NewsData(groups={b"comp.g": (1, 1, group_heads(1, 1))})
        with NntpServer("127.0.0.192", data) as srv:
            r = news(srv, "news:comp.g", args=("-p200",),
                     stdin=b"GOTO news:no.such\nBACK\nQUIT\n")
        self.assertEqual(r.status, 0, r)
        failure = r.out.index(SORRY)
        self.assertIn(b"411 no such group\n", r.out[:failure])
        # BACK shows the group again, which was in memory.
        self.assertIn(b"\nAll available articles in comp.g\n", r.out[failure:])
        self.assertEqual(srv.commands().count(b"GROUP comp.g\r\n"), 1)


def run_measured(args, env):
    """Runs qav and returns (status, out, peak resident memory in bytes)."""
    proc = subprocess.Popen(qavtest.command(args), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=qavtest.environment(env))
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    proc.stdout.close()
    return proc.returncode, out, usage.ru_maxrss * 1024


class HostileServerTest(unittest.TestCase):
    TEN_MB = 10 * 1024 * 1024

    def test_ten_megabyte_line_without_line_end(self):
        # A line that never ends is read in pieces of the line buffer. In the
        # header it is passed over: the peak stays within HEADER_BOUND of an
        # ordinary small article's. In a body or the list of groups it is
        # the document, kept by the text object: the peak stays within
        # DOCUMENT_BOUND times the line of the small article's (the
        # sanitizers' overhead included).
        HEADER_BOUND = 16 * 1024 * 1024
        DOCUMENT_BOUND = 4
        line = b"x" * self.TEN_MB
        cases = [
            ("header", "news:h@h", b"ARTICLE <h@h>\r\n", b"220 0\r\nSubject: S\r\nX-Long: " + line),
            ("body", "news:b@h", b"ARTICLE <b@h>\r\n", b"220 0\r\nSubject: S\r\n\r\n" + line),
            ("list", "news:*", b"LIST \r\n", b"215 list\r\n" + line),
        ]
        small = [b"220 0\r\nSubject: S\r\n\r\nsmall\r\n.\r\n"]
        with NntpServer("127.0.0.123", NewsData(replies={b"ARTICLE <s@h>\r\n": small})) as srv:
            status, out, baseline = run_measured(["-n", "news:s@h"], srv.env)
            self.assertEqual(status, 0)
        for name, address, command, reply in cases:
            with self.subTest(name=name):
                data = NewsData(replies={command: [reply, CLOSE]})
                with NntpServer("127.0.0.123", data) as srv:
                    status, out, peak = run_measured(["-n", "-na", address], srv.env)
                self.assertEqual(status, 0)
                if name == "header":
                    self.assertLess(peak, baseline + HEADER_BOUND, (peak, baseline))
                else:
                    self.assertLess(peak, baseline + DOCUMENT_BOUND * self.TEN_MB, (peak, baseline))
                    # Nothing that arrived is lost.
                    self.assertEqual(out.count(b"x"), self.TEN_MB)

    def test_nul_and_high_bytes_in_header_and_body(self):
        # The display of a NUL is the terminal's business; what follows it
        # arrives all the same.
        article = (b"Subject: caf\xe9 \xff\r\nFrom: N\x00ul <n@h>\r\n\r\n"
                   b"body \xe9\xfe\x80 and\x00after nul\r\n<1@h\xe9>\r\n.\r\n")
        with NntpServer("127.0.0.124", NewsData(articles={b"n@h": article})) as srv:
            r = news(srv, "news:n@h", args=("-n", "-na"))
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"CAF\xe9 \xff", r.out)
        # A lone 0x80 is a C1 control on an 8-bit terminal, shown as "?".
        self.assertIn(b"body \xe9\xfe? and", r.out)
        self.assertIn(b"\n<1@h\xe9>\n", r.out)

    def test_odd_replies(self):
        cases = [
            ("reply code without text", b"200\r\n", {b"ARTICLE <a@h>\r\n": b"220\r\n\r\nText\r\n.\r\n"},
             b"Text\n", 0),
            ("junk greeting", b"\x89\xffPNG junk\r\n", {},
             b"Sorry, could not retrieve information:", 2),
            ("junk reply", b"200 ok\r\n", {b"ARTICLE <a@h>\r\n": b"\x00\x01\xfe\xff junk\r\n"},
             SORRY, 2),
            ("reply without a number", b"200 ok\r\n", {b"ARTICLE <a@h>\r\n": b"hello there\r\n"},
             SORRY, 2),
            ("closed before greeting", CLOSE, {}, b"Sorry, could not retrieve information:", 2),
        ]
        for name, greeting, replies, shown, status in cases:
            with self.subTest(name=name):
                with NntpServer("127.0.0.125", NewsData(replies=replies),
                                greeting=greeting) as srv:
                    r = news(srv, "news:a@h", args=("-n", "-na"))
                self.assertEqual((r.status, r.err), (status, b""), r)
                self.assertIn(shown, r.out)

    def test_host_that_stops_answering_in_a_listing_costs_one_time_limit(self):
        # After one wait runs out the connection is given up, so the HEADs
        # that follow fail at once instead of each waiting its own limit.
        # The listing shows the articles before, and is incomplete.
        heads = group_heads(1, 20)
        data = NewsData(groups={b"comp.g": (1, 20, heads)})
        replies = {b"HEAD 5\r\n": HANG}
        with NntpServer("127.0.0.127",
                        lambda line: replies[line] if line in replies else data(line)) as srv:
            start = time.monotonic()
            r = news(srv, "news:comp.g", args=("-n", "-na"), env={"QAV_TIMEOUT": "2"})
            elapsed = time.monotonic() - start
        self.assertEqual((r.status, r.err),
                         (INCOMPLETE_STATUS, incomplete("news:comp.g", TIMEOUT_TEXT)), r)
        self.assertIn(b'"Subject 4" - Ann\n', r.out)
        self.assertNotIn(b'"Subject 6"', r.out)
        self.assertLess(elapsed, 15, "each later HEAD waited its own time limit")

    def test_server_that_greets_and_never_answers(self):
        with NntpServer("127.0.0.126", lambda line: HANG) as srv:
            r = qavtest.run_qav(["-n", "news:comp.a"], env=dict(srv.env, QAV_TIMEOUT="2"),
                                timeout=30)
        self.assertEqual((r.status, r.err), (2, b""), r)
        self.assertIn(SORRY, r.out)

if __name__ == "__main__":
    unittest.main()
