// Construction and line layout of the text object. State: the list of text
// objects in memory; each text owns its lines, runs and characters in an
// HTextStorage. Holds: lines[i] is line number i and lines[lineCount] is
// openLine; the room cache, when valid, never lets the fast paths store past
// the point where the slow path would break the line. In the UTF-8 layout
// (see Characters) openLine's bytes are valid UTF-8 and its columns are its
// size less `extra`; in the byte layout extra is 0.
#include "HText.h"

#include "HTAnchor.h"
#include "HTCharset.h"
#include "HTLoad.h"
#include "HTRefMark.h"
#include "HTSettings.h"
#include "HTTrace.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HTextStore.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// What the fast paths for ordinary characters may assume: openLine can take
// characters until its size reaches `room`, as the slow path worked it out
// for this very line, style and paragraph state. Any change of the three
// makes the cache invalid (roomLeft gives 0), so the slow path runs again.
struct RoomCache {
    long room = 0;
    const HTextLine* line = nullptr;
    const HTStyle* style = nullptr;
    int paragraphStart = 0;
};

// The style's indents and right margin in whole columns, as columns() gives
// them, worked out again whenever a style is given to the text (even the same
// one, which may have changed in between): every line reads them.
struct Measures {
    const HTStyle* style = nullptr; // null: to be worked out
    long firstIndent = 0;
    long restIndent = 0;
    long rightMargin = 0;
};

} // namespace

// The anonymous temporary file a text keeps its source in, closed with it.
struct HTextSourceFile {
    int fd = -1;
    HTextSourceFile() = default;
    HTextSourceFile(const HTextSourceFile&) = delete;
    HTextSourceFile& operator=(const HTextSourceFile&) = delete;
    ~HTextSourceFile() {
        if (fd >= 0) ::close(fd);
    }
};

// What a text object owns. Its line records come from the store one after
// another, so record i is line number i and record lineCount is openLine.
struct HTextStorage {
    std::unique_ptr<HTextStore> store; // the finished lines
    HTextBlocks<HTextRun> runs;
    std::unique_ptr<char[]> build; // the characters of openLine
    std::size_t buildCapacity = 0;
    HTextBlocks<HTextRun*> numbered; // numbered[n - 1] carries reference number n
    std::unordered_map<const HTAnchor*, HTextRun*> runOfAnchor; // first run of each anchor
    std::size_t runsIndexed = 0; // runs already entered in runOfAnchor
    RoomCache roomCache;
    Measures measures;
    // Where in openLine the characters the fast paths stored begin that have
    // not yet been searched for a space; -1 when there are none. lastBreak
    // is brought up to date from them (resolveBreak) before anything reads
    // it, so that a run of text is searched once, not run by run.
    long breakScanFrom = -1;
    long emptyRun = 0; // empty finished lines at the end of the chain
    // Clear for a text made for output that shows no line twice, which is
    // never selected in: it keeps only its latest run (see HText_spoolLines).
    bool keepsRuns = true;
    HTextRun latestRun; // the one run record of a text that keeps no runs
    // The UTF-8 layout, chosen when the text is made (utf8_layout): the
    // reader holds the beginning of a character until it is whole.
    bool utf8 = false;
    HTCharsetReader reader;
    long extra = 0;      // bytes of openLine beyond the columns they take
    long marksInRow = 0; // zero-width characters stored one after another
    long marksEnd = -1;  // openLine's size after the last of them
    // Emphasis (HText_recordEmphasis): the changes within openLine, at byte
    // offsets of its text, the emphasis at its first byte and at its end,
    // and those of the finished lines: their changes in one array, and for
    // each line that has any, where its own begin.
    bool recordsEmphasis = false;
    int phraseEmphasis = 0;
    int markEmphasis = 0;
    int emphasisAtStart = 0;
    int emphasisNow = 0;
    std::vector<HTextEmphasis> openChanges;
    std::vector<HTextEmphasis> changes;
    std::vector<std::pair<long, std::size_t>> changesOfLine;
    // The source (HText_keepSources), in a temporary file of its own.
    bool keepsSource = false;
    bool hasSource = false;
    bool sourceCut = false;
    long long sourceSize = 0;
    HTextSourceFile sourceFile;
};

HText* HText_current = nullptr;
HTParentAnchor* HText_currentAnchor = nullptr;
HTList<HText>* HText_loaded = nullptr;

