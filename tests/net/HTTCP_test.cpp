/*
 * Checks how "host:port" text becomes a socket address, how an address is written in dotted form,
 * how a failed socket call is reported, and how the local host name is cached. The parsing tests
 * go through parse(), which runs the parser on a prefilled address and brings back its result, the
 * address, the trace output and the number of name lookups. The other tests call their functions
 * directly, with errno or raw address bytes as input. Trace flag, settings and armed socket
 * failures are shared by the whole process, so the fixture sets them up before each test and
 * resets settings and failures afterwards.
 */
#include "HTTCP.h"

#include "HTSettings.h"
#include "HTSocket.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

class HTTCPTest : public testing::Test {
  protected:
    void SetUp() override {
        HTSettings_reset();
        // Comes after the settings reset, so whatever the reset does to the flag, a test starts
        // with tracing on and can compare the trace text.
        trace_on = TRUE;
        HTSocket_clearFailures();
    }
    // An armed failure may outlive its test: DottedAddressIsNeverLookedUp arms a lookup failure
    // that no lookup uses up. Clearing it here keeps it out of later tests.
    void TearDown() override {
        HTSocket_clearFailures();
        HTSettings_reset();
    }
};

// A socket address as a caller prepares it: the internet family, the
// protocol's default port, and a recognisable filling elsewhere so that any
// change to it shows.
sockaddr_in preparedAddress(uint16_t defaultPort) {
    sockaddr_in address;
    // Fills every byte, sin_zero included, so two addresses prepared with the same port are equal
    // under memcmp.
    std::memset(&address, 0xA5, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = HTSocket_htons(defaultPort);
    return address;
}

// Returns a copy, because the text lives in a static buffer that the next call overwrites.
std::string dotted(const sockaddr_in& address) {
    return HTTCP_addressString(&address);
}

struct Parsed {
    int result;
    sockaddr_in address;
    std::string trace;
    long lookups;
};

Parsed parse(const std::string& hostText, uint16_t defaultPort) {
    Parsed parsed{};
    parsed.address = preparedAddress(defaultPort);
    // The counter runs on across tests, so only the difference over this one call says how many
    // lookups the parser made.
    long before = HTSocket_callCount(HTSocketCall::Gethostbyname);
    parsed.trace = qav_test::capturedStdout(
        [&] { parsed.result = HTTCP_parseAddress(&parsed.address, hostText.c_str()); });
    parsed.lookups = HTSocket_callCount(HTSocketCall::Gethostbyname) - before;
    return parsed;
}

TEST_F(HTTCPTest, ParseAddressFillsPortAndInternetAddress) {
    struct Case {
        const char* hostText;
        uint16_t defaultPort;
        uint16_t port;
        const char* internet;
        long lookups;
    };
    const Case cases[] = {
        {"localhost:2784", 80, 2784, "127.0.0.1", 1},
        {"localhost", 70, 70, "127.0.0.1", 1},
        {"10.1.2.3:70", 2784, 70, "10.1.2.3", 0},
        // A name that begins with a digit is a name: it is looked up.
        {"localhost:9", 2784, 9, "127.0.0.1", 1},
        {"10.1.2.3:", 21, 21, "10.1.2.3", 0},
        {"10.1.2.3:http", 21, 21, "10.1.2.3", 0},
        {"10.1.2.3:80x", 21, 80, "10.1.2.3", 0},
        {"10.1.2.3:0", 21, 0, "10.1.2.3", 0},
        {"10.1.2.3:65535", 21, 65535, "10.1.2.3", 0},
        {"127.0.0.2:00080", 21, 80, "127.0.0.2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostText);
        Parsed parsed = parse(c.hostText, c.defaultPort);
        EXPECT_EQ(parsed.result, 0);
        // The port is stored in network byte order and has to be converted before it is compared
        // with the plain number.
        EXPECT_EQ(HTSocket_ntohs(parsed.address.sin_port), c.port);
        EXPECT_EQ(dotted(parsed.address), c.internet);
        EXPECT_EQ(parsed.address.sin_family, AF_INET);
        EXPECT_EQ(parsed.lookups, c.lookups);
        EXPECT_EQ(parsed.trace, "TCP: Parsed address as port " + std::to_string(c.port) +
                                    ", IP address " + c.internet + "\n");
    }
}

TEST_F(HTTCPTest, DottedAddressIsNeverLookedUp) {
    // Were the name looked up, this armed failure would make it "not found".
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
    Parsed parsed = parse("10.1.2.3:70", 2784);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.trace, "TCP: Parsed address as port 70, IP address 10.1.2.3\n");
}

TEST_F(HTTCPTest, RefusedHostTextLeavesTheAddressUnchanged) {
    // Only the two hostA rows depend on this failure. The others are refused for their port or
    // length: 65536 is one above the largest 16-bit port, the 23-digit number would overflow a
    // 64-bit integer and must not wrap round into range, and 256 characters is one more than fits.
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
    struct Case {
        std::string hostText;
        const char* trace;
    };
    const Case cases[] = {
        {"hostA:2121", "HTTPAccess: Can't find internet node name `hostA'.\n"},
        {"hostA", "HTTPAccess: Can't find internet node name `hostA'.\n"},
        {"10.1.2.3:65536", "TCP: Port number in `10.1.2.3:65536' is too large.\n"},
        {"10.1.2.3:99999999999999999999999",
         "TCP: Port number in `10.1.2.3:99999999999999999999999' is too large.\n"},
        {std::string(256, '1'), "TCP: Host text of 256 characters is too long.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostText);
        Parsed parsed = parse(c.hostText, 2784);
        // Must use the same default port as the parse above, since the comparison covers the whole
        // structure.
        sockaddr_in untouched = preparedAddress(2784);
        EXPECT_EQ(parsed.result, -1);
        EXPECT_EQ(std::memcmp(&parsed.address, &untouched, sizeof untouched), 0);
        EXPECT_EQ(parsed.trace, c.trace);
    }
}

TEST_F(HTTCPTest, LongestHostTextThatFitsIsTaken) {
    // 255 characters: taken, and looked up as a name.
    const std::string name = std::string(245, 'a') + ".localhost";
    // The 245 letters and the ten characters of ".localhost" make 255. With the lookup failing,
    // the trace quotes the name, which shows that none of it was cut off.
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
    Parsed parsed = parse(name, 2784);
    EXPECT_EQ(parsed.result, -1);
    EXPECT_EQ(parsed.lookups, 1);
    EXPECT_EQ(parsed.trace, "HTTPAccess: Can't find internet node name `" + name + "'.\n");
}

TEST_F(HTTCPTest, WithoutTracingNothingIsWritten) {
    // Switching the trace off silences the output only; results and error codes stay as they are
    // with tracing on.
    trace_on = FALSE;
    EXPECT_EQ(parse("localhost:2784", 80).trace, "");
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0);
    Parsed failed = parse("hostA", 80);
    EXPECT_EQ(failed.result, -1);
    EXPECT_EQ(failed.trace, "");

    errno = ECONNREFUSED;
    EXPECT_EQ(
        qav_test::capturedStdout([&] { EXPECT_EQ(HTTCP_reportError("connect"), -ECONNREFUSED); }),
        "");
}

TEST_F(HTTCPTest, ReportErrorNamesTheCallAndTheErrorText) {
    struct Case {
        int number;
        const char* call;
        const char* text;
    };
    const Case cases[] = {
        {ECONNREFUSED, "connect", "Connection refused"},
        {EPIPE, "send", "Broken pipe"},
        {EADDRINUSE, "bind", "Address already in use"},
        // The highest number the library has a text for, and beyond it.
        {EHWPOISON, "accept", "Memory page has hardware error"},
        {EHWPOISON + 1, "accept", "Unknown error"},
        {100000, "close master socket", "Unknown error"},
        {-1, "listen", "Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // errno is the input here, and the result is its negation, so the row with -1 expects a
        // result of 1.
        errno = c.number;
        int result{};
        std::string trace = qav_test::capturedStdout([&] { result = HTTCP_reportError(c.call); });
        EXPECT_EQ(result, -c.number);
        EXPECT_EQ(trace, "TCP: Error " + std::to_string(c.number) + " in `errno' after call to " +
                             c.call + "() failed.\n\t" + c.text + "\n");
    }
}

TEST_F(HTTCPTest, AddressStringShowsTheStoredBytesInOneStaticBuffer) {
    struct Case {
        unsigned char bytes[4];
        const char* text;
    };
    const Case cases[] = {
        {{10, 1, 2, 3}, "10.1.2.3"},
        {{255, 255, 255, 255}, "255.255.255.255"},
        {{0, 0, 0, 0}, "0.0.0.0"},
        {{192, 168, 0, 200}, "192.168.0.200"},
    };
    const char* first = nullptr;
    for (const Case& c : cases) {
        sockaddr_in address{};
        // The bytes are copied in the order they lie in memory, so the expected text is the same
        // whatever the byte order of the machine.
        std::memcpy(&address.sin_addr.s_addr, c.bytes, 4);
        const char* text = HTTCP_addressString(&address);
        EXPECT_STREQ(text, c.text);
        // The pointer from the first row is kept and each later row must return the same one, so a
        // caller has to copy the text before asking for another address.
        if (!first) first = text;
        EXPECT_EQ(text, first);
    }
}

// The only test here that asks for the local host name: the name is cached
// for the rest of the process.
TEST_F(HTTCPTest, LocalHostNameIsAskedForOnce) {
    // Has to be set before the first HTTCP_hostName() call, which fixes the name.
    HTSocket_setHostName("hostA.example");
    long before = HTSocket_callCount(HTSocketCall::Gethostname);
    testing::internal::CaptureStdout();
    const char* first = HTTCP_hostName();
    // An explicit lookup between the two reads must not ask the system again: one gethostname call
    // and one trace line are expected for all three calls.
    HTTCP_lookupHostName();
    const char* second = HTTCP_hostName();
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(first, "hostA.example");
    EXPECT_EQ(first, second);
    EXPECT_EQ(HTSocket_callCount(HTSocketCall::Gethostname) - before, 1);
    EXPECT_EQ(trace, "TCP: Local host name is hostA.example\n");

    HTSocket_setHostName("hostB.example");
    EXPECT_STREQ(HTTCP_hostName(), "hostA.example") << "never refreshed";
}

} // namespace
