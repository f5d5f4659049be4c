// Network utilities: errno as a result, host[:port] into a socket address
// (taken apart by the connection module), an address as dotted text, the
// local host name. State: the host name, looked up once, and the buffer of
// the last dotted address.
#include "HTTCP.h"

#include "HTConnect.h"
#include "HTSocket.h"
#include "HTTrace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// gethostname is asked for at most this many bytes, NUL included: the 64
// characters a host name may have (HOST_NAME_MAX) and the NUL.
constexpr std::size_t HOST_NAME_BUFFER = 65;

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
    const char* text = errorText(number);
    HTTrace_write(stdout, "TCP: Error %d in `errno' after call to %s() failed.\n\t%s\n", number,
                  callName, text ? text : "Unknown error");
    return -number;
}

int HTTCP_parseAddress(sockaddr_in* address, const char* hostText) {
    const HTHost host =
        HTConnect_resolve(hostText, HTSocket_ntohs(address->sin_port), HTPortRule::Taken);
    HTConnect_traceResolution(host, hostText);
    if (host.status != HTHostStatus::Found) return -1;
    // An internet socket address holds an IPv4 address: the host's first.
    for (const HTSocketAddress& found : host.addresses) {
        if (found.family() != AF_INET) continue;
        const auto& inet = reinterpret_cast<const sockaddr_in&>(found.storage);
        address->sin_port = inet.sin_port;
        address->sin_addr = inet.sin_addr;
        return 0;
    }
    return -1;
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
    HTTrace_write(stdout, "TCP: Local host name is %s\n", name);
    state.hostName = name;
    state.hostNameKnown = true;
}

const char* HTTCP_hostName() {
    HTTCP_lookupHostName();
    return state.hostName.c_str();
}
