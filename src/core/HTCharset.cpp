// Characters for a UTF-8 terminal. State: the widths of the characters of
// the Basic Multilingual Plane looked up so far (the C library's wcwidth
// is a call through the locale for every character; the layout asks for
// the same few hundred characters again and again). What holds: a width
// known is the locale's, and is forgotten when the locale is set again.
#include "HTCharset.h"

#include "HTSettings.h"
#include "HTString.h"

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>

namespace {

constexpr char32_t PLANE_END = 0x10000; // the Basic Multilingual Plane ends here
constexpr char32_t UNICODE_END = 0x110000;

struct State {
    // The width + 2 of each character looked up; 0 while unknown.
    signed char widths[PLANE_END] = {};
};

State state;

int lookUpWidth(char32_t cp) {
    // The controls (C1 and bidirectional), whatever the locale says: the
    // layout shows each as one mark of one column.
    if (HTString_isHighControl(cp)) return -1;
    if (cp >= UNICODE_END) return -1;
    const int width = wcwidth(static_cast<wchar_t>(cp));
    return width < 0 ? -1 : std::min(width, 2);
}

[[gnu::noinline]] int learnWidth(char32_t cp) {
    const int width = lookUpWidth(cp);
    if (cp < PLANE_END) state.widths[cp] = static_cast<signed char>(width + 2);
    return width;
}

// The width of a character from 128 up.
inline int widthOf(char32_t cp) {
    if (cp < PLANE_END) {
        if (const int known = state.widths[cp]) return known - 2;
    }
    return learnWidth(cp);
}

bool isSurrogate(char32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

} // namespace

int HTCharset_fromName(const char* name) {
    if (!name || !*name) return CHARSET_UNNAMED;
    static const char* const utf8[] = {"utf-8", "utf8", "unicode-1-1-utf-8"};
    static const char* const latin1[] = {"iso-8859-1", "iso8859-1",   "iso_8859-1",     "latin1",
                                         "latin-1",    "l1",          "iso-ir-100",     "cp819",
                                         "ibm819",     "csisolatin1", "iso_8859-1:1987"};
    for (const char* known : utf8)
        if (HTString_caseCompare(name, known) == 0) return CHARSET_UTF8;
    for (const char* known : latin1)
        if (HTString_caseCompare(name, known) == 0) return CHARSET_ISO_8859_1;
    return CHARSET_UNNAMED;
}

bool HTCharset_useLocale(const char* name) {
    std::setlocale(LC_CTYPE, name); // a locale that does not exist leaves the one set
    std::fill(std::begin(state.widths), std::end(state.widths), 0);
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (HTString_caseCompare(codeset, "UTF-8") == 0 ||
                       HTString_caseCompare(codeset, "UTF8") == 0);
}

void HTCharset_detectLocale() {
    utf8_layout = HTCharset_useLocale("") ? TRUE : FALSE;
}

int HTCharset_decode(const char* s, std::size_t n, char32_t* cp) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    const unsigned char lead = u[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    // The well-formed sequences: the second byte's range depends on the
    // first, so that overlong forms, surrogates and values beyond U+10FFFF
    // are refused; every later byte is 80-BF.
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= n) return 0;
        const unsigned char b = u[i];
        if (b < low || b > high) return -static_cast<int>(i);
        value = (value << 6) | (b & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    *cp = value;
    return static_cast<int>(length);
}

int HTCharset_encode(char32_t cp, char* out) {
    auto* u = reinterpret_cast<unsigned char*>(out);
    if (cp < 0x80) {
        u[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        u[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        u[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < PLANE_END) {
        u[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        u[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        u[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    u[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    u[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    u[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    u[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

int HTCharset_width(char32_t cp) {
    if (cp < 0x80) return cp >= 32 && cp != 127 ? 1 : -1;
    return widthOf(cp);
}

std::size_t HTCharset_measureRun(const char* s, std::size_t n, long columns, long* used) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(s);
    const auto* const end = begin + n;
    const auto* p = begin;
    long left = columns;
    std::size_t ascii = 0; // ASCII characters in a row
    auto continues = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (p < end && left > 0) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            if (lead < 32 || lead == 127 || ++ascii > HTCHARSET_ASCII_RUN) break;
            --left;
            ++p;
            continue;
        }
        // Three- and two-byte characters, nearly all there are, are read
        // here; the rest, and whatever is not well formed, by the decoder.
        char32_t cp;
        std::size_t length;
        if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && end - p >= 3 && continues(p[1]) &&
            continues(p[2])) {
            cp = (char32_t{lead} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
            length = 3;
        } else if (lead >= 0xC2 && lead < 0xE0 && end - p >= 2 && continues(p[1])) {
            cp = (char32_t{lead} & 0x1F) << 6 | (p[1] & 0x3F);
            length = 2;
        } else {
            char32_t decoded = 0;
            const int got = HTCharset_decode(reinterpret_cast<const char*>(p),
                                             static_cast<std::size_t>(end - p), &decoded);
            if (got <= 0) break;
            cp = decoded;
            length = static_cast<std::size_t>(got);
        }
        const int width = widthOf(cp);
        if (width <= 0 || width > left) break;
        left -= width;
        p += length;
        ascii = 0;
    }
    *used = columns - left;
    return static_cast<std::size_t>(p - begin);
}

char32_t HTCharset_toUpper(char32_t cp) {
    const auto upper = static_cast<char32_t>(std::towupper(static_cast<wint_t>(cp)));
    return upper < UNICODE_END && !isSurrogate(upper) ? upper : cp;
}

std::string HTCharset_visible(const char* s, int charset) {
    std::string shown;
    if (!s) return shown;
    HTCharsetReader reader;
    reader.charset = charset;
    auto put = [&shown](char32_t cp) {
        if (cp < 0x80) {
            const auto c = static_cast<unsigned char>(cp);
            shown += HTString_isControl(c) ? HTSTRING_CONTROL_MARK : static_cast<char>(c);
        } else if (HTCharset_width(cp) < 0) {
            shown += HTSTRING_CONTROL_MARK;
        } else {
            char bytes[4];
            shown.append(bytes, static_cast<std::size_t>(HTCharset_encode(cp, bytes)));
        }
    };
    for (; *s; ++s)
        HTCharset_feed(reader, *s, put);
    HTCharset_flush(reader, put);
    return shown;
}

namespace {

// The character at [at, end) of valid UTF-8: its length and columns (an
// unprintable character, or a stray byte, taking one).
std::size_t characterAt(std::string_view utf8, std::size_t at, int* columns) {
    char32_t cp = 0;
    const int length = HTCharset_decode(utf8.data() + at, utf8.size() - at, &cp);
    if (length <= 0) {
        *columns = 1;
        return 1;
    }
    const int width = HTCharset_width(cp);
    *columns = width < 0 ? 1 : width;
    return static_cast<std::size_t>(length);
}

} // namespace

long HTCharset_columns(std::string_view utf8) {
    long columns = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        int width = 0;
        at += characterAt(utf8, at, &width);
        columns += width;
    }
    return columns;
}

std::size_t HTCharset_fit(std::string_view utf8, long columns, long* used) {
    long taken = 0;
    std::size_t at = 0;
    while (at < utf8.size()) {
        int width = 0;
        const std::size_t length = characterAt(utf8, at, &width);
        if (taken + width > columns) break;
        taken += width;
        at += length;
    }
    if (used) *used = taken;
    return at;
}
