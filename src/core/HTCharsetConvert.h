// A document's bytes in the encoding its charset names, converted to UTF-8
// by the C library's iconv as they arrive, block by block, so that the
// parser and the text object see one encoding whatever the document's.
//
// What holds:
//   - the bytes of a character that a block cuts are held (at most
//     HTCHARSET_CARRY_MAX of them) and converted with the next block;
//   - a byte that is no character of the encoding, and a character cut
//     short by the end of the input, become U+FFFD, the replacement
//     character, as browsers show them, and the text goes on after it;
//   - the UTF-8 goes to the sink in pieces of at most HTCHARSET_OUTPUT_SIZE
//     bytes, all of a block's before feed() returns, so that a page shows
//     as soon as its bytes come;
//   - nothing is allocated after open().
#pragma once

#include "HTCharset.h"

#include <cstddef>
#include <functional>
#include <iconv.h>

// Bytes of a character cut at the end of a block that are held for the
// next: far more than any character of the encodings read takes (four
// bytes of GB18030, an escape sequence of ISO-2022-JP).
constexpr std::size_t HTCHARSET_CARRY_MAX = 16;
// Bytes of UTF-8 gathered before they are handed on.
constexpr std::size_t HTCHARSET_OUTPUT_SIZE = 16384;
// Bytes of input converted at a time when held bytes go in front of them.
constexpr std::size_t HTCHARSET_STAGE_SIZE = 4096;

// True when iconv converts from the encoding to UTF-8 (UTF-8 itself
// included), so that a document in it can be read.
bool HTCharsetConverter_canConvert(const HTEncoding* encoding);

class HTCharsetConverter {
  public:
    using Sink = std::function<void(const char* utf8, long n)>;

    HTCharsetConverter() = default;
    HTCharsetConverter(const HTCharsetConverter&) = delete;
    HTCharsetConverter& operator=(const HTCharsetConverter&) = delete;
    ~HTCharsetConverter();

    // Converts from `encoding` from now on and hands the UTF-8 to `sink`,
    // dropping what an earlier input left. UTF-8 itself, and no encoding
    // (null), pass through unchanged. False when iconv cannot convert from
    // the encoding: then the bytes pass through unchanged as well.
    bool open(const HTEncoding* encoding, Sink sink);
    // True while a conversion is open (not passing bytes through).
    bool converts() const { return converter_ != invalid(); }
    void feed(const char* s, long n);
    // The input ends: a character it cut short becomes U+FFFD.
    void finish();

  private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    void close();
    // Converts the n bytes at s; returns how many at its end begin a
    // character that needs more bytes (at most HTCHARSET_CARRY_MAX).
    std::size_t convert(const char* s, std::size_t n);
    void putReplacement();
    void handOn();

    iconv_t converter_ = invalid();
    Sink sink_;
    char carry_[HTCHARSET_CARRY_MAX] = {};
    std::size_t carried_ = 0;
    char stage_[HTCHARSET_CARRY_MAX + HTCHARSET_STAGE_SIZE] = {};
    char output_[HTCHARSET_OUTPUT_SIZE] = {};
    std::size_t outputUsed_ = 0;
};
