// Gopher client: the request sent for each kind of address, the failures and
// their traces, and menu replies (read from a descriptor) as the documents
// and links they become.
#include "HTGopher.h"

#include "HTAnchor.h"
#include "HTLoad.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HText.h"
#include "ProtocolTestSupport.h"
#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kServerHost = "127.0.0.88";

using protocol_test::OneReplyServer;

HTParentAnchor* parentFor(const std::string& address) {
    return HTAnchor_parentOf(HTAnchor_forAddress(address.c_str()));
}

// A fresh document anchor for each use, whatever address it is loaded from.
HTParentAnchor* freshAnchor() {
    static int number = 0;
    return parentFor("gopher://fresh.example/1" + std::to_string(++number));
}

std::string documentText(HTParentAnchor* anchor) {
    return qav_test::rendered(HTAnchor_text(anchor));
}

// The finished lines with their blank lines and indentation taken out.
std::vector<std::string> shownLines(HTParentAnchor* anchor) {
    std::vector<std::string> lines;
    const std::string all = documentText(anchor);
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        std::string line = all.substr(at, end - at);
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The destination address of each numbered reference, in order.
std::vector<std::string> linkAddresses(HTParentAnchor* anchor) {
    std::vector<std::string> addresses;
    HText* text = HTAnchor_text(anchor);
    for (long n = 1; text && n <= HText_anchorCount(text); ++n)
        addresses.push_back(
            HTAnchor_address(HTAnchor_mainDestination(HText_childAtNumber(text, n))).value_or(""));
    return addresses;
}

// The bytes read as a menu reply from a descriptor into the anchor.
void parseMenuFrom(const std::string& reply, HTParentAnchor* anchor) {
    int fd = memfd_create("menu", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    HTGopher_setInput(fd);
    qav_test::capturedStdout([&] { HTGopher_parseMenu(anchor->address.c_str(), anchor); });
    close(fd);
}

class GopherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HTSettings_reset();
        HTSocket_clearFailures();
        interactive = FALSE;
    }
    void TearDown() override {
        HTSocket_clearFailures();
        HText_freeAll();
        HTSettings_reset();
    }
    // Calls made since the last resetCounts.
    long calls(HTSocketCall call) const { return calls_(call); }
    void resetCounts() { calls_.reset(); }
    // Loads quietly; the first page goes to standard output as it is made.
    HTLoadResult load(const std::string& address, HTParentAnchor* anchor, int mode = 0) {
        HTLoadResult result;
        out_ = qav_test::capturedStdout([&] {
            result = HTGopher_load(address.c_str(), anchor, mode, protocol_test::GOPHER_PORT);
        });
        return result;
    }
    protocol_test::SocketCalls calls_;
    std::string out_;
};

TEST_F(GopherTest, MissingEmptyOrUnknownAddressFailsWithoutConnecting) {
    resetCounts();
    EXPECT_EQ(HTGopher_load(nullptr, nullptr, 0, protocol_test::GOPHER_PORT),
              protocol_test::failed(HTLoadFailure::NoAddress));
    EXPECT_EQ(HTGopher_load("", nullptr, 0, protocol_test::GOPHER_PORT),
              protocol_test::failed(HTLoadFailure::EmptyAddress));
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0);
    EXPECT_EQ(load("gopher://nohost.example/1x", freshAnchor()),
              protocol_test::failed(HTLoadFailure::HostNotFound));
    EXPECT_EQ(calls(HTSocketCall::Socket), 0);
}

