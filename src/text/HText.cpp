#include "HText.h"

#include "HTAnchor.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTStyle.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Elements in fixed blocks that never move: element addresses stay stable,
// which the chain and run pointers rely on, nothing is copied as the count
// grows, and the overhead per element is nil.
template <typename T> class Blocks {
  public:
    T& emplace_back() {
        if ((count & MASK) == 0) blocks.push_back(std::make_unique<T[]>(PER_BLOCK));
        T& element = blocks.back()[count & MASK];
        ++count;
        return element;
    }
    T& operator[](std::size_t i) { return blocks[i >> SHIFT][i & MASK]; }
    const T& operator[](std::size_t i) const { return blocks[i >> SHIFT][i & MASK]; }
    std::size_t size() const { return count; }

  private:
    static constexpr std::size_t SHIFT = 10;
    static constexpr std::size_t PER_BLOCK = std::size_t{1} << SHIFT;
    static constexpr std::size_t MASK = PER_BLOCK - 1;
    std::vector<std::unique_ptr<T[]>> blocks;
    std::size_t count = 0;
};

} // namespace

// What a text object owns. Lines are only ever appended after openLine, so
// lines[i] is line number i and lines[lineCount] is openLine.
struct HTextStorage {
    Blocks<HTextLine> lines;
    Blocks<HTextRun> runs;
    HTStringStore chars{256 * 1024}; // the finished lines' characters
    std::unique_ptr<char[]> build;   // the characters of openLine
    std::size_t buildCapacity = 0;
    Blocks<HTextRun*> numbered; // numbered[n - 1] carries reference number n
    std::unordered_map<const HTAnchor*, HTextRun*> runOfAnchor; // first run of each anchor
    std::size_t runsIndexed = 0; // runs already entered in runOfAnchor

    // Characters openLine can take before it is full, as the last character
    // that went the whole way worked it out, for the line, style and
    // paragraph state it was worked out for; see putCharacter.
    long room = 0;
    const HTextLine* roomLine = nullptr;
    const HTStyle* roomStyle = nullptr;
    int roomParagraphStart = 0;
};

HText* HText_current = nullptr;
HTParentAnchor* HText_currentAnchor = nullptr;
HTList<HText>* HText_loaded = nullptr;

namespace {

// The reference mark is cut to this many characters, whatever the format
// makes: a format is user input and must not produce unbounded text.
constexpr std::size_t MARK_LIMIT = 100;

// Widths and precisions above this are lowered to it when a reference format
// is accepted. The mark is cut at MARK_LIMIT characters, so the visible mark
// is the same, but the formatting no longer pads to millions of columns.
constexpr long FIELD_LIMIT = 128;

// Style measures beyond this many columns are treated as this many, so that
// column arithmetic on absurd custom styles cannot overflow.
constexpr float COLUMN_LIMIT = 1e6f;

constexpr const char* FALLBACK_FORMAT = "[%d]";

// Printed lines are put together, indentation and newline included, in a
// buffer of this many bytes before they are written (see bufferLine).
constexpr std::size_t LINE_BUFFER = 16 * 1024;

struct State {
    std::unique_ptr<HTList<HText>> loaded;
    std::string spaces; // indentation is written from here
    // Printed lines not yet handed to standard output (see bufferLine).
    char lineBuffer[LINE_BUFFER];
    std::size_t lineBuffered = 0;

