// TLS sessions with OpenSSL, and the TLS kind of transport over them.
// State: one client context for the run, made at the first handshake (the
// trust store is read once), why the last opening of a transport failed,
// and per session the library's connection, the socket and the errno of the
// last failed read or write beneath it. What holds: every byte reaches the
// socket through a BIO of our own over HTSocket_read and HTSocket_write, so
// no wait escapes the network time limit; a session exists only after a
// verified handshake. The library itself is loaded at the first handshake
// (see Library).
#include "HTTLS.h"

#include "HTSocket.h"
#include "HTString.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <system_error>
#include <thread>

namespace {

// ---- The library, loaded when it is first needed ---------------------------
//
// Most runs make no TLS connection (a local file, plain HTTP, a document
// written out with -n), and a program linked against the TLS library pays
// for loading it (mapping and relocating it) at every start: a few
// milliseconds, more than the rest of start-up together. So it is loaded
// at the first handshake, by the name of the very library qav was built
// against (QAV_TLS_LIBRARY, from the build), and its functions are called
// through this table, with the types the headers give them. The headers'
// macros over the library's control calls are written out as those calls.
struct Library {
    bool tried = false;
    bool loaded = false;
    std::string failure; // why it could not be loaded
    decltype(&::BIO_clear_flags) BIO_clear_flags = nullptr;
    decltype(&::BIO_get_data) BIO_get_data = nullptr;
    decltype(&::BIO_get_new_index) BIO_get_new_index = nullptr;
    decltype(&::BIO_meth_free) BIO_meth_free = nullptr;
    decltype(&::BIO_meth_new) BIO_meth_new = nullptr;
    decltype(&::BIO_meth_set_ctrl) BIO_meth_set_ctrl = nullptr;
    decltype(&::BIO_meth_set_read) BIO_meth_set_read = nullptr;
    decltype(&::BIO_meth_set_write) BIO_meth_set_write = nullptr;
    decltype(&::BIO_new) BIO_new = nullptr;
    decltype(&::BIO_set_data) BIO_set_data = nullptr;
    decltype(&::BIO_set_init) BIO_set_init = nullptr;
    decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
    decltype(&::EVP_EncodeBlock) EVP_EncodeBlock = nullptr;
    decltype(&::ERR_peek_last_error) ERR_peek_last_error = nullptr;
    decltype(&::ERR_reason_error_string) ERR_reason_error_string = nullptr;
    decltype(&::OPENSSL_init_ssl) OPENSSL_init_ssl = nullptr;
    decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl = nullptr;
    decltype(&::SSL_CTX_free) SSL_CTX_free = nullptr;
    decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations = nullptr;
    decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
    decltype(&::SSL_CTX_set_default_read_buffer_len) SSL_CTX_set_default_read_buffer_len = nullptr;
    decltype(&::SSL_CTX_set_options) SSL_CTX_set_options = nullptr;
    decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
    decltype(&::SSL_connect) SSL_connect = nullptr;
    decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
    decltype(&::SSL_free) SSL_free = nullptr;
    decltype(&::SSL_get0_param) SSL_get0_param = nullptr;
    decltype(&::SSL_get_error) SSL_get_error = nullptr;
    decltype(&::SSL_get_verify_result) SSL_get_verify_result = nullptr;
    decltype(&::SSL_get_version) SSL_get_version = nullptr;
    decltype(&::SSL_new) SSL_new = nullptr;
    decltype(&::SSL_has_pending) SSL_has_pending = nullptr;
    decltype(&::SSL_pending) SSL_pending = nullptr;
    decltype(&::SSL_read) SSL_read = nullptr;
    decltype(&::SSL_set1_host) SSL_set1_host = nullptr;
    decltype(&::SSL_set_bio) SSL_set_bio = nullptr;
    decltype(&::SSL_set_hostflags) SSL_set_hostflags = nullptr;
    decltype(&::SSL_shutdown) SSL_shutdown = nullptr;
    decltype(&::SSL_write) SSL_write = nullptr;
    decltype(&::TLS_client_method) TLS_client_method = nullptr;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc = nullptr;
    decltype(&::X509_get_default_cert_dir) X509_get_default_cert_dir = nullptr;
    decltype(&::X509_get_default_cert_dir_env) X509_get_default_cert_dir_env = nullptr;
    decltype(&::X509_get_default_cert_file) X509_get_default_cert_file = nullptr;
    decltype(&::X509_get_default_cert_file_env) X509_get_default_cert_file_env = nullptr;
    decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string = nullptr;
};

Library library;

// The function of this name in the library (or a library it depends on,
// where the error, certificate and BIO functions live) into slot.
template <typename Function> bool find(void* handle, const char* name, Function& slot) {
    void* symbol = dlsym(handle, name);
    if (symbol) slot = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

// The library's table, loaded on the first call; null, with the reason in
// library.failure, when it cannot be loaded. A library once loaded stays.
const Library* loadLibrary() {
    Library& l = library;
    if (l.tried) return l.loaded ? &l : nullptr;
    l.tried = true;
    void* h = dlopen(QAV_TLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        l.failure = std::string("the TLS library ") + QAV_TLS_LIBRARY + " cannot be loaded";
        return nullptr;
    }
    l.loaded =
        find(h, "BIO_clear_flags", l.BIO_clear_flags) && find(h, "BIO_get_data", l.BIO_get_data) &&
        find(h, "BIO_get_new_index", l.BIO_get_new_index) &&
        find(h, "BIO_meth_free", l.BIO_meth_free) && find(h, "BIO_meth_new", l.BIO_meth_new) &&
        find(h, "BIO_meth_set_ctrl", l.BIO_meth_set_ctrl) &&
        find(h, "BIO_meth_set_read", l.BIO_meth_set_read) &&
        find(h, "BIO_meth_set_write", l.BIO_meth_set_write) && find(h, "BIO_new", l.BIO_new) &&
        find(h, "BIO_set_data", l.BIO_set_data) && find(h, "BIO_set_init", l.BIO_set_init) &&
        find(h, "ERR_clear_error", l.ERR_clear_error) &&
        find(h, "EVP_EncodeBlock", l.EVP_EncodeBlock) &&
        find(h, "ERR_peek_last_error", l.ERR_peek_last_error) &&
        find(h, "ERR_reason_error_string", l.ERR_reason_error_string) &&
        find(h, "OPENSSL_init_ssl", l.OPENSSL_init_ssl) &&
        find(h, "SSL_CTX_ctrl", l.SSL_CTX_ctrl) && find(h, "SSL_CTX_free", l.SSL_CTX_free) &&
        find(h, "SSL_CTX_load_verify_locations", l.SSL_CTX_load_verify_locations) &&
        find(h, "SSL_CTX_new", l.SSL_CTX_new) &&
        find(h, "SSL_CTX_set_default_read_buffer_len", l.SSL_CTX_set_default_read_buffer_len) &&
        find(h, "SSL_CTX_set_options", l.SSL_CTX_set_options) &&
        find(h, "SSL_CTX_set_verify", l.SSL_CTX_set_verify) &&
        find(h, "SSL_connect", l.SSL_connect) && find(h, "SSL_ctrl", l.SSL_ctrl) &&
        find(h, "SSL_free", l.SSL_free) && find(h, "SSL_get0_param", l.SSL_get0_param) &&
        find(h, "SSL_get_error", l.SSL_get_error) &&
        find(h, "SSL_get_verify_result", l.SSL_get_verify_result) &&
        find(h, "SSL_get_version", l.SSL_get_version) && find(h, "SSL_new", l.SSL_new) &&
        find(h, "SSL_has_pending", l.SSL_has_pending) && find(h, "SSL_pending", l.SSL_pending) &&
        find(h, "SSL_read", l.SSL_read) && find(h, "SSL_set1_host", l.SSL_set1_host) &&
        find(h, "SSL_set_bio", l.SSL_set_bio) &&
        find(h, "SSL_set_hostflags", l.SSL_set_hostflags) &&
        find(h, "SSL_shutdown", l.SSL_shutdown) && find(h, "SSL_write", l.SSL_write) &&
        find(h, "TLS_client_method", l.TLS_client_method) &&
        find(h, "X509_VERIFY_PARAM_set1_ip_asc", l.X509_VERIFY_PARAM_set1_ip_asc) &&
        find(h, "X509_get_default_cert_dir", l.X509_get_default_cert_dir) &&
        find(h, "X509_get_default_cert_dir_env", l.X509_get_default_cert_dir_env) &&
        find(h, "X509_get_default_cert_file", l.X509_get_default_cert_file) &&
        find(h, "X509_get_default_cert_file_env", l.X509_get_default_cert_file_env) &&
        find(h, "X509_verify_cert_error_string", l.X509_verify_cert_error_string);
    if (!l.loaded) {
        l.failure =
            std::string("the TLS library ") + QAV_TLS_LIBRARY + " lacks a function qav uses";
        return nullptr;
    }
    // The library's own clean-up at exit frees every table it built, which
    // the end of the process does anyway, and costs a long run's end some
    // tenths of a millisecond. Asked for before any other use of it.
    if (l.OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
        l.loaded = false;
        l.failure = std::string("the TLS library ") + QAV_TLS_LIBRARY + " cannot be set up";
        return nullptr;
    }
    return &l;
}

} // namespace

struct HTTLSSession {
    SSL* ssl = nullptr;
    int fd = -1;
    int lastErrno = 0; // of the last failed read or write of the socket; 0 when none
};

void HTTLSSessionDeleter::operator()(HTTLSSession* session) const {
    if (!session) return;
    if (session->ssl) library.SSL_free(session->ssl); // frees the BIO with it
    if (session->fd >= 0) HTSocket_close(session->fd);
    delete session;
}

namespace {

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { library.SSL_CTX_free(context); }
};
struct MethodDeleter {
    void operator()(BIO_METHOD* method) const { library.BIO_meth_free(method); }
};

struct TLSState {
    std::unique_ptr<SSL_CTX, ContextDeleter> context;
    std::unique_ptr<BIO_METHOD, MethodDeleter> socketMethod;
    HTTLSFailure lastFailure;   // of the last HTTLS_open, for HTTLS_connectTo
    bool issuerMissing = false; // the last refusal found no issuer in the store
    bool bundlePending = false; // the system's file of certificates is not read yet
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
    return static_cast<HTTLSSession*>(library.BIO_get_data(bio));
}

int bioWrite(BIO* bio, const char* bytes, int length) {
    library.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); // no retry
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
    library.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); // no retry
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
        BIO_METHOD* method =
            library.BIO_meth_new(library.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qav socket");
        if (!method) return nullptr;
        library.BIO_meth_set_write(method, bioWrite);
        library.BIO_meth_set_read(method, bioRead);
        library.BIO_meth_set_ctrl(method, bioControl);
        s.socketMethod.reset(method);
    }
    return s.socketMethod.get();
}

