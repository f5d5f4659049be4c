/*
 * Runs the TLS client against servers on real loopback sockets, with certificates from an
 * authority made in the process. A test has the authority issue a certificate, and Served connects
 * a client socket to a server thread, which either speaks TLS through serveTLS() or misbehaves on
 * purpose. The client end then goes to HTTLS_connect or HTTLS_open, and the test checks the bytes
 * carried or the failure reported. A session that succeeds takes over the descriptor, so the test
 * sets served.client to -1. Data written by the server thread is read only after that thread has
 * been joined.
 */
#include "HTTLS.h"

#include "HTSocket.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// This file's own loopback address, apart from the other network tests.
constexpr const char* LOOPBACK = "127.0.0.212";

// ---- A private authority made in the test ---------------------------------
//
// An authority and a server certificate for LOOPBACK that it signed, made
// with the library before the first handshake, the authority written to a
// file that SSL_CERT_FILE names: the client's trust store is read once, at
// its first handshake, so every test of this program trusts the authority.

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// A certificate for `name` (its common name and its one subject alternative
// name, "IP:..." or "DNS:..."), valid from `fromDays` to `toDays` days from
// now, signed by the issuer's key (itself when there is no issuer).
Certificate makeCertificate(EVP_PKEY* key, const char* name, const char* altName, X509* issuer,
                            EVP_PKEY* issuerKey, bool authority, long fromDays, long toDays) {
    // Raised before use, so the first certificate gets serial 2 and no two from this process share
    // one.
    static long serial = 1;
    Certificate certificate(X509_new());
    X509* c = certificate.get();
    // The field counts from zero: 2 means X.509 version 3, the version that allows the extensions
    // added below.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), ++serial);
    // The offsets are in seconds from now, 86400 to a day. A fromDays of -30 with a toDays of -1
    // gives a certificate that ran out yesterday.
    X509_gmtime_adj(X509_getm_notBefore(c), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(c), toDays * 86400);
    X509_set_pubkey(c, key);
    X509_NAME* subject = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // Copies the name, so the subject must be complete by now; for a self-signed certificate it
    // serves as issuer too.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : c, c, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, which is why the extension is freed here.
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(c, extension, -1);
        X509_EXTENSION_free(extension);
    };
    add(NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (authority) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    if (altName) add(NID_subject_alt_name, altName);
    // Signing comes last because the signature covers all that was set above; a later change would
    // make it invalid. The issuer and issuerKey arguments belong together: give both or neither.
    X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256());
    return certificate;
}

// Holds the authority's key and certificate and the one server key that issued certificates share,
// so serveTLS() can pair that key with whichever certificate a test hands it.
struct Authority {
    Key key{EVP_EC_gen("P-256")};
    // Members are initialised in the order they are declared, so key must stay above this one,
    // which is signed with it.
    Certificate certificate =
        makeCertificate(key.get(), "qav test authority", nullptr, nullptr, nullptr, true, -1, 30);
    Key serverKey{EVP_EC_gen("P-256")};
    std::string file;

    Authority() {
        char name[] = "/tmp/qav-tls-authority-XXXXXX";
        int fd = ::mkstemp(name);
        // mkstemp has replaced the X's in the buffer by now; copied earlier, the path would name
        // no file.
        file = name;
        FILE* out = ::fdopen(fd, "w");
        PEM_write_X509(out, certificate.get());
        // Flushes the certificate to disk and closes fd as well, so the file is complete before a
        // handshake reads it.
        std::fclose(out);
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~Authority() { ::unlink(file.c_str()); }

    // By default the validity begins a day ago, which leaves room for small clock differences.
    Certificate issue(const char* altName, long fromDays = -1, long toDays = 30) {
        return makeCertificate(serverKey.get(), "qav test server", altName, certificate.get(),
                               key.get(), false, fromDays, toDays);
    }
};

// Built on the first call and destroyed at process exit, when the certificate file is removed.
// Later calls return the same authority, so certificates issued in different tests chain to the
// one that was trusted.
Authority& authority() {
    static Authority a;
    return a;
}

// ---- Connections -------------------------------------------------------------

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = HTSocket_htons(port);
    address.sin_addr.s_addr = HTSocket_inet_addr(LOOPBACK);
    return address;
}

// A client socket connected to a server thread that runs `serve` on its end
// of the connection and closes it.
struct Served {
    int listener = -1;
    int client = -1;
    std::thread thread;

