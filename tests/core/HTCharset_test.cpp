// UTF-8 decoding and encoding, the encodings charset labels name, widths and
// upper case in C.UTF-8, the reading of bytes that are not UTF-8 in each
// charset, and text made visible and cut to a number of columns.
#include "HTCharset.h"

#include "HTSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

class Charset : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(HTCharset_useLocale("C.UTF-8")); }
    void TearDown() override { HTCharset_useLocale("C"); }
};

TEST(CharsetDecode, WellFormedCutShortAndIllFormed) {
    struct Case {
        std::string bytes;
        int result;
        char32_t cp; // when result > 0
    };
    const Case cases[] = {
        {"A", 1, 'A'},
        {"\xC3\xA9", 2, 0xE9},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE6\x97\xA5", 3, 0x65E5},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\x9F\xBF", 3, 0xD7FF},
        {"\xEF\xBF\xBD", 3, 0xFFFD},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xC2\x9B", 2, 0x9B}, // a C1 control is well formed; it is its width that refuses it
        // Valid beginnings that need more bytes.
        {"\xC3", 0, 0},
        {"\xE6\x97", 0, 0},
        {"\xF0\x90\x80", 0, 0},
        // Bytes that begin no sequence.
        {"\x80", -1, 0},
        {"\xBF", -1, 0},
        {"\xC0\x80", -1, 0}, // overlong
        {"\xC1\xBF", -1, 0},
        {"\xF5\x80\x80\x80", -1, 0},
        {"\xFF", -1, 0},
        // A beginning cut short by a byte that cannot continue it.
        {"\xC3\x41", -1, 0},
        {"\xE0\x80\x80", -1, 0},     // overlong: E0 takes A0-BF next
        {"\xED\xA0\x80", -1, 0},     // a surrogate
        {"\xF0\x80\x80\x80", -1, 0}, // overlong
        {"\xF4\x90\x80\x80", -1, 0}, // beyond U+10FFFF
        {"\xE6\x97\x41", -2, 0},
        {"\xF0\x90\x80\xC3", -3, 0},
    };
    for (const Case& k : cases) {
        char32_t cp = 0;
        EXPECT_EQ(HTCharset_decode(k.bytes.data(), k.bytes.size(), &cp), k.result) << k.bytes;
        if (k.result > 0) {
            EXPECT_EQ(cp, k.cp) << k.bytes;
        }
    }
}

TEST(CharsetEncode, EveryLengthDecodesBack) {
    for (char32_t cp : {0x41u, 0x7Fu, 0x80u, 0xE9u, 0x7FFu, 0x800u, 0x65E5u, 0xFFFDu, 0xFFFFu,
                        0x10000u, 0x1F600u, 0x10FFFFu}) {
        char bytes[4];
        const int n = HTCharset_encode(cp, bytes);
        char32_t back = 0;
        EXPECT_EQ(HTCharset_decode(bytes, static_cast<std::size_t>(n), &back), n)
            << static_cast<unsigned>(cp);
        EXPECT_EQ(back, cp);
    }
}

