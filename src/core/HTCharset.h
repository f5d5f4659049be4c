// Characters for a terminal whose locale's character set is UTF-8: whether
// it is one (read once at start-up into the setting utf8_layout), UTF-8
// decoding and encoding, the columns a character takes, upper case by the
// locale's rules, the reading of bytes that are not UTF-8 as ISO-8859-1, and
// the encodings a document's charset label may name.
// In any other locale nothing here is used: text is laid out byte by byte.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// How the text object reads a document's bytes. Unnamed: UTF-8 where the
// bytes are valid UTF-8, and each byte of a sequence that is not read as the
// ISO-8859-1 character of that byte, so that older 8-bit pages still read as
// text; a document that names no charset (or one no browser knows) is so.
constexpr int CHARSET_UNNAMED = 0;
// UTF-8: a sequence that is not valid UTF-8 is one U+FFFD, the replacement
// character, as the document says it is UTF-8 and the bytes are broken.
// A document in a named charset reaches the text object converted to UTF-8
// (HTCharsetConvert.h), and is read so.
constexpr int CHARSET_UTF8 = 1;
// ISO-8859-1: every byte is the character of that number.
constexpr int CHARSET_ISO_8859_1 = 2;

constexpr char32_t HTCHARSET_REPLACEMENT = 0xFFFD;

// An encoding a document may be written in: its name among browsers and the
// name the C library's iconv knows it by.
struct HTEncoding {
    const char* name;      // "windows-1252"
    const char* iconvName; // "CP1252"
};

// The encoding a charset label names (a Content-Type's charset parameter, a
// META element's), read as browsers read labels: blanks around it do not
// count, nor does case; each label names the encoding browsers take for it,
// so "iso-8859-1", "latin1" and "us-ascii" name windows-1252, "euc-kr"
// windows-949, "gb2312" gbk, "shift_jis" windows-31J. Null for a label they
// do not know.
const HTEncoding* HTCharset_encodingOf(std::string_view label);
// True for UTF-8, whose bytes are taken as they are.
bool HTCharset_isUtf8(const HTEncoding* encoding);

// Sets the C library's character classification from the environment
// (setlocale(LC_CTYPE, "")) and utf8_layout to whether its character set is
// UTF-8. Start-up calls it once, before anything is laid out.
void HTCharset_detectLocale();
// The same with a named locale ("" is the environment's); true when its
// character set is UTF-8. Tests use it to switch between C and C.UTF-8.
bool HTCharset_useLocale(const char* name);

// The length of the well-formed UTF-8 sequence at s (1 to 4 bytes) and its
// character in *cp; 0 when the n bytes (n > 0) are the valid beginning of a
// sequence that needs more bytes; -k when the first k bytes are not the
// beginning of any sequence (a maximal ill-formed part: a byte that cannot
// begin one, or a beginning cut short by a byte that cannot continue it).
// Overlong forms, surrogates and values above U+10FFFF are ill-formed.
int HTCharset_decode(const char* s, std::size_t n, char32_t* cp);

// The UTF-8 bytes of cp (below 0x110000, no surrogate) at out; their count.
int HTCharset_encode(char32_t cp, char* out);

// The columns a character takes on the terminal, as the locale's wcwidth
// says: 1, 2 for a wide one, 0 for a combining mark; -1 for a control
// (C0, DEL, and from U+0080 up those HTString_isHighControl names: C1 and
// the bidirectional controls) and for whatever the locale calls
// unprintable, which is shown as the control mark. Looked up once per
// character of the Basic Multilingual Plane (HTCharset_useLocale forgets
// what it knew).
int HTCharset_width(char32_t cp);

// The bytes of the longest beginning of the n at s made of characters that
// take one or two columns each, together fitting in `columns` columns; their
// columns in *used. The characters are printable ASCII (32 to 126) and
// whole, well-formed characters from U+00A0 up. It stops at a control, at a
// sequence cut short or ill-formed, at a character of no column or none the
// locale can print, all of which want more than storing, and after
// HTCHARSET_ASCII_RUN ASCII characters in a row, which the layout's block
// scan takes faster. The layout takes lines of multibyte text this way, a
// call for a line or more, not one a word.
constexpr std::size_t HTCHARSET_ASCII_RUN = 16;
std::size_t HTCharset_measureRun(const char* s, std::size_t n, long columns, long* used);