    explicit Served(std::function<void(int)> serve) {
        listener = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Port 0 lets the system pick a free port. HTSocket_getsockname then writes the chosen
        // port back into this address, which the client connects to below.
        sockaddr_in address = loopbackAddress(0);
        socklen_t length = sizeof address;
        if (listener < 0 || HTSocket_bind(listener, &address, sizeof address) < 0 ||
            HTSocket_getsockname(listener, &address, &length) < 0 ||
            HTSocket_listen(listener, 1) < 0)
            return;
        // The socket is already listening, so the client's connect can succeed before this thread
        // reaches accept. The thread uses `this`, so the object has to outlive it.
        thread = std::thread([this, serve] {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
            if (fd < 0) return;
            serve(fd);
            ::close(fd);
        });
        client = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client >= 0 && HTSocket_connect(client, &address, sizeof address) < 0) {
            ::close(client);
            // A client of -1 tells the test that the set-up failed; tests check for it before they
            // start a session.
            client = -1;
        }
    }
    // Closes the client socket unless a session took it (-1).
    ~Served() {
        // The order matters: closing the client first ends a server that is still reading, so the
        // join can return, and the listener is closed only once the thread no longer uses it.
        if (client >= 0) ::close(client);
        if (thread.joinable()) thread.join();
        if (listener >= 0) ::close(listener);
    }
};

// A TLS server on fd with the certificate (and the authority after it), then
// `talk` over the session.
void serveTLS(int fd, X509* certificate, const std::function<void(SSL*)>& talk) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context, certificate);
    // The add1 form takes its own reference, so the shared authority certificate stays valid after
    // the context is freed.
    SSL_CTX_add1_chain_cert(context, authority().certificate.get());
    SSL_CTX_use_PrivateKey(context, authority().serverKey.get());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    // When the client breaks off the handshake, talk is not run at all.
    if (SSL_accept(ssl) == 1) talk(ssl);
    // SSL_set_fd leaves the descriptor with the caller, so this does not close fd; the Served
    // thread does.
    SSL_free(ssl);
    SSL_CTX_free(context);
}

class HTTLSTest : public testing::Test {
  protected:
    // Makes sure the authority exists, and SSL_CERT_FILE names it, before a test can start the
    // first handshake.
    void SetUp() override { authority(); }
    // Armed failures and the socket timeout hold for the whole process, so a test that changes
    // them must not pass them on.
    void TearDown() override {
        HTSocket_clearFailures();
        HTSocket_setTimeout(HTSOCKET_DEFAULT_TIMEOUT);
    }
};

