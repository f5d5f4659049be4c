// The SGML parser's state machine, and a faster way through it for markup
// that lies whole in a block. State: the parser state, the string being
// gathered, the tag and attribute in hand, the stack of open elements and the
// innermost one's handlers, and the tags (with their attributes) indexed by
// first letter and by folded name. What holds: the gathered string keeps at
// most SGML_MAX_STRING characters; the handlers are those of the innermost
// open element; markup taken whole has exactly the effects the state machine
// would have.
#include "SGML.h"

#include "HTChunk.h"
#include "HTTrace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// A name as the index keeps it: its length and, for a name of at most
// NAME_KEY_LENGTH characters, the characters folded in one word (in memory
// order from the low end, NULs after them), so that it is matched by two
// compares. A longer name is matched character by character.
constexpr std::size_t NAME_KEY_LENGTH = 8;

struct NameKey {
    std::uint64_t word = 0;
    std::size_t length = 0;
};

// The key of the length characters at text; when at least eight bytes can
// be read there (readable is where they end), the word is read at once.
NameKey keyOf(const char* text, std::size_t length, const char* readable = nullptr) {
    std::uint64_t word = 0;
    if (length > NAME_KEY_LENGTH) return {0, length};
    if (std::endian::native == std::endian::little && readable && readable - text >= 8) {
        std::memcpy(&word, text, 8);
        if (length < 8) word &= (std::uint64_t{1} << (8 * length)) - 1;
    } else {
        for (std::size_t i = 0; i < length; ++i)
            word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
    return {HTString_foldWord(word), length};
}

// A name in the text, not ended by a NUL. Left uninitialised where it is
// declared (the attributes of a tag), so that a tag pays only for the spans
// it fills.
struct Span {
    const char* text;
    std::size_t length;
};

struct IndexedTag {
    SGMLTag* tag;
    NameKey key;
};

// An attribute with its key; for a name that can be told from the eight
// bytes at a place in the text (one to eight characters, none of them one
// that ends an attribute name), the mask of its characters in the word,
// else 0.
struct IndexedAttribute {
    SGMLAttribute* attribute;
    NameKey key;
    std::uint64_t wordMask;
};

// The most content takeContent joins for one call of the run handler.
constexpr std::size_t CONTENT_JOIN_LIMIT = 4096;

struct ParserState {
    SGMLState state = SGML_IN_TEXT;
    std::unique_ptr<HTChunk> string; // made by the first SGML_open, kept for the run
    SGMLTag* currentTag = nullptr;
    SGMLAttribute* currentAttribute = nullptr;
    SGMLCharacterHandler character = nullptr;
    SGMLTextHandler text = nullptr; // the same element's run handler, or null
    // Element nodes; a deque keeps every node in place while others are
    // pushed and popped, so the `next` pointers stay valid.
    std::deque<SGMLElement> stack;
    // The tags of the document type last looked in, by the first letter of
    // their names with a-z made A-Z, each letter's tags in table order.
    // Made again by SGML_open and whenever another table is looked in.
    const SGMLTag* indexedTags = nullptr;
    std::array<std::vector<IndexedTag>, 256> tagsByLetter;
    // The attributes of the tag at each place of that table, in its order.
    std::vector<std::vector<IndexedAttribute>> attributesOfTag;
    // Those of a current tag from a table no longer indexed (see
    // attributesOfCurrentTag).
    std::vector<IndexedAttribute> attributesOfOtherTag;
    // Those of the document type's record for tags it lacks (SGMLDocType's
    // other), and that record.
    std::vector<IndexedAttribute> attributesOfUnknownTag;
    const SGMLTag* unknownTag = nullptr;
    // The same tags of at most NAME_KEY_LENGTH characters by key, for markup
    // taken whole: open addressing at most half full, each key entered once,
    // for the first tag in table order that has it. A free slot has no tag.
    std::vector<IndexedTag> shortTags;
    std::size_t shortTagMask = 0; // the size of shortTags, less one
    // Content and entity texts being joined for one call of the run handler
    // (see takeContent); empty between calls of SGML_feedBlock.
    std::array<char, CONTENT_JOIN_LIMIT> joined;
    std::size_t joinedLength = 0;
    // In SGML_AFTER_END_TAG_NAME: how many of the gathered characters are
    // the name (the blanks after it follow them in the string).
    std::size_t endTagNameLength = 0;
    const SGMLDocType* dtd = nullptr; // of the document being parsed (SGML_open)
    // In SGML_IN_COMMENT: what of a comment's end was just read (see
    // inComment).
    int commentDashes = 0;
};

ParserState parser;

// "--!" read in a comment: a ">" now ends it too (see inComment).
constexpr int COMMENT_BANG = 3;

// ---- Character classes ----------------------------------------------
// What ends what in markup, for the state machine and for markup taken whole
// alike. A byte from 128 up is no letter, digit or blank.
constexpr bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// What may stand between an end tag's name and its ">" (SGML allows them
// there; manuals made by some generators write "</TITLE\n>"): only these
// four, so that any other character after the name stays malformed.
constexpr bool isEndTagBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The classes a byte belongs to, looked up in one table (a byte in markup
// costs a load and a test, whatever the class).
enum CharacterClass : unsigned char {
    NAME_CHARACTER = 1,      // of a tag name, an end tag's name and an entity name
    ENDS_ATTRIBUTE_NAME = 2, // a blank, ">" or "="
    ENDS_UNQUOTED_VALUE = 4, // a blank or ">"
};

constexpr std::array<unsigned char, 256> characterClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<char>(i);
        const bool blank = isBlank(c);
        classes[static_cast<std::size_t>(i)] =
            static_cast<unsigned char>((HTString_isLetterOrDigit(c) ? NAME_CHARACTER : 0) |
                                       (blank || c == '>' || c == '=' ? ENDS_ATTRIBUTE_NAME : 0) |
                                       (blank || c == '>' ? ENDS_UNQUOTED_VALUE : 0));
    }
    return classes;
}();

