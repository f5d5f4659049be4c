// The HTML document type and its handlers. State: the anchor and text
// object of the document being parsed, the style requested and whether it
// is still pending, the list and glossary styles, the title gathered, the
// carriage return just seen in content or held back in literal text, and for
// later HTML the styles of the open blocks, the break asked for, preformatted
// text, the cells of the row, the character set references are written in,
// whether the document is later HTML and its open lists, the table whose
// cells are being collected, the targets (IDs) waiting to be placed, the
// link open and an image that may stand for it, a superscript's mark and
// whether BASE has been read.
// What holds: a pending style is given to the text object before the next
// character that is not a blank; the title keeps at most MAX_TITLE
// characters; a CR LF reaches the text object as one line end; the block
// styles hold one entry per open block element; while a table is collected
// text is null and tableText is the document's text object; targets are
// placed only while no link's run is open (runs do not nest).
#include "HTML.h"

#include "HTMLForm.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTCharset.h"
#include "HTChunk.h"
#include "HTEntity.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTRefMark.h"
#include "HTStyle.h"
#include "HTTable.h"
#include "HText.h"

#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cctype>
#include <clocale>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A table of later HTML while its cells are collected (see Tables): the part
// of it read so far, and the runs of the anchors in its cells, in the order
// of their marks.
struct TableState {
    HTTable table;
    bool rowOpen = false;
    HTTableCell* cell = nullptr; // the cell open in the last row, if any
    int nesting = 0;             // tables open inside it, whose cells are lines of its cell
    bool inCaption = false;
    std::size_t bytes = 0; // of text collected since the table was last laid out
    std::vector<HTextRun*> markRuns;
    std::size_t rowsReady = 0; // rows made ready for the layout (finishRows)
    bool blocks = false;       // a cell so far holds a block
    bool rowAtATime = false;   // a row was too wide: the table is shown row by row
    long shown = 0;            // characters other than blanks put in its cells so far
    // The room the table has, as the style around it leaves it, and whether
    // it is laid out in columns of UTF-8.
    long width = 0;
    long indent = 0;
    bool utf8 = false;
};

struct HTMLState {
    HTParentAnchor* anchor = nullptr;
    HText* text = nullptr;
    HTStyle* requested = nullptr; // survives from one document to the next
    bool pending = false;
    bool requestedHere = false; // a style was requested in this document
    HTStyle* list = nullptr;
    HTStyle* listCompact = nullptr;
    HTStyle* glossary = nullptr;
    HTStyle* glossaryCompact = nullptr;
    HTStyle* normal = nullptr;
    bool stylesFound = false;
    std::unique_ptr<HTChunk> title = HTChunk_new(128);
    // In HTML content a carriage return is a line end: the last content
    // character was one, so a line feed right after it belongs to it.
    bool afterCR = false;
    // In literal text a carriage return waits to see whether a line feed
    // follows (see HTML_putLiteral).
    bool literalCR = false;
    int charset = CHARSET_UNNAMED;        // of the document parsed (HTML_setCharset)
    const HTEncoding* encoding = nullptr; // HTML_setEncoding

    // Later HTML. The styles of each open block element (DIV, PRE, TABLE,
    // ...), innermost last: the one inside it, which an element ending
    // directly inside it goes back to, and the one in effect before it
    // began, which its own end goes back to.
    struct BlockStyles {
        HTStyle* inside;
        HTStyle* before;
    };
    std::vector<BlockStyles> blockStyles;
    // A break that a later element asked for, made before what comes next
    // is written (so that breaks in a row make one, and none ends the page).
    enum class Break { NONE, LINE, PARAGRAPH } wanted = Break::NONE;
    // Blanks right after a break that a later element made are dropped, so
    // that the line it begins starts with its first word.
    bool atBreak = false;
    int preformatted = 0;     // PRE elements open: line ends and blanks kept
    bool preLineFeed = false; // a line feed right after <PRE> is dropped
    long cellsInRow = 0;      // cells begun since the last row
    bool utf8 = false;        // this document's references are in UTF-8
    // After the end tag of an element that later HTML lets end (</LI>,
    // </DD>, ...) the blanks that follow become one blank, given before the
    // next word (see HTML_takeEndTag): watching for them, and one seen.
    // The blank is given only on the line it was seen in, after a word.
    bool afterEndTag = false;
    bool blankAfterEnd = false;
    long blankLine = 0; // the text's lineCount when the blank was seen

    // Phrases open: strong (STRONG, B) and emphasised (EM, I, U, ...) ones.
    int strong = 0;
    int emphasised = 0;

    // A document of later HTML (see laterDocument), and in it the open
    // lists, innermost last, with the number of each one's next item.
    bool later = false;
    struct List {
        bool ordered;
        char type; // of the numbers: 1 a A i I
        long next;
        long step; // +1, or -1 for a reversed list
    };
    std::vector<List> lists;
    bool markerOnly = false; // the line holds an item's marker and nothing else

    // A table being collected (see Tables), and meanwhile the document's
    // text object, as text is null: what the handlers write goes to cells.
    std::unique_ptr<TableState> table;
    HText* tableText = nullptr;

    // The targets (ids) of elements begun, placed before the next character
    // of content (see placeTargets), and whether an anchor's run is open.
    std::vector<std::string> targets;
    bool anchorOpen = false;
    long anchorStart = 0; // where the open anchor's text began (textPosition)
    // An image that is all a link holds so far shows this (see
    // HTML_startImage) when the link ends with nothing after it.
    std::string imageText;
    long imageAt = 0;
    // SUP or SUB began: the mark that keeps its first character apart from
    // a word before it ("10^24"), or 0.
    char scriptMark = 0;
    bool baseSeen = false; // the document's BASE has set its base
    // Where the text stood after the last blank or tab this parser put, so
    // that a space the text stores for something else (a non-breaking
    // space, code 1) is not taken for one (see blankWanted).
    long blankEnd = -1;
};

HTMLState html;

// A title keeps at most as many characters as any other gathered string of
// the parser, so that a runaway TITLE cannot take unbounded memory.
constexpr long MAX_TITLE = SGML_MAX_STRING;

long textPosition();
void cellPut(char c);
void cellAppend(const char* s, long n);
void cellBreak(bool paragraph);
void noteBlock();

void putCharacter(char c) {
    if (html.text) {
        HText_putCharacter(html.text, c);
    } else if (html.table) {
        cellPut(c);
    } else {
        return;
    }
    if (c == ' ' || c == '\t') html.blankEnd = textPosition();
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

// Preformatted text (PRE) keeps its line ends and blanks, like literal text,
// while tags and references are still read. Its lines are lines of one
// paragraph, never its first (see beginPreformattedLines), so that a tab
// goes to the next column that is a multiple of eight, by the text object's
// own rule, as terminals place it.
void beginPreformattedLines() {
    if (html.text) html.text->paragraphStart = 0;
}

// One character of preformatted text, its line end already read.
void preformattedCharacter(char c) {
    if (html.preLineFeed) {
        html.preLineFeed = false;
        if (c == '\n') return;
    }
    HTML_flushStyle();
    if (c != '\n') {
        putCharacter(c);
    } else if (html.text) {
        HText_newLine(html.text, 0);
    } else if (html.table) {
        cellBreak(false);
    }
}

// A document is later HTML from a DOCTYPE declaration or an HTML start tag
// on: the early dialect had neither, and the HTML of every page since has
// them (the manual page says so). In later HTML, as its readers expect, a
// run of blanks and line ends in content outside PRE is one blank, and
// none begins a line; its lists are numbered and nested (see Lists of
// later HTML). This is the one test of a later document.
bool laterDocument() {
    return html.later;
}

// What a blank of content becomes in later HTML.
constexpr bool isContentBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool cellIsOpen();
std::string& cellText();
long cellPosition();

// In later HTML, a blank is not put where a blank already stands last (one
// put as such, or the spaces of a tab), nor at the start of a line (of a
// cell, while a table is collected). Bytes of a character that the text
// still holds are a character before it; a non-breaking space is no blank,
// though the text stores it as a space.
bool blankWanted() {
    if (html.table) {
        if (!cellIsOpen()) return false;
        const std::string& cell = cellText();
        return !cell.empty() && cell.back() != ' ' && cell.back() != '\n';
    }
    if (!html.text) return false;
    if (!laterDocument()) { // the early dialect's rule, as it always was
        const HTextLine* line = html.text->openLine;
        return line->size > 0 && line->text[line->size - 1] != ' ';
    }
    if (HText_holdsBytes(html.text)) return true;
    const HTextLine* line = html.text->openLine;
    return line->size > 0 && (line->text[line->size - 1] != ' ' || textPosition() != html.blankEnd);
}

// Where the next character of the text goes; while a table is collected,
// a position of its cells (below zero, so that one never passes for the
// other).
long textPosition() {
    if (html.table) return cellPosition();
    return html.text ? html.text->charCount + html.text->openLine->size : 0;
}

// Nothing but blanks has been put since the position (told only within the
// line being built; a position of an earlier line gives false).
bool onlyBlanksSince(long position) {
    if (html.table) return position == cellPosition();
    if (!html.text || position < html.text->charCount) return false;
    const HTextLine* line = html.text->openLine;
    for (long i = position - html.text->charCount; i < line->size; ++i)
        if (line->text[i] != ' ') return false;
    return true;
}

// Something waits to be done before the next character of content goes in,
// so that characters go one by one through HTML_textCharacter.
bool characterWaits() {
    return html.pending || html.afterCR || html.atBreak || html.afterEndTag || html.scriptMark ||
           !html.targets.empty() || (!html.text && !html.table);
}

// The mark of SUP or SUB goes before c, the first character of its content
// that is no blank, when c would otherwise join the word before it.
void putScriptMark(char c) {
    const char mark = html.scriptMark;
    html.scriptMark = 0;
    if (HTString_isLetterOrDigit(c) && blankWanted()) putCharacter(mark);
}

// The one blank that stands for the blanks after such an end tag, given
// before what follows it on the same line (see HTML_takeEndTag). Where none
// is due (no word before it on the line, or in later HTML a blank already
// last), the blanks that follow are dropped up to the next word, as after
// a break.
void putBlankAfterEnd() {
    if (!html.blankAfterEnd) return;
    // Words already apart (a blank before the end tag) need no other.
    if (html.text && html.text->lineCount == html.blankLine && html.text->openLine->size > 0 &&
        blankWanted()) {
        putCharacter(' ');
        html.afterEndTag = false;
    }
    html.blankAfterEnd = false;
}

// The blank is no longer wanted: what follows moves to a tab column, or
// begins a document.
void dropBlankAfterEnd() {
    html.afterEndTag = html.blankAfterEnd = false;
}

// Content: line ends read, blanks dropped while a style or a break waits,
// a line feed a blank; in later HTML (collapse) runs of blanks are one.
void contentCharacter(char c, bool collapse) {
    if (!takeLineEnd(c)) return;
    if (html.preformatted) {
        preformattedCharacter(c);
        return;
    }
    if (collapse && isContentBlank(c)) c = ' ';
    if (dropsBlanks() && (c == ' ' || c == '\n')) return;
    if (html.afterEndTag && html.table) dropBlankAfterEnd(); // a cell keeps one blank
    if (html.afterEndTag) {
        if (c == ' ' || c == '\n') {
            if (!html.blankAfterEnd && !html.atBreak && html.text) {
                html.blankAfterEnd = true;
                html.blankLine = html.text->lineCount;
            }
            return;
        }
        if (!html.atBreak) {
            HTML_flushStyle();
            putBlankAfterEnd();
        }
        dropBlankAfterEnd();
    }
    if (html.atBreak) {
        if (c == ' ' || c == '\n') return;
        html.atBreak = false;
    }
    HTML_flushStyle();
    if (collapse && c == ' ' && !blankWanted()) return;
    if (html.scriptMark && c != ' ' && c != '\n' && c != '\t') putScriptMark(c);
    html.markerOnly = false;
    putCharacter(c == '\n' ? ' ' : c);
}

void HTML_textCharacter(char c) {
    contentCharacter(c, laterDocument());
}

// Where words joined by single spaces stop: at a blank that is not a
// single space with a word after it.
bool endsWords(const char* p, const char* end) {
    return isContentBlank(*p) && !(*p == ' ' && p + 1 < end && !isContentBlank(p[1]));
}

// The first place at or after s where the words stop (see endsWords), or
// end. With SSE2 sixteen bytes are looked at a time: a byte up to a space
// is flagged unless it is a space before a byte above one, and a flagged one
// that is no stop after all (a control that is no blank) is passed over.
const char* endOfWords(const char* s, const char* end) {
    const char* p = s;
#if defined(HTSTRING_SSE2)
    const __m128i space = _mm_set1_epi8(' ');
    auto upToSpace = [&](__m128i x) { return _mm_cmpeq_epi8(_mm_min_epu8(x, space), x); };
    // The flags of the sixteen bytes at q, each with the byte after it.
    auto flagsAt = [&](const char* q) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
        const __m128i single = _mm_andnot_si128(upToSpace(next), _mm_cmpeq_epi8(x, space));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(single, upToSpace(x))));
    };
    // The first stop among the flagged bytes from q on, or null.
    auto firstStop = [&](const char* q, unsigned flags) -> const char* {
        for (; flags != 0; flags &= flags - 1)
            if (const char* at = q + std::countr_zero(flags); endsWords(at, end)) return at;
        return nullptr;
    };
    if (end - s > 16) {
        for (; end - p > 16; p += 16)
            if (const char* stop = firstStop(p, flagsAt(p))) return stop;
        // The last block ends one byte before the end, its bytes already
        // looked at left out; the last byte is looked at below.
        const char* last = end - 17;
        if (const char* stop = firstStop(p, flagsAt(last) >> (p - last))) return stop;
        p = end - 1;
    }
