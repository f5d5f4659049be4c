// The one way a client goes from a host text to a connected transport.
//
// A host text is "host" or "host:port" (or, for a client whose port is
// fixed, the host alone, a colon being part of the name). It is taken apart
// once, here:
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
//   - a text longer than HTCONNECT_HOST_TEXT_LIMIT is refused, never cut.
// Then a stream socket is made and connected within the network time limit
// (the socket services give every wait one), and the connected descriptor
// is handed to a transport opener: the plain one, or a layer over it that
// is set up before the client sends a byte.
//
// Nothing is traced here except by HTConnect_traceResolution, the lines of
// the network utilities that the HTTP, Gopher and news clients show; a
// client with lines of its own writes them from the result.
#pragma once

#include "HTTransport.h"

#include <memory>
#include <netinet/in.h>
#include <string>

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
    std::string name;      // the host without its port
    bool dotted = false;   // the name reads as a dotted number (never looked up)
    sockaddr_in address{}; // internet family and port always; the address when Found
};

// Takes the host text apart and finds its address; defaultPort is used when
// the text gives none.
HTHost HTConnect_resolve(const char* hostText, int defaultPort, HTPortRule rule);

// With tracing on, the network utilities' lines for a resolution, to
// standard output: "TCP: Parsed address as port %d, IP address %s\n" when
// found, "HTTPAccess: Can't find internet node name `%s'.\n" when not, and
// the lines for a text too long or a port too large.
void HTConnect_traceResolution(const HTHost& host, const char* hostText);

// How far a connection got.
enum class HTConnectStep { Connected, Host, Socket, Connect };

struct HTConnection {
    HTConnectStep step = HTConnectStep::Host;
    int error = 0; // errno of the failed socket or connect call
    HTHost host;
    std::unique_ptr<HTTransport> transport; // set when Connected

    bool connected() const { return step == HTConnectStep::Connected; }
    // The name of the call that failed: "socket" or "connect".
    const char* failedCall() const;
    // The one report of why a connection failed: errno restored to the
    // failed call's, then the network utilities' report for callName (its
    // trace line, and minus errno as the result).
    int reportError(const char* callName) const;
};

// Connects to a host already found (status Found), the descriptor handed to
// the opener.
HTConnection HTConnect_to(const HTHost& host, HTTransportOpener opener = HTTransport_plain);
// Resolves the host text (its lines traced by HTConnect_traceResolution),
// then connects when the host was found.
HTConnection HTConnect_open(const char* hostText, int defaultPort,
                            HTTransportOpener opener = HTTransport_plain);