bool inClass(char c, CharacterClass cls) {
    return characterClasses[static_cast<unsigned char>(c)] & cls;
}

bool isNameCharacter(char c) {
    return inClass(c, NAME_CHARACTER);
}

bool endsAttributeName(char c) {
    return inClass(c, ENDS_ATTRIBUTE_NAME);
}

bool endsUnquotedValue(char c) {
    return inClass(c, ENDS_UNQUOTED_VALUE);
}

// The first character at or after p that is not of the class, or end.
template <typename Class> const char* runOf(const char* p, const char* end, Class inClass) {
    while (p < end && inClass(*p))
        ++p;
    return p;
}

SGMLElement* top() {
    return parser.stack.empty() ? nullptr : &parser.stack.back();
}

bool innermostIsLiteral() {
    SGMLElement* e = top();
    return e && e->tag->literal;
}

// The innermost element's handlers; a run handler is used only beside the
// character handler it stands for.
void setHandlers(const SGMLTag* tag) {
    parser.character = tag->character;
    parser.text = tag->character ? tag->text : nullptr;
}

void emit(char c) {
    if (parser.character) parser.character(c);
}

// A gathered name or value keeps its first SGML_MAX_STRING characters and
// drops the rest, so a document holding a huge name or value (say a value
// of a gigabyte) costs at most 32 KB here; the bound is the one the string
// always had, and no real tag, attribute or entity comes near it.
void append(char c) {
    if (parser.string->size < SGML_MAX_STRING) HTChunk_putc(parser.string.get(), c);
}

// append for each of n characters.
void appendRun(const char* s, long n) {
    HTChunk* string = parser.string.get();
    long take = std::min(n, SGML_MAX_STRING - string->size);
    if (take <= 0) return;
    HTChunk_ensure(string, string->size + take);
    std::memcpy(string->data + string->size, s, static_cast<std::size_t>(take));
    string->size += take;
}

// The first "<" at or after s, or end: where literal content is to be
// looked at again.
const char* endOfLiteral(const char* s, const char* end) {
    const void* lt = std::memchr(s, '<', static_cast<std::size_t>(end - s));
    return lt ? static_cast<const char*>(lt) : end;
}

// How far from s SGML_feed, in this state, would do nothing with the
// characters but gather them into the string (or, skipping, nothing at all).
const char* endOfGathering(SGMLState state, const char* s, const char* end) {
    switch (state) {
    case SGML_IN_TAG_NAME:
    case SGML_IN_END_TAG:
    case SGML_IN_ENTITY:
        return runOf(s, end, isNameCharacter);
    case SGML_IN_ATTR_NAME:
        return runOf(s, end, [](char c) { return !endsAttributeName(c); });
    case SGML_IN_VALUE:
        return runOf(s, end, [](char c) { return !endsUnquotedValue(c); });
    case SGML_IN_QUOTED_VALUE:
        return runOf(s, end, [](char c) { return c != '"'; });
    case SGML_SKIPPING:
        return runOf(s, end, [](char c) { return c != '>'; });
    case SGML_AFTER_END_TAG_NAME:
        return runOf(s, end, isEndTagBlank);
    default:
        return s;
    }
}

void clearString() {
    parser.string->size = 0;
}

// Ends the gathered characters with a NUL and returns them, the NUL aside
// (HTChunk_terminate counts it in the size).
Span endString() {
    assert(parser.string->size <= SGML_MAX_STRING);
    const auto length = static_cast<std::size_t>(parser.string->size);
    HTChunk_terminate(parser.string.get());
    return {parser.string->data, length};
}

IndexedAttribute indexedAttribute(SGMLAttribute* a) {
    const std::size_t length = std::strlen(a->name);
    std::uint64_t mask = 0;
    if (length > 0 && length <= NAME_KEY_LENGTH &&
        std::none_of(a->name, a->name + length, endsAttributeName))
        mask = length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
    return {a, keyOf(a->name, length), mask};
}

std::size_t slotOf(const NameKey& key, std::size_t mask) {
    return static_cast<std::size_t>((key.word * 0x9E3779B97F4A7C15ull + key.length) >> 32) & mask;
}

// A tag's own attributes, then those every element takes.
void indexAttributes(const SGMLTag* tag, SGMLAttribute* common,
                     std::vector<IndexedAttribute>& attributes) {
    attributes.clear();
    for (SGMLAttribute* a = tag ? tag->attributes : nullptr; a && a->name; ++a)
        attributes.push_back(indexedAttribute(a));
    for (SGMLAttribute* a = common; a && a->name; ++a)
        attributes.push_back(indexedAttribute(a));
}

void indexTags(const SGMLDocType& dtd) {
    for (auto& tags : parser.tagsByLetter)
        tags.clear();
    parser.attributesOfTag.clear();
    std::size_t count = 0;
    for (SGMLTag* t = dtd.tags; t && t->name; ++t) {
        parser.tagsByLetter[static_cast<unsigned char>(HTString_toUpper(*t->name))].push_back(
            {t, keyOf(t->name, std::strlen(t->name))});
        indexAttributes(t, dtd.common, parser.attributesOfTag.emplace_back());
        ++count;
    }
    indexAttributes(dtd.other, dtd.common, parser.attributesOfUnknownTag);
    parser.unknownTag = dtd.other;
    parser.shortTags.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), {nullptr, {}});
    const std::size_t mask = parser.shortTagMask = parser.shortTags.size() - 1;
    for (const auto& letter : parser.tagsByLetter) {
        for (const IndexedTag& t : letter) {
            if (t.key.length > NAME_KEY_LENGTH) continue;
            std::size_t i = slotOf(t.key, mask);
            while (parser.shortTags[i].tag && (parser.shortTags[i].key.word != t.key.word ||
                                               parser.shortTags[i].key.length != t.key.length))
                i = (i + 1) & mask;
            // The letter's tags are in table order: an earlier one keeps its key.
            if (!parser.shortTags[i].tag) parser.shortTags[i] = t;
        }
    }
    parser.indexedTags = dtd.tags;
}

