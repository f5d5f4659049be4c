#include "HTString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(HTStringTest, CaseCompare) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"HREF", "href", 0},
        {"", "", 0},
        {"A", "AB", -1},
        {"AB", "a", 1},
        {"", "x", -1},
        {"x", "", 1},
        {"a", "b", -1},
        {"b", "A", 1},
        // Letters fold to lower case: '[' (91) sorts before 'a' (97).
        {"[", "a", 91 - 97},
        {"[", "A", 91 - 97},
        {"_", "z", '_' - 'z'},
        // Only A-Z fold; other bytes compare as they are.
        {"\xc4", "\xe4", 0xc4 - 0xe4},
        {"Title", "TITLE", 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HTString_caseCompare(k.a, k.b), k.result) << k.a << " vs " << k.b;
}

TEST(HTStringTest, CaseCompareN) {
    struct Case {
        const char* a;
        const char* b;
        long n;
        int result;
    };
    const Case cases[] = {
        {"ListItem", "LISTING", 4, 0},
        {"ListItem", "LISTING", 6, 't' - 'n'},
        {"ListItem", "LISTING", 0, 0},
        {"abc", "xyz", 0, 0},
        {"HREF", "href", 10, 0},
        // A string that ends within n gives the raw difference, unfolded.
        {"ab", "abc", 5, 0 - 'c'},
        {"AB", "a", 3, 'B' - 0},
        {"aB", "Ab", 2, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HTString_caseCompareN(k.a, k.b, k.n), k.result)
            << k.a << " vs " << k.b << " over " << k.n;
}

TEST(HTStringTest, CopyAlloc) {
    HTStringVar v;
    EXPECT_STREQ(HTString_copyAlloc(&v, "first"), "first");
    EXPECT_EQ(v, "first");
    EXPECT_STREQ(HTString_copyAlloc(&v, ""), "");
    ASSERT_TRUE(v.has_value()) << "an empty copy is not null";
    EXPECT_EQ(v, "");
    EXPECT_EQ(HTString_copyAlloc(&v, nullptr), nullptr);
    EXPECT_FALSE(v.has_value());
    EXPECT_EQ(HTString_copyAlloc(&v, nullptr), nullptr);

    // Copying a variable's own value onto itself keeps it.
    HTString_copyAlloc(&v, "self");
    EXPECT_STREQ(HTString_copyAlloc(&v, v->c_str()), "self");
}

TEST(HTStringTest, CatAlloc) {
    struct Case {
        HTStringVar before;
        const char* source;
        HTStringVar after;
    };
    const Case cases[] = {
        {std::nullopt, "abc", "abc"},
        {"ab", "cd", "abcd"},
        {"", "x", "x"},
        {std::nullopt, "", std::nullopt}, // nothing is allocated
        {std::nullopt, nullptr, std::nullopt},
        {"ab", "", "ab"},
        {"ab", nullptr, "ab"},
        {"", "", ""},
    };
    for (const Case& k : cases) {
        HTStringVar v = k.before;
        const char* result = HTString_catAlloc(&v, k.source);
        EXPECT_EQ(v, k.after) << (k.source ? k.source : "(null)");
        if (k.after)
            EXPECT_EQ(result, v->c_str());
        else
            EXPECT_EQ(result, nullptr);
    }

    HTStringVar v = "ab";
    EXPECT_STREQ(HTString_catAlloc(&v, v->c_str()), "abab");
}

// Kept strings stay whole and in place while many more are kept after them,
// across block ends and with strings longer than a block.
TEST(HTStringTest, StoreKeepsEveryString) {
    HTStringStore store(64);
    std::vector<std::pair<const char*, std::string>> kept;
    for (int i = 0; i < 500; ++i) {
        std::string s(static_cast<std::size_t>(i % 150), static_cast<char>('a' + i % 26));
        s += std::to_string(i);
        kept.emplace_back(store.keep(s.data(), s.size()), s);
    }
    kept.emplace_back(store.keep("", 0), "");
    kept.emplace_back(store.keep("ab\0cd", 5), std::string("ab\0cd", 5));
    for (const auto& [at, s] : kept) {
        EXPECT_EQ(std::string(at, s.size()), s);
        EXPECT_EQ(at[s.size()], '\0');
    }
}

// Every char value, the negative ones included, against what ASCII says.
TEST(HTStringTest, AsciiClassesAndFoldingIgnoreEverythingButAscii) {
    for (int i = -128; i < 128; ++i) {
        char c = static_cast<char>(i);
        bool digit = i >= '0' && i <= '9';
        bool upper = i >= 'A' && i <= 'Z', lower = i >= 'a' && i <= 'z';
        EXPECT_EQ(HTString_isDigit(c), digit) << i;
        EXPECT_EQ(HTString_isLetterOrDigit(c), digit || upper || lower) << i;
        EXPECT_EQ(HTString_toUpper(c), lower ? static_cast<char>(i - 32) : c) << i;
        EXPECT_EQ(HTString_toLower(c), upper ? static_cast<char>(i + 32) : c) << i;
    }
    // Eight at once as one by one, each byte value in each place.
    for (int c = 0; c < 256; ++c) {
        for (int place = 0; place < 8; ++place) {
            const std::uint64_t mask = std::uint64_t{0xFF} << (8 * place);
            const std::uint64_t word = (0x2161417a5a7b4060ull & ~mask) |
                                       (std::uint64_t{static_cast<unsigned>(c)} << (8 * place));
            std::uint64_t expected = 0;
            for (int k = 0; k < 8; ++k) {
                const char byte = static_cast<char>(word >> (8 * k));
                expected |= std::uint64_t{static_cast<unsigned char>(HTString_toUpper(byte))}
                            << (8 * k);
            }
            EXPECT_EQ(HTString_foldWord(word), expected) << c << " " << place;
        }
    }
}

TEST(HTStringTest, ReadNumberReadsAsPercentDDoes) {
    struct Case {
        const char* text;
        bool read;
        long number;
    };
    const Case cases[] = {
        {"12", true, 12},
        {"  -7x", true, -7},
        {"+3", true, 3},
        {"", false, 0},
        {"x1", false, 0},
        {"-", false, 0},
        {"99999999999999999999", true, LONG_MAX},
        {"-99999999999999999999", true, LONG_MIN},
    };
    for (const Case& k : cases) {
        long number = 0;
        EXPECT_EQ(HTString_readNumber(k.text, &number), k.read) << k.text;
        EXPECT_EQ(number, k.number) << k.text;
    }
}

// Text from outside keeps its length and its tabs, line feeds and bytes
// from 0xA0 up; every other byte below 32, DEL, and a lone byte 0x80 to
// 0x9F becomes "?".
TEST(HTStringTest, VisibleShowsControlsAsMarks) {
    for (int c = 0; c < 256; ++c) {
        const bool control = (c < 32 && c != '\t' && c != '\n') || c == 127;
        EXPECT_EQ(HTString_isControl(static_cast<unsigned char>(c)), control) << c;
        const std::string one(1, static_cast<char>(c));
        const bool c1 = c >= 0x80 && c <= 0x9F;
        EXPECT_EQ(HTString_visible(std::string_view(one)), control || c1 ? "?" : one) << c;
    }
    EXPECT_EQ(HTString_visible("\x1b]0;owned\a\tx\ny\r\b\xc3\xa9"), "?]0;owned?\tx\ny??\xc3\xa9");
    EXPECT_EQ(HTString_visible(static_cast<const char*>(nullptr)), "");
    // An address is shown on one line: its line feed is marked too.
    EXPECT_EQ(HTString_visibleLine("/a\nb\tc\x1b"), "/a?b\tc?");
}

// Text for a request line: every control refused, C0, DEL and C1 in UTF-8;
// other characters from 128 up are not controls.
TEST(HTStringTest, RequestTextHoldsNoControl) {
    for (const char* text : {"/a\rb", "/a\nb", "/a\tb", "/a\x7f", "/a\xc2\x80", "/a\xc2\x9bx"})
        EXPECT_TRUE(HTString_hasControlCharacter(text)) << text;
    for (const char* text : {"/caf\xc3\xa9",
                             "/a\xc2\xa0"
                             "b",
                             "/a\xc2", "/%7F%C2%9B", ""})
        EXPECT_FALSE(HTString_hasControlCharacter(text)) << text;
}

// The C1 controls: U+0080 to U+009F in UTF-8 are two marks, a byte 0x80 to
// 0x9F outside a valid sequence one; the bidirectional controls U+202A to
// U+202E and U+2066 to U+2069 three; valid sequences of other characters
// and ISO-8859-1 letters pass whole.
TEST(HTStringTest, HighControlsAreMarkedPerByte) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"\xc2\x9b"
         "2J",
         "??2J"}, // CSI in UTF-8
        {"\x9b"
         "2J",
         "?2J"}, // CSI on an 8-bit terminal
        {"a\xc2\x80\xc2\x9f\xc2\xa0"
         "b",
         "a????\xc2\xa0"
         "b"},                                              // U+0080, U+009F; U+00A0 passes
        {"\xe2\x80\x99s", "\xe2\x80\x99s"},                 // U+2019: continuation bytes in range
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},           // U+1F600
        {"\xe2\x80 x", "\xe2? x"},                          // a sequence cut short
        {"\xe2\x80", "\xe2?"},                              // cut by the end of the span
        {"\xc3\xa9t\xe9 caf\xe9", "\xc3\xa9t\xe9 caf\xe9"}, // UTF-8 and ISO-8859-1 letters
        {"\xe9\x9b", "\xe9?"},                              // a letter, then a lone C1 byte
        {"\xc0\x9b\xe0\x9b\xbf\xed\xa0\x80", "\xc0?\xe0?\xbf\xed\xa0?"}, // overlong, surrogate
        {"\xf4\x90\x80\x80", "\xf4???"},                                 // above U+10FFFF
        {"\xc2\xc2\x9b", "\xc2??"},
        {"\x1b[31m\xc2\x85\x7f", "?[31m???"},
        // The bidirectional controls, and the characters either side of each
        // range, which pass.
        {"a\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9z", "a????????????z"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"moc.\xe2\x80\xaelive", "moc.???live"},         // an address shown reversed
        {"\xe2\x80\xae", "???"},                         // the whole span
        {"\xe2\x80", "\xe2?"},                           // cut short: a lone 0x80
        {"\xc3\xa9\xe2\x81\xa7\xe9", "\xc3\xa9???\xe9"}, // between letters
    };
    for (const Case& k : cases) {
        EXPECT_EQ(HTString_visible(k.before), k.after) << k.before;
        std::string line = k.before;
        HTString_markHighControls(line.data(), line.size());
        std::string expected = k.after;
        for (std::size_t i = 0; i < line.size(); ++i) // C0 and DEL are not this one's
            if (HTString_isControl(static_cast<unsigned char>(line[i]))) expected[i] = line[i];
        EXPECT_EQ(line, expected) << k.before;
    }
    // Far into a long span (the block search), and the form feed kept on request.
    std::string longer = std::string(40, 'x') + "\xe2\x80\x9c" + std::string(20, 'y') +
                         "\xc2\x9b\f" + std::string(30, 'z') + "\xe2\x81\xa8";
    HTString_markControls(longer.data(), longer.size(), true);
    EXPECT_EQ(longer, std::string(40, 'x') + "\xe2\x80\x9c" + std::string(20, 'y') + "??\f" +
                          std::string(30, 'z') + "???");
    // A span whose only byte 0x80 to 0x9F is a bidirectional control's, far in.
    std::string far = std::string(50, 'a') + "\xe2\x80\xad" + std::string(50, 'b');
    HTString_markHighControls(far.data(), far.size());
    EXPECT_EQ(far, std::string(50, 'a') + "???" + std::string(50, 'b'));
}

