// The framing of an HTTP reply's body: where it ends. Three kinds, each a
// transport read from the buffered reader that read the head (which may
// already hold the first bytes of the body):
//   - a Content-Length: that many bytes; a close before them is a cut;
//   - chunked: hexadecimal sizes, each with its chunk, up to the last chunk
//     (size 0) and its trailer lines; a malformed size, a line past
//     HTFRAMING_LINE_MAX or more than HTFRAMING_TRAILERS_MAX trailer lines
//     end the body as cut, and so does a close before the last chunk;
//   - the close of the connection.
// A transport made here gives the body's bytes and 0 at its end; a cut is
// -1 with errno set (the connection's own errno when a read of it failed,
// EPROTO otherwise) and, when the bytes themselves showed it, one line in
// the caller's fault text saying what was wrong.
#pragma once

#include "HTReader.h"
#include "HTTransport.h"

#include <cstddef>
#include <memory>
#include <string>

// A chunk-size line (size, extensions and CR) or a trailer line longer than
// this is refused: a size is at most sixteen digits, and no extension or
// trailer a browser could use needs more.
constexpr long HTFRAMING_LINE_MAX = 4096;
// Bytes asked of the connection at a time once the head's reader holds no
// more: a long body in few reads.
constexpr long HTFRAMING_BLOCK_SIZE = 65536;
// Trailer lines after the last chunk beyond this are refused, as a head of
// more header lines than its bound is.
constexpr int HTFRAMING_TRAILERS_MAX = 100;

// The chunked framing as a state machine over any run of bytes: fed the
// framed bytes as they come, it gives the data inside. What holds: a chunk
// size never overflows (more than fifteen significant hexadecimal digits
// is malformed), and a line is never held, only counted.
class HTChunkedParser {
  public:
    enum class State { Going, Done, Malformed };
    struct Step {
        std::size_t consumed = 0; // framed bytes taken from the input
        std::size_t produced = 0; // data bytes stored into the output
    };
    // Takes framed bytes from `in` and stores data into `out` (room for
    // `room` bytes) until the input is used up, the output is full, or the
    // framing is done or malformed.
    Step feed(const char* in, std::size_t inLength, char* out, std::size_t room);
    State state() const { return state_; }
    // What was malformed, once state() is Malformed.
    const char* why() const { return why_; }
    // True when the framing stopped inside a chunk's data (for the message
    // of a close before the end).
    bool inData() const { return phase_ == Phase::Data; }

  private:
    enum class Phase {
        Size,
        SizeBlank,
        Extension,
        SizeLineFeed,
        Data,
        DataEnd,
        DataLineFeed,
        Trailer,
        TrailerLineFeed
    };
    bool malformed(const char* why);
    bool countLineByte();

    State state_ = State::Going;
    Phase phase_ = Phase::Size;
    const char* why_ = "";
    unsigned long long size_ = 0; // of the chunk being read, then what is left of it
    int digits_ = 0;              // significant digits of the size so far
    bool sawDigit_ = false;
    long lineLength_ = 0; // bytes of the size or trailer line so far
    int trailers_ = 0;
    bool trailerEmpty_ = true; // the trailer line so far holds no byte but CR
};

enum class HTFramingKind { Length, Chunked, Close };

// The body's transport over `source` (which it reads, and does not own);
// `length` is the Content-Length for Length. `fault` is where the line
// saying why the body was cut goes; it outlives the transport.
std::unique_ptr<HTTransport> HTFraming_open(HTReader& source, HTFramingKind kind, long long length,
                                            std::string& fault);
