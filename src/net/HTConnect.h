// The one way a client goes from a host text to a connected transport.
//
// A host text is "host" or "host:port" (or, for a client whose port is
// fixed, the host alone, a colon being part of the name). It is taken apart
// once, here:
//   - an IPv6 literal is written in brackets, "[2001:db8::1]" or
//     "[2001:db8::1]:port" (the colons inside are its own), and is the
//     address without any lookup; brackets around anything else, or text
//     after them other than a port, name no host;
//   - a port is decimal digits after the first colon, read up to the first
//     character that is not one; no digits there (nothing, or letters)
//     leave the default port; a number above 65535 refuses the whole text,
//     which would otherwise reach some other port;
//   - the host is a dotted number only when the whole of it reads as one:
//     one to four parts of decimal digits between single dots. A dotted
//     number is valid when it has at most four parts, each at most 255, and
//     is then the address without any lookup (a short form fills the
//     missing bytes with zeros before its last part, so 127.1 is
//     127.0.0.1); an invalid one (999.1.1.1, 1.2.3.4.5) is a host that
//     cannot be found. Anything else, a name that begins with a digit
//     (9site.test) included, is looked up by name; an empty one is not
//     found without a lookup;
//   - a name holding bytes beyond ASCII (or "%" escapes of them) is the
//     UTF-8 of an international name: it is looked up, checked against a
//     certificate and sent to the server in its ASCII form ("xn--" labels,
//     IDNA 2008), and a name that has no such form is not found;
//   - a lookup asks for the addresses of both families, IPv4 and IPv6;
//   - a text longer than HTCONNECT_HOST_TEXT_LIMIT is refused, never cut.
// Then each address of the host is tried in turn, a stream socket of its
// family made and connected, until one connects; all of them together
// within the network time limit (the socket services give every wait one),
// an address with others after it given at most half of what is left, so
// that one that never answers leaves time for the next. The connected
// descriptor is handed to a transport opener: the plain one, or a layer
// over it that is set up before the client sends a byte.
//
// Nothing is traced here except by HTConnect_traceResolution, the lines of
// the network utilities that the HTTP, Gopher and news clients show, and
// the line of an address that failed with another after it; a client with
// lines of its own writes them from the result.
#pragma once

#include "HTSocket.h"
#include "HTTransport.h"

#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The host text is handled in a work buffer of this size, NUL included: no
// host name is longer than 253 characters.
constexpr std::size_t HTCONNECT_HOST_TEXT_LIMIT = 256;

// Whether a colon in the host text brings a port, or is part of the name.
enum class HTPortRule { Taken, PartOfName };

enum class HTHostStatus {
    Found,        // address filled in
    TooLong,      // the text does not fit the work buffer
    PortTooLarge, // the port is above 65535
    NotFound,     // an invalid dotted number, or a name the lookup does not know
};

struct HTHost {
    HTHostStatus status = HTHostStatus::NotFound;
    // The host without its port: an IPv6 literal without its brackets, an
    // international name in its ASCII form.
    std::string name;
    bool dotted = false; // the name reads as a dotted number (never looked up)
    bool ipv6 = false;   // an IPv6 literal in brackets (never looked up)
    int port = 0;        // the text's port, or the default
    // When Found: every address to try, in order, each with the port.
    std::vector<HTSocketAddress> addresses;

    // Another port for every address.
    void setPort(int newPort);
    // The name as a Host line or a "host:port" names it: an IPv6 literal in
    // its brackets again.
    std::string hostText() const;
};

// Takes the host text apart and finds its address; defaultPort is used when
// the text gives none.
HTHost HTConnect_resolve(const char* hostText, int defaultPort, HTPortRule rule);

// The ASCII form of a host name for the lookup, the server and the
// certificate, its "%" escapes undone first: an ASCII name as it is, one
// holding UTF-8 beyond ASCII in its IDNA 2008 form (lower case, "xn--"
// labels), or nothing when it is no valid UTF-8 or no valid international
// name.
std::optional<std::string> HTConnect_asciiName(std::string_view name);

// The text of an address: dotted for IPv4 ("10.1.2.3"), the usual short
// form for IPv6 ("2001:db8::1").
std::string HTConnect_addressText(const HTSocketAddress& address);

// The host text taken apart as HTConnect_resolve takes it, without any
// lookup: a name is Found with no addresses (the host of a request sent
// through a proxy, which looks the name up itself); a literal has its one.
HTHost HTConnect_name(const char* hostText, int defaultPort);

// With tracing on, the network utilities' lines for a resolution, to
// standard output: "TCP: Parsed address as port %d, IP address %s\n" when
// found (its first address; "IPv6 address" for one of that family), "HTTPAccess: Can't find
// internet node name `%s'.\n" when not, and the lines for a text too long or a port too large.
void HTConnect_traceResolution(const HTHost& host, const char* hostText);

// How far a connection got.
enum class HTConnectStep { Connected, Host, Socket, Connect };

struct HTConnection {
    HTConnectStep step = HTConnectStep::Host;
    int error = 0; // errno of the failed socket or connect call (the last address's)
    HTHost host;
    HTSocketAddress peer;                   // the address connected to, when Connected
    std::unique_ptr<HTTransport> transport; // set when Connected

    bool connected() const { return step == HTConnectStep::Connected; }
    // The name of the call that failed: "socket" or "connect".
    const char* failedCall() const;
    // The one report of why a connection failed: errno restored to the
    // failed call's, then the network utilities' report for callName (its
    // trace line, and minus errno as the result).
    int reportError(const char* callName) const;
};

// Connects to a host already found (status Found), trying its addresses in
// turn, the descriptor handed to the opener. With tracing on, a failed
// address that has another after it is traced ("TCP: No connection to %s
// (%s), trying %s\n").
HTConnection HTConnect_to(const HTHost& host, HTTransportOpener opener = HTTransport_plain);
// Resolves the host text (its lines traced by HTConnect_traceResolution),
// then connects when the host was found.
HTConnection HTConnect_open(const char* hostText, int defaultPort,
                            HTTransportOpener opener = HTTransport_plain);