// What HTString_caseCompare(name, span) == 0 gives for a span without NULs,
// name's key being key and the span's spanKey.
bool sameName(const char* name, const NameKey& key, Span span, const NameKey& spanKey) {
    if (key.length != span.length) return false;
    if (span.length <= NAME_KEY_LENGTH) return key.word == spanKey.word;
    for (std::size_t i = 0; i < span.length; ++i)
        if (HTString_toUpper(name[i]) != HTString_toUpper(span.text[i])) return false;
    return true;
}

// findTagSpan for a name longer than NAME_KEY_LENGTH: looked for among the
// tags of its first letter, case aside.
[[gnu::noinline]] SGMLTag* findLongTag(Span name, const NameKey& key) {
    for (const IndexedTag& t :
         parser.tagsByLetter[static_cast<unsigned char>(HTString_toUpper(*name.text))]) {
        if (sameName(t.tag->name, t.key, name, key)) return t.tag;
    }
    return nullptr;
}

// The tag of the name, or null. A name of up to
// NAME_KEY_LENGTH characters takes one probe of the short index; a longer one
// is looked for among the tags of its first letter, case aside, the first of
// them in table order that matches being the one. Inline: every tag of a
// document comes here, and the probe is a few instructions.
[[gnu::always_inline]] inline SGMLTag* findTagSpan(const SGMLDocType& dtd, Span name,
                                                   const char* readable) {
    if (parser.indexedTags != dtd.tags) [[unlikely]]
        indexTags(dtd);
    const NameKey key = keyOf(name.text, name.length, readable);
    if (name.length > NAME_KEY_LENGTH) [[unlikely]]
        return findLongTag(name, key);
    const std::size_t mask = parser.shortTagMask;
    for (std::size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
        const IndexedTag& t = parser.shortTags[i];
        if (!t.tag) return nullptr;
        if (t.key.word == key.word && t.key.length == key.length) return t.tag;
    }
}

// ---- The steps both paths take -------------------------------------
// The state machine gathers names and values in the string; markup taken
// whole finds them in the block. Either way they come here as spans, and
// what follows (lookups, handlers, trace lines, the next state) is written
// once. A gathered name is letters and digits; a value holds no NUL.

int traceLength(Span s) {
    return static_cast<int>(s.length);
}

// The attributes of a tag from a table no longer indexed.
[[gnu::noinline]] const std::vector<IndexedAttribute>& attributesTakenNow(SGMLTag* tag) {
    indexAttributes(tag, parser.dtd ? parser.dtd->common : nullptr, parser.attributesOfOtherTag);
    return parser.attributesOfOtherTag;
}

// The tag is the document type's record for tags it lacks.
bool isUnknownTag(const SGMLTag* tag) {
    return tag && tag == parser.unknownTag;
}

// The tag's attributes with their keys. A tag that a later SGML_open of
// another document type left behind (as the current tag) has its own taken
// now.
inline const std::vector<IndexedAttribute>& attributesOf(SGMLTag* tag) {
    const SGMLTag* first = parser.indexedTags;
    const std::size_t count = parser.attributesOfTag.size();
    if (tag && first && !std::less<>{}(tag, first) && std::less<>{}(tag, first + count))
        return parser.attributesOfTag[static_cast<std::size_t>(tag - first)];
    if (isUnknownTag(tag)) return parser.attributesOfUnknownTag;
    return attributesTakenNow(tag);
}

const std::vector<IndexedAttribute>& attributesOfCurrentTag() {
    return attributesOf(parser.currentTag);
}

// The attribute of this name among the current tag's (known), or null, with
// the trace of an unknown one. It is neither made present nor current.
[[gnu::always_inline]] inline SGMLAttribute*
findAttribute(const std::vector<IndexedAttribute>& known, Span name, const char* readable) {
    const NameKey key = keyOf(name.text, name.length, readable);
    for (const IndexedAttribute& a : known) {
        if (sameName(a.attribute->name, a.key, name, key)) return a.attribute;
    }
    // A tag of a name the tags lack was traced as unknown, and only that.
    if (!isUnknownTag(parser.currentTag))
        HTTrace_write(stderr, "SGML: Unknown attribute %.*s for tag %s\n", traceLength(name),
                      name.text, parser.currentTag ? parser.currentTag->name : "");
    return nullptr;
}

// The attribute lookup (SGML_setAttribute): the current tag's attribute of
// this name, case aside, becomes present without a value and current.
[[gnu::always_inline]] inline void setAttribute(Span name, const char* readable) {
    parser.currentAttribute = nullptr;
    if (SGMLAttribute* a = findAttribute(attributesOfCurrentTag(), name, readable)) {
        a->present = true;
        a->value.reset();
        parser.currentAttribute = a;
    }
}

// A value given where no attribute takes it.
void traceIgnoredValue(Span value) {
    if (isUnknownTag(parser.currentTag)) return;
    HTTrace_write(stderr, "SGML: Attribute value %.*s ignored\n", traceLength(value), value.text);
}

