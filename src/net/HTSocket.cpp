// The socket services over the POSIX calls, with time limits, interruption
// and the test hooks. State: the armed failures and call counts, the
// resolved host entry, the time limit, the lookup in use, and the interrupt
// flag (apart, as a signal handler sets it).
#include "HTSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int CALL_KINDS = static_cast<int>(HTSocketCall::Close) + 1;

struct Injection {
    bool armed = false;
    int err = 0;
    long skip = 0;  // calls still to pass before failing
    long times = 0; // failures still to give; negative = for ever
};

struct SocketState {
    Injection injections[CALL_KINDS];
    long counts[CALL_KINDS] = {};
    std::optional<std::string> hostName;
    HTHostEntry host{};
    int timeout = 0;                 // seconds; 0 until the environment has been read
    HTSocketLookup lookup = nullptr; // null: the system's resolver
};

SocketState state;

// Set from a signal handler, so kept apart from the state and lock-free.
volatile std::sig_atomic_t interruptRequested = 0;

// The limit from QAV_TIMEOUT, or the default for a missing or odd value.
int timeoutFromEnvironment() {
    const char* text = std::getenv("QAV_TIMEOUT");
    if (!text || !*text) return HTSOCKET_DEFAULT_TIMEOUT;
    char* end = nullptr;
    errno = 0;
    long seconds = std::strtol(text, &end, 10);
    if (errno || *end || seconds < 1 || seconds > HTSOCKET_MAX_TIMEOUT)
        return HTSOCKET_DEFAULT_TIMEOUT;
    return static_cast<int>(seconds);
}

// A socket's sends, receives and accepts, and a connect (which waits as a
// send does), then give up after the limit with EAGAIN, or EINPROGRESS for
// a connect; the calls below report either as ETIMEDOUT.
void setTimeLimits(int fd) {
    timeval limit{};
    limit.tv_sec = HTSocket_timeout();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The socket's send limit, which a connect waits under.
void setSendLimit(int fd, int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// True when a call that failed with EAGAIN ran out of time: a descriptor
// in blocking mode gives EAGAIN only then. A non-blocking one keeps EAGAIN.
bool timedOut(int fd) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && !(flags & O_NONBLOCK);
}

// True, with errno EINTR, when the user has asked to interrupt.
bool interrupted() {
    if (!interruptRequested) return false;
    errno = EINTR;
    return true;
}

// Counts the call and tells whether an armed failure takes it; if so, errno
// is already set to the chosen value.
bool injected(HTSocketCall call) {
    int kind = static_cast<int>(call);
    ++state.counts[kind];
    Injection& injection = state.injections[kind];
    if (!injection.armed) return false;
    if (injection.skip > 0) {
        --injection.skip;
        return false;
    }
    if (injection.times == 0) return false;
    if (injection.times > 0) --injection.times;
    errno = injection.err;
    return true;
}

// One write of part of the bytes, without SIGPIPE on a socket whose peer has
// gone; descriptors that are not sockets take the plain write.
long writeSome(int fd, const char* bytes, std::size_t length) {
    long written = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK) written = ::write(fd, bytes, length);
    return written;
}

} // namespace

int HTSocket_socket(int domain, int type, int protocol) {
    if (injected(HTSocketCall::Socket)) return -1;
    int fd = ::socket(domain, type, protocol);
    if (fd >= 0) setTimeLimits(fd);
    return fd;
}

