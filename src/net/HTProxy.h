// Proxies for today's HTTP: which one, if any, a request goes through, read
// from the environment as the usual command-line clients read it, and the
// CONNECT tunnel through one to an https origin.
//
// The variables: http_proxy for http: (lower case only: HTTP_PROXY may be
// set by a web server for the programs it runs), https_proxy or HTTPS_PROXY
// for https:, then all_proxy or ALL_PROXY for either; no_proxy or NO_PROXY
// names the hosts reached directly. An empty variable counts as unset.
// A proxy is "[http://][user[:password]@]host[:port][/]", port 1080 when
// none is given; a user and password become the Proxy-Authorization
// header (Basic), which is sent to the proxy alone and never traced,
// logged or shown. Another scheme (socks5:, https:) is not spoken: the
// request fails rather than go past the proxy the user asked for.
//
// no_proxy is a list of entries separated by commas or blanks: "*" alone
// for every host; a name, with or without a leading dot, for itself and
// every name below it; an address, or a network in CIDR form (10.0.0.0/8,
// fd00::/8), for the addresses in it; any of them with ":port" for that
// port alone. Names are compared without regard to case.
#pragma once

#include "HTConnect.h"

#include <string>
#include <string_view>

// The port of a proxy whose address names none.
constexpr int HTPROXY_DEFAULT_PORT = 1080;
// A proxy's reply to CONNECT (its status line and header lines) longer
// than this fails the tunnel.
constexpr std::size_t HTPROXY_REPLY_LIMIT = 16384;

struct HTProxy {
    std::string hostText;      // "host:port", an IPv6 host in brackets
    std::string authorization; // "Basic ..." or empty: never to be shown
    std::string variable;      // the variable it came from, for messages
};

enum class HTProxyChoice {
    Direct,      // no proxy for this request
    Proxy,       // through *proxy
    Unsupported, // the variable names a proxy of a scheme not spoken here
    Malformed,   // the variable is no proxy address
};

struct HTProxyDecision {
    HTProxyChoice choice = HTProxyChoice::Direct;
    HTProxy proxy;
    std::string why; // for Unsupported and Malformed: one line, without the value
};

// Looks up a variable: std::getenv, or a table in a test.
using HTProxyEnvironment = const char* (*)(const char* name);

// The proxy for a request of an http: or https: address (the scheme, host
// and port taken from it), from the environment; any other scheme goes
// direct.
HTProxyDecision HTProxy_for(const char* address, HTProxyEnvironment environment = nullptr);

// A proxy variable's value taken apart; false, with *why, when it is none.
HTProxyChoice HTProxy_parse(std::string_view value, HTProxy* proxy, std::string* why);

// True when a no_proxy value names the host (in ASCII form, an IPv6
// address without brackets) at the port.
bool HTProxy_bypasses(std::string_view noProxy, std::string_view host, int port);

// ---- The tunnel -----------------------------------------------------------

enum class HTTunnelStatus {
    Open,    // the proxy answered 2xx: the connection now reaches the origin
    Refused, // the proxy answered with another status
    Failed,  // no connection to the proxy, no reply, or a reply not HTTP or too long
};

struct HTTunnel {
    HTTunnelStatus status = HTTunnelStatus::Failed;
    int code = 0;           // the proxy's status code, when it answered
    std::string statusLine; // its status line, control bytes marked
    int error = 0; // errno of a failed call; else EPROTO for a reply not HTTP, ECONNREFUSED
                   // for a refusal
    HTConnection connection; // when Open: the opener's transport over the tunnel
};

// The bytes of a CONNECT request for origin ("host:port") through the proxy.
std::string HTProxy_connectRequest(const std::string& origin, const HTProxy& proxy);

// Connects to the proxy, asks it for a tunnel to the origin host at its
// port (an origin HTConnect_name gives: the proxy looks its name up), and, when the proxy answers
// 2xx, hands the connection to the opener with the origin's name (so that a TLS opener checks the
// origin's certificate, not the proxy's). Nothing but the CONNECT request is sent before the tunnel
// is open. With tracing on, the request line and the proxy's status line are traced ("HTProxy:
// ..."), never the authorization.
HTTunnel HTProxy_tunnel(const HTProxy& proxy, const HTHost& origin, HTTransportOpener opener);
