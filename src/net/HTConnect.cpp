// Host text to connected transport. State: none. What holds: a host text
// is taken apart in one place, a dotted number is never looked up, and
// nothing is connected unless the host was found.
#include "HTConnect.h"

#include "HTSocket.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTrace.h"

#include <cerrno>
#include <cstring>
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

HTHost HTConnect_resolve(const char* hostText, int defaultPort, HTPortRule rule) {
    HTHost host;
    host.address.sin_family = AF_INET;
    host.address.sin_port = HTSocket_htons(static_cast<uint16_t>(defaultPort));
    const std::string_view text = hostText ? hostText : "";
    if (text.size() >= HTCONNECT_HOST_TEXT_LIMIT) {
        host.status = HTHostStatus::TooLong;
        return host;
    }

    std::string_view name = text;
    const std::size_t colon = rule == HTPortRule::Taken ? text.find(':') : std::string_view::npos;
    if (colon != std::string_view::npos) {
        name = text.substr(0, colon);
        unsigned long port = 0;
        bool given = false;
        for (std::size_t i = colon + 1; i < text.size() && HTString_isDigit(text[i]); ++i) {
            given = true;
            port = port * 10 + static_cast<unsigned long>(text[i] - '0');
            if (port > HIGHEST_PORT) {
                host.status = HTHostStatus::PortTooLarge;
                return host;
            }
        }
        if (given) host.address.sin_port = HTSocket_htons(static_cast<uint16_t>(port));
    }
    host.name.assign(name);

    host.dotted = readsAsDottedNumber(name);
    if (host.dotted) {
        host.status = dottedAddress(name, host.address.sin_addr) ? HTHostStatus::Found
                                                                 : HTHostStatus::NotFound;
        return host;
    }
    // No name names no host: nothing to look up.
    const HTHostEntry* entry = name.empty() ? nullptr : HTSocket_gethostbyname(host.name.c_str());
    if (!entry) {
        host.status = HTHostStatus::NotFound;
        return host;
    }
    std::size_t size = static_cast<std::size_t>(entry->length);
    if (size > sizeof host.address.sin_addr) size = sizeof host.address.sin_addr;
    std::memcpy(&host.address.sin_addr, entry->address, size);
    host.status = HTHostStatus::Found;
    return host;
}

void HTConnect_traceResolution(const HTHost& host, const char* hostText) {
    switch (host.status) {
    case HTHostStatus::Found: {
        const auto* b = reinterpret_cast<const unsigned char*>(&host.address.sin_addr.s_addr);
        HTTrace_write(stdout, "TCP: Parsed address as port %d, IP address %d.%d.%d.%d\n",
                      HTSocket_ntohs(host.address.sin_port), b[0], b[1], b[2], b[3]);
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
        HTTrace_write(stdout, "HTTPAccess: Can't find internet node name `%s'.\n",
                      host.name.c_str());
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

HTConnection HTConnect_to(const HTHost& host, HTTransportOpener opener) {
    HTConnection connection;
    connection.host = host;
    if (host.status != HTHostStatus::Found) return connection;
    const int fd = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        connection.step = HTConnectStep::Socket;
        connection.error = errno;
        return connection;
    }
    if (HTSocket_connect(fd, &host.address, sizeof host.address) < 0) {
        connection.step = HTConnectStep::Connect;
        connection.error = errno;
        HTSocket_close(fd);
        return connection;
    }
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
