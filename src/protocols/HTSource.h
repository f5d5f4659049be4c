// The source of a document as a document of its own: the address
// "view-source:" followed by a document's address shows, as plain text,
// the bytes that document was read from, as long as its text object (which
// keeps them) is in memory.
#pragma once

#include "HTLoad.h"

#include <string>

struct HTParentAnchor;

constexpr const char* HTSOURCE_PREFIX = "view-source:";

// The address that shows the source of the document at `address`.
std::string HTSource_addressOf(const char* address);
// Done when the source is shown as the anchor's document (plain text, its
// title "Source of " and the document's title or address); a failure
// (Refused), with one line on standard error saying why, when the document
// is not in memory or was not read from a stream.
HTLoadResult HTSource_load(const char* address, HTParentAnchor* anchor);
