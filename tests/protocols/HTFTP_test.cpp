// The FTP client's inner steps on socket pairs and loopback sockets: reading
// replies, the listening socket and its PORT command, listings, closing, and
// the refusals before anything is sent. Whole exchanges with a server are
// tested from the command line (tests/e2e/test_ftp.py).
#include "HTFTP.h"

#include "HTAnchor.h"
#include "HTLoad.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HText.h"
#include "ProtocolTestSupport.h"
#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

class FTPTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HTFTP_reset();
        HText_freeAll();
        HTSettings_reset();
        HTSocket_clearFailures();
        interactive = FALSE;
        page_height = 1000;
    }
    void TearDown() override {
        HTFTP_reset();
        HText_freeAll();
        HTSettings_reset();
        HTSocket_clearFailures();
        for (int fd : peers)
            ::close(fd);
    }
    // A connected pair: the client's end is adopted as the given kind, the
    // server's end returned.
    int pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peers.push_back(fds[1]);
        client = fds[0];
        return fds[1];
    }
    int controlPeer(const std::string& bytes = "") {
        int peer = pair();
        HTFTP_adoptConnection(client, 0x0100007f);
        send(peer, bytes);
        return peer;
    }
    int dataPeer(const std::string& bytes) {
        int peer = pair();
        HTFTP_adoptDataSocket(client);
        send(peer, bytes);
        ::shutdown(peer, SHUT_WR);
        return peer;
    }
    static void send(int fd, const std::string& bytes) {
        if (!bytes.empty()) {
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), (long)bytes.size());
        }
    }
    static std::string received(int fd) {
        ::shutdown(fd, SHUT_WR);
        std::string all;
        char buffer[4096];
        for (long n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }
    std::vector<int> peers;
    int client = -1;
};

// The addresses the listing's references lead to, in order.
std::vector<std::string> linksOf(HTParentAnchor* anchor) {
    std::vector<std::string> links;
    HText* text = HTAnchor_text(anchor);
    for (long n = 1; n <= HText_anchorCount(text); ++n) {
        HTAnchor* destination =
            HTAnchor_mainDestination(reinterpret_cast<HTAnchor*>(HText_childAtNumber(text, n)));
        links.push_back(HTAnchor_address(destination).value_or("?"));
    }
    return links;
}