// The request is one write of the selector with its escapes undone, or of a
// search, then CR LF; the reply of each is read to its end.
TEST_F(GopherTest, SendsExactlyOneRequest) {
    struct Case {
        const char* path; // behind gopher://host:port
        const char* request;
    };
    const Case cases[] = {
        {"", "\r\n"},
        {"/", "\r\n"},
        {"/1", "\r\n"},
        {"/0notes/a%20b.txt", "notes/a b.txt\r\n"},
        {"/1dir%2Fsub#part", "dir/sub\r\n"},
        {"/0caf%E9%e9", "caf\xe9\xe9\r\n"},
        // Any other character counts as 0 in an escape.
        {"/0%4g%g4", "@\x04\r\n"},
        // A short escape, and a decoded NUL, end the selector.
        {"/0abc%4", "abc\r\n"},
        {"/0abc%", "abc\r\n"},
        {"/0ab%00cd", "ab\r\n"},
        {"/9page.html", "page.html\r\n"},
        {"/7find?two+words", "find\ttwo words\r\n"},
        {"/7a%20b?x++y", "a b\tx  y\r\n"},
        {"/7?", "\t\r\n"},
        {"/7f%00g?k", "f\tk\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OneReplyServer server(kServerHost, "iserved\t\th\t1\r\n.\r\n");
        HTParentAnchor* anchor = freshAnchor();
        resetCounts();
        EXPECT_EQ(load(server.address("gopher", c.path), anchor), HTLoadResult::done());
        EXPECT_EQ(server.received(), c.request);
        EXPECT_EQ(calls(HTSocketCall::Write), 1);
        EXPECT_EQ(calls(HTSocketCall::Close), 1);
        EXPECT_NE(documentText(anchor).find("served"), std::string::npos) << documentText(anchor);
    }
}

// Without a port in the host part the client connects to port 70. The
// connection is made to fail, so that no server is needed; the address
// parser's trace shows where it went, and the failure is reported.
TEST_F(GopherTest, ConnectsToPort70UnlessTheHostPartNamesOne) {
    struct Case {
        const char* address;
        const char* parsed;
    };
    const Case cases[] = {
        {"gopher://10.1.2.3/", "port 70, IP address 10.1.2.3"},
        {"gopher://10.1.2.3:7070/0notes/a%20b.txt", "port 7070, IP address 10.1.2.3"},
    };
    trace_on = TRUE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        HTSocket_injectFailure(HTSocketCall::Connect, ECONNREFUSED);
        resetCounts();
        EXPECT_EQ(load(c.address, freshAnchor()), protocol_test::systemFailure(ECONNREFUSED));
        EXPECT_NE(out_.find(c.parsed), std::string::npos) << out_;
        const std::string expected = std::string("HTGopher: Looking for ") + c.address +
                                     "\nHTTPAccess: Looking for " + c.address + "\n";
        EXPECT_EQ(out_.rfind(expected, 0), 0u) << out_;
        EXPECT_NE(out_.find(std::string("HTTPAccess: Unable to connect to remote host for `") +
                            c.address + "'.\nTCP: Error " + std::to_string(ECONNREFUSED) +
                            " in `errno' after call to connect() failed.\n\t" +
                            std::strerror(ECONNREFUSED) + "\n"),
                  std::string::npos)
            << out_;
        EXPECT_EQ(calls(HTSocketCall::Write), 0);
        EXPECT_EQ(calls(HTSocketCall::Close), 1);
    }
}

TEST_F(GopherTest, FailedSocketIsReportedAsAFailedConnect) {
    trace_on = TRUE;
    HTSocket_injectFailure(HTSocketCall::Socket, EMFILE);
    resetCounts();
    EXPECT_EQ(load("gopher://10.1.2.3/1x", freshAnchor()), protocol_test::systemFailure(EMFILE));
    EXPECT_NE(out_.find("after call to connect() failed."), std::string::npos) << out_;
    EXPECT_EQ(calls(HTSocketCall::Connect), 0);
    EXPECT_EQ(calls(HTSocketCall::Close), 0);
}