    // The reference format last checked, and what marks are formatted with.
    bool formatChecked = false;
    std::string checkedFormat;
    bool checkedAccepted = false;
    std::string markFormat;
    // When markFormat holds no conversion but a bare "%ld" (as the default
    // does), marks are put together from these without formatted output.
    bool markSimple = false;
    std::string markPrefix;                  // the literal text before the number, "%%" undone
    std::string markSuffix;                  // the literal text after it
    bool markNumber = false;                 // the format has its "%ld"
    std::vector<std::string> refusedFormats; // already reported once
};

State state;

long columns(float measure) {
    if (std::isnan(measure)) return 0;
    return static_cast<long>(std::clamp(measure, -COLUMN_LIMIT, COLUMN_LIMIT));
}

long currentIndent(const HText* text) {
    return columns(text->paragraphStart ? text->style->firstIndent : text->style->restIndent);
}

long lineSize(const HTextLine* line) {
    return line->size;
}

// Makes room in the build buffer for `needed` characters of openLine.
void reserveBuild(HText* text, std::size_t needed) {
    HTextStorage& storage = *text->storage;
    if (needed <= storage.buildCapacity) return;
    std::size_t capacity = std::max(needed, 2 * storage.buildCapacity);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    HTextLine* line = text->openLine;
    if (line->size > 0) std::memcpy(grown.get(), line->text, static_cast<std::size_t>(line->size));
    storage.build = std::move(grown);
    storage.buildCapacity = capacity;
    line->text = storage.build.get();
}

void appendToLine(HText* text, char ch) {
    HTextLine* line = text->openLine;
    reserveBuild(text, static_cast<std::size_t>(line->size) + 1);
    text->storage->build[static_cast<std::size_t>(line->size++)] = ch;
}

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
    const std::string& spaces = state.spaces;
    while (n > 0) {
        std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(n), spaces.size());
        fwrite_unlocked(spaces.data() + spaces.size() - chunk, 1, chunk, stdout);
        n -= static_cast<long>(chunk);
    }
}

// Printed lines are put together in state.lineBuffer and handed to
// standard output in one write: a page of lines costs a write or two, not
// three per line. Whatever is buffered goes out before anything else is
// written, so the order of the output is kept.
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
}

void appendDigits(std::string& out, long value) {
    out += std::to_string(value);
}

// Reads the digits of a width or precision, lowered to FIELD_LIMIT.
long readField(const char*& p) {
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = std::min(value * 10 + (*p - '0'), FIELD_LIMIT);
        ++p;
    }
    return value;
}

// A reference format is accepted when it holds at most one conversion, that
// one d or i with optional flags, width and precision, and otherwise only
// literal text and "%%". The accepted format is rewritten for a long
// argument, since reference numbers are long.
std::optional<std::string> markFormatOf(const char* format) {
    if (!format) return std::nullopt;
    std::string out;
    int conversions = 0;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += "%%";
            p += 2;
            continue;
        }
        out += *p++;
        while (*p && std::strchr("-+ #0", *p))
            out += *p++;
        if (*p >= '0' && *p <= '9') appendDigits(out, readField(p));
        if (*p == '.') {
            out += *p++;
            if (*p >= '0' && *p <= '9') appendDigits(out, readField(p));
        }
        if ((*p != 'd' && *p != 'i') || ++conversions > 1) return std::nullopt;
        out += 'l';
        out += *p++;
    }
    return out;
}

// Works out whether markFormat is literal text around at most one bare
// "%ld", and if so its text before and after the number.
void splitSimpleFormat() {
    state.markSimple = false;
    state.markNumber = false;
    state.markPrefix.clear();
    state.markSuffix.clear();
    std::string* into = &state.markPrefix;
    const std::string& f = state.markFormat;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            *into += f[i];
        } else if (f.compare(i, 2, "%%") == 0) {
            *into += '%';
            ++i;
        } else if (f.compare(i, 3, "%ld") == 0 && !state.markNumber) {
            state.markNumber = true;
            into = &state.markSuffix;
            i += 2;
        } else {
            return;
        }
    }
    state.markSimple = true;
}