TEST_F(FTPTest, RepliesGiveTheirClass) {
    struct Case {
        const char* name;
        std::string bytes;
        int expected;
        std::string lastLine;
    } cases[] = {
        {"one line", "220 ready\r\n", 2, "220 ready\r\n"},
        {"leading blanks", "  331 more\r\n", 3, "  331 more\r\n"},
        {"lines without a number inside", "220-a\r\nplain text\r\n 220-b\r\n220 c\r\n", 2,
         "220 c\r\n"},
        {"a numbered line ends it", "220-a\r\n150 ends here\r\n220 late\r\n", 1,
         "150 ends here\r\n"},
        {"bare line feeds", "550 no\n", 5, "550 no\n"},
        {"NUL is read", std::string("250 a\0b\r\n", 9), 2, "250 a"},
        {"no number first", "hello\r\n220 ok\r\n", -1, "hello\r\n"},
        {"binary junk", "\x16\x03\x01junk\r\n", -1, "\x16\x03\x01junk\r\n"},
        {"byte of 128 or more", "220 caf\xe9\r\n", -1, ""},
        {"end of data mid line", "220 rea", -1, "220 rea"},
        {"end of data mid reply", "220-first\r\n", -1, ""},
        {"a long code is bounded", "99999999999999999999 x\r\n", 999, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTFTP_reset();
        int peer = controlPeer(c.bytes);
        ::shutdown(peer, SHUT_WR);
        EXPECT_EQ(HTFTP_response(nullptr), c.expected);
        if (!c.lastLine.empty()) {
            EXPECT_EQ(std::string(HTFTP_replyLine()), c.lastLine);
        }
    }
}

TEST_F(FTPTest, LongReplyLinesAreCutAndEndlessRepliesFail) {
    // A 300-byte line is cut after 256; its rest is a further line without
    // a number, so the code and "-" of the first stay in force.
    int peer = controlPeer("220-" + std::string(296, 'x') + "\r\n220 done\r\n");
    EXPECT_EQ(HTFTP_response(nullptr), 2);
    EXPECT_EQ(std::string(HTFTP_replyLine()), "220 done\r\n");
    (void)peer;

    HTFTP_reset();
    std::string endless;
    for (int n = 0; n <= FTP_REPLY_LINE_LIMIT; ++n)
        endless += "220-more\r\n";
    peer = controlPeer();
    // More than a socket buffer holds: written while the client reads.
    std::thread writer([peer, &endless] {
        (void)::send(peer, endless.data(), endless.size(), MSG_NOSIGNAL);
        ::shutdown(peer, SHUT_WR);
    });
    EXPECT_EQ(HTFTP_response(nullptr), -1);
    HTFTP_reset(); // closes the client's end, which ends the writer
    writer.join();
}

TEST_F(FTPTest, CommandIsSentWithItsLineEndAndAFailedWriteIsReturned) {
    int peer = controlPeer("200 ok\r\n");
    EXPECT_EQ(HTFTP_response("NOOP\r\n"), 2);
    HTFTP_reset(); // closes the client's end: the peer reads to the end
    EXPECT_EQ(received(peer), "NOOP\r\n");

    controlPeer();
    trace_on = TRUE;
    HTSocket_injectFailure(HTSocketCall::Write, EPIPE);
    int result = 0;
    EXPECT_EQ(qav_test::capturedStdout([&] { result = HTFTP_response("NOOP\r\n"); }),
              "  Tx: NOOP\r\nFTP: Error -1 sending command");
    EXPECT_EQ(result, -1);
}

TEST_F(FTPTest, ListingNamesAreOneLinkEach) {
    const std::string dir = "file://ftp.host/d";
    const std::string limit(FTP_NAME_LIMIT, 'y');
    struct Case {
        const char* name;
        std::string listing;
        std::vector<std::string> links;
        std::string text; // the document's text, when it is checked
    } cases[] = {
        {"names", "a\r\nb\n", {dir + "/a", dir + "/b"}, ""},
        {"75 characters", std::string(75, 'x') + "\r\n", {dir + "/" + std::string(75, 'x')}, ""},
        {"the limit with CR LF", limit + "\r\nz\r\n", {dir + "/" + limit, dir + "/z"}, ""},
        {"the limit with LF", limit + "\nz\n", {dir + "/" + limit, dir + "/z"}, ""},
        {"the limit at the end", limit, {dir + "/" + limit}, ""},
        // One more than the limit, or three times as long, is text, whole.
        {"over the limit", limit + "q\r\nz\r\n", {dir + "/z"}, limit + "q"},
        {"three times the limit",
         limit + limit + limit + "\nz\n",
         {dir + "/z"},
         limit + limit + limit},
        {"bare CR loses a character", "one\rXtwo\r", {dir + "/one", dir + "/two"}, ""},
        {"empty line", "a\r\n\r\n", {dir + "/a", dir + "/"}, ""},
        {"NUL and controls are no link",
         std::string("a\0b\r\nc\td\r\ne\r\n", 14),
         {dir + "/e"},
         ""},
        // What would end the path, or be read as an escape, is escaped.
        {"escaped",
         "hash#1\nwhat?x\n100%\nsp ace\n\xe9t\xe9\n",
         {dir + "/hash%231", dir + "/what%3Fx", dir + "/100%25", dir + "/sp%20ace",
          dir + "/\xe9t\xe9"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTFTP_reset();
        HText_freeAll();
        controlPeer("226 done\r\n");
        dataPeer(c.listing);
        HTParentAnchor* anchor = HTAnchor_parentOf(HTAnchor_forAddress(dir.c_str()));
        HTLoadResult result;
        qav_test::capturedStdout([&] { result = HTFTP_readDirectory(anchor, dir.c_str()); });
        EXPECT_EQ(result, HTLoadResult::done());
        EXPECT_STREQ(HTAnchor_title(anchor), ("Directory of " + dir).c_str());
        EXPECT_EQ(linksOf(anchor), c.links);
        if (!c.text.empty()) {
            std::string shown;
            // The lines joined without their indentation: the layout wraps
            // a long name, and its mark follows its last character.
            const std::string all = qav_test::rendered(HTAnchor_text(anchor));
            for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos;
                 at = end + 1) {
                const std::size_t first = all.find_first_not_of(' ', at);
                if (first < end) shown.append(all, first, end - first);
            }
            EXPECT_NE(shown.find(c.text + "z[1]"), std::string::npos) << shown;
        }
    }
}

TEST_F(FTPTest, ANameIsALinkWhenItsPathFitsTheCommand) {
    // The path of the file, "/", the directory, "/" and the name, is at most
    // what "RETR <path>\r\n" leaves of the command buffer: a link; one more
    // is text. The directory's escapes count as the characters they stand for.
    const std::size_t room = FTP_COMMAND_SIZE - sizeof "RETR \r\n";
    const std::string name(FTP_NAME_LIMIT, 'n');
    const std::string fits(room - name.size() - 2, 'p');
    const std::string over = fits + "p";
    const std::string escaped = "%70" + fits.substr(1);
    for (const auto& [dir, links] :
         {std::pair{fits, 1L}, std::pair{over, 0L}, std::pair{escaped, 1L}}) {
        HTFTP_reset();
        HText_freeAll();
        controlPeer("226 done\r\n");
        dataPeer(name + "\r\n");
        const std::string address = "file://h/" + dir;
        HTParentAnchor* anchor = HTAnchor_parentOf(HTAnchor_forAddress(address.c_str()));
        qav_test::capturedStdout([&] { HTFTP_readDirectory(anchor, address.c_str()); });
        EXPECT_EQ(HText_anchorCount(HTAnchor_text(anchor)), links) << dir.size();
    }
}

TEST_F(FTPTest, ListingWithoutAConfirmingReplyIsBuiltAndPartial) {
    controlPeer("426 aborted\r\n");
    dataPeer("a\r\n");
    HTParentAnchor* anchor = HTAnchor_parentOf(HTAnchor_forAddress("file://h/x"));
    HTLoadResult result;
    qav_test::capturedStdout([&] { result = HTFTP_readDirectory(anchor, "file://h/x"); });
    EXPECT_EQ(result, HTLoadResult::partial(0, "426 aborted"));
    EXPECT_EQ(linksOf(anchor), std::vector<std::string>{"file://h/x/a"});
}

TEST_F(FTPTest, MasterSocketListensOnTheControlConnectionsAddress) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = inet_addr("127.0.0.33");
    socklen_t length = sizeof server;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&server), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length);
    int control = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(control, reinterpret_cast<sockaddr*>(&server), length), 0);
    HTFTP_adoptConnection(control, server.sin_addr.s_addr);

    int master = HTFTP_openMasterSocket();
    ASSERT_GE(master, 0);
    sockaddr_in bound{}, local{};
    length = sizeof bound;
    ::getsockname(master, reinterpret_cast<sockaddr*>(&bound), &length);
    ::getsockname(control, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_EQ(bound.sin_addr.s_addr, local.sin_addr.s_addr);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&bound.sin_addr.s_addr);
    const int port = ntohs(bound.sin_port);
    char expected[64];
    std::snprintf(expected, sizeof expected, "PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3],
                  port / 256, port % 256);
    EXPECT_STREQ(HTFTP_portCommand(), expected);

    // A second master socket replaces the first, which is closed.
    int second = HTFTP_openMasterSocket();
    ASSERT_GE(second, 0);
    EXPECT_NE(std::string(HTFTP_portCommand()), expected);
    errno = 0;
    if (second != master) {
        EXPECT_EQ(::fcntl(master, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF);
    }

    // A failed bind or listen closes the new socket and reports the call.
    protocol_test::SocketCalls calls;
    HTSocket_injectFailure(HTSocketCall::Bind, EADDRINUSE);
    EXPECT_EQ(HTFTP_openMasterSocket(), -EADDRINUSE);
    EXPECT_EQ(calls(HTSocketCall::Close), 1);
    HTSocket_injectFailure(HTSocketCall::Listen, ENOBUFS);
    EXPECT_EQ(HTFTP_openMasterSocket(), -ENOBUFS);
    ::close(listener);
}