#endif
    while (p < end && !endsWords(p, end))
        ++p;
    return p;
}

// HTML_textRun for later HTML: a word, and further words after single
// spaces, go in whole (to the text, or to the cell being collected); so
// does a run of other blanks, as the one blank it is where one is wanted.
// While something waits, characters go by HTML_textCharacter.
void laterTextRun(const char* s, long n) {
    const char* end = s + n;
    while (s < end) {
        if (characterWaits()) {
            HTML_textCharacter(*s++);
            continue;
        }
        if (isContentBlank(*s)) {
            while (++s < end && isContentBlank(*s)) {
            }
            if (blankWanted()) {
                html.markerOnly = false;
                putCharacter(' ');
            }
            // A line feed after a CR ending the run is part of it (see
            // takeLineEnd), should it begin the next.
            html.afterCR = s[-1] == '\r';
            continue;
        }
        const char* p = endOfWords(s, end);
        if (html.table) {
            cellAppend(s, p - s);
            s = p;
            continue;
        }
        while (s < p)
            s += HText_putLine(html.text, s, p - s);
    }
}

void literalInCell(const char* s, long n) {
    for (const char* end = s + n; s < end; ++s) {
        if (*s == '\n' || *s == '\r')
            cellBreak(false);
        else
            cellPut(*s);
    }
}

void HTML_literalCharacter(char c) {
    if (html.table) {
        literalInCell(&c, 1);
        return;
    }
    HTML_putLiteral(html.text, &c, 1);
}

// HTML_textCharacter for a run of preformatted text. While no style, break,
// CR or line feed after <PRE> waits, the characters up to the next line
// end go in whole, as HText_putLine takes them, and so do line feeds; a CR,
// and anything while something waits, goes one by one.
void preformattedRun(const char* s, long n) {
    const char* end = s + n;
    while (s < end) {
        if (html.afterCR || html.preLineFeed || html.pending ||
            html.wanted != HTMLState::Break::NONE || !html.targets.empty() || !html.text) {
            HTML_textCharacter(*s++);
            continue;
        }
        HText* text = html.text;
        while (s < end && *s != '\r') {
            if (*s == '\n') {
                HText_newLine(text, 0);
                ++s;
                continue;
            }
            s += HText_putLine(text, s, end - s);
            if (s[-1] == ' ' || s[-1] == '\t') html.blankEnd = textPosition(); // as putCharacter
        }
        if (s < end) HTML_textCharacter(*s++); // a CR
    }
}

// HTML_textCharacter for a run: blanks are dropped while a style waits, the
// first other character gives the text its style, line ends become spaces.
// Those characters, and the line feed of a CR LF pair, take the one-by-one
// way; the characters between line ends go in whole.
void HTML_textRun(const char* s, long n) {
    if (html.preformatted) {
        preformattedRun(s, n);
        return;
    }
    if (laterDocument()) {
        laterTextRun(s, n);
        return;
    }
    const char* end = s + n;
    while (s < end) {
        if (characterWaits()) {
            if (!html.text && !html.table) return;
            HTML_textCharacter(*s++);
            continue;
        }
        if (html.table) {
            const char* stop = HTString_findEither(s, end, '\n', '\r');
            cellAppend(s, stop - s);
            s = stop;
            if (s == end) break;
            HTML_textCharacter(*s++); // the line end
            continue;
        }
        s += HText_putLine(html.text, s, end - s);
        if (s == end) break;
        HTML_textCharacter(*s++); // the line end
    }
}

void HTML_literalRun(const char* s, long n) {
    if (html.table) {
        literalInCell(s, n);
        return;
    }
    HTML_putLiteral(html.text, s, n);
}

// Content that is never shown: scripts, style rules, templates.
void HTML_hiddenCharacter(char) {}
void HTML_hiddenRun(const char*, long) {}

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

void encodeBullet(bool utf8);
bool charactersInUtf8();
void shapeListStyles();

void HTML_startDocument(SGMLTag*, SGMLElement*) {
    if (!html.stylesFound) HTML_lookupStyles();
    html.text = HText_new(html.anchor);
    HText_setCharset(html.text, html.charset);
    if (html.text) HText_startWriting(html.text);
    html.pending = false;
    html.requestedHere = false;
    html.afterCR = false;
    html.literalCR = false;
    html.blockStyles.clear();
    html.wanted = HTMLState::Break::NONE;
    html.atBreak = false;
    html.preformatted = 0;
    html.preLineFeed = false;
    html.cellsInRow = 0;
    dropBlankAfterEnd();
    html.strong = 0;
    html.emphasised = 0;
    html.later = false;
    html.lists.clear();
    html.table.reset();
    html.tableText = nullptr;
    html.markerOnly = false;
    shapeListStyles();
    html.targets.clear();
    html.anchorOpen = false;
    html.imageText.clear();
    html.scriptMark = 0;
    html.baseSeen = false;
    html.blankEnd = -1;
    // References are written in the encoding the document's bytes reach the
    // text object in, so that one document never mixes two: UTF-8 for one
    // converted from another encoding (whatever the locale); otherwise the
    // locale's (in the byte layout, ISO-8859-1), so that a UTF-8 page and a
    // page without a charset keep the bytes they always had there.
    const bool converted = html.encoding && !HTCharset_isUtf8(html.encoding);
    html.utf8 = converted || (charactersInUtf8() && html.charset != CHARSET_ISO_8859_1);
    encodeBullet(converted || (charactersInUtf8() && html.charset == CHARSET_UTF8));
    HTMLForm_startDocument(html.anchor, html.encoding ? html.encoding->iconvName : "");
}

void placeTargets();

void HTML_endDocument(SGMLTag*, SGMLElement*) {
    HTMLForm_endDocument();
    HTML_endLiteral(html.text);
    html.anchorOpen = false;
    placeTargets();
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
    noteBlock();
    HTML_changeStyle(storedStyle(tag));
}

void HTML_startLiteral(SGMLTag* tag, SGMLElement*) {
    noteBlock();
    HTML_changeStyle(storedStyle(tag));
    HTML_flushStyle();
}

bool isBlock(const SGMLTag* tag);

// The style asked for when an element ends: the stored style of the element
// around it, or, when that is a block element of later HTML (which stores
// none), the style inside that block.
void restoreEnclosingStyle(const SGMLElement* enclosing) {
    if (!enclosing) return;
    if (isBlock(enclosing->tag)) {
        assert(!html.blockStyles.empty());
        if (!html.blockStyles.empty()) HTML_changeStyle(html.blockStyles.back().inside);
        return;
    }
    HTML_changeStyle(storedStyle(enclosing->tag));
}

void HTML_endStyled(SGMLTag*, SGMLElement* enclosing) {
    HTML_endLiteral(html.text); // a CR at the very end of literal text
    restoreEnclosingStyle(enclosing);
}

// COMPACT is the first and only attribute of UL, OL and DL.
bool compact(const SGMLTag* tag) {
    return tag->attributes[0].present;
}

void beginLaterList(SGMLTag* tag);
void endLaterList();
void beginLaterItem(SGMLTag* tag);

void HTML_startList(SGMLTag* tag, SGMLElement*) {
    if (laterDocument()) {
        beginLaterList(tag);
        return;
    }
    HTML_changeStyle(compact(tag) ? html.listCompact : html.list);
}

void HTML_endList(SGMLTag* tag, SGMLElement* enclosing) {
    if (!html.lists.empty()) {
        endLaterList();
        return;
    }
    HTML_endStyled(tag, enclosing);
}

void HTML_startGlossary(SGMLTag* tag, SGMLElement*) {
    HTML_changeStyle(compact(tag) ? html.glossaryCompact : html.glossary);
}

void HTML_startListItem(SGMLTag* tag, SGMLElement*) {
    if (!html.lists.empty()) {
        beginLaterItem(tag);
        return;
    }
    if (html.text) HText_endParagraph(html.text);
    if (html.table) cellBreak(false);
}

void HTML_startTerm(SGMLTag*, SGMLElement*) {
    if (!html.pending && html.text) HText_endParagraph(html.text);
    if (html.table) cellBreak(false);
}

void HTML_startDefinition(SGMLTag*, SGMLElement*) {
    dropBlankAfterEnd();
    HTML_flushStyle();
    contentCharacter('\t', false); // the tab to the definition's column
}

