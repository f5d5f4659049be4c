// TLS sessions with OpenSSL, and the TLS kind of transport over them.
// State: one client context for the run, made at the first handshake (the
// trust store is read once), why the last opening of a transport failed,
// and per session the library's connection, the socket and the errno of the
// last failed read or write beneath it. What holds: every byte reaches the
// socket through a BIO of our own over HTSocket_read and HTSocket_write, so
// no wait escapes the network time limit; a session exists only after a
// verified handshake.
#include "HTTLS.h"

#include "HTSocket.h"
#include "HTString.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>

struct HTTLSSession {
    SSL* ssl = nullptr;
    int fd = -1;
    int lastErrno = 0; // of the last failed read or write of the socket; 0 when none
};

void HTTLSSessionDeleter::operator()(HTTLSSession* session) const {
    if (!session) return;
    SSL_free(session->ssl); // frees the BIO with it
    if (session->fd >= 0) HTSocket_close(session->fd);
    delete session;
}

namespace {

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct MethodDeleter {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

struct TLSState {
    std::unique_ptr<SSL_CTX, ContextDeleter> context;
    std::unique_ptr<BIO_METHOD, MethodDeleter> socketMethod;
    HTTLSFailure lastFailure; // of the last HTTLS_open, for HTTLS_connectTo
};

TLSState& state() {
    static TLSState s;
    return s;
}

// ---- The BIO over the socket services --------------------------------------
//
// Its data is the session. The socket services already resume what a signal
// cut short and give ETIMEDOUT when the limit runs out; the BIO never asks
// the library to retry, so a failure ends the library's call at once and
// the errno kept in the session says why.

HTTLSSession* sessionOf(BIO* bio) {
    return static_cast<HTTLSSession*>(BIO_get_data(bio));
}

int bioWrite(BIO* bio, const char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    HTTLSSession* session = sessionOf(bio);
    if (length <= 0) return 0;
    const long written = HTSocket_write(session->fd, bytes, static_cast<std::size_t>(length));
    if (written < 0) {
        session->lastErrno = errno;
        return -1;
    }
    return static_cast<int>(written);
}

int bioRead(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    HTTLSSession* session = sessionOf(bio);
    if (size <= 0) return 0;
    const long got = HTSocket_read(session->fd, buffer, static_cast<std::size_t>(size));
    if (got < 0) {
        session->lastErrno = errno;
        return -1;
    }
    return static_cast<int>(got);
}

long bioControl(BIO*, int command, long, void*) {
    // Writes go out at once, so a flush has nothing to do; every other
    // control is one this BIO does not offer.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* socketMethod() {
    TLSState& s = state();
    if (!s.socketMethod) {
        BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qav socket");
        if (!method) return nullptr;
        BIO_meth_set_write(method, bioWrite);
        BIO_meth_set_read(method, bioRead);
        BIO_meth_set_ctrl(method, bioControl);
        s.socketMethod.reset(method);
    }
    return s.socketMethod.get();
}

// The client context: TLS 1.2 or later, the peer verified against the
// default trust store (which the library lets SSL_CERT_FILE and SSL_CERT_DIR
// replace). A server that closes without its close_notify ends the data
// as one that sends it does: many servers do so, and a reply that gives its
// length is checked against that length by the client.
SSL_CTX* clientContext() {
    TLSState& s = state();
    if (!s.context) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (!context) return nullptr;
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
        if (SSL_CTX_set_default_verify_paths(context) != 1) {
            SSL_CTX_free(context);
            return nullptr;
        }
        s.context.reset(context);
    }
    return s.context.get();
}

// The newest reason in the library's error queue, or null when it is empty.
const char* libraryReason() {
    const unsigned long code = ERR_peek_last_error();
    if (code == 0) return nullptr;
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "unknown TLS error";
}

// Why the handshake on the session failed.
HTTLSFailure failureOf(HTTLSSession& session, int result) {
    HTTLSFailure failure;
    const long verified = SSL_get_verify_result(session.ssl);
    if (verified != X509_V_OK) {
        failure.verification = true;
        failure.reason = X509_verify_cert_error_string(verified);
        return failure;
    }
    const int kind = SSL_get_error(session.ssl, result);
    if (kind == SSL_ERROR_SYSCALL && session.lastErrno) {
        failure.error = session.lastErrno;
        failure.reason = std::strerror(session.lastErrno);
    } else if (const char* reason = libraryReason()) {
        failure.reason = reason;
    } else {
        failure.reason = "connection closed during the handshake";
    }
    return failure;
}

// Names the host to be checked in the certificate, and sends it as the
// server name when it is a name: an address is never sent as one.
bool expectHost(SSL* ssl, const char* host) {
    in_addr address{};
    if (inet_pton(AF_INET, host, &address) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, host) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
}

} // namespace