namespace {

// Style measures beyond this many columns are treated as this many, so that
// column arithmetic on absurd custom styles cannot overflow.
constexpr float COLUMN_LIMIT = 1e6f;

// Zero-width characters (combining marks) kept after one character in the
// UTF-8 layout; later ones are dropped. They take no column, so without a
// bound one line could hold any number of bytes. Real text stacks two or
// three; the Unicode stream-safe format allows 30.
constexpr long MAX_MARKS = 30;

struct State {
    std::unique_ptr<HTList<HText>> loaded;
    bool spoolLines = false; // texts made from now on keep their lines in a file
    bool recordEmphasis = false;
    bool keepSources = false;
    HTextListener* listener = nullptr;
};

State state;

long columns(float measure) {
    if (std::isnan(measure)) return 0;
    return static_cast<long>(std::clamp(measure, -COLUMN_LIMIT, COLUMN_LIMIT));
}

[[gnu::noinline]] void workOutMeasures(const HText* text) {
    Measures& m = text->storage->measures;
    m.style = text->style;
    m.firstIndent = columns(text->style->firstIndent);
    m.restIndent = columns(text->style->restIndent);
    m.rightMargin = columns(text->style->rightMargin);
}

inline const Measures& measuresOf(const HText* text) {
    const Measures& m = text->storage->measures;
    if (m.style != text->style) [[unlikely]]
        workOutMeasures(text);
    return m;
}

long currentIndent(const HText* text) {
    const Measures& m = measuresOf(text);
    return text->paragraphStart ? m.firstIndent : m.restIndent;
}

// The columns openLine's characters take.
long columnsOf(const HText* text) {
    return text->openLine->size - text->storage->extra;
}

// ---- Control bytes ----------------------------------------------------
// A byte from outside that would control the terminal (HTString_isControl)
// enters a line as HTSTRING_CONTROL_MARK: it takes the one column it took
// before, so the layout stays, and the terminal only ever sees the mark.
// Newline, tab and code 1 (the non-breaking space) are the text object's own
// and keep their meaning. Every such byte leaves the fast paths for
// putCharacter, the one place that handles them, where it is replaced.
// Whether a byte from 0x80 up is part of a control (C1 or bidirectional,
// HTString_isHighControl) depends on the bytes around it, so those are
// marked when their line is finished (HText_newLine), from the whole line.
bool isOrdinary(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c >= 32 && c != 127;
}

char shownAs(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c != 1 && HTString_isControl(c) ? HTSTRING_CONTROL_MARK : ch;
}

// The high bits of the bytes of the word that are below 32 or are DEL (127),
// zero when there are none. The lowest one flagged is exactly the first such
// byte; flags above it may be false (a borrow), and are never read.
std::uint64_t leavingBytes(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t del = word ^ (127 * ones);
    return (((word - 32 * ones) & ~word) | ((del - ones) & ~del)) & (0x80 * ones);
}

// Characters openLine can still take on a fast path: 0 or less when the room
// cache is not the one for the text's current line, style and paragraph state.
long roomLeft(const HText* text) {
    const RoomCache& cache = text->storage->roomCache;
    if (cache.line != text->openLine || cache.style != text->style ||
        cache.paragraphStart != text->paragraphStart) {
        return 0;
    }
    return cache.room - text->openLine->size;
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

// The room of a line that holds multibyte characters, in bytes: the columns
// left, plus the bytes beyond one per column that its characters already
// take. The build buffer is made large enough for it.
[[gnu::noinline]] long roomInBytes(HText* text, long columns) {
    const long bytes = columns + text->storage->extra;
    if (columns > 0) reserveBuild(text, static_cast<std::size_t>(bytes));
    return bytes;
}

// After the slow path stored a character: how far the fast paths may go.
// The line is full once offset + size + rightMargin + indent reaches
// page_width; the build buffer holds at least that many characters, so the
// fast paths need not check it. Capitals and spacing change characters, so
// under them nothing takes a fast path.
[[gnu::always_inline]] inline void rememberRoom(HText* text) {
    RoomCache& cache = text->storage->roomCache;
    const HTStyle* style = text->style;
    if (style->flags & (STYLE_CAPITALS | STYLE_SPACED)) {
        cache.room = 0;
        return;
    }
    const HTextLine* line = text->openLine;
    long room = page_width - line->offset - measuresOf(text).rightMargin - currentIndent(text);
    if (text->storage->extra > 0) [[unlikely]]
        room = roomInBytes(text, room);
    cache.room = std::min(room, static_cast<long>(text->storage->buildCapacity));
    cache.line = line;
    cache.style = style;
    cache.paragraphStart = text->paragraphStart;
}

// Stores n ordinary characters that roomLeft has made room for. A space is
// a break position: the characters are searched for the last one when
// lastBreak is next needed (resolveBreak).
void storeOrdinary(HText* text, const char* s, long n) {
    HTextLine* line = text->openLine;
    HTextStorage& storage = *text->storage;
    assert(n <= roomLeft(text));
    std::memcpy(storage.build.get() + line->size, s, static_cast<std::size_t>(n));
    if (storage.breakScanFrom < 0) storage.breakScanFrom = line->size;
    line->size += n;
}

// Brings lastBreak up to date with the characters the fast paths stored.
void resolveBreak(HText* text) {
    HTextStorage& storage = *text->storage;
    if (storage.breakScanFrom < 0) return;
    const char* from = storage.build.get() + storage.breakScanFrom;
    const std::size_t n = static_cast<std::size_t>(text->openLine->size - storage.breakScanFrom);
    if (const void* space = memrchr(from, ' ', n))
        text->lastBreak = static_cast<const char*>(space) - storage.build.get();
    storage.breakScanFrom = -1;
}

// How many of the first n characters at s are ordinary. With SSE2 the bytes
// are looked at in blocks (HTString_firstFlagged); otherwise (also in a build
// with QAV_PORTABLE_SCAN) eight at a time
// in a word: the first byte that leaves the fast paths is
// found from the word's flags (the bytes are in memory order from the low end
// of the word). Either way the last few characters are taken in the block
// that ends at s + n, whose earlier bytes are known to be ordinary and so
// raise no flag; a run shorter than the smallest block is looked at byte by
// byte.
//
// In the UTF-8 layout (Utf8) a byte from 128 up leaves too: it belongs to a
// multibyte character, which putMultibyte takes. Its top bit is the flag.
template <bool Utf8> long ordinaryPrefix(const char* s, long n) {
    long k = 0;
#if defined(HTSTRING_SSE2)
    // A byte leaves when it is below 32 (its unsigned minimum with 31 is
    // itself) or is DEL.
    const __m128i below = _mm_set1_epi8(31);
    const __m128i del = _mm_set1_epi8(127);
    const long at = HTString_firstFlagged(s, n, [&](__m128i x) {
        const __m128i leaving =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, below), x), _mm_cmpeq_epi8(x, del));
        return static_cast<unsigned>(_mm_movemask_epi8(Utf8 ? _mm_or_si128(leaving, x) : leaving));
    });
    if (at >= 0) return at;
