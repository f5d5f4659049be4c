// Host text to connected transport. State: none. What holds: a host text
// is taken apart in one place, a dotted number is never looked up, and
// nothing is connected unless the host was found.
#include "HTConnect.h"

#include "HTAddress.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <idn2.h>
#include <string_view>

namespace {

constexpr unsigned long HIGHEST_PORT = 65535;
constexpr int DOTTED_PARTS = 4;
constexpr unsigned long DOTTED_PART_HIGHEST = 255;

// True when the text is one to any number of parts of decimal digits
// between single dots: what a reader takes for a dotted number.
bool readsAsDottedNumber(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    char previous = '.';
    for (char c : text) {
        if (c == '.') {
            if (previous == '.') return false;
        } else if (!HTString_isDigit(c)) {
            return false;
        }
        previous = c;
    }
    return true;
}

// The address of a text that reads as a dotted number; false when it is
// not a valid one (more than four parts, or a part above 255). The parts
// are decimal, leading zeros included: 010 is ten, as a reader of the
// address takes it.
bool dottedAddress(std::string_view text, in_addr& address) {
    unsigned long parts[DOTTED_PARTS] = {};
    int count = 0;
    std::size_t position = 0;
    while (position <= text.size()) {
        if (count == DOTTED_PARTS) return false;
        unsigned long value = 0;
        for (; position < text.size() && text[position] != '.'; ++position) {
            value = value * 10 + static_cast<unsigned long>(text[position] - '0');
            if (value > DOTTED_PART_HIGHEST) return false;
        }
        parts[count++] = value;
        ++position; // past the dot, or past the end
    }
    // A short form: the last part is the last byte, the missing ones zero.
    unsigned char bytes[DOTTED_PARTS] = {};
    for (int i = 0; i < count - 1; ++i)
        bytes[i] = static_cast<unsigned char>(parts[i]);
    bytes[DOTTED_PARTS - 1] = static_cast<unsigned char>(parts[count - 1]);
    std::memcpy(&address.s_addr, bytes, sizeof bytes);
    return true;
}

} // namespace

namespace {

// The port of a host text after its colon: false when it is above 65535.
// No digits there (nothing, or letters) leave the default.
bool readPort(std::string_view digits, HTHost& host) {
    unsigned long port = 0;
    bool given = false;
    for (std::size_t i = 0; i < digits.size() && HTString_isDigit(digits[i]); ++i) {
        given = true;
        port = port * 10 + static_cast<unsigned long>(digits[i] - '0');
        if (port > HIGHEST_PORT) return false;
    }
    if (given) host.port = static_cast<int>(port);
    return true;
}

HTSocketAddress inet4(const in_addr& address) {
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    inet.sin_addr = address;
    return HTSocketAddress::of(inet);
}

// The text between brackets as an IPv6 address, or false. A zone ("%eth0")
// is not taken: an address of this machine's links has no use in a
// document's reference.
bool ipv6Address(const std::string& text, HTSocketAddress& address) {
    sockaddr_in6 inet6{};
    inet6.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, text.c_str(), &inet6.sin6_addr) != 1) return false;
    address = HTSocketAddress::of(inet6);
    return true;
}

bool holdsNonAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 128) return true;
    return false;
}

} // namespace

