// Format dispatch: turns an open descriptor into the text object of a
// document. HTML goes through the SGML parser with the HTML document type;
// every other format code becomes plain text in the style "Example". The
// descriptor is read to its end in blocks and never closed here.
#pragma once

#include "HTReader.h"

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
// Builds the anchor's HTML document again from the source its text object
// kept, without showing any of it (the caller shows the page it wants):
// the page after a form's control changed. FALSE when no source is kept.
int HTFormat_rebuild(HTParentAnchor* anchor);
// Parses HTML from a caller's source of characters (EOF at the end).
int HTML_parseFrom(HTParentAnchor* anchor, const std::function<int()>& source);