#endif
    constexpr std::uint64_t high = Utf8 ? 0x8080808080808080ull : 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= n; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, s + k, 8);
            if (std::uint64_t flags = leavingBytes(word) | (word & high))
                return k + std::countr_zero(flags) / 8;
        }
        if (k < n && n >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s + n - 8, 8);
            const int known = static_cast<int>(k - (n - 8)); // bytes already looked at
            std::uint64_t flags = (leavingBytes(word) | (word & high)) >> (8 * known);
            return flags ? k + std::countr_zero(flags) / 8 : n;
        }
    }
    while (k < n && isOrdinary(s[k]) && !(Utf8 && (s[k] & 0x80)))
        ++k;
    return k;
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

// ---- Emphasis --------------------------------------------------------
// A change is noted where openLine ends now; one at the same place as the
// last replaces it.
void noteEmphasis(HText* text) {
    HTextStorage& storage = *text->storage;
    const int now = text->style->emphasis | storage.phraseEmphasis | storage.markEmphasis;
    if (now == storage.emphasisNow) return;
    storage.emphasisNow = now;
    const long at = text->openLine->size;
    if (!storage.openChanges.empty() && storage.openChanges.back().at == at) {
        storage.openChanges.back().emphasis = now;
    } else {
        storage.openChanges.push_back({at, now});
    }
}

// openLine, finished with its first `keep` bytes as line k, its bytes from
// restFrom on moving to the next line: the changes before keep go with the
// line, the emphasis at restFrom is the next line's at its start, and the
// changes after restFrom move with their bytes.
void splitEmphasis(HTextStorage& storage, long k, long keep, long restFrom) {
    const std::size_t first = storage.changes.size();
    int finished = storage.emphasisAtStart;
    if (keep > 0 && finished != 0) storage.changes.push_back({0, finished});
    int next = storage.emphasisAtStart;
    std::size_t moved = 0;
    for (const HTextEmphasis& change : storage.openChanges) {
        if (change.at < keep) {
            if (storage.changes.size() > first && storage.changes.back().at == change.at)
                storage.changes.back().emphasis = change.emphasis;
            else if (storage.changes.size() > first || change.emphasis != 0)
                storage.changes.push_back(change);
        }
        if (change.at <= restFrom)
            next = change.emphasis;
        else
            storage.openChanges[moved++] = {change.at - restFrom, change.emphasis};
    }
    storage.openChanges.resize(moved);
    storage.emphasisAtStart = next;
    if (storage.changes.size() > first) storage.changesOfLine.emplace_back(k, first);
}

