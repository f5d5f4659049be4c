// Format dispatch: turns an open descriptor into the text object of a
// document. HTML goes through the SGML parser with the HTML document type;
// every other format code becomes plain text in the style "Example". The
// descriptor is read to its end in blocks and never closed here.
#pragma once

#include "HTLoad.h"
#include "HTReader.h"

#include <cerrno>
#include <functional>
#include <string>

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
// `charset` is the charset the transport named for the document (the
// charset parameter of an HTTP Content-Type, say), or null: in a UTF-8
// locale ISO-8859-1 and UTF-8 are read as named, and the bytes of a
// document without one (or with another) are read as UTF-8 where they are
// valid and as ISO-8859-1 where they are not (HTCharset.h).
void HTFormat_parse(int format, HTParentAnchor* anchor, int descriptor,
                    const char* charset = nullptr);
// The same over a client's transport (which stays open), in the charset the
// transport named (its Content-Type's parameter; null or empty when it
// named none); how the reading ended.
HTTransferEnd HTFormat_parseTransport(int format, HTParentAnchor* anchor, HTTransport& transport,
                                      const char* charset = nullptr);
// The charset named for the document being parsed, "" when none was.
const std::string& HTFormat_charset();
// How the last input ended: the data's end, the time limit or a read
// error, and the bytes that came before.
HTTransferEnd HTFormat_transfer();
// True when the last input ended because a read ran out of time before any
// byte arrived: a peer that never answered, which is a failed load rather
// than an empty document. Its text object shows nothing.
bool HTFormat_timedOutBeforeData();
// ---- Documents that are not text ------------------------------------------
// A document whose type is not text is never shown as bytes. Interactively
// it is read whole into a temporary file and handed to the handler the
// browser sets, which asks the user what to do with it; otherwise (no
// handler) the load fails with one line naming the type.

// What the handler is given: the document's anchor and type, its bytes in
// a temporary file (the descriptor, read from its start; the handler does
// not close it) and their count, and whether they are the whole document
// (false when the transfer was cut short or passed HTEXT_SOURCE_LIMIT).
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

// Parses HTML from a caller's source of characters (EOF at the end).
int HTML_parseFrom(HTParentAnchor* anchor, const std::function<int()>& source);