// The value just stored for the attribute, as the document type rewrites it.
void valueStored(SGMLAttribute& a) {
    if (parser.dtd && parser.dtd->value) parser.dtd->value(a, *a.value);
}

// SGML_setAttributeValue, for a value without NUL.
void setAttributeValue(Span value) {
    if (parser.currentAttribute) {
        parser.currentAttribute->value.emplace(value.text, value.length);
        valueStored(*parser.currentAttribute);
    } else {
        traceIgnoredValue(value);
    }
    parser.currentAttribute = nullptr;
}

// The value of the entity of this name, written exactly so, or null.
// The names are compared in one pass, a character at a time: a table name
// that ends (its NUL) before the span does, or goes on after it, differs.
const char* entityValue(Span name, const SGMLEntity* entities) {
    for (const SGMLEntity* e = entities; e && e->name; ++e) {
        const char* n = e->name;
        std::size_t i = 0;
        while (i < name.length && n[i] != '\0' && n[i] == name.text[i])
            ++i;
        if (i == name.length && n[i] == '\0') return e->value;
    }
    return nullptr;
}

// A "#" begins the name of a character reference when the document type
// reads them; otherwise it ends a name as any other character does.
bool beginsReference(const SGMLDocType& dtd, char c) {
    return c == '#' && dtd.reference;
}

// The text an entity reference of this name stands for: a character
// reference's, given by the document type, or a named entity's; null when
// there is none.
const char* referenceText(const SGMLDocType& dtd, Span name) {
    if (name.length > 0 && beginsReference(dtd, name.text[0]))
        return dtd.reference(name.text + 1, name.length - 1);
    const char* value = entityValue(name, dtd.entities);
    if (!value && dtd.named) value = dtd.named(name.text, name.length);
    return value;
}

// The text goes to the character handler; none is traced under the name.
void emitReplacement(const char* text, Span name) {
    if (!text) {
        HTTrace_write(stderr, "SGML: Unknown entity %.*s\n", traceLength(name), name.text);
        return;
    }
    for (; *text; ++text)
        emit(*text);
}

// SGML_replaceEntity: the value of the entity of this name goes to the
// character handler.
void replaceEntity(Span name, const SGMLEntity* entities) {
    emitReplacement(entityValue(name, entities), name);
}

// An entity reference read in the text, named or a character reference.
void replaceReference(const SGMLDocType& dtd, Span name) {
    emitReplacement(referenceText(dtd, name), name);
}

// The start tag has ended with its ">": its element starts.
SGMLState startTagEnded() {
    SGMLTag* tag = parser.currentTag;
    SGMLElement* enclosing = top();
    if (!isUnknownTag(tag)) SGML_startElement(tag);
    if (parser.dtd && parser.dtd->started) parser.dtd->started(tag, enclosing);
    return SGML_IN_TEXT;
}

// Begins a start tag whose name (found as tag, or null) has ended with
// `after`: an unknown one is skipped to its ">"; a known one becomes the
// current tag with none of its attributes present, and starts its element
// at once when `after` is ">".
SGMLState beginStartTag(SGMLTag* tag, Span name, char after) {
    if (!tag) {
        HTTrace_write(stderr, "Unknown tag %.*s\n", traceLength(name), name.text);
        // Read with the record for such tags, when there is one.
        tag = name.length > 0 && parser.dtd ? parser.dtd->other : nullptr;
        if (!tag) return after == '>' ? SGML_IN_TEXT : SGML_SKIPPING;
    }
    parser.currentTag = tag;
    for (SGMLAttribute* a = tag->attributes; a && a->name; ++a)
        a->present = false;
    for (SGMLAttribute* a = parser.dtd ? parser.dtd->common : nullptr; a && a->name; ++a)
        a->present = false;
    clearString();
    parser.currentAttribute = nullptr;
    return after == '>' ? startTagEnded() : SGML_AFTER_TAG_NAME;
}

// Finishes an end tag closed by its ">", whose name was found as tag (null
// when unknown).
SGMLState finishEndTag(SGMLTag* tag, Span name) {
    if (tag) {
        parser.currentTag = tag;
        SGML_endElement(tag);
    } else {
        HTTrace_write(stderr, "Unknown end tag </%.*s>\n", traceLength(name), name.text);
    }
    clearString();
    parser.currentAttribute = nullptr;
    return SGML_IN_TEXT;
}

// A start tag's name, gathered, has ended with c (not a name character,
// not `/`).
SGMLState endStartTagName(const SGMLDocType& dtd, char c) {
    const Span name = endString();
    return beginStartTag(findTagSpan(dtd, name, nullptr), name, c);
}

SGMLState endEndTag(const SGMLDocType& dtd) {
    const Span name = endString();
    return finishEndTag(findTagSpan(dtd, name, nullptr), name);
}

// An end tag's name, gathered, is followed by a character c that is neither
// a name character nor ">": blanks after a name lead on to its ">"; anything
// else makes the end tag malformed, and it is skipped.
SGMLState endTagNameEnded(char c) {
    if (parser.string->size > 0 && isEndTagBlank(c)) {
        parser.endTagNameLength = static_cast<std::size_t>(parser.string->size);
        append(c);
        return SGML_AFTER_END_TAG_NAME;
    }
    HTTrace_write(stderr, "SGML:  `</%s%c' found!\n", endString().text, c);
    return SGML_SKIPPING;
}