// `here` and the stops are columns; lastBreak and the test for an empty line
// are bytes.
void putTab(HText* text, long here) {
    resolveBreak(text);
    HTextLine* line = text->openLine;
    const HTStyle* style = text->style;
    long size = columnsOf(text);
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
    text->lastBreak = line->size;
    if (line->size == 0) {
        line->offset += target - here;
        text->storage->roomCache.room = 0; // worked out for the offset before
        return;
    }
    if (here < target) {
        std::size_t spaces = static_cast<std::size_t>(target - here);
        reserveBuild(text, static_cast<std::size_t>(line->size) + spaces);
        std::memset(text->storage->build.get() + line->size, ' ', spaces);
        line->size += static_cast<long>(spaces);
    }
}

void putCharacter(HText* text, char ch, bool followSpaced);
void putWide(HText* text, char32_t cp, bool followSpaced);

// Whether a character of `width` columns would pass the right margin.
bool lineFull(const HText* text, long width) {
    return text->openLine->offset + columnsOf(text) + width + measuresOf(text).rightMargin +
               currentIndent(text) >
           page_width;
}

// In the UTF-8 layout no line passes the margin (the byte layout lets what
// moved to a new line of a deeper indentation, and the character after it,
// pass it): what moved is cut at the margin, between characters, as often
// as it takes, and when it leaves no room for the character of `width`
// columns, its line ends too. Where the indentation leaves no room at all
// (a narrow page, a deep list), every line still takes one character, which
// passes the margin, as in the byte layout: the cutting stops at a line of
// one character or none, so that every character ends finitely many lines.
[[gnu::noinline]] void fitMovedText(HText* text, long width) {
    for (;;) {
        const HTextLine* line = text->openLine;
        const long room =
            page_width - line->offset - measuresOf(text).rightMargin - currentIndent(text);
        if (columnsOf(text) <= room) break;
        const std::string_view moved(line->text, static_cast<std::size_t>(line->size));
        std::size_t at = HTCharset_fit(moved, std::max(room, 0L), nullptr);
        if (at == 0) at = HTCharset_firstCharacter(moved); // no room at all: one character a line
        if (at >= moved.size()) break;                     // a line of one character stays as it is
        HText_newLine(text, static_cast<long>(at));
    }
    if (text->openLine->size > 0 && lineFull(text, width)) HText_newLine(text, 0);
}

// Ends a line that is full for a character of `width` columns, at its last
// break position or at the margin as the style says.
inline void endFullLine(HText* text, long width) {
    HText_newLine(text, text->style->breakAtSpace ? text->lastBreak : 0);
    if (text->storage->utf8) [[unlikely]]
        fitMovedText(text, width);
}

// ---- Characters (the UTF-8 layout) ------------------------------------
// When the locale's character set is UTF-8, a text counts columns: a line
// is full when its characters' display widths reach the margin, a wide
// character that does not fit begins the next line, a zero-width mark stays
// with the character before it, and lines break only between characters.
// Bytes from 128 up go through the text's reader (HTCharsetReader), which
// reads what is not UTF-8 as ISO-8859-1, or as the transport's charset says;
// the line keeps the characters in UTF-8. Controls (C1 and bidirectional
// ones too) and what the locale cannot print are the control mark, one
// column. ASCII characters take the fast paths as in the byte layout; a
// multibyte character that fits takes putMultibyte's.

// A character the reader completed.
void putDecoded(HText* text, char32_t cp, bool followSpaced) {
    if (cp < 0x80) {
        putCharacter(text, static_cast<char>(cp), followSpaced);
    } else {
        putWide(text, cp, followSpaced);
    }
}

// The bytes the reader holds are no character: they are given as what
// they are (before a style change, an anchor or the end of the text).
void endSequence(HText* text) {
    HTextStorage& storage = *text->storage;
    if (storage.reader.heldCount == 0) return;
    HTCharset_flush(storage.reader, [text](char32_t cp) { putDecoded(text, cp, true); });
}

// The slow path for a character from 128 up (or one that upper case made
// so): breaks the line before it when its columns do not fit.
void putWide(HText* text, char32_t cp, bool followSpaced) {
    HTextStorage& storage = *text->storage;
    const HTStyle* style = text->style;
    if (style->flags & STYLE_CAPITALS) cp = HTCharset_toUpper(cp);
    const int width = HTCharset_width(cp);
    if (width < 0 || cp < 0x80) { // upper case can be ASCII (dotless i gives I)
        putCharacter(text, width < 0 ? HTSTRING_CONTROL_MARK : static_cast<char>(cp), followSpaced);
        return;
    }
    resolveBreak(text);
    HTextLine* line = text->openLine;
    if (width == 0) {
        storage.marksInRow = line->size == storage.marksEnd ? storage.marksInRow + 1 : 1;
        if (storage.marksInRow > MAX_MARKS) return;
    } else if (lineFull(text, width)) {
        endFullLine(text, width);
        line = text->openLine;
    }
    char bytes[4];
    const int length = HTCharset_encode(cp, bytes);
    reserveBuild(text, static_cast<std::size_t>(line->size + length));
    std::memcpy(storage.build.get() + line->size, bytes, static_cast<std::size_t>(length));
    line->size += length;
    storage.extra += length - width;
    if (width == 0) storage.marksEnd = line->size;
    rememberRoom(text);
    if (width > 0 && (style->flags & STYLE_SPACED) && followSpaced) putCharacter(text, 1, false);
}

