// The HTML document type: the tags, attributes and entities of a small early
// HTML for the SGML parser, and the handlers that turn its elements into a
// text object, the document anchor's title, searchability and child anchors.
// Paragraph styles come from the default style sheet and change lazily, so
// that blank space between tags makes no empty paragraph in the wrong style.
// Beside that early dialect, which is read exactly as it always was, the
// tables hold the text elements and character references of later HTML:
// line and block breaks, preformatted text, tables laid out as grids, image
// descriptions, frames and refreshes as references, superscripts and
// quotations, and content that is never shown (scripts, style rules). Every
// element's ID is a target, and the references in attribute values are read;
// a document of later HTML has its lists numbered and nested.
#pragma once

#include "SGML.h"

#include <cstddef>
#include <string_view>

struct HTParentAnchor;
struct HTStyle;
struct HText;

extern SGMLDocType HTML_docType;

// The parent anchor whose document is parsed next; set before SGML_open.
void HTML_setAnchor(HTParentAnchor* anchor);
// How the bytes of the document parsed next are to be read (a CHARSET_
// value of HTCharset.h: CHARSET_UTF8 for a document whose named charset the
// format dispatch converts to UTF-8); set with the anchor.
void HTML_setCharset(int charset);
// The encoding the document parsed next was written in, when its charset
// was named (null otherwise); set with the charset. Its forms are sent in
// it, and a document converted from another encoding than UTF-8 has its
// character references written in UTF-8 too, so that it never mixes two
// encodings; a UTF-8 page's references are written as they always were.
struct HTEncoding;
void HTML_setEncoding(const HTEncoding* encoding);
// Requests a paragraph style (null asks for nothing new).
void HTML_changeStyle(HTStyle* style);
// Gives a pending style request to the text object.
void HTML_flushStyle();
// The text object of the document being parsed (null when none), and
// characters written into it as content, blanks and line ends as content's.
HText* HTML_currentText();
void HTML_putContent(const char* s, long n);
// A reference's run in the text, opened before its characters (with the
// style and breaks waiting given first) and closed after them, where the
// text shows them: in a table, in its cell.
struct HTChildAnchor;
void HTML_openReference(HTChildAnchor* child);
void HTML_closeReference();
// Finds the element styles in the default style sheet; run once per program.
void HTML_lookupStyles();
// The largest code point; a numeric reference beyond it names no character.
constexpr long HTML_LAST_CODE_POINT = 0x10FFFF;
// Bytes of the longest text a character reference gives (UTF-8).
constexpr std::size_t HTML_MAX_CHARACTER_BYTES = 4;

// The code point of a numeric character reference, from what follows its
// "&#": decimal digits, or "x" (or "X") and hexadecimal digits. A number
// beyond HTML_LAST_CODE_POINT, however many digits it has, gives
// HTML_LAST_CODE_POINT + 1; anything else gives -1 (not a reference).
long HTML_referencedCode(std::string_view digits);
// Writes the bytes that show a character into out and returns how many:
// in UTF-8 when utf8, otherwise its ISO-8859-1 byte. A control character
// (C0, DEL and C1, but tab and line feed), a code point that is no character
// (0, surrogates, noncharacters, beyond HTML_LAST_CODE_POINT) and, outside
// UTF-8, one ISO-8859-1 lacks are the mark "?".
std::size_t HTML_encodeCharacter(long code, bool utf8, char out[HTML_MAX_CHARACTER_BYTES]);
// Whether character references are written in UTF-8: on = 1 or 0 for tests;
// -1 (the default) follows the locale's character set. Read by each
// document as it starts.
void HTML_useUtf8(int on);

// Literal text (XMP, LISTING, PLAINTEXT and plain-text documents) into a
// text object: a carriage return directly before a line feed is dropped, so
// CR LF line ends read as line feeds; any other CR goes in as it is (and is
// shown as a control). A CR at the end of the characters waits for the next
// call; HTML_endLiteral passes a waiting one on. A null text takes nothing.
void HTML_putLiteral(HText* text, const char* s, long n);
void HTML_endLiteral(HText* text);
