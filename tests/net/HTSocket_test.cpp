#include "HTSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <chrono>
#include <csignal>
#include <sys/time.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// This file's own loopback address, apart from the other network tests.
constexpr const char* LOOPBACK = "127.0.0.2";

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = HTSocket_htons(port);
    address.sin_addr.s_addr = HTSocket_inet_addr(LOOPBACK);
    return address;
}

// A socket bound to a port of the loopback address that the system chooses,
// made through the layer under test; `address` gets the port. -1 on failure.
int boundSocket(sockaddr_in& address) {
    int fd = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (fd < 0 || HTSocket_bind(fd, &address, sizeof address) < 0 ||
        HTSocket_getsockname(fd, &address, &length) < 0)
        return -1;
    return fd;
}

// A connected pair of stream sockets over the loopback address, made through
// the layer under test: a listener on a port the system chooses, a client
// connected to it, and the server's end of the connection.
struct Connection {
    int listener = -1;
    int client = -1;
    int server = -1;

    Connection() {
        sockaddr_in address{};
        listener = boundSocket(address);
        if (listener < 0 || HTSocket_listen(listener, 1) < 0) return;
        client = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client < 0 || HTSocket_connect(client, &address, sizeof address) < 0) return;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        server = HTSocket_accept(listener, &peer, &length);
    }
    ~Connection() {
        for (int fd : {listener, client, server})
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return server >= 0; }
};

class HTSocketTest : public testing::Test {
  protected:
    void TearDown() override { HTSocket_clearFailures(); }
};

TEST_F(HTSocketTest, LoopbackConnectionCarriesBytesAndEndsWithZero) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);

    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(HTSocket_getsockname(connection.server, &local, &length), 0);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(local.sin_addr.s_addr, HTSocket_inet_addr(LOOPBACK));

    const char request[] = "GET /docs\r\n";
    EXPECT_EQ(HTSocket_write(connection.client, request, sizeof request - 1),
              long(sizeof request - 1));
    char buffer[64];
    std::string received;
    while (received.size() < sizeof request - 1) {
        long got = HTSocket_read(connection.server, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        received.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(received, request);

    EXPECT_EQ(HTSocket_close(connection.server), 0);
    connection.server = -1;
    EXPECT_EQ(HTSocket_read(connection.client, buffer, sizeof buffer), 0);
}

TEST_F(HTSocketTest, AcknowledgingAtOnceIsAskedOfATcpConnectionOnly) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);
    HTSocket_acknowledgeAtOnce(connection.client);
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(connection.client, IPPROTO_TCP, TCP_QUICKACK, &on, &length), 0);
    EXPECT_EQ(on, 1);
    // A pipe refuses the option; the caller's errno is left as it was.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    errno = EAGAIN;
    HTSocket_acknowledgeAtOnce(pipeEnds[0]);
    EXPECT_EQ(errno, EAGAIN);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST_F(HTSocketTest, WriteDeliversEveryByteOfALargeBuffer) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);
    // Far more than the socket buffers hold, so the bytes leave in pieces
    // while the reader drains them.
    std::vector<char> sent(8 << 20);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    std::vector<char> received;
    std::thread reader([&] {
        char buffer[65536];
        long got;
        while ((got = HTSocket_read(connection.server, buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + got);
    });
    long written = HTSocket_write(connection.client, sent.data(), sent.size());
    ::shutdown(connection.client, SHUT_WR);
    reader.join();
    EXPECT_EQ(written, long(sent.size()));
    EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";
}

TEST_F(HTSocketTest, WriteToAClosedPeerFailsWithoutSignal) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);
    ::close(connection.server);
    connection.server = -1;
    // The first writes may still be taken before the peer's reset arrives;
    // a SIGPIPE would end this test program instead of failing a write.
    std::vector<char> block(65536, 'x');
    long result = 0;
    for (int attempt = 0; attempt < 200 && result >= 0; ++attempt)
        result = HTSocket_write(connection.client, block.data(), block.size());
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
}

