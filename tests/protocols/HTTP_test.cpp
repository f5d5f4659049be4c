/*
 * Drives HTTP_open through whole loads, either against a OneReplyServer on a loopback address or
 * with a failure injected into one socket call. A test sets up the server or the failure, resets
 * the call counts, runs the load and then compares its result with the bytes the server got, the
 * trace on both output streams, the socket calls made and the text left on the anchor. Settings,
 * injected failures and text objects outlive a single load, so the HTTPTest fixture clears them
 * around each test.
 */
#include "HTTP.h"

#include "HTLoad.h"
#include "HTAnchor.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HText.h"

#include "ProtocolTestSupport.h"
#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// On Linux the whole 127 block is loopback, so the server can bind here without any setup. It
// binds to port 0, which lets the system pick a free port.
constexpr const char* kServerHost = "127.0.0.19";

using protocol_test::OneReplyServer;

HTParentAnchor* parentFor(const std::string& address) {
    return HTAnchor_parentOf(HTAnchor_forAddress(address.c_str()));
}

// Every finished line of the anchor's text object, each followed by "\n".
std::string documentText(HTParentAnchor* anchor) {
    // An anchor without text gives an empty string, just as an empty document may; a test that
    // must tell them apart has to look at HTAnchor_text itself.
    HText* text = HTAnchor_text(anchor);
    std::string all;
    if (!text) return all;
    // The finished lines begin after the open line, and lineCount, not a null pointer, ends the
    // walk.
    const HTextLine* line = text->openLine->next;
    for (long i = 0; i < text->lineCount; ++i, line = line->next) {
        // The offset turns into leading blanks: offset 3 and text "ab" give "   ab". Tests
        // therefore search for words in the result and don't compare whole lines.
        all += std::string(static_cast<size_t>(line->offset), ' ') + line->text + "\n";
    }
    return all;
}

// Keeps one test's process-wide state from reaching the next.
class HTTPTest : public ::testing::Test {
  protected:
    // Clears before the test as well as after it, so that a test does not depend on what ran
    // earlier in the process.
    void SetUp() override {
        HTSettings_reset();
        HTSocket_clearFailures();
    }
    // A failure that was injected but never used up would otherwise strike a later test. Text
    // objects are freed here, so a pointer to one must not be kept past the test.
    void TearDown() override {
        HTSocket_clearFailures();
        HText_freeAll();
        HTSettings_reset();
    }
    // Calls made since the last resetCounts.
    long calls(HTSocketCall call) const { return calls_(call); }
    void resetCounts() { calls_.reset(); }
    // Takes its first base when the fixture is constructed. Tests call resetCounts right before
    // the load so that calls made during setup don't count.
    protocol_test::SocketCalls calls_;
};

TEST_F(HTTPTest, MissingOrEmptyAddressFailsWithoutTouchingTheNetwork) {
    resetCounts();
    EXPECT_EQ(HTTP_open(nullptr, nullptr, nullptr, protocol_test::HTTP_PORT),
              protocol_test::failed(HTLoadFailure::NoAddress));
    // A gateway doesn't make up for a missing or empty address: the address is what would be asked
    // of the gateway, so the result is the same as without one.
    EXPECT_EQ(HTTP_open(nullptr, "http://127.0.0.1/", nullptr, protocol_test::HTTP_PORT),
              protocol_test::failed(HTLoadFailure::NoAddress));
    EXPECT_EQ(HTTP_open("", nullptr, nullptr, protocol_test::HTTP_PORT),
              protocol_test::failed(HTLoadFailure::EmptyAddress));
    EXPECT_EQ(HTTP_open("", "http://127.0.0.1/", nullptr, protocol_test::HTTP_PORT),
              protocol_test::failed(HTLoadFailure::EmptyAddress));
    EXPECT_EQ(calls(HTSocketCall::Socket), 0);
}

TEST_F(HTTPTest, UnknownHostFailsBeforeASocketIsOpened) {
    // The lookup fails with error 0, and the expected result carries error 0 too, the default of
    // protocol_test::failed.
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0);
    resetCounts();
    EXPECT_EQ(HTTP_open("http://nohost.example/x.html", nullptr,
                        parentFor("http://nohost.example/x.html"), protocol_test::HTTP_PORT),
              protocol_test::failed(HTLoadFailure::HostNotFound));
    EXPECT_EQ(calls(HTSocketCall::Socket), 0);
}

