// String helpers: ASCII character classes and case folding, case-insensitive
// comparison, a two-byte search, reading a number, and string variables that
// own their value.
// A variable is null (no string) or holds a string, possibly empty; the two
// are different states.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The block scans take sixteen bytes at a time where the processor has SSE2;
// a build with QAV_PORTABLE_SCAN takes the path for processors without it
// (eight bytes in a word, or one at a time), so that the tests run it too.
#if defined(__SSE2__) && !defined(QAV_PORTABLE_SCAN)
#define HTSTRING_SSE2 1
#include <emmintrin.h>
#endif

using HTStringVar = std::optional<std::string>;

// ASCII only, whatever the locale, and defined for every char value (the C
// library's classes are neither): the parsers, anchor names, command words
// and host texts all fold and classify this way.
constexpr bool HTString_isDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool HTString_isLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || HTString_isDigit(c);
}
constexpr char HTString_toUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char HTString_toLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The value of a hexadecimal digit of either case, or -1 for any other
// character.
constexpr int HTString_hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text without the spaces and tabs at either end: the optional white
// space around a header's value or an attribute of one.
constexpr std::string_view HTString_trimSpaceTab(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// True when the text holds a control character: a byte below 32, DEL, or a
// C1 control in UTF-8 (U+0080 to U+009F). A client refuses such text before
// putting it in a request line: a carriage return or line feed would end the
// line there and start one of the text's choosing, and no server is to be
// sent the others as if they were characters of a name.
constexpr bool HTString_hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127) return true;
        if (c == 0xC2 && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
            return true;
    }
    return false;
}

// Eight characters at once with a-z made A-Z, as HTString_toUpper makes
// each: a byte is lower case when its low seven bits lie in 'a'..'z' and its
// top bit is clear.
constexpr std::uint64_t HTString_foldWord(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low = x & (0x7F * ones);
    const std::uint64_t atLeastA = low + (0x80 - 'a') * ones;
    const std::uint64_t aboveZ = low + (0x80 - 'z' - 1) * ones;
    const std::uint64_t lower = atLeastA & ~aboveZ & ~x & (0x80 * ones);
    return x - (lower >> 2); // 0x80 >> 2 is the 0x20 between the cases
}

#if defined(HTSTRING_SSE2)
// Where the first byte of the n at s lies that `marks` flags, or n; -1 when n
// is below four, for the caller to look at those few bytes itself. `marks`
// takes sixteen bytes and gives one bit per byte (as _mm_movemask_epi8
// does), the lowest for the first. The bytes are taken sixteen at a time, or
// eight or four when there are fewer; the last block ends at s + n and may
// overlap bytes already known to be unflagged.
template <typename Marks> long HTString_firstFlagged(const char* s, long n, Marks marks) {
    if (n >= 16) {
        long k = 0;
        for (; k + 16 <= n; k += 16)
            if (unsigned m = marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k))))
                return k + std::countr_zero(m);
        if (k == n) return n;
        const auto known = static_cast<unsigned>(k - (n - 16));
        const unsigned m =
            marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16))) >> known;
        return m ? k + std::countr_zero(m) : n;
    }
    // Two blocks, from s and ending at s + n, the unused lanes masked off.
    auto twoBlocks = [&](auto load, long width) -> long {
        const unsigned lanes = (1u << width) - 1;
        if (unsigned low = marks(load(s)) & lanes) return std::countr_zero(low);
        const unsigned high = marks(load(s + n - width)) & lanes;
        return high ? n - width + std::countr_zero(high) : n;
    };
    if (n >= 8)
        return twoBlocks(
            [](const char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); },
            8);
    if (n >= 4)
        return twoBlocks(
            [](const char* at) {
                std::int32_t word;
                std::memcpy(&word, at, 4);
                return _mm_cvtsi32_si128(word);
            },
            4);
    return -1;
}
#endif

// The first byte in [s, end) that is a or b, or end: one pass where two
// memchr calls would make two. The parsers call it for every run of content,
// most runs are short, so it is inline.
inline const char* HTString_findEither(const char* s, const char* end, char a, char b) {
#if defined(HTSTRING_SSE2)
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    const long at = HTString_firstFlagged(s, end - s, [&](__m128i x) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, wantA), _mm_cmpeq_epi8(x, wantB))));
    });
    if (at >= 0) return s + at;
#endif
    for (; s < end; ++s)
        if (*s == a || *s == b) return s;
    return end;
}

// Reads a number as a "%d" conversion does: leading blanks, an optional sign
// and digits. A value beyond the range of long is held at its ends. False,
// and *number unchanged, when no digits follow.
bool HTString_readNumber(const char* s, long* number);

// strcmp(a, b) == 0, inline: for the short names compared on every
// reference, where a library call costs more than the comparison.
inline bool HTString_equal(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b)
        if (!*a) return true;
    return false;
}

// 0 when equal ignoring the case of A-Z; otherwise the sign tells the order.
int HTString_caseCompare(const char* a, const char* b);
// The same over at most the first n characters.
int HTString_caseCompareN(const char* a, const char* b, long n);

