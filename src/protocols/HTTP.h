// HTTP client: one request line, "GET " target CRLF, to the document's host
// (or to a gateway, which receives the whole address); the reply is read to
// the end of the connection as HTML.
#pragma once

struct HTParentAnchor;

// LOAD_DONE when the document has been read into the anchor's text object,
// or a negative value.
int HTTP_open(const char* address, const char* gateway, HTParentAnchor* anchor);