// Labels as browsers read them: each names the encoding they take for it
// (windows-1252 for the ISO-8859-1 and ASCII labels, windows-949 for EUC-KR),
// whatever its case and blanks around it; a label they do not know, or one
// whose encoding they refuse to read, names none.
TEST(CharsetLabels, EachLabelNamesTheEncodingBrowsersTake) {
    struct Case {
        const char* label;
        const char* encoding; // null: none
    };
    const Case cases[] = {
        {"utf-8", "UTF-8"},
        {" UTF8\t", "UTF-8"},
        {"iso-8859-1", "windows-1252"},
        {"Latin1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"ISO_8859-1:1987", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"EUC-KR", "EUC-KR"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"shift_jis", "Shift_JIS"},
        {"windows-31J", "Shift_JIS"},
        {"gb2312", "GBK"},
        {"GBK", "GBK"},
        {"big5", "Big5"},
        {"koi8-r", "KOI8-R"},
        {"koi8", "KOI8-R"},
        {"tis-620", "windows-874"},
        {"utf-16", "UTF-16LE"},
        {"iso-2022-kr", nullptr}, // read by browsers as nothing at all
        {"x-user-defined", nullptr},
        {"utf-7", nullptr},
        {"latin 1", nullptr},
        {"", nullptr},
    };
    for (const Case& k : cases) {
        const HTEncoding* encoding = HTCharset_encodingOf(k.label);
        if (!k.encoding) {
            EXPECT_EQ(encoding, nullptr) << k.label;
            continue;
        }
        ASSERT_NE(encoding, nullptr) << k.label;
        EXPECT_STREQ(encoding->name, k.encoding) << k.label;
    }
    EXPECT_TRUE(HTCharset_isUtf8(HTCharset_encodingOf("unicode-1-1-utf-8")));
    EXPECT_FALSE(HTCharset_isUtf8(HTCharset_encodingOf("latin1")));
}

TEST_F(Charset, WidthsAsTheLocaleHasThem) {
    struct Case {
        char32_t cp;
        int width;
    };
    // The last row: the bidirectional controls, which the locale gives no
    // column, and their neighbours, which stay as it has them.
    const Case cases[] = {
        {'a', 1},     {' ', 1},       {'\t', -1},   {'\x1b', -1}, {0x7F, -1},
        {0x80, -1},   {0x9B, -1},     {0x9F, -1},   {0xA0, 1},    {0xE9, 1},
        {0x301, 0},   {0x65E5, 2},    {0x3000, 2},  {0xFF21, 2},  {0x1F600, 2},
        {0x2028, -1}, {0x110000, -1}, {0x2029, -1}, {0x202A, -1}, {0x202E, -1},
        {0x202F, 1},  {0x2065, -1},   {0x2066, -1}, {0x2069, -1}, {0x206A, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(HTCharset_width(k.cp), k.width) << std::hex << static_cast<unsigned>(k.cp);
        EXPECT_EQ(HTCharset_width(k.cp), k.width) << "the second look-up, from what is known";
    }
}

TEST_F(Charset, DetectedFromTheEnvironment) {
    ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
    HTCharset_detectLocale();
    EXPECT_EQ(utf8_layout, 1);
    ASSERT_EQ(setenv("LC_ALL", "C", 1), 0);
    HTCharset_detectLocale();
    EXPECT_EQ(utf8_layout, 0);
    ASSERT_EQ(setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1), 0); // no such locale: C stays
    HTCharset_detectLocale();
    EXPECT_EQ(utf8_layout, 0);
    unsetenv("LC_ALL");
    HTSettings_reset();
}

TEST_F(Charset, UpperCaseByTheLocale) {
    struct Case {
        char32_t cp;
        char32_t upper;
    };
    const Case cases[] = {
        {'a', 'A'},     {'Z', 'Z'},     {'1', '1'},       {0xE9, 0xC9}, {0xFF, 0x178},
        {0x3B1, 0x391}, {0x431, 0x411}, {0x65E5, 0x65E5}, {0xDF, 0xDF}, {0x131, 'I'},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HTCharset_toUpper(k.cp), k.upper) << std::hex << static_cast<unsigned>(k.cp);
}

// What the reader gives for the bytes fed one by one and then flushed.
std::vector<char32_t> read(int charset, const std::string& bytes) {
    HTCharsetReader reader;
    reader.charset = charset;
    std::vector<char32_t> out;
    auto emit = [&out](char32_t cp) { out.push_back(cp); };
    for (char b : bytes)
        HTCharset_feed(reader, b, emit);
    HTCharset_flush(reader, emit);
    return out;
}

TEST(CharsetReader, EachCharsetReadsTheBytesAsItSays) {
    using V = std::vector<char32_t>;
    struct Case {
        int charset;
        std::string bytes;
        V chars;
    };
    const Case cases[] = {
        {CHARSET_UNNAMED, "Caf\xC3\xA9", V{'C', 'a', 'f', 0xE9}},
        {CHARSET_UNNAMED, "Caf\xE9", V{'C', 'a', 'f', 0xE9}}, // an 8-bit page
        {CHARSET_UNNAMED, "\xE6\x97\xA5\xE6\x97", V{0x65E5, 0xE6, 0x97}},
        {CHARSET_UNNAMED,
         "\xE6\x97"
         "A",
         V{0xE6, 0x97, 'A'}},
        {CHARSET_UNNAMED, "\xC3\xC3\xA9", V{0xC3, 0xE9}},
        {CHARSET_UNNAMED,
         "\x9B"
         "2J",
         V{0x9B, '2', 'J'}},
        {CHARSET_UNNAMED, "\xED\xA0\x80", V{0xED, 0xA0, 0x80}},
        {CHARSET_UTF8, "Caf\xE9!", V{'C', 'a', 'f', 0xFFFD, '!'}},
        {CHARSET_UTF8,
         "\xE6\x97"
         "A\xC3\xA9",
         V{0xFFFD, 'A', 0xE9}},
        {CHARSET_UTF8, "\xC3", V{0xFFFD}},
        {CHARSET_ISO_8859_1, "Caf\xC3\xA9", V{'C', 'a', 'f', 0xC3, 0xA9}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(read(k.charset, k.bytes), k.chars) << k.charset << " " << k.bytes;
}

TEST_F(Charset, VisibleTextIsValidUtf8WithoutControls) {
    struct Case {
        const char* text;
        int charset;
        const char* shown;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9", CHARSET_UNNAMED, "Caf\xC3\xA9"},
        {"Caf\xE9", CHARSET_UNNAMED, "Caf\xC3\xA9"},
        {"a\x1b[2Jb", CHARSET_UNNAMED, "a?[2Jb"},
        {"\xC2\x9B"
         "2J",
         CHARSET_UNNAMED, "?2J"},
        {"\x9B"
         "2J",
         CHARSET_UNNAMED, "?2J"},
        {"\xC2\x9B", CHARSET_ISO_8859_1, "\xC3\x82?"},
        {"x\xE2\x80\xA8y", CHARSET_UNNAMED, "x?y"}, // U+2028, unprintable here
        {"\xFF", CHARSET_UTF8, "\xEF\xBF\xBD"},
        {nullptr, CHARSET_UNNAMED, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HTCharset_visible(k.text, k.charset), k.shown) << (k.text ? k.text : "(null)");
}

TEST_F(Charset, TextCutToColumnsBetweenCharacters) {
    struct Case {
        const char* text;
        long columns;
        std::size_t bytes;
        long used;
    };
    const Case cases[] = {
        {"abc", 2, 2, 2},
        {"abc", 5, 3, 3},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 3, 3, 2}, // 日本: the second does not fit in one column
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4, 6, 4},
        {"e\xCC\x81x", 1, 3, 1}, // the combining mark stays with its e
        {"\xC3\xA9\xC3\xA9", 1, 2, 1},
        {"", 3, 0, 0},
        {"ab", 0, 0, 0},
    };
    for (const Case& k : cases) {
        long used = -1;
        EXPECT_EQ(HTCharset_fit(k.text, k.columns, &used), k.bytes) << k.text << " " << k.columns;
        EXPECT_EQ(used, k.used) << k.text;
    }
    EXPECT_EQ(HTCharset_columns("\xE6\x97\xA5"
                                "e\xCC\x81"
                                "\xC3\xA9!"),
              5);
    // The first character, with the marks that belong to it.
    const std::pair<const char*, std::size_t> first[] = {
        {"ab", 1},
        {"\xE6\x97\xA5x", 3},      // a wide one
        {"e\xCC\x81\xCC\x81x", 5}, // e and two marks
        {"\xCC\x81\xCC\x81x", 4},  // marks with none before them
        {"\x1B"
         "a",
         1}, // an unprintable one
        {"", 0},
    };
    for (const auto& [text, bytes] : first)
        EXPECT_EQ(HTCharset_firstCharacter(text), bytes) << text;
}

// The layout's run of multibyte text: whole characters of one or two
// columns and short stretches of ASCII, as many as fit, up to anything that
// wants more than storing.
TEST_F(Charset, RunsOfMultibyteTextStopWhereTheLayoutMustLook) {
    const std::string hi = "\xE6\x97\xA5"; // two columns
    const std::string e = "\xC3\xA9";
    struct Case {
        std::string bytes;
        long columns;
        std::size_t taken;
        long used;
    };
    const Case cases[] = {
        {hi + e + hi, 10, 8, 5},
        {hi + e + hi, 4, 5, 3},                     // the last 日 does not fit
        {hi + e + " x" + hi, 10, 10, 7},            // printable ASCII between
        {e + std::string(20, 'a') + e, 40, 18, 17}, // not more than 16 in a row
        {e + "\t" + e, 10, 2, 1},                   // a control
        {e + "\xCC\x81" + e, 10, 2, 1},             // a combining mark
        {e + "\xC2\x9B", 10, 2, 1},                 // a C1 control
        {e + "\xE6\x97", 10, 2, 1},                 // cut short
        {e + "\xED\xA0\x80", 10, 2, 1},             // a surrogate
        {e + "\xE0\xA4\x85", 10, 5, 2},             // E0 and four bytes go through the decoder
        {"\xF0\x9F\x98\x80" + e, 10, 6, 3},
        {"\xC0\xAF", 10, 0, 0},
        {hi, 1, 0, 0},
    };
    for (const Case& k : cases) {
        long used = -1;
        EXPECT_EQ(HTCharset_measureRun(k.bytes.data(), k.bytes.size(), k.columns, &used), k.taken)
            << k.bytes;
        EXPECT_EQ(used, k.used) << k.bytes;
    }
}

} // namespace
