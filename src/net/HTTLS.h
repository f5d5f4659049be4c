// TLS over a connected socket (OpenSSL): the handshake, then the reading and
// writing of the application's bytes. TLS 1.2 or later; the server name is
// sent (SNI) when the host is a name; the server's chain is verified against
// the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR in the
// environment name other places for it) and the host is checked against the
// certificate. There is no way to turn the verification off.
//
// The bytes go through the socket services (HTSocket_read, HTSocket_write),
// so the handshake and every later read and write have the network time
// limit, are cut short by the user's interrupt, and take the test hooks.
//
// A session is the second kind of transport (HTTransport): HTTLS_open is the
// opener a client hands to the connection module for a TLS address.
#pragma once

#include "HTConnect.h"
#include "HTProxy.h"
#include "HTTransport.h"

#include <cstddef>
#include <memory>
#include <string>

struct HTTLSSession;

// Releases a session's state; HTTLS_close is the orderly end.
struct HTTLSSessionDeleter {
    void operator()(HTTLSSession* session) const;
};
using HTTLSHandle = std::unique_ptr<HTTLSSession, HTTLSSessionDeleter>;

// Why a handshake failed, in the words of the library (or of the system for
// a failed read or write: "Connection timed out").
struct HTTLSFailure {
    bool verification = false; // the server's certificate was refused
    int error = 0;             // errno when a read or write failed, else 0
    std::string reason;        // one line, without a line end
};

// Starts loading the TLS library and making the client context in a thread
// of its own, so that the work is done while the caller looks the host up
// and connects; the first handshake (or other use of the library) waits for
// it. Nothing when it was started or done before.
void HTTLS_prepare();
// A session on fd after a completed handshake with `host` (a name, or a
// dotted IPv4 address or an IPv6 one without brackets, checked as such); null, with *failure filled
// in, when the handshake or the verification failed. A session owns fd (a released one closes it);
// after a failure fd stays the caller's.
HTTLSHandle HTTLS_connect(int fd, const char* host, HTTLSFailure* failure);
// The count of bytes read; 0 at the end of the data (the server's
// close_notify, or a close of the connection); -1 with errno on failure
// (ETIMEDOUT when the time limit ran out, EPROTO for a broken TLS record).
long HTTLS_read(HTTLSSession& session, void* buffer, std::size_t size);
// `length` when every byte has been written; -1 with errno on failure.
long HTTLS_write(HTTLSSession& session, const void* bytes, std::size_t length);
// Sends the close_notify (without waiting for the server's), releases the
// session and closes its socket. The result of closing the socket.
int HTTLS_close(HTTLSHandle session);
// The TLS transport over a connected descriptor, after a verified handshake
// with host: the opener of TLS addresses for the connection module. Null
// when the handshake failed, the descriptor then closed and errno set (the
// failed read's or write's, or EPROTO).
std::unique_ptr<HTTransport> HTTLS_open(int descriptor, const std::string& host);
// Connects to a host found by the connection module and makes the TLS
// session over the connection. When the connection was made but the
// handshake failed, *failure says why (its reason is empty otherwise: the
// host was not found, or the connect failed, as the result's step says).
HTConnection HTTLS_connectTo(const HTHost& host, HTTLSFailure* failure);
// The same through a proxy's CONNECT tunnel (HTProxy_tunnel) to the origin,
// whose name the certificate is checked against: *failure says why the
// handshake failed when the tunnel opened and TLS did not.
HTTunnel HTTLS_tunnelTo(const HTProxy& proxy, const HTHost& origin, HTTLSFailure* failure);

// Writes the one line a user sees for a failed handshake with host, to
// standard error: "Secure connection to HOST refused: REASON" for a refused
// certificate, "... failed: REASON" otherwise.
void HTTLS_reportFailure(const char* host, const HTTLSFailure& failure);
// The protocol version agreed, as the library names it ("TLSv1.3").
const char* HTTLS_version(const HTTLSSession& session);
// The base64 form of bytes (RFC 4648, with padding), by the TLS library,
// for a login sent over a TLS session (HTTP's Basic). False when the
// library cannot be loaded.
bool HTTLS_base64(const std::string& bytes, std::string* encoded);