namespace {

// A connect cut short by a signal goes on in the background and cannot be
// restarted: wait for it, within the limit, and take its outcome; a
// connect that runs out of time leaves a socket the caller closes.
int finishInterruptedConnect(int fd, int limitMilliseconds) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
        if (interrupted()) return -1;
        ready = ::poll(&waiting, 1,
                       limitMilliseconds > 0 ? limitMilliseconds : HTSocket_timeout() * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return -1;
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

int HTSocket_connect(int fd, const sockaddr* address, socklen_t length, int limitMilliseconds) {
    if (injected(HTSocketCall::Connect)) return -1;
    if (interrupted()) return -1;
    // A connect waits as a send does: a limit of its own is the send limit
    // while it lasts.
    if (limitMilliseconds > 0) setSendLimit(fd, limitMilliseconds);
    int result = ::connect(fd, address, length);
    if (result != 0) {
        // The send limit of the socket ran out while the connect waited.
        if (errno == EINPROGRESS) errno = ETIMEDOUT;
        if (errno == EINTR) result = finishInterruptedConnect(fd, limitMilliseconds);
    }
    if (limitMilliseconds > 0) {
        const int saved = errno;
        setSendLimit(fd, HTSocket_timeout() * 1000);
        errno = saved;
    }
    return result;
}

int HTSocket_getsockname(int fd, sockaddr* address, socklen_t* length) {
    if (injected(HTSocketCall::Getsockname)) return -1;
    return ::getsockname(fd, address, length);
}

int HTSocket_bind(int fd, const sockaddr* address, socklen_t length) {
    if (injected(HTSocketCall::Bind)) return -1;
    return ::bind(fd, address, length);
}

int HTSocket_listen(int fd, int backlog) {
    if (injected(HTSocketCall::Listen)) return -1;
    return ::listen(fd, backlog);
}

int HTSocket_accept(int fd, sockaddr* address, socklen_t* length) {
    if (injected(HTSocketCall::Accept)) return -1;
    int result;
    do {
        if (interrupted()) return -1;
        result = ::accept(fd, address, length);
    } while (result < 0 && errno == EINTR);
    if (result >= 0) {
        setTimeLimits(result);
    } else if (timedOut(fd)) {
        errno = ETIMEDOUT;
    }
    return result;
}

int HTSocket_gethostname(char* buffer, std::size_t size) {
    if (injected(HTSocketCall::Gethostname)) return -1;
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    if (state.hostName) {
        std::size_t copied = state.hostName->copy(buffer, size - 1);
        buffer[copied] = '\0';
        return 0;
    }
    // The platform leaves the buffer unterminated when the name fills it.
    int result = ::gethostname(buffer, size);
    buffer[size - 1] = '\0';
    if (result < 0 && errno == ENAMETOOLONG) result = 0;
    return result;
}

namespace {

// The system's resolver: every address of the name, of both families, in
// its order, each once (it gives one per socket type unless asked for one).
bool systemLookup(const char* name, std::vector<HTSocketAddress>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it drops IPv6 on a machine whose only IPv6 address
    // is the loopback's, ::1 included. An address of a family the machine
    // cannot reach fails at once, and the next is tried.
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        HTSocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        address.setPort(0);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return !addresses.empty();
}

// A lookup under way in a thread of its own, shared by the thread and the
// caller that waits for it; whichever lets go last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    bool found = false;
    std::vector<HTSocketAddress> addresses;
    std::string name;
};

// How often a caller waiting for a lookup looks at the interrupt flag: the
// user's interrupt is a signal, and the signal may not wake the wait.
constexpr std::chrono::milliseconds LOOKUP_POLL{100};

// The system's resolver waits as its own configuration says, and a signal
// does not cut it short. So the lookup runs in a thread of its own, with
// every signal blocked (they stay the main thread's), while the caller
// waits for it at most the network time limit and ends the wait at the
// user's interrupt. A lookup given up on ends in its thread by itself.
// Without a thread to be had, the name is looked up as before, in the
// caller.
bool lookUp(const char* name, std::vector<HTSocketAddress>& addresses, HTSocketLookup lookup) {
    auto work = std::make_shared<Lookup>();
    work->name = name;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        std::thread([work, lookup] {
            std::vector<HTSocketAddress> found;
            const bool ok = lookup(work->name.c_str(), found);
            std::lock_guard<std::mutex> hold(work->mutex);
            work->found = ok;
            work->addresses = std::move(found);
            work->finished = true;
            work->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return lookup(name, addresses);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(HTSocket_timeout());
    std::unique_lock<std::mutex> hold(work->mutex);
    while (!work->finished) {
        if (interrupted()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        work->ended.wait_until(hold, std::min(deadline, now + LOOKUP_POLL));
    }
    addresses = std::move(work->addresses);
    if (!work->found) errno = ENOENT;
    return work->found;
}

} // namespace

bool HTSocket_getaddrinfo(const char* name, std::vector<HTSocketAddress>& addresses) {
    addresses.clear();
    if (injected(HTSocketCall::Gethostbyname)) return false;
    if (interrupted()) return false;
    if (!lookUp(name, addresses, state.lookup ? state.lookup : systemLookup)) {
        addresses.clear();
        return false;
    }
    return true;
}

const HTHostEntry* HTSocket_gethostbyname(const char* name) {
    std::vector<HTSocketAddress> addresses;
    if (!HTSocket_getaddrinfo(name, addresses)) return nullptr;
    for (const HTSocketAddress& address : addresses) {
        if (address.family() != AF_INET) continue;
        const auto& inet = reinterpret_cast<const sockaddr_in&>(address.storage);
        state.host.length = static_cast<int>(sizeof state.host.address);
        std::memcpy(state.host.address, &inet.sin_addr, sizeof state.host.address);
        return &state.host;
    }
    errno = ENOENT; // a host of IPv6 addresses only
    return nullptr;
}

int HTSocketAddress::port() const {
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
}

void HTSocketAddress::setPort(int port) {
    const auto value = htons(static_cast<uint16_t>(port));
    if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(storage).sin6_port = value;
    else
        reinterpret_cast<sockaddr_in&>(storage).sin_port = value;
}

bool HTSocketAddress::sameHost(const HTSocketAddress& other) const {
    if (family() != other.family()) return false;
    if (family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(other.storage).sin6_addr,
                           sizeof(in6_addr)) == 0;
    return reinterpret_cast<const sockaddr_in&>(storage).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(other.storage).sin_addr.s_addr;
}

bool HTSocketAddress::operator==(const HTSocketAddress& other) const {
    return sameHost(other) && port() == other.port();
}

namespace {

HTSocketAddress copied(const void* address, socklen_t length, sa_family_t family) {
    HTSocketAddress result;
    std::memcpy(&result.storage, address, length);
    result.storage.ss_family = family;
    result.length = length;
    return result;
}

} // namespace

HTSocketAddress HTSocketAddress::of(const sockaddr_in& address) {
    return copied(&address, sizeof address, AF_INET);
}

HTSocketAddress HTSocketAddress::of(const sockaddr_in6& address) {
    return copied(&address, sizeof address, AF_INET6);
}

in_addr_t HTSocket_inet_addr(const char* text) {
    return ::inet_addr(text);
}

uint16_t HTSocket_htons(uint16_t value) {
    return htons(value);
}

uint16_t HTSocket_ntohs(uint16_t value) {
    return ntohs(value);
}

long HTSocket_read(int fd, void* buffer, std::size_t size) {
    if (injected(HTSocketCall::Read)) return -1;
    long result;
    do {
        if (interrupted()) return -1;
        result = ::read(fd, buffer, size);
    } while (result < 0 && errno == EINTR);
    if (result < 0 && timedOut(fd)) errno = ETIMEDOUT;
    return result;
}

long HTSocket_write(int fd, const void* bytes, std::size_t length) {
    if (injected(HTSocketCall::Write)) return -1;
    const char* next = static_cast<const char*>(bytes);
    std::size_t left = length;
    while (left > 0) {
        if (interrupted()) return -1;
        long written = writeSome(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (timedOut(fd)) errno = ETIMEDOUT;
            return -1;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return static_cast<long>(length);
}

void HTSocket_acknowledgeAtOnce(int fd) {
    const int saved = errno; // a descriptor that is no TCP socket refuses it
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    errno = saved;
}

int HTSocket_close(int fd) {
    if (injected(HTSocketCall::Close)) return -1;
    // Not retried on EINTR: on Linux the descriptor is released even then,
    // and a second close could hit a descriptor opened meanwhile.
    return ::close(fd);
}

int HTSocket_timeout() {
    if (state.timeout == 0) state.timeout = timeoutFromEnvironment();
    return state.timeout;
}

void HTSocket_setTimeout(int seconds) {
    if (seconds >= 1 && seconds <= HTSOCKET_MAX_TIMEOUT) state.timeout = seconds;
}

void HTSocket_requestInterrupt() {
    interruptRequested = 1;
}

bool HTSocket_interruptPending() {
    return interruptRequested != 0;
}

void HTSocket_clearInterrupt() {
    interruptRequested = 0;
}

void HTSocket_injectFailure(HTSocketCall call, int err, long afterCalls, long times) {
    Injection& injection = state.injections[static_cast<int>(call)];
    injection.armed = true;
    injection.err = err;
    injection.skip = afterCalls;
    injection.times = times;
}

void HTSocket_clearFailures() {
    for (Injection& injection : state.injections)
        injection = Injection{};
    state.hostName.reset();
    state.lookup = nullptr;
}

void HTSocket_setLookup(HTSocketLookup lookup) {
    state.lookup = lookup;
}

long HTSocket_callCount(HTSocketCall call) {
    return state.counts[static_cast<int>(call)];
}

void HTSocket_setHostName(const char* name) {
    if (name)
        state.hostName = name;
    else
        state.hostName.reset();
}