// After the blanks that follow an end tag's name: more blanks, its ">", or
// (anything else) a malformed end tag, traced with the blanks as written.
SGMLState afterEndTagName(const SGMLDocType& dtd, char c) {
    if (isEndTagBlank(c)) {
        append(c);
        return SGML_AFTER_END_TAG_NAME;
    }
    if (c != '>') {
        HTTrace_write(stderr, "SGML:  `</%s%c' found!\n", endString().text, c);
        return SGML_SKIPPING;
    }
    const Span name{parser.string->data, parser.endTagNameLength};
    return finishEndTag(findTagSpan(dtd, name, nullptr), name);
}

// After "<!" and what has been gathered of it: "--" begins a comment, which
// only "-->" ends (a ">" inside it does not, and conditional comments, kept
// for one old browser, are comments too); "<!-->" and "<!--->" are empty
// comments, as browsers read them. Anything else is a declaration, whose
// name goes to the document type and which is skipped to its ">".
SGMLState inDeclaration(const SGMLDocType& dtd, char c) {
    const bool dashFirst = parser.string->size > 0 && parser.string->data[0] == '-';
    if (c == '-' && parser.string->size <= 1 && (parser.string->size == 0 || dashFirst)) {
        if (parser.string->size == 0) {
            append(c);
            return SGML_IN_DECLARATION;
        }
        clearString();
        parser.commentDashes = 2; // "<!-->" ends at once
        return SGML_IN_COMMENT;
    }
    if (!dashFirst && isNameCharacter(c)) {
        append(c);
        return SGML_IN_DECLARATION;
    }
    if (!dashFirst && dtd.declaration) {
        const Span name = endString();
        dtd.declaration(name.text, name.length);
    }
    clearString();
    return c == '>' ? SGML_IN_TEXT : SGML_SKIPPING;
}

// In a comment: "-->" ends it, and so does "--!>", as browsers read it.
// What was just read is counted in commentDashes: 1 for "-", 2 for "--"
// (or more dashes), COMMENT_BANG for "--!"; 0 for anything else.
SGMLState inComment(char c) {
    int& seen = parser.commentDashes;
    if (c == '-') {
        seen = seen == COMMENT_BANG ? 1 : std::min(seen + 1, 2);
        return SGML_IN_COMMENT;
    }
    if (c == '>' && seen >= 2) return SGML_IN_TEXT;
    seen = c == '!' && seen == 2 ? COMMENT_BANG : 0;
    return SGML_IN_COMMENT;
}

// Watches literal content for the innermost element's own end tag.
SGMLState literalCharacter(char c) {
    append(c);
    SGMLElement* e = top();
    const char* name = e ? e->tag->name : "";
    long matched = parser.string->size - 1; // index of c after the `<`
    long length = static_cast<long>(std::strlen(name));
    char upper = HTString_toUpper(c);
    bool match;
    if (matched == 0)
        match = upper == '/';
    else if (matched <= length)
        match = upper == name[matched - 1];
    else
        match = false;
    if (match) return SGML_IN_LITERAL;
    if (e && matched == length + 1 && c == '>')
        return finishEndTag(e->tag, {name, static_cast<std::size_t>(length)});
    if (e && e->tag->literal == SGML_LITERAL_LOOSE_END && matched > length) {
        // The name ended with a blank or "/": what follows up to ">" belongs
        // to the end tag. The gathered string stays bounded (append), and
        // the byte after the name stays in it.
        const char after = parser.string->data[length + 1];
        if (isBlank(after) || after == '/') {
            if (c != '>') return SGML_IN_LITERAL;
            return finishEndTag(e->tag, {name, static_cast<std::size_t>(length)});
        }
    }
    emit('<');
    for (long i = 0; i < parser.string->size; ++i)
        emit(parser.string->data[i]);
    return SGML_IN_TEXT;
}

} // namespace

SGMLState SGML_state() {
    return parser.state;
}

SGMLElement* SGML_innermost() {
    return top();
}

void SGML_open(const SGMLDocType& dtd) {
    if (!parser.string) parser.string = HTChunk_new(128);
    indexTags(dtd);
    parser.dtd = &dtd;
    parser.state = SGML_IN_TEXT;
    SGML_startElement(dtd.root);
}

void SGML_close(const SGMLDocType& dtd) {
    SGML_endElement(dtd.root);
}

void SGML_startElement(SGMLTag* tag) {
    HTTrace_write(stderr, "SGML: Start <%s>\n", tag->name);
    // At the deepest, the innermost element ends, as its end tag would end
    // it, before one that has an end starts in its place: the depth stays
    // bounded, and every element still starts and ends once, in order, as
    // the document type's handlers need (an end tag that then finds no open
    // element of its name is ignored, as any such one is).
    if (tag->end && parser.stack.size() >= SGML_MAX_DEPTH) SGML_endElement(parser.stack.back().tag);
    tag->start(tag, top());
    if (tag->end) {
        SGMLElement* enclosing = top();
        parser.stack.push_back(SGMLElement{enclosing, tag});
        setHandlers(tag);
    }
}

void SGML_endElement(SGMLTag* tag) {
    HTTrace_write(stderr, "SGML: End   </%s>\n", tag->name);
    if (!tag->end) {
        if (tag->endOfEmpty)
            tag->endOfEmpty(tag, top());
        else
            fprintf(stderr, "SGML: Illegal end tag </%s> found.\n", tag->name);
        return;
    }
    if (parser.stack.empty()) {
        fprintf(stderr, "SGML: Extra end tag </%s> found and ignored.\n", tag->name);
        return;
    }
    for (;;) {
        SGMLElement* e = top();
        SGMLTag* innermost = e->tag;
        if (innermost != tag) {
            if (!e->next) {
                HTTrace_write(stderr, "SGML: Found </%s> when expecting </%s>. </%s> Ignored.\n",
                              tag->name, innermost->name, tag->name);
                return;
            }
            HTTrace_write(stderr, "SGML: Found </%s> when expecting </%s>. </%s> assumed.\n",
                          tag->name, innermost->name, innermost->name);
        }
        parser.stack.pop_back();
        innermost->end(innermost, top());
        if (!parser.stack.empty()) setHandlers(parser.stack.back().tag);
        if (innermost == tag || parser.stack.empty()) return;
    }
}