namespace {

// The host text taken apart; its addresses looked up only when lookUp.
HTHost takeApart(const char* hostText, int defaultPort, HTPortRule rule, bool lookUp) {
    HTHost host;
    host.port = defaultPort;
    const std::string_view text = hostText ? hostText : "";
    if (text.size() >= HTCONNECT_HOST_TEXT_LIMIT) {
        host.status = HTHostStatus::TooLong;
        return host;
    }

    std::string_view name = text;
    const std::size_t colon =
        rule == HTPortRule::Taken ? HTAddress_portColon(text) : std::string_view::npos;
    if (colon != std::string_view::npos) {
        name = text.substr(0, colon);
        if (!readPort(text.substr(colon + 1), host)) {
            host.status = HTHostStatus::PortTooLarge;
            return host;
        }
    }
    host.status = HTHostStatus::NotFound;

    if (!name.empty() && name.front() == '[') {
        // Only a whole IPv6 literal: "[...]" and nothing after it.
        host.ipv6 = true;
        const bool closed =
            name.size() >= 2 && name.back() == ']' && name.find(']') == name.size() - 1;
        host.name.assign(closed ? name.substr(1, name.size() - 2) : name);
        HTSocketAddress address;
        if (closed && ipv6Address(host.name, address)) {
            address.setPort(host.port);
            host.addresses.push_back(address);
            host.status = HTHostStatus::Found;
        }
        return host;
    }

    host.name.assign(name);
    host.dotted = readsAsDottedNumber(name);
    if (host.dotted) {
        in_addr address{};
        if (dottedAddress(name, address)) {
            host.addresses.push_back(inet4(address));
            host.addresses.back().setPort(host.port);
            host.status = HTHostStatus::Found;
        }
        return host;
    }
    // No name names no host, and one without an ASCII form none either:
    // nothing to look up.
    const std::optional<std::string> ascii = HTConnect_asciiName(name);
    if (!ascii || ascii->empty()) return host;
    host.name = *ascii;
    if (!lookUp) {
        host.status = HTHostStatus::Found;
        return host;
    }
    if (!HTSocket_getaddrinfo(host.name.c_str(), host.addresses)) return host;
    for (HTSocketAddress& address : host.addresses)
        address.setPort(host.port);
    host.status = HTHostStatus::Found;
    return host;
}

} // namespace

HTHost HTConnect_resolve(const char* hostText, int defaultPort, HTPortRule rule) {
    return takeApart(hostText, defaultPort, rule, true);
}

HTHost HTConnect_name(const char* hostText, int defaultPort) {
    return takeApart(hostText, defaultPort, HTPortRule::Taken, false);
}

void HTHost::setPort(int newPort) {
    port = newPort;
    for (HTSocketAddress& address : addresses)
        address.setPort(newPort);
}

std::string HTHost::hostText() const {
    return ipv6 ? "[" + name + "]" : name;
}

namespace {

// libidn2 is loaded by name at the first host name beyond ASCII, as the TLS
// library is at the first TLS connection: most runs meet no such name, and
// loading it (with the Unicode library it needs) at start-up costs every
// run a third of a millisecond. Without it such a name has no ASCII form.
struct Idn2 {
    decltype(&idn2_lookup_u8) lookup = nullptr;
    decltype(&idn2_free) release = nullptr;
};

const Idn2* loadIdn2() {
    static Idn2 library;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (void* handle = dlopen(QAV_IDN2_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
            library.lookup =
                reinterpret_cast<decltype(&idn2_lookup_u8)>(dlsym(handle, "idn2_lookup_u8"));
            library.release = reinterpret_cast<decltype(&idn2_free)>(dlsym(handle, "idn2_free"));
        }
    }
    return library.lookup && library.release ? &library : nullptr;
}

} // namespace

std::optional<std::string> HTConnect_asciiName(std::string_view name) {
    // An address may write the name's bytes as "%" escapes.
    const std::string text =
        name.find('%') == std::string_view::npos ? std::string(name) : HTAddress_unescape(name);
    if (!holdsNonAscii(text)) return text;
    // Non-transitional processing (IDNA 2008 with the compatibility
    // mapping), from UTF-8 normalised to NFC; a name the library refuses
    // has no ASCII form.
    const Idn2* idn2 = loadIdn2();
    if (!idn2) return std::nullopt;
    char* converted = nullptr;
    if (idn2->lookup(reinterpret_cast<const uint8_t*>(text.c_str()),
                     reinterpret_cast<uint8_t**>(&converted),
                     IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK ||
        !converted)
        return std::nullopt;
    std::string result(converted);
    idn2->release(converted);
    return result;
}

std::string HTConnect_addressText(const HTSocketAddress& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.family() == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr, text,
                  sizeof text);
    } else {
        const auto& inet = reinterpret_cast<const sockaddr_in&>(address.storage);
        const auto* b = reinterpret_cast<const unsigned char*>(&inet.sin_addr.s_addr);
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    }
    return text;
}