// cp in upper case by the locale's rules (towupper): é gives É.
char32_t HTCharset_toUpper(char32_t cp);

// Reading bytes one at a time, as they come: holds the beginning of a
// sequence until it is whole, or until a byte shows it is not one.
struct HTCharsetReader {
    int charset = CHARSET_UNNAMED;
    char held[4] = {};
    std::size_t heldCount = 0;
};

// Gives the reader one byte; `emit(char32_t)` is called for each character
// that the byte completes, in order (none while a sequence is unfinished;
// several when the byte shows that the held bytes were no sequence). The
// reader's state is brought up to date before any emit, so emit may feed
// the reader again.
template <typename Emit> void HTCharset_feed(HTCharsetReader& reader, char byte, Emit&& emit);
// The input ends here (or something that is no character comes between):
// the bytes held are not a sequence and are given as such.
template <typename Emit> void HTCharset_flush(HTCharsetReader& reader, Emit&& emit);

// Text from outside as valid UTF-8 for the terminal: read in the charset,
// every control byte (HTString_isControl), control from U+0080 up
// (HTString_isHighControl) and unprintable character replaced by
// HTSTRING_CONTROL_MARK. Null gives "".
std::string HTCharset_visible(const char* s, int charset);
// The columns of valid UTF-8 text (each unprintable character counting one).
long HTCharset_columns(std::string_view utf8);
// The bytes of the longest beginning of valid UTF-8 text that fits in
// `columns` columns, cut only between characters (the zero-width marks of
// the last character kept stay with it); its columns in *used.
std::size_t HTCharset_fit(std::string_view utf8, long columns, long* used);
// The bytes of the first character of valid UTF-8 text with the zero-width
// marks that follow it (all the marks when the text begins with one); 0 for
// no text. A text of one character has its size.
std::size_t HTCharset_firstCharacter(std::string_view utf8);

// ---- The reader's steps, inline: the text object feeds it every byte of a
// multibyte character that its fast path does not take whole.

namespace htcharset_detail {

// The ill-formed bytes at s as the charset reads them.
template <typename Emit> void emitIllFormed(int charset, const char* s, std::size_t n, Emit& emit) {
    if (charset == CHARSET_UTF8) {
        emit(HTCHARSET_REPLACEMENT);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        emit(static_cast<char32_t>(static_cast<unsigned char>(s[i])));
}

} // namespace htcharset_detail

template <typename Emit> void HTCharset_feed(HTCharsetReader& reader, char byte, Emit&& emit) {
    const unsigned char b = static_cast<unsigned char>(byte);
    if (reader.charset == CHARSET_ISO_8859_1 || (b < 0x80 && reader.heldCount == 0)) {
        emit(static_cast<char32_t>(b));
        return;
    }
    char bytes[4];
    std::size_t n = reader.heldCount;
    std::memcpy(bytes, reader.held, n);
    bytes[n++] = byte;
    char32_t cp = 0;
    const int got = HTCharset_decode(bytes, n, &cp);
    if (got == 0) { // unfinished: hold it
        std::memcpy(reader.held, bytes, n);
        reader.heldCount = n;
        return;
    }
    reader.heldCount = 0;
    if (got > 0) {
        emit(cp);
        return;
    }
    // The first -got bytes are no sequence; the byte that showed it (when it
    // is not one of them) begins afresh.
    const std::size_t bad = static_cast<std::size_t>(-got);
    htcharset_detail::emitIllFormed(reader.charset, bytes, bad, emit);
    if (bad < n) HTCharset_feed(reader, byte, emit);
}

template <typename Emit> void HTCharset_flush(HTCharsetReader& reader, Emit&& emit) {
    if (reader.heldCount == 0) return;
    char bytes[4];
    const std::size_t n = reader.heldCount;
    std::memcpy(bytes, reader.held, n);
    reader.heldCount = 0;
    htcharset_detail::emitIllFormed(reader.charset, bytes, n, emit);
}
