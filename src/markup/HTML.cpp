// The HTML document type and its handlers. State: the anchor and text
// object of the document being parsed, the style requested and whether it
// is still pending, the list and glossary styles, the title gathered, the
// carriage return just seen in content or held back in literal text, and for
// later HTML the styles of the open blocks, the break asked for, preformatted
// text, the cells of the row, the character set references are written in,
// whether the document is of later HTML and its open lists, and the table
// whose cells are being collected.
// What holds: a pending style is given to the text object before the next
// character that is not a blank; the title keeps at most MAX_TITLE
// characters; a CR LF reaches the text object as one line end; the block
// styles hold one entry per open block element; while a table is collected
// text is null and tableText is the document's text object.
#include "HTML.h"

#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTCharset.h"
#include "HTChunk.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTRefMark.h"
#include "HTStyle.h"
#include "HTTable.h"
#include "HText.h"

#include <langinfo.h>

#include <algorithm>
#include <cassert>
#include <clocale>
#include <cstring>
#include <iterator>
#include <memory>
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
    int charset = CHARSET_UNNAMED; // of the document parsed (HTML_setCharset)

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
};

HTMLState html;

// A title keeps at most as many characters as any other gathered string of
// the parser, so that a runaway TITLE cannot take unbounded memory.
constexpr long MAX_TITLE = SGML_MAX_STRING;

void cellPut(char c);
void cellAppend(const char* s, long n);
void cellBreak(bool paragraph);
void noteBlock();

