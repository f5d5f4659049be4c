// Proxies from the environment and the CONNECT tunnel. State: none; the
// environment is read at each request, so the choice always follows it.
// What holds: a proxy's authorization is never part of a message or trace
// line, and nothing reaches the origin through a tunnel the proxy did not
// open with a 2xx.
#include "HTProxy.h"

#include "HTAddress.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HTTLS.h"
#include "HTTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <algorithm>

namespace {

constexpr int HTTP_PORT = 80;
constexpr int HTTPS_PORT = 443;

const char* fromProcess(const char* name) {
    return std::getenv(name);
}

// The variable's value, or null when it is unset or empty.
const char* valueOf(HTProxyEnvironment environment, const char* name) {
    const char* value = environment(name);
    return value && *value ? value : nullptr;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = HTString_toLower(c);
    return result;
}

// A host text's host (an IPv6 one without brackets) and port.
struct HostPort {
    std::string host;
    int port = 0;
    bool valid = true;
};

HostPort splitHostPort(std::string_view text, int defaultPort) {
    HostPort result;
    result.port = defaultPort;
    const std::size_t colon = HTAddress_portColon(text);
    std::string_view host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view digits = text.substr(colon + 1);
        if (!digits.empty()) {
            long port = 0;
            for (char c : digits) {
                if (!HTString_isDigit(c) || port > 65535) {
                    result.valid = false;
                    break;
                }
                port = port * 10 + (c - '0');
            }
            if (port > 65535) result.valid = false;
            result.port = static_cast<int>(port);
        }
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    result.host.assign(host);
    return result;
}

// The address of a text (IPv4 or IPv6), its family and bytes.
struct IPAddress {
    int family = 0;
    unsigned char bytes[16] = {};
};

std::optional<IPAddress> ipAddress(const std::string& text) {
    IPAddress address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.bytes) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// The host lies in the entry's network ("10.0.0.0/8"), or is its address.
bool inNetwork(const IPAddress& host, std::string_view entry) {
    const std::size_t slash = entry.find('/');
    const std::optional<IPAddress> network = ipAddress(std::string(entry.substr(0, slash)));
    if (!network || network->family != host.family) return false;
    const int size = host.family == AF_INET ? 32 : 128;
    int bits = size;
    if (slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) return false;
        bits = 0;
        for (char c : digits) {
            if (!HTString_isDigit(c)) return false;
            bits = bits * 10 + (c - '0');
        }
        if (bits > size) return false;
    }
    for (int bit = 0; bit < bits; ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if ((host.bytes[bit / 8] & mask) != (network->bytes[bit / 8] & mask)) return false;
    }
    return true;
}

// One no_proxy entry against the host and port.
bool entryNames(std::string_view entry, const std::string& host, int port) {
    // A port given with the entry: only that port. A bare IPv6 address
    // holds colons of its own, and a network its slash before any port.
    std::string_view name = entry;
    int entryPort = 0;
    const bool bareIPv6 = entry.front() != '[' && entry.find(':') != entry.rfind(':');
    if (!bareIPv6) {
        const HostPort split = splitHostPort(entry, 0);
        if (!split.valid) return false;
        entryPort = split.port;
        const std::size_t colon = HTAddress_portColon(entry);
        name = entry.substr(0, colon);
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
    }
    if (entryPort != 0 && entryPort != port) return false;
    if (const std::optional<IPAddress> address = ipAddress(host)) return inNetwork(*address, name);
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) return false;
    const std::string domain = lowered(name);
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

} // namespace

bool HTProxy_bypasses(std::string_view noProxy, std::string_view hostName, int port) {
    const std::string_view all = HTString_trimSpaceTab(noProxy);
    if (all == "*") return true;
    std::string host = lowered(hostName);
    if (!host.empty() && host.back() == '.') host.pop_back();
    std::size_t at = 0;
    while (at < noProxy.size()) {
        const std::size_t end = noProxy.find_first_of(", \t", at);
        const std::string_view entry =
            noProxy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? noProxy.size() : end + 1;
        if (!entry.empty() && entryNames(entry, host, port)) return true;
    }
    return false;
}

