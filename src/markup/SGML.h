// A small table-driven SGML parser, fed one character at a time. It knows
// nothing of any particular document type: the tags, their attributes, which
// elements hold literal text, the entities and the handlers that receive
// element starts, content and ends all come from an SGMLDocType record.
// It keeps a stack of open elements and repairs end tags that do not match
// the innermost one; markup it does not know is skipped up to its `>`, and a
// comment ("<!--") up to its "-->".
// All parser state is static: one document at a time, never re-entered.
#pragma once

#include "HTString.h"

#include <cstddef>
#include <string>

struct SGMLTag;
struct SGMLElement;

using SGMLStartHandler = void (*)(SGMLTag* tag, SGMLElement* enclosing);
using SGMLCharacterHandler = void (*)(char c);
using SGMLEndHandler = void (*)(SGMLTag* tag, SGMLElement* enclosing);
// Takes a run of n content characters at once; it must do exactly what the
// element's character handler would do with each of them in turn.
using SGMLTextHandler = void (*)(const char* s, long n);

struct SGMLAttribute {
    const char* name = nullptr; // null ends a tag's attribute array
    bool present = false;       // named on the most recent start tag of its element
    HTStringVar value;          // read it only while present is true
};

// What ends an element's literal content: its own end tag written exactly
// ("</XMP>"), or, for the literal elements of later HTML (SCRIPT, STYLE), an
// end tag whose name is followed by a blank or "/" and anything up to the
// next ">" ("</script >"), as browsers take it.
constexpr short SGML_LITERAL = 1;
constexpr short SGML_LITERAL_LOOSE_END = 2;

struct SGMLTag {
    const char* name = nullptr; // null ends the tag array
    SGMLAttribute* attributes = nullptr;
    void* style = nullptr; // the document type's own data; never touched here
    short literal = 0;     // content is literal text ended only by the own end tag,
                           // SGML_LITERAL or SGML_LITERAL_LOOSE_END
    SGMLStartHandler start = nullptr;
    SGMLCharacterHandler character = nullptr;
    SGMLEndHandler end = nullptr; // null: an empty element, never pushed
    // Optional: with a character handler, receives the runs of content
    // characters that SGML_feedBlock finds (see SGMLTextHandler).
    SGMLTextHandler text = nullptr;
    // Optional, for an empty element (no end handler): takes the element's
    // end tag, which is then no fault. Without it the end tag is reported as
    // illegal.
    SGMLEndHandler endOfEmpty = nullptr;
};

struct SGMLEntity {
    const char* name = nullptr; // null ends the entity array
    const char* value = nullptr;
};

// Optional: the text of a character reference, given the characters of
// its name after the "#" ("233" of "&#233;"); null when they do not make
// one, and the reference then vanishes as an unknown entity does.
using SGMLReferenceHandler = const char* (*)(const char* digits, std::size_t length);

// Optional: the text of a named entity that the entities array lacks,
// given its name; null when there is none.
using SGMLNamedHandler = const char* (*)(const char* name, std::size_t length);

// Optional: rewrites an attribute's value as it is stored, before any
// handler reads it (a document type reads the references in values so).
using SGMLValueHandler = void (*)(const SGMLAttribute& attribute, std::string& value);

// Optional: told of each markup declaration ("<!DOCTYPE html>") with its
// name as written ("DOCTYPE"; empty for "<![if ...]>" and the like). A
// comment is no declaration.
using SGMLDeclarationHandler = void (*)(const char* name, std::size_t length);

struct SGMLDocType {
    SGMLTag* tags = nullptr;
    SGMLTag* root = nullptr; // opened by SGML_open, closed by SGML_close
    SGMLEntity* entities = nullptr;
    // Without it, a "#" ends an entity name as any other character does.
    SGMLReferenceHandler reference = nullptr;
    SGMLNamedHandler named = nullptr;
    SGMLValueHandler value = nullptr;
    SGMLDeclarationHandler declaration = nullptr;
    // Optional: attributes that every element takes besides its own (HTML's
    // ID), looked up after the tag's own; ending with a record whose name
    // is null.
    SGMLAttribute* common = nullptr;
    // Optional: the record a start tag of a name the tags lack is read
    // with, its attributes and the common ones read; of such a tag only
    // `started` is told, and nothing is pushed. Without it such a tag is
    // skipped to its ">".
    SGMLTag* other = nullptr;
    // Optional: told of every start tag once its element has started (with
    // `other` for a tag of a name the tags lack), with the element around it.
    SGMLStartHandler started = nullptr;
};

struct SGMLElement {
    SGMLElement* next = nullptr; // the enclosing element; null for the bottom
    SGMLTag* tag = nullptr;
};

// The states of the parser, in the order of their codes.
enum SGMLState : short {
    SGML_IN_TEXT = 0,
    SGML_IN_LITERAL = 1,
    SGML_IN_TAG_NAME = 2,
    SGML_AFTER_TAG_NAME = 3,
    SGML_IN_ATTR_NAME = 4,
    SGML_AFTER_ATTR_NAME = 5,
    SGML_AFTER_EQUALS = 6,
    SGML_IN_VALUE = 7,
    SGML_IN_QUOTED_VALUE = 8,
    SGML_IN_END_TAG = 9,
    SGML_IN_ENTITY = 10,
    SGML_SKIPPING = 11,
    SGML_AFTER_END_TAG_NAME = 12, // blanks after an end tag's name, before its ">"
    SGML_IN_DECLARATION = 13,     // after "<!": a declaration's name, or "--"
    SGML_IN_COMMENT = 14,         // after "<!--", up to "-->"
};

// Characters of one gathered tag name, attribute name, value or entity name
// that are kept: the largest 16-bit count, the bound such a string always
// had; see SGML.cpp.
constexpr long SGML_MAX_STRING = 32767;

// Elements open at once, the document's own among them: far deeper than any
// real page nests, and a bound on the stack of a document that never closes
// what it opens. See SGML_startElement for what happens past it.
constexpr std::size_t SGML_MAX_DEPTH = 10000;

void SGML_open(const SGMLDocType& dtd);
void SGML_feed(const SGMLDocType& dtd, char c);
// SGML_feed for each of the n characters at s. Runs of content go to the
// innermost element's text handler, when it has one, in one call.
void SGML_feedBlock(const SGMLDocType& dtd, const char* s, long n);
void SGML_close(const SGMLDocType& dtd);

// Used by the state machine; exposed so that document types and tests can
// drive the element stack directly.
void SGML_startElement(SGMLTag* tag);
void SGML_endElement(SGMLTag* tag);
void SGML_setAttribute(const char* name);
void SGML_setAttributeValue(const char* value);
void SGML_replaceEntity(const char* name, const SGMLEntity* entities);
// The text an entity reference of this name (the characters after its "&")
// stands for, as the text reads it: a named entity's value, or, for a name
// beginning with "#" in a document type that reads them, a character
// reference's; null when there is none.
const char* SGML_entityText(const SGMLDocType& dtd, const char* name, std::size_t length);

// The parser's state, for tests: the current state and the innermost open
// element (null when none).
SGMLState SGML_state();
SGMLElement* SGML_innermost();
