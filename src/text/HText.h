// The text object's construction and line layout: one document laid out in
// lines for a screen page_width columns wide, with the runs of characters that
// belong to anchors and their reference numbers. Producers (HTML handling,
// plain text, listing clients) write styled characters into it; HTextDisplay
// pages through it. Its finished lines are kept in a line store
// (HTextStore), and a listener (the display, which writes the first page
// while the document arrives) is told of each as it is finished: calls go
// from the display to the text object only. At most two text objects exist
// at a time. Counters and
// positions are long, wide enough for very large documents.
#pragma once

#include "HTList.h"
// The display and selection of a text object are its other half: whoever
// holds a text object may page through it.
#include "HTextDisplay.h"

#include <optional>
#include <span>
#include <string>

struct HTStyle;
struct HTAnchor;
struct HTParentAnchor;
struct HTChildAnchor;

// A finished line's characters live in storage its text object owns, with a
// NUL after them. While a line is being built (openLine), text points into
// the build buffer and is not terminated; size is kept up to date.
struct HTextLine {
    HTextLine* next = nullptr; // the last line's next is the first line
    HTextLine* prev = nullptr; // the first line's prev is the last line
    long offset = 0;           // blank columns written before the text
    long size = 0;             // characters in text
    const char* text = "";     // the line's characters
};

struct HTextRun {
    HTextRun* next = nullptr;
    long refNumber = 0; // from 1; 0 when the anchor leads nowhere
    long firstChar = 0;
    long runLength = 0; // the reference mark included
    HTChildAnchor* anchor = nullptr;
};

struct HTextStorage; // the lines and runs a text object owns
class HTextStore;

struct HText {
    HTParentAnchor* anchor = nullptr;
    HTextLine* openLine = nullptr; // openLine->next is the first line
    long lineCount = 0;            // finished lines
    long charCount = 0;            // characters of finished lines, +1 per line end
    HTextRun* firstRun = nullptr;
    HTextRun* lastRun = nullptr;
    long anchorCount = 0; // highest reference number
    HTStyle* style = nullptr;
    long linesToShow = 0; // first-page lines still to be written
    long topLine = 0;
    long bottomLine = -1; // number of the line after the last one written; -1 before any
    long lastBreak = 0;   // kept up to date by the layout as it needs it (see HText.cpp)
    int paragraphStart = 1;
    int redraw = 1;
    HTextStorage* storage = nullptr; // owned; see HText.cpp
};

extern HText* HText_current;
extern HTParentAnchor* HText_currentAnchor;
extern HTList<HText>* HText_loaded;

// Construction.
HText* HText_new(HTParentAnchor* anchor);
void HText_free(HText* text);
void HText_startWriting(HText* text);
void HText_applyStyle(HText* text, HTStyle* style);
void HText_endParagraph(HText* text);
void HText_blankLines(HText* text, long n);
void HText_putCharacter(HText* text, char ch);
void HText_putText(HText* text, const char* s);
// HText_putCharacter for each of the n characters at s, NULs included.
void HText_putCharacters(HText* text, const char* s, long n);
// The same up to the first line feed or carriage return, which is left for
// the caller: returns how many characters it took (n when there is none).
long HText_putLine(HText* text, const char* s, long n);
void HText_newLine(HText* text, long splitAt);
// The characters of the line being built, written at its start, move into
// the indentation before it (as far as that allows), so that the text after
// them begins at the indentation: a list item's marker hangs in the margin.
void HText_hangIndent(HText* text);
void HText_openAnchor(HText* text, HTChildAnchor* anchor);
void HText_closeAnchor(HText* text);
// For text laid out elsewhere and written in later (a table's cells): the
// run, opened (and numbered) where its anchor was read, begins here, and
// takes `length` characters.
void HText_placeRun(HText* text, HTextRun* run, long length);
void HText_finishWriting(HText* text);
void HText_invalidateCurrent();

