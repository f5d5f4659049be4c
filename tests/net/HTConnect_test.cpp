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
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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
        if (std::strncmp(c.text, "localhost", 9) != 0)
            HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
        const long before = HTSocket_callCount(HTSocketCall::Gethostbyname);
        const int defaultPort = c.rule == W ? 21 : 70;
        const HTHost host = HTConnect_resolve(c.text, defaultPort, c.rule);
        EXPECT_EQ(host.status, c.status);
        EXPECT_EQ(host.name, c.name);
        EXPECT_EQ(host.dotted, c.dotted);
        EXPECT_EQ(host.port, c.port);
        if (c.address) {
            ASSERT_EQ(host.addresses.size(), 1u);
            EXPECT_EQ(host.addresses[0].family(), AF_INET);
            EXPECT_EQ(host.addresses[0].port(), c.port);
            EXPECT_EQ(HTConnect_addressText(host.addresses[0]), c.address);
        } else {
            EXPECT_TRUE(host.addresses.empty());
        }
        EXPECT_EQ(HTSocket_callCount(HTSocketCall::Gethostbyname) - before, c.lookups);
    }
}

// An IPv6 literal is written in brackets, with or without a port; the
// brackets are not part of the name, and no lookup is made. Brackets around
// anything else, or left open, name no host.
TEST_F(HTConnectTest, BracketedTextsAreIPv6LiteralsNeverLookedUp) {
    const HTHostStatus F = HTHostStatus::Found, N = HTHostStatus::NotFound,
                       P = HTHostStatus::PortTooLarge;
    const HTPortRule T = HTPortRule::Taken, W = HTPortRule::PartOfName;
    struct Case {
        const char* text;
        HTPortRule rule;
        HTHostStatus status;
        const char* name;
        int port;
        const char* address; // when found
    };
    const Case cases[] = {
        {"[::1]", T, F, "::1", 70, "::1"},
        {"[::1]:8080", T, F, "::1", 8080, "::1"},
        {"[::1]:", T, F, "::1", 70, "::1"},
        {"[2001:DB8:0:0::1]:7", T, F, "2001:DB8:0:0::1", 7, "2001:db8::1"},
        {"[::ffff:10.1.2.3]", T, F, "::ffff:10.1.2.3", 70, "::ffff:10.1.2.3"},
        {"[::1]:65536", T, P, "", 70, nullptr},
        {"[::1", T, N, "[::1", 70, nullptr},
        {"[::1]x", T, N, "[::1]x", 70, nullptr},
        {"[::1]]", T, N, "[::1]]", 70, nullptr},
        {"[hostA]", T, N, "hostA", 70, nullptr},
        {"[10.1.2.3]", T, N, "10.1.2.3", 70, nullptr},
        {"[fe80::1%25lo]", T, N, "fe80::1%25lo", 70, nullptr},
        {"[]", T, N, "", 70, nullptr},
        // A fixed port: the literal alone is a host, with a port it is not.
        {"[::1]", W, F, "::1", 21, "::1"},
        {"[::1]:2121", W, N, "[::1]:2121", 21, nullptr},
        // Without brackets the first colon still begins the port.
        {"::1", T, N, "", 70, nullptr},
    };
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const long before = HTSocket_callCount(HTSocketCall::Gethostbyname);
        const int defaultPort = c.rule == W ? 21 : 70;
        const HTHost host = HTConnect_resolve(c.text, defaultPort, c.rule);
        EXPECT_EQ(host.status, c.status);
        EXPECT_EQ(host.name, c.name);
        EXPECT_EQ(host.port, c.port);
        EXPECT_FALSE(host.dotted);
        EXPECT_EQ(HTSocket_callCount(HTSocketCall::Gethostbyname), before);
        if (c.address) {
            ASSERT_EQ(host.addresses.size(), 1u);
            EXPECT_EQ(host.addresses[0].family(), AF_INET6);
            EXPECT_EQ(host.addresses[0].port(), c.port);
            EXPECT_EQ(HTConnect_addressText(host.addresses[0]), c.address);
            EXPECT_EQ(host.hostText(), std::string("[") + c.name + "]");
        }
    }
    trace_on = TRUE;
    const HTHost found = HTConnect_resolve("[2001:db8::1]:70", 2784, HTPortRule::Taken);
    EXPECT_EQ(
        qav_test::capturedStdout([&] { HTConnect_traceResolution(found, "[2001:db8::1]:70"); }),
        "TCP: Parsed address as port 70, IPv6 address 2001:db8::1\n");
}