void HTML_startParagraph(SGMLTag*, SGMLElement*) {
    HTML_flushStyle();
    if (html.text && !html.markerOnly) HText_endParagraph(html.text);
    if (html.table) {
        // A paragraph after text: the cell holds paragraphs, not a value.
        if (html.table->cell && !html.table->cell->text.empty()) noteBlock();
        cellBreak(true);
    }
}

enum { A_NAME, A_TYPE, A_HREF };

// The value of an attribute named on this very start tag, or null.
const char* presentValue(const SGMLAttribute& a) {
    return a.present && a.value ? a.value->c_str() : nullptr;
}

void openAnchorInCell(HTChildAnchor* child);
void closeAnchorInCell();
const char* anchorId();

// The run of a child anchor opens and closes in the text object, or, while
// a table is collected, where the cell being read shows it.
void openRun(HTChildAnchor* child) {
    if (html.text) HText_openAnchor(html.text, child);
    if (html.table) openAnchorInCell(child);
}

void closeRun() {
    if (html.text) HText_closeAnchor(html.text);
    if (html.table) closeAnchorInCell();
}

void HTML_startAnchor(SGMLTag* tag, SGMLElement*) {
    const SGMLAttribute* a = tag->attributes;
    const char* type = presentValue(a[A_TYPE]);
    HTAtom* linkType = type ? HTAtom_lookup(type) : nullptr;
    // Targets waiting are given to the text first: a target's child is
    // found on the way, which, where references are kept lean, may be the
    // very child the anchor's would be (HTAnchor.h). Otherwise the anchor is
    // found before the style and break waiting are given, as it always was
    // (the order its trace lines come in).
    if (!html.targets.empty()) HTML_flushStyle();
    // An anchor named by its ID is the target NAME would make.
    const char* name = presentValue(a[A_NAME]);
    HTChildAnchor* child = HTAnchor_findChildLinked(html.anchor, name ? name : anchorId(),
                                                    presentValue(a[A_HREF]), linkType);
    HTML_flushStyle();
    putBlankAfterEnd(); // before the anchor's text, outside its run
    openRun(child);
    html.anchorOpen = true;
    html.anchorStart = textPosition();
    html.imageText.clear();
}

void putAttributeText(const char* s, const char* end);

void HTML_endAnchor(SGMLTag*, SGMLElement*) {
    HTML_flushStyle();
    if (!html.imageText.empty() && html.anchorOpen && onlyBlanksSince(html.imageAt)) {
        HTML_textCharacter('[');
        putAttributeText(html.imageText.data(), html.imageText.data() + html.imageText.size());
        HTML_textCharacter(']');
    }
    html.imageText.clear();
    closeRun();
    html.anchorOpen = false;
}

// ---- Later HTML ---------------------------------------------------------
// The breaks that the elements of later HTML make, as a reader of today's
// pages expects them; an element's end makes the same break as its start.
//
//   BR                      the line ends; the paragraph goes on (BR's end
//                           tag, as in <br/>, is a BR too)
//   DIV CENTER FORM SECTION the line ends and a paragraph begins, with no
//   ARTICLE HEADER FOOTER   blank line
//   NAV MAIN ASIDE DETAILS
//   SUMMARY NOSCRIPT
//   BLOCKQUOTE TABLE FIGURE a paragraph break: blank lines as the style says
//   HR                      a paragraph break (<hr/> too)
//   TABLE TR TD TH CAPTION  a grid laid out whole (see Tables); outside a
//                           table, TR ends the line and TD and TH give a tab
//                           before each cell of a row but the first
//   PRE                     the Example style, text kept as it stands
//   IMG                     no break: its ALT text in brackets, "[logo]"
//   SCRIPT STYLE TEMPLATE   nothing, and their content is not shown
//   META LINK BASE          nothing
//   </P>                    the line ends (P itself has no end)
//   </LI> </DT> </DD> </TD> nothing (the blanks after them are one blank)
//   UL OL LI                in a document of later HTML, see Lists of
//                           later HTML
//
// NOSCRIPT is shown: it holds what a page says to a browser that runs no
// scripts, and this is one. A block element (PRE too) keeps the style
// inside it, so that an element ending inside it (a heading, a list) goes
// back to that style, and its own end goes back to the style before it; at
// the top of a page that is Normal. (The early dialect's elements, which
// store their styles, go on as they did among themselves: XMP ending inside
// a list leaves the text in Example.)

// The style in effect for what comes next: the one requested in this
// document, or Normal before any request.
HTStyle* styleInEffect() {
    return html.requestedHere && html.requested ? html.requested : html.normal;
}

// A style request of later HTML. Unlike HTML_changeStyle alone, it is not
// lost when an earlier document requested the same style last, so that a
// page begins in the same style whatever was read before it.
void requestStyle(HTStyle* style) {
    if (!html.requestedHere) html.requested = nullptr;
    HTML_changeStyle(style);
}

// Asks for a break before what comes next: the line ends (if it holds
// anything) and a paragraph begins, without a blank line or, for a
// paragraph break, with the blank lines of the style, as P makes it.
void wantBreak(HTMLState::Break kind) {
    html.wanted = std::max(html.wanted, kind);
    html.atBreak = true;
}

void breakLine() {
    wantBreak(HTMLState::Break::LINE);
}

void breakParagraph() {
    wantBreak(HTMLState::Break::PARAGRAPH);
}

// A block in the style given, or (null) in the style in effect.
void beginBlock(HTStyle* inside = nullptr) {
    HTStyle* before = styleInEffect();
    html.blockStyles.push_back({inside ? inside : before, before});
    requestStyle(html.blockStyles.back().inside);
}

void endBlock() {
    assert(!html.blockStyles.empty()); // every block that ends began
    if (html.blockStyles.empty()) return;
    HTStyle* before = html.blockStyles.back().before;
    html.blockStyles.pop_back();
    requestStyle(before);
}

void HTML_startBlock(SGMLTag*, SGMLElement*) {
    beginBlock();
    breakLine();
}

void HTML_endBlock(SGMLTag*, SGMLElement*) {
    breakLine();
    endBlock();
}

// FORM is a block that also begins a form of the document's (HTMLForm).
void HTML_startForm(SGMLTag* tag, SGMLElement* enclosing) {
    HTML_startBlock(tag, enclosing);
    HTMLForm_startForm(tag);
}

void HTML_endForm(SGMLTag* tag, SGMLElement* enclosing) {
    HTMLForm_endForm();
    HTML_endBlock(tag, enclosing);
}

void HTML_startParagraphBlock(SGMLTag*, SGMLElement*) {
    noteBlock();
    beginBlock();
    breakParagraph();
    html.cellsInRow = 0;
}

void HTML_endParagraphBlock(SGMLTag*, SGMLElement*) {
    breakParagraph();
    endBlock();
    html.cellsInRow = 0;
}

void HTML_startRule(SGMLTag*, SGMLElement*) {
    noteBlock();
    breakParagraph();
}

void HTML_startBreak(SGMLTag*, SGMLElement*) {
    HTML_flushStyle();
    if (html.preformatted) {
        html.preLineFeed = false;
        preformattedCharacter('\n');
        return;
    }
    if (html.text) HText_newLine(html.text, 0);
    if (html.table) cellBreak(false);
    html.atBreak = true;
}

// A row is a line of the table's paragraph, never its first: a tab then goes
// on to the next tab column, where in the first line it would go to the
// indentation of the others (the glossary's rule) or end the line.
void beginTableRow();
void beginTableCell(SGMLTag* tag);

void HTML_startRow(SGMLTag*, SGMLElement*) {
    if (html.table) {
        beginTableRow();
        return;
    }
    HTML_flushStyle();
    if (html.text) {
        HText_blankLines(html.text, 0);
        html.text->paragraphStart = 0;
    }
    html.cellsInRow = 0;
    html.atBreak = true;
}

void HTML_startCell(SGMLTag* tag, SGMLElement*) {
    dropBlankAfterEnd();
    if (html.table) {
        beginTableCell(tag);
        return;
    }
    if (html.cellsInRow++ > 0) {
        HTML_flushStyle();
        putCharacter('\t');
    }
    html.atBreak = true;
}

void HTML_startPreformatted(SGMLTag* tag, SGMLElement*) {
    noteBlock();
    beginBlock(storedStyle(tag));
    HTML_flushStyle();
    beginPreformattedLines();
    ++html.preformatted;
    html.preLineFeed = true;
    html.atBreak = false;
}

void HTML_endPreformatted(SGMLTag*, SGMLElement*) {
    assert(html.preformatted > 0);
    --html.preformatted;
    html.preLineFeed = false;
    endBlock();
    html.atBreak = true;
}

// ---- Lists of later HTML ------------------------------------------------
// In a document of later HTML a list is a block whose items begin lines of
// their own, without blank lines between them: each item's marker (a
// bullet that changes with the depth, or a number in the list's TYPE) hangs
// in the margin before the item's text, and a list inside another is
// indented one step further. Only the outermost list has blank lines around
// it, as the change from the styles around it asks. Lists of the early
// dialect keep the List and ListCompact styles, as they always had.

// Depths of list that are indented one step further each; a deeper list
// is indented as the deepest of them, so that text keeps room on the line.
constexpr std::size_t MAX_LIST_DEPTH = 8;
static_assert(MAX_LIST_DEPTH <= 9); // each style's name ends in one digit
// Columns from one depth to the next: a marker such as "10. " fits in them.
constexpr long LIST_INDENT_STEP = 4;
// The text of an outermost item begins this many columns in: where the text
// of a Normal paragraph begins, with the marker's step before it.
constexpr long LIST_TEXT_INDENT = 3 + LIST_INDENT_STEP;
// Item numbers (START, VALUE) are held within this bound, so that counting
// on from one never overflows.
constexpr long LIST_NUMBER_LIMIT = 1000000000;
// Roman numerals are written up to this number; larger ones in digits.
constexpr long LIST_ROMAN_LIMIT = 3999;

// The style of the items of each depth: the indentation of the item's text,
// on its first line as on the others (the marker hangs before it).
HTStyle listLevelStyles[MAX_LIST_DEPTH];

// The indentation of each depth, as the page width of this document allows:
// at most half the page, so that a deep list never leaves a line no room.
void shapeListStyles() {
    for (std::size_t d = 0; d < MAX_LIST_DEPTH; ++d) {
        HTStyle& style = listLevelStyles[d];
        const long indent = std::min(LIST_TEXT_INDENT + static_cast<long>(d) * LIST_INDENT_STEP,
                                     std::max(page_width / 2L, 0L));
        style.name = "ListLevel";
        style.name.push_back(static_cast<char>('1' + d));
        style.tag = "LI";
        style.firstIndent = style.restIndent = static_cast<float>(indent);
        style.align = STYLE_ALIGN_LEFT;
        style.breakAtSpace = 1;
        style.blankBefore = style.blankAfter = 0;
    }
}