void SGML_setAttribute(const char* name) {
    setAttribute({name, std::strlen(name)}, nullptr);
}

void SGML_setAttributeValue(const char* value) {
    setAttributeValue({value, std::strlen(value)});
}

void SGML_replaceEntity(const char* name, const SGMLEntity* entities) {
    replaceEntity({name, std::strlen(name)}, entities);
}

const char* SGML_entityText(const SGMLDocType& dtd, const char* name, std::size_t length) {
    return referenceText(dtd, {name, length});
}

namespace {

// Between the name and the attributes of a start tag: blanks are skipped,
// ">" ends the tag and anything else begins an attribute name, except that
// "=" after an attribute name leads to its value.
inline SGMLState betweenAttributes(char c, bool afterAttributeName) {
    if (isBlank(c)) return parser.state;
    if (c == '>') return startTagEnded();
    if (afterAttributeName && c == '=') return SGML_AFTER_EQUALS;
    append(c);
    return SGML_IN_ATTR_NAME;
}

// One character, as SGML_feed takes it; inlined into the block loop.
inline void feedCharacter(const SGMLDocType& dtd, char c) {
    switch (parser.state) {
    case SGML_IN_TEXT:
        if (c == '&' && !innermostIsLiteral()) {
            clearString();
            parser.state = SGML_IN_ENTITY;
        } else if (c == '<') {
            clearString();
            parser.state = innermostIsLiteral() ? SGML_IN_LITERAL : SGML_IN_TAG_NAME;
        } else {
            emit(c);
        }
        break;
    case SGML_IN_LITERAL:
        parser.state = literalCharacter(c);
        break;
    case SGML_IN_TAG_NAME:
        if (isNameCharacter(c)) {
            append(c);
        } else if (c == '/') {
            if (parser.string->size > 0)
                HTTrace_write(stderr, "SGML:  `<%.*s/' found!\n",
                              static_cast<int>(parser.string->size), parser.string->data);
            parser.state = SGML_IN_END_TAG;
        } else if (c == '!' && parser.string->size == 0) {
            // Traced as the tag with no name it always was taken for.
            endStartTagName(dtd, c);
            clearString();
            parser.state = SGML_IN_DECLARATION;
        } else {
            parser.state = endStartTagName(dtd, c);
        }
        break;
    case SGML_AFTER_TAG_NAME:
        parser.state = betweenAttributes(c, false);
        break;
    case SGML_IN_ATTR_NAME:
        if (endsAttributeName(c)) {
            setAttribute(endString(), nullptr);
            clearString();
            if (c == '>')
                parser.state = startTagEnded();
            else
                parser.state = c == '=' ? SGML_AFTER_EQUALS : SGML_AFTER_ATTR_NAME;
        } else {
            append(c);
        }
        break;
    case SGML_AFTER_ATTR_NAME:
        parser.state = betweenAttributes(c, true);
        break;
    case SGML_AFTER_EQUALS:
        if (isBlank(c)) break;
        if (c == '>') {
            fprintf(stderr, "SGML: found = but no value\n");
            parser.state = startTagEnded();
        } else if (c == '"') {
            parser.state = SGML_IN_QUOTED_VALUE;
        } else {
            append(c);
            parser.state = SGML_IN_VALUE;
        }
        break;
    case SGML_IN_VALUE:
        if (endsUnquotedValue(c)) {
            SGML_setAttributeValue(endString().text);
            clearString();
            parser.state = c == '>' ? startTagEnded() : SGML_AFTER_TAG_NAME;
        } else {
            append(c);
        }
        break;
    case SGML_IN_QUOTED_VALUE:
        if (c == '"') {
            SGML_setAttributeValue(endString().text);
            clearString();
            parser.state = SGML_AFTER_TAG_NAME;
        } else {
            append(c);
        }
        break;
    case SGML_IN_END_TAG:
        if (isNameCharacter(c)) {
            append(c);
        } else if (c == '>') {
            parser.state = endEndTag(dtd);
        } else {
            parser.state = endTagNameEnded(c);
        }
        break;
    case SGML_AFTER_END_TAG_NAME:
        parser.state = afterEndTagName(dtd, c);
        break;
    case SGML_IN_ENTITY:
        if (isNameCharacter(c) || (parser.string->size == 0 && beginsReference(dtd, c))) {
            append(c);
        } else {
            replaceReference(dtd, endString());
            parser.state = SGML_IN_TEXT;
        }
        break;
    case SGML_SKIPPING:
        if (c == '>') parser.state = SGML_IN_TEXT;
        break;
    case SGML_IN_DECLARATION:
        parser.state = inDeclaration(dtd, c);
        break;
    case SGML_IN_COMMENT:
        parser.state = inComment(c);
        break;
    }
}

// ---- Whole markup at once -------------------------------------------
// A start tag, an end tag or an entity that lies whole in the block is taken
// in one go, with the very effects SGML_feed would have one character after
// another: the same steps (see above), so the same lookups, handlers, trace
// lines and state after it. Any other form, and one cut by the end of the
// block, is left to feedCharacter; so the trace lines of malformed markup
// ("<a/", "</a x", "= but no value", "<" with no name) come from the state
// machine alone, the one path that takes such markup. Names and values here
// stay far below SGML_MAX_STRING, so none is ever cut short.
constexpr std::size_t WHOLE_NAME_LIMIT = 64;
constexpr std::size_t WHOLE_VALUE_LIMIT = 4096;
constexpr std::size_t WHOLE_ATTRIBUTE_LIMIT = 16;
static_assert(WHOLE_VALUE_LIMIT < SGML_MAX_STRING);

// After "&": the name (a "#" first in a character reference's) and the one
// character that ends it. Returns where the reference ends, that character
// taken, and sets its name; null when it is left to the state machine.
const char* wholeEntityName(const SGMLDocType& dtd, const char* s, const char* end, Span& name) {
    const char* first = s + 1;
    const char* p = first < end && beginsReference(dtd, *first) ? first + 1 : first;
    p = runOf(p, end, isNameCharacter);
    name = {first, static_cast<std::size_t>(p - first)};
    if (p == end || name.length > WHOLE_NAME_LIMIT) return nullptr;
    return p + 1;
}

const char* wholeEntity(const SGMLDocType& dtd, const char* s, const char* end) {
    Span name;
    const char* after = wholeEntityName(dtd, s, end, name);
    if (!after) return nullptr;
    clearString();
    replaceReference(dtd, name);
    return after;
}

// Content outside literal text, from s: runs of characters and the text of
// the entity references between them, as far as the first "<", a reference
// left to the state machine, or end. The run handler stands for the
// character handler one character after another, and a known reference
// does nothing but give its text to that handler; so the runs and texts are
// joined (up to CONTENT_JOIN_LIMIT characters at a time) and handed over in
// one call, where each would have been a call of its own. An unknown
// reference is traced between the calls, where the state machine traces it.
[[gnu::flatten]] const char* takeContent(const SGMLDocType& dtd, const char* s, const char* end) {
    std::size_t& joined = parser.joinedLength;
    auto join = [](const char* text, std::size_t length) {
        std::memcpy(parser.joined.data() + parser.joinedLength, text, length);
        parser.joinedLength += length;
    };
    // Hands over what is joined and the run [run, at).
    auto flush = [&](const char* run, const char* at) {
        const auto length = static_cast<std::size_t>(at - run);
        if (joined > 0 && length <= CONTENT_JOIN_LIMIT - joined) {
            join(run, length);
            run = at;
        }
        if (joined > 0) parser.text(parser.joined.data(), static_cast<long>(joined));
        joined = 0;
        if (at > run) parser.text(run, static_cast<long>(at - run));
    };
    const char* run = s;
    for (;;) {
        s = HTString_findEither(s, end, '<', '&');
        Span name;
        const char* after = s < end && *s == '&' ? wholeEntityName(dtd, s, end, name) : nullptr;
        if (!after) break;
        clearString();
        const char* text = referenceText(dtd, name);
        const auto runLength = static_cast<std::size_t>(s - run);
        // The text (a few bytes, as a rule) is copied behind the place of
        // the run as its end is looked for; it is kept, and the run put
        // before it, only when both fit.
        std::size_t textLength = 0;
        bool fits = text && runLength <= CONTENT_JOIN_LIMIT - joined;
        if (fits) {
            char* to = parser.joined.data() + joined + runLength;
            const std::size_t room = CONTENT_JOIN_LIMIT - joined - runLength;
            while (text[textLength] != '\0' && textLength < room) {
                to[textLength] = text[textLength];
                ++textLength;
            }
            fits = text[textLength] == '\0';
        }
        if (fits) {
            join(run, runLength);
            joined += textLength;
        } else {
            flush(run, s);
            emitReplacement(text, name);
        }
        s = run = after;
    }
    flush(run, s);
    return s;
}

// After "</": a name, blanks perhaps, and ">" (any other end leaves it to
// the state machine, which skips it).
const char* wholeEndTag(const SGMLDocType& dtd, const char* s, const char* end) {
    const Span name{s + 2, 0};
    const char* p = runOf(name.text, end, isNameCharacter);
    const Span found{name.text, static_cast<std::size_t>(p - name.text)};
    if (found.length > 0) p = runOf(p, end, isEndTagBlank);
    if (p == end || *p != '>' || found.length > WHOLE_NAME_LIMIT) return nullptr;
    parser.state = finishEndTag(findTagSpan(dtd, found, end), found);
    return p + 1;
}

// The attribute among known that the name at p (up to the character that
// ends an attribute name) is, told from the eight bytes at p, case aside:
// what findAttribute finds for that name, the same first one in table order.
// Null when they do not tell it: an unknown name, an attribute before it
// whose name they cannot tell, or fewer than nine bytes to read.
const IndexedAttribute* attributeByWord(const std::vector<IndexedAttribute>& known, const char* p,
                                        const char* end) {
    if (std::endian::native != std::endian::little || end - p <= 8) return nullptr;
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    word = HTString_foldWord(word);
    for (const IndexedAttribute& a : known) {
        if (!a.wordMask) return nullptr;
        if (((word ^ a.key.word) & a.wordMask) == 0 && endsAttributeName(p[a.key.length]))
            return &a;
    }
    return nullptr;
}

// After "<" and a name: blanks, attributes (a name, or a name, "=" and a
// value quoted or not) and ">". The whole tag is read before anything is
// done, so that a form left to the state machine has had no effect.
const char* wholeStartTag(const SGMLDocType& dtd, const char* s, const char* end) {
    const char* p = runOf(s + 1, end, isNameCharacter);
    const Span name{s + 1, static_cast<std::size_t>(p - (s + 1))};
    if (p == end || name.length == 0 || name.length > WHOLE_NAME_LIMIT) return nullptr;
    if (*p != '>' && !isBlank(*p)) return nullptr;
    SGMLTag* tag = findTagSpan(dtd, name, end);
    if ((!tag && !dtd.other) || *p == '>') {
        parser.state = beginStartTag(tag, name, *p);
        return p + 1;
    }
    SGMLTag* reading = tag ? tag : dtd.other; // whose attributes are read

    struct Attribute {
        Span name;
        Span value;
        bool hasValue;
        SGMLAttribute* found; // when already found by its word, else null
    };
    Attribute attributes[WHOLE_ATTRIBUTE_LIMIT]; // the first count are set
    const std::vector<IndexedAttribute>& known = attributesOf(reading);
    std::size_t count = 0;
    bool afterName = false; // an attribute name was the last thing seen
    const char after = *p++;
    for (;;) {
        p = runOf(p, end, isBlank);
        if (p == end) return nullptr;
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '=') {
            // The state machine takes "=" before any name as a name's first
            // character; and an "=" with no value is reported.
            if (!afterName) return nullptr;
            p = runOf(p + 1, end, isBlank);
            if (p == end || *p == '>') return nullptr;
            const char* value = p;
            if (*p == '"') {
                value = p + 1;
                p = HTString_findEither(value, end, '"', '\0');
                // A NUL would end the value that SGML_setAttributeValue sees.
                if (p == end || *p == '\0') return nullptr;
            } else {
                p = runOf(p, end, [](char c) { return !endsUnquotedValue(c); });
                if (p == end) return nullptr;
            }
            if (static_cast<std::size_t>(p - value) > WHOLE_VALUE_LIMIT) return nullptr;
            attributes[count - 1].value = {value, static_cast<std::size_t>(p - value)};
            attributes[count - 1].hasValue = true;
            afterName = false;
            if (*p++ == '>') break;
            continue;
        }
        if (count == WHOLE_ATTRIBUTE_LIMIT) return nullptr;
        const char* attributeName = p;
        const IndexedAttribute* byWord = attributeByWord(known, p, end);
        p = byWord ? p + byWord->key.length
                   : runOf(p, end, [](char c) { return !endsAttributeName(c); });
        if (p == end || static_cast<std::size_t>(p - attributeName) > WHOLE_NAME_LIMIT)
            return nullptr;
        attributes[count++] = {{attributeName, static_cast<std::size_t>(p - attributeName)},
                               {},
                               false,
                               byWord ? byWord->attribute : nullptr};
        afterName = true;
    }