// Replaces the variable's value by a copy of source (null makes it null).
// Returns the new value, null when there is none.
const char* HTString_copyAlloc(HTStringVar* variable, const char* source);
// Appends source to the variable; a null or empty source changes nothing.
const char* HTString_catAlloc(HTStringVar* variable, const char* source);

// Bytes that came from outside (a document, a server, an address, the
// environment) must not control the terminal they are written to, whatever
// its character set. The controls are
// - every code below 32 but tab and line feed, and DEL (HTString_isControl);
// - the characters from U+0080 up that HTString_isHighControl names, written
//   in UTF-8, and a byte 0x80 to 0x9F that is no part of a valid UTF-8
//   sequence (an 8-bit terminal takes it as a C1 control).
// Here, where text is counted in bytes, each byte of a control is shown as
// this mark, one column for one byte, so that nothing moves and the text
// keeps its length: U+009B (C2 9B) is two marks, U+202E (E2 80 AE) three.
// That is how the byte layout (the C locale, where every byte takes a
// column) sees such a sequence, and how messages and listings show it in
// any locale. The UTF-8 layout, which counts characters, asks the same
// question of each character (HTCharset_width) and shows one mark, of one
// column, for the whole character.
// The bytes of every other valid UTF-8 sequence, and 0xA0 to 0xFF outside
// one (ISO-8859-1 letters), pass. A byte's class in the second group
// depends on its neighbours, so it is decided over a whole span: a sequence
// cut at the end of a span is no valid sequence.
constexpr char HTSTRING_CONTROL_MARK = '?';

inline bool HTString_isControl(unsigned char c) {
    return (c < 32 && c != '\t' && c != '\n') || c == 127;
}

// The characters from U+0080 up that control a terminal: the C1 controls
// U+0080 to U+009F, and the bidirectional controls, U+202A to U+202E (the
// embeddings and overrides) and U+2066 to U+2069 (the isolates), with which
// a terminal that honours them shows text in an order of the document's
// choosing (an address reversed, so that a link says what it is not).
constexpr bool HTString_isHighControl(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// Replaces in place the bytes of the controls from 128 up among the n at s
// (the second group above) by HTSTRING_CONTROL_MARK. The text object, whose
// lines take the first group as marks on the way in, calls this on each
// finished line.
void HTString_markHighControls(char* s, std::size_t n);

// Whether any of the n bytes at s is from 128 up: without one there is no
// control from 128 up to mark. Inline and a word at a time, for the text
// object asks it of every line, and nearly every line of most documents is
// ASCII.
inline bool HTString_hasHighByte(const char* s, std::size_t n) {
    std::uint64_t seen = 0;
    if (n < 8) {
        for (std::size_t k = 0; k < n; ++k)
            seen |= static_cast<unsigned char>(s[k]);
        return (seen & 0x80) != 0;
    }
    // Whole words, the last one ending at s + n (over bytes already seen).
    std::uint64_t word;
    for (std::size_t k = 0; k + 8 < n; k += 8) {
        std::memcpy(&word, s + k, 8);
        seen |= word;
    }
    std::memcpy(&word, s + n - 8, 8);
    return ((seen | word) & 0x8080808080808080ull) != 0;
}
// Replaces in place every byte of a control among the n at s, both groups,
// by HTSTRING_CONTROL_MARK; a form feed is kept when keepFormFeed (qav's own
// page separator on the way out).
void HTString_markControls(char* s, std::size_t n, bool keepFormFeed = false);

// How many of the last bytes of the n at s (0 to 3) begin a valid UTF-8
// sequence that the span cuts short: a writer that marks a stream piece by
// piece keeps them back for the next piece, which decides them.
std::size_t HTString_cutSequence(const char* s, std::size_t n);

// A copy of s with every byte of a control replaced by
// HTSTRING_CONTROL_MARK; the length does not change. Null gives an empty
// string.
std::string HTString_visible(std::string_view s);
std::string HTString_visible(const char* s);
// HTString_visible for what is shown as one line (an address): a line feed
// is marked too.
std::string HTString_visibleLine(std::string_view s);

// Characters packed one after another in large blocks, freed all together
// with the store: many small strings that live as long as their owner (the
// lines of a text object, the tags of anchors) cost no allocation each.
class HTStringStore {
  public:
    explicit HTStringStore(std::size_t blockSize) : block(blockSize) {}
    // Room for n characters, valid as long as the store. Inline, since it
    // is asked once per line or anchor tag; only a new block costs a call.
    char* allocate(std::size_t n) {
        if (n > left) addBlock(n);
        char* at = next;
        next += n;
        left -= n;
        return at;
    }
    // A copy of the n characters at s, with a NUL after them.
    const char* keep(const char* s, std::size_t n);

  private:
    // Starts a block with room for at least n characters.
    void addBlock(std::size_t n);

    std::size_t block;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* next = nullptr;
    std::size_t left = 0;
};