HTTLSHandle HTTLS_connect(int fd, const char* host, HTTLSFailure* failure) {
    HTTLSFailure ignored;
    if (!failure) failure = &ignored;
    *failure = HTTLSFailure{};
    ERR_clear_error();
    SSL_CTX* context = clientContext();
    BIO_METHOD* method = socketMethod();
    if (!context || !method) {
        failure->reason = libraryReason() ? libraryReason() : "TLS is not available";
        return nullptr;
    }
    if (!host || !*host) {
        failure->verification = true;
        failure->reason = "no host name to check the certificate against";
        return nullptr;
    }

    HTTLSHandle session(new HTTLSSession);
    session->ssl = SSL_new(context);
    BIO* bio = session->ssl ? BIO_new(method) : nullptr;
    if (!bio) {
        failure->reason = libraryReason() ? libraryReason() : "TLS is not available";
        return nullptr;
    }
    BIO_set_data(bio, session.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(session->ssl, bio, bio);
    if (!expectHost(session->ssl, host)) {
        failure->verification = true;
        failure->reason = "the host name cannot be checked";
        return nullptr;
    }

    session->fd = fd;
    // The handshake sends several small messages, each waiting for the one
    // before to be acknowledged unless the socket sends at once: with the
    // peer's delayed acknowledgement that costs tens of milliseconds.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    const int result = SSL_connect(session->ssl);
    if (result != 1) {
        *failure = failureOf(*session, result);
        session->fd = -1; // the caller closes it
        return nullptr;
    }
    return session;
}

long HTTLS_read(HTTLSSession& session, void* buffer, std::size_t size) {
    const int asked = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    session.lastErrno = 0;
    ERR_clear_error();
    const int got = SSL_read(session.ssl, buffer, asked);
    if (got > 0) return got;
    switch (SSL_get_error(session.ssl, got)) {
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (!session.lastErrno) return 0; // the connection closed
        errno = session.lastErrno;
        return -1;
    default:
        errno = session.lastErrno ? session.lastErrno : EPROTO;
        return -1;
    }
}

long HTTLS_write(HTTLSSession& session, const void* bytes, std::size_t length) {
    const char* next = static_cast<const char*>(bytes);
    std::size_t left = length;
    while (left > 0) {
        const int asked = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        session.lastErrno = 0;
        ERR_clear_error();
        const int written = SSL_write(session.ssl, next, asked);
        if (written <= 0) {
            errno = session.lastErrno ? session.lastErrno : EPROTO;
            return -1;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return static_cast<long>(length);
}

int HTTLS_close(HTTLSHandle session) {
    if (!session) return 0;
    // One close_notify; the server's answer is not waited for, as the
    // connection ends here either way.
    SSL_shutdown(session->ssl);
    const int fd = session->fd;
    session->fd = -1;
    session.reset();
    return HTSocket_close(fd);
}

void HTTLS_reportFailure(const char* host, const HTTLSFailure& failure) {
    std::fprintf(stderr, "Secure connection to %s %s: %s\n", HTString_visible(host).c_str(),
                 failure.verification ? "refused" : "failed", failure.reason.c_str());
}

namespace {

// The session as a transport: what the shared reader and the clients see.
class TLSTransport : public HTTransport {
  public:
    explicit TLSTransport(HTTLSHandle session) : session_(std::move(session)) {}
    ~TLSTransport() override { close(); }
    long read(void* buffer, std::size_t size) override {
        if (!session_) {
            errno = EBADF;
            return -1;
        }
        return HTTLS_read(*session_, buffer, size);
    }
    long write(const void* bytes, std::size_t length) override {
        if (!session_) {
            errno = EBADF;
            return -1;
        }
        return HTTLS_write(*session_, bytes, length);
    }
    int close() override { return session_ ? HTTLS_close(std::move(session_)) : 0; }
    int descriptor() const override { return session_ ? session_->fd : -1; }
    // Bytes the library has decrypted already, or bytes on the socket.
    bool readyToRead() const override {
        if (!session_) return true;
        if (SSL_pending(session_->ssl) > 0) return true;
        pollfd ready{session_->fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

  private:
    HTTLSHandle session_;
};

} // namespace

std::unique_ptr<HTTransport> HTTLS_open(int descriptor, const std::string& host) {
    HTTLSFailure& failure = state().lastFailure;
    HTTLSHandle session = HTTLS_connect(descriptor, host.c_str(), &failure);
    if (!session) {
        HTSocket_close(descriptor);
        errno = failure.error ? failure.error : EPROTO;
        return nullptr;
    }
    return std::make_unique<TLSTransport>(std::move(session));
}

HTConnection HTTLS_connectTo(const HTHost& host, HTTLSFailure* failure) {
    state().lastFailure = HTTLSFailure{};
    HTConnection connection = HTConnect_to(host, HTTLS_open);
    if (failure) *failure = state().lastFailure;
    return connection;
}

const char* HTTLS_version(const HTTLSSession& session) {
    return SSL_get_version(session.ssl);
}