// The request is one write of exactly "GET " target CRLF; the target is the
// path and search without the anchor part, or the whole address through a
// gateway.
TEST_F(HTTPTest, SendsExactlyOneRequestLine) {
    struct Case {
        const char* path;    // appended to the server's http://host:port
        bool viaGateway;     // the server is the gateway for `address`
        const char* address; // used as is when going through the gateway
        const char* request;
    };
    const Case cases[] = {
        {"/docs/intro.html#part", false, nullptr, "GET /docs/intro.html\r\n"},
        {"/find?word", false, nullptr, "GET /find?word\r\n"},
        {"/find?two+words#x", false, nullptr, "GET /find?two+words\r\n"},
        {"", false, nullptr, "GET \r\n"},
        {"/", false, nullptr, "GET /\r\n"},
        // A control character in the anchor part is never sent.
        {"/a.html#x\r\ny", false, nullptr, "GET /a.html\r\n"},
        // Bytes above 127 are not control characters.
        {"/caf\xc3\xa9.html", false, nullptr, "GET /caf\xc3\xa9.html\r\n"},
        {"/", true, "news:alt.test", "GET news:alt.test\r\n"},
        {"/ignored/path", true, "gopher://host:70/1dir#top", "GET gopher://host:70/1dir#top\r\n"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The reply is wrapped in XMP so that its word lands in the document as text, where the
        // last check of the loop finds it.
        OneReplyServer server(kServerHost, "<XMP>served</XMP>");
        const std::string own = server.address("http", c.path);
        // For a gateway row the roles change: the server's own address becomes the gateway and
        // c.address is what gets loaded. That is why "/ignored/path" never shows up in the
        // request.
        const std::string address = c.viaGateway ? c.address : own;
        const std::string gateway = c.viaGateway ? own : "";
        // A fresh document for each case, whatever address it is fetched from.
        HTParentAnchor* anchor = parentFor("http://case.example/" + std::to_string(++number));
        resetCounts();
        EXPECT_EQ(HTTP_open(address.c_str(), c.viaGateway ? gateway.c_str() : nullptr, anchor,
                            protocol_test::HTTP_PORT),
                  HTLoadResult::done());
        // received() joins the server thread, which reads until the client closes, so the
        // comparison covers everything sent and would catch bytes after the request line. It also
        // shuts the listener down, so it must not run before the load.
        EXPECT_EQ(server.received(), c.request);
        EXPECT_EQ(calls(HTSocketCall::Write), 1);
        EXPECT_EQ(calls(HTSocketCall::Close), 1);
        EXPECT_NE(documentText(anchor).find("served"), std::string::npos);
    }
}

// Without a port in the host part the client uses 2784; the host part is
// the gateway's when there is one. The connection is made to fail so that
// no server is needed; the address parser's trace shows where it went.
TEST_F(HTTPTest, ConnectsToTheHostPartOfTheAddressOrGateway) {
    struct Case {
        const char* address;
        const char* gateway;
        const char* parsed;
    };
    // The last row has a port in the address but none in the gateway. The result is 2784, so port
    // 81 of the address has no influence.
    const Case cases[] = {
        {"http://10.1.2.3/docs/intro.html", nullptr, "port 2784, IP address 10.1.2.3"},
        {"http://10.1.2.3:80/find?word", nullptr, "port 80, IP address 10.1.2.3"},
        {"news:alt.test", "http://10.9.8.7:80/", "port 80, IP address 10.9.8.7"},
        {"http://10.1.2.3:81/", "http://10.9.8.7/", "port 2784, IP address 10.9.8.7"},
    };
    trace_on = TRUE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        HTSocket_injectFailure(HTSocketCall::Connect, ECONNREFUSED);
        HTLoadResult result;
        // The parser's trace goes to standard output, so the load runs inside the capture and
        // hands its result out by reference.
        std::string out = qav_test::capturedStdout([&] {
            result =
                HTTP_open(c.address, c.gateway, parentFor(c.address), protocol_test::HTTP_PORT);
        });
        EXPECT_EQ(result, protocol_test::systemFailure(ECONNREFUSED));
        EXPECT_NE(out.find(c.parsed), std::string::npos) << out;
    }
}

