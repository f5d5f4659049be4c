// Conversion to UTF-8: small texts in the encodings of today's pages, fed
// whole, a byte at a time and cut in two at every place, give the same
// UTF-8; broken and cut characters become U+FFFD; UTF-8 and no encoding
// pass through; every encoding a label names can be read here.
#include "HTCharsetConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string REPLACEMENT = "\xEF\xBF\xBD";

// What the converter hands on, and the largest piece it handed on at once.
struct Collected {
    std::string text;
    std::size_t largest = 0;
};

HTCharsetConverter::Sink into(Collected& out) {
    return [&out](const char* s, long n) {
        out.text.append(s, static_cast<std::size_t>(n));
        out.largest = std::max(out.largest, static_cast<std::size_t>(n));
    };
}

// The UTF-8 of bytes in the encoding the label names, fed in the pieces
// that `cuts` (ascending places) make.
std::string converted(const char* label, const std::string& bytes,
                      const std::vector<std::size_t>& cuts = {}) {
    HTCharsetConverter converter;
    Collected out;
    EXPECT_TRUE(converter.open(HTCharset_encodingOf(label), into(out))) << label;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        converter.feed(bytes.data() + from, static_cast<long>(cut - from));
        from = cut;
    }
    converter.feed(bytes.data() + from, static_cast<long>(bytes.size() - from));
    converter.finish();
    return out.text;
}

struct Sample {
    const char* label;
    std::string bytes;
    std::string utf8;
};

// Written out by hand from the encodings' tables, not by iconv.
const Sample samples[] = {
    {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE <p>", "한국어 <p>"},
    {"euc-kr", "\x81\x41", "갂"}, // beyond EUC-KR: read as windows-949, as browsers do
    {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2", "Привет, мир"},
    {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA \xB1\xB2", "日本語 ｱｲ"},
    {"windows-1252", "\x93quoted\x94 \x80 caf\xE9", "“quoted” € café"},
    {"iso-8859-1", "\x93quoted\x94 \x96 caf\xE9", "“quoted” – café"},
    {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
    {"big5", "\xA4\xA4\xA4\xE5", "中文"},
    {"euc-jp", "\xC6\xFC\xCB\xDC", "日本"},
    {"iso-2022-jp", "\x1B$B$3$s\x1B(B a", "こん a"}, // the escapes change the state
    {"utf-16le", std::string("h\0i\0", 4), "hi"},
    {"iso-8859-5", "\xBF\xE0\xD8", "При"},
};

TEST(CharsetConvert, EveryEncodingWholeOrInAnyPieces) {
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.label);
        EXPECT_EQ(converted(s.label, s.bytes), s.utf8);
        // A character cut between two blocks is held and read whole.
        for (std::size_t cut = 1; cut < s.bytes.size(); ++cut)
            EXPECT_EQ(converted(s.label, s.bytes, {cut}), s.utf8) << "cut at " << cut;
        std::vector<std::size_t> everyByte;
        for (std::size_t at = 1; at < s.bytes.size(); ++at)
            everyByte.push_back(at);
        EXPECT_EQ(converted(s.label, s.bytes, everyByte), s.utf8);
    }
}

// A byte that begins no character is one U+FFFD, and the byte after it is
// read afresh, so markup after a broken character keeps its meaning; a
// character the input's end cuts short is one U+FFFD too.
TEST(CharsetConvert, BrokenAndCutCharactersAreReplaced) {
    const Sample cases[] = {
        {"euc-kr",
         "a\xFF"
         "b",
         "a" + REPLACEMENT + "b"},
        {"shift_jis", "\x93<p>", REPLACEMENT + "<p>"},
        {"euc-kr", "\xC7\xD1\xC7", "한" + REPLACEMENT},
        {"gb18030", "\x81\x30\x81", REPLACEMENT},
        // The five bytes windows-1252 leaves without a character.
        {"windows-1252",
         "a\x81"
         "b",
         "a" + REPLACEMENT + "b"},
    };
    for (const Sample& s : cases) {
        SCOPED_TRACE(s.bytes);
        EXPECT_EQ(converted(s.label, s.bytes), s.utf8);
        for (std::size_t cut = 1; cut < s.bytes.size(); ++cut)
            EXPECT_EQ(converted(s.label, s.bytes, {cut}), s.utf8) << "cut at " << cut;
    }
}

// A long text in blocks of the reader's size: each block's UTF-8 is handed
// on before feed returns (but the end of a cut character), in pieces of at
// most HTCHARSET_OUTPUT_SIZE bytes.
TEST(CharsetConvert, LongTextInBlocks) {
    std::string bytes, utf8;
    for (int i = 0; i < 20000; ++i) {
        bytes += "\xC7\xD1\xB1\xB9\xBE\xEE ";
        utf8 += "한국어 ";
    }
    HTCharsetConverter converter;
    Collected out;
    ASSERT_TRUE(converter.open(HTCharset_encodingOf("euc-kr"), into(out)));
    const std::size_t block = 4096;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::size_t n = std::min(block, bytes.size() - at);
        converter.feed(bytes.data() + at, static_cast<long>(n));
        // Seven bytes make three characters of nine bytes and a space; a
        // block may end inside the first two characters' bytes.
        const std::size_t whole = at + n;
        const std::size_t unit = whole / 7, left = whole % 7;
        const std::size_t expected = unit * 10 + (left / 2) * 3;
        EXPECT_EQ(out.text.size(), expected) << at;
    }
    converter.finish();
    EXPECT_EQ(out.text, utf8);
    EXPECT_LE(out.largest, HTCHARSET_OUTPUT_SIZE);
}

TEST(CharsetConvert, Utf8AndNoEncodingPassThrough) {
    const std::string bytes = "caf\xC3\xA9 \xE9 \xFF";
    for (const HTEncoding* encoding : {HTCharset_encodingOf("utf-8"), (const HTEncoding*)nullptr}) {
        HTCharsetConverter converter;
        Collected out;
        EXPECT_TRUE(converter.open(encoding, into(out)));
        EXPECT_FALSE(converter.converts());
        converter.feed(bytes.data(), static_cast<long>(bytes.size()));
        converter.finish();
        EXPECT_EQ(out.text, bytes);
    }
}

// The C library converts from every encoding browsers read, under the name
// this program asks for.
TEST(CharsetConvert, EveryEncodingOpens) {
    const char* labels[] = {
        "utf-8",        "ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",
        "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",     "iso-8859-8-i",
        "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",    "iso-8859-16",
        "koi8-r",       "koi8-u",       "macintosh",    "windows-874",    "windows-1250",
        "windows-1251", "windows-1252", "windows-1253", "windows-1254",   "windows-1255",
        "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk",
        "gb18030",      "big5",         "euc-jp",       "iso-2022-jp",    "shift_jis",
        "euc-kr",       "utf-16be",     "utf-16le",
    };
    for (const char* label : labels) {
        const HTEncoding* encoding = HTCharset_encodingOf(label);
        ASSERT_NE(encoding, nullptr) << label;
        EXPECT_TRUE(HTCharsetConverter_canConvert(encoding)) << label << " " << encoding->iconvName;
    }
    EXPECT_FALSE(HTCharsetConverter_canConvert(nullptr));
}

} // namespace