// From a byte from 128 up at s: a run of characters (multibyte text and
// the short ASCII stretches between, HTCharset_measureRun) that fits the
// room the cache gives is stored as it is, valid UTF-8 being its own
// encoding; a whole character that does not fit, or comes when the cache
// is not valid, takes the slow path as a character; anything else, the
// reader, byte by byte. Returns where it stopped: at ASCII, or at the end.
const char* putMultibyte(HText* text, const char* s, const char* end) {
    HTextStorage& storage = *text->storage;
    while (s < end && (*s & 0x80)) {
        if (storage.reader.heldCount > 0 || storage.reader.charset == CHARSET_ISO_8859_1) {
            putCharacter(text, *s++, true);
            continue;
        }
        if (const long room = roomLeft(text); room > 0) {
            long columns = 0;
            const std::size_t bytes =
                HTCharset_measureRun(s, static_cast<std::size_t>(end - s), room, &columns);
            if (bytes > 0) {
                // The room in bytes grows by what the characters take beyond
                // their columns, and the build buffer with it. A blank among
                // them is a break position, found when it is needed.
                const long more = static_cast<long>(bytes) - columns;
                storage.roomCache.room += more;
                storage.extra += more;
                reserveBuild(text, static_cast<std::size_t>(storage.roomCache.room));
                HTextLine* line = text->openLine;
                std::memcpy(storage.build.get() + line->size, s, bytes);
                if (storage.breakScanFrom < 0) storage.breakScanFrom = line->size;
                line->size += static_cast<long>(bytes);
                s += bytes;
                continue;
            }
        }
        char32_t cp = 0;
        if (const int length = HTCharset_decode(s, static_cast<std::size_t>(end - s), &cp);
            length > 0) {
            putWide(text, cp, true);
            s += length;
        } else {
            putCharacter(text, *s++, true);
        }
    }
    return s;
}

// The slow path: every character that is not ordinary, and every one that
// arrives when the room cache is invalid or used up.
void putCharacter(HText* text, char ch, bool followSpaced) {
    HTextStorage& storage = *text->storage;
    if (storage.utf8 && ((ch & 0x80) || storage.reader.heldCount > 0)) {
        HTCharset_feed(storage.reader, ch,
                       [text, followSpaced](char32_t cp) { putDecoded(text, cp, followSpaced); });
        // While a character is unfinished, every byte takes this way.
        if (storage.reader.heldCount > 0) storage.roomCache.room = 0;
        return;
    }
    ch = shownAs(ch); // see Control bytes
    resolveBreak(text);
    HTextLine* line = text->openLine;
    const HTStyle* style = text->style;
    long indent = currentIndent(text);
    long size = line->size;
    if (ch == '\n') {
        HText_newLine(text, 0);
        text->paragraphStart = 1;
        return;
    }
    if (ch == '\t') {
        putTab(text, columnsOf(text) + line->offset + indent);
        return;
    }
    if (storage.utf8 && (style->flags & STYLE_CAPITALS)) {
        // Upper case by the locale's rules, which may give a multibyte
        // character (i in a Turkish locale).
        const char32_t upper = HTCharset_toUpper(static_cast<unsigned char>(ch));
        if (upper >= 0x80) {
            putWide(text, upper, followSpaced);
            return;
        }
        ch = static_cast<char>(upper);
    }
    if (ch == ' ') text->lastBreak = size;
    if (line->offset + columnsOf(text) + measuresOf(text).rightMargin + indent >= page_width) {
        endFullLine(text, 1);
        if (style->breakAtSpace && ch == ' ') return; // a space that does not fit is dropped
    }
    if (ch == 1) ch = ' ';
    if ((style->flags & STYLE_CAPITALS) && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    appendToLine(text, ch);
    rememberRoom(text);
    // The non-breaking space that follows a spaced character is not itself
    // followed by another, or spacing would never end.
    if ((style->flags & STYLE_SPACED) && followSpaced) putCharacter(text, 1, false);
}

// One character: stored directly when it is ordinary and the line has room
// (what nearly every character of a document is), else the slow path. In
// the UTF-8 layout a byte from 128 up is not ordinary.
void put(HText* text, char ch) {
    if (isOrdinary(ch) && roomLeft(text) > 0 && !((ch & 0x80) && text->storage->utf8)) {
        storeOrdinary(text, &ch, 1);
    } else {
        putCharacter(text, ch, true);
    }
}

} // namespace

