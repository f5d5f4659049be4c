// The HTML document type and its handlers. State: the anchor and text
// object of the document being parsed, the style requested and whether it
// is still pending, the list and glossary styles, the title gathered, and
// the carriage return just seen in content or held back in literal text.
// What holds: a pending style is given to the text object before the next
// character that is not a blank; the title keeps at most MAX_TITLE
// characters; a CR LF reaches the text object as one line end.
#include "HTML.h"

#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTCharset.h"
#include "HTChunk.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HText.h"

#include <cassert>
#include <cstring>
#include <memory>

namespace {

struct HTMLState {
    HTParentAnchor* anchor = nullptr;
    HText* text = nullptr;
    HTStyle* requested = nullptr; // survives from one document to the next
    bool pending = false;
    HTStyle* list = nullptr;
    HTStyle* listCompact = nullptr;
    HTStyle* glossary = nullptr;
    HTStyle* glossaryCompact = nullptr;
    bool stylesFound = false;
    std::unique_ptr<HTChunk> title = HTChunk_new(128);
    // In HTML content a carriage return is a line end: the last content
    // character was one, so a line feed right after it belongs to it.
    bool afterCR = false;
    // In literal text a carriage return waits to see whether a line feed
    // follows (see HTML_putLiteral).
    bool literalCR = false;
    int charset = CHARSET_UNNAMED; // of the document parsed (HTML_setCharset)
};

HTMLState html;

// A title keeps at most as many characters as any other gathered string of
// the parser, so that a runaway TITLE cannot take unbounded memory.
constexpr long MAX_TITLE = SGML_MAX_STRING;

void putCharacter(char c) {
    if (html.text) HText_putCharacter(html.text, c);
}

// Blanks are dropped while a style waits to be given to the text: the style
// change starts a paragraph anyway. A pending request for no style (ending an
// element inside one that stores none) changes nothing, so it drops no blank.
bool dropsBlanks() {
    return html.pending && html.requested;
}

// A carriage return in HTML content is a line end: CR LF counts as one line
// feed, a lone CR as a line feed. False when c is the line feed of a CR LF
// pair and is to be dropped; otherwise c becomes what it stands for.
bool takeLineEnd(char& c) {
    if (c == '\n' && html.afterCR) {
        html.afterCR = false;
        return false;
    }
    html.afterCR = c == '\r';
    if (c == '\r') c = '\n';
    return true;
}

void HTML_textCharacter(char c) {
    if (!takeLineEnd(c)) return;
    if (dropsBlanks() && (c == ' ' || c == '\n')) return;
    HTML_flushStyle();
    putCharacter(c == '\n' ? ' ' : c);
}

void HTML_literalCharacter(char c) {
    HTML_putLiteral(html.text, &c, 1);
}

// HTML_textCharacter for a run: blanks are dropped while a style waits, the
// first other character gives the text its style, line ends become spaces.
// Those characters, and the line feed of a CR LF pair, take the one-by-one
// way; the characters between line ends go in whole.
void HTML_textRun(const char* s, long n) {
    const char* end = s + n;
    while (s < end) {
        if (html.pending || html.afterCR) {
            HTML_textCharacter(*s++);
            continue;
        }
        if (!html.text) return;
        s += HText_putLine(html.text, s, end - s);
        if (s == end) break;
        HTML_textCharacter(*s++); // the line end
    }
}

void HTML_literalRun(const char* s, long n) {
    HTML_putLiteral(html.text, s, n);
}

// The title is HTML content too: its line ends are read as in the text, and
// kept. A NUL, which would end the title early, is shown as the mark here.
void HTML_titleCharacter(char c) {
    if (!takeLineEnd(c)) return;
    if (c == '\0') c = HTSTRING_CONTROL_MARK;
    if (html.title->size < MAX_TITLE) HTChunk_putc(html.title.get(), c);
}

HTStyle* storedStyle(const SGMLTag* tag) {
    return static_cast<HTStyle*>(tag->style);
}

void HTML_startDocument(SGMLTag*, SGMLElement*) {
    if (!html.stylesFound) HTML_lookupStyles();
    html.text = HText_new(html.anchor);
    HText_setCharset(html.text, html.charset);
    if (html.text) HText_startWriting(html.text);
    html.pending = false;
    html.afterCR = false;
    html.literalCR = false;
}

void HTML_endDocument(SGMLTag*, SGMLElement*) {
    HTML_endLiteral(html.text);
    if (html.text) HText_finishWriting(html.text);
}

void HTML_startTitle(SGMLTag*, SGMLElement*) {
    HTChunk_clear(html.title.get());
}

void HTML_endTitle(SGMLTag*, SGMLElement*) {
    assert(html.title->size <= MAX_TITLE);
    HTChunk_terminate(html.title.get());
    if (html.anchor) HTAnchor_setTitle(html.anchor, html.title->data);
}

void HTML_startIndex(SGMLTag*, SGMLElement*) {
    HTAnchor_setSearchable(html.anchor);
}

void HTML_startNextId(SGMLTag*, SGMLElement*) {}

void HTML_startStyled(SGMLTag* tag, SGMLElement*) {
    HTML_changeStyle(storedStyle(tag));
}

void HTML_startLiteral(SGMLTag* tag, SGMLElement*) {
    HTML_changeStyle(storedStyle(tag));
    HTML_flushStyle();
}

void HTML_endStyled(SGMLTag*, SGMLElement* enclosing) {
    HTML_endLiteral(html.text); // a CR at the very end of literal text
    if (enclosing) HTML_changeStyle(storedStyle(enclosing->tag));
}

// COMPACT is the first and only attribute of UL, OL and DL.
bool compact(const SGMLTag* tag) {
    return tag->attributes[0].present;
}

void HTML_startList(SGMLTag* tag, SGMLElement*) {
    HTML_changeStyle(compact(tag) ? html.listCompact : html.list);
}

void HTML_startGlossary(SGMLTag* tag, SGMLElement*) {
    HTML_changeStyle(compact(tag) ? html.glossaryCompact : html.glossary);
}

void HTML_startListItem(SGMLTag*, SGMLElement*) {
    if (html.text) HText_endParagraph(html.text);
}

void HTML_startTerm(SGMLTag*, SGMLElement*) {
    if (!html.pending && html.text) HText_endParagraph(html.text);
}

void HTML_startDefinition(SGMLTag*, SGMLElement*) {
    HTML_flushStyle();
    HTML_textCharacter('\t');
}

void HTML_startParagraph(SGMLTag*, SGMLElement*) {
    HTML_flushStyle();
    if (html.text) HText_endParagraph(html.text);
}

enum { A_NAME, A_TYPE, A_HREF };

// The value of an attribute named on this very start tag, or null.
const char* presentValue(const SGMLAttribute& a) {
    return a.present && a.value ? a.value->c_str() : nullptr;
}

void HTML_startAnchor(SGMLTag* tag, SGMLElement*) {
    const SGMLAttribute* a = tag->attributes;
    const char* type = presentValue(a[A_TYPE]);
    HTAtom* linkType = type ? HTAtom_lookup(type) : nullptr;
    HTChildAnchor* child = HTAnchor_findChildLinked(html.anchor, presentValue(a[A_NAME]),
                                                    presentValue(a[A_HREF]), linkType);
    HTML_flushStyle();
    if (html.text) HText_openAnchor(html.text, child);
}

void HTML_endAnchor(SGMLTag*, SGMLElement*) {
    HTML_flushStyle();
    if (html.text) HText_closeAnchor(html.text);
}

SGMLAttribute noAttributes[] = {{}};
SGMLAttribute ulAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute olAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute dlAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute aAttributes[] = {{"NAME", false, {}}, {"TYPE", false, {}}, {"HREF", false, {}}, {}};

SGMLTag documentTag = {"DOCUMENT",         noAttributes,       nullptr,          0,
                       HTML_startDocument, HTML_textCharacter, HTML_endDocument, HTML_textRun};

// The kinds of row in the tag table: an element whose content is text in a
// style it requests; one without an end (its start only acts); one whose
// content is literal text.
constexpr SGMLTag styledTag(const char* name, SGMLStartHandler start = HTML_startStyled,
                            SGMLAttribute* attributes = noAttributes) {
    return {name, attributes, nullptr, 0, start, HTML_textCharacter, HTML_endStyled, HTML_textRun};
}

constexpr SGMLTag emptyTag(const char* name, SGMLStartHandler start) {
    return {name, noAttributes, nullptr, 0, start, HTML_textCharacter, nullptr, HTML_textRun};
}

constexpr SGMLTag literalTag(const char* name) {
    return {name,           noAttributes,   nullptr, 1, HTML_startLiteral, HTML_literalCharacter,
            HTML_endStyled, HTML_literalRun};
}

SGMLTag tagTable[] = {
    {"TITLE", noAttributes, nullptr, 0, HTML_startTitle, HTML_titleCharacter, HTML_endTitle},
    {"ISINDEX", noAttributes, nullptr, 0, HTML_startIndex, nullptr, nullptr},
    {"NEXTID", noAttributes, nullptr, 0, HTML_startNextId, nullptr, nullptr},
    styledTag("ADDRESS"),
    styledTag("H1"),
    styledTag("H2"),
    styledTag("H3"),
    styledTag("H4"),
    styledTag("H5"),
    styledTag("H6"),
    styledTag("H7"),
    styledTag("UL", HTML_startList, ulAttributes),
    styledTag("OL", HTML_startList, olAttributes),
    emptyTag("LI", HTML_startListItem),
    styledTag("DL", HTML_startGlossary, dlAttributes),
    emptyTag("DT", HTML_startTerm),
    emptyTag("DD", HTML_startDefinition),
    {"A", aAttributes, nullptr, 0, HTML_startAnchor, HTML_textCharacter, HTML_endAnchor,
     HTML_textRun},
    emptyTag("P", HTML_startParagraph),
    literalTag("XMP"),
    literalTag("LISTING"),
    literalTag("PLAINTEXT"),
    {},
};

// The style each element stores for its content, by the element's name.
struct TagStyle {
    const char* tag;
    const char* style;
};

constexpr TagStyle tagStyles[] = {
    {"P", "Normal"},        {"H1", "Heading1"},     {"H2", "Heading2"}, {"H3", "Heading3"},
    {"H4", "Heading4"},     {"H5", "Heading5"},     {"H6", "Heading6"}, {"H7", "Heading7"},
    {"DL", "Glossary"},     {"ADDRESS", "Address"}, {"XMP", "Example"}, {"PLAINTEXT", "Example"},
    {"LISTING", "Listing"},
};

SGMLTag* tagNamed(const char* name) {
    for (SGMLTag* tag = tagTable; tag->name; ++tag)
        if (std::strcmp(tag->name, name) == 0) return tag;
    return nullptr;
}

SGMLEntity entityTable[] = {
    {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"bullet", "\xB7"}, {},
};

HTStyle* find(const char* name) {
    return HTStyleSheet_find(defaultStyleSheet, name);
}

} // namespace