TEST_F(HTTLSTest, VerifiedSessionCarriesBytesBothWaysAndEndsWithZero) {
    Certificate certificate = authority().issue("IP:127.0.0.212");
    // Declared before served, as the certificate is, because the server thread uses both by
    // reference: locals are destroyed in reverse order, so the thread is joined first.
    std::string heard;
    Served served([&](int fd) {
        serveTLS(fd, certificate.get(), [&](SSL* ssl) {
            char buffer[64];
            int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got > 0) heard.assign(buffer, static_cast<std::size_t>(got));
            SSL_write(ssl, "reply bytes", 11);
            // Sends the closing message of TLS, which lets the client's last read return 0 for an
            // orderly end.
            SSL_shutdown(ssl);
        });
    });
    ASSERT_GE(served.client, 0) << std::strerror(errno);

    HTTLSFailure failure;
    HTTLSHandle session = HTTLS_connect(served.client, LOOPBACK, &failure);
    ASSERT_TRUE(session) << failure.reason;
    served.client = -1; // the session owns it
    EXPECT_EQ(std::string(HTTLS_version(*session)).rfind("TLSv1.", 0), 0u);
    EXPECT_EQ(HTTLS_write(*session, "request", 7), 7);
    std::string reply;
    // Smaller than the reply on purpose: 11 bytes need at least three reads, of 4, 4 and 3.
    char buffer[4];
    long got;
    while ((got = HTTLS_read(*session, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(reply, "reply bytes");
    EXPECT_EQ(HTTLS_close(std::move(session)), 0);
    served.thread.join();
    EXPECT_EQ(heard, "request");
}

// Every refusal of the server's certificate in the library's own words,
// before a byte of the application is sent.
TEST_F(HTTLSTest, RefusedCertificatesAreNamedInTheLibrarysWords) {
    struct Case {
        const char* what;
        const char* host;
        // A function, so each certificate is made only when its row runs.
        std::function<Certificate()> certificate;
        const char* reason;
    };
    Authority& a = authority();
    Key otherKey(EVP_EC_gen("P-256"));
    const Case cases[] = {
        {"expired", LOOPBACK, [&] { return a.issue("IP:127.0.0.212", -30, -1); },
         "certificate has expired"},
        {"not yet valid", LOOPBACK, [&] { return a.issue("IP:127.0.0.212", 2, 30); },
         "certificate is not yet valid"},
        {"another address", LOOPBACK, [&] { return a.issue("IP:127.0.0.213"); },
         "IP address mismatch"},
        {"another name", "news.qav.test", [&] { return a.issue("DNS:other.qav.test"); },
         "hostname mismatch"},
        {"self-signed", LOOPBACK,
         [&] {
             return makeCertificate(a.serverKey.get(), "self", "IP:127.0.0.212", nullptr, nullptr,
                                    false, -1, 30);
         },
         "self-signed certificate"},
        {"unknown authority", LOOPBACK,
         [&] {
             // The server sends the test's usual authority along, not this one, so the client has
             // no certificate for the issuer and reports it as missing.
             static Certificate other = makeCertificate(otherKey.get(), "other authority", nullptr,
                                                        nullptr, nullptr, true, -1, 30);
             return makeCertificate(a.serverKey.get(), "server", "IP:127.0.0.212", other.get(),
                                    otherKey.get(), false, -1, 30);
         },
         "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Certificate certificate = c.certificate();
        bool sawApplicationBytes = false;
        Served served([&](int fd) {
            serveTLS(fd, certificate.get(), [&](SSL* ssl) {
                char byte;
                // Stays false when the handshake fails, as talk then never runs, and when the
                // client closes without sending data.
                sawApplicationBytes = SSL_read(ssl, &byte, 1) > 0;
            });
        });
        ASSERT_GE(served.client, 0);
        HTTLSFailure failure;
        EXPECT_FALSE(HTTLS_connect(served.client, c.host, &failure));
        EXPECT_TRUE(failure.verification);
        EXPECT_EQ(failure.reason, c.reason);
        ::shutdown(served.client, SHUT_RDWR);
        // A refused session leaves the socket with the test, and the shutdown above ends whatever
        // the server is still reading. The flag may be looked at only after this join.
        served.thread.join();
        EXPECT_FALSE(sawApplicationBytes);
    }
}

TEST_F(HTTLSTest, ClearTextServerFailsWithTheLibrarysReason) {
    Served served([](int fd) {
        char buffer[4096];
        (void)::read(fd, buffer, sizeof buffer);
        // The client reads these bytes as a TLS record header: "H" falls on the record type and
        // "TT" on the version, hence the reason expected below.
        const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)::write(fd, reply, sizeof reply - 1);
    });
    ASSERT_GE(served.client, 0);
    HTTLSFailure failure;
    EXPECT_FALSE(HTTLS_connect(served.client, LOOPBACK, &failure));
    EXPECT_FALSE(failure.verification);
    EXPECT_EQ(failure.reason, "wrong version number");
}

TEST_F(HTTLSTest, ServerThatStallsInTheHandshakeRunsOutOfTime) {
    // Must come before Served, whose client socket takes over the limit when it is made.
    HTSocket_setTimeout(1);
    // Keeps the server silent without closing the connection: its read blocks until the write end
    // is closed, after the client has given up.
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    Served served([&](int) {
        char byte;
        (void)::read(closed[0], &byte, 1); // until the test is done
    });
    // The limit is taken when a socket is made; this one was made under it.
    ASSERT_GE(served.client, 0);
    const auto start = std::chrono::steady_clock::now();
    HTTLSFailure failure;
    EXPECT_FALSE(HTTLS_connect(served.client, LOOPBACK, &failure));
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(closed[1]);
    EXPECT_EQ(failure.error, ETIMEDOUT);
    EXPECT_EQ(failure.reason, std::strerror(ETIMEDOUT));
    // A loose upper bound on the one-second limit, so a slow machine does not fail the test.
    EXPECT_LT(waited, std::chrono::seconds(5));
    ::close(closed[0]);
}

// The name goes out in the first message (SNI); an address does not.
TEST_F(HTTLSTest, ServerNameIsSentForANameAndNotForAnAddress) {
    for (const char* host : {"news.qav.test", LOOPBACK}) {
        SCOPED_TRACE(host);
        std::string hello;
        Served served([&](int fd) {
            // The server reads the first message and hangs up, so the handshake fails for both
            // hosts; only the bytes that arrived matter.
            char buffer[4096];
            long got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) hello.assign(buffer, static_cast<std::size_t>(got));
        });
        ASSERT_GE(served.client, 0);
        HTTLSFailure failure;
        EXPECT_FALSE(HTTLS_connect(served.client, host, &failure));
        served.thread.join();
        // A record header takes 5 bytes, so anything longer has content after it.
        ASSERT_GT(hello.size(), 5u);
        EXPECT_EQ(hello[0], '\x16'); // a handshake record
        // The first message is not encrypted, so a name that was sent can be found as plain text.
        // The right-hand side compares pointers, which works because the loop holds LOOPBACK
        // itself.
        EXPECT_EQ(hello.find(host) != std::string::npos, host != LOOPBACK);
    }
}

TEST_F(HTTLSTest, FailedSocketWriteIsReportedWithItsErrno) {
    Served served([](int fd) {
        char buffer[64];
        (void)::read(fd, buffer, sizeof buffer);
    });
    ASSERT_GE(served.client, 0);
    // Armed after the connection is made, so it strikes the handshake's first write rather than
    // the set-up.
    HTSocket_injectFailure(HTSocketCall::Write, ECONNRESET);
    HTTLSFailure failure;
    EXPECT_FALSE(HTTLS_connect(served.client, LOOPBACK, &failure));
    EXPECT_EQ(failure.error, ECONNRESET);
    EXPECT_EQ(failure.reason, std::strerror(ECONNRESET));
}

// The session as the connection module's transport: its bytes, its
// descriptor, a second close that does nothing; a refused certificate
// reported as such, a refused connection not as a TLS failure.
TEST_F(HTTLSTest, TransportOverTheConnectionModule) {
    Certificate certificate = authority().issue("IP:127.0.0.212");
    Served served([&](int fd) {
        serveTLS(fd, certificate.get(), [](SSL* ssl) {
            SSL_write(ssl, "over the transport", 18);
            SSL_shutdown(ssl);
        });
    });
    ASSERT_GE(served.client, 0);
    std::unique_ptr<HTTransport> transport = HTTLS_open(served.client, LOOPBACK);
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->descriptor(), served.client);
    // The transport owns the descriptor from here; left in place, it would be closed a second time
    // by Served.
    served.client = -1;
    std::string got;
    char buffer[64];
    for (long n; (n = transport->read(buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "over the transport");
    EXPECT_TRUE(transport->readyToRead()); // the end is ready at once
    EXPECT_EQ(transport->close(), 0);
    EXPECT_EQ(transport->close(), 0);
    EXPECT_EQ(transport->descriptor(), -1);

    // A connection the host refuses is no TLS failure.
    int port;
    {
        // Serves only to find a port with no listener: the system picks one, and leaving this
        // block closes it, so the connection attempt below is refused.
        Served closedAgain([](int) {});
        sockaddr_in address{};
        socklen_t length = sizeof address;
        HTSocket_getsockname(closedAgain.listener, &address, &length);
        port = HTSocket_ntohs(address.sin_port);
    }
    HTHost host = HTConnect_resolve(LOOPBACK, port, HTPortRule::Taken);
    HTTLSFailure failure;
    // Must be gone afterwards: HTTLS_connectTo has to clear an old reason even when it never gets
    // as far as TLS.
    failure.reason = "stale";
    HTConnection refused = HTTLS_connectTo(host, &failure);
    EXPECT_FALSE(refused.connected());
    EXPECT_EQ(refused.step, HTConnectStep::Connect);
    EXPECT_EQ(failure.reason, "");
}

TEST_F(HTTLSTest, EmptyHostIsRefusedBeforeAnyByteIsSent) {
    const long writes = HTSocket_callCount(HTSocketCall::Write);
    HTTLSFailure failure;
    // With no host there is nothing to match a certificate against, so this counts as a
    // verification failure. The descriptor of -1 and the unchanged write count show that the
    // refusal comes before the socket is used for writing.
    EXPECT_FALSE(HTTLS_connect(-1, "", &failure));
    EXPECT_TRUE(failure.verification);
    EXPECT_EQ(HTSocket_callCount(HTSocketCall::Write), writes);
}

} // namespace