int HText_checkReferenceFormat(const char* format) {
    return HTRefMark_check(format);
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
        HTTrace_write(stderr, "GridText: Freeing off cached doc.\n");
        HText_free(HTList_removeOldest(HText_loaded));
    }

    // A text for output that shows no line twice keeps its lines in a file;
    // when none can be had, in memory.
    HTextStorage& storage = *text->storage;
    if (state.spoolLines) storage.store = HTextStore_spooled();
    if (!storage.store) storage.store = HTextStore_inMemory();
    storage.keepsRuns = !state.spoolLines;
    HTextLine& first = storage.store->newRecord();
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
    text->storage->utf8 = utf8_layout != 0;
    text->storage->recordsEmphasis = state.recordEmphasis;
    text->storage->keepsSource = state.keepSources;
    HTLoad_beginDocument(); // its size is counted from here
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
    state.loaded.reset();
    state.spoolLines = false;
    state.recordEmphasis = false;
    state.keepSources = false;
    HTRefMark_reset();
    HText_loaded = nullptr;
    HText_current = nullptr;
    HText_currentAnchor = nullptr;
}

void HText_startWriting(HText* text) {
    if (!text) return;
    endSequence(text);
    text->storage->breakScanFrom = -1;
    text->lastBreak = 0;
    text->paragraphStart = 1;
}

void HText_newLine(HText* text, long splitAt) {
    if (!text) return;
    resolveBreak(text); // the characters are about to move
    HTextLine* old = text->openLine;
    const HTStyle* style = text->style;
    long indent = currentIndent(text);

    HTextLine& fresh = text->storage->store->newRecord();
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
    // In the UTF-8 layout a line splits between characters: at one of its
    // own blanks, or where endFullLine cuts it.
    assert(!text->storage->utf8 || splitAt <= 0 || static_cast<std::size_t>(splitAt) >= size ||
           (static_cast<unsigned char>(built[splitAt]) & 0xC0) != 0x80);
    if (splitAt > 0 && static_cast<std::size_t>(splitAt) <= size) {
        keep = static_cast<std::size_t>(splitAt);
        restFrom = keep;
        while (restFrom < size && built[restFrom] == ' ')
            ++restFrom;
    }
    while (keep > 0 && built[keep - 1] == ' ')
        --keep;

    // The columns kept and those that move: the part that moves (a word,
    // usually) is measured, the spaces between the two take one each.
    // (In the byte layout every character takes a column.)
    HTextStorage& storage = *text->storage;
    long length = static_cast<long>(keep);
    if (storage.utf8) [[unlikely]] {
        long restExtra = 0;
        if (storage.extra > 0 && restFrom < size) {
            const std::size_t moved = size - restFrom;
            restExtra = static_cast<long>(moved) - HTCharset_columns({built + restFrom, moved});
        }
        length -= storage.extra - restExtra;
        storage.extra = restExtra;
        storage.marksEnd = -1;
        text->lastBreak = 0;
    }

    // Right-aligned and centred lines are placed in the room left between the
    // indentation (and any offset a leading tab gave) and the right margin,
    // so that no line passes the margin whatever the style's indentation.
    long spare = page_width - measuresOf(text).rightMargin - old->offset - indent - length;
    spare = std::max(spare, 0L);
    if (style->align == STYLE_ALIGN_RIGHT) {
        old->offset += indent + spare;
    } else if (style->align == STYLE_ALIGN_CENTRE) {
        old->offset += spare / 2 + indent;
    } else {
        old->offset += indent;
    }

    // The listener sees the finished line in the build buffer; then the
    // store takes its characters, before the rest of a split line moves in.
    // The UTF-8 layout took its controls from 128 up as marks on the way in.
    if (!storage.utf8 && HTString_hasHighByte(built, keep)) // see Control bytes
        HTString_markHighControls(built, keep);
    old->size = static_cast<long>(keep);
    old->text = built;
    storage.emptyRun = keep == 0 ? storage.emptyRun + 1 : 0;
    text->charCount += static_cast<long>(keep) + 1; // positions count bytes
    HTLoad_noteTextSize(text->charCount);
    text->paragraphStart = 0;
    if (storage.recordsEmphasis)
        splitEmphasis(storage, text->lineCount - 1, static_cast<long>(keep),
                      static_cast<long>(restFrom));
    if (state.listener) state.listener->lineFinished(text, *old);
    storage.store->append(*old);

    if (restFrom < size) std::memmove(built, built + restFrom, size - restFrom);
    fresh.text = built;
    fresh.size = static_cast<long>(size - restFrom);
    // The new line's room, so that its first characters take the fast paths
    // (a caller that changes the style or the paragraph state after this
    // leaves the cache invalid, see roomLeft).
    rememberRoom(text);
}