// The bytes the library reads from the socket at once (read-ahead):
// several records of the largest size.
constexpr std::size_t TLS_READ_BUFFER = 65536;

// The groups offered for the key exchange, in the client's order: the key
// share is made for the first. X25519 first, as the library's own default
// and every browser have it: a system configuration that puts P-384 first
// (as some do) costs the client and the server several milliseconds of
// arithmetic in every handshake, for which the library has no fast code.
// P-256, P-384 and P-521 follow for the servers that take only those.
constexpr const char* TLS_GROUPS = "X25519:P-256:P-384:P-521";

// The trust store. SSL_CERT_FILE, when set, names the file to read and
// it is read whole (with the directory beside it), as the library does.
// Otherwise only the directory of certificates is named (SSL_CERT_DIR, or
// the system's): the library reads from it the one file of the issuer a
// verification asks for, by its name's hash, where reading the system's
// whole file of some hundred authorities takes longer than the rest of a
// short https load. The file is read only when the directory did not hold
// an issuer (a system whose directory has no hashed names): see
// HTTLS_connectTo.
bool readTrustStore(SSL_CTX* context) {
    const Library& l = library;
    const char* named = std::getenv(l.X509_get_default_cert_dir_env());
    const char* directory = named ? named : l.X509_get_default_cert_dir();
    // The file and the directory are named to the library each by itself,
    // as its default paths are, less the third way it would add (a store
    // searched by listing the whole directory at every verification), and
    // neither missing is a failure: the other may hold the store.
    if (const char* file = std::getenv(l.X509_get_default_cert_file_env()))
        l.SSL_CTX_load_verify_locations(context, file, nullptr);
    else
        state().bundlePending = true;
    l.SSL_CTX_load_verify_locations(context, nullptr, directory);
    l.ERR_clear_error();
    return true;
}