HTStyle* listStyle(std::size_t depth) {
    return &listLevelStyles[std::min(depth, MAX_LIST_DEPTH) - 1];
}

enum { LIST_COMPACT, LIST_TYPE, LIST_START, LIST_REVERSED };
enum { LI_VALUE };

// A number given in an attribute (START, VALUE): optional blanks, a sign
// and digits, held within LIST_NUMBER_LIMIT; false when there is none.
bool listNumber(const SGMLAttribute& a, long& number) {
    const char* s = presentValue(a);
    if (!s) return false;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r')
        ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    if (*s < '0' || *s > '9') return false;
    long n = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        n = std::min(n * 10 + (*s - '0'), LIST_NUMBER_LIMIT);
    number = negative ? -n : n;
    return true;
}

// One blank line stands between the outermost list and what is around it,
// whatever the styles around it ask.
void blankLineAroundList() {
    HTML_flushStyle();
    if (html.text) HText_blankLines(html.text, 1);
}

void beginLaterList(SGMLTag* tag) {
    const bool ordered = std::strcmp(tag->name, "OL") == 0;
    HTMLState::List list{ordered, '1', 1, 1};
    if (ordered) {
        const SGMLAttribute* a = tag->attributes;
        if (const char* type = presentValue(a[LIST_TYPE]);
            type && std::strlen(type) == 1 && std::strchr("1aAiI", *type))
            list.type = *type;
        // Without START a reversed list would begin at the number of its
        // items, known only at its end; the document is written as it
        // arrives, so such a list counts up, as other browsers count it.
        const bool hasStart = listNumber(a[LIST_START], list.next);
        if (a[LIST_REVERSED].present && hasStart) list.step = -1;
    }
    breakLine();
    html.markerOnly = false;
    if (html.lists.empty()) blankLineAroundList();
    html.lists.push_back(list);
    beginBlock(listStyle(html.lists.size()));
}

void endLaterList() {
    breakLine();
    html.markerOnly = false;
    html.lists.pop_back();
    if (html.lists.empty()) blankLineAroundList();
    endBlock();
}

// The letters of a number (from 1) in a letter type: a to z, then aa, ab,
// ...; returns the count written to out.
std::size_t letters(long n, char first, char* out) {
    std::size_t count = 0;
    for (; n > 0; n = (n - 1) / 26)
        out[count++] = static_cast<char>(first + (n - 1) % 26);
    std::reverse(out, out + count);
    return count;
}

std::size_t roman(long n, bool upper, char* out) {
    static constexpr struct {
        long value;
        const char* digits;
    } numerals[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                    {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                    {5, "v"},    {4, "iv"},   {1, "i"}};
    std::size_t count = 0;
    for (const auto& numeral : numerals) {
        for (; n >= numeral.value; n -= numeral.value)
            for (const char* d = numeral.digits; *d; ++d)
                out[count++] = upper ? HTString_toUpper(*d) : *d;
    }
    return count;
}

// An item's number as its list writes it, with the "." after it. Letters
// are for numbers from 1, roman numerals from 1 to LIST_ROMAN_LIMIT; any
// other number is written in digits.
void putItemNumber(HText* text, long n, char type) {
    char number[32]; // the longest: roman 3888, 15 letters; or 11 digits
    std::size_t count = 0;
    if ((type == 'a' || type == 'A') && n > 0) {
        count = letters(n, type, number);
    } else if ((type == 'i' || type == 'I') && n > 0 && n <= LIST_ROMAN_LIMIT) {
        count = roman(n, type == 'I', number);
    } else {
        count = static_cast<std::size_t>(std::snprintf(number, sizeof number, "%ld", n));
    }
    number[count++] = '.';
    HText_putCharacters(text, number, static_cast<long>(count));
}

// The bullets of unordered lists, by depth, in the byte layout and in UTF-8.
constexpr char ASCII_BULLETS[] = {'*', '+', 'o', '-'};
constexpr char32_t UTF8_BULLETS[] = {0x2022, 0x25E6, 0x25AA, 0x2023};
static_assert(std::size(ASCII_BULLETS) == std::size(UTF8_BULLETS));

void markItemInCell(HTMLState::List& list, SGMLTag* tag);

void beginLaterItem(SGMLTag* tag) {
    HTMLState::List& list = html.lists.back();
    breakLine();
    HTML_flushStyle();
    HText* text = html.text;
    if (!text) {
        if (html.table) markItemInCell(list, tag);
        return;
    }
    if (list.ordered) {
        listNumber(tag->attributes[LI_VALUE], list.next);
        putItemNumber(text, list.next, list.type);
        list.next = std::clamp(list.next + list.step, -LIST_NUMBER_LIMIT, LIST_NUMBER_LIMIT);
    } else {
        const std::size_t kind = (html.lists.size() - 1) % std::size(ASCII_BULLETS);
        if (HText_countsColumns(text))
            HText_putCodePoint(text, UTF8_BULLETS[kind]);
        else
            HText_putCharacter(text, ASCII_BULLETS[kind]);
    }
    HText_putCharacter(text, ' ');
    HText_hangIndent(text);
    html.markerOnly = true;
    html.atBreak = true; // the item's text begins with its first word
}

// ---- Tables ----------------------------------------------------------------
// A table is laid out as a whole (HTTable), so while it is read its cells
// are collected rather than written: the handlers write to a cell where they
// would write to the text object (html.text is null meanwhile), blanks
// become one, breaks and blocks become line ends in the cell. An anchor in a
// cell is opened in the text object as it is read, so that its reference
// number comes in the order of the document, and its mark is written into
// the cell; when the table's lines are written, its run is placed on the
// line that shows it. A table inside a cell is read as blocks of that cell:
// each of its cells and rows a line of its own (what nested page-layout
// tables hold, menus and boxes, reads so; a grid inside a grid's column
// would rarely have room). The laid-out table's lines go to the text object
// as lines of a style of its own, cut at the margin, never wrapped again; a
// table of page layout, and one too wide, are written as text in the style
// around the table, its cells as paragraphs or its rows as lines.

// Rows and bytes of text laid out at once: a longer table is laid out in
// parts of this many rows (each part a grid of its own), so that its first
// lines show before it has all arrived and a runaway table takes bounded
// memory.
constexpr std::size_t TABLE_MAX_ROWS = 1000;
constexpr std::size_t TABLE_MAX_BYTES = 1024 * 1024;

// The style of a table's lines: the indentation of the style around it,
// lines cut at the margin (they fit), no blank lines of their own.
HTStyle tableStyle = [] {
    HTStyle style;
    style.name = "Table";
    style.tag = "TABLE";
    style.align = STYLE_ALIGN_LEFT;
    return style;
}();

HTTableCell& currentCell() {
    TableState& t = *html.table;
    if (t.cell) return *t.cell;
    if (!t.rowOpen) {
        t.table.rows.emplace_back();
        t.rowOpen = true;
    }
    t.cell = &t.table.rows.back().emplace_back();
    return *t.cell;
}

// Whether a cell (or the caption) is open to take text; blanks between
// rows and cells open none.
bool cellIsOpen() {
    const TableState& t = *html.table;
    return t.inCaption || t.cell;
}

// Where text goes: the caption, or the cell being read.
std::string& cellText() {
    TableState& t = *html.table;
    if (t.inCaption) return t.table.caption;
    return t.cell ? t.cell->text : currentCell().text;
}

// A position in the table's cells (see textPosition): what has been put in
// them so far, below zero.
long cellPosition() {
    return -1 - html.table->shown;
}

void flushTable();
void finishRows(std::size_t complete);

// Past TABLE_MAX_BYTES the table read so far is laid out, between two
// words of the cell (or, for a word of that many bytes, in it).
void flushTableIfFull() {
    const TableState& t = *html.table;
    if (t.bytes < TABLE_MAX_BYTES) return;
    const std::string* text = t.inCaption ? &t.table.caption : t.cell ? &t.cell->text : nullptr;
    if (!text || text->empty() || text->back() == ' ' || text->back() == '\n' ||
        t.bytes >= 2 * TABLE_MAX_BYTES)
        flushTable();
}

// A blank (space, tab, line end) is one blank between words; none begins a
// line of the cell.
void cellPut(char c) {
    flushTableIfFull();
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (blank && !cellIsOpen()) return;
    std::string& text = cellText();
    if (blank) {
        if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += ' ';
    } else {
        text += c;
        ++html.table->shown;
    }
    ++html.table->bytes;
}

void cellAppend(const char* s, long n) {
    flushTableIfFull();
    const char* end = s + n;
    if (!cellIsOpen()) {
        while (s < end && (*s == ' ' || *s == '\t'))
            ++s;
        if (s == end) return;
    }
    std::string& text = cellText();
    long shown = 0;
    for (; s < end; ++s) {
        const char c = *s;
        if (c == ' ' || c == '\t') {
            if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += ' ';
        } else {
            text += c;
            ++shown;
        }
    }
    html.table->shown += shown;
    html.table->bytes += static_cast<std::size_t>(n);
}

// The line of the cell ends; for a paragraph a blank line follows.
void cellBreak(bool paragraph) {
    if (!cellIsOpen()) return;
    std::string& text = cellText();
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (text.empty()) return;
    if (text.back() != '\n') text += '\n';
    if (paragraph && (text.size() < 2 || text[text.size() - 2] != '\n')) text += '\n';
}

// The cell holds a whole block (a heading, a second paragraph, a table,
// preformatted text, a quotation, a rule): the table is one of page layout.
// A list or one paragraph is a cell's content as a value is.
void noteBlock() {
    if (!html.table || html.table->inCaption) return;
    currentCell().blocks = true;
    html.table->blocks = true;
}

void openAnchorInCell(HTChildAnchor* child) {
    HText* text = html.tableText;
    HText_openAnchor(text, child);
    TableState& t = *html.table;
    if (t.inCaption) return; // placed where the table begins
    HTTableCell& cell = currentCell();
    cell.marks.push_back(static_cast<long>(cell.text.size()));
    t.markRuns.push_back(text->lastRun);
}

void closeAnchorInCell() {
    const HTextRun* run = html.tableText->lastRun;
    if (!run || run->refNumber == 0 || !show_reference_numbers) return;
    char mark[HTREFMARK_LIMIT + 1];
    const std::size_t length = HTRefMark_write(reference_format, run->refNumber, mark);
    cellAppend(mark, static_cast<long>(length));
}

// An item of a list in a cell: a line of its own, its marker in ASCII.
void markItemInCell(HTMLState::List& list, SGMLTag* tag) {
    cellBreak(false);
    if (list.ordered) {
        listNumber(tag->attributes[LI_VALUE], list.next);
        const std::string number = std::to_string(list.next) + ". ";
        cellAppend(number.data(), static_cast<long>(number.size()));
        list.next = std::clamp(list.next + list.step, -LIST_NUMBER_LIMIT, LIST_NUMBER_LIMIT);
    } else {
        cellAppend("* ", 2);
    }
}

void beginTableRow() {
    TableState& t = *html.table;
    if (t.nesting > 0) {
        cellBreak(false);
        return;
    }
    t.rowOpen = false; // the row before is done
    t.cell = nullptr;
    finishRows(t.table.rows.size());
    if (t.rowAtATime || t.table.rows.size() >= TABLE_MAX_ROWS || t.bytes >= TABLE_MAX_BYTES)
        flushTable();
    // Rows of a table mostly have as many cells as the one before.
    const std::size_t cells = t.table.rows.empty() ? 0 : t.table.rows.back().size();
    t.table.rows.emplace_back().reserve(cells);
    t.rowOpen = true;
    t.inCaption = false;
    html.atBreak = true;
}

enum { CELL_COLSPAN, CELL_ROWSPAN, CELL_ALIGN };

void beginTableCell(SGMLTag* tag) {
    TableState& t = *html.table;
    if (t.nesting > 0) {
        cellBreak(false);
        return;
    }
    t.inCaption = false;
    if (!t.rowOpen) {
        t.table.rows.emplace_back();
        t.rowOpen = true;
    }
    HTTableCell& cell = t.table.rows.back().emplace_back();
    t.cell = &cell;
    const SGMLAttribute* a = tag->attributes;
    long span = 1;
    if (listNumber(a[CELL_COLSPAN], span)) cell.colspan = std::max(span, 1L);
    if (listNumber(a[CELL_ROWSPAN], span)) cell.rowspan = std::max(span, 0L);
    // A heading cell is centred, as browsers show it, unless it says else.
    cell.align = tag->name[1] == 'H' ? HTTableAlign::CENTRE : HTTableAlign::LEFT; // TH, TD
    if (const char* align = presentValue(a[CELL_ALIGN])) {
        if (HTString_caseCompare(align, "center") == 0 ||
            HTString_caseCompare(align, "middle") == 0)
            cell.align = HTTableAlign::CENTRE;
        else if (HTString_caseCompare(align, "right") == 0)
            cell.align = HTTableAlign::RIGHT;
        else if (HTString_caseCompare(align, "left") == 0)
            cell.align = HTTableAlign::LEFT;
    }
    html.atBreak = true;
}

// The cell's text as valid UTF-8 for the layout that counts columns, read
// in the document's charset, mark by mark so that the marks keep their
// places.
void cellInUtf8(std::string& text, std::vector<long>& marks, int charset) {
    std::string converted;
    std::size_t from = 0;
    for (long& mark : marks) {
        const auto at = static_cast<std::size_t>(mark);
        converted += HTCharset_visible(text.substr(from, at - from).c_str(), charset);
        mark = static_cast<long>(converted.size());
        from = at;
    }
    converted += HTCharset_visible(text.substr(from).c_str(), charset);
    text = std::move(converted);
}

// The cell's text written as text: line ends as new lines, a blank line as
// a break of the style's paragraph (rows: as blanks), and each marked run
// placed where its mark is.
void writeCellText(HText* text, const HTTableCell& cell, std::size_t& run, bool asLines) {
    const std::string& s = cell.text;
    std::size_t mark = 0;
    for (std::size_t at = 0; at <= s.size();) {
        for (; mark < cell.marks.size() && static_cast<std::size_t>(cell.marks[mark]) <= at;
             ++mark, ++run)
            HText_placeRun(text, html.table->markRuns[run], 0);
        if (at == s.size()) break;
        std::size_t stop = s.find('\n', at);
        if (mark < cell.marks.size())
            stop = std::min(stop, static_cast<std::size_t>(cell.marks[mark]));
        if (stop == std::string::npos) stop = s.size();
        if (stop > at) {
            HText_putCharacters(text, s.data() + at, static_cast<long>(stop - at));
            at = stop;
            continue;
        }
        // A line end.
        const bool blankLine = at + 1 < s.size() && s[at + 1] == '\n';
        if (!asLines)
            HText_putCharacter(text, ' ');
        else
            HText_blankLines(text, blankLine ? 1 : 0);
        at += blankLine ? 2 : 1;
    }
}

// The cells as blocks, one after the other, in the style around the table.
void writeBlocks(HText* text, const HTTable& table) {
    std::size_t run = 0;
    if (!table.caption.empty()) {
        HText_putCharacters(text, table.caption.data(), static_cast<long>(table.caption.size()));
        HText_endParagraph(text);
    }
    for (const auto& row : table.rows) {
        for (const HTTableCell& cell : row) {
            writeCellText(text, cell, run, true);
            if (!cell.text.empty()) HText_endParagraph(text);
        }
    }
}

// A row a line, its cells after tabs, as a table too wide was always shown.
void writeRows(HText* text, const HTTable& table) {
    std::size_t run = 0;
    if (!table.caption.empty()) {
        HText_putCharacters(text, table.caption.data(), static_cast<long>(table.caption.size()));
        HText_blankLines(text, 0);
    }
    for (const auto& row : table.rows) {
        HText_blankLines(text, 0);
        text->paragraphStart = 0; // see HTML_startRow
        bool first = true;
        for (const HTTableCell& cell : row) {
            if (!first) HText_putCharacter(text, '\t');
            first = false;
            writeCellText(text, cell, run, false);
        }
    }
    HText_blankLines(text, 0);
}

void writeGrid(HText* text, const HTTableLines& laid, long indent) {
    tableStyle.firstIndent = tableStyle.restIndent = static_cast<float>(indent);
    tableStyle.rightMargin = text->style->rightMargin;
    HText_applyStyle(text, &tableStyle);
    html.requested = &tableStyle; // the text is in it: what comes next asks again
    html.pending = false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < laid.lines.size(); ++i) {
        for (; run < laid.markLines.size() && laid.markLines[run] == static_cast<long>(i); ++run)
            HText_placeRun(text, html.table->markRuns[run], 0);
        const std::string& line = laid.lines[i];
        HText_putCharacters(text, line.data(), static_cast<long>(line.size()));
        HText_newLine(text, 0);
    }
}