TEST_F(HTTPTest, FailedConnectionIsReportedAndTheSocketReleased) {
    const char* address = "http://10.1.2.3:99/x.html";
    trace_on = TRUE;
    HTSocket_injectFailure(HTSocketCall::Connect, ECONNREFUSED);
    resetCounts();
    HTLoadResult result;
    // The two streams are captured apart because the trace is split: the line about direct access
    // goes to standard error, the connection failure to standard output.
    const auto [out, err] = qav_test::captured([&] {
        result = HTTP_open(address, nullptr, parentFor(address), protocol_test::HTTP_PORT);
    });
    EXPECT_EQ(result, protocol_test::systemFailure(ECONNREFUSED));
    EXPECT_EQ(err, "HTTPAccess: Direct access for http://10.1.2.3:99/x.html\n");
    // The error number and its text come from the platform's own errno and strerror, since neither
    // is the same everywhere.
    const std::string expected = "HTTP: Unable to connect to remote host for "
                                 "`http://10.1.2.3:99/x.html'.\n"
                                 "TCP: Error " +
                                 std::to_string(ECONNREFUSED) +
                                 " in `errno' after call to connect() failed.\n\t" +
                                 std::strerror(ECONNREFUSED) + "\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(out.find("HTTP connected"), std::string::npos);
    EXPECT_EQ(calls(HTSocketCall::Write), 0);
    // The socket was already open when connect failed, so it has to be closed exactly once or each
    // failed load would leak a descriptor.
    EXPECT_EQ(calls(HTSocketCall::Close), 1);
}

TEST_F(HTTPTest, FailedSocketIsReportedWithoutConnecting) {
    const char* address = "http://10.1.2.3/x.html";
    HTSocket_injectFailure(HTSocketCall::Socket, EMFILE);
    resetCounts();
    EXPECT_EQ(HTTP_open(address, nullptr, parentFor(address), protocol_test::HTTP_PORT),
              protocol_test::systemFailure(EMFILE));
    // Without a descriptor there is nothing to connect and nothing to close; a close here would
    // act on an invalid number.
    EXPECT_EQ(calls(HTSocketCall::Connect), 0);
    EXPECT_EQ(calls(HTSocketCall::Close), 0);
}

TEST_F(HTTPTest, FailedSendIsReportedAndNoDocumentIsMade) {
    // A real server is needed here because the connection must succeed for the load to get as far
    // as the write.
    OneReplyServer server(kServerHost, "never read");
    const std::string address = server.address("http", "/send-fails.html");
    HTParentAnchor* anchor = parentFor(address);
    trace_on = TRUE;
    HTSocket_injectFailure(HTSocketCall::Write, EPIPE);
    resetCounts();
    HTLoadResult result;
    std::string out = qav_test::capturedStdout(
        [&] { result = HTTP_open(address.c_str(), nullptr, anchor, protocol_test::HTTP_PORT); });
    EXPECT_EQ(result, protocol_test::systemFailure(EPIPE));
    EXPECT_NE(out.find("HTTPAccess: Unable to send command.\nTCP: Error " + std::to_string(EPIPE) +
                       " in `errno' after call to send() failed."),
              std::string::npos)
        << out;
    EXPECT_EQ(calls(HTSocketCall::Close), 1);
    // The anchor must stay without a text object, so that a failed load can't be mistaken for an
    // empty document.
    EXPECT_EQ(HTAnchor_text(anchor), nullptr);
    // The server sees the client close before any line feed arrives, so it neither sends its reply
    // nor records a byte.
    EXPECT_EQ(server.received(), "");
}

// A target holding a byte below 32 would let a document add lines of its own
// to the request. Such an address is refused before any connection is made.
TEST_F(HTTPTest, RefusesControlCharactersInTheRequestTarget) {
    struct Case {
        const char* address;
        const char* gateway;
    };
    // 0x1f is 31, the highest byte refused. In the last row the line feed sits in the anchor part,
    // which goes to a gateway as part of the whole address; in a direct load that part is cut off
    // first, so there SendsExactlyOneRequestLine expects success.
    const Case cases[] = {
        {"http://127.0.0.19:1/a\r\nHost: evil", nullptr},
        {"http://127.0.0.19:1/a\nb", nullptr},
        {"http://127.0.0.19:1/find?x\ty", nullptr},
        {"http://127.0.0.19:1/\x01", nullptr},
        {"http://127.0.0.19:1/\x1f", nullptr},
        {"news:alt.test\r\nX", "http://127.0.0.19:1/"},
        {"news:alt.test#\n", "http://127.0.0.19:1/"},
    };
    HTParentAnchor* anchor = parentFor("http://refused.example/");
    trace_on = TRUE;
    for (const Case& c : cases) {
        // PrintToString escapes the control characters, which keeps a failure message on one
        // readable line.
        SCOPED_TRACE(testing::PrintToString(std::string(c.address)));
        resetCounts();
        HTLoadResult result;
        const auto [out, err] = qav_test::captured(
            [&] { result = HTTP_open(c.address, c.gateway, anchor, protocol_test::HTTP_PORT); });
        EXPECT_EQ(result, protocol_test::failed(HTLoadFailure::RefusedAddress, EINVAL));
        EXPECT_EQ(out, "HTTP: Refusing address with a control character.\n");
        // Nothing on standard error means the refusal comes even before the line that announces
        // direct or gateway access.
        EXPECT_EQ(err, "");
        EXPECT_EQ(calls(HTSocketCall::Socket), 0);
        EXPECT_EQ(calls(HTSocketCall::Gethostbyname), 0);
    }
}

