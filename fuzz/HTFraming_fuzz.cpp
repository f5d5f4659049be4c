// Fuzz target: arbitrary bytes as a chunked body, fed to the chunked
// framing once whole and once in pieces whose sizes the first byte
// chooses, into outputs of varying room. What must hold: both feeds give
// the same data and end in the same state with the same reason; a feed
// never takes more than it is given nor stores more than its room; no
// data comes out of more bytes than went in; a malformed body says why;
// and once done or malformed the parser takes nothing more.
#include "HTFraming.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

struct Fed {
    std::string data;
    HTChunkedParser::State state;
    std::string why;
    std::size_t consumed = 0;
};

Fed feed(const char* bytes, std::size_t size, std::size_t piece, std::size_t room) {
    HTChunkedParser parser;
    Fed fed;
    char out[512];
    std::size_t at = 0;
    while (at < size && parser.state() == HTChunkedParser::State::Going) {
        const std::size_t given = std::min(piece, size - at);
        const HTChunkedParser::Step step = parser.feed(bytes + at, given, out, room);
        check(step.consumed <= given && step.produced <= room);
        check(step.produced <= step.consumed);
        // A feed that takes nothing must have a reason: a full output or an end.
        check(step.consumed > 0 || step.produced == room ||
              parser.state() != HTChunkedParser::State::Going);
        fed.data.append(out, step.produced);
        at += step.consumed;
    }
    fed.consumed = at;
    fed.state = parser.state();
    fed.why = parser.why();
    if (fed.state == HTChunkedParser::State::Malformed) check(!fed.why.empty());
    if (fed.state != HTChunkedParser::State::Going) {
        const HTChunkedParser::Step after = parser.feed(bytes, size, out, sizeof out);
        check(after.consumed == 0 && after.produced == 0);
    }
    check(fed.data.size() <= fed.consumed);
    return fed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const std::size_t room = 1 + data[0] / 17 % 31;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const Fed whole = feed(bytes, size - 1, size, 512);
    const Fed pieces = feed(bytes, size - 1, piece, room);
    check(whole.data == pieces.data && whole.state == pieces.state && whole.why == pieces.why);
    return 0;
}