TEST_F(GopherTest, FailedSendIsReportedAndNoDocumentIsMade) {
    OneReplyServer server(kServerHost, "never read");
    HTParentAnchor* anchor = freshAnchor();
    trace_on = TRUE;
    HTSocket_injectFailure(HTSocketCall::Write, EPIPE);
    resetCounts();
    // A control byte of the selector is traced as a mark.
    EXPECT_EQ(load(server.address("gopher", "/1x%1b"), anchor),
              protocol_test::systemFailure(EPIPE));
    EXPECT_NE(out_.find("HTGopher: Connected, writing command `x?\r\n' to socket "),
              std::string::npos)
        << out_;
    EXPECT_NE(out_.find("HTGopher: Unable to send command.\nTCP: Error " + std::to_string(EPIPE) +
                        " in `errno' after call to send() failed."),
              std::string::npos)
        << out_;
    EXPECT_EQ(calls(HTSocketCall::Close), 1);
    EXPECT_EQ(HTAnchor_text(anchor), nullptr);
    EXPECT_EQ(server.received(), "");
}

// A server that takes the request and sends nothing within the time limit
// fails the load, menu or document, and leaves no document; one that stops
// part way has sent what arrived. The read is made to run out of time.
TEST_F(GopherTest, NoReplyWithinTheTimeLimitFailsTheLoad) {
    for (const char* path : {"/1menu", "/0doc.txt", "/9page.html"}) {
        SCOPED_TRACE(path);
        OneReplyServer server(kServerHost, "1Never\tread\th\t1\n");
        HTParentAnchor* anchor = freshAnchor();
        trace_on = TRUE;
        HTSocket_injectFailure(HTSocketCall::Read, ETIMEDOUT);
        resetCounts();
        EXPECT_EQ(load(server.address("gopher", path), anchor),
                  protocol_test::systemFailure(ETIMEDOUT));
        EXPECT_NE(out_.find("HTGopher: No reply within the time limit for `" +
                            server.address("gopher", path) + "'.\n"),
                  std::string::npos)
            << out_;
        EXPECT_EQ(calls(HTSocketCall::Close), 1);
        // A document's text object, begun by the format dispatch, is the
        // access manager's to drop; a menu makes none.
        if (path[1] == '1') {
            EXPECT_EQ(HTAnchor_text(anchor), nullptr);
        }
    }

    HTParentAnchor* anchor = parentFor("gopher://hostA/1part");
    HTSocket_injectFailure(HTSocketCall::Read, ETIMEDOUT, 1);
    parseMenuFrom("1Arrived\ta\th\t1\n", anchor);
    EXPECT_FALSE(HTGopher_timedOutBeforeData());
    EXPECT_EQ(shownLines(anchor), (std::vector<std::string>{"Select one of:", "Arrived[1]"}));
}

// A selector or search that would put a line end into the request would let
// the page that named it send requests of its own: refused before anything
// is connected.
TEST_F(GopherTest, RefusesALineEndInTheRequest) {
    const char* addresses[] = {
        "gopher://10.1.2.3/0a%0d%0aevil", "gopher://10.1.2.3/0a%0Aevil",
        "gopher://10.1.2.3/1%0d",         "gopher://10.1.2.3/7find%0a?x",
        "gopher://10.1.2.3/7find?x\ny",   "gopher://10.1.2.3/7find?x\r",
    };
    trace_on = TRUE;
    for (const char* address : addresses) {
        SCOPED_TRACE(testing::PrintToString(std::string(address)));
        resetCounts();
        EXPECT_EQ(load(address, freshAnchor()),
                  protocol_test::failed(HTLoadFailure::RefusedAddress, EINVAL));
        EXPECT_LT(GOPHER_REFUSED_ADDRESS, 0);
        EXPECT_NE(out_.find("HTGopher: Refusing selector with a line end.\n"), std::string::npos);
        EXPECT_EQ(calls(HTSocketCall::Socket), 0);
    }
}