// Reads the system's file of certificates into the store, once; false when
// it was read before (or the context is not made).
bool readTrustBundle() {
    TLSState& s = state();
    if (!s.bundlePending || !s.context) return false;
    s.bundlePending = false;
    const Library& l = library;
    l.SSL_CTX_load_verify_locations(s.context.get(), l.X509_get_default_cert_file(), nullptr);
    l.ERR_clear_error();
    return true;
}

// The client context: TLS 1.2 or later, the peer verified against the
// default trust store (which SSL_CERT_FILE and SSL_CERT_DIR replace), read
// as readTrustStore says. A server that closes without its close_notify ends the data
// as one that sends it does: many servers do so, and a reply that gives its
// length is checked against that length by the client.
SSL_CTX* clientContext() {
    TLSState& s = state();
    if (!s.context) {
        const Library& l = library;
        SSL_CTX* context = l.SSL_CTX_new(l.TLS_client_method());
        if (!context) return nullptr;
        l.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
        l.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        l.SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
        l.SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, nullptr);
        // Records are read with what follows them, several in one read of
        // the socket, not each header and then its body: a long document
        // in a fraction of the reads.
        l.SSL_CTX_ctrl(context, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
        l.SSL_CTX_set_default_read_buffer_len(context, TLS_READ_BUFFER);
        l.SSL_CTX_ctrl(context, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(TLS_GROUPS));
        if (!readTrustStore(context)) {
            l.SSL_CTX_free(context);
            return nullptr;
        }
        s.context.reset(context);
    }
    return s.context.get();
}

