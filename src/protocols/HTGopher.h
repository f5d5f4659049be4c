// Gopher client: fetches one item from a Gopher server with a one-line
// request (the item's selector) and makes a document of the reply: a menu
// becomes a list of linked items, a searchable index first a page of its
// own, and every other item a plain-text or HTML document.
#pragma once

#include "HTLoad.h"
#include "HTReader.h"

#include <cerrno>
#include <string_view>

struct HTParentAnchor;

// The characters a selector keeps as they are when it is written into an
// address; every other byte is written as "%" and two lower-case hex digits.
constexpr std::string_view GOPHER_SAFE_CHARACTERS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./-_$";

// Item types beyond the first menus': an information line (menu titles and
// text) and an error line are shown as text, not as references; an HTML
// item is read as HTML, or, when its selector begins with GOPHER_URL_PREFIX,
// links to the address that follows the prefix.
constexpr char GOPHER_INFO = 'i';
constexpr char GOPHER_ERROR = '3';
constexpr char GOPHER_HTML = 'h';
constexpr std::string_view GOPHER_URL_PREFIX = "URL:";

// A menu line is gathered in this many bytes: its first GOPHER_LINE_SIZE - 1
// characters are kept and the rest of the line is dropped.
constexpr int GOPHER_LINE_SIZE = 1024;
// An item's address is composed in this many bytes, its terminator included;
// an item whose address would not fit is shown as text without a link.
constexpr int GOPHER_ADDRESS_SIZE = 1024;
// The result for an address whose request would hold a carriage return or a
// line feed: it is refused before connecting, since sending it would let the
// page that named it add requests of its own choosing.
constexpr int GOPHER_REFUSED_ADDRESS = -EINVAL;

// Done when the document has been built into the anchor's text object;
// Partial when it has been built from what came before the connection was
// cut short (reset, failed, or silent for the time limit after data); a
// failure for no address, an empty address, a host not found, a refused
// address (GOPHER_REFUSED_ADDRESS), the errno of connecting or sending, or
// ETIMEDOUT when the server took the request and sent nothing within the
// time limit. Mode 2 shows every reply as plain text, menus included (a
// searchable-index page stays one). defaultPort is used when the host part
// names none.
HTLoadResult HTGopher_load(const char* address, HTParentAnchor* anchor, int mode, int defaultPort);

// ---- Inner operations, open to the tests and the fuzz target --------------

// The value HTGopher_readCharacter gives at the end of the data.
constexpr int GOPHER_END = HTREADER_END;

// Makes the descriptor the connection that the menu is read from, with an
// empty input buffer.
void HTGopher_setInput(int descriptor);
// The next byte of the reply (0 to 255), carriage returns passed over, or
// GOPHER_END at the end of the data or after a read error.
int HTGopher_readCharacter();
// True when the input ended because a read ran out of time before any byte
// of the reply arrived.
bool HTGopher_timedOutBeforeData();
// Reads the menu reply and writes it as the anchor's document; when the
// server never answers (HTGopher_timedOutBeforeData), no document is made.
void HTGopher_parseMenu(const char* address, HTParentAnchor* anchor);
// Writes the page of a searchable index, without any connection.
void HTGopher_showIndex(const char* address, HTParentAnchor* anchor);
