#include "HTNews.h"

#include "HTAnchor.h"
#include "HTLoad.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HText.h"
#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <vector>

namespace {

// The news row's default port in the access manager.
constexpr int NEWS_PORT = 119;

// What one load sent to the host and wrote into its document.
struct Load {
    HTLoadResult result;
    std::string sent;               // every byte the client wrote
    std::string document;           // the finished lines, one per line
    std::vector<std::string> links; // destinations of the anchors, in order
    std::string title;
    std::string out; // what the load wrote to standard output (its trace)
};

// Where each anchor run of the document leads, in order.
std::vector<std::string> linksOf(HTParentAnchor* anchor) {
    std::vector<std::string> links;
    HText* text = HTAnchor_text(anchor);
    for (const HTextRun* run = text ? text->firstRun : nullptr; run; run = run->next) {
        HTAnchor* destination = HTAnchor_mainDestination(run->anchor);
        links.push_back(destination ? HTAnchor_address(destination).value_or("") : "");
    }
    return links;
}

// Loads the address with `host` as everything the news host sends on a
// connection already greeted; any further connection is refused.
Load load(const std::string& address, const std::string& host, int mode = 0) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(write(pair[1], host.data(), host.size()), static_cast<ssize_t>(host.size()));
    shutdown(pair[1], SHUT_WR);
    HTSocket_injectFailure(HTSocketCall::Connect, ECONNREFUSED, 0, -1);
    HTNews_useConnection(pair[0]);
    // Each load gets a document of its own (anchors live for the run).
    static long counter = 0;
    HTParentAnchor* anchor = HTAnchor_parentOf(
        HTAnchor_forAddress((address + "#load" + std::to_string(++counter)).c_str()));
    Load result;
    result.out = qav_test::captured([&] {
                     result.result = HTNews_load(address.c_str(), anchor, mode, NEWS_PORT);
                 }).out;
    HTNews_reset();
    HTSocket_clearFailures();
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(pair[1], buffer, sizeof buffer)) > 0;)
        result.sent.append(buffer, static_cast<std::size_t>(n));
    close(pair[1]);
    result.document = qav_test::rendered(HTAnchor_text(anchor));
    result.links = linksOf(anchor);
    result.title = HTAnchor_title(anchor) ? HTAnchor_title(anchor) : "";
    return result;
}

class NewsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HText_freeAll();
        HTSettings_reset();
        interactive = FALSE;
        page_width = 79;
        page_height = 24;
    }
    void TearDown() override {
        HTNews_reset();
        HText_freeAll();
        HTSettings_reset();
    }
};

TEST_F(NewsTest, EachKindOfAddressSendsItsCommand) {
    const struct {
        const char* address;
        const char* command;
    } cases[] = {
        {"news:abc@hostD", "ARTICLE <abc@hostD>\r\n"},
        {"news:<abc@hostD>", "ARTICLE <abc@hostD>\r\n"},
        {"news:<abc@hostD", "ARTICLE <abc@hostD>\r\n"},
        {"news:*", "LIST \r\n"},
        {"news:*.foo", "LIST \r\n"},
        {"news:comp.sys.misc", "GROUP comp.sys.misc\r\n"},
        {"news:comp.sys.misc/100-119", "GROUP comp.sys.misc\r\n"},
    };
    for (const auto& c : cases) {
        // A refusal: the client closes and tries once more, which is refused.
        const Load l = load(c.address, "500 no\r\n");
        // The second attempt cannot connect (the test's host has no
        // address): that is why the load failed.
        EXPECT_EQ(l.result, HTLoadResult::failedDocument(HTLoadFailure::HostNotFound)) << c.address;
        EXPECT_EQ(l.sent, c.command) << c.address;
        EXPECT_NE(l.document.find("500 no"), std::string::npos) << c.address;
    }
}