void HText_putCharacter(HText* text, char ch) {
    if (text) put(text, ch);
}

void HText_putText(HText* text, const char* s) {
    if (!text || !s) return;
    for (; *s; ++s)
        put(text, *s);
}

namespace {

// HText_putCharacter for each of the characters at [s, end), up to the first
// line end when stopAtLineEnd; returns where it stopped.
const char* putRun(HText* text, const char* s, const char* end, bool stopAtLineEnd) {
    const bool utf8 = text->storage->utf8;
    while (s < end) {
        // As many ordinary characters as the line has room for go in at once.
        if (long room = roomLeft(text); room > 0) {
            const long n = std::min(end - s, room);
            const long count = utf8 ? ordinaryPrefix<true>(s, n) : ordinaryPrefix<false>(s, n);
            storeOrdinary(text, s, count);
            s += count;
            if (s == end) break;
        }
        // A line end is not ordinary, so it is only ever met here.
        if (stopAtLineEnd && (*s == '\n' || *s == '\r')) break;
        if (utf8 && (*s & 0x80)) {
            s = putMultibyte(text, s, end);
        } else {
            putCharacter(text, *s++, true);
        }
    }
    return s;
}

} // namespace

void HText_putCharacters(HText* text, const char* s, long n) {
    if (!text || !s) return;
    putRun(text, s, s + std::max(n, 0L), false);
}

long HText_putLine(HText* text, const char* s, long n) {
    if (!text || !s || n <= 0) return 0;
    return putRun(text, s, s + n, true) - s;
}