// The newest reason in the library's error queue, or null when it is empty.
const char* libraryReason() {
    const unsigned long code = library.ERR_peek_last_error();
    if (code == 0) return nullptr;
    const char* reason = library.ERR_reason_error_string(code);
    return reason ? reason : "unknown TLS error";
}

// Why the handshake on the session failed.
HTTLSFailure failureOf(HTTLSSession& session, int result) {
    HTTLSFailure failure;
    const long verified = library.SSL_get_verify_result(session.ssl);
    state().issuerMissing = verified == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                            verified == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
                            verified == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    if (verified != X509_V_OK) {
        failure.verification = true;
        failure.reason = library.X509_verify_cert_error_string(verified);
        return failure;
    }
    const int kind = library.SSL_get_error(session.ssl, result);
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
    in6_addr address{};
    const Library& l = library;
    if (inet_pton(AF_INET, host, &address) == 1 || inet_pton(AF_INET6, host, &address) == 1)
        return l.X509_VERIFY_PARAM_set1_ip_asc(l.SSL_get0_param(ssl), host) == 1;
    l.SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return l.SSL_set1_host(ssl, host) == 1 &&
           l.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                      const_cast<char*>(host)) == 1;
}

} // namespace

namespace {

// ---- Getting ready ahead of the first handshake ----------------------------
//
// Loading the library and making the client context take milliseconds of
// the processor and wait for nothing outside, so they can go on in a thread
// of their own while the name is looked up and the connection made. The
// thread touches the library and the state only until it is joined, which
// the first use of either does.

struct Preparation {
    std::thread thread;
    ~Preparation() { finish(); } // a run that ends before its handshake
    void finish() {
        if (thread.joinable()) thread.join();
    }
};

Preparation& preparation() {
    static Preparation p;
    return p;
}

void prepare() {
    if (!loadLibrary()) return;
    clientContext();
    socketMethod();
    library.ERR_clear_error(); // the thread's own queue: a failure is met again in the handshake
}

} // namespace