// Writes the mark of a reference number into mark (room for MARK_LIMIT
// characters and a NUL), cut at MARK_LIMIT characters as snprintf cuts it.
void formatMark(char (&mark)[MARK_LIMIT + 1], long number) {
    if (!state.markSimple) {
        if (std::snprintf(mark, sizeof mark, state.markFormat.c_str(), number) < 0) mark[0] = '\0';
        return;
    }
    std::string_view prefix = state.markPrefix, suffix = state.markSuffix;
    char digits[24];
    std::size_t count = 0;
    if (state.markNumber) {
        unsigned long value = number < 0 ? 0UL - static_cast<unsigned long>(number)
                                         : static_cast<unsigned long>(number);
        do {
            digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (number < 0) digits[sizeof digits - 1 - count++] = '-';
    }
    std::size_t length = 0;
    auto put = [&](const char* from, std::size_t n) {
        n = std::min(n, MARK_LIMIT - length);
        std::memcpy(mark + length, from, n);
        length += n;
    };
    put(prefix.data(), prefix.size());
    put(digits + sizeof digits - count, count);
    put(suffix.data(), suffix.size());
    mark[length] = '\0';
}

// Checks the format once per distinct value and reports a refused value on
// standard error once. Returns whether it was accepted.
bool checkFormat(const char* format) {
    if (state.formatChecked && format && state.checkedFormat == format) {
        return state.checkedAccepted;
    }
    std::optional<std::string> rewritten = markFormatOf(format);
    state.formatChecked = format != nullptr;
    state.checkedFormat = format ? format : "";
    state.checkedAccepted = rewritten.has_value();
    state.markFormat = rewritten ? *rewritten : "[%ld]";
    splitSimpleFormat();
    if (!rewritten) {
        std::string shown = format ? format : "(null)";
        auto& refused = state.refusedFormats;
        if (std::find(refused.begin(), refused.end(), shown) == refused.end()) {
            refused.push_back(shown);
            std::fprintf(stderr, "QAV: Reference format `%s' refused, using `%s'.\n", shown.c_str(),
                         FALLBACK_FORMAT);
        }
    }
    return state.checkedAccepted;
}

HTextLine* lineAt(HText* text, long n) {
    return &text->storage->lines[static_cast<std::size_t>(n)];
}

HTextRun* firstRunOf(HText* text, const HTAnchor* anchor) {
    HTextStorage& storage = *text->storage;
    for (; storage.runsIndexed < storage.runs.size(); ++storage.runsIndexed) {
        HTextRun& run = storage.runs[storage.runsIndexed];
        storage.runOfAnchor.try_emplace(static_cast<const HTAnchor*>(run.anchor), &run);
    }
    auto found = storage.runOfAnchor.find(anchor);
    return found == storage.runOfAnchor.end() ? nullptr : found->second;
}

void putCharacter(HText* text, char ch, bool followSpaced);

void putTab(HText* text, long here) {
    HTextLine* line = text->openLine;
    const HTStyle* style = text->style;
    long size = lineSize(line);
    long target = 0;
    if (style->tabStops) {
        const HTStyleTab* stop = style->tabStops;
        for (;; ++stop) {
            if (stop->position == 0.0f) {
                HText_newLine(text, 0);
                return;
            }
            if (stop->position > static_cast<float>(size)) break;
        }
        target = columns(stop->position);
    } else if (text->paragraphStart) {
        if (columns(style->restIndent) <= here) {
            HText_newLine(text, 0);
            return;
        }
        target = columns(style->restIndent);
    } else {
        target = ((line->offset + size + 8) & ~7L) + columns(style->restIndent);
    }
    if (page_width - columns(style->rightMargin) < target) {
        HText_newLine(text, 0);
        return;
    }
    text->lastBreak = size;
    if (size == 0) {
        line->offset += target - here;
        text->storage->room = 0; // worked out for the offset before
        return;
    }
    if (here < target) {
        std::size_t spaces = static_cast<std::size_t>(target - here);
        reserveBuild(text, static_cast<std::size_t>(size) + spaces);
        std::memset(text->storage->build.get() + size, ' ', spaces);
        line->size += static_cast<long>(spaces);
    }
}

// ---- Control bytes ----------------------------------------------------
// A byte from outside that would control the terminal (HTString_isControl)
// enters a line as HTSTRING_CONTROL_MARK: it takes the one column it took
// before, so the layout stays, and the terminal only ever sees the mark.
// Newline, tab and code 1 (the non-breaking space) are the text object's own
// and keep their meaning. Every such byte leaves the fast paths below for
// putCharacter, where it is replaced.
inline bool leavesFastPath(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c < 32 || c == 127;
}

inline char shownAs(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c != 1 && HTString_isControl(c) ? HTSTRING_CONTROL_MARK : ch;
}

// True when some byte of the word is below 32 or is DEL (127).
inline bool wordLeavesFastPath(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t del = word ^ (127 * ones);
    return (((word - 32 * ones) & ~word) | ((del - ones) & ~del)) & (0x80 * ones);
}

// Fast path: an ordinary character (not a newline, tab or code 1) going into
// a line with room left, under a style without capitals or spacing, is
// stored directly; this is what nearly every character of a document is.
// The room is the one putCharacter last worked out for this very line, style
// and paragraph state, and a space still marks its break position. False
// when the character must take the full way through putCharacter.
inline bool putOrdinary(HText* text, char ch) {
    HTextLine* line = text->openLine;
    HTextStorage& storage = *text->storage;
    if (line->size >= storage.room || line != storage.roomLine ||
        text->style != storage.roomStyle || text->paragraphStart != storage.roomParagraphStart ||
        leavesFastPath(ch)) {
        return false;
    }
    if (ch == ' ') text->lastBreak = line->size;
    storage.build[static_cast<std::size_t>(line->size++)] = ch;
    return true;
}

// How many of the first n characters at s are ordinary, that is none of
// newline, tab, code 1 and the control bytes (see Control bytes). Words of
// eight bytes none of which leaves the fast path are passed over whole; from
// a word with such a byte on, the bytes are looked at one by one.
long ordinaryPrefix(const char* s, long n) {
    long k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, s + k, 8);
        if (wordLeavesFastPath(word)) break;
    }
    for (; k < n; ++k)
        if (leavesFastPath(s[k])) break;
    return k;
}

