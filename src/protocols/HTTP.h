// HTTP client: one request line, "GET " target CRLF, to the document's host
// (or to a gateway, which receives the whole address); the reply is read to
// the end of the connection as HTML.
#pragma once

#include "HTLoad.h"
#include "HTTransport.h"

#include <cerrno>

struct HTParentAnchor;

// The result for an address whose request target holds a control character
// (a byte below 32, such as CR or LF): it is refused before connecting, since
// sending it would add lines of the document's choosing to the request.
constexpr int HTTP_REFUSED_ADDRESS = -EINVAL;

// Done when the document has been read into the anchor's text object;
// Partial when it has been read as far as it came, the connection being cut
// short (reset, failed, or silent for the time limit after data); or a
// failure: no address, an empty address, the host not found, a refused
// address (EINVAL), or the errno of connecting, sending, or a server that
// took the request and sent nothing within the time limit (ETIMEDOUT).
// defaultPort is used when the host part (of the gateway, when one is
// given) names none.
HTLoadResult HTTP_open(const char* address, const char* gateway, HTParentAnchor* anchor,
                       int defaultPort);
// The same conversation over another kind of transport, made by `opener`
// over the connected socket before the request is sent.
HTLoadResult HTTP_openOver(const char* address, const char* gateway, HTParentAnchor* anchor,
                           int defaultPort, HTTransportOpener opener);