TEST_F(HTTPTest, TraceFollowsTheExchange) {
    OneReplyServer server(kServerHost, "");
    const std::string address = server.address("http", "/traced.html#a");
    trace_on = TRUE;
    HTLoadResult result;
    const auto [out, err] = qav_test::captured([&] {
        result = HTTP_open(address.c_str(), nullptr, parentFor(address), protocol_test::HTTP_PORT);
    });
    ASSERT_EQ(result, HTLoadResult::done());
    EXPECT_NE(err.find("HTTPAccess: Direct access for " + address + "\n"), std::string::npos);

    // The socket number can't be known in advance, so it is cut from the first trace line: in
    // "HTTP connected, socket 5" it is what stands between the mark and the line end. The later
    // lines must name the same number.
    const std::string mark = "HTTP connected, socket ";
    size_t at = out.find(mark);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string fd = out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
    const std::string lines[] = {
        mark + fd + "\n",
        "HTTP writing command `GET /traced.html\r\n' to socket " + fd + "\n",
        "HTTP: close socket " + fd + ".\n",
    };
    for (const std::string& line : lines) {
        // The search starts at the end of the previous match, so the lines must appear in this
        // order. A missing line leaves the start where it was, and the ones after it are still
        // checked.
        size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << out;
        if (found != std::string::npos) at = found + line.size();
    }
}

TEST_F(HTTPTest, GatewayTraceNamesGatewayAndAddress) {
    OneReplyServer server(kServerHost, "");
    const std::string gateway = server.address("http", "/");
    trace_on = TRUE;
    HTLoadResult result;
    // Only standard error is kept, as that is where the access line is printed.
    std::string err = qav_test::captured([&] {
                          result = HTTP_open("news:alt.test", gateway.c_str(),
                                             parentFor("news:alt.test"), protocol_test::HTTP_PORT);
                      }).err;
    EXPECT_EQ(result, HTLoadResult::done());
    EXPECT_NE(err.find("HTTPAccess: Using gateway " + gateway + " for news:alt.test\n"),
              std::string::npos)
        << err;
}

TEST_F(HTTPTest, EmptyReplyGivesAnEmptyDocument) {
    OneReplyServer server(kServerHost, "");
    const std::string address = server.address("http", "/empty.html");
    HTParentAnchor* anchor = parentFor(address);
    ASSERT_EQ(HTTP_open(address.c_str(), nullptr, anchor, protocol_test::HTTP_PORT),
              HTLoadResult::done());
    // Must come before the look at the text, because documentText gives an empty string for a
    // missing text object too.
    ASSERT_NE(HTAnchor_text(anchor), nullptr);
    // Blanks and line ends are allowed, since an empty document may still hold blank lines.
    EXPECT_EQ(documentText(anchor).find_first_not_of(" \n"), std::string::npos);
    EXPECT_EQ(server.received(), "GET /empty.html\r\n");
}

// A connection aborted in the middle of the reply ends the document there:
// what arrived is kept and the load still succeeds.
TEST_F(HTTPTest, ReadErrorKeepsWhatArrived) {
    // Both lines end in a line feed, so they are finished before the cut and documentText can
    // return them. The closing XMP tag never arrives.
    OneReplyServer server(kServerHost, "<XMP>first line\nsecond line\n", /*reset=*/true);
    const std::string address = server.address("http", "/cut.html");
    HTParentAnchor* anchor = parentFor(address);
    trace_on = TRUE; // the format dispatch's trace shows that a read failed
    HTLoadResult result;
    std::string err = qav_test::captured([&] {
                          result =
                              HTTP_open(address.c_str(), nullptr, anchor, protocol_test::HTTP_PORT);
                      }).err;
    // What arrived is the document, which the result calls incomplete.
    EXPECT_EQ(result, HTLoadResult::partial(ECONNRESET));
    EXPECT_NE(err.find("HTFormat: File read error"), std::string::npos) << err;
    std::string text = documentText(anchor);
    EXPECT_NE(text.find("first line"), std::string::npos) << text;
    EXPECT_NE(text.find("second line"), std::string::npos) << text;
}

} // namespace