void putCharacter(HText* text, char ch, bool followSpaced) {
    ch = shownAs(ch); // see Control bytes
    HTextLine* line = text->openLine;
    HTextStorage& storage = *text->storage;
    const HTStyle* style = text->style;
    long indent = currentIndent(text);
    long size = lineSize(line);
    if (ch == '\n') {
        HText_newLine(text, 0);
        text->paragraphStart = 1;
        return;
    }
    if (ch == '\t') {
        putTab(text, size + line->offset + indent);
        return;
    }
    if (ch == ' ') text->lastBreak = size;
    if (line->offset + size + columns(style->rightMargin) + indent >= page_width) {
        if (style->breakAtSpace) {
            HText_newLine(text, text->lastBreak);
            if (ch == ' ') return;
        } else {
            HText_newLine(text, 0);
        }
    }
    if (ch == 1) ch = ' ';
    if ((style->flags & STYLE_CAPITALS) && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    appendToLine(text, ch);
    line = text->openLine;
    // The line is full once offset + size + rightMargin + indent reaches
    // page_width; until then the fast path may store characters. The build
    // buffer holds at least that many, so the fast path need not check it.
    if (style->flags & (STYLE_CAPITALS | STYLE_SPACED)) {
        storage.room = 0;
    } else {
        long room = page_width - line->offset - columns(style->rightMargin) - currentIndent(text);
        storage.room = std::min(room, static_cast<long>(storage.buildCapacity));
        storage.roomLine = line;
        storage.roomStyle = style;
        storage.roomParagraphStart = text->paragraphStart;
    }
    // The non-breaking space that follows a spaced character is not itself
    // followed by another, or spacing would never end.
    if ((style->flags & STYLE_SPACED) && followSpaced) putCharacter(text, 1, false);
}

} // namespace

int HText_checkReferenceFormat(const char* format) {
    return checkFormat(format) ? TRUE : FALSE;
}

HText* HText_new(HTParentAnchor* anchor) {
    HText* text = new (std::nothrow) HText;
    if (!text) return nullptr;
    text->storage = new (std::nothrow) HTextStorage;
    if (!text->storage) {
        delete text;
        return nullptr;
    }
    if (!state.loaded) {
        state.loaded = HTList_create<HText>();
        HText_loaded = state.loaded.get();
    }
    HTList_add(HText_loaded, text);
    while (HTList_size(HText_loaded) >= 3) {
        if (trace_on) std::fputs("GridText: Freeing off cached doc.\n", stderr);
        HText_free(HTList_removeOldest(HText_loaded));
    }

    HTextLine& first = text->storage->lines.emplace_back();
    first.next = &first;
    first.prev = &first;
    text->openLine = &first;
    reserveBuild(text, static_cast<std::size_t>(std::max(page_width, 0)) + 2);
    text->style = &HTStyle_unstyled;
    text->anchor = anchor;
    text->redraw = 1;
    text->lastBreak = 0;
    text->paragraphStart = 1;
    HTAnchor_setText(anchor, text);
    HTAnchor_rewindChildren(anchor);
    HText_invalidateCurrent();
    HText_current = text;
    HText_currentAnchor = anchor;
    text->linesToShow = page_height - 1L;
    // At least one space, so that indentation can always be written from it.
    if (state.spaces.empty())
        state.spaces.assign(static_cast<std::size_t>(std::max(page_width, 1)), ' ');
    return text;
}

