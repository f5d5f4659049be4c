// HTTP client: one request line, "GET " target CRLF, to the document's host
// (or to a gateway, which receives the whole address); the reply is read to
// the end of the connection as HTML.
#pragma once

#include <cerrno>

struct HTParentAnchor;

// Port used when the host part names none.
constexpr int HTTP_DEFAULT_PORT = 2784;

// The result for an address whose request target holds a control character
// (a byte below 32, such as CR or LF): it is refused before connecting, since
// sending it would add lines of the document's choosing to the request.
constexpr int HTTP_REFUSED_ADDRESS = -EINVAL;

// LOAD_DONE when the document has been read into the anchor's text object,
// or a negative value: -3 no address, -2 an empty address, -1 host not found,
// HTTP_REFUSED_ADDRESS, or minus errno when connecting or sending failed.
int HTTP_open(const char* address, const char* gateway, HTParentAnchor* anchor);
