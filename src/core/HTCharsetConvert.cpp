// Conversion to UTF-8 through iconv. State: the conversion open (or none,
// passing bytes through), the bytes of a character cut at the end of the
// last block, and the UTF-8 not yet handed on. What holds: the carry holds
// only the beginning of a character iconv found unfinished at the end of a
// block; the output never holds more than HTCHARSET_OUTPUT_SIZE bytes.
#include "HTCharsetConvert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// U+FFFD in UTF-8. Chosen over "?" because it is what browsers show for a
// byte that is no character, and tells a broken character from a question
// mark of the text; the C locale lays its three bytes out as any others.
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
constexpr std::size_t REPLACEMENT_BYTES = sizeof REPLACEMENT - 1;
// Room kept free for one character before a conversion is asked for: the
// longest UTF-8 character takes four bytes.
constexpr std::size_t ROOM_FOR_ONE = 8;

} // namespace

bool HTCharsetConverter_canConvert(const HTEncoding* encoding) {
    if (!encoding) return false;
    if (HTCharset_isUtf8(encoding)) return true;
    const iconv_t converter = iconv_open("UTF-8", encoding->iconvName);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(converter);
    return true;
}

HTCharsetConverter::~HTCharsetConverter() {
    close();
}

void HTCharsetConverter::close() {
    if (converts()) iconv_close(converter_);
    converter_ = invalid();
}

bool HTCharsetConverter::open(const HTEncoding* encoding, Sink sink) {
    close();
    carried_ = 0;
    outputUsed_ = 0;
    sink_ = std::move(sink);
    if (!encoding || HTCharset_isUtf8(encoding)) return true;
    converter_ = iconv_open("UTF-8", encoding->iconvName);
    return converts();
}

void HTCharsetConverter::handOn() {
    if (outputUsed_ == 0) return;
    const std::size_t n = outputUsed_;
    outputUsed_ = 0;
    if (sink_) sink_(output_, static_cast<long>(n));
}

void HTCharsetConverter::putReplacement() {
    if (HTCHARSET_OUTPUT_SIZE - outputUsed_ < REPLACEMENT_BYTES) handOn();
    std::memcpy(output_ + outputUsed_, REPLACEMENT, REPLACEMENT_BYTES);
    outputUsed_ += REPLACEMENT_BYTES;
}

std::size_t HTCharsetConverter::convert(const char* s, std::size_t n) {
    // iconv's interface takes a non-const input pointer; it never writes
    // through it.
    char* in = const_cast<char*>(s);
    std::size_t left = n;
    while (left > 0) {
        if (HTCHARSET_OUTPUT_SIZE - outputUsed_ < ROOM_FOR_ONE) handOn();
        char* out = output_ + outputUsed_;
        std::size_t room = HTCHARSET_OUTPUT_SIZE - outputUsed_;
        const std::size_t done = iconv(converter_, &in, &left, &out, &room);
        outputUsed_ = HTCHARSET_OUTPUT_SIZE - room;
        if (done != static_cast<std::size_t>(-1)) break;
        const int why = errno;
        if (why == E2BIG && outputUsed_ > 0) {
            handOn();
            continue;
        }
        // The block ends inside a character: held for the next block.
        if (why == EINVAL && left <= HTCHARSET_CARRY_MAX) return left;
        // A byte that begins no character here (EILSEQ), or what iconv
        // cannot take otherwise: one replacement, and the next byte is
        // read afresh, so that an ASCII byte after a broken lead (a '<',
        // say) keeps its meaning.
        putReplacement();
        ++in;
        --left;
    }
    return 0;
}

void HTCharsetConverter::feed(const char* s, long n) {
    if (n <= 0) return;
    if (!converts()) {
        if (sink_) sink_(s, n);
        return;
    }
    std::size_t left = static_cast<std::size_t>(n);
    // Bytes held from the last block go in front of the first of this one.
    while (carried_ > 0 && left > 0) {
        const std::size_t k = std::min(left, HTCHARSET_STAGE_SIZE);
        std::memcpy(stage_, carry_, carried_);
        std::memcpy(stage_ + carried_, s, k);
        const std::size_t total = carried_ + k;
        s += k;
        left -= k;
        carried_ = convert(stage_, total);
        std::memcpy(carry_, stage_ + total - carried_, carried_);
    }
    if (left > 0) {
        carried_ = convert(s, left);
        std::memcpy(carry_, s + left - carried_, carried_);
    }
    handOn();
}

void HTCharsetConverter::finish() {
    if (!converts()) return;
    if (carried_ > 0) {
        carried_ = 0;
        putReplacement();
    }
    // Back to the initial state, writing what a stateful encoding still
    // owes (nothing, for UTF-8 output).
    if (HTCHARSET_OUTPUT_SIZE - outputUsed_ < ROOM_FOR_ONE) handOn();
    char* out = output_ + outputUsed_;
    std::size_t room = HTCHARSET_OUTPUT_SIZE - outputUsed_;
    iconv(converter_, nullptr, nullptr, &out, &room);
    outputUsed_ = HTCHARSET_OUTPUT_SIZE - room;
    handOn();
}