TEST_F(NewsTest, AddressesThatWouldChangeTheCommandAreRefusedUnsent) {
    const std::string longName(NEWS_COMMAND_SIZE, 'g');
    const std::string fits(NEWS_COMMAND_SIZE - std::string("GROUP \r\n").size() - 1, 'g');
    const struct {
        std::string address;
        bool sent;
    } cases[] = {
        {"news:comp.a\r\nQUIT", false}, {"news:comp.a\nQUIT", false},
        {"news:a\r\nQUIT@b", false},    {"news:a\tb@c", false},
        {"news:" + longName, false},    {"news:" + longName + "@host", false},
        {"news:" + fits, true},
    };
    for (const auto& c : cases) {
        const Load l = load(c.address, "211 0 0 0 g\r\n");
        EXPECT_EQ(l.result.kind, c.sent ? HTLoad::Done : HTLoad::FailedDocument) << c.address;
        EXPECT_EQ(!l.sent.empty(), c.sent) << c.address;
        if (!c.sent) {
            EXPECT_EQ(l.document.rfind("Sorry, could not load requested news.\n", 0), 0u)
                << c.address;
        }
    }
}

TEST_F(NewsTest, AddressesNameTheirHostOrLeaveItToTheSetting) {
    NEWS_HOST = "default.host:1119"; // put back by HTSettings_reset
    const struct {
        const char* address;
        const char* host;
        bool named;
        const char* argument;
        const char* prefix;
    } cases[] = {
        {"news:comp.a", "default.host:1119", false, "comp.a", "news:"},
        {"news:comp.a/1-20", "default.host:1119", false, "comp.a/1-20", "news:"},
        {"news:<a@b>", "default.host:1119", false, "<a@b>", "news:"},
        {"news://h/comp.a/1-20", "h", true, "comp.a/1-20", "news://h/"},
        {"nntp://h:1190/<a@b>", "h:1190", true, "<a@b>", "nntp://h:1190/"},
        {"snews://h.example/*", "h.example", true, "*", "snews://h.example/"},
        {"news://h/", "h", true, "*", "news://h/"},
        {"news://h", "h", true, "*", "news://h/"},
        {"news://h/comp.a#part", "h", true, "comp.a", "news://h/"},
    };
    for (const auto& c : cases) {
        const HTNewsAddress a = HTNews_parseAddress(c.address);
        EXPECT_EQ(a.hostText, c.host) << c.address;
        EXPECT_EQ(a.hostNamed, c.named) << c.address;
        EXPECT_EQ(a.argument, c.argument) << c.address;
        EXPECT_EQ(a.linkPrefix, c.prefix) << c.address;
    }
}