// Characters. A text made while utf8_layout is set (a UTF-8 locale) counts
// columns by display width and keeps its lines in UTF-8; any other lays
// out bytes. HText_setCharset says how its bytes from now on are to be
// read (CHARSET_UNNAMED, CHARSET_UTF8, CHARSET_ISO_8859_1 of HTCharset.h,
// as the format dispatch found it); in the byte layout it changes nothing.
void HText_setCharset(HText* text, int charset);
int HText_charset(const HText* text);
bool HText_countsColumns(const HText* text);
// The UTF-8 layout's reader holds bytes of a character not yet complete:
// they become at least one character when the next byte comes (or the run
// ends), and never a blank.
bool HText_holdsBytes(const HText* text);
// Appends the character cp whatever the charset the bytes are read in (a
// character reference, for instance). In the byte layout a character
// below 256 is its ISO-8859-1 byte and any other the control mark.
void HText_putCodePoint(HText* text, char32_t cp);

// For the display (HTextDisplay): the store of the text's finished lines;
// the run carrying reference number n, or null; the first run of an anchor,
// or null.
HTextStore& HText_store(HText* text);
HTextRun* HText_numberedRun(HText* text, long n);
HTextRun* HText_firstRunOf(HText* text, const HTAnchor* anchor);

// For output that never shows a line twice (non-interactive mode): texts
// made from now on keep their finished lines in a temporary file, not in
// memory (HTextStore_spooled), and are written from it. The records of
// their lines are let go as they are finished, all but the first and the
// latest, so their chain cannot be walked; and only lastRun, the run of the
// latest anchor, is kept of their runs (firstRun, HText_numberedRun and
// HText_firstRunOf find none): nothing selects in them. Their references
// are counted as ever.
void HText_spoolLines(int on);

// What follows texts as they are built: told of each line as it is
// finished (its characters readable until the call returns) and of the end
// of the writing. The display is one: it writes the first page as the
// document arrives.
class HTextListener {
  public:
    virtual void lineFinished(HText* text, const HTextLine& line) = 0;
    virtual void writingFinished(HText* text) = 0;

  protected:
    ~HTextListener() = default;
};

// Every text object is followed by the listener from now on; null: by none.
void HText_setListener(HTextListener* listener);

// Checks a reference format (see HTRefMark_check). Start-up may call it
// early to report a refused format at once.
int HText_checkReferenceFormat(const char* format);

// Emphasis, for a terminal that can show it (interactive mode): texts made
// while recording is on keep, for each line, where its emphasis changes
// (STYLE_EMPHASIS_ bits of HTStyle.h): their style's, the phrases' that
// HText_setEmphasis gives, and their reference marks'. Nothing is kept
// otherwise, and the layout is never changed by it.
void HText_recordEmphasis(int on);
// The emphasis of the phrases from the next character on.
void HText_setEmphasis(HText* text, int emphasis);
// A line's emphasis from byte `at` of its text on (until the next change).
struct HTextEmphasis {
    long at;
    int emphasis;
};
// The changes of finished line k, in order; empty when the whole line is
// without emphasis.
std::span<const HTextEmphasis> HText_emphasisOf(HText* text, long k);

// The document's source: the bytes the format dispatch read into it (after
// any transfer compression was decoded), kept by texts made while keeping
// is on (interactive mode), up to the document limit (max_document,
// QAV_MAX_DOCUMENT). They are kept in an anonymous temporary file, not in
// memory, and read back when asked.
void HText_keepSources(int on);
// Adds bytes to the source; n = 0 marks the text as one read from a
// stream, whose source is known (an empty stream has an empty one).
void HText_appendSource(HText* text, const char* bytes, long n);
// Whether the text keeps a source (it was read from a stream, and its
// bytes could be kept).
bool HText_hasSource(const HText* text);
// The source read back, or no value when the text keeps none or it cannot
// be read. *cut (when given) says whether it stops at the limit.
std::optional<std::string> HText_source(const HText* text, bool* cut = nullptr);

// Frees every text object and forgets the current one and the checked
// reference format (for tests).
void HText_freeAll();
