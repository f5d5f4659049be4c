// String helpers: case-insensitive comparison, the number reader, string
// variables, controls shown as marks, and the string store. State: none but
// each store's blocks. What holds: a kept string stays in place,
// NUL-terminated, as long as its store; a visible copy holds no control.
#include "HTString.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// When memory runs out while a copy or an append is made, std::bad_alloc
// ends the program: leaving the variable unchanged or truncated would pass
// for success, and the callers keep addresses and titles in these variables.

namespace {

// Compared as lower case, so that the order of a letter and one of the
// characters between the cases ("[" to "`") is that of lower case.
int fold(char c) {
    return static_cast<unsigned char>(HTString_toLower(c));
}

} // namespace

int HTString_caseCompare(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        int diff = fold(*a) - fold(*b);
        if (diff) return diff;
    }
    if (*a) return 1;
    if (*b) return -1;
    return 0;
}

int HTString_caseCompareN(const char* a, const char* b, long n) {
    for (long i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (!ca || !cb) return ca - cb;
        int diff = fold(a[i]) - fold(b[i]);
        if (diff) return diff;
    }
    return 0;
}

bool HTString_readNumber(const char* s, long* number) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(s, &end, 10);
    if (end == s) return false;
    if (errno == ERANGE) value = value < 0 ? LONG_MIN : LONG_MAX;
    *number = value;
    return true;
}

const char* HTString_copyAlloc(HTStringVar* variable, const char* source) {
    if (source)
        *variable = std::string(source);
    else
        variable->reset();
    return *variable ? (*variable)->c_str() : nullptr;
}

const char* HTString_catAlloc(HTStringVar* variable, const char* source) {
    if (source && *source) {
        if (*variable)
            (*variable)->append(source);
        else
            *variable = std::string(source);
    }
    return *variable ? (*variable)->c_str() : nullptr;
}

namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length that the sequence beginning at s[0] would have, the range of
// its second byte, and whether each byte of the n at s fits so far; 0 when
// s[0] begins none or a byte does not fit.
std::size_t sequenceLength(const unsigned char* s, std::size_t n, bool whole) {
    const unsigned char c = s[0];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (whole && n < length) return 0;
    if (n > 1 && (s[1] < low || s[1] > high)) return 0;
    for (std::size_t k = 2; k < length && k < n; ++k)
        if (!isContinuation(s[k])) return 0;
    return length;
}

// The length of the valid UTF-8 sequence that begins at s[0] and lies
// within the n bytes at s, or 0 when none does: no overlong form, no
// surrogate, nothing above U+10FFFF.
std::size_t sequenceLength(const unsigned char* s, std::size_t n) {
    return sequenceLength(s, n, true);
}

bool isC1Byte(unsigned char c) {
    return c >= 0x80 && c <= 0x9F;
}

// Where the first byte 0x80 to 0x9F lies among the n at s, or n: there is
// no control from 128 up without one, and most text holds none. (A lone
// such byte is a C1 control; in UTF-8 the second byte of each control is
// one: C2 80 to C2 9F, E2 80 AA to E2 80 AE, E2 81 A6 to E2 81 A9.)
std::size_t firstC1Byte(const char* s, std::size_t n) {
    std::size_t k = 0;
#if defined(HTSTRING_SSE2)
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(0x80));
    const long at = HTString_firstFlagged(s, static_cast<long>(n), [&](__m128i x) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, top), c1)));
    });
    if (at >= 0) return static_cast<std::size_t>(at);
#endif
    while (k < n && !isC1Byte(static_cast<unsigned char>(s[k])))
        ++k;
    return k;
}

// The character of the valid sequence of `length` bytes at s.
char32_t codePointOf(const unsigned char* s, std::size_t length) {
    char32_t cp = s[0] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (s[k] & 0x3F);
    return cp;
}

} // namespace

void HTString_markHighControls(char* s, std::size_t n) {
    const std::size_t first = firstC1Byte(s, n);
    if (first == n) return;
    // The sequence holding the first such byte begins at most three bytes
    // before it. Starting there is as good as starting at s: the bytes
    // before it are ASCII or 0xA0 to 0xFF, which no rule marks, and from the
    // first lead byte on the walk meets the same sequence starts.
    auto* u = reinterpret_cast<unsigned char*>(s);
    std::size_t k = first >= 3 ? first - 3 : 0;
    while (k < n) {
        const unsigned char c = u[k];
        if (c < 0x80) {
            ++k;
            continue;
        }
        if (const std::size_t length = sequenceLength(u + k, n - k)) {
            if (HTString_isHighControl(codePointOf(u + k, length)))
                std::memset(u + k, HTSTRING_CONTROL_MARK, length); // a mark per byte
            k += length;
            continue;
        }
        if (isC1Byte(c)) u[k] = HTSTRING_CONTROL_MARK;
        ++k;
    }
}

std::size_t HTString_cutSequence(const char* s, std::size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const std::size_t at = n - back;
        if (isContinuation(u[at])) continue;
        const std::size_t length = sequenceLength(u + at, back, false);
        return length > back ? back : 0;
    }
    return 0;
}

void HTString_markControls(char* s, std::size_t n, bool keepFormFeed) {
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (HTString_isControl(c) && !(c == '\f' && keepFormFeed)) s[k] = HTSTRING_CONTROL_MARK;
    }
    HTString_markHighControls(s, n);
}

std::string HTString_visible(std::string_view s) {
    std::string shown(s);
    HTString_markControls(shown.data(), shown.size());
    return shown;
}

std::string HTString_visible(const char* s) {
    return s ? HTString_visible(std::string_view(s)) : std::string();
}

std::string HTString_visibleLine(std::string_view s) {
    std::string shown = HTString_visible(s);
    std::replace(shown.begin(), shown.end(), '\n', HTSTRING_CONTROL_MARK);
    return shown;
}

void HTStringStore::addBlock(std::size_t n) {
    std::size_t size = std::max(n, block);
    blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    next = blocks.back().get();
    left = size;
}

const char* HTStringStore::keep(const char* s, std::size_t n) {
    char* copy = allocate(n + 1);
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}