TEST_F(NewsTest, MatchField) {
    const struct {
        const char* line;
        const char* name;
        int match;
    } cases[] = {
        {"Subject: x", "SUBJECT:", TRUE},
        {"sUbJeCt:x", "SUBJECT:", TRUE},
        {"SUBJECT:", "SUBJECT:", TRUE},
        {"Subject x", "SUBJECT:", FALSE},
        {"Subj", "SUBJECT:", FALSE},
        {"", "FROM:", FALSE},
        {"Message-ID: <a>", "MESSAGE-ID:", TRUE},
        {"Message_ID: <a>", "MESSAGE-ID:", FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTNews_matchField(c.line, c.name), c.match) << c.line;
}

TEST_F(NewsTest, Author) {
    const struct {
        const char* from;
        const char* author;
    } cases[] = {
        {" Ann Example <ann@hostA>", "Ann Example"},
        {" ann@hostA (Ann Example)", "Ann Example"},
        {" ann@hostA", "ann@hostA"},
        {" ( spaced ) <x@y>", "spaced"},
        {" <x@y> trailing ", "trailing"},
        {" a) b (", "a) b ("},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTNews_author(c.from), c.author) << c.from;
}

TEST_F(NewsTest, ArticleHeaderAndBodyLinks) {
    const Load l = load("news:1234@hostA", "220 0 <1234@hostA>\r\n"
                                           "Newsgroups: comp.a,comp.b\r\n"
                                           "References: <1@x> <2/3:4@y>\r\n"
                                           "Subject: Test\r\n"
                                           "\r\n"
                                           "see <12@hostC> and <13@hostC>.\r\n"
                                           "a <b> c@d\r\n"
                                           "x > y <no@link>\r\n"
                                           "id <a/b@d>\r\n"
                                           ".\r\n");
    EXPECT_EQ(l.sent, "ARTICLE <1234@hostA>\r\n");
    EXPECT_EQ(l.title, " Test");
    const std::vector<std::string> links = {
        "news:comp.a",   "news:comp.b",   "news:<1@x", "news:<2/3:4@y",
        "news:12@hostC", "news:13@hostC", "news:b",    "news:a/b@d",
    };
    EXPECT_EQ(l.links, links);
    EXPECT_NE(l.document.find("x > y <no@link>"), std::string::npos);
}

TEST_F(NewsTest, ModeTwoLeavesTheHeaderUnstyledUntilASubject) {
    const std::string article = "220 0\r\nFrom: Ann\r\nSubject: S\r\nDate: Today\r\n\r\n.\r\n";
    const Load styled = load("news:m@h", article, 0);
    const Load plain = load("news:m@h", article, 2);
    // The style Address sets its lines flush right.
    EXPECT_NE(styled.document.find("  Ann\n"), std::string::npos) << styled.document;
    EXPECT_EQ(plain.document.rfind(" Ann\n", 0), 0u) << plain.document;
    EXPECT_NE(plain.document.find("  Today\n"), std::string::npos) << plain.document;
}

TEST_F(NewsTest, IdentifierTooLongForALinkIsShownAsText) {
    // "news:" and the identifier must fit the address buffer with its NUL.
    const std::string fits(NEWS_ADDRESS_SIZE - 1 - 5 - 2, 'i');
    const std::string tooLong(NEWS_ADDRESS_SIZE - 5 - 2, 'i');
    const Load l =
        load("news:l@h", "220 0\r\n\r\n<" + fits + "@h>\r\n<" + tooLong + "@h>\r\n.\r\n");
    EXPECT_EQ(l.links, std::vector<std::string>{"news:" + fits + "@h"});
    std::string joined = l.document; // the long words are broken across lines
    std::erase(joined, '\n');
    EXPECT_NE(joined.find("<" + tooLong + "@h>"), std::string::npos);
}

TEST_F(NewsTest, LongLinesArePiecesNotEndLines) {
    // A header line that passes the line buffer, and a body line whose piece
    // boundary falls before a ".": neither ends the article or header there.
    const std::string pad(NEWS_LINE_SIZE - 1 - std::string("X-Long: ").size(), 'h');
    const std::string body(NEWS_LINE_SIZE, 'b');
    const Load l = load("news:1@h", "220 0 <1@h>\r\n"
                                    "X-Long: " +
                                        pad + "\tSubject: wrong\r\n" + "Subject: right\r\n\r\n" +
                                        body + ".\r\n" + "after\r\n.\r\n");
    EXPECT_EQ(l.title, " right");
    EXPECT_NE(l.document.find("after"), std::string::npos);
}

// The numbers of the HEAD commands a listing sent.
std::vector<long long> headsSent(const std::string& sent) {
    std::vector<long long> numbers;
    for (std::size_t at = 0; (at = sent.find("HEAD ", at)) != std::string::npos; at += 5)
        numbers.push_back(std::stoll(sent.substr(at + 5)));
    return numbers;
}

std::string notFound(int count) {
    std::string replies;
    for (int i = 0; i < count; ++i)
        replies += "423 no such article\r\n";
    return replies;
}

TEST_F(NewsTest, ListingChunks) {
    const struct {
        const char* address;
        const char* group; // the GROUP reply
        long long first, last;
        std::vector<std::string> links; // Earlier and Later, as present
        const char* heading;
    } cases[] = {
        {"news:g", "211 100 1 100 g", 81, 100, {"news:g/61-80"}, "Articles in g"},
        {"news:g/41-70",
         "211 100 1 100 g",
         41,
         70,
         {"news:g/1-40", "news:g/71-90"},
         "Articles in g"},
        {"news:g/41-80", "211 100 1 100 g", 41, 80, {"news:g/1-40", "news:g"}, "Articles in g"},
        {"news:g/61-80", "211 100 1 100 g", 61, 80, {"news:g/41-60", "news:g"}, "Articles in g"},
        {"news:g/50-50",
         "211 100 1 100 g",
         50,
         50,
         {"news:g/30-49", "news:g/51-70"},
         "Articles in g"},
        {"news:g", "211 30 1 30 g", 1, 30, {}, "All available articles in g"},
        {"news:g/0x10-020",
         "211 30 1 30 g",
         16,
         16,
         {"news:g/1-15", "news:g/17-36"},
         "Articles in g"},
        {"news:g",
         "211 20 4000000000 4000000019 g",
         4000000000,
         4000000019,
         {},
         "All available articles in g"},
    };
    for (const auto& c : cases) {
        const Load l = load(c.address, std::string(c.group) + "\r\n" + notFound(40));
        std::vector<long long> expected;
        for (long long n = c.first; n <= c.last; ++n)
            expected.push_back(n);
        EXPECT_EQ(headsSent(l.sent), expected) << c.address << " " << c.group;
        EXPECT_EQ(l.links, c.links) << c.address << " " << c.group;
        EXPECT_NE(l.document.find(c.heading), std::string::npos) << c.address;
        const std::string title =
            "Newsgroup g,  Articles " + std::to_string(c.first) + "-" + std::to_string(c.last);
        EXPECT_EQ(l.title, title) << c.address;
    }
}

TEST_F(NewsTest, AbsurdGroupNumbersStayWithinSixtyFourBits) {
    const long long top = LLONG_MAX;
    const struct {
        const char* address;
        const char* group;
        std::vector<long long> heads;
        const char* shown;
    } cases[] = {
        {"news:g",
         "211 5 -9223372036854775808 99999999999999999999999 g",
         {top - 19, top - 18, top - 17, top - 16, top - 15, top - 14, top - 13,
          top - 12, top - 11, top - 10, top - 9,  top - 8,  top - 7,  top - 6,
          top - 5,  top - 4,  top - 3,  top - 2,  top - 1,  top},
         "Articles in g"},
        {"news:g", "211 0 100 50 g", {}, "No articles in this range."},
        {"news:g", "211 3 -5 -1 g", {}, "No articles in this range."},
        {"news:g", "211 0 0 0 g", {}, "No articles in this group."},
        {"news:g", "211", {}, "No articles in this group."},
        {"news:g/200-300", "211 100 1 100 g", {}, "No articles in this range."},
        {"news:g/99999999999999999999-", "211 5 1 5 g", {}, "No articles in this range."},
    };
    for (const auto& c : cases) {
        const Load l = load(c.address, std::string(c.group) + "\r\n" + notFound(20));
        EXPECT_EQ(headsSent(l.sent), c.heads) << c.group;
        EXPECT_NE(l.document.find(c.shown), std::string::npos) << c.group << "\n" << l.document;
    }
}

TEST_F(NewsTest, HeadsGiveSubjectAuthorAndIdentifier) {
    const Load l = load("news:g", "211 3 1 3 g\r\n"
                                  "221 1\r\nSubject: One\r\nFrom: Ann <a@b>\r\n"
                                  "Message-ID: <1@h>\r\n.\r\n"
                                  "221 2\r\nFrom: c@d\r\nMessage-ID: <>\r\n.\r\n"
                                  "221 3\r\nSubject:\r\nMessage-ID: x\r\n.\r\n");
    EXPECT_EQ(l.links, std::vector<std::string>{"news:1@h"});
    EXPECT_NE(l.document.find("\"One\" - Ann"), std::string::npos) << l.document;
    EXPECT_NE(l.document.find("\"\" - c@d"), std::string::npos) << l.document;
    EXPECT_NE(l.document.find("\"\" -\n"), std::string::npos) << l.document;
}

// A line of the thread's entry in /proc, from the field name on.
std::string threadField(pid_t thread, const char* file, const char* field) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return line;
    return std::string();
}