void HText_free(HText* text) {
    if (!text) return;
    HTList_remove(HText_loaded, text);
    if (HText_current == text) {
        HText_current = nullptr;
        HText_currentAnchor = nullptr;
    }
    // Only this text's own pointer is cleared: the anchor may already show a
    // newer text object of the same document.
    if (HTAnchor_text(text->anchor) == text) HTAnchor_setText(text->anchor, nullptr);
    delete text->storage;
    delete text;
}

void HText_freeAll() {
    while (HText* text = HTList_removeNewest(HText_loaded))
        HText_free(text);
    state = State{};
    HText_loaded = nullptr;
    HText_current = nullptr;
    HText_currentAnchor = nullptr;
}

void HText_startWriting(HText* text) {
    if (!text) return;
    text->lastBreak = 0;
    text->paragraphStart = 1;
}

void HText_newLine(HText* text, long splitAt) {
    if (!text) return;
    HTextLine* old = text->openLine;
    const HTStyle* style = text->style;
    long indent = currentIndent(text);

    HTextLine& fresh = text->storage->lines.emplace_back();
    fresh.prev = old;
    fresh.next = old->next;
    old->next->prev = &fresh;
    old->next = &fresh;
    text->openLine = &fresh;
    ++text->lineCount;

    char* built = text->storage->build.get();
    std::size_t size = static_cast<std::size_t>(old->size);
    std::size_t keep = size;
    std::size_t restFrom = size;
    if (splitAt > 0 && static_cast<std::size_t>(splitAt) <= size) {
        keep = static_cast<std::size_t>(splitAt);
        restFrom = keep;
        while (restFrom < size && built[restFrom] == ' ')
            ++restFrom;
    }
    while (keep > 0 && built[keep - 1] == ' ')
        --keep;
    // The finished line's characters move to the text's packed storage; the
    // new line keeps the build buffer, with the rest of a split line in it.
    if (keep > 0) {
        old->text = text->storage->chars.keep(built, keep);
    } else {
        old->text = "";
    }
    old->size = static_cast<long>(keep);
    if (restFrom < size) std::memmove(built, built + restFrom, size - restFrom);
    fresh.text = built;
    fresh.size = static_cast<long>(size - restFrom);

    // Right-aligned and centred lines are placed in the room left between the
    // indentation (and any offset a leading tab gave) and the right margin,
    // so that no line passes the margin whatever the style's indentation.
    long length = static_cast<long>(keep);
    long spare = page_width - columns(style->rightMargin) - old->offset - indent - length;
    spare = std::max(spare, 0L);
    if (style->align == STYLE_ALIGN_RIGHT) {
        old->offset += indent + spare;
    } else if (style->align == STYLE_ALIGN_CENTRE) {
        old->offset += spare / 2 + indent;
    } else {
        old->offset += indent;
    }

    text->charCount += length + 1;
    text->paragraphStart = 0;

    if (text->linesToShow > 0) {
        if (text->linesToShow == page_height - 1L && HTAnchor_title(text->anchor)) {
            HText_showTitle(text);
            --text->linesToShow;
        }
        if (text->linesToShow > 0) {
            HText_printLine(old);
            --text->linesToShow;
        }
    }
}

void HText_putCharacter(HText* text, char ch) {
    if (text && !putOrdinary(text, ch)) putCharacter(text, ch, true);
}

void HText_putText(HText* text, const char* s) {
    if (!text || !s) return;
    for (; *s; ++s)
        if (!putOrdinary(text, *s)) putCharacter(text, *s, true);
}

void HText_putCharacters(HText* text, const char* s, long n) {
    if (!text || !s) return;
    const char* end = s + std::max(n, 0L);
    while (s < end) {
        // As many ordinary characters as the line has room for go straight
        // in, as putOrdinary would store them one by one.
        HTextLine* line = text->openLine;
        HTextStorage& storage = *text->storage;
        if (line == storage.roomLine && text->style == storage.roomStyle &&
            text->paragraphStart == storage.roomParagraphStart && line->size < storage.room) {
            const long size = line->size;
            const long count = ordinaryPrefix(s, std::min(end - s, storage.room - size));
            char* to = storage.build.get() + size;
            std::memcpy(to, s, static_cast<std::size_t>(count));
            // A space is a break position: the last one copied is remembered.
            if (const void* space = memrchr(to, ' ', static_cast<std::size_t>(count)))
                text->lastBreak = size + (static_cast<const char*>(space) - to);
            line->size = size + count;
            s += count;
            if (s == end) break;
        }
        putCharacter(text, *s++, true);
    }
}