void HText_blankLines(HText* text, long n) {
    if (!text) return;
    endSequence(text);
    // Blank lines already there count towards n.
    if (text->openLine->size != 0) {
        ++n;
    } else {
        n -= std::min(n, text->storage->emptyRun);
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
    endSequence(text); // under the style it came in
    long n = std::max(columns(text->style->blankAfter), columns(style->blankBefore));
    HTTrace_write(stderr, "HTML: Change to style %s\n", style->name.c_str());
    HText_blankLines(text, n);
    text->style = style;
    text->storage->measures.style = nullptr;
    if (text->storage->recordsEmphasis) noteEmphasis(text);
}

void HText_hangIndent(HText* text) {
    if (!text) return;
    endSequence(text);
    resolveBreak(text);
    // The line's offset goes below zero by the columns that hang; the
    // indentation added when the line is finished brings it back.
    const long hang = std::min(columnsOf(text), std::max(currentIndent(text), 0L));
    text->openLine->offset -= hang;
    text->storage->roomCache.room = 0; // worked out for the offset before
}

void HText_openAnchor(HText* text, HTChildAnchor* anchor) {
    if (!text) return;
    endSequence(text); // before the run begins
    HTextStorage& storage = *text->storage;
    // A text that keeps no runs is never selected in, so only its last run,
    // which the anchor's end reads, is kept; its references are counted all
    // the same.
    HTextRun& run =
        storage.keepsRuns ? storage.runs.emplace_back() : (storage.latestRun = HTextRun{});
    run.firstChar = text->charCount + text->openLine->size;
    run.anchor = anchor;
    if (storage.keepsRuns) {
        if (text->lastRun) {
            text->lastRun->next = &run;
        } else {
            text->firstRun = &run;
        }
    }
    text->lastRun = &run;
    if (anchor && HTAnchor_mainDestination(anchor)) {
        run.refNumber = ++text->anchorCount;
        if (storage.keepsRuns) storage.numbered.emplace_back() = &run;
    }
}

void HText_closeAnchor(HText* text) {
    if (!text || !text->lastRun) return;
    endSequence(text); // inside the run
    HTextRun* run = text->lastRun;
    if (run->refNumber != 0 && show_reference_numbers) {
        char mark[HTREFMARK_LIMIT + 1];
        std::size_t length = HTRefMark_write(reference_format, run->refNumber, mark);
        HTextStorage& storage = *text->storage;
        if (storage.recordsEmphasis) {
            storage.markEmphasis = STYLE_EMPHASIS_MARK;
            noteEmphasis(text);
        }
        HText_putCharacters(text, mark, static_cast<long>(length));
        if (storage.recordsEmphasis) {
            endSequence(text);
            storage.markEmphasis = 0;
            noteEmphasis(text);
        }
    }
    run->runLength = text->charCount + text->openLine->size - run->firstChar;
}

void HText_placeRun(HText* text, HTextRun* run, long length) {
    if (!text || !run) return;
    run->firstChar = text->charCount + text->openLine->size;
    run->runLength = length;
}

void HText_finishWriting(HText* text) {
    if (!text) return;
    endSequence(text);
    HText_newLine(text, 0);
    if (state.listener) state.listener->writingFinished(text);
}

void HText_invalidateCurrent() {
    if (HText_current) HText_current->redraw = 1;
}

HTextRun* HText_numberedRun(HText* text, long n) {
    if (!text || n < 1 || n > static_cast<long>(text->storage->numbered.size())) return nullptr;
    return text->storage->numbered[static_cast<std::size_t>(n - 1)];
}

void HText_setCharset(HText* text, int charset) {
    if (!text) return;
    endSequence(text); // what came before was read in the charset before
    text->storage->reader.charset = charset;
}

int HText_charset(const HText* text) {
    return text ? text->storage->reader.charset : CHARSET_UNNAMED;
}

bool HText_countsColumns(const HText* text) {
    return text && text->storage->utf8;
}

bool HText_holdsBytes(const HText* text) {
    return text && text->storage->reader.heldCount > 0;
}

void HText_putCodePoint(HText* text, char32_t cp) {
    if (!text) return;
    HTextStorage& storage = *text->storage;
    endSequence(text);
    if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = HTCHARSET_REPLACEMENT;
    if (!storage.utf8) {
        // The byte layout shows bytes: ISO-8859-1 where there is one.
        put(text, cp < 0x100 ? static_cast<char>(cp) : HTSTRING_CONTROL_MARK);
    } else if (cp < 0x80) {
        put(text, static_cast<char>(cp));
    } else {
        putWide(text, cp, true);
    }
}

HTextStore& HText_store(HText* text) {
    return *text->storage->store;
}

void HText_spoolLines(int on) {
    state.spoolLines = on != 0;
}

void HText_recordEmphasis(int on) {
    state.recordEmphasis = on != 0;
}

void HText_setEmphasis(HText* text, int emphasis) {
    if (!text || !text->storage->recordsEmphasis) return;
    endSequence(text); // what the reader holds came before
    text->storage->phraseEmphasis = emphasis;
    noteEmphasis(text);
}

std::span<const HTextEmphasis> HText_emphasisOf(HText* text, long k) {
    if (!text) return {};
    const HTextStorage& storage = *text->storage;
    const auto& index = storage.changesOfLine;
    auto found = std::lower_bound(index.begin(), index.end(), k,
                                  [](const auto& entry, long line) { return entry.first < line; });
    if (found == index.end() || found->first != k) return {};
    const std::size_t end = found + 1 == index.end() ? storage.changes.size() : (found + 1)->second;
    return {storage.changes.data() + found->second, end - found->second};
}

void HText_keepSources(int on) {
    state.keepSources = on != 0;
}

void HText_appendSource(HText* text, const char* bytes, long n) {
    if (!text || !text->storage->keepsSource) return;
    HTextStorage& storage = *text->storage;
    int& fd = storage.sourceFile.fd;
    if (!storage.hasSource) {
        const char* dir = std::getenv("TMPDIR");
        fd = ::open(dir && *dir ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        storage.hasSource = fd >= 0; // no file: no source, as if it were read from none
        storage.keepsSource = storage.hasSource;
    }
    if (n <= 0 || storage.sourceCut || fd < 0) return;
    const long long room = max_document - storage.sourceSize;
    if (n > room) {
        storage.sourceCut = true;
        n = static_cast<long>(room);
    }
    for (long done = 0; done < n;) {
        const ssize_t written = ::write(fd, bytes + done, static_cast<std::size_t>(n - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) { // a full file system: the source stops here
            storage.sourceCut = true;
            return;
        }
        done += written;
        storage.sourceSize += written;
    }
}

bool HText_hasSource(const HText* text) {
    return text && text->storage->hasSource;
}

std::optional<std::string> HText_source(const HText* text, bool* cut) {
    if (!HText_hasSource(text)) return std::nullopt;
    const HTextStorage& storage = *text->storage;
    std::string bytes(static_cast<std::size_t>(storage.sourceSize), '\0');
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t got = ::pread(storage.sourceFile.fd, bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    if (cut) *cut = storage.sourceCut;
    return bytes;
}

void HText_setListener(HTextListener* listener) {
    state.listener = listener;
}

HTextRun* HText_firstRunOf(HText* text, const HTAnchor* anchor) {
    return text && anchor ? firstRunOf(text, anchor) : nullptr;
}
