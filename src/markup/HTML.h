// The HTML document type: the tags, attributes and entities of a small early
// HTML for the SGML parser, and the handlers that turn its elements into a
// text object, the document anchor's title, searchability and child anchors.
// Paragraph styles come from the default style sheet and change lazily, so
// that blank space between tags makes no empty paragraph in the wrong style.
#pragma once

#include "SGML.h"

struct HTParentAnchor;
struct HTStyle;
struct HText;

extern SGMLDocType HTML_docType;

// The parent anchor whose document is parsed next; set before SGML_open.
void HTML_setAnchor(HTParentAnchor* anchor);
// How the bytes of the document parsed next are to be read (a CHARSET_
// value of HTCharset.h, as the transport named it); set with the anchor.
void HTML_setCharset(int charset);
// Requests a paragraph style (null asks for nothing new).
void HTML_changeStyle(HTStyle* style);
// Gives a pending style request to the text object.
void HTML_flushStyle();
// Finds the element styles in the default style sheet; run once per program.
void HTML_lookupStyles();

// Literal text (XMP, LISTING, PLAINTEXT and plain-text documents) into a
// text object: a carriage return directly before a line feed is dropped, so
// CR LF line ends read as line feeds; any other CR goes in as it is (and is
// shown as a control). A CR at the end of the characters waits for the next
// call; HTML_endLiteral passes a waiting one on. A null text takes nothing.
void HTML_putLiteral(HText* text, const char* s, long n);
void HTML_endLiteral(HText* text);
