// Format dispatch: turns an open descriptor into the text object of a
// document. HTML goes through the SGML parser with the HTML document type;
// every other format code becomes plain text in the style "Example". The
// descriptor is read to its end in blocks and never closed here. A document
// whose charset is named (by the transport, else for HTML by a META element
// near its beginning) reaches the parser converted to UTF-8.
#pragma once

#include "HTLoad.h"
#include "HTReader.h"

#include <cerrno>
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
// Builds the anchor's HTML document again from the source its text object
// kept, without showing any of it (the caller shows the page it wants):
// the page after a form's control changed. FALSE when no source is kept.
int HTFormat_rebuild(HTParentAnchor* anchor);
// ---- Documents that are not text ------------------------------------------
// A document whose type is not text is never shown as bytes. Interactively
// it is read whole into a temporary file and handed to the handler the
// browser sets, which asks the user what to do with it; otherwise (no
// handler) the load fails with one line naming the type.

// What the handler is given: the document's anchor and type, its bytes in
// a temporary file (the descriptor, read from its start; the handler does
// not close it) and their count, and whether they are the whole document
// (false when the transfer was cut short or passed the document limit,
// max_document).
struct HTForeignDocument {
    HTParentAnchor* anchor = nullptr;
    std::string mediaType;
    int descriptor = -1;
    long long size = 0;
    bool whole = true;
};
// Done when the handler made a document of it (shown as the anchor's text);
// NoData when the user saved it, handed it to a program or left it.
using HTForeignHandler = HTLoadResult (*)(const HTForeignDocument& document);
void HTFormat_setForeignHandler(HTForeignHandler handler);
// Whether a handler is set: a client may refuse a document that is not text
// before it reads any of it when there is none.
bool HTFormat_takesForeign();
// The failure of a load of a document that is not text when no handler is
// set: one line on standard error naming its type; Refused, with the error
// HTFORMAT_REFUSED_TYPE.
constexpr int HTFORMAT_REFUSED_TYPE = EMEDIUMTYPE;
HTLoadResult HTFormat_refuseForeign(const std::string& mediaType);
// Reads the input set by HTFormat_setInput (what it holds already first)
// to its end as a document of the type, for the handler; without one, its
// refusal.
HTLoadResult HTFormat_takeForeign(const char* mediaType, HTParentAnchor* anchor);
// The same over a client's transport (which stays open).
HTLoadResult HTFormat_takeForeignTransport(const char* mediaType, HTParentAnchor* anchor,
                                           HTTransport& transport);
// The first block of the input set by HTFormat_setInput is read (and kept
// for what reads the input next): true when it holds a NUL byte, which no
// text has.
bool HTFormat_inputHoldsNul();
// HTFormat_parse of the input already set, what it holds first.
void HTFormat_parseInput(int format, HTParentAnchor* anchor, const char* charset = nullptr);

// Parses HTML from a caller's source of characters (EOF at the end), in the
// charset a META within its first HTFORMAT_PRESCAN_BYTES names, as a
// document without a charset from its transport is parsed.
int HTML_parseFrom(HTParentAnchor* anchor, const std::function<int()>& source);