HTProxyChoice HTProxy_parse(std::string_view value, HTProxy* proxy, std::string* why) {
    if (HTString_hasControlCharacter(value) || value.find(' ') != std::string_view::npos) {
        *why = "it holds a blank or a control character";
        return HTProxyChoice::Malformed;
    }
    const std::size_t scheme = value.find("://");
    if (scheme != std::string_view::npos) {
        const std::string name = lowered(value.substr(0, scheme));
        if (name != "http") {
            *why = "a proxy of the scheme " + HTString_visible(name) + " is not spoken here";
            return HTProxyChoice::Unsupported;
        }
        value.remove_prefix(scheme + 3);
    }
    // The host part ends at a slash; a login comes before its last "@".
    value = value.substr(0, value.find('/'));
    const std::size_t at = value.rfind('@');
    proxy->authorization.clear();
    if (at != std::string_view::npos) {
        const std::string login = HTAddress_unescape(value.substr(0, at));
        const std::size_t colon = login.find(':');
        const std::string user = login.substr(0, colon);
        const std::string password = colon == std::string::npos ? "" : login.substr(colon + 1);
        if (HTString_hasControlCharacter(user) || HTString_hasControlCharacter(password)) {
            *why = "its login holds a control character";
            return HTProxyChoice::Malformed;
        }
        std::string encoded;
        if (!HTTLS_base64(user + ":" + password, &encoded)) {
            *why = "the TLS library that encodes its login cannot be loaded";
            return HTProxyChoice::Malformed;
        }
        proxy->authorization = "Basic " + encoded;
        value.remove_prefix(at + 1);
    }
    const HostPort split = splitHostPort(value, HTPROXY_DEFAULT_PORT);
    if (split.host.empty() || !split.valid || split.port == 0) {
        *why = "it names no host and port";
        return HTProxyChoice::Malformed;
    }
    const bool ipv6 = split.host.find(':') != std::string::npos;
    proxy->hostText =
        (ipv6 ? "[" + split.host + "]" : split.host) + ":" + std::to_string(split.port);
    return HTProxyChoice::Proxy;
}

HTProxyDecision HTProxy_for(const char* address, HTProxyEnvironment environment) {
    if (!environment) environment = fromProcess;
    HTProxyDecision decision;
    const std::string scheme = lowered(HTAddress_parse(address, "", ADDR_SCHEME));
    if (scheme != "http" && scheme != "https") return decision;

    // The scheme's own variable, then the one for all; http_proxy in lower
    // case alone.
    const char* name = scheme == "http" ? "http_proxy" : "https_proxy";
    const char* value = valueOf(environment, name);
    if (!value && scheme == "https") value = valueOf(environment, name = "HTTPS_PROXY");
    if (!value) value = valueOf(environment, name = "all_proxy");
    if (!value) value = valueOf(environment, name = "ALL_PROXY");
    if (!value) return decision;

    std::string hostText = HTAddress_parse(address, "", ADDR_HOST);
    const std::size_t login = hostText.rfind('@');
    if (login != std::string::npos) hostText.erase(0, login + 1);
    HostPort target = splitHostPort(hostText, scheme == "https" ? HTTPS_PORT : HTTP_PORT);
    if (const std::optional<std::string> ascii = HTConnect_asciiName(target.host))
        target.host = *ascii;
    const char* noProxy = valueOf(environment, "no_proxy");
    if (!noProxy) noProxy = valueOf(environment, "NO_PROXY");
    if (noProxy && HTProxy_bypasses(noProxy, target.host, target.port)) return decision;

    decision.choice = HTProxy_parse(value, &decision.proxy, &decision.why);
    decision.proxy.variable = name;
    return decision;
}

// ---- The tunnel -----------------------------------------------------------

std::string HTProxy_connectRequest(const std::string& origin, const HTProxy& proxy) {
    std::string request = "CONNECT " + origin + " HTTP/1.1\r\nHost: " + origin + "\r\n";
    if (!proxy.authorization.empty())
        request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
    request += "\r\n";
    return request;
}

