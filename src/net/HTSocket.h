// The socket services: a thin layer over the POSIX socket calls, for IPv4
// and IPv6.
// Every protocol client reaches the network through these functions and no
// other, so that a test can make any of them fail without a network.
//
// Each call behaves as its BSD namesake: a negative result (or null for
// HTSocket_gethostbyname) with errno set on failure. In addition:
//   - no wait on the network lasts for ever: connect, and every read, write
//     and accept on a socket made here, fail with errno ETIMEDOUT after
//     HTSocket_timeout() seconds without progress, and so does a host name
//     lookup that has not ended by then;
//   - calls interrupted by a signal (EINTR) are resumed, unless the user
//     has asked to interrupt (HTSocket_requestInterrupt): then the call, and
//     every later one until HTSocket_clearInterrupt, fails with errno EINTR;
//   - HTSocket_write writes all the bytes or fails;
//   - writing to a connection the peer has closed gives -1 with EPIPE and
//     never raises SIGPIPE.
// Descriptors are ordinary file descriptors: HTSocket_read, HTSocket_write
// and HTSocket_close accept files as well as sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

// A host's entry as the callers use it: the address length and the address.
struct HTHostEntry {
    int length;               // bytes in address (always 4: IPv4)
    unsigned char address[4]; // the internet address, in network order
};

// A socket address of either family, with its length.
struct HTSocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    // The port, in host order.
    int port() const;
    void setPort(int port);
    // The same host address and port (the family included).
    bool operator==(const HTSocketAddress& other) const;
    // The same host address, whatever the ports.
    bool sameHost(const HTSocketAddress& other) const;
    // The address of an IPv4 or IPv6 socket address.
    static HTSocketAddress of(const sockaddr_in& address);
    static HTSocketAddress of(const sockaddr_in6& address);
};

int HTSocket_socket(int domain, int type, int protocol);
// limitMilliseconds, when above 0, is the longest wait for this connect in
// place of the socket's time limit (the connection module shares its limit
// among several addresses); the socket keeps its limit for later calls.
int HTSocket_connect(int fd, const sockaddr* address, socklen_t length, int limitMilliseconds = 0);
int HTSocket_getsockname(int fd, sockaddr* address, socklen_t* length);
int HTSocket_bind(int fd, const sockaddr* address, socklen_t length);
int HTSocket_listen(int fd, int backlog);
int HTSocket_accept(int fd, sockaddr* address, socklen_t* length);
// The same calls for an IPv4 address.
inline int HTSocket_connect(int fd, const sockaddr_in* address, socklen_t length) {
    return HTSocket_connect(fd, reinterpret_cast<const sockaddr*>(address), length);
}
inline int HTSocket_getsockname(int fd, sockaddr_in* address, socklen_t* length) {
    return HTSocket_getsockname(fd, reinterpret_cast<sockaddr*>(address), length);
}
inline int HTSocket_bind(int fd, const sockaddr_in* address, socklen_t length) {
    return HTSocket_bind(fd, reinterpret_cast<const sockaddr*>(address), length);
}
inline int HTSocket_accept(int fd, sockaddr_in* address, socklen_t* length) {
    return HTSocket_accept(fd, reinterpret_cast<sockaddr*>(address), length);
}
// The local host name, NUL-terminated within `size` bytes (cut if longer).
int HTSocket_gethostname(char* buffer, std::size_t size);
// The host's first IPv4 address, or null when the name is not found (or the
// lookup ran out of time, ETIMEDOUT, or was interrupted, EINTR). The entry
// lives in a static area overwritten by the next call.
const HTHostEntry* HTSocket_gethostbyname(const char* name);
// Every address of the host, IPv4 and IPv6, in the order of the system's
// preference (its resolver sorts them), each once and with port 0; false,
// with errno set as for HTSocket_gethostbyname, when the name is not found.
// The same call as HTSocket_gethostbyname for the test hooks and counts.
bool HTSocket_getaddrinfo(const char* name, std::vector<HTSocketAddress>& addresses);
// The 4-byte address of dotted decimal text, in network order; a malformed
// text gives INADDR_NONE, as the platform call does.
in_addr_t HTSocket_inet_addr(const char* text);
uint16_t HTSocket_htons(uint16_t value);
uint16_t HTSocket_ntohs(uint16_t value);
// The count of bytes read; 0 at the end of the stream; -1 on error.
long HTSocket_read(int fd, void* buffer, std::size_t size);
// `length` when every byte has been written; -1 on error.
long HTSocket_write(int fd, const void* bytes, std::size_t length);
int HTSocket_close(int fd);
// Asks the system to acknowledge what arrives on the TCP connection at once
// rather than after its usual delay, until it next decides otherwise. A
// client that has sent a request and waits for a reply in several pieces
// calls it after sending: a server that holds back a piece until its
// earlier ones are acknowledged then sends it without that delay. Nothing
// happens on a descriptor that is no TCP socket.
void HTSocket_acknowledgeAtOnce(int fd);

// ---- Time limits and interruption ------------------------------------------
//
// The longest wait without progress, in seconds: QAV_TIMEOUT from the
// environment when it is a whole number from 1 to HTSOCKET_MAX_TIMEOUT, read
// at the first call, otherwise HTSOCKET_DEFAULT_TIMEOUT. A socket takes the
// limit in force when it is made.
constexpr int HTSOCKET_DEFAULT_TIMEOUT = 60;
constexpr int HTSOCKET_MAX_TIMEOUT = 86400; // a day: beyond it a limit means nothing
int HTSocket_timeout();
void HTSocket_setTimeout(int seconds); // for tests; seconds from 1 to the maximum

// Safe to call from a signal handler: the current and every later network
// call fails with EINTR until the flag is cleared.
void HTSocket_requestInterrupt();
bool HTSocket_interruptPending();
void HTSocket_clearInterrupt();

// ---- Test hooks ----------------------------------------------------------
//
// HTSocket_injectFailure(call, err, afterCalls, times) arms a failure: the
// next `afterCalls` calls of `call` behave normally, then `times` calls fail
// without touching the system, returning -1 (null for gethostbyname) with
// errno = err. times < 0 means every later call fails. Arming a call again
// replaces its earlier arming. HTSocket_clearFailures() disarms them all and
// forgets the host name and the lookup set below.
//
// HTSocket_callCount(call) counts every call made, failed ones included, so
// that a test can show that a call was (or was not) made.
//
// HTSocket_setHostName(name) makes HTSocket_gethostname give `name` instead
// of the platform's name (null returns to the platform's name).
enum class HTSocketCall {
    Socket,
    Connect,
    Getsockname,
    Bind,
    Listen,
    Accept,
    Gethostname,
    Gethostbyname, // every host name lookup, HTSocket_getaddrinfo's too
    Read,
    Write,
    Close,
};

void HTSocket_injectFailure(HTSocketCall call, int err, long afterCalls = 0, long times = 1);
void HTSocket_clearFailures();
long HTSocket_callCount(HTSocketCall call);
void HTSocket_setHostName(const char* name);

// HTSocket_setLookup(lookup) makes the host name lookups ask `lookup` in
// place of the system's resolver (a slow one, to show the time limit, or
// one that gives names of both families); it gives true with the addresses
// (port 0) when the name is found. Null, and HTSocket_clearFailures, return
// to the system's resolver.
using HTSocketLookup = bool (*)(const char* name, std::vector<HTSocketAddress>& addresses);
void HTSocket_setLookup(HTSocketLookup lookup);