TEST_F(HTSocketTest, ReadWriteAndCloseAcceptDescriptorsThatAreNotSockets) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_EQ(HTSocket_write(ends[1], "abc", 3), 3);
    EXPECT_EQ(HTSocket_close(ends[1]), 0);
    char buffer[8];
    EXPECT_EQ(HTSocket_read(ends[0], buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(HTSocket_read(ends[0], buffer, sizeof buffer), 0);
    EXPECT_EQ(HTSocket_close(ends[0]), 0);
}

TEST_F(HTSocketTest, ConnectToAPortWithoutListenerIsRefused) {
    // Bind a port and leave it without listen: nothing accepts on it.
    sockaddr_in address{};
    int idle = boundSocket(address);
    ASSERT_GE(idle, 0);
    int fd = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    errno = 0;
    EXPECT_EQ(HTSocket_connect(fd, &address, sizeof address), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    HTSocket_close(fd);
    HTSocket_close(idle);
}

TEST_F(HTSocketTest, EveryCallCanBeMadeToFailWithTheChosenErrno) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);
    int fd = connection.client;
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    char buffer[16];
    // Each call is given descriptors and arguments with which it would
    // succeed, so only the armed failure can make it fail.
    struct Case {
        HTSocketCall call;
        int err;
        std::function<long()> invoke;
    };
    const Case cases[] = {
        {HTSocketCall::Socket, EMFILE,
         [] { return HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }},
        {HTSocketCall::Connect, ECONNREFUSED,
         [&] {
             int fresh = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
             sockaddr_in target{};
             socklen_t size = sizeof target;
             HTSocket_getsockname(connection.listener, &target, &size);
             long result = HTSocket_connect(fresh, &target, sizeof target);
             ::close(fresh);
             return result;
         }},
        {HTSocketCall::Getsockname, ENOBUFS,
         [&] { return HTSocket_getsockname(fd, &address, &length); }},
        {HTSocketCall::Bind, EADDRINUSE,
         [&] {
             int fresh = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
             sockaddr_in any = loopbackAddress(0);
             long result = HTSocket_bind(fresh, &any, sizeof any);
             ::close(fresh);
             return result;
         }},
        {HTSocketCall::Listen, EADDRINUSE, [&] { return HTSocket_listen(connection.listener, 1); }},
        {HTSocketCall::Accept, ECONNABORTED,
         [&] { return HTSocket_accept(connection.listener, &address, &length); }},
        {HTSocketCall::Gethostname, EFAULT,
         [&] { return HTSocket_gethostname(buffer, sizeof buffer); }},
        {HTSocketCall::Read, ECONNRESET,
         [&] {
             HTSocket_write(connection.server, "x", 1);
             return HTSocket_read(fd, buffer, sizeof buffer);
         }},
        {HTSocketCall::Write, EPIPE, [&] { return HTSocket_write(fd, "x", 1); }},
        {HTSocketCall::Close, EIO, [&] { return HTSocket_close(fd); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        HTSocket_injectFailure(c.call, c.err);
        long before = HTSocket_callCount(c.call);
        errno = 0;
        EXPECT_EQ(c.invoke(), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_GE(HTSocket_callCount(c.call), before + 1);
    }

    HTSocket_injectFailure(HTSocketCall::Gethostbyname, EAGAIN);
    errno = 0;
    EXPECT_EQ(HTSocket_gethostbyname("localhost"), nullptr);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_NE(HTSocket_gethostbyname("localhost"), nullptr) << "a failure is given once";
}

TEST_F(HTSocketTest, ArmedFailureWaitsForItsTurnAndLastsItsCount) {
    struct Case {
        long afterCalls;
        long times;
        const char* outcomes; // one per write: 'o' succeeds, 'x' fails
    };
    const Case cases[] = {
        {0, 1, "xooo"},
        {1, 1, "oxoo"},
        {1, 2, "oxxo"},
        {2, -1, "ooxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcomes);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        HTSocket_injectFailure(HTSocketCall::Write, ENOSPC, c.afterCalls, c.times);
        std::string seen;
        for (std::size_t i = 0; c.outcomes[i]; ++i)
            seen += HTSocket_write(ends[1], "z", 1) == 1 ? 'o' : 'x';
        EXPECT_EQ(seen, c.outcomes);
        HTSocket_clearFailures();
        EXPECT_EQ(HTSocket_write(ends[1], "z", 1), 1) << "cleared";
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

TEST_F(HTSocketTest, ReadFailureAfterPartOfTheReply) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);
    ASSERT_EQ(HTSocket_write(connection.server, "part", 4), 4);
    HTSocket_injectFailure(HTSocketCall::Read, ECONNRESET, 1);
    char buffer[16];
    EXPECT_EQ(HTSocket_read(connection.client, buffer, sizeof buffer), 4);
    errno = 0;
    EXPECT_EQ(HTSocket_read(connection.client, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(HTSocketTest, HostLookupAndDottedAddresses) {
    const HTHostEntry* entry = HTSocket_gethostbyname("localhost");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->length, 4);
    EXPECT_EQ(std::vector<int>(entry->address, entry->address + 4),
              (std::vector<int>{127, 0, 0, 1}));
    EXPECT_EQ(HTSocket_gethostbyname("no-such-host.invalid"), nullptr);

    in_addr_t dotted = HTSocket_inet_addr("10.1.2.3");
    const auto* bytes = reinterpret_cast<const unsigned char*>(&dotted);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{10, 1, 2, 3}));
    EXPECT_EQ(HTSocket_inet_addr("9host"), INADDR_NONE);

    uint16_t port = HTSocket_htons(2784);
    const auto* portBytes = reinterpret_cast<const unsigned char*>(&port);
    EXPECT_EQ(portBytes[0], 2784 >> 8);
    EXPECT_EQ(portBytes[1], 2784 & 0xff);
    EXPECT_EQ(HTSocket_ntohs(port), 2784);
}

TEST_F(HTSocketTest, HostNameIsTerminatedWithinTheBuffer) {
    char platform[256];
    ASSERT_EQ(::gethostname(platform, sizeof platform), 0);
    char buffer[65];
    ASSERT_EQ(HTSocket_gethostname(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, platform);

    HTSocket_setHostName("hostA.example");
    char small[6];
    std::memset(small, '#', sizeof small);
    ASSERT_EQ(HTSocket_gethostname(small, sizeof small), 0);
    EXPECT_STREQ(small, "hostA");
    ASSERT_EQ(HTSocket_gethostname(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "hostA.example");

    HTSocket_setHostName(nullptr);
    ASSERT_EQ(HTSocket_gethostname(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, platform);
}

} // namespace

namespace {

// Seconds since `start`, as a double.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HTSocketTimeLimitTest : public HTSocketTest {
  protected:
    void SetUp() override { HTSocket_setTimeout(1); }
    void TearDown() override {
        HTSocket_setTimeout(HTSOCKET_DEFAULT_TIMEOUT);
        HTSocket_clearInterrupt();
        HTSocketTest::TearDown();
    }
};

// A peer that never sends, never reads and never connects back: each wait
// ends after the limit with ETIMEDOUT, not for ever.
TEST_F(HTSocketTimeLimitTest, SilentPeerEndsEveryWaitAfterTheLimit) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);
    char buffer[16];

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HTSocket_read(connection.client, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 5.0);

    // The peer reads nothing, so its receive queue and our send queue fill.
    std::vector<char> block(1 << 20, 'x');
    start = std::chrono::steady_clock::now();
    long result = 0;
    for (int i = 0; i < 64 && result >= 0; ++i)
        result = HTSocket_write(connection.client, block.data(), block.size());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(secondsSince(start), 5.0);

    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(HTSocket_accept(connection.listener, &peer, &length), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(secondsSince(start), 5.0);
}

// A listener whose queue is full takes no more connections: the connect
// waits and gives up after the limit.
TEST_F(HTSocketTimeLimitTest, ConnectToAFullListenQueueTimesOut) {
    sockaddr_in address{};
    int listener = boundSocket(address);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(HTSocket_listen(listener, 0), 0);

    std::vector<int> clients;
    auto start = std::chrono::steady_clock::now();
    int result = 0;
    while (result == 0 && clients.size() < 8) {
        clients.push_back(HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        result = HTSocket_connect(clients.back(), &address, sizeof address);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(secondsSince(start), 5.0);
    for (int fd : clients)
        ::close(fd);
    ::close(listener);
}

// After the user asks to interrupt, network calls fail at once with EINTR,
// until the request is cleared.
TEST_F(HTSocketTimeLimitTest, InterruptRequestFailsCallsUntilCleared) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);
    char buffer[4];
    HTSocket_requestInterrupt();
    EXPECT_TRUE(HTSocket_interruptPending());
    EXPECT_EQ(HTSocket_read(connection.client, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(HTSocket_write(connection.client, "a", 1), -1);
    EXPECT_EQ(errno, EINTR);
    HTSocket_clearInterrupt();
    EXPECT_EQ(HTSocket_write(connection.client, "a", 1), 1);
    EXPECT_EQ(HTSocket_read(connection.server, buffer, sizeof buffer), 1);
}

// A signal during a read wakes the read with EINTR (no SA_RESTART); the
// handler's interrupt request makes the read fail instead of resuming.
TEST_F(HTSocketTimeLimitTest, SignalThatRequestsInterruptEndsABlockedRead) {
    Connection connection;
    ASSERT_TRUE(connection.ok()) << std::strerror(errno);
    struct sigaction action {};
    action.sa_handler = [](int) { HTSocket_requestInterrupt(); };
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
    HTSocket_setTimeout(10);
    itimerval timer{};
    timer.it_value.tv_usec = 100000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    char buffer[4];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HTSocket_read(connection.client, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_LT(secondsSince(start), 5.0);
    ::sigaction(SIGALRM, &old, nullptr);
}

// A resolver that answers after three seconds, for the time limit: far
// beyond the limit of one second the tests below set, and short enough that
// the lookups they give up on end soon after.
HTSocketAddress inet4(uint32_t address) {
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    inet.sin_addr.s_addr = htonl(address);
    return HTSocketAddress::of(inet);
}

bool slowLookup(const char*, std::vector<HTSocketAddress>& addresses) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    addresses.push_back(inet4(INADDR_LOOPBACK));
    return true;
}

// here.test has an IPv6 address first, then 10.0.2.3.
bool fastLookup(const char* name, std::vector<HTSocketAddress>& addresses) {
    if (std::strcmp(name, "here.test") != 0) return false;
    sockaddr_in6 inet6{};
    inet6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::3", &inet6.sin6_addr);
    addresses.push_back(HTSocketAddress::of(inet6));
    addresses.push_back(inet4(0x0A000203));
    return true;
}

// A host name lookup is one more wait on the network: it ends at the limit
// with ETIMEDOUT, or at once when the user interrupts (the signal arrives
// from elsewhere and sets the flag), and a lookup that answers in time
// gives its address or not-found as before.
TEST_F(HTSocketTimeLimitTest, HostLookupEndsAtTheLimitOrTheInterrupt) {
    HTSocket_setLookup(fastLookup);
    const HTHostEntry* entry = HTSocket_gethostbyname("here.test");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::vector<int>(entry->address, entry->address + 4), (std::vector<int>{10, 0, 2, 3}))
        << "the entry holds the first IPv4 address";
    std::vector<HTSocketAddress> both;
    ASSERT_TRUE(HTSocket_getaddrinfo("here.test", both));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].family(), AF_INET6);
    EXPECT_EQ(both[1].family(), AF_INET);
    EXPECT_EQ(HTSocket_gethostbyname("elsewhere.test"), nullptr);
    EXPECT_FALSE(HTSocket_getaddrinfo("elsewhere.test", both));
    EXPECT_TRUE(both.empty());

    HTSocket_setLookup(slowLookup);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HTSocket_gethostbyname("slow.test"), nullptr);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 2.5);

    HTSocket_setTimeout(10);
    std::thread user([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        HTSocket_requestInterrupt();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(HTSocket_gethostbyname("slow.test"), nullptr);
    EXPECT_EQ(errno, EINTR);
    EXPECT_LT(secondsSince(start), 2.0);
    user.join();
    HTSocket_clearInterrupt();

    // The system's resolver again, through the same wait.
    HTSocket_setLookup(nullptr);
    entry = HTSocket_gethostbyname("localhost");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->address[0], 127);
}

} // namespace