// A type 7 address without keywords is a page of its own that invites a
// search; nothing is connected.
TEST_F(GopherTest, SearchableIndexIsShownWithoutConnecting) {
    const std::string address = "gopher://10.1.2.3:7070/7find";
    HTParentAnchor* anchor = parentFor(address);
    resetCounts();
    EXPECT_EQ(load(address, anchor), HTLoadResult::done());
    EXPECT_EQ(calls(HTSocketCall::Socket), 0);
    EXPECT_EQ(calls(HTSocketCall::Gethostbyname), 0);
    EXPECT_TRUE(HTAnchor_isSearchable(anchor));
    ASSERT_NE(HTAnchor_title(anchor), nullptr);
    EXPECT_EQ(std::string(HTAnchor_title(anchor)), address);
    // The heading is centred and in capitals.
    EXPECT_EQ(shownLines(anchor), (std::vector<std::string>{"GOPHER://10.1.2.3:7070/7FIND",
                                                            "This is a searchable index."}));
}

// Types 0 and any other character but 1, 7 and 9 are plain text in the
// style Example; 9 is HTML; mode 2 makes every reply plain text (in Example,
// a tab at the start of a paragraph ends the line).
TEST_F(GopherTest, DocumentsGoThroughTheFormatDispatch) {
    struct Case {
        const char* path;
        int mode;
        const char* reply;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"/0a.txt", 0, "  two  blanks\n<B>kept</B>\n", {"two  blanks", "<B>kept</B>"}},
        {"/Ia.gif", 0, "<B>kept</B>\n", {"<B>kept</B>"}},
        {"/9a.html", 0, "<TITLE>T</TITLE><P>para <B>bold</B>", {"para bold"}},
        {"/1menu", 2, "0a\tb\tc\t70\n", {"0a", "b       c       70"}},
        {"/7find?x", 2, "0a\tb\tc\t70\n", {"0a", "b       c       70"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OneReplyServer server(kServerHost, c.reply);
        HTParentAnchor* anchor = freshAnchor();
        EXPECT_EQ(load(server.address("gopher", c.path), anchor, c.mode), HTLoadResult::done());
        EXPECT_EQ(shownLines(anchor), c.lines) << documentText(anchor);
    }
}

// Menu lines become one linked paragraph each; lines that are not items are
// shown as text up to their first tab.
TEST_F(GopherTest, MenuLinesBecomeLinkedItems) {
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> lines;     // shown, beneath "Select one of:"
        std::vector<std::string> addresses; // of the references, in order
    };
    const std::string long1100(1100, 'x');
    const Case cases[] = {
        {"port",
         "0About us\tabout.txt\thostB\t70\n0About us\tabout.txt\thostB\t0\n",
         {"About us[1]", "About us[2]"},
         {"gopher://hostB:70/0about.txt", "gopher://hostB/0about.txt"}},
        {"escaped selectors",
         "1a b#c\ta b#c\thostA\t70\n0caf\xe9\tcaf\xe9\thostA\t70\n",
         {"a b#c[1]", "caf\xe9[2]"},
         {"gopher://hostA:70/1a%20b%23c", "gopher://hostA:70/0caf%e9"}},
        {"telnet",
         "8Log in\tguest\thostC\t23\n8Plain\t\thostC\t23\n",
         {"Log in[1]", "Plain[2]"},
         {"telnet://guest@hostC:23/", "telnet://hostC:23/"}},
        {"fields behind the port",
         "1Plus\tp\thostA\t70\t+\tmore\n",
         {"Plus[1]"},
         {"gopher://hostA:70/1p"}},
        {"bad items",
         "0two tabs\tx\ty\n0\tno display\tx\nx\n\n0\n",
         {"0two tabs", "0", "x", "0"},
         {}},
        {"information, error and HTML items",
         "iWelcome\t\terror.host\t1\n3Not found\t\terror.host\t1\niNo fields\ni\n"
         "hWeb\tURL:http://example.org/x?a#b\thostH\t70\nhPage\tpage.html\thostH\t70\n"
         "hBare prefix\tURL:\thostH\t70\n",
         {"Welcome", "Not found", "No fields", "Web[1]", "Page[2]", "Bare prefix[3]"},
         {"http://example.org/x?a#b", "gopher://hostH:70/hpage.html", "gopher://hostH:70/hURL%3a"}},
        {"the full stop line ends the menu",
         "1one\ta\th\t1\n.\n1two\tb\th\t1\n",
         {"one[1]"},
         {"gopher://h:1/1a"}},
        {"a last line without its line feed is not taken",
         "1one\ta\th\t1\n1two\tb\th\t1",
         {"one[1]"},
         {"gopher://h:1/1a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTParentAnchor* anchor = parentFor("gopher://hostA/");
        parseMenuFrom(c.reply, anchor);
        std::vector<std::string> expected{"Select one of:"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(shownLines(anchor), expected) << documentText(anchor);
        EXPECT_EQ(linkAddresses(anchor), c.addresses);
        HText_freeAll();
    }
}

// Every byte a selector can hold (all but the tab, line feed and carriage
// return that end fields and lines) goes into the address as it is when it
// is one of the 67 safe characters, else as "%" and two lower-case digits.
TEST_F(GopherTest, SelectorBytesAreEscapedIntoTheAddress) {
    const std::string safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./-_$";
    std::string selector, escaped;
    for (int b = 0; b < 256; ++b) {
        if (b == '\t' || b == '\n' || b == '\r') continue;
        selector += static_cast<char>(b);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02x", b);
        escaped += safe.find(static_cast<char>(b)) != std::string::npos
                       ? std::string(1, static_cast<char>(b))
                       : std::string(hex);
    }
    HTParentAnchor* anchor = parentFor("gopher://hostA/1all");
    parseMenuFrom("0All\t" + selector + "\thostB\t0\n", anchor);
    EXPECT_EQ(linkAddresses(anchor), std::vector<std::string>{"gopher://hostB/0" + escaped});
}

// A NUL in a display text is one more byte of it (the text object decides
// how it is shown); in a selector it is escaped like any other byte.
TEST_F(GopherTest, NulAndHighBytesAreKept) {
    HTParentAnchor* anchor = parentFor("gopher://hostA/1nul");
    parseMenuFrom(std::string("1a\0b\xff\tsel\0x\th\t1\n", 17), anchor);
    const HText* text = HTAnchor_text(anchor);
    ASSERT_NE(text, nullptr);
    const HTextLine* item = text->openLine->next;
    while (item != text->openLine &&
           std::string(item->text, item->size).find("[1]") == std::string::npos)
        item = item->next;
    ASSERT_NE(item, text->openLine);
    const std::string shown(item->text, static_cast<size_t>(item->size));
    EXPECT_EQ(shown.size(), 7u) << shown;
    EXPECT_EQ(shown[0], 'a');
    EXPECT_EQ(shown.substr(2), "b\xff[1]");
    EXPECT_EQ(linkAddresses(anchor), std::vector<std::string>{"gopher://h:1/1sel%00x"});
}

// The line buffer keeps the first 1,023 characters of a line; an item whose
// address would pass 1,024 characters is shown as text with a trace line.
TEST_F(GopherTest, LongLinesAndAddressesAreBounded) {
    HTParentAnchor* anchor = parentFor("gopher://hostA/");
    const std::string display(1100, 'x');
    // 340 blanks escape to 1,020 characters, which no address can hold.
    const std::string blanks(340, ' ');
    trace_on = TRUE;
    const std::string err = qav_test::capturedStderr([&] {
        parseMenuFrom("0" + display + "\tsel\th\t1\n" + "0Too long\t" + blanks + "\th\t1\n" +
                          "0Fits\t" + std::string(300, ' ') + "\th\t1\n",
                      anchor);
    });
    // The first line lost its fields with its tail: it is a bad item.
    const std::string text = documentText(anchor);
    std::string joined;
    for (const std::string& line : shownLines(anchor))
        joined += line;
    EXPECT_NE(joined.find(std::string("0").append(1022, 'x').append("0Too long")),
              std::string::npos)
        << text;
    EXPECT_EQ(joined.find(std::string(1023, 'x')), std::string::npos);
    EXPECT_NE(err.find("HTGopher: Bad menu item.\n"), std::string::npos);
    EXPECT_NE(err.find("HTGopher: Item address too long.\n"), std::string::npos) << err;
    EXPECT_EQ(linkAddresses(anchor).size(), 1u);
    EXPECT_EQ(linkAddresses(anchor)[0].size(), std::string("gopher://h:1/0").size() + 900);
}

// The reply is read in blocks of 4,096 bytes; carriage returns are passed
// over wherever they stand, a block boundary included.
TEST_F(GopherTest, RepliesAreReadInBlocksWithoutCarriageReturns) {
    std::string reply(10000, 'a');
    reply[4095] = '\r';
    reply[4096] = '\r';
    reply[9999] = '\r';
    int fd = memfd_create("reply", 0);
    ASSERT_EQ(write(fd, reply.data(), reply.size()), 10000);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    HTGopher_setInput(fd);
    resetCounts();
    long count = 0;
    for (int c; (c = HTGopher_readCharacter()) != GOPHER_END; ++count)
        ASSERT_EQ(c, 'a');
    EXPECT_EQ(count, 9997);
    EXPECT_EQ(calls(HTSocketCall::Read), 4); // 4,096, 4,096, 1,808, then the end
    EXPECT_EQ(HTGopher_readCharacter(), GOPHER_END);
    close(fd);
}

TEST_F(GopherTest, CrLfAndLfMenusGiveTheSameDocument) {
    const std::string lf = "0Info\t\th\t1\n1Sub\t/sub\th\t70\n\nbad\n.\n";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    HTParentAnchor* a = parentFor("gopher://hostA/1lf");
    HTParentAnchor* b = parentFor("gopher://hostA/1crlf");
    parseMenuFrom(lf, a);
    parseMenuFrom(crlf, b);
    EXPECT_EQ(documentText(a), documentText(b));
    EXPECT_EQ(linkAddresses(a), linkAddresses(b));
    EXPECT_EQ(linkAddresses(a).size(), 2u);
}

// An item's destination takes the display text as its title when it has
// none; the menu itself is titled by its address when it has none.
TEST_F(GopherTest, TitlesComeFromDisplayTextAndAddress) {
    HTParentAnchor* named = parentFor("gopher://hostT/0named");
    HTAnchor_setTitle(named, "Kept title");
    HTParentAnchor* menu = parentFor("gopher://hostT/");
    parseMenuFrom("0New\tfresh\thostT\t0\n0Other\tnamed\thostT\t0\n", menu);
    EXPECT_STREQ(HTAnchor_title(parentFor("gopher://hostT/0fresh")), "New");
    EXPECT_STREQ(HTAnchor_title(named), "Kept title");
    EXPECT_STREQ(HTAnchor_title(menu), "gopher://hostT/");

    HTParentAnchor* titled = parentFor("gopher://hostT/1titled");
    HTAnchor_setTitle(titled, "Menu title");
    parseMenuFrom(".\n", titled);
    EXPECT_STREQ(HTAnchor_title(titled), "Menu title");
}

// Control bytes from the server are traced as marks.
TEST_F(GopherTest, TraceShowsEveryMenuLine) {
    trace_on = TRUE;
    const std::string err = qav_test::capturedStderr([] {
        parseMenuFrom("1Sub\t/sub\th\t70\r\nbad\x1b[2J\r\n.\r\nnever read\n",
                      parentFor("gopher://hostA/1t"));
    });
    EXPECT_EQ(err, "HTGopher: Menu item: 1Sub\t/sub\th\t70\n"
                   "HTGopher: Menu item: bad?[2J\n"
                   "HTGopher: Bad menu item.\n"
                   "HTGopher: Menu item: .\n");
}

} // namespace