// Lays out what is collected of the table and writes it; what follows is
// collected afresh, in the cell it was read in (a new row's, when the table
// is laid out in parts).
// Rows read whole are made ready for the layout: their cells' blanks at
// the end dropped and, for the layout that counts columns, their text made
// UTF-8. A row too wide for any grid makes the table one shown a row at a
// time from then on (unless a cell so far holds a block): what is read is
// written at once, row by row, and no more of the table is kept.
void finishRows(std::size_t complete) {
    TableState& t = *html.table;
    HText* text = html.tableText;
    for (std::size_t r = t.rowsReady; r < complete; ++r) {
        auto& row = t.table.rows[r];
        for (HTTableCell& cell : row) {
            while (!cell.text.empty() && (cell.text.back() == ' ' || cell.text.back() == '\n'))
                cell.text.pop_back();
            // A run placed after those blanks is placed at the end.
            for (long& mark : cell.marks)
                mark = std::min(mark, static_cast<long>(cell.text.size()));
            if (t.utf8) cellInUtf8(cell.text, cell.marks, HText_charset(text));
        }
        if (!t.rowAtATime && !t.blocks && HTTable_rowTooWide(row, t.width, t.table.border, t.utf8))
            t.rowAtATime = true;
    }
    t.rowsReady = std::max(t.rowsReady, complete);
}

void flushTable() {
    TableState& t = *html.table;
    HText* text = html.tableText;
    finishRows(t.table.rows.size());
    if (t.utf8) {
        std::vector<long> none;
        cellInUtf8(t.table.caption, none, HText_charset(text));
    }
    const HTTableLines laid = t.rowAtATime ? HTTableLines{HTTableShape::ROWS, {}, {}}
                                           : HTTable_layOut(t.table, t.width, t.utf8);
    // The texts are UTF-8 of their own making (cellInUtf8, the borders).
    const int charset = HText_charset(text);
    if (t.utf8) HText_setCharset(text, CHARSET_UTF8);
    switch (laid.shape) {
    case HTTableShape::GRID:
        writeGrid(text, laid, t.indent);
        break;
    case HTTableShape::BLOCKS:
        writeBlocks(text, t.table);
        break;
    case HTTableShape::ROWS:
        writeRows(text, t.table);
        break;
    }
    if (t.utf8) HText_setCharset(text, charset);
    const bool cellOpen = t.cell != nullptr;
    t.table.rows.clear();
    t.table.caption.clear();
    t.markRuns.clear();
    t.bytes = 0;
    t.rowsReady = 0;
    t.rowOpen = false;
    t.cell = nullptr;
    if (cellOpen) currentCell();
}

enum { TABLE_BORDER };

void HTML_startTable(SGMLTag* tag, SGMLElement*) {
    if (html.table) {
        ++html.table->nesting;
        noteBlock();
        cellBreak(false);
        return;
    }
    beginBlock();
    breakParagraph();
    HTML_flushStyle();
    html.cellsInRow = 0;
    if (!html.text) return;
    html.table = std::make_unique<TableState>();
    TableState& t = *html.table;
    const HTStyle* around = html.text->style;
    t.indent = static_cast<long>(std::clamp(std::max(around->firstIndent, around->restIndent), 0.0f,
                                            static_cast<float>(std::max(page_width / 2, 0))));
    const long margin =
        static_cast<long>(std::clamp(around->rightMargin, 0.0f, static_cast<float>(page_width)));
    t.width = std::max(page_width - t.indent - margin, 1L);
    // The layout that counts columns reads the cells as UTF-8.
    t.utf8 = HText_countsColumns(html.text);
    const char* border = presentValue(tag->attributes[TABLE_BORDER]);
    // BORDER alone, or any width but 0, draws the lines.
    html.table->table.border =
        tag->attributes[TABLE_BORDER].present && !(border && std::strcmp(border, "0") == 0);
    html.tableText = html.text;
    html.text = nullptr;
}

void HTML_endTable(SGMLTag*, SGMLElement*) {
    if (html.table && html.table->nesting > 0) {
        --html.table->nesting;
        cellBreak(false);
        return;
    }
    if (html.table) {
        html.table->cell = nullptr; // nothing goes on after the table's end
        flushTable();
        html.text = html.tableText;
        html.tableText = nullptr;
        html.table.reset();
    }
    breakParagraph();
    endBlock();
    html.cellsInRow = 0;
}

void HTML_startCaption(SGMLTag*, SGMLElement*) {
    if (html.table && html.table->nesting == 0) {
        html.table->inCaption = true;
        return;
    }
    breakLine();
}

void HTML_endCaption(SGMLTag*, SGMLElement*) {
    if (html.table && html.table->nesting == 0) {
        html.table->inCaption = false;
        return;
    }
    breakLine();
}

enum { IMG_ALT, IMG_SRC, IMG_TITLE };

// Text from an attribute value, its line ends as blanks.
void putAttributeText(const char* s, const char* end) {
    for (; s < end; ++s)
        HTML_textCharacter(*s == '\r' || *s == '\n' ? ' ' : *s);
}