TEST_F(FTPTest, HostsThatAreNotFoundAndRefusedConnections) {
    // The whole host part is looked up, port and all; nothing connects.
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
    protocol_test::SocketCalls calls;
    EXPECT_EQ(HTFTP_connect("file://hostA:2121/pub/x", protocol_test::FTP_PORT), -3);
    EXPECT_EQ(HTFTP_connect("file://127.0.0.34:2121/pub/x", protocol_test::FTP_PORT), -3);
    EXPECT_EQ(HTFTP_connect("", protocol_test::FTP_PORT), -1);
    EXPECT_EQ(HTFTP_connect(nullptr, protocol_test::FTP_PORT), -1);
    EXPECT_EQ(calls(HTSocketCall::Socket), 0);
    // Nothing listens on port 21 there: the refusal is returned and no
    // connection is kept.
    EXPECT_EQ(HTFTP_connect("file://127.0.0.34/pub/x", protocol_test::FTP_PORT), -ECONNREFUSED);
    EXPECT_EQ(HTFTP_connectionCount(), 0);
}

TEST_F(FTPTest, AddressesThatWouldChangeACommandAreRefusedBeforeConnecting) {
    protocol_test::SocketCalls calls;
    for (std::string address :
         {std::string("file://127.0.0.34/a\r\nDELE b"), std::string("file://127.0.0.34/a\tb"),
          std::string("file://127.0.0.34/a%0d%0aDELE%20b"), std::string("file://127.0.0.34/a%00b"),
          "file://127.0.0.34/" + std::string(FTP_COMMAND_SIZE - sizeof "RETR \r\n", 'p')}) {
        EXPECT_EQ(HTFTP_open(address.c_str(), nullptr, protocol_test::FTP_PORT),
                  protocol_test::failed(HTLoadFailure::RefusedAddress, EINVAL))
            << address;
    }
    EXPECT_EQ(calls(HTSocketCall::Socket), 0);
}

