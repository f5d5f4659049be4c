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

namespace {

// The encodings browsers read, each with every label they accept for it (in
// lower case, between blanks) and the name the C library's iconv gives it.
// Where the browsers' encoding is a superset of the one its labels name,
// iconv's name is the superset's too: windows-949 for EUC-KR, GB18030 for
// GBK (browsers read both with one decoder), Big5-HKSCS for Big5, the
// Windows code page for Shift_JIS, ISO-2022-JP-2 (which takes the escape to
// half-width katakana) for ISO-2022-JP. Left out: "replacement" (the labels
// of ISO-2022-KR, HZ and ISO-2022-CN, which browsers refuse to read) and
// x-user-defined, which iconv lacks; a document labelled so reads as one
// that names no charset.
struct KnownEncoding {
    HTEncoding encoding;
    const char* labels;
};

constexpr KnownEncoding known[] = {
    {{"UTF-8", "UTF-8"},
     "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {{"IBM866", "IBM866"}, "866 cp866 csibm866 ibm866"},
    {{"ISO-8859-2", "ISO-8859-2"},
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {{"ISO-8859-3", "ISO-8859-3"},
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {{"ISO-8859-4", "ISO-8859-4"},
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {{"ISO-8859-5", "ISO-8859-5"},
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 "
     "iso88595 iso_8859-5 iso_8859-5:1988"},
    {{"ISO-8859-6", "ISO-8859-6"},
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {{"ISO-8859-7", "ISO-8859-7"},
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {{"ISO-8859-8", "ISO-8859-8"},
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    // The same bytes as ISO-8859-8, in logical order.
    {{"ISO-8859-8-I", "ISO-8859-8"}, "csiso88598i iso-8859-8-i logical"},
    {{"ISO-8859-10", "ISO-8859-10"},
     "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {{"ISO-8859-13", "ISO-8859-13"}, "iso-8859-13 iso8859-13 iso885913"},
    {{"ISO-8859-14", "ISO-8859-14"}, "iso-8859-14 iso8859-14 iso885914"},
    {{"ISO-8859-15", "ISO-8859-15"}, "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {{"ISO-8859-16", "ISO-8859-16"}, "iso-8859-16"},
    {{"KOI8-R", "KOI8-R"}, "cskoi8r koi koi8 koi8-r koi8_r"},
    // Browsers' KOI8-U has the Belarusian letters too.
    {{"KOI8-U", "KOI8-RU"}, "koi8-ru koi8-u"},
    {{"macintosh", "MACINTOSH"}, "csmacintosh mac macintosh x-mac-roman"},
    {{"windows-874", "WINDOWS-874"},
     "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {{"windows-1250", "CP1250"}, "cp1250 windows-1250 x-cp1250"},
    {{"windows-1251", "CP1251"}, "cp1251 windows-1251 x-cp1251"},
    {{"windows-1252", "CP1252"},
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {{"windows-1253", "CP1253"}, "cp1253 windows-1253 x-cp1253"},
    {{"windows-1254", "CP1254"},
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {{"windows-1255", "CP1255"}, "cp1255 windows-1255 x-cp1255"},
    {{"windows-1256", "CP1256"}, "cp1256 windows-1256 x-cp1256"},
    {{"windows-1257", "CP1257"}, "cp1257 windows-1257 x-cp1257"},
    {{"windows-1258", "CP1258"}, "cp1258 windows-1258 x-cp1258"},
    {{"x-mac-cyrillic", "MAC-CYRILLIC"}, "x-mac-cyrillic x-mac-ukrainian"},
    {{"GBK", "GB18030"},
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {{"gb18030", "GB18030"}, "gb18030"},
    {{"Big5", "BIG5-HKSCS"}, "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {{"EUC-JP", "EUC-JP"}, "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {{"ISO-2022-JP", "ISO-2022-JP-2"}, "csiso2022jp iso-2022-jp"},
    {{"Shift_JIS", "CP932"},
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {{"EUC-KR", "CP949"},
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {{"UTF-16BE", "UTF-16BE"}, "unicodefffe utf-16be"},
    {{"UTF-16LE", "UTF-16LE"},
     "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
};

// The blanks a label may have around it: tab, line feed, form feed,
// carriage return and space.
bool isLabelBlank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Whether the list of labels (lower case, one blank between) holds the
// label, compared without regard to case.
bool listed(std::string_view list, std::string_view label) {
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        if (end - at == label.size() &&
            std::equal(label.begin(), label.end(), list.begin() + static_cast<long>(at),
                       [](char a, char b) {
                           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
                       }))
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

const HTEncoding* HTCharset_encodingOf(std::string_view label) {
    while (!label.empty() && isLabelBlank(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && isLabelBlank(label.back()))
        label.remove_suffix(1);
    if (label.empty()) return nullptr;
    for (const KnownEncoding& k : known)
        if (listed(k.labels, label)) return &k.encoding;
    return nullptr;
}

bool HTCharset_isUtf8(const HTEncoding* encoding) {
    return encoding == &known[0].encoding;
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

std::size_t HTCharset_firstCharacter(std::string_view utf8) {
    if (utf8.empty()) return 0;
    int width = 0;
    characterAt(utf8, 0, &width);
    return HTCharset_fit(utf8, width, nullptr);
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