// The count of read calls the thread has finished.
long long readsDone(pid_t thread) {
    const std::string line = threadField(thread, "io", "syscr:");
    return line.empty() ? -1 : std::stoll(line.substr(6));
}

// Waits until the thread has finished a read call since `before` reads and
// is blocked in a read of the descriptor again with nothing left unread:
// it has taken all that was sent to it, and dealt with it.
void waitUntilDealtWith(pid_t thread, int fd, long long before) {
    char reading[32];
    std::snprintf(reading, sizeof reading, "0 0x%x ", fd); // read(fd, ...)
    for (;;) {
        int unread = 0;
        ioctl(fd, FIONREAD, &unread);
        if (readsDone(thread) > before && unread == 0 &&
            !threadField(thread, "syscall", reading).empty())
            return;
        std::this_thread::yield();
    }
}

TEST_F(NewsTest, HeadsAreSentTogetherWithTheProgressTitleEveryTenthArticle) {
    // The host side runs in a thread. It reads every HEAD command before it
    // answers any (the commands come together), then answers ten at a time,
    // noting the document's title whenever the client has dealt with the
    // reply of a tenth article and waits for the next.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    HTParentAnchor* anchor = HTAnchor_parentOf(HTAnchor_forAddress("news:comp.progress/1-30"));
    std::vector<std::string> titles;
    std::vector<long long> heads;
    const pid_t client = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread host([&] {
        const std::string group = "211 30 1 30 comp.progress\r\n";
        write(pair[1], group.data(), group.size());
        std::string pending;
        char buffer[256];
        while (heads.size() < 30) {
            const ssize_t n = read(pair[1], buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                if (line.rfind("HEAD ", 0) == 0) heads.push_back(std::stoll(line.substr(5)));
            }
        }
        // Ten replies at a time, in one write, so that one read takes them.
        const std::string ten = [] {
            std::string replies;
            for (int i = 0; i < 10; ++i)
                replies += "423 no\r\n";
            return replies;
        }();
        for (int tens = 1; tens <= 3; ++tens) {
            const long long before = readsDone(client);
            write(pair[1], ten.data(), ten.size());
            if (tens < 3) {
                waitUntilDealtWith(client, pair[0], before);
                titles.push_back(HTAnchor_title(anchor));
            }
        }
    });
    HTNews_useConnection(pair[0]);
    qav_test::capturedStdout([&] {
        EXPECT_EQ(HTNews_load("news:comp.progress/1-30", anchor, 0, NEWS_PORT),
                  HTLoadResult::done());
    });
    host.join();
    HTNews_reset();
    close(pair[1]);
    std::vector<long long> expected;
    for (long long n = 1; n <= 30; ++n)
        expected.push_back(n);
    EXPECT_EQ(heads, expected);
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "Reading newsgroup comp.progress,  Article 10 (of 1-30) ...",
                          "Reading newsgroup comp.progress,  Article 20 (of 1-30) ...",
                      }));
    EXPECT_STREQ(HTAnchor_title(anchor), "Newsgroup comp.progress,  Articles 1-30");
}

