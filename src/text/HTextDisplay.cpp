// The paged display and anchor selection. State: the string of spaces that
// indentation is written from and the writer of single lines. Holds: a line
// written goes to standard output before anything else is written, so the
// order of the output is kept; the display follows texts as they are built
// only through its listener (HText_setListener), so it calls the text object
// and is never called by it.
#include "HTextDisplay.h"

#include "HTAnchor.h"
#include "HTCharset.h"
#include "HTSettings.h"
#include "HTTrace.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HText.h"
#include "HTextStore.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace {

void toStandardOutput(void*, const char* bytes, std::size_t n) {
    // The stream is not locked each time: the program has one thread.
    fwrite_unlocked(bytes, 1, n, stdout);
}

// A line is put together whole, indentation and newline included, and
// written at once: in a buffer of this many bytes, or in pieces of it.
constexpr std::size_t LINE_BUFFER = 16 * 1024;

struct State {
    std::string spaces; // indentation is written from here
    // Lines printed one by one; stdout is looked up at each write, since
    // start-up may put another stream in its place.
    HTextLineWriter lines{LINE_BUFFER, toStandardOutput, nullptr};
    const HTextEmphasisCodes* codes = nullptr; // null: no emphasis is shown
    std::string emphasised;                    // a line put together with its codes
};

State state;

// Text lines on a page. Never below 0, so that a page height too small to
// hold a line still lets paging reach the end of the document.
long pageLinesOf(HText* text) {
    return std::max(0L, HTAnchor_title(text->anchor) ? page_height - 2L : page_height - 1L);
}

// The scrolling step. At least one line, so that paging through a document
// with a tiny page height still reaches its end.
long pageStep() {
    return std::max(1L, page_height - 2L);
}

// A title as the title line shows it: a tab, which the terminal would widen
// past the columns the line counts it as, is one blank.
std::string tabsAsBlanks(std::string title) {
    std::replace(title.begin(), title.end(), '\t', ' ');
    return title;
}

void writeSpaces(long n) {
    std::string& spaces = state.spaces;
    // At least one space, so that indentation can always be written from it.
    if (spaces.empty()) spaces.assign(static_cast<std::size_t>(std::max(page_width, 1)), ' ');
    while (n > 0) {
        std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(n), spaces.size());
        fwrite_unlocked(spaces.data() + spaces.size() - chunk, 1, chunk, stdout);
        n -= static_cast<long>(chunk);
    }
}

// The codes that begin an emphasis (after a reset).
void appendCodes(std::string& out, int emphasis) {
    const HTextEmphasisCodes& codes = *state.codes;
    if (emphasis & STYLE_EMPHASIS_STRONG) out += codes.strong;
    if (emphasis & STYLE_EMPHASIS_EM) out += codes.emphasis;
    if (emphasis & STYLE_EMPHASIS_MARK) out += codes.mark;
}

// Writes line k of the text: with the codes of its emphasis when it has
// any and the terminal can show it, else as the line writer writes it.
void writeLine(HText* text, long k, const HTextLine& line) {
    const std::span<const HTextEmphasis> changes =
        state.codes && line.size > 0 ? HText_emphasisOf(text, k) : std::span<const HTextEmphasis>();
    if (changes.empty()) {
        state.lines.put(line);
        state.lines.flush();
        return;
    }
    std::string& out = state.emphasised;
    out.assign(static_cast<std::size_t>(std::max(line.offset, 0L)), ' ');
    long at = 0;
    int now = 0;
    for (const HTextEmphasis& change : changes) {
        const long to = std::clamp(change.at, at, line.size);
        out.append(line.text + at, static_cast<std::size_t>(to - at));
        at = to;
        if (change.emphasis == now) continue;
        if (now != 0) out += state.codes->reset;
        appendCodes(out, change.emphasis);
        now = change.emphasis;
    }
    out.append(line.text + at, static_cast<std::size_t>(line.size - at));
    if (now != 0) out += state.codes->reset;
    out += '\n';
    fwrite_unlocked(out.data(), 1, out.size(), stdout);
}

// Writes up to n lines from line `from` on; how many it wrote.
long writeLines(HText* text, long from, long n) {
    HTextStore& lines = HText_store(text);
    if (!state.codes) return lines.write(from, n, stdout);
    long written = 0;
    for (; written < n && from + written < lines.lines(); ++written) {
        const HTextLine* line = lines.lineAt(from + written);
        if (!line) return written + lines.write(from + written, n - written, stdout);
        writeLine(text, from + written, *line);
    }
    return written;
}

// The display's part in building a text: while the first page is not full,
// each finished line is written at once, under the title line when the
// title is known by then; a document that fitted is followed by the end of
// its page.
class FirstPage final : public HTextListener {
  public:
    // Every line of every document comes here, nearly all after the first
    // page: those return at once.
    void lineFinished(HText* text, const HTextLine& line) override {
        if (text->linesToShow > 0) show(text, line);
    }
    void writingFinished(HText* text) override {
        if (text->linesToShow <= 0) return;
        HText_fillPage(text->linesToShow);
        text->linesToShow = 0;
        text->redraw = 0;
    }

  private:
    [[gnu::noinline]] static void show(HText* text, const HTextLine& line) {
        if (text->linesToShow == page_height - 1L && HTAnchor_title(text->anchor)) {
            HText_showTitle(text);
            --text->linesToShow;
        }
        if (text->linesToShow > 0) {
            // The line just finished is the last of the text's lines.
            writeLine(text, text->lineCount - 1, line);
            --text->linesToShow;
        }
    }
};

FirstPage firstPage;

} // namespace

void HTextDisplay_showFirstPages() {
    HText_setListener(&firstPage);
}