void putCharacter(char c) {
    if (html.text) {
        HText_putCharacter(html.text, c);
    } else if (html.table) {
        cellPut(c);
    }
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

// The one blank that stands for the blanks after such an end tag, given
// before what follows it on the same line (see HTML_takeEndTag). Where none
// is due (no word before it on the line), the blanks that follow are
// dropped up to the next word, as after a break.
void putBlankAfterEnd() {
    if (!html.blankAfterEnd) return;
    if (html.text && html.text->lineCount == html.blankLine && html.text->openLine->size > 0) {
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

void HTML_textCharacter(char c) {
    if (!takeLineEnd(c)) return;
    if (html.preformatted) {
        preformattedCharacter(c);
        return;
    }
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
    html.markerOnly = false;
    putCharacter(c == '\n' ? ' ' : c);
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
            html.wanted != HTMLState::Break::NONE || !html.text) {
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
    const char* end = s + n;
    while (s < end) {
        if (html.pending || html.afterCR || html.atBreak || html.afterEndTag) {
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
        if (!html.text) return;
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

void encodeEntities(bool utf8);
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
    html.later = false;
    html.lists.clear();
    html.table.reset();
    html.tableText = nullptr;
    html.markerOnly = false;
    shapeListStyles();
    // In a document named ISO-8859-1 the text object reads every byte as
    // the character of that number, so references are written that way.
    encodeEntities(charactersInUtf8() && html.charset != CHARSET_ISO_8859_1);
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

bool laterDocument();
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
    HTML_textCharacter('\t');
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

void HTML_startAnchor(SGMLTag* tag, SGMLElement*) {
    const SGMLAttribute* a = tag->attributes;
    const char* type = presentValue(a[A_TYPE]);
    HTAtom* linkType = type ? HTAtom_lookup(type) : nullptr;
    HTChildAnchor* child = HTAnchor_findChildLinked(html.anchor, presentValue(a[A_NAME]),
                                                    presentValue(a[A_HREF]), linkType);
    HTML_flushStyle();
    putBlankAfterEnd(); // before the anchor's text, outside its run
    if (html.text) HText_openAnchor(html.text, child);
    if (html.table) openAnchorInCell(child);
}

void HTML_endAnchor(SGMLTag*, SGMLElement*) {
    HTML_flushStyle();
    if (html.text) HText_closeAnchor(html.text);
    if (html.table) closeAnchorInCell();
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

// ---- Documents of later HTML ---------------------------------------------
// A document is of later HTML when it begins with a document type
// declaration (<!DOCTYPE html>, or one naming any HTML DTD): the early
// dialect had none. Only a declaration before the document's first text and
// first style request counts, so that nothing laid out changes its reading.
// The one test that later rules (lists here) ask.
bool laterDocument() {
    return html.later;
}

void HTML_declaration(const char* keyword, std::size_t length) {
    if (length != 7 || HTString_caseCompareN(keyword, "DOCTYPE", 7) != 0) return;
    const HText* text = html.text;
    const bool written =
        text && (text->lineCount > 0 ||
                 std::any_of(text->openLine->text, text->openLine->text + text->openLine->size,
                             [](char c) { return c != ' '; }));
    const bool begun = html.requestedHere || html.pending || written;
    if (!begun) html.later = true;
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
    for (; s < end; ++s) {
        const char c = *s;
        if (c == ' ' || c == '\t') {
            if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += ' ';
        } else {
            text += c;
        }
    }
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

enum { IMG_ALT };

// Text from an attribute value, its line ends as blanks.
void putAttributeText(const char* s, const char* end) {
    for (; s < end; ++s)
        HTML_textCharacter(*s == '\r' || *s == '\n' ? ' ' : *s);
}

// An image is its description, ALT, in brackets; one without ALT, or with an
// empty one (which marks an image as decoration), shows nothing. The parser
// takes attribute values as they stand, so the references in it are read
// here, as in the text but that only a ";" after one goes with it, and
// that an "&" which begins none stays ("Q&A").
void HTML_startImage(SGMLTag* tag, SGMLElement*) {
    const char* alt = presentValue(tag->attributes[IMG_ALT]);
    if (!alt || !*alt) return;
    HTML_textCharacter('[');
    for (const char* s = alt; *s;) {
        const char* amp = std::strchr(s, '&');
        putAttributeText(s, amp ? amp : s + std::strlen(s));
        if (!amp) break;
        const char* name = amp + 1;
        const char* end = *name == '#' ? name + 1 : name;
        while (HTString_isLetterOrDigit(*end))
            ++end;
        const char* text = SGML_entityText(HTML_docType, name, end - name);
        if (!text) {
            HTML_textCharacter('&');
            s = name;
            continue;
        }
        putAttributeText(text, text + std::strlen(text));
        s = *end == ';' ? end + 1 : end;
    }
    HTML_textCharacter(']');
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

SGMLAttribute noAttributes[] = {{}};
SGMLAttribute ulAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute olAttributes[] = {
    {"COMPACT", false, {}}, {"TYPE", false, {}}, {"START", false, {}}, {"REVERSED", false, {}}, {}};
SGMLAttribute liAttributes[] = {{"VALUE", false, {}}, {}};
SGMLAttribute dlAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute aAttributes[] = {{"NAME", false, {}}, {"TYPE", false, {}}, {"HREF", false, {}}, {}};
SGMLAttribute imgAttributes[] = {{"ALT", false, {}}, {}};
SGMLAttribute tableAttributes[] = {{"BORDER", false, {}}, {}};
SGMLAttribute cellAttributes[] = {
    {"COLSPAN", false, {}}, {"ROWSPAN", false, {}}, {"ALIGN", false, {}}, {}};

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
    blockTag("FORM"),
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
    emptyTag("META", HTML_startHidden),
    emptyTag("LINK", HTML_startHidden),
    emptyTag("BASE", HTML_startHidden),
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

// The entities of the early dialect, then every other named character of
// HTML 4.01 (its 252 names, case as written there, lt, gt and amp being
// among the early ones), by code point. The early ones give the same bytes
// in every locale; the others are written for the document's character
// set by encodeEntities.
struct NamedCharacter {
    const char* name;
    long code;
};

constexpr NamedCharacter namedCharacters[] = {
    {"quot", 0x22},      {"nbsp", 0xA0},     {"iexcl", 0xA1},     {"cent", 0xA2},
    {"pound", 0xA3},     {"curren", 0xA4},   {"yen", 0xA5},       {"brvbar", 0xA6},
    {"sect", 0xA7},      {"uml", 0xA8},      {"copy", 0xA9},      {"ordf", 0xAA},
    {"laquo", 0xAB},     {"not", 0xAC},      {"shy", 0xAD},       {"reg", 0xAE},
    {"macr", 0xAF},      {"deg", 0xB0},      {"plusmn", 0xB1},    {"sup2", 0xB2},
    {"sup3", 0xB3},      {"acute", 0xB4},    {"micro", 0xB5},     {"para", 0xB6},
    {"middot", 0xB7},    {"cedil", 0xB8},    {"sup1", 0xB9},      {"ordm", 0xBA},
    {"raquo", 0xBB},     {"frac14", 0xBC},   {"frac12", 0xBD},    {"frac34", 0xBE},
    {"iquest", 0xBF},    {"Agrave", 0xC0},   {"Aacute", 0xC1},    {"Acirc", 0xC2},
    {"Atilde", 0xC3},    {"Auml", 0xC4},     {"Aring", 0xC5},     {"AElig", 0xC6},
    {"Ccedil", 0xC7},    {"Egrave", 0xC8},   {"Eacute", 0xC9},    {"Ecirc", 0xCA},
    {"Euml", 0xCB},      {"Igrave", 0xCC},   {"Iacute", 0xCD},    {"Icirc", 0xCE},
    {"Iuml", 0xCF},      {"ETH", 0xD0},      {"Ntilde", 0xD1},    {"Ograve", 0xD2},
    {"Oacute", 0xD3},    {"Ocirc", 0xD4},    {"Otilde", 0xD5},    {"Ouml", 0xD6},
    {"times", 0xD7},     {"Oslash", 0xD8},   {"Ugrave", 0xD9},    {"Uacute", 0xDA},
    {"Ucirc", 0xDB},     {"Uuml", 0xDC},     {"Yacute", 0xDD},    {"THORN", 0xDE},
    {"szlig", 0xDF},     {"agrave", 0xE0},   {"aacute", 0xE1},    {"acirc", 0xE2},
    {"atilde", 0xE3},    {"auml", 0xE4},     {"aring", 0xE5},     {"aelig", 0xE6},
    {"ccedil", 0xE7},    {"egrave", 0xE8},   {"eacute", 0xE9},    {"ecirc", 0xEA},
    {"euml", 0xEB},      {"igrave", 0xEC},   {"iacute", 0xED},    {"icirc", 0xEE},
    {"iuml", 0xEF},      {"eth", 0xF0},      {"ntilde", 0xF1},    {"ograve", 0xF2},
    {"oacute", 0xF3},    {"ocirc", 0xF4},    {"otilde", 0xF5},    {"ouml", 0xF6},
    {"divide", 0xF7},    {"oslash", 0xF8},   {"ugrave", 0xF9},    {"uacute", 0xFA},
    {"ucirc", 0xFB},     {"uuml", 0xFC},     {"yacute", 0xFD},    {"thorn", 0xFE},
    {"yuml", 0xFF},      {"OElig", 0x152},   {"oelig", 0x153},    {"Scaron", 0x160},
    {"scaron", 0x161},   {"Yuml", 0x178},    {"fnof", 0x192},     {"circ", 0x2C6},
    {"tilde", 0x2DC},    {"Alpha", 0x391},   {"Beta", 0x392},     {"Gamma", 0x393},
    {"Delta", 0x394},    {"Epsilon", 0x395}, {"Zeta", 0x396},     {"Eta", 0x397},
    {"Theta", 0x398},    {"Iota", 0x399},    {"Kappa", 0x39A},    {"Lambda", 0x39B},
    {"Mu", 0x39C},       {"Nu", 0x39D},      {"Xi", 0x39E},       {"Omicron", 0x39F},
    {"Pi", 0x3A0},       {"Rho", 0x3A1},     {"Sigma", 0x3A3},    {"Tau", 0x3A4},
    {"Upsilon", 0x3A5},  {"Phi", 0x3A6},     {"Chi", 0x3A7},      {"Psi", 0x3A8},
    {"Omega", 0x3A9},    {"alpha", 0x3B1},   {"beta", 0x3B2},     {"gamma", 0x3B3},
    {"delta", 0x3B4},    {"epsilon", 0x3B5}, {"zeta", 0x3B6},     {"eta", 0x3B7},
    {"theta", 0x3B8},    {"iota", 0x3B9},    {"kappa", 0x3BA},    {"lambda", 0x3BB},
    {"mu", 0x3BC},       {"nu", 0x3BD},      {"xi", 0x3BE},       {"omicron", 0x3BF},
    {"pi", 0x3C0},       {"rho", 0x3C1},     {"sigmaf", 0x3C2},   {"sigma", 0x3C3},
    {"tau", 0x3C4},      {"upsilon", 0x3C5}, {"phi", 0x3C6},      {"chi", 0x3C7},
    {"psi", 0x3C8},      {"omega", 0x3C9},   {"thetasym", 0x3D1}, {"upsih", 0x3D2},
    {"piv", 0x3D6},      {"ensp", 0x2002},   {"emsp", 0x2003},    {"thinsp", 0x2009},
    {"zwnj", 0x200C},    {"zwj", 0x200D},    {"lrm", 0x200E},     {"rlm", 0x200F},
    {"ndash", 0x2013},   {"mdash", 0x2014},  {"lsquo", 0x2018},   {"rsquo", 0x2019},
    {"sbquo", 0x201A},   {"ldquo", 0x201C},  {"rdquo", 0x201D},   {"bdquo", 0x201E},
    {"dagger", 0x2020},  {"Dagger", 0x2021}, {"bull", 0x2022},    {"hellip", 0x2026},
    {"permil", 0x2030},  {"prime", 0x2032},  {"Prime", 0x2033},   {"lsaquo", 0x2039},
    {"rsaquo", 0x203A},  {"oline", 0x203E},  {"frasl", 0x2044},   {"euro", 0x20AC},
    {"image", 0x2111},   {"weierp", 0x2118}, {"real", 0x211C},    {"trade", 0x2122},
    {"alefsym", 0x2135}, {"larr", 0x2190},   {"uarr", 0x2191},    {"rarr", 0x2192},
    {"darr", 0x2193},    {"harr", 0x2194},   {"crarr", 0x21B5},   {"lArr", 0x21D0},
    {"uArr", 0x21D1},    {"rArr", 0x21D2},   {"dArr", 0x21D3},    {"hArr", 0x21D4},
    {"forall", 0x2200},  {"part", 0x2202},   {"exist", 0x2203},   {"empty", 0x2205},
    {"nabla", 0x2207},   {"isin", 0x2208},   {"notin", 0x2209},   {"ni", 0x220B},
    {"prod", 0x220F},    {"sum", 0x2211},    {"minus", 0x2212},   {"lowast", 0x2217},
    {"radic", 0x221A},   {"prop", 0x221D},   {"infin", 0x221E},   {"ang", 0x2220},
    {"and", 0x2227},     {"or", 0x2228},     {"cap", 0x2229},     {"cup", 0x222A},
    {"int", 0x222B},     {"there4", 0x2234}, {"sim", 0x223C},     {"cong", 0x2245},
    {"asymp", 0x2248},   {"ne", 0x2260},     {"equiv", 0x2261},   {"le", 0x2264},
    {"ge", 0x2265},      {"sub", 0x2282},    {"sup", 0x2283},     {"nsub", 0x2284},
    {"sube", 0x2286},    {"supe", 0x2287},   {"oplus", 0x2295},   {"otimes", 0x2297},
    {"perp", 0x22A5},    {"sdot", 0x22C5},   {"lceil", 0x2308},   {"rceil", 0x2309},
    {"lfloor", 0x230A},  {"rfloor", 0x230B}, {"lang", 0x2329},    {"rang", 0x232A},
    {"loz", 0x25CA},     {"spades", 0x2660}, {"clubs", 0x2663},   {"hearts", 0x2665},
    {"diams", 0x2666},
};

constexpr std::size_t EARLY_ENTITIES = 4;

SGMLEntity entityTable[EARLY_ENTITIES + std::size(namedCharacters) + 1] = {
    {"lt", "<"},
    {"gt", ">"},
    {"amp", "&"},
    {"bullet", "\xB7"},
};

// The text of each later entity, for the character set last encoded for.
char entityText[std::size(namedCharacters)][HTML_MAX_CHARACTER_BYTES + 1];
int entitiesEncodedFor = -1; // none yet; else 1 for UTF-8, 0 for ISO-8859-1

void encodeEntities(bool utf8) {
    html.utf8 = utf8;
    if (entitiesEncodedFor == static_cast<int>(utf8)) return;
    for (std::size_t i = 0; i < std::size(namedCharacters); ++i) {
        const NamedCharacter& c = namedCharacters[i];
        entityText[i][HTML_encodeCharacter(c.code, utf8, entityText[i])] = '\0';
        entityTable[EARLY_ENTITIES + i] = {c.name, entityText[i]};
    }
    entitiesEncodedFor = utf8;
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

} // namespace

SGMLDocType HTML_docType = {tagTable, &documentTag, entityTable, HTML_characterReference,
                            HTML_declaration};

bool HTML_isLaterDocument() {
    return laterDocument();
}

void HTML_setAnchor(HTParentAnchor* anchor) {
    html.anchor = anchor;
}

void HTML_setCharset(int charset) {
    html.charset = charset;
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
    if (html.wanted == HTMLState::Break::NONE) return;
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