TEST_F(NewsTest, TraceOfAListingReadsAsCommandsSentOneByOne) {
    // Each command's line comes just before its reply's, and a connection
    // lost part way shows every command after it as unsent.
    trace_on = TRUE;
    const Load l = load("news:g", "211 3 1 3 g\r\n221 1\r\nSubject: One\r\n.\r\n");
    trace_on = FALSE;
    // The trace lines from the first HEAD on, without the document's own
    // lines that standard output carries too.
    std::string trace;
    const std::string from = l.out.substr(l.out.find("NNTP command sent: HEAD 1"));
    for (std::size_t at = 0, end; at < from.size(); at = end + 1) {
        end = std::min(from.find('\n', at), from.size() - 1);
        const std::string line = from.substr(at, end + 1 - at);
        for (const char* kind : {"NNTP ", "G ", "HTNews: ", "\n", "'. "})
            if (line.rfind(kind, 0) == 0) {
                trace += line;
                break;
            }
    }
    EXPECT_EQ(trace, "NNTP command sent: HEAD 1\r\nNNTP Response: 221 1\n\n"
                     "G Subject: One\nG .\n"
                     "NNTP command sent: HEAD 2\r\n"
                     "HTNews: End of data from the news host.\n"
                     "NNTP Response: \n"
                     "HTNews: Unable to send `HEAD 3\r\n'. Disconnecting.\n")
        << l.out;
}

TEST_F(NewsTest, WhatFollowsANulByteIsKept) {
    // The text object shows the NUL itself as a mark.
    const Load l = load("news:n@h", std::string("220 0\r\nFrom: A\0B\r\n\r\nx\0y\r\n.\r\n", 28));
    const std::string mark(1, HTSTRING_CONTROL_MARK);
    EXPECT_NE(l.document.find("A" + mark + "B"), std::string::npos) << l.document;
    EXPECT_NE(l.document.find("x" + mark + "y"), std::string::npos) << l.document;
}

} // namespace
