// Format dispatch: turns an open descriptor into the text object of a
// document. HTML goes through the SGML parser with the HTML document type;
// every other format code becomes plain text in the style "Example". The
// descriptor is read to its end in blocks and never closed here. A document
// whose charset is named (by the transport, else for HTML by a META element
// near its beginning) reaches the parser converted to UTF-8.
#pragma once

#include "HTReader.h"

#include <functional>
#include <string>

struct HTEncoding;
struct HTParentAnchor;

constexpr int FORMAT_PLAINTEXT = 1;
constexpr int FORMAT_RTF = 3;
constexpr int FORMAT_HTML = 4;
// Bytes asked for by one read: a memory page, and what a pipe or socket
// usually holds at once.
constexpr int READ_BLOCK_SIZE = static_cast<int>(HTREADER_BLOCK_SIZE);

void HTFormat_setInput(int descriptor);
// The next byte (0-255), or EOF at the end of the input or after a read error.
int HTFormat_getCharacter();
// `charset` is the charset label the transport named for the document (the
// charset parameter of an HTTP Content-Type, say), or null. The document is
// read in the encoding the label names (HTCharset_encodingOf); without one
// that iconv converts, an HTML document in the one a META element within
// its first HTFORMAT_PRESCAN_BYTES names. Either way its bytes are
// converted to UTF-8 before they are parsed, and laid out as UTF-8 (by
// columns in a UTF-8 locale, byte by byte in any other), references
// included. A document that names no charset is read as it comes: in a
// UTF-8 locale as UTF-8 where the bytes are valid and as ISO-8859-1 where
// they are not (HTCharset.h).
void HTFormat_parse(int format, HTParentAnchor* anchor, int descriptor,
                    const char* charset = nullptr);
// The same over a client's transport (which stays open), in the charset the
// transport named (its Content-Type's parameter; null or empty when it
// named none); how the reading ended.
HTTransferEnd HTFormat_parseTransport(int format, HTParentAnchor* anchor, HTTransport& transport,
                                      const char* charset = nullptr);
// The bytes at the beginning of an HTML document searched for a META
// element that names its charset, as browsers search them; the document is
// laid out only once they have come (or the input has ended).
constexpr long HTFORMAT_PRESCAN_BYTES = 1024;
// The encoding that a META element among the n bytes at s names: by its
// charset attribute, or by the charset in its content when its http-equiv is
// Content-Type. Comments and the attributes of other tags are passed over,
// so that neither names one. Null when no META names an encoding browsers
// know, or when the bytes end inside markup that might. One that names
// UTF-16 names UTF-8, as the META was read as ASCII.
const HTEncoding* HTFormat_prescanCharset(const char* s, long n);
// The charset named for the document being parsed, "" when none was.
const std::string& HTFormat_charset();
// How the last input ended: the data's end, the time limit or a read
// error, and the bytes that came before.
HTTransferEnd HTFormat_transfer();
// True when the last input ended because a read ran out of time before any
// byte arrived: a peer that never answered, which is a failed load rather
// than an empty document. Its text object shows nothing.
bool HTFormat_timedOutBeforeData();
// Parses HTML from a caller's source of characters (EOF at the end), in the
// charset a META within its first HTFORMAT_PRESCAN_BYTES names, as a
// document without a charset from its transport is parsed.
int HTML_parseFrom(HTParentAnchor* anchor, const std::function<int()>& source);
