#include "HTProxy.h"

#include "HTSettings.h"
#include "HTSocket.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// This file's own loopback address.
constexpr const char* LOOPBACK = "127.0.2.3";

std::map<std::string, std::string> variables;

const char* lookUp(const char* name) {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
}

class HTProxyTest : public testing::Test {
  protected:
    void SetUp() override {
        HTSettings_reset();
        variables.clear();
    }
    void TearDown() override { HTSettings_reset(); }
};

// Which variable a request takes its proxy from, as the usual clients
// choose it, and what the proxy's address gives.
TEST_F(HTProxyTest, TheEnvironmentIsReadAsTheUsualClientsReadIt) {
    const HTProxyChoice D = HTProxyChoice::Direct, P = HTProxyChoice::Proxy,
                        U = HTProxyChoice::Unsupported, M = HTProxyChoice::Malformed;
    struct Case {
        std::map<std::string, std::string> environment;
        const char* address;
        HTProxyChoice choice;
        const char* variable = "";
        const char* hostText = "";
        const char* authorization = "";
    } cases[] = {
        {{{"http_proxy", "proxy.test:3128"}},
         "http://a.test/x",
         P,
         "http_proxy",
         "proxy.test:3128"},
        // Upper-case HTTP_PROXY is never taken; the others are.
        {{{"HTTP_PROXY", "proxy.test:3128"}}, "http://a.test/x", D},
        {{{"HTTP_PROXY", "bad.test"}, {"all_proxy", "all.test"}},
         "http://a.test/",
         P,
         "all_proxy",
         "all.test:1080"},
        {{{"https_proxy", "low.test"}, {"HTTPS_PROXY", "up.test"}},
         "https://a.test/",
         P,
         "https_proxy",
         "low.test:1080"},
        {{{"HTTPS_PROXY", "up.test"}}, "https://a.test/", P, "HTTPS_PROXY", "up.test:1080"},
        {{{"http_proxy", "p.test"}}, "https://a.test/", D},
        {{{"https_proxy", "p.test"}}, "http://a.test/", D},
        {{{"ALL_PROXY", "all.test:8"}}, "https://a.test/", P, "ALL_PROXY", "all.test:8"},
        {{{"https_proxy", ""}, {"all_proxy", "all.test"}},
         "https://a.test/",
         P,
         "all_proxy",
         "all.test:1080"},
        {{{"all_proxy", "all.test"}}, "gopher://a.test/", D},
        {{{"all_proxy", "all.test"}}, "file://a.test/x", D},
        // no_proxy, then NO_PROXY; the target's port counts.
        {{{"all_proxy", "p.test"}, {"no_proxy", "a.test"}}, "http://www.a.test/", D},
        {{{"all_proxy", "p.test"}, {"NO_PROXY", "a.test"}}, "http://www.a.test/", D},
        {{{"all_proxy", "p.test"}, {"no_proxy", "b.test"}, {"NO_PROXY", "a.test"}},
         "http://a.test/",
         P,
         "all_proxy",
         "p.test:1080"},
        {{{"all_proxy", "p.test"}, {"no_proxy", "a.test:443"}}, "https://a.test/", D},
        {{{"all_proxy", "p.test"}, {"no_proxy", "a.test:443"}},
         "https://a.test:8443/",
         P,
         "all_proxy",
         "p.test:1080"},
        {{{"all_proxy", "p.test"}, {"no_proxy", "xn--bcher-kva.test"}},
         "http://b\xc3\xbc"
         "cher.test/",
         D},
        {{{"all_proxy", "p.test"}, {"no_proxy", "::1"}}, "http://[::1]:8080/", D},
        // The proxy's address.
        {{{"http_proxy", "HTTP://p.test:81/ignored"}},
         "http://a.test/",
         P,
         "http_proxy",
         "p.test:81"},
        {{{"http_proxy", "http://[::1]:3128/"}}, "http://a.test/", P, "http_proxy", "[::1]:3128"},
        {{{"http_proxy", "p.test:"}}, "http://a.test/", P, "http_proxy", "p.test:1080"},
        {{{"http_proxy", "http://user:pa%3Ass@p.test:8080"}},
         "http://a.test/",
         P,
         "http_proxy",
         "p.test:8080",
         "Basic dXNlcjpwYTpzcw=="},
        {{{"http_proxy", "http://who@p.test"}},
         "http://a.test/",
         P,
         "http_proxy",
         "p.test:1080",
         "Basic d2hvOg=="},
        {{{"https_proxy", "socks5://p.test:1080"}}, "https://a.test/", U, "https_proxy"},
        {{{"https_proxy", "https://p.test"}}, "https://a.test/", U, "https_proxy"},
        {{{"http_proxy", "p.test:99999"}}, "http://a.test/", M, "http_proxy"},
        {{{"http_proxy", "p.test:x"}}, "http://a.test/", M, "http_proxy"},
        {{{"http_proxy", "http://u:p@"}}, "http://a.test/", M, "http_proxy"},
        {{{"http_proxy", "p.test\r\nX: 1"}}, "http://a.test/", M, "http_proxy"},
        {{{"http_proxy", "http://u%0a:p@p.test"}}, "http://a.test/", M, "http_proxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + std::string(" ") + c.environment.begin()->first + "=" +
                     c.environment.begin()->second);
        variables = c.environment;
        const HTProxyDecision decision = HTProxy_for(c.address, lookUp);
        EXPECT_EQ(decision.choice, c.choice);
        if (c.choice == D) continue;
        EXPECT_EQ(decision.proxy.variable, c.variable);
        if (c.choice == P) {
            EXPECT_EQ(decision.proxy.hostText, c.hostText);
            EXPECT_EQ(decision.proxy.authorization, c.authorization);
        } else {
            EXPECT_FALSE(decision.why.empty());
            // The value, which may hold a password, is never part of it.
            EXPECT_EQ(decision.why.find(c.environment.begin()->second), std::string::npos);
        }
    }
}

