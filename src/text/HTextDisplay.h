// The paged display of a text object and the selection of its anchors: the
// page that begins at a line, scrolling by pages, the title line, the filling
// of a short page up to the prompt, the reference numbers, and the first page
// written while a document arrives.
#pragma once

#include <string>

struct HText;
struct HTextLine;
struct HTAnchor;
struct HTChildAnchor;

// From now on, every text object writes its first page as its lines are
// finished, as the user expects of a document that is still arriving (the
// display becomes the texts' listener, HText_setListener).
void HTextDisplay_showFirstPages();

// Emphasis (see HText_recordEmphasis): the escape sequences of the
// terminal that show it, taken from its terminfo entry by the caller; the
// display writes them only around the emphasised stretches of a line, and
// resets the attributes before each line's end. Null (the default): none,
// and lines are written as they are.
struct HTextEmphasisCodes {
    std::string strong;   // bold
    std::string emphasis; // underline, or bold
    std::string mark;     // reverse video, or bold
    std::string reset;    // every attribute off
};
void HTextDisplay_setEmphasisCodes(const HTextEmphasisCodes* codes);

// Output operations.
void HText_printLine(const HTextLine* line);
void HText_showTitle(HText* text);
void HText_fillPage(long n);

// Display and selection.
void HText_showPage(HText* text, long n);
void HText_pageTop(HText* text);
void HText_pageDown(HText* text);
void HText_pageUp(HText* text);
int HText_hasPageAbove(HText* text);
int HText_hasPageBelow(HText* text);
void HText_invalidate(HText* text);
void HText_refreshIfStale(HText* text);
long HText_anchorCount(HText* text);
HTChildAnchor* HText_childAtNumber(HText* text, long n);
long HText_lineOfCharacter(HText* text, long position);
int HText_makeCurrent(HText* text);
int HText_showAnchor(HText* text, HTAnchor* anchor);
void HText_dump(HText* text);