TEST_F(FTPTest, CloseEndsTheTransferOnTheDataSocketOnly) {
    // The transfer's result: whole only when the data came to its end and
    // the server confirmed it.
    const HTTransferEnd clean{HTReadEnd::EndOfData, 0, 10};
    const HTTransferEnd reset{HTReadEnd::Failed, ECONNRESET, 10};
    struct Case {
        std::string reply;
        int expected;
        int connections;
        HTTransferEnd data;
        HTLoadResult result;
    } cases[] = {
        {"226 done\r\n", 2, 1, clean, HTLoadResult::done()},
        {"226 done\r\n", 2, 1, reset, HTLoadResult::partial(ECONNRESET)},
        {"426 aborted\r\n", -4, 1, clean, HTLoadResult::partial(0, "426 aborted")},
        {"426 aborted\r\n", -4, 1, reset, HTLoadResult::partial(ECONNRESET, "426 aborted")},
        // The connection ended: it is not kept, and nothing confirmed the
        // transfer.
        {"", -1, 0, clean, HTLoadResult::partial(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        HTFTP_reset();
        int peer = controlPeer(c.reply);
        ::shutdown(peer, SHUT_WR);
        int data = pair();
        (void)data;
        HTFTP_adoptDataSocket(client);
        EXPECT_TRUE(HTFTP_isDataSocket(client));
        EXPECT_EQ(HTFTP_close(client), c.expected);
        EXPECT_FALSE(HTFTP_isDataSocket(client));
        EXPECT_EQ(HTFTP_connectionCount(), c.connections);
        EXPECT_EQ(HTFTP_transferResult(c.data), c.result);
    }

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    trace_on = TRUE;
    int result = -1;
    EXPECT_EQ(qav_test::capturedStdout([&] { result = HTFTP_close(fds[0]); }),
              "HTFTP: close socket " + std::to_string(fds[0]) + ": (not FTP data socket).\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(::close(fds[0]), -1);
    ::close(fds[1]);
}

} // namespace