void HTConnect_traceResolution(const HTHost& host, const char* hostText) {
    switch (host.status) {
    case HTHostStatus::Found: {
        const HTSocketAddress& first = host.addresses.front();
        HTTrace_write(stdout, "TCP: Parsed address as port %d, %s address %s\n", host.port,
                      first.family() == AF_INET6 ? "IPv6" : "IP",
                      HTConnect_addressText(first).c_str());
        break;
    }
    case HTHostStatus::TooLong:
        HTTrace_write(stdout, "TCP: Host text of %zu characters is too long.\n",
                      std::strlen(hostText));
        break;
    case HTHostStatus::PortTooLarge:
        HTTrace_write(stdout, "TCP: Port number in `%s' is too large.\n", hostText);
        break;
    case HTHostStatus::NotFound:
        // The name came from a document: its control bytes are shown as marks.
        HTTrace_write(stdout, "HTTPAccess: Can't find internet node name `%s'.\n",
                      HTString_visible(host.name).c_str());
        break;
    }
}

const char* HTConnection::failedCall() const {
    return step == HTConnectStep::Socket ? "socket" : "connect";
}

int HTConnection::reportError(const char* callName) const {
    errno = error;
    return HTTCP_reportError(callName);
}

namespace {

// A connected descriptor for one address, within limitMilliseconds (0: the
// socket's own limit); -1 with the connection's step and error set.
int connectOne(const HTSocketAddress& address, int limitMilliseconds, HTConnection& connection) {
    const int fd = HTSocket_socket(address.family(), SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        connection.step = HTConnectStep::Socket;
        connection.error = errno;
        return -1;
    }
    if (HTSocket_connect(fd, address.get(), address.length, limitMilliseconds) < 0) {
        connection.step = HTConnectStep::Connect;
        connection.error = errno;
        HTSocket_close(fd);
        return -1;
    }
    return fd;
}

} // namespace

HTConnection HTConnect_to(const HTHost& host, HTTransportOpener opener) {
    HTConnection connection;
    connection.host = host;
    if (host.status != HTHostStatus::Found || host.addresses.empty()) return connection;
    // One address has the whole limit, as the socket gives it; of several,
    // each but the last at most half of what is left.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(HTSocket_timeout());
    int fd = -1;
    for (std::size_t i = 0; i < host.addresses.size(); ++i) {
        const HTSocketAddress& address = host.addresses[i];
        const bool last = i + 1 == host.addresses.size();
        int limit = 0;
        if (host.addresses.size() > 1) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                connection.step = HTConnectStep::Connect;
                connection.error = ETIMEDOUT;
                break;
            }
            limit =
                static_cast<int>(last ? left.count() : std::max<long long>(left.count() / 2, 1));
        }
        fd = connectOne(address, limit, connection);
        if (fd >= 0) {
            connection.peer = address;
            break;
        }
        // The user's interrupt ends every try.
        if (connection.error == EINTR || last) break;
        HTTrace_write(stdout, "TCP: No connection to %s (%s), trying %s\n",
                      HTConnect_addressText(address).c_str(), std::strerror(connection.error),
                      HTConnect_addressText(host.addresses[i + 1]).c_str());
    }
    if (fd < 0) return connection;
    connection.transport = opener(fd, host.name);
    if (!connection.transport) {
        // A layer that could not be set up over the connection (it has
        // closed the descriptor) fails as the connect does.
        connection.step = HTConnectStep::Connect;
        connection.error = errno;
        return connection;
    }
    connection.step = HTConnectStep::Connected;
    return connection;
}

HTConnection HTConnect_open(const char* hostText, int defaultPort, HTTransportOpener opener) {
    const HTHost host = HTConnect_resolve(hostText, defaultPort, HTPortRule::Taken);
    HTConnect_traceResolution(host, hostText ? hostText : "");
    return HTConnect_to(host, opener);
}