    // SGML_setAttribute and then, for one with a value, SGML_setAttributeValue
    // for each in turn; a value replaces the one kept from an earlier tag in
    // place, as the pair would leave it, without the string being freed and
    // made again. The last attribute stays current when it has no value.
    beginStartTag(tag, name, after);
    for (std::size_t i = 0; i < count; ++i) {
        const Attribute& given = attributes[i];
        SGMLAttribute* a = given.found ? given.found : findAttribute(known, given.name, end);
        parser.currentAttribute = given.hasValue ? nullptr : a;
        if (!a) {
            if (given.hasValue) traceIgnoredValue(given.value);
            continue;
        }
        a->present = true;
        if (!given.hasValue)
            a->value.reset();
        else if (a->value)
            a->value->assign(given.value.text, given.value.length);
        else
            a->value.emplace(given.value.text, given.value.length);
        if (given.hasValue) valueStored(*a);
    }
    parser.state = startTagEnded();
    return p;
}

// At "<" or "&" in text outside literal content: where the markup taken
// whole ends, or null when it is left to feedCharacter.
const char* wholeMarkup(const SGMLDocType& dtd, const char* s, const char* end) {
    if (*s == '&') return wholeEntity(dtd, s, end);
    if (s + 1 < end && s[1] == '/') return wholeEndTag(dtd, s, end);
    return wholeStartTag(dtd, s, end);
}

} // namespace