HTSocketAddress addressOf(int family, const char* text) {
    HTSocketAddress address;
    if (family == AF_INET6) {
        sockaddr_in6 inet6{};
        inet6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &inet6.sin6_addr);
        address = HTSocketAddress::of(inet6);
    } else {
        sockaddr_in inet{};
        inet.sin_family = AF_INET;
        inet_pton(AF_INET, text, &inet.sin_addr);
        address = HTSocketAddress::of(inet);
    }
    return address;
}

// Names for the lookup below, each with the addresses it gives in order;
// every other name is not found. The lookup records the names it was asked.
std::vector<std::string> askedNames;

bool namedLookup(const char* name, std::vector<HTSocketAddress>& addresses) {
    askedNames.push_back(name);
    const std::string n = name;
    if (n == "both.test") {
        addresses = {addressOf(AF_INET6, "::1"), addressOf(AF_INET, "127.0.0.180")};
    } else if (n == "queue.test") {
        addresses = {addressOf(AF_INET, "127.0.0.180"), addressOf(AF_INET, "127.0.0.181")};
    } else if (n == "xn--bcher-kva.test") {
        addresses = {addressOf(AF_INET, "127.0.0.180")};
    } else {
        return false;
    }
    return true;
}

// A name of both families keeps the resolver's order, every address with
// the port; an international name is looked up in its ASCII form, and one
// that has none is not looked up at all.
TEST_F(HTConnectTest, NamesGiveEveryAddressOfBothFamiliesInTheirOrder) {
    HTSocket_setLookup(namedLookup);
    askedNames.clear();
    const HTHost both = HTConnect_resolve("both.test:8080", 80, HTPortRule::Taken);
    ASSERT_EQ(both.status, HTHostStatus::Found);
    ASSERT_EQ(both.addresses.size(), 2u);
    EXPECT_EQ(HTConnect_addressText(both.addresses[0]), "::1");
    EXPECT_EQ(HTConnect_addressText(both.addresses[1]), "127.0.0.180");
    for (const HTSocketAddress& address : both.addresses)
        EXPECT_EQ(address.port(), 8080);
    trace_on = TRUE;
    EXPECT_EQ(qav_test::capturedStdout([&] { HTConnect_traceResolution(both, "both.test"); }),
              "TCP: Parsed address as port 8080, IPv6 address ::1\n");
    trace_on = FALSE;

    struct Case {
        const char* text;
        HTHostStatus status;
        const char* name;  // the name looked up, and kept
        const char* asked; // the name the lookup was asked, or null
    };
    const Case cases[] = {
        {"b\xc3\xbc"
         "cher.test",
         HTHostStatus::Found, "xn--bcher-kva.test", "xn--bcher-kva.test"},
        {"B\xc3\x9c"
         "CHER.test:80",
         HTHostStatus::Found, "xn--bcher-kva.test", "xn--bcher-kva.test"},
        {"b%C3%BCcher.test", HTHostStatus::Found, "xn--bcher-kva.test", "xn--bcher-kva.test"},
        // Already in ASCII form: as it is.
        {"xn--bcher-kva.test", HTHostStatus::Found, "xn--bcher-kva.test", "xn--bcher-kva.test"},
        // No valid UTF-8, or a character IDNA 2008 refuses: not found, no lookup.
        {"b\xfc"
         "cher.test",
         HTHostStatus::NotFound,
         "b\xfc"
         "cher.test",
         nullptr},
        {"b%FCcher.test", HTHostStatus::NotFound, "b%FCcher.test", nullptr},
        {"a\xe2\x98\x83"
         "b.test",
         HTHostStatus::NotFound,
         "a\xe2\x98\x83"
         "b.test",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        askedNames.clear();
        const HTHost host = HTConnect_resolve(c.text, 80, HTPortRule::Taken);
        EXPECT_EQ(host.status, c.status);
        EXPECT_EQ(host.name, c.name);
        if (c.asked) {
            EXPECT_EQ(askedNames, std::vector<std::string>{c.asked});
        } else {
            EXPECT_TRUE(askedNames.empty());
        }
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
    int port = 0;
    listener = qav_test::listeningSocket(LOOPBACK, &port);
    return port;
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

namespace {

// A listener on an address of the given family, at the given port (0: any);
// its port, or -1.
int listenAt(int family, const char* text, int port, int& listener, int backlog = 4) {
    listener = ::socket(family, SOCK_STREAM, 0);
    HTSocketAddress address = addressOf(family, text);
    address.setPort(port);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, address.get(), address.length) != 0 || ::listen(listener, backlog) != 0)
        return -1;
    ::getsockname(listener, address.get(), &address.length);
    return address.port();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The addresses of a host are tried in turn: a refused one, then the next,
// the refusal traced; the IPv6 literal connects over IPv6.
TEST_F(HTConnectTest, EachAddressIsTriedInTurnUntilOneConnects) {
    HTSocket_setLookup(namedLookup);
    int listener = -1;
    const int port = listenAt(AF_INET, LOOPBACK, 0, listener);
    ASSERT_GT(port, 0);
    const std::string text = "both.test:" + std::to_string(port);
    trace_on = TRUE;
    HTConnection connection;
    const std::string trace = qav_test::capturedStdout(
        [&] { connection = HTConnect_open(text.c_str(), 1, recordingOpener); });
    ASSERT_TRUE(connection.connected());
    EXPECT_EQ(HTConnect_addressText(connection.peer), LOOPBACK);
    EXPECT_EQ(seenHost, "both.test");
    EXPECT_EQ(trace, "TCP: Parsed address as port " + std::to_string(port) +
                         ", IPv6 address ::1\nTCP: No connection to ::1 (Connection refused), "
                         "trying 127.0.0.180\n");
    ::close(listener);

    int listener6 = -1;
    const int port6 = listenAt(AF_INET6, "::1", 0, listener6);
    ASSERT_GT(port6, 0);
    const std::string literal = "[::1]:" + std::to_string(port6);
    HTConnection six = HTConnect_open(literal.c_str(), 1, recordingOpener);
    ASSERT_TRUE(six.connected());
    EXPECT_EQ(six.peer.family(), AF_INET6);
    EXPECT_EQ(seenHost, "::1") << "the opener is given the name without brackets";
    const int accepted = ::accept(listener6, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(six.transport->write("six", 3), 3);
    char got[4] = {};
    EXPECT_EQ(::read(accepted, got, 3), 3);
    EXPECT_STREQ(got, "six");
    ::close(accepted);
    ::close(listener6);
}

// All the tries together stay within the time limit: an address that does
// not answer has half of it when another follows, and the last the rest.
TEST_F(HTConnectTest, TriesShareOneTimeLimit) {
    HTSocket_setLookup(namedLookup);
    HTSocket_setTimeout(2);
    int full = -1, open = -1;
    const int port = listenAt(AF_INET, LOOPBACK, 0, full, 0);
    ASSERT_GT(port, 0);
    ASSERT_EQ(listenAt(AF_INET, "127.0.0.181", port, open), port);
    // Fill the first listener's queue: a further connect to it waits.
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) {
        const int fd = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        clients.push_back(fd);
        HTSocketAddress target = addressOf(AF_INET, LOOPBACK);
        target.setPort(port);
        if (HTSocket_connect(fd, target.get(), target.length, 300) < 0) break;
    }
    const std::string text = "queue.test:" + std::to_string(port);
    auto start = std::chrono::steady_clock::now();
    HTConnection connection = HTConnect_open(text.c_str(), 1);
    ASSERT_TRUE(connection.connected());
    EXPECT_EQ(HTConnect_addressText(connection.peer), "127.0.0.181");
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 1.8);

    // Neither answers: one limit for both, not one each.
    ::close(open);
    ASSERT_EQ(listenAt(AF_INET, "127.0.0.181", port, open, 0), port);
    for (int i = 0; i < 8; ++i) {
        const int fd = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        clients.push_back(fd);
        HTSocketAddress target = addressOf(AF_INET, "127.0.0.181");
        target.setPort(port);
        if (HTSocket_connect(fd, target.get(), target.length, 300) < 0) break;
    }
    start = std::chrono::steady_clock::now();
    HTConnection none = HTConnect_open(text.c_str(), 1);
    EXPECT_EQ(none.step, HTConnectStep::Connect);
    EXPECT_EQ(none.error, ETIMEDOUT);
    EXPECT_LT(secondsSince(start), 2.8);
    for (int fd : clients)
        ::close(fd);
    ::close(full);
    ::close(open);
    HTSocket_setTimeout(HTSOCKET_DEFAULT_TIMEOUT);
}

} // namespace