// The path of an address: what follows its scheme and host, where it has
// them; none for a scheme whose addresses have no path (data:, mailto:,
// javascript:), nor for a host without one ("http://example.org/").
std::string_view pathOf(std::string_view address) {
    std::size_t i = 0;
    if (!address.empty() && std::isalpha(static_cast<unsigned char>(address[0]))) {
        while (++i < address.size() && (HTString_isLetterOrDigit(address[i]) || address[i] == '+' ||
                                        address[i] == '-' || address[i] == '.')) {
        }
        if (i < address.size() && address[i] == ':') {
            address.remove_prefix(i + 1);
            if (!address.starts_with("//")) return {};
        }
    }
    if (address.starts_with("//")) {
        const std::size_t slash = address.find('/', 2);
        return slash == std::string_view::npos ? std::string_view{} : address.substr(slash);
    }
    return address;
}

// The name of the file an address names: its last part of a path, without
// a search or anchor part ("logo.png" of "/img/logo.png?v=2"); empty when
// it names none.
std::string_view fileNameOf(std::string_view address) {
    address = pathOf(address.substr(0, std::min(address.find('?'), address.find('#'))));
    while (!address.empty() && address.back() == '/')
        address.remove_suffix(1);
    const std::size_t slash = address.rfind('/');
    return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// An image is its description, ALT, in brackets; one without ALT, or with an
// empty one (which marks an image as decoration), shows nothing, unless it
// is all that a link holds: then, so that the link reads as more than its
// number, its TITLE or else its file name, in brackets too, when the link
// ends with nothing after it (see HTML_endAnchor).
void HTML_startImage(SGMLTag* tag, SGMLElement*) {
    const SGMLAttribute* a = tag->attributes;
    const char* alt = presentValue(a[IMG_ALT]);
    if (alt && *alt) {
        HTML_textCharacter('[');
        putAttributeText(alt, alt + std::strlen(alt));
        HTML_textCharacter(']');
        return;
    }
    if (!html.anchorOpen || !html.imageText.empty() || !onlyBlanksSince(html.anchorStart)) return;
    const char* title = presentValue(a[IMG_TITLE]);
    const char* src = presentValue(a[IMG_SRC]);
    if (title && *title)
        html.imageText = title;
    else if (src)
        html.imageText = HTAddress_unescape(fileNameOf(src)); // as the file is named
    html.imageAt = textPosition();
}

// ---- Places, references of their own, quotations ----------------------
// Any element's ID is a target, as A's NAME is: its child anchor is placed
// as NAME's is, at the next character of content, after the style and the
// break that the element asks for; inside a link's run (which runs do not
// nest in) it waits for the link's end.
enum { COMMON_ID };
SGMLAttribute commonAttributes[] = {{"ID", false, {}}, {}};

const char* anchorId() {
    return presentValue(commonAttributes[COMMON_ID]);
}

[[gnu::noinline]] void placeTargets() {
    if (html.targets.empty() || html.anchorOpen) return;
    for (const std::string& id : html.targets) {
        HTChildAnchor* child = HTAnchor_findChildLinked(html.anchor, id.c_str(), nullptr, nullptr);
        openRun(child);
        closeRun();
    }
    html.targets.clear();
}

void HTML_startAnchor(SGMLTag* tag, SGMLElement*);

// The most targets that wait for content. Markup without content between
// (or a link that never ends) would otherwise gather ids without end: when
// this many wait they are placed at once, where the text stands, so that ids
// cost no more than NAME targets do. Inside a link's run, where none can be
// placed, the ids past them are not targets (no page holds so many there).
constexpr std::size_t MAX_WAITING_TARGETS = 256;

void HTML_started(SGMLTag* tag, SGMLElement*) {
    const char* id = presentValue(commonAttributes[COMMON_ID]);
    if (!id || !*id) return;
    // A's ID is its NAME when it has none (see HTML_startAnchor).
    if (tag->start == HTML_startAnchor && !presentValue(tag->attributes[A_NAME])) return;
    if (html.targets.size() >= MAX_WAITING_TARGETS) {
        if (html.anchorOpen) return;
        placeTargets();
    }
    html.targets.emplace_back(id);
}

// SUP and SUB: a superscript reads "^" and a subscript "_" before it where
// it would otherwise join the word before it, as plain text writes them
// (10^24, H_2O), so that 10<sup>24</sup> never reads 1024; brackets would
// read as reference numbers. One that follows a blank, or begins with
// something other than a letter or digit (a footnote's "[1]"), gets none.
void HTML_startSuperscript(SGMLTag*, SGMLElement*) {
    html.scriptMark = '^';
}

void HTML_startSubscript(SGMLTag*, SGMLElement*) {
    html.scriptMark = '_';
}

void HTML_endScript(SGMLTag*, SGMLElement*) {
    html.scriptMark = 0;
}

// Q is quoted with ASCII double quotes, in every locale and at any depth.
void HTML_quote(SGMLTag*, SGMLElement*) {
    HTML_textCharacter('"');
}

// A line of its own that names an address, with a reference to it: what
// stands for a frame or a refresh, which are not followed by themselves.
void referenceLine(const char* label, const char* address, std::string_view shown) {
    breakLine();
    HTML_flushStyle();
    for (const char* s = label; *s; ++s)
        HTML_textCharacter(*s);
    HTChildAnchor* child = html.anchorOpen
                               ? nullptr
                               : HTAnchor_findChildLinked(html.anchor, nullptr, address, nullptr);
    if (child) openRun(child);
    putAttributeText(shown.data(), shown.data() + shown.size());
    if (child) closeRun();
    breakLine();
}

enum { FRAME_SRC, FRAME_NAME, FRAME_TITLE };

// The address is of the scheme (given in lower case, without its ":") as
// browsers read it: blanks and C0 controls before it are passed over, and
// tabs and line ends anywhere ("java&#9;script:" is "javascript:"), case
// aside.
bool hasScheme(std::string_view address, std::string_view scheme) {
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= ' ')
        address.remove_prefix(1);
    std::size_t matched = 0;
    for (char c : address) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (matched == scheme.size()) return c == ':';
        if (HTString_toLower(c) != scheme[matched++]) return false;
    }
    return false;
}

// A script as an address leads nowhere a reader can follow.
bool isScript(std::string_view address) {
    return hasScheme(address, "javascript");
}

// FRAME and IFRAME: "Frame: " and its TITLE, else its NAME, else its
// address, as the reference to its address.
void HTML_startFrame(SGMLTag* tag, SGMLElement*) {
    const SGMLAttribute* a = tag->attributes;
    const char* src = presentValue(a[FRAME_SRC]);
    // A script (an empty frame a page fills itself) gives no line.
    if (!src || !*src || isScript(src)) return;
    const char* shown = presentValue(a[FRAME_TITLE]);
    if (!shown || !*shown) shown = presentValue(a[FRAME_NAME]);
    if (!shown || !*shown) shown = src;
    referenceLine("Frame: ", src, shown);
}

enum { META_HTTP_EQUIV, META_CONTENT };

// The address of a refresh's CONTENT ("5; url=next.html", "0;URL='x'"):
// after the seconds, a "url=" (any case, blanks around "=") or the rest,
// quotes taken off; empty when there is none (a refresh of the page itself).
std::string_view refreshAddress(std::string_view content) {
    std::size_t i = 0;
    auto skip = [&](auto in) {
        while (i < content.size() && in(content[i]))
            ++i;
    };
    skip([](char c) { return HTString_isDigit(c) || c == '.' || isContentBlank(c); });
    if (i < content.size() && content[i] != ';' && content[i] != ',') return {};
    skip([](char c) { return c == ';' || c == ',' || isContentBlank(c); });
    if (content.size() - i >= 3 && HTString_toUpper(content[i]) == 'U' &&
        HTString_toUpper(content[i + 1]) == 'R' && HTString_toUpper(content[i + 2]) == 'L') {
        std::size_t j = i + 3;
        while (j < content.size() && isContentBlank(content[j]))
            ++j;
        if (j < content.size() && content[j] == '=') {
            i = j + 1;
            skip(isContentBlank);
        }
    }
    std::string_view address = content.substr(i);
    if (!address.empty() && (address[0] == '\'' || address[0] == '"')) {
        const std::size_t close = address.find(address[0], 1);
        address = address.substr(1, close == std::string_view::npos ? close : close - 1);
    }
    while (!address.empty() && isContentBlank(address.back()))
        address.remove_suffix(1);
    return address;
}

// META with HTTP-EQUIV="refresh" and an address in its CONTENT gives the
// line "Refresh: " and the address, the reference to it.
void HTML_startMeta(SGMLTag* tag, SGMLElement*) {
    const SGMLAttribute* a = tag->attributes;
    const char* equiv = presentValue(a[META_HTTP_EQUIV]);
    const char* content = presentValue(a[META_CONTENT]);
    if (!equiv || !content || HTString_caseCompare(equiv, "refresh") != 0) return;
    const std::string address(refreshAddress(content));
    if (!address.empty() && !isScript(address))
        referenceLine("Refresh: ", address.c_str(), address);
}

// The first BASE with an HREF gives the address the document's references
// are composed against, itself composed against the document's. As in
// browsers, one that is a script or data (which would make every relative
// reference one too) sets none, and no later BASE counts either.
void HTML_startBase(SGMLTag* tag, SGMLElement*) {
    const char* href = presentValue(tag->attributes[0]);
    if (html.baseSeen || !href || !*href || !html.anchor) return;
    html.baseSeen = true;
    if (isScript(href) || hasScheme(href, "data")) return;
    const std::string& current =
        html.anchor->base.empty() ? html.anchor->address : html.anchor->base;
    const std::string base =
        HTAddress_parse(href, current.c_str(),
                        ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_ANCHOR | ADDR_PUNCTUATION);
    HTAnchor_setBase(html.anchor, base.c_str());
}

// A DOCTYPE declaration or an HTML element: the document is later HTML.
// A space that the text already ends in is a blank to what follows (the
// early dialect's runs go in without noting theirs; see blankWanted).
void beginLaterDocument() {
    if (!html.later) html.blankEnd = textPosition();
    html.later = true;
}

void HTML_startLaterDocument(SGMLTag*, SGMLElement*) {
    beginLaterDocument();
}

void HTML_declaration(const char* name, std::size_t length) {
    static constexpr std::string_view doctype = "DOCTYPE";
    if (length != doctype.size()) return;
    for (std::size_t i = 0; i < length; ++i)
        if (HTString_toUpper(name[i]) != doctype[i]) return;
    beginLaterDocument();
}

// Elements that show nothing: the content of SCRIPT, STYLE and TEMPLATE is
// literal text that goes nowhere; META, LINK and BASE are empty.
void HTML_startHidden(SGMLTag*, SGMLElement*) {}
void HTML_endHidden(SGMLTag*, SGMLElement*) {}

// The end tag of an empty element that later HTML allows (</LI>, </DT>,
// </DD>, </TD>, ...): taken without a word. The blanks after it keep the
// words around it apart, as they did when such an end tag was ignored, but
// as one blank, given only when a word follows on the same line: a line end
// drops it anyway, and before a tab (DD, a cell) it is dropped, so that it
// never moves the column the tab reaches.
void HTML_takeEndTag(SGMLTag*, SGMLElement*) {
    html.afterEndTag = true;
    html.blankAfterEnd = false;
}