void SGML_feed(const SGMLDocType& dtd, char c) {
    feedCharacter(dtd, c);
}

void SGML_feedBlock(const SGMLDocType& dtd, const char* s, long n) {
    const char* end = s + std::max(n, 0L);
    while (s < end) {
        // In text, every character but "<" (and "&" outside literal content)
        // is content that SGML_feed would emit as it stands: such a run goes
        // to the run handler at once, with the texts of the references
        // between runs outside literal content.
        if (parser.state == SGML_IN_TEXT && parser.text) {
            if (innermostIsLiteral()) {
                const char* run = s;
                s = endOfLiteral(s, end);
                if (s > run) parser.text(run, static_cast<long>(s - run));
                if (s == end) break;
            } else {
                s = takeContent(dtd, s, end);
                if (s == end) break;
                if (const char* after = wholeMarkup(dtd, s, end)) {
                    s = after;
                    continue;
                }
            }
        } else if (parser.state == SGML_IN_COMMENT) {
            // Up to the next ">": what of the comment's end stands before it
            // is told by its last three characters alone (or, fewer having
            // come, by them and what came before).
            const void* gt = std::memchr(s, '>', static_cast<std::size_t>(end - s));
            const char* stop = gt ? static_cast<const char*>(gt) : end;
            const char* from = s;
            if (stop - s >= 3) {
                from = stop - 3;
                parser.commentDashes = 0;
            }
            for (; from < stop; ++from)
                inComment(*from);
            s = stop;
            if (s == end) break;
        } else if (const char* gathered = endOfGathering(parser.state, s, end); gathered > s) {
            // Likewise the characters of a name or value are gathered at once.
            if (parser.state != SGML_SKIPPING) appendRun(s, static_cast<long>(gathered - s));
            s = gathered;
            if (s == end) break;
        }
        feedCharacter(dtd, *s++);
    }
}