void HTextDisplay_setEmphasisCodes(const HTextEmphasisCodes* codes) {
    state.codes = codes;
}

void HText_printLine(const HTextLine* line) {
    if (!line) return;
    state.lines.put(*line);
    state.lines.flush();
}

void HText_showTitle(HText* text) {
    if (!text) return;
    char info[64] = "";
    const long pageLines = pageLinesOf(text);
    if (text->lineCount > pageLines) {
        // The last line the page shows: a page moved down past blank lines
        // ends at the last line, not beyond; a page too low for a text line
        // shows none, which is never a line before the first.
        std::snprintf(info, sizeof info, " (%ld/%ld)",
                      std::min(text->topLine + pageLines, text->lineCount), text->lineCount);
    }
    // A width too small for the page information leaves no room for the title.
    long width = std::max(0L, page_width - static_cast<long>(std::strlen(info)));
    // The format the title line is written as, newline included.
    HTTrace_write(stderr, "FORMAT IS `%%%ld.%lds%%s\n'\n", width, width);
    // Written as that format writes it: the title right-aligned in width
    // columns and cut to width characters, then the page information. The
    // title comes from the document: its controls are shown as marks. A
    // text that counts columns cuts between characters and aligns by the
    // columns they take; in the byte layout the marks are decided on the
    // part that is written (a sequence cut at the width is no valid one).
    const char* raw = HTAnchor_title(text->anchor);
    if (HText_countsColumns(text)) {
        const std::string shown = tabsAsBlanks(HTCharset_visible(raw, HText_charset(text)));
        long used = 0;
        const std::size_t bytes = HTCharset_fit(shown, width, &used);
        writeSpaces(width - used);
        std::fwrite(shown.data(), 1, bytes, stdout);
    } else {
        const std::string_view whole = raw ? raw : "";
        const std::string shown =
            tabsAsBlanks(HTString_visible(whole.substr(0, static_cast<std::size_t>(width))));
        const char* title = shown.c_str();
        long length = static_cast<long>(strnlen(title, static_cast<std::size_t>(width)));
        writeSpaces(width - length);
        std::fwrite(title, 1, static_cast<std::size_t>(length), stdout);
    }
    std::fputs(info, stdout);
    std::fputc('\n', stdout);
}

void HText_fillPage(long n) {
    if (n <= 0 || !interactive) return;
    std::fputs(end_mark ? end_mark : "", stdout);
    std::fputc('\n', stdout);
    for (; n > 1; --n)
        std::fputc('\n', stdout);
}

void HText_showPage(HText* text, long n) {
    if (!text) return;
    long pageLines = pageLinesOf(text);
    if (text->lineCount <= pageLines) {
        n = 0;
    } else {
        n = std::clamp(n, 0L, text->lineCount - pageLines);
    }
    HTextStore& lines = HText_store(text);
    while (n < text->lineCount && lines.isEmpty(n))
        ++n;

    long start = n; // -1: no line to start from
    long count = pageLines;
    if (!text->redraw && text->topLine <= n && n < text->topLine + page_height - 1L) {
        count = n - text->topLine;
        start = text->bottomLine;
        text->topLine = n;
    } else {
        HText_invalidateCurrent();
        text->topLine = n;
        if (HTAnchor_title(text->anchor)) HText_showTitle(text);
    }

    long stop = start;
    if (start >= 0) {
        long written = writeLines(text, start, count);
        HText_fillPage(count - written);
        stop = start + written;
    }
    text->bottomLine = stop;
    text->redraw = 0;
}

void HText_pageTop(HText* text) {
    HText_showPage(text, 0);
}

void HText_pageDown(HText* text) {
    if (text) HText_showPage(text, text->topLine + pageStep());
}

void HText_pageUp(HText* text) {
    if (text) HText_showPage(text, text->topLine - pageStep());
}

int HText_hasPageAbove(HText* text) {
    return text && text->topLine > 0 ? TRUE : FALSE;
}

int HText_hasPageBelow(HText* text) {
    return text && text->topLine + pageLinesOf(text) < text->lineCount ? TRUE : FALSE;
}

void HText_invalidate(HText* text) {
    if (text) text->redraw = 1;
}

void HText_refreshIfStale(HText* text) {
    if (text && text->redraw) HText_showPage(text, text->topLine);
}

long HText_anchorCount(HText* text) {
    return text ? text->anchorCount : 0;
}

HTChildAnchor* HText_childAtNumber(HText* text, long n) {
    HTextRun* run = HText_numberedRun(text, n);
    return run ? run->anchor : nullptr;
}

long HText_lineOfCharacter(HText* text, long position) {
    return text ? HText_store(text).lineOfCharacter(position) : 0;
}

int HText_makeCurrent(HText* text) {
    if (!text) return FALSE;
    if (text != HText_current) {
        HText_current = text;
        HText_currentAnchor = text->anchor;
        HText_showPage(text, text->topLine);
    }
    return TRUE;
}

int HText_showAnchor(HText* text, HTAnchor* anchor) {
    if (!text) return FALSE;
    HTextRun* run = HText_firstRunOf(text, anchor);
    if (!run) {
        HTTrace_write(stderr, "HText: No such anchor in this text!\n");
        return FALSE;
    }
    long line = HText_lineOfCharacter(text, run->firstChar);
    HTTrace_write(stderr, "HText: Selecting anchor [%ld] at character %ld, line %ld\n",
                  run->refNumber, run->firstChar, line);
    if (text->topLine <= line && line < text->topLine + page_height - 2L) {
        HText_showPage(text, text->topLine);
    } else {
        HText_showPage(text, line - (page_height - 1L) / 3);
    }
    return TRUE;
}

void HText_dump(HText* text) {
    std::fputs("HText: Dump called\n", stderr);
}