SGMLDocType HTML_docType = {tagTable, &documentTag, entityTable};

void HTML_setAnchor(HTParentAnchor* anchor) {
    html.anchor = anchor;
}

void HTML_setCharset(int charset) {
    html.charset = charset;
}

void HTML_changeStyle(HTStyle* style) {
    if (style == html.requested) return;
    html.requested = style;
    html.pending = true;
}

void HTML_flushStyle() {
    if (!html.pending) return;
    if (html.text) HText_applyStyle(html.text, html.requested);
    html.pending = false;
}

void HTML_lookupStyles() {
    html.stylesFound = true;
    documentTag.style = find("Normal");
    for (const TagStyle& row : tagStyles) {
        SGMLTag* tag = tagNamed(row.tag);
        assert(tag); // every row names a tag of the table
        if (tag) tag->style = find(row.style);
    }
    html.list = find("List");
    html.listCompact = find("ListCompact");
    html.glossary = find("Glossary");
    html.glossaryCompact = find("GlossaryCompact");
}

void HTML_putLiteral(HText* text, const char* s, long n) {
    const char* end = s + n;
    while (s < end) {
        if (html.literalCR) {
            html.literalCR = false;
            if (*s != '\n' && text) HText_putCharacter(text, '\r');
        }
        if (*s == '\r') {
            html.literalCR = true;
            ++s;
            continue;
        }
        const char* cr = static_cast<const char*>(std::memchr(s, '\r', end - s));
        const char* stop = cr ? cr : end;
        if (text) HText_putCharacters(text, s, stop - s);
        s = stop;
    }
}

void HTML_endLiteral(HText* text) {
    if (!html.literalCR) return;
    html.literalCR = false;
    if (text) HText_putCharacter(text, '\r');
}
