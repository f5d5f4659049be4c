// The paged display and anchor selection. State: the string of spaces that
// indentation is written from and the line buffer of printed lines not yet
// handed to standard output. Holds: whatever the line buffer holds goes out
// before anything else is written, so the order of the output is kept.
#include "HTextDisplay.h"

#include "HTAnchor.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HText.h"
#include "HTextSpool.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Printed lines are put together, indentation and newline included, in a
// buffer of this many bytes before they are written (see bufferLine).
constexpr std::size_t LINE_BUFFER = 16 * 1024;

struct State {
    std::string spaces; // indentation is written from here
    char lineBuffer[LINE_BUFFER];
    std::size_t lineBuffered = 0;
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

// Printed lines are put together in state.lineBuffer and handed to
// standard output in one write: a page of lines costs a write or two, not
// three per line.
void flushLines() {
    if (state.lineBuffered == 0) return;
    // The stream is not locked each time: the program has one thread.
    fwrite_unlocked(state.lineBuffer, 1, state.lineBuffered, stdout);
    state.lineBuffered = 0;
}

void bufferLine(const HTextLine* line) {
    // A line holds no NUL (a NUL from the document entered it as the
    // control mark), so the whole line is written.
    const std::size_t length = static_cast<std::size_t>(line->size);
    assert(std::memchr(line->text, '\0', length) == nullptr);
    const std::size_t indent = line->offset > 0 ? static_cast<std::size_t>(line->offset) : 0;
    const std::size_t whole = indent + length + 1;
    if (whole > LINE_BUFFER - state.lineBuffered) flushLines();
    if (whole > LINE_BUFFER) {
        writeSpaces(line->offset);
        fwrite_unlocked(line->text, 1, length, stdout);
        putc_unlocked('\n', stdout);
        return;
    }
    char* at = state.lineBuffer + state.lineBuffered;
    std::memset(at, ' ', indent);
    std::memcpy(at + indent, line->text, length);
    at[indent + length] = '\n';
    state.lineBuffered += whole;
    assert(state.lineBuffered <= LINE_BUFFER);
}

// Whether line k (below lineCount) is empty, from memory or the spool.
bool lineEmpty(HText* text, long k) {
    if (HTextSpool* spool = HText_spool(text)) return spool->isEmpty(k);
    return HText_line(text, k)->size == 0;
}

// Writes up to n lines from line `from` on, stopping at openLine; returns
// how many were written.
long writeLines(HText* text, long from, long n) {
    if (HTextSpool* spool = HText_spool(text)) {
        flushLines();
        return spool->write(from, n, stdout);
    }
    long written = 0;
    for (; written < n && from + written < text->lineCount; ++written)
        bufferLine(HText_line(text, from + written));
    flushLines();
    return written;
}

} // namespace

void HText_printLine(const HTextLine* line) {
    if (!line) return;
    bufferLine(line);
    flushLines();
}

void HText_showTitle(HText* text) {
    if (!text) return;
    // The title comes from the document: its control bytes are shown as marks.
    const std::string shown = HTString_visible(HTAnchor_title(text->anchor));
    const char* title = shown.c_str();
    char info[64] = "";
    if (text->lineCount > page_height - 2L) {
        // A page moved down past blank lines ends at the last line, not beyond.
        std::snprintf(info, sizeof info, " (%ld/%ld)",
                      std::min(text->topLine + page_height - 2L, text->lineCount), text->lineCount);
    }
    // A width too small for the page information leaves no room for the title.
    long width = std::max(0L, page_width - static_cast<long>(std::strlen(info)));
    if (trace_on) {
        char format[64];
        std::snprintf(format, sizeof format, "%%%ld.%lds%%s\n", width, width);
        std::fprintf(stderr, "FORMAT IS `%s'\n", format);
    }
    // Written as that format writes it: the title right-aligned in width
    // columns and cut to width characters, then the page information.
    long length = static_cast<long>(strnlen(title, static_cast<std::size_t>(width)));
    writeSpaces(width - length);
    std::fwrite(title, 1, static_cast<std::size_t>(length), stdout);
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
    // Lines are found by number (line lineCount is openLine), so that the
    // same steps page through lines in memory and in a spool alike.
    while (n < text->lineCount && lineEmpty(text, n))
        ++n;

    long start = n; // -1: no line to start from
    long count = pageLines;
    if (!text->redraw && text->topLine <= n && n < text->topLine + page_height - 1L) {
        count = n - text->topLine;
        start = text->bottomNumber;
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
    text->bottomNumber = stop;
    text->bottomLine = stop >= 0 && !HText_spool(text) ? HText_line(text, stop) : nullptr;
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
    if (!text) return 0;
    // The first line whose end lies beyond the position; none gives 0. The
    // lines are walked rather than indexed: a selection is rare, and an index
    // would cost memory on every line of every document.
    // A spooled text has no lines in memory to walk (it is never selected in).
    assert(!HText_spool(text));
    if (HText_spool(text)) return 0;
    long end = 0, n = 0;
    for (const HTextLine* line = text->openLine->next; line != text->openLine;
         line = line->next, ++n) {
        end += line->size + 1;
        if (end > position) return n;
    }
    return 0;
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
        if (trace_on) std::fputs("HText: No such anchor in this text!\n", stderr);
        return FALSE;
    }
    long line = HText_lineOfCharacter(text, run->firstChar);
    if (trace_on) {
        std::fprintf(stderr, "HText: Selecting anchor [%ld] at character %ld, line %ld\n",
                     run->refNumber, run->firstChar, line);
    }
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

void HTextDisplay_reset() {
    state.spaces.clear();
    state.lineBuffered = 0;
}