TEST_F(HTProxyTest, NoProxyNamesHostsDomainsNetworksAndPorts) {
    struct Case {
        const char* noProxy;
        const char* host;
        int port;
        bool bypassed;
    } cases[] = {
        {"*", "anything.test", 80, true},
        {" * ", "anything.test", 80, true},
        {"*.test", "a.test", 80, false},
        {"", "a.test", 80, false},
        {"example.com", "example.com", 80, true},
        {"example.com", "www.example.com", 80, true},
        {"example.com", "notexample.com", 80, false},
        {"example.com", "example.com.evil", 80, false},
        {".example.com", "example.com", 80, true},
        {".example.com", "a.b.example.com", 80, true},
        {"EXAMPLE.com", "www.Example.COM", 80, true},
        {"example.com", "www.example.com.", 80, true},
        {"example.com:8080", "example.com", 8080, true},
        {"example.com:8080", "example.com", 80, false},
        {"one.test, two.test\tthree.test", "three.test", 80, true},
        {"one.test,,two.test", "two.test", 80, true},
        {"10.0.0.0/8", "10.1.2.3", 80, true},
        {"10.0.0.0/8", "11.0.0.1", 80, false},
        {"127.0.2.1", "127.0.2.1", 80, true},
        {"127.0.2.1", "127.0.2.10", 80, false},
        {"127.0.2.0/33", "127.0.2.1", 80, false},
        {"::1", "::1", 80, true},
        {"[::1]:8080", "::1", 8080, true},
        {"[::1]:8080", "::1", 80, false},
        {"fd00::/8", "fd12::1", 80, true},
        {"2001:db8::/32", "2001:db8:1::1", 80, true},
        {"2001:db8::/32", "2001:db9::1", 80, false},
        {"10.0.0.0/8", "::ffff:10.0.0.1", 80, false},
        // No name is looked up: localhost is not 127.0.0.1.
        {"localhost", "127.0.0.1", 80, false},
        {"127.0.0.1", "localhost", 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.noProxy) + " / " + c.host + ":" + std::to_string(c.port));
        EXPECT_EQ(HTProxy_bypasses(c.noProxy, c.host, c.port), c.bypassed);
    }
}

// A proxy that reads one request head and answers with `reply`, then
// keeps the connection open until the test is done with it.
struct FakeProxy {
    int listener = -1;
    int port = 0;
    std::string reply;
    std::string received;
    std::thread thread;