void HTTLS_prepare() {
    // The state is made first, so that it is released after the
    // preparation, whose end waits for the thread.
    state();
    Preparation& p = preparation();
    if (p.thread.joinable() || library.tried) return; // no thread runs when tried is read
    // Every signal stays the calling thread's.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        p.thread = std::thread(prepare);
    } catch (const std::system_error&) {
        // No thread: the handshake does it all in its turn.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

HTTLSHandle HTTLS_connect(int fd, const char* host, HTTLSFailure* failure) {
    preparation().finish();
    HTTLSFailure ignored;
    if (!failure) failure = &ignored;
    *failure = HTTLSFailure{};
    if (!loadLibrary()) {
        failure->reason = library.failure;
        return nullptr;
    }
    library.ERR_clear_error();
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
    session->ssl = library.SSL_new(context);
    BIO* bio = session->ssl ? library.BIO_new(method) : nullptr;
    if (!bio) {
        failure->reason = libraryReason() ? libraryReason() : "TLS is not available";
        return nullptr;
    }
    library.BIO_set_data(bio, session.get());
    library.BIO_set_init(bio, 1);
    library.SSL_set_bio(session->ssl, bio, bio);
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
    const int result = library.SSL_connect(session->ssl);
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
    library.ERR_clear_error();
    const int got = library.SSL_read(session.ssl, buffer, asked);
    if (got > 0) return got;
    switch (library.SSL_get_error(session.ssl, got)) {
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
        library.ERR_clear_error();
        const int written = library.SSL_write(session.ssl, next, asked);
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
    library.SSL_shutdown(session->ssl);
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
        // Bytes read ahead from the socket and not yet decrypted count too.
        if (library.SSL_pending(session_->ssl) > 0 || library.SSL_has_pending(session_->ssl))
            return true;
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

namespace {

void beginConnecting() {
    state().lastFailure = HTTLSFailure{};
    state().issuerMissing = false;
}

// An issuer the directory did not hold may be in the system's file, which
// is read then, and the connection is to be made once more: no weaker
// check, only a fuller store. True when it is.
bool retryWithFullerStore() {
    TLSState& s = state();
    if (!s.lastFailure.verification || !s.issuerMissing || !readTrustBundle()) return false;
    s.lastFailure = HTTLSFailure{};
    return true;
}

} // namespace

HTConnection HTTLS_connectTo(const HTHost& host, HTTLSFailure* failure) {
    beginConnecting();
    HTConnection connection = HTConnect_to(host, HTTLS_open);
    if (!connection.connected() && retryWithFullerStore())
        connection = HTConnect_to(host, HTTLS_open);
    if (failure) *failure = state().lastFailure;
    return connection;
}

HTTunnel HTTLS_tunnelTo(const HTProxy& proxy, const HTHost& origin, HTTLSFailure* failure) {
    beginConnecting();
    HTTunnel tunnel = HTProxy_tunnel(proxy, origin, HTTLS_open);
    if (tunnel.status == HTTunnelStatus::Failed && retryWithFullerStore())
        tunnel = HTProxy_tunnel(proxy, origin, HTTLS_open);
    if (failure) *failure = state().lastFailure;
    return tunnel;
}

const char* HTTLS_version(const HTTLSSession& session) {
    return library.SSL_get_version(session.ssl);
}

bool HTTLS_base64(const std::string& bytes, std::string* encoded) {
    preparation().finish();
    const Library* l = loadLibrary();
    if (!l || bytes.size() > INT_MAX / 2) return false;
    encoded->assign(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = l->EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded->data()),
                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<int>(bytes.size()));
    encoded->resize(static_cast<std::size_t>(length < 0 ? 0 : length));
    return length >= 0;
}
