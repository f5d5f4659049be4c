/*
 * Checks how a host text becomes a connection, first by parsing alone and then over real loopback
 * sockets. The parsing tests call HTConnect_resolve and compare its status, name, port and
 * address, using the socket layer's call counter to show whether a lookup took place. The
 * connection tests call HTConnect_open, which resolves the text, makes a socket, connects it and
 * hands it to an opener that returns the transport. Where one of these steps fails, the returned
 * connection names the step and keeps the error. Failures are armed in state that outlives a
 * single call, so the fixture clears it around each test.
 */
#include "HTConnect.h"

#include "HTSettings.h"
#include "HTSocket.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This file's own loopback address, apart from the other network tests.
constexpr const char* LOOPBACK = "127.0.0.180";

class HTConnectTest : public testing::Test {
  protected:
    // Tests below arm failures that last for any number of calls and set trace_on without undoing
    // either, so cleaning happens both before and after a test.
    void SetUp() override {
        HTSettings_reset();
        HTSocket_clearFailures();
    }
    void TearDown() override {
        HTSocket_clearFailures();
        HTSettings_reset();
    }
};

std::string dotted(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// Every host text through the one parser: what it names, whether it was
// taken as a dotted number, the port, and whether a lookup was asked for.
// Lookups are made to fail, except for localhost, so that no name server is
// asked and a name that is looked up shows as not found with one lookup.
TEST_F(HTConnectTest, HostTextsAreTakenApartOnceTheSameWayForEveryCaller) {
    const HTHostStatus F = HTHostStatus::Found, N = HTHostStatus::NotFound;
    struct Case {
        const char* text;
        HTPortRule rule;
        HTHostStatus status;
        const char* name;
        bool dotted;
        // In host byte order. Without digits after a colon the default given to the parser is
        // expected here, 70 for Taken and 21 for PartOfName.
        int port;
        const char* address; // when found
        long lookups;
    };
    const HTPortRule T = HTPortRule::Taken, W = HTPortRule::PartOfName;
    const Case cases[] = {
        // Names.
        {"localhost", T, F, "localhost", false, 70, "127.0.0.1", 1},
        {"localhost:2784", T, F, "localhost", false, 2784, "127.0.0.1", 1},
        {"nohost.example", T, N, "nohost.example", false, 70, nullptr, 1},
        // A name that begins with a digit is a name, never a dotted number.
        {"9site.test", T, N, "9site.test", false, 70, nullptr, 1},
        {"9site.test:80", T, N, "9site.test", false, 80, nullptr, 1},
        {"1.2.3.4a", T, N, "1.2.3.4a", false, 70, nullptr, 1},
        {"1.2.3.4.", T, N, "1.2.3.4.", false, 70, nullptr, 1},
        {"1..2", T, N, "1..2", false, 70, nullptr, 1},
        {"", T, N, "", false, 70, nullptr, 0},
        // Valid dotted numbers, never looked up.
        {"10.1.2.3", T, F, "10.1.2.3", true, 70, "10.1.2.3", 0},
        {"10.1.2.3:7070", T, F, "10.1.2.3", true, 7070, "10.1.2.3", 0},
        {"255.255.255.255", T, F, "255.255.255.255", true, 70, "255.255.255.255", 0},
        {"0.0.0.0", T, F, "0.0.0.0", true, 70, "0.0.0.0", 0},
        {"010.001.002.003", T, F, "010.001.002.003", true, 70, "10.1.2.3", 0},
        {"127.1", T, F, "127.1", true, 70, "127.0.0.1", 0},
        {"10.1.2", T, F, "10.1.2", true, 70, "10.1.0.2", 0},
        // Invalid dotted numbers: not found, without a lookup.
        {"999.1.1.1", T, N, "999.1.1.1", true, 70, nullptr, 0},
        {"999.1.1.1:80", T, N, "999.1.1.1", true, 80, nullptr, 0},
        {"1.2.3.256", T, N, "1.2.3.256", true, 70, nullptr, 0},
        {"1.2.3.4.5", T, N, "1.2.3.4.5", true, 70, nullptr, 0},
        {"4294967295", T, N, "4294967295", true, 70, nullptr, 0},
        {"99999999999999999999999.1", T, N, "99999999999999999999999.1", true, 70, nullptr, 0},
        // Ports: present, empty, zero, non-numeric, digits then letters.
        {"10.1.2.3:", T, F, "10.1.2.3", true, 70, "10.1.2.3", 0},
        {"10.1.2.3:0", T, F, "10.1.2.3", true, 0, "10.1.2.3", 0},
        {"10.1.2.3:http", T, F, "10.1.2.3", true, 70, "10.1.2.3", 0},
        {"10.1.2.3:80x", T, F, "10.1.2.3", true, 80, "10.1.2.3", 0},
        {"10.1.2.3:65535", T, F, "10.1.2.3", true, 65535, "10.1.2.3", 0},
        {"10.1.2.3:00080", T, F, "10.1.2.3", true, 80, "10.1.2.3", 0},
        // A caller whose port is fixed: the colon is part of the name.
        {"10.1.2.3", W, F, "10.1.2.3", true, 21, "10.1.2.3", 0},
        {"10.1.2.3:2121", W, N, "10.1.2.3:2121", false, 21, nullptr, 1},
        {"hostA:2121", W, N, "hostA:2121", false, 21, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HTSocket_clearFailures();
        // Comparing nine characters lets both localhost and localhost:2784 reach the real lookup.
        // For the other texts the last argument, -1, makes the failure last for every later call.
        if (std::strncmp(c.text, "localhost", 9) != 0)
            HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
        // The counter is compared by difference, as earlier cases also add to it. A call that is
        // made to fail still counts, which is why nohost.example expects 1.
        const long before = HTSocket_callCount(HTSocketCall::Gethostbyname);
        const int defaultPort = c.rule == W ? 21 : 70;
        const HTHost host = HTConnect_resolve(c.text, defaultPort, c.rule);
        EXPECT_EQ(host.status, c.status);
        EXPECT_EQ(host.name, c.name);
        EXPECT_EQ(host.dotted, c.dotted);
        // The port is stored in network byte order and must be turned back before it is compared.
        EXPECT_EQ(HTSocket_ntohs(host.address.sin_port), c.port);
        EXPECT_EQ(host.address.sin_family, AF_INET);
        // The address of a host that was not found is left unchecked; only its family and port are
        // compared above.
        if (c.address) {
            EXPECT_EQ(dotted(host.address), c.address);
        }
        EXPECT_EQ(HTSocket_callCount(HTSocketCall::Gethostbyname) - before, c.lookups);
    }
}

// Port 65536 is one more than 16 bits hold and would become 0 if it were cut, so the whole text is
// refused instead. The messages for a port quote the text as the caller gave it, while an overlong
// text is reported by its length alone.
TEST_F(HTConnectTest, RefusedTextsAreNeitherCutNorLookedUp) {
    struct Case {
        std::string text;
        HTHostStatus status;
        const char* trace;
    };
    const Case cases[] = {
        {"10.1.2.3:65536", HTHostStatus::PortTooLarge,
         "TCP: Port number in `10.1.2.3:65536' is too large.\n"},
        {"hostA:99999999999999999999", HTHostStatus::PortTooLarge,
         "TCP: Port number in `hostA:99999999999999999999' is too large.\n"},
        {std::string(256, 'a'), HTHostStatus::TooLong,
         "TCP: Host text of 256 characters is too long.\n"},
        {"999.1.1.1", HTHostStatus::NotFound,
         "HTTPAccess: Can't find internet node name `999.1.1.1'.\n"},
    };
    trace_on = TRUE;
    for (const Case& c : cases) {
        // Only the start of the text labels a failure, to keep the 256-character case readable.
        SCOPED_TRACE(c.text.substr(0, 40));
        // No lookup failure is armed in this test, so an unchanged count is the proof that the
        // resolver was not asked.
        const long before = HTSocket_callCount(HTSocketCall::Gethostbyname);
        const HTHost host = HTConnect_resolve(c.text.c_str(), 70, HTPortRule::Taken);
        EXPECT_EQ(host.status, c.status);
        EXPECT_EQ(HTSocket_callCount(HTSocketCall::Gethostbyname), before);
        EXPECT_EQ(
            qav_test::capturedStdout([&] { HTConnect_traceResolution(host, c.text.c_str()); }),
            c.trace);
    }
    // The port in the text wins over the default: 70 is expected, not 2784.
    const HTHost found = HTConnect_resolve("10.1.2.3:70", 2784, HTPortRule::Taken);
    EXPECT_EQ(qav_test::capturedStdout([&] { HTConnect_traceResolution(found, "10.1.2.3:70"); }),
              "TCP: Parsed address as port 70, IP address 10.1.2.3\n");
}

// A listening socket on this file's loopback address; its port.
int listenOn(int& listener) {
    // The descriptor goes back through the parameter, and the caller must close it.
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-filled, so the port is 0 and the system picks a free one in bind; getsockname then
    // writes the chosen port back here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(LOOPBACK);
    socklen_t length = sizeof address;
    // The checks are non-fatal because googletest's fatal ones cannot be used in a function that
    // returns a value.
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Set by recordingOpener, so that a test can see which host name the opener was given.
std::string seenHost;

std::unique_ptr<HTTransport> recordingOpener(int fd, const std::string& host) {
    seenHost = host;
    return HTTransport_plain(fd, host);
}

// An opener owns the descriptor it is given, so this one closes it before failing.
std::unique_ptr<HTTransport> failingOpener(int fd, const std::string&) {
    ::close(fd);
    // Set after the close, which could otherwise overwrite it; the test expects this value in the
    // connection's error.
    errno = EPROTO;
    return nullptr;
}

TEST_F(HTConnectTest, ConnectsAndHandsTheSocketToTheOpenerBeforeAnyByteIsSent) {
    int listener = -1;
    const std::string text = std::string(LOOPBACK) + ":" + std::to_string(listenOn(listener));
    // One thread can play both sides, because the system completes the connection in the listen
    // queue before accept is called. The default port 1 must give way to the port in the text.
    HTConnection connection = HTConnect_open(text.c_str(), 1, recordingOpener);
    ASSERT_TRUE(connection.connected());
    // The opener gets the host name without the port.
    EXPECT_EQ(seenHost, LOOPBACK);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(connection.transport->write("ping\n", 5), 5);
    char got[8] = {};
    EXPECT_EQ(::read(accepted, got, sizeof got), 5);
    ::write(accepted, "pong", 4);
    // Zero-filled, so the four bytes read are followed by a terminator for the string comparison.
    char back[8] = {};
    EXPECT_EQ(connection.transport->read(back, sizeof back), 4);
    EXPECT_STREQ(back, "pong");
    // Kept before the close, since the transport reports -1 afterwards and the number is needed to
    // ask the system whether it is still open.
    const int fd = connection.transport->descriptor();
    EXPECT_EQ(connection.transport->close(), 0);
    EXPECT_EQ(connection.transport->descriptor(), -1);
    EXPECT_EQ(connection.transport->close(), 0) << "a second close does nothing";
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the socket was released";
    ::close(accepted);

    // A layer that cannot be set up fails as the connect does.
    HTConnection refusedLayer = HTConnect_open(text.c_str(), 1, failingOpener);
    // The listener is still open, so the connect itself succeeds and the error can only come from
    // the opener.
    EXPECT_EQ(refusedLayer.step, HTConnectStep::Connect);
    EXPECT_EQ(refusedLayer.error, EPROTO);
    EXPECT_EQ(refusedLayer.transport, nullptr);
    ::close(listener);
}

TEST_F(HTConnectTest, EachFailureSaysWhichStepFailedAndWhy) {
    // Not found: no socket is made.
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
    const long sockets = HTSocket_callCount(HTSocketCall::Socket);
    HTConnection notFound = HTConnect_open("999.1.1.1:80", 80);
    EXPECT_EQ(notFound.step, HTConnectStep::Host);
    EXPECT_EQ(notFound.host.status, HTHostStatus::NotFound);
    EXPECT_EQ(HTSocket_callCount(HTSocketCall::Socket), sockets);

    // Nothing listens there: the connect is refused and reported once.
    int listener = -1;
    // The listener is opened only to learn a port that was free, then closed so that a connect to
    // it is refused.
    const int port = listenOn(listener);
    ::close(listener);
    // The lookup failure armed above is still in force, but a dotted address needs no lookup and
    // so gets past the host step.
    const std::string text = std::string(LOOPBACK) + ":" + std::to_string(port);
    HTConnection refused = HTConnect_open(text.c_str(), 1);
    EXPECT_EQ(refused.step, HTConnectStep::Connect);
    EXPECT_EQ(refused.error, ECONNREFUSED);
    EXPECT_STREQ(refused.failedCall(), "connect");
    trace_on = TRUE;
    // With errno cleared, the number in the message has to come from the error stored in the
    // connection. The expected 111 is the Linux value of ECONNREFUSED.
    errno = 0;
    int result = 0;
    EXPECT_EQ(qav_test::capturedStdout([&] { result = refused.reportError("connect"); }),
              "TCP: Error 111 in `errno' after call to connect() failed.\n\tConnection refused\n");
    // The error is returned as a negative errno value.
    EXPECT_EQ(result, -ECONNREFUSED);

    // Without further arguments the failure hits the next call, once.
    HTSocket_injectFailure(HTSocketCall::Socket, EMFILE);
    HTConnection noSocket = HTConnect_open(text.c_str(), 1);
    EXPECT_EQ(noSocket.step, HTConnectStep::Socket);
    EXPECT_EQ(noSocket.error, EMFILE);
    EXPECT_STREQ(noSocket.failedCall(), "socket");
}

} // namespace
