#include "HTML.h"

#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTChunk.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HText.h"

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
};

HTMLState html;

// A title keeps at most as many characters as any other gathered string of
// the parser, so that a runaway TITLE cannot take unbounded memory.
constexpr long MAX_TITLE = SGML_MAX_STRING;

void putCharacter(char c) {
    if (html.text) HText_putCharacter(html.text, c);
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
    if (html.pending && (c == ' ' || c == '\n')) return;
    HTML_flushStyle();
    putCharacter(c == '\n' ? ' ' : c);
}

void HTML_literalCharacter(char c) {
    HTML_putLiteral(html.text, &c, 1);
}

// The first line feed or carriage return at or after s, or end.
const char* lineEndIn(const char* s, const char* end) {
    const char* newline = static_cast<const char*>(std::memchr(s, '\n', end - s));
    const char* stop = newline ? newline : end;
    const char* cr = static_cast<const char*>(std::memchr(s, '\r', stop - s));
    return cr ? cr : stop;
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
        const char* stop = lineEndIn(s, end);
        HText_putCharacters(html.text, s, stop - s);
        if (stop == end) break;
        HTML_textCharacter(*stop);
        s = stop + 1;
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

// Indexes into the tag table, for the style lookup.
enum {
    T_TITLE,
    T_ISINDEX,
    T_NEXTID,
    T_ADDRESS,
    T_H1,
    T_UL = T_H1 + 7,
    T_OL,
    T_LI,
    T_DL,
    T_DT,
    T_DD,
    T_A,
    T_P,
    T_XMP,
    T_LISTING,
    T_PLAINTEXT,
};

SGMLTag tagTable[] = {
    {"TITLE", noAttributes, nullptr, 0, HTML_startTitle, HTML_titleCharacter, HTML_endTitle},
    {"ISINDEX", noAttributes, nullptr, 0, HTML_startIndex, nullptr, nullptr},
    {"NEXTID", noAttributes, nullptr, 0, HTML_startNextId, nullptr, nullptr},
    {"ADDRESS", noAttributes, nullptr, 0, HTML_startStyled, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"H1", noAttributes, nullptr, 0, HTML_startStyled, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"H2", noAttributes, nullptr, 0, HTML_startStyled, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"H3", noAttributes, nullptr, 0, HTML_startStyled, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"H4", noAttributes, nullptr, 0, HTML_startStyled, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"H5", noAttributes, nullptr, 0, HTML_startStyled, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"H6", noAttributes, nullptr, 0, HTML_startStyled, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"H7", noAttributes, nullptr, 0, HTML_startStyled, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"UL", ulAttributes, nullptr, 0, HTML_startList, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"OL", olAttributes, nullptr, 0, HTML_startList, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"LI", noAttributes, nullptr, 0, HTML_startListItem, HTML_textCharacter, nullptr, HTML_textRun},
    {"DL", dlAttributes, nullptr, 0, HTML_startGlossary, HTML_textCharacter, HTML_endStyled,
     HTML_textRun},
    {"DT", noAttributes, nullptr, 0, HTML_startTerm, HTML_textCharacter, nullptr, HTML_textRun},
    {"DD", noAttributes, nullptr, 0, HTML_startDefinition, HTML_textCharacter, nullptr,
     HTML_textRun},
    {"A", aAttributes, nullptr, 0, HTML_startAnchor, HTML_textCharacter, HTML_endAnchor,
     HTML_textRun},
    {"P", noAttributes, nullptr, 0, HTML_startParagraph, HTML_textCharacter, nullptr, HTML_textRun},
    {"XMP", noAttributes, nullptr, 1, HTML_startLiteral, HTML_literalCharacter, HTML_endStyled,
     HTML_literalRun},
    {"LISTING", noAttributes, nullptr, 1, HTML_startLiteral, HTML_literalCharacter, HTML_endStyled,
     HTML_literalRun},
    {"PLAINTEXT", noAttributes, nullptr, 1, HTML_startLiteral, HTML_literalCharacter,
     HTML_endStyled, HTML_literalRun},
    {},
};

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
    tagTable[T_P].style = find("Normal");
    static const char* const headings[] = {"Heading1", "Heading2", "Heading3", "Heading4",
                                           "Heading5", "Heading6", "Heading7"};
    for (int i = 0; i < 7; ++i)
        tagTable[T_H1 + i].style = find(headings[i]);
    tagTable[T_DL].style = find("Glossary");
    html.list = find("List");
    html.listCompact = find("ListCompact");
    html.glossary = find("Glossary");
    html.glossaryCompact = find("GlossaryCompact");
    tagTable[T_ADDRESS].style = find("Address");
    tagTable[T_XMP].style = find("Example");
    tagTable[T_PLAINTEXT].style = find("Example");
    tagTable[T_LISTING].style = find("Listing");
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
