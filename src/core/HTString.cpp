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

std::string HTString_visible(std::string_view s) {
    std::string shown(s);
    for (char& c : shown)
        if (HTString_isControl(static_cast<unsigned char>(c))) c = HTSTRING_CONTROL_MARK;
    return shown;
}

std::string HTString_visible(const char* s) {
    return s ? HTString_visible(std::string_view(s)) : std::string();
}

char* HTStringStore::allocate(std::size_t n) {
    if (n > left) {
        std::size_t size = std::max(n, block);
        blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        next = blocks.back().get();
        left = size;
    }
    char* at = next;
    next += n;
    left -= n;
    return at;
}

const char* HTStringStore::keep(const char* s, std::size_t n) {
    char* copy = allocate(n + 1);
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}