namespace {

std::unique_ptr<HTTransport> borrowing(int descriptor, const std::string&) {
    return HTTransport_borrowed(descriptor);
}

// Reads the proxy's reply to CONNECT up to its empty line, one byte at a
// time: what follows it is the origin's and stays in the socket for the
// opener. False when the connection fails or ends first, or the reply
// grows past its limit.
bool readReply(HTTransport& transport, std::string& reply, int* error) {
    char byte;
    while (!reply.ends_with("\r\n\r\n") && !reply.ends_with("\n\n")) {
        if (reply.size() >= HTPROXY_REPLY_LIMIT) return false;
        const long got = transport.read(&byte, 1);
        if (got <= 0) {
            *error = got < 0 ? errno : 0;
            return false;
        }
        reply += byte;
    }
    return true;
}

// The status code of "HTTP/1.x NNN reason", or -1.
int statusOf(std::string_view line) {
    if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') return -1;
    int code = 0;
    for (int i = 9; i < 12; ++i) {
        if (!HTString_isDigit(line[i])) return -1;
        code = code * 10 + (line[i] - '0');
    }
    return line.size() == 12 || line[12] == ' ' ? code : -1;
}

} // namespace

HTTunnel HTProxy_tunnel(const HTProxy& proxy, const HTHost& origin, HTTransportOpener opener) {
    HTTunnel tunnel;
    // An origin without a valid name (one with no ASCII form) is a host not
    // found, here as without a proxy: it is not sent to the proxy.
    if (origin.status != HTHostStatus::Found) {
        tunnel.connection.host = origin;
        return tunnel;
    }
    const HTHost proxyHost =
        HTConnect_resolve(proxy.hostText.c_str(), HTPROXY_DEFAULT_PORT, HTPortRule::Taken);
    HTConnect_traceResolution(proxyHost, proxy.hostText.c_str());
    HTConnection toProxy = HTConnect_to(proxyHost, borrowing);
    if (!toProxy.connected()) {
        tunnel.error = toProxy.error;
        tunnel.connection = std::move(toProxy);
        return tunnel;
    }
    const int fd = toProxy.transport->descriptor();
    const std::string target = origin.hostText() + ":" + std::to_string(origin.port);
    HTTrace_write(stdout, "HTProxy: CONNECT %s HTTP/1.1 through %s\n",
                  HTString_visible(target).c_str(), proxy.hostText.c_str());
    const std::string request = HTProxy_connectRequest(target, proxy);
    std::string reply;
    const bool sent = toProxy.transport->write(request.data(), request.size()) >= 0;
    if (!sent) tunnel.error = errno;
    const bool answered = sent && readReply(*toProxy.transport, reply, &tunnel.error);
    const std::string_view line(reply.data(), std::min(reply.find_first_of("\r\n"), reply.size()));
    tunnel.statusLine = HTString_visible(line);
    tunnel.code = answered ? statusOf(line) : -1;
    if (answered) HTTrace_write(stdout, "HTProxy: %s\n", tunnel.statusLine.c_str());
    if (tunnel.code < 200 || tunnel.code > 299) {
        tunnel.status = tunnel.code < 0 ? HTTunnelStatus::Failed : HTTunnelStatus::Refused;
        if (tunnel.code < 0) tunnel.code = 0;
        HTSocket_close(fd);
        // No reply, or none in HTTP: a failure of the protocol, unless a
        // call failed.
        if (tunnel.error == 0)
            tunnel.error = tunnel.status == HTTunnelStatus::Failed ? EPROTO : ECONNREFUSED;
        toProxy.step = HTConnectStep::Connect;
        toProxy.error = tunnel.error;
        toProxy.transport.reset();
        tunnel.connection = std::move(toProxy);
        return tunnel;
    }
    // The opener takes the descriptor: TLS with the origin, say.
    toProxy.transport.reset();
    tunnel.connection.host = origin;
    tunnel.connection.peer = toProxy.peer;
    tunnel.connection.transport = opener(fd, origin.name);
    if (!tunnel.connection.transport) {
        tunnel.connection.step = HTConnectStep::Connect;
        tunnel.connection.error = tunnel.error = errno;
        tunnel.status = HTTunnelStatus::Failed;
        return tunnel;
    }
    tunnel.connection.step = HTConnectStep::Connected;
    tunnel.status = HTTunnelStatus::Open;
    return tunnel;
}