// </LI>: in a list of later HTML, whose items begin lines of their own,
// what follows the item begins a line too (under the items' text); in an
// early list it goes on after one blank, as when the end tag was ignored.
void HTML_endListItem(SGMLTag* tag, SGMLElement* enclosing) {
    if (html.lists.empty()) {
        HTML_takeEndTag(tag, enclosing);
        return;
    }
    breakLine();
}

// </P>: what follows is no longer in the paragraph, so it begins a line.
void HTML_endParagraphTag(SGMLTag*, SGMLElement*) {
    breakLine();
}

bool isBlock(const SGMLTag* tag) {
    return tag->end == HTML_endBlock || tag->end == HTML_endParagraphBlock ||
           tag->end == HTML_endPreformatted || tag->end == HTML_endTable ||
           (tag->end == HTML_endList && !html.lists.empty());
}

// Phrases that a terminal may show in bold or underlined (see
// HText_setEmphasis). They are empty elements to the parser, their start
// and end tags counted here: so the element stack, and with it the layout
// of every document, is as it was without them, whatever their nesting.
bool isStrong(const SGMLTag* tag) {
    return std::strcmp(tag->name, "STRONG") == 0 || std::strcmp(tag->name, "B") == 0;
}

void applyEmphasis() {
    HText_setEmphasis(html.text, (html.strong > 0 ? STYLE_EMPHASIS_STRONG : 0) |
                                     (html.emphasised > 0 ? STYLE_EMPHASIS_EM : 0));
}

void HTML_startPhrase(SGMLTag* tag, SGMLElement*) {
    ++(isStrong(tag) ? html.strong : html.emphasised);
    applyEmphasis();
}

void HTML_endPhrase(SGMLTag* tag, SGMLElement*) {
    int& open = isStrong(tag) ? html.strong : html.emphasised;
    if (open > 0) --open;
    applyEmphasis();
}

SGMLAttribute noAttributes[] = {{}};
SGMLAttribute ulAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute olAttributes[] = {
    {"COMPACT", false, {}}, {"TYPE", false, {}}, {"START", false, {}}, {"REVERSED", false, {}}, {}};
SGMLAttribute liAttributes[] = {{"VALUE", false, {}}, {}};
SGMLAttribute dlAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute aAttributes[] = {{"NAME", false, {}}, {"TYPE", false, {}}, {"HREF", false, {}}, {}};
SGMLAttribute imgAttributes[] = {{"ALT", false, {}}, {"SRC", false, {}}, {"TITLE", false, {}}, {}};
SGMLAttribute tableAttributes[] = {{"BORDER", false, {}}, {}};
SGMLAttribute cellAttributes[] = {
    {"COLSPAN", false, {}}, {"ROWSPAN", false, {}}, {"ALIGN", false, {}}, {}};
SGMLAttribute frameAttributes[] = {
    {"SRC", false, {}}, {"NAME", false, {}}, {"TITLE", false, {}}, {}};
SGMLAttribute metaAttributes[] = {{"HTTP-EQUIV", false, {}}, {"CONTENT", false, {}}, {}};
SGMLAttribute baseAttributes[] = {{"HREF", false, {}}, {}};

SGMLTag documentTag = {"DOCUMENT",         noAttributes,       nullptr,          0,
                       HTML_startDocument, HTML_textCharacter, HTML_endDocument, HTML_textRun};

// The kinds of row in the tag table: an element whose content is text in a
// style it requests; one without an end (its start only acts); one whose
// content is literal text.
constexpr SGMLTag styledTag(const char* name, SGMLStartHandler start = HTML_startStyled,
                            SGMLAttribute* attributes = noAttributes,
                            SGMLEndHandler end = HTML_endStyled) {
    return {name, attributes, nullptr, 0, start, HTML_textCharacter, end, HTML_textRun};
}

constexpr SGMLTag emptyTag(const char* name, SGMLStartHandler start,
                           SGMLEndHandler endTag = HTML_takeEndTag,
                           SGMLAttribute* attributes = noAttributes) {
    return {name, attributes, nullptr, 0, start, HTML_textCharacter, nullptr, HTML_textRun, endTag};
}

// Later HTML: an element of text within a line, whose start and end
// handlers write around its content.
constexpr SGMLTag inlineTag(const char* name, SGMLStartHandler start, SGMLEndHandler end) {
    return {name, noAttributes, nullptr, 0, start, HTML_textCharacter, end, HTML_textRun};
}

// The record start tags of names the table lacks are read with: only their
// ID is read (see HTML_started), and they are otherwise left out.
SGMLTag otherTag = {"", noAttributes, nullptr, 0, nullptr, nullptr, nullptr};

// Later HTML: a block element; one whose content is never shown.
constexpr SGMLTag blockTag(const char* name, SGMLStartHandler start = HTML_startBlock,
                           SGMLEndHandler end = HTML_endBlock) {
    return {name, noAttributes, nullptr, 0, start, HTML_textCharacter, end, HTML_textRun};
}

constexpr SGMLTag hiddenTag(const char* name) {
    return {name,
            noAttributes,
            nullptr,
            SGML_LITERAL_LOOSE_END,
            HTML_startHidden,
            HTML_hiddenCharacter,
            HTML_endHidden,
            HTML_hiddenRun};
}

constexpr SGMLTag literalTag(const char* name) {
    return {name,           noAttributes,      nullptr,
            SGML_LITERAL,   HTML_startLiteral, HTML_literalCharacter,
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
    styledTag("UL", HTML_startList, ulAttributes, HTML_endList),
    styledTag("OL", HTML_startList, olAttributes, HTML_endList),
    emptyTag("LI", HTML_startListItem, HTML_endListItem, liAttributes),
    styledTag("DL", HTML_startGlossary, dlAttributes),
    emptyTag("DT", HTML_startTerm),
    emptyTag("DD", HTML_startDefinition),
    {"A", aAttributes, nullptr, 0, HTML_startAnchor, HTML_textCharacter, HTML_endAnchor,
     HTML_textRun},
    emptyTag("P", HTML_startParagraph, HTML_endParagraphTag),
    literalTag("XMP"),
    literalTag("LISTING"),
    literalTag("PLAINTEXT"),
    // Later HTML, from here on (see the table of breaks above).
    emptyTag("BR", HTML_startBreak, HTML_startBreak),
    emptyTag("HR", HTML_startRule, HTML_startRule),
    blockTag("PRE", HTML_startPreformatted, HTML_endPreformatted),
    blockTag("DIV"),
    blockTag("CENTER"),
    {"FORM", HTMLForm_formAttributes, nullptr, 0, HTML_startForm, HTML_textCharacter, HTML_endForm,
     HTML_textRun},
    // The controls of a form (HTMLForm); what OPTION, TEXTAREA and BUTTON
    // hold is their text, not the page's.
    emptyTag("INPUT", HTMLForm_startInput, HTML_takeEndTag, HTMLForm_inputAttributes),
    {"SELECT", HTMLForm_selectAttributes, nullptr, 0, HTMLForm_startSelect,
     HTMLForm_selectCharacter, HTMLForm_endSelect, HTMLForm_selectRun},
    emptyTag("OPTION", HTMLForm_startOption, HTMLForm_endOption, HTMLForm_optionAttributes),
    emptyTag("OPTGROUP", HTML_startHidden, HTML_startHidden),
    {"TEXTAREA", HTMLForm_textAreaAttributes, nullptr, SGML_LITERAL_LOOSE_END,
     HTMLForm_startTextArea, HTMLForm_textAreaCharacter, HTMLForm_endTextArea,
     HTMLForm_textAreaRun},
    {"BUTTON", HTMLForm_buttonAttributes, nullptr, 0, HTMLForm_startButton,
     HTMLForm_buttonCharacter, HTMLForm_endButton, HTMLForm_buttonRun},
    {"LABEL", HTMLForm_labelAttributes, nullptr, 0, HTMLForm_startLabel, HTMLForm_labelCharacter,
     HTMLForm_endLabel, HTMLForm_labelRun},
    blockTag("SECTION"),
    blockTag("ARTICLE"),
    blockTag("HEADER"),
    blockTag("FOOTER"),
    blockTag("NAV"),
    blockTag("MAIN"),
    blockTag("ASIDE"),
    blockTag("DETAILS"),
    blockTag("SUMMARY"),
    blockTag("NOSCRIPT"),
    blockTag("BLOCKQUOTE", HTML_startParagraphBlock, HTML_endParagraphBlock),
    {"TABLE", tableAttributes, nullptr, 0, HTML_startTable, HTML_textCharacter, HTML_endTable,
     HTML_textRun},
    {"CAPTION", noAttributes, nullptr, 0, HTML_startCaption, HTML_textCharacter, HTML_endCaption,
     HTML_textRun},
    blockTag("FIGURE", HTML_startParagraphBlock, HTML_endParagraphBlock),
    emptyTag("TR", HTML_startRow),
    emptyTag("TD", HTML_startCell, HTML_takeEndTag, cellAttributes),
    emptyTag("TH", HTML_startCell, HTML_takeEndTag, cellAttributes),
    emptyTag("IMG", HTML_startImage, HTML_takeEndTag, imgAttributes),
    hiddenTag("SCRIPT"),
    hiddenTag("STYLE"),
    hiddenTag("TEMPLATE"),
    emptyTag("STRONG", HTML_startPhrase, HTML_endPhrase),
    emptyTag("B", HTML_startPhrase, HTML_endPhrase),
    emptyTag("EM", HTML_startPhrase, HTML_endPhrase),
    emptyTag("I", HTML_startPhrase, HTML_endPhrase),
    emptyTag("U", HTML_startPhrase, HTML_endPhrase),
    emptyTag("CITE", HTML_startPhrase, HTML_endPhrase),
    emptyTag("DFN", HTML_startPhrase, HTML_endPhrase),
    emptyTag("VAR", HTML_startPhrase, HTML_endPhrase),
    emptyTag("META", HTML_startMeta, HTML_takeEndTag, metaAttributes),
    emptyTag("LINK", HTML_startHidden),
    emptyTag("BASE", HTML_startBase, HTML_takeEndTag, baseAttributes),
    emptyTag("FRAME", HTML_startFrame, HTML_takeEndTag, frameAttributes),
    emptyTag("IFRAME", HTML_startFrame, HTML_takeEndTag, frameAttributes),
    inlineTag("SUP", HTML_startSuperscript, HTML_endScript),
    inlineTag("SUB", HTML_startSubscript, HTML_endScript),
    inlineTag("Q", HTML_quote, HTML_quote),
    emptyTag("HTML", HTML_startLaterDocument),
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
    {"LISTING", "Listing"}, {"PRE", "Example"},
};

SGMLTag* tagNamed(const char* name) {
    for (SGMLTag* tag = tagTable; tag->name; ++tag)
        if (std::strcmp(tag->name, name) == 0) return tag;
    return nullptr;
}

// The entities of the early dialect, which give the same bytes in every
// locale ("bullet" stays the byte it always was, beside the standard's own
// "bullet"). Every other name of HTML's list is found by HTML_namedCharacter.
SGMLEntity entityTable[] = {
    {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"bullet", "\xB7"}, {},
};

// The early dialect's bullet, the middle dot, is its ISO-8859-1 byte as it
// always was, which a UTF-8 layout reads as that character where the bytes
// are not named UTF-8; in a document read as UTF-8 (named so, or converted
// to it), where a lone byte would be no character, it is the character in
// UTF-8.
void encodeBullet(bool utf8) {
    SGMLEntity& bullet = entityTable[3];
    assert(std::strcmp(bullet.name, "bullet") == 0);
    bullet.value = utf8 ? "\xC2\xB7" : "\xB7";
}

// The text of a named character of HTML's list, written for the document's
// character set: outside UTF-8, one that ISO-8859-1 lacks (or a pair with
// one) is the mark alone.
// A named character a document reads: in later HTML every name of the
// standard's list; in the early dialect, as ever, those of HTML 4.01 only
// (its "LT" is no name, and vanishes).
std::optional<HTEntity> knownEntity(std::string_view name) {
    std::optional<HTEntity> e = HTEntity_find(name);
    if (e && !e->inHtml4 && !laterDocument()) e.reset();
    return e;
}

const char* HTML_namedCharacter(const char* name, std::size_t length) {
    const std::optional<HTEntity> e = knownEntity({name, length});
    if (!e) return nullptr;
    static char text[2 * HTML_MAX_CHARACTER_BYTES + 1];
    std::size_t n = HTML_encodeCharacter(e->first, html.utf8, text);
    if (e->second) {
        if (!html.utf8 && (e->first > 0xFF || e->second > 0xFF))
            n = HTML_encodeCharacter(-1, false, text); // the mark alone
        else
            n += HTML_encodeCharacter(e->second, html.utf8, text + n);
    }
    text[n] = '\0';
    return text;
}

// The text of a numeric reference in the document's character set.
const char* HTML_characterReference(const char* digits, std::size_t length) {
    const long code = HTML_referencedCode({digits, length});
    if (code < 0) return nullptr;
    static char text[HTML_MAX_CHARACTER_BYTES + 1];
    text[HTML_encodeCharacter(code, html.utf8, text)] = '\0';
    return text;
}

// -1: the locale says; else what HTML_useUtf8 set.
int utf8Setting = -1;

// The locale's character set, as start-up read it.
bool localeIsUtf8() {
    return utf8_layout != 0; // read at start-up (HTCharset_detectLocale)
}

bool charactersInUtf8() {
    return utf8Setting >= 0 ? utf8Setting != 0 : localeIsUtf8();
}

HTStyle* find(const char* name) {
    return HTStyleSheet_find(defaultStyleSheet, name);
}

// ---- Character references in attribute values ---------------------------
// A value's references are read as the content's are, before any handler
// uses the value, with the rules browsers read values by (a value is often
// an address whose query holds "&"): a named reference without its ";" is
// read only when the name is one the standard reads so and no "=" follows
// ("?a=1&copy=2" keeps its "&copy"); an "&" that begins no reference stays
// as it is ("?a=1&b=2", "Q&A"); a numeric one needs a digit.
//
// In an address (HREF, SRC) a character from a reference is what the server
// is to be sent: printable ASCII as it is; a control (C0, DEL, C1) as its
// bytes, so that the address is refused where it is used, as one holding
// those bytes is; any other character (and one that is none, as U+FFFD) as
// "%" and the hexadecimal digits of its UTF-8 bytes, in every locale.
// Elsewhere the value takes the characters the content would show.

bool isAddress(const SGMLAttribute& attribute) {
    return std::strcmp(attribute.name, "HREF") == 0 || std::strcmp(attribute.name, "SRC") == 0;
}

void putAddressCharacter(std::string& out, long code) {
    if (code > 0 && code < 0x7F) {
        out += static_cast<char>(code);
        return;
    }
    if (code >= 0x7F && code <= 0x9F) {
        // DEL and the C1 controls (in UTF-8), which HTML_encodeCharacter
        // marks, as their bytes too.
        if (code > 0x7F) out += '\xC2';
        out += static_cast<char>(code);
        return;
    }
    char bytes[HTML_MAX_CHARACTER_BYTES];
    std::size_t n = HTML_encodeCharacter(code, true, bytes);
    if (n == 1) n = HTML_encodeCharacter(0xFFFD, true, bytes); // the mark: no character
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const char escaped[3] = {'%', hex[byte >> 4], hex[byte & 15]};
        out.append(escaped, 3);
    }
}