    explicit FakeProxy(std::string answer) : reply(std::move(answer)) {
        listener = qav_test::listeningSocket(LOOPBACK, &port, 1);
        thread = std::thread([this] {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            char buffer[4096];
            while (received.find("\r\n\r\n") == std::string::npos) {
                const long got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) break;
                received.append(buffer, static_cast<std::size_t>(got));
            }
            for (std::size_t sent = 0; sent < reply.size();) {
                const long n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        });
    }
    ~FakeProxy() {
        ::shutdown(listener, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        ::close(listener);
    }
    HTProxy proxy(const char* authorization = "") const {
        return HTProxy{std::string(LOOPBACK) + ":" + std::to_string(port), authorization,
                       "https_proxy"};
    }
};

// The opener the tunnel hands the connection to: it reads what the origin
// (here, the fake proxy) sent after the reply, to show none of it was taken.
std::string afterReply;
std::string openedFor;

std::unique_ptr<HTTransport> readingOpener(int fd, const std::string& host) {
    openedFor = host;
    auto transport = HTTransport_plain(fd, host);
    afterReply.clear();
    char buffer[64];
    for (long n; (n = transport->read(buffer, sizeof buffer)) > 0;)
        afterReply.append(buffer, static_cast<std::size_t>(n));
    return transport;
}

TEST_F(HTProxyTest, ATunnelOpensOnlyOnA2xxAndLeavesTheOriginsBytesToTheOpener) {
    const HTHost origin = HTConnect_name("[2001:db8::1]:8443", 443);
    ASSERT_EQ(origin.status, HTHostStatus::Found);
    {
        FakeProxy fake("HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\nORIGIN");
        trace_on = TRUE;
        HTTunnel tunnel;
        const std::string trace = qav_test::capturedStdout([&] {
            tunnel = HTProxy_tunnel(fake.proxy("Basic c2VjcmV0OnB3"), origin, readingOpener);
        });
        trace_on = FALSE;
        EXPECT_EQ(tunnel.status, HTTunnelStatus::Open);
        EXPECT_EQ(tunnel.code, 200);
        ASSERT_TRUE(tunnel.connection.connected());
        EXPECT_EQ(openedFor, "2001:db8::1") << "the origin's name goes to the opener";
        EXPECT_EQ(afterReply, "ORIGIN");
        tunnel.connection.transport->close();
        EXPECT_EQ(fake.received, "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n"
                                 "Host: [2001:db8::1]:8443\r\n"
                                 "Proxy-Authorization: Basic c2VjcmV0OnB3\r\n\r\n");
        EXPECT_NE(trace.find("HTProxy: CONNECT [2001:db8::1]:8443 HTTP/1.1 through 127.0.2.3:"),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find("HTProxy: HTTP/1.1 200 Connection established\n"), std::string::npos);
        EXPECT_EQ(trace.find("c2VjcmV0OnB3"), std::string::npos) << "the login is never traced";
    }

    struct Case {
        std::string reply;
        HTTunnelStatus status;
        int code;
    } cases[] = {
        {"HTTP/1.0 200 OK\n\n", HTTunnelStatus::Open, 200},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         HTTunnelStatus::Refused, 407},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", HTTunnelStatus::Refused, 403},
        {"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n\r\n", HTTunnelStatus::Refused, 302},
        {"SSH-2.0-OpenSSH\r\n\r\n", HTTunnelStatus::Failed, 0},
        {"HTTP/1.1 2000 Odd\r\n\r\n", HTTunnelStatus::Failed, 0},
        {"HTTP/1.1 200 OK\r\n", HTTunnelStatus::Failed, 0}, // closed before the end
        {"", HTTunnelStatus::Failed, 0},
        {"HTTP/1.1 200 OK\r\n" + std::string(HTPROXY_REPLY_LIMIT, 'x') + "\r\n\r\n",
         HTTunnelStatus::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 40));
        FakeProxy fake(c.reply);
        HTTunnel tunnel = HTProxy_tunnel(fake.proxy(), origin, readingOpener);
        EXPECT_EQ(tunnel.status, c.status);
        EXPECT_EQ(tunnel.code, c.code);
        EXPECT_EQ(tunnel.connection.connected(), c.status == HTTunnelStatus::Open);
        if (tunnel.connection.transport) tunnel.connection.transport->close();
        EXPECT_EQ(fake.received.find("Proxy-Authorization"), std::string::npos);
    }

    // An origin without an ASCII name is not found, and nothing is sent.
    {
        FakeProxy fake("HTTP/1.1 200 OK\r\n\r\n");
        const HTHost unnamed = HTConnect_name("a\xe2\x98\x83"
                                              "b.test",
                                              443);
        HTTunnel none = HTProxy_tunnel(fake.proxy(), unnamed, readingOpener);
        EXPECT_EQ(none.status, HTTunnelStatus::Failed);
        EXPECT_EQ(none.connection.step, HTConnectStep::Host);
        ::shutdown(fake.listener, SHUT_RDWR);
        fake.thread.join();
        EXPECT_EQ(fake.received, "");
    }

    // Nothing listens: no tunnel, the connect's error kept.
    int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(closed, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    const HTProxy nowhere{std::string(LOOPBACK) + ":" + std::to_string(ntohs(address.sin_port)), "",
                          "https_proxy"};
    HTTunnel refused = HTProxy_tunnel(nowhere, origin, readingOpener);
    EXPECT_EQ(refused.status, HTTunnelStatus::Failed);
    EXPECT_EQ(refused.error, ECONNREFUSED);
    ::close(closed);
}

} // namespace