// What a writer keeps back at the end of a piece: the start of a valid
// sequence only.
// Every length around the word size, with one byte from 128 up at every
// place, or none.
TEST(HTStringTest, HasHighByteSeesEveryPlace) {
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string s(n, 'a');
        EXPECT_FALSE(HTString_hasHighByte(s.data(), n)) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string t = s;
            t[at] = static_cast<char>(at % 2 ? 0x80 : 0xFF);
            EXPECT_TRUE(HTString_hasHighByte(t.data(), n)) << n << " " << at;
            EXPECT_FALSE(HTString_hasHighByte(t.data(), at)) << n << " " << at; // before it
        }
    }
}

TEST(HTStringTest, CutSequenceIsTheStartOfAValidSequence) {
    struct Case {
        const char* text;
        std::size_t held;
    };
    const Case cases[] = {
        {"ab", 0},           {"a\xc2", 1},        {"a\xe2\x80", 2},
        {"\xf0\x9f\x98", 3}, {"\xe2\x80\x99", 0}, {"\xe0\x80", 0},
        {"\xe9", 1},         {"\xc2\xa0", 0},     {"", 0},
        {"\x80\x80\x80", 0}, {"\xe9 ", 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HTString_cutSequence(k.text, std::strlen(k.text)), k.held) << k.text;
}

// Every length up to a few blocks of sixteen, with either byte (or both, or
// neither) at every place: the first of them is found, and no byte past the
// end counts.
TEST(HTStringTest, FindEitherFindsTheFirstOfTwoBytes) {
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const char* put : {"<", "&", "&<", ""}) {
                std::string text(length, 'x');
                for (std::size_t k = 0; put[k] && at + k < length; ++k)
                    text[at + k] = put[k];
                text += "<&"; // past the end
                const char* s = text.data();
                const std::size_t expected = text.substr(0, length).find_first_of("<&");
                const char* got = HTString_findEither(s, s + length, '<', '&');
                EXPECT_EQ(got - s,
                          static_cast<long>(expected == std::string::npos ? length : expected))
                    << length << " " << at << " " << put;
            }
        }
    }
    const char nul[] = "ab\0\"";
    EXPECT_EQ(HTString_findEither(nul, nul + 4, '"', '\0'), nul + 2);
}

} // namespace