// The reference whose name begins at p (after its "&") goes to out; returns
// where it ends, or null when there is none there.
const char* takeValueReference(const char* p, const char* end, bool address, std::string& out) {
    if (p < end && *p == '#') {
        const char* digits = p + 1;
        const bool hex = digits < end && (*digits == 'x' || *digits == 'X');
        const char* q = hex ? digits + 1 : digits;
        const char* first = q;
        while (q < end &&
               (hex ? std::isxdigit(static_cast<unsigned char>(*q)) != 0 : HTString_isDigit(*q)))
            ++q;
        if (q == first) return nullptr;
        const long code = HTML_referencedCode({digits, static_cast<std::size_t>(q - digits)});
        if (address) {
            putAddressCharacter(out, code);
        } else {
            char text[HTML_MAX_CHARACTER_BYTES];
            out.append(text, HTML_encodeCharacter(code, html.utf8, text));
        }
        return q < end && *q == ';' ? q + 1 : q;
    }
    const char* q = p;
    while (q < end && HTString_isLetterOrDigit(*q))
        ++q;
    if (q == p) return nullptr;
    const bool semicolon = q < end && *q == ';';
    const std::size_t length = static_cast<std::size_t>(q - p);
    const std::optional<HTEntity> e = knownEntity({p, length});
    if (!semicolon && (!e || !e->withoutSemicolon || (q < end && *q == '='))) return nullptr;
    if (address) {
        if (!e) return nullptr;
        putAddressCharacter(out, e->first);
        if (e->second) putAddressCharacter(out, e->second);
    } else {
        const char* text = SGML_entityText(HTML_docType, p, length);
        if (!text) return nullptr;
        out += text;
    }
    return semicolon ? q + 1 : q;
}

void HTML_attributeValue(const SGMLAttribute& attribute, std::string& value) {
    const std::size_t amp = value.find('&');
    if (amp == std::string::npos) return;
    const bool address = isAddress(attribute);
    static std::string decoded; // swapped with the values, so kept in use
    decoded.assign(value, 0, amp);
    const char* s = value.data() + amp;
    const char* end = value.data() + value.size();
    while (s < end) {
        if (*s != '&') {
            const void* next = std::memchr(s, '&', static_cast<std::size_t>(end - s));
            const char* stop = next ? static_cast<const char*>(next) : end;
            decoded.append(s, stop);
            s = stop;
            continue;
        }
        const char* after = takeValueReference(s + 1, end, address, decoded);
        if (after) {
            s = after;
        } else {
            decoded += '&';
            ++s;
        }
    }
    value.swap(decoded);
}

} // namespace

SGMLDocType HTML_docType = {tagTable,
                            &documentTag,
                            entityTable,
                            HTML_characterReference,
                            HTML_namedCharacter,
                            HTML_attributeValue,
                            HTML_declaration,
                            commonAttributes,
                            &otherTag,
                            HTML_started};

HText* HTML_currentText() {
    return html.text ? html.text : html.tableText;
}

void HTML_openReference(HTChildAnchor* child) {
    HTML_flushStyle();
    putBlankAfterEnd(); // before the reference's text, outside its run
    openRun(child);
}

void HTML_closeReference() {
    closeRun();
}

void HTML_putContent(const char* s, long n) {
    for (long i = 0; i < n; ++i)
        HTML_textCharacter(s[i]);
}

void HTML_setAnchor(HTParentAnchor* anchor) {
    html.anchor = anchor;
}

void HTML_setCharset(int charset) {
    html.charset = charset;
}

void HTML_setEncoding(const HTEncoding* encoding) {
    html.encoding = encoding;
}

void HTML_changeStyle(HTStyle* style) {
    html.requestedHere = true;
    if (style == html.requested) return;
    if (html.table) cellBreak(true); // a heading in a cell is a paragraph of its own
    html.requested = style;
    html.pending = true;
}

void HTML_flushStyle() {
    if (html.pending) {
        if (html.text) HText_applyStyle(html.text, html.requested);
        html.pending = false;
    }
    // A break later HTML asked for is made in the style now in effect; none
    // right after a list item's marker, which its text follows (<LI><P>).
    if (html.wanted != HTMLState::Break::NONE) {
        if (html.text && !html.markerOnly) {
            if (html.wanted == HTMLState::Break::PARAGRAPH)
                HText_endParagraph(html.text);
            else
                HText_blankLines(html.text, 0);
        } else if (html.table && !html.markerOnly) {
            cellBreak(html.wanted == HTMLState::Break::PARAGRAPH);
        }
        html.wanted = HTMLState::Break::NONE;
    }
    if (!html.targets.empty()) placeTargets(); // where the next character goes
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
    html.normal = find("Normal");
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

long HTML_referencedCode(std::string_view digits) {
    long base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return -1;
    long code = 0;
    for (char c : digits) {
        long digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return -1;
        // Past the last code point the number only grows: it stays there,
        // however many digits follow.
        if (code <= HTML_LAST_CODE_POINT) code = code * base + digit;
    }
    return code > HTML_LAST_CODE_POINT ? HTML_LAST_CODE_POINT + 1 : code;
}

std::size_t HTML_encodeCharacter(long code, bool utf8, char out[HTML_MAX_CHARACTER_BYTES]) {
    const bool character = code > 0 && code <= HTML_LAST_CODE_POINT &&
                           !(code >= 0xD800 && code <= 0xDFFF) &&
                           !(code >= 0xFDD0 && code <= 0xFDEF) && (code & 0xFFFE) != 0xFFFE;
    const bool control =
        (code < 0x20 && code != '\t' && code != '\n') || (code >= 0x7F && code <= 0x9F);
    if (!character || control || (!utf8 && code > 0xFF)) {
        out[0] = HTSTRING_CONTROL_MARK;
        return 1;
    }
    const auto byte = [](long value) {
        return static_cast<char>(static_cast<unsigned char>(value));
    };
    if (!utf8 || code < 0x80) {
        out[0] = byte(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = byte(0xC0 | (code >> 6));
        out[1] = byte(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = byte(0xE0 | (code >> 12));
        out[1] = byte(0x80 | ((code >> 6) & 0x3F));
        out[2] = byte(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | (code >> 18));
    out[1] = byte(0x80 | ((code >> 12) & 0x3F));
    out[2] = byte(0x80 | ((code >> 6) & 0x3F));
    out[3] = byte(0x80 | (code & 0x3F));
    return 4;
}

void HTML_useUtf8(int on) {
    utf8Setting = on < 0 ? -1 : on != 0;
}