void HText_blankLines(HText* text, long n) {
    if (!text) return;
    if (text->openLine->size != 0) {
        ++n;
    } else {
        for (HTextLine* line = text->openLine->prev;
             line != text->openLine && line->size == 0 && n > 0; line = line->prev) {
            --n;
        }
    }
    for (; n > 0; --n)
        HText_newLine(text, 0);
    text->paragraphStart = 1;
}

void HText_endParagraph(HText* text) {
    if (!text) return;
    HText_blankLines(text,
                     std::max(columns(text->style->blankAfter), columns(text->style->blankBefore)));
}

void HText_applyStyle(HText* text, HTStyle* style) {
    if (!text || !style) return;
    long n = std::max(columns(text->style->blankAfter), columns(style->blankBefore));
    if (trace_on) std::fprintf(stderr, "HTML: Change to style %s\n", style->name.c_str());
    HText_blankLines(text, n);
    text->style = style;
}

void HText_openAnchor(HText* text, HTChildAnchor* anchor) {
    if (!text) return;
    HTextStorage& storage = *text->storage;
    HTextRun& run = storage.runs.emplace_back();
    run.firstChar = text->charCount + lineSize(text->openLine);
    run.anchor = anchor;
    if (text->lastRun) {
        text->lastRun->next = &run;
    } else {
        text->firstRun = &run;
    }
    text->lastRun = &run;
    if (anchor && HTAnchor_mainDestination(anchor)) {
        run.refNumber = ++text->anchorCount;
        storage.numbered.emplace_back() = &run;
    }
}

void HText_closeAnchor(HText* text) {
    if (!text || !text->lastRun) return;
    HTextRun* run = text->lastRun;
    if (run->refNumber != 0 && show_reference_numbers) {
        checkFormat(reference_format);
        char mark[MARK_LIMIT + 1];
        formatMark(mark, run->refNumber);
        HText_putCharacters(text, mark, static_cast<long>(std::strlen(mark)));
    }
    run->runLength = text->charCount + lineSize(text->openLine) - run->firstChar;
}

void HText_finishWriting(HText* text) {
    if (!text) return;
    HText_newLine(text, 0);
    if (text->linesToShow > 0) {
        HText_fillPage(text->linesToShow);
        text->linesToShow = 0;
        text->redraw = 0;
    }
}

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
        std::snprintf(info, sizeof info, " (%ld/%ld)", text->topLine + page_height - 2L,
                      text->lineCount);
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

void HText_invalidateCurrent() {
    if (HText_current) HText_current->redraw = 1;
}

void HText_showPage(HText* text, long n) {
    if (!text) return;
    long pageLines = pageLinesOf(text);
    if (text->lineCount <= pageLines) {
        n = 0;
    } else {
        n = std::clamp(n, 0L, text->lineCount - pageLines);
    }
    HTextLine* line = lineAt(text, n);
    while (line != text->openLine && line->size == 0) {
        line = line->next;
        ++n;
    }

    HTextLine* start = line;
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

    HTextLine* stop = start;
    if (start) {
        long written = 0;
        for (; written < count && stop != text->openLine; ++written, stop = stop->next) {
            bufferLine(stop);
        }
        flushLines();
        HText_fillPage(count - written);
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
    if (!text || n < 1 || n > static_cast<long>(text->storage->numbered.size())) return nullptr;
    return text->storage->numbered[static_cast<std::size_t>(n - 1)]->anchor;
}

long HText_lineOfCharacter(HText* text, long position) {
    if (!text) return 0;
    // The first line whose end lies beyond the position; none gives 0. The
    // lines are walked rather than indexed: a selection is rare, and an index
    // would cost memory on every line of every document.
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
    HTextRun* run = anchor ? firstRunOf(text, anchor) : nullptr;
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
