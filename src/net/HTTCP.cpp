// Network utilities: errno as a result, host[:port] into a socket address,
// an address as dotted text, the local host name. State: the host name,
// looked up once, and the buffer of the last dotted address. What holds: a
// host text is refused, never cut, when it does not fit HOST_TEXT_BUFFER.
#include "HTTCP.h"

#include "HTSettings.h"
#include "HTSocket.h"
#include "HTString.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The host text ("host[:port]") is handled in a work buffer of this size, NUL
// included. A longer one is refused rather than cut: no host name is longer
// than 253 characters, and a cut text would name some other host or port.
constexpr std::size_t HOST_TEXT_BUFFER = 256;
// gethostname is asked for at most this many bytes, NUL included: the 64
// characters a host name may have (HOST_NAME_MAX) and the NUL.
constexpr std::size_t HOST_NAME_BUFFER = 65;
constexpr unsigned long HIGHEST_PORT = 65535;

struct TCPState {
    bool hostNameKnown = false;
    std::string hostName;
    char addressText[sizeof "255.255.255.255"];
};

TCPState state;

// The library's text for an error number, or null for a number it has no
// text for (negative ones included).
const char* errorText(int number) {
    return number < 0 ? nullptr : strerrordesc_np(number);
}

// The four bytes of an internet address in stored order, into `text`.
void formatAddress(char* text, std::size_t size, const in_addr& address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
    std::snprintf(text, size, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

} // namespace

int HTTCP_reportError(const char* callName) {
    int number = errno;
    if (trace_on) {
        const char* text = errorText(number);
        std::printf("TCP: Error %d in `errno' after call to %s() failed.\n\t%s\n", number, callName,
                    text ? text : "Unknown error");
    }
    return -number;
}

int HTTCP_parseAddress(sockaddr_in* address, const char* hostText) {
    std::size_t length = std::strlen(hostText);
    if (length >= HOST_TEXT_BUFFER) {
        if (trace_on) std::printf("TCP: Host text of %zu characters is too long.\n", length);
        return -1;
    }
    char host[HOST_TEXT_BUFFER];
    std::memcpy(host, hostText, length + 1);

    // A port is taken only when it fits in 16 bits; digits beyond 65535
    // refuse the whole host text rather than reach some other port.
    bool portGiven = false;
    unsigned long port = 0;
    if (char* colon = std::strchr(host, ':')) {
        *colon = '\0';
        const char* digits = colon + 1;
        if (HTString_isDigit(*digits)) {
            portGiven = true;
            for (; HTString_isDigit(*digits); ++digits) {
                port = port * 10 + static_cast<unsigned long>(*digits - '0');
                if (port > HIGHEST_PORT) {
                    if (trace_on) std::printf("TCP: Port number in `%s' is too large.\n", hostText);
                    return -1;
                }
            }
        }
    }

    in_addr internet{};
    if (HTString_isDigit(host[0])) {
        internet.s_addr = HTSocket_inet_addr(host);
    } else {
        const HTHostEntry* entry = HTSocket_gethostbyname(host);
        if (!entry) {
            if (trace_on) std::printf("HTTPAccess: Can't find internet node name `%s'.\n", host);
            return -1;
        }
        std::size_t size = static_cast<std::size_t>(entry->length);
        if (size > sizeof internet.s_addr) size = sizeof internet.s_addr;
        std::memcpy(&internet.s_addr, entry->address, size);
    }

    if (portGiven) address->sin_port = HTSocket_htons(static_cast<uint16_t>(port));
    address->sin_addr = internet;
    if (trace_on) {
        char text[sizeof state.addressText];
        formatAddress(text, sizeof text, internet);
        std::printf("TCP: Parsed address as port %d, IP address %s\n",
                    HTSocket_ntohs(address->sin_port), text);
    }
    return 0;
}

const char* HTTCP_addressString(const sockaddr_in* address) {
    formatAddress(state.addressText, sizeof state.addressText, address->sin_addr);
    return state.addressText;
}

void HTTCP_lookupHostName() {
    if (state.hostNameKnown) return;
    char name[HOST_NAME_BUFFER];
    // A failed lookup leaves the name empty rather than null: callers build
    // addresses such as "file://" + name + "/", which then name this host.
    if (HTSocket_gethostname(name, sizeof name) < 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';
    if (trace_on) std::printf("TCP: Local host name is %s\n", name);
    state.hostName = name;
    state.hostNameKnown = true;
}

const char* HTTCP_hostName() {
    HTTCP_lookupHostName();
    return state.hostName.c_str();
}
