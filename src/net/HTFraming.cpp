// The body framings. State: per body, the reader it reads, the bytes left
// (Length) or the chunked parser's phase, and the caller's fault text.
// What holds: nothing past the framing's end is handed on, and no framed
// line is gathered in memory, so a hostile size or trailer costs nothing
// but the time to count it.
#include "HTFraming.h"

#include "HTString.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

// Sixteen hexadecimal digits would reach the top bit; fifteen are more
// than any body (a petabyte) and never overflow.
constexpr int SIZE_DIGITS_MAX = 15;

} // namespace

bool HTChunkedParser::malformed(const char* why) {
    state_ = State::Malformed;
    why_ = why;
    return false;
}

// Counts one byte of a size or trailer line against the bound.
bool HTChunkedParser::countLineByte() {
    if (++lineLength_ <= HTFRAMING_LINE_MAX) return true;
    return malformed(phase_ == Phase::Trailer || phase_ == Phase::TrailerLineFeed
                         ? "a trailer line is too long"
                         : "a chunk size line is too long");
}

HTChunkedParser::Step HTChunkedParser::feed(const char* in, std::size_t inLength, char* out,
                                            std::size_t room) {
    Step step;
    // The end of a size line: the chunk's data, or the trailers after the
    // last chunk.
    auto sizeLineDone = [this] {
        lineLength_ = 0;
        phase_ = size_ == 0 ? Phase::Trailer : Phase::Data;
        trailerEmpty_ = true;
    };
    auto nextSize = [this] {
        phase_ = Phase::Size;
        size_ = 0;
        digits_ = 0;
        sawDigit_ = false;
        lineLength_ = 0;
    };
    while (state_ == State::Going && step.consumed < inLength) {
        if (phase_ == Phase::Data) {
            if (step.produced == room) break;
            const std::size_t run = static_cast<std::size_t>(std::min<unsigned long long>(
                size_, std::min(inLength - step.consumed, room - step.produced)));
            std::memcpy(out + step.produced, in + step.consumed, run);
            step.consumed += run;
            step.produced += run;
            size_ -= run;
            if (size_ == 0) phase_ = Phase::DataEnd;
            continue;
        }
        const char c = in[step.consumed++];
        switch (phase_) {
        case Phase::Size: {
            if (!countLineByte()) break;
            const int value = HTString_hexValue(c);
            if (value >= 0) {
                sawDigit_ = true;
                if (size_ != 0 || value != 0) ++digits_;
                if (digits_ > SIZE_DIGITS_MAX) {
                    malformed("a chunk size is too large");
                    break;
                }
                size_ = size_ * 16 + static_cast<unsigned>(value);
                break;
            }
            if (!sawDigit_) {
                malformed("a chunk size is not a number");
                break;
            }
            if (c == ' ' || c == '\t')
                phase_ = Phase::SizeBlank;
            else if (c == ';')
                phase_ = Phase::Extension;
            else if (c == '\r')
                phase_ = Phase::SizeLineFeed;
            else if (c == '\n')
                sizeLineDone();
            else {
                malformed("a chunk size is not a number");
                break;
            }
            break;
        }
        case Phase::SizeBlank:
            if (!countLineByte()) break;
            if (c == ';')
                phase_ = Phase::Extension;
            else if (c == '\r')
                phase_ = Phase::SizeLineFeed;
            else if (c == '\n')
                sizeLineDone();
            else if (c != ' ' && c != '\t') {
                malformed("a chunk size is not a number");
                break;
            }
            break;
        case Phase::Extension:
            // Extensions are read past: none is of use to a browser.
            if (c == '\n')
                sizeLineDone();
            else
                countLineByte();
            break;
        case Phase::SizeLineFeed:
            if (c != '\n') {
                malformed("a chunk size line holds a stray carriage return");
                break;
            }
            sizeLineDone();
            break;
        case Phase::DataEnd:
            if (c == '\r')
                phase_ = Phase::DataLineFeed;
            else if (c == '\n')
                nextSize();
            else {
                malformed("a chunk is longer than its size");
                break;
            }
            break;
        case Phase::DataLineFeed:
            if (c != '\n') {
                malformed("a chunk is longer than its size");
                break;
            }
            nextSize();
            break;
        case Phase::Trailer:
        case Phase::TrailerLineFeed:
            // Trailer fields are read past, as the head's fields the client
            // does not use are.
            if (c == '\n') {
                if (trailerEmpty_) {
                    state_ = State::Done;
                    break;
                }
                if (++trailers_ > HTFRAMING_TRAILERS_MAX) {
                    malformed("the reply has too many trailer lines");
                    break;
                }
                lineLength_ = 0;
                trailerEmpty_ = true;
                phase_ = Phase::Trailer;
                break;
            }
            if (!countLineByte()) break;
            if (c != '\r') trailerEmpty_ = false;
            break;
        case Phase::Data:
            assert(false);
            break;
        }
    }
    return step;
}

namespace {

// Shared by the three framings: the bytes at hand (first those the head's
// reader holds past the head, then blocks read from the connection) and
// the fault text. Blocks of HTFRAMING_BLOCK_SIZE, far larger than the
// reader's, keep a long body to a few reads of the connection.
class FramedBody : public HTTransport {
  public:
    FramedBody(HTReader& source, std::string& fault)
        : source_(source), fault_(fault), block_(new char[HTFRAMING_BLOCK_SIZE]) {}
    long write(const void*, std::size_t) override {
        errno = EBADF;
        return -1;
    }
    int close() override { return 0; } // the connection is the client's to close
    int descriptor() const override {
        return source_.transport() ? source_.transport()->descriptor() : -1;
    }
    bool readyToRead() const override {
        return finished_ || source_.held() > 0 || position_ < end_ || end_ < 0 ||
               (source_.transport() && source_.transport()->readyToRead());
    }

  protected:
    // The count of bytes at hand, reading a block when none are; 0 at the
    // end of the data; -1 with errno when the read failed (and again at
    // every later call).
    long fill() {
        if (source_.held() > 0) return source_.held();
        if (position_ < end_) return end_ - position_;
        if (end_ < 0 || !source_.transport()) {
            errno = error_;
            return end_ < 0 ? -1 : 0;
        }
        const long got = source_.transport()->read(block_.get(), HTFRAMING_BLOCK_SIZE);
        if (got < 0) {
            error_ = errno ? errno : EIO;
            end_ = -1;
            return -1;
        }
        position_ = 0;
        end_ = got;
        return got;
    }
    const char* data() const {
        return source_.held() > 0 ? source_.data() : block_.get() + position_;
    }
    void take(long count) {
        if (source_.held() > 0)
            source_.take(count);
        else
            position_ += count;
    }
    // A cut the bytes showed: the fault's line, and -1 with EPROTO.
    long cut(std::string why) {
        if (fault_.empty()) fault_ = std::move(why);
        errno = EPROTO;
        return -1;
    }

    HTReader& source_;
    std::string& fault_;
    bool finished_ = false;

  private:
    std::unique_ptr<char[]> block_;
    long position_ = 0;
    long end_ = 0; // -1 once a read of the connection failed
    int error_ = 0;
};

class LengthBody : public FramedBody {
  public:
    LengthBody(HTReader& source, long long length, std::string& fault)
        : FramedBody(source, fault), length_(length), left_(length) {}
    long read(void* buffer, std::size_t size) override {
        if (left_ == 0) {
            finished_ = true;
            return 0;
        }
        const long held = fill();
        if (held < 0) return -1;
        if (held == 0)
            return cut("the connection closed " + std::to_string(left_) +
                       " bytes before the end the server announced (Content-Length " +
                       std::to_string(length_) + ")");
        const long got = static_cast<long>(std::min<long long>(
            left_, std::min(static_cast<long long>(held), static_cast<long long>(size))));
        std::memcpy(buffer, data(), static_cast<std::size_t>(got));
        take(got);
        left_ -= got;
        return got;
    }

  private:
    long long length_;
    long long left_;
};

class ChunkedBody : public FramedBody {
  public:
    using FramedBody::FramedBody;
    long read(void* buffer, std::size_t size) override {
        for (;;) {
            if (parser_.state() == HTChunkedParser::State::Done) {
                finished_ = true;
                return 0;
            }
            if (parser_.state() == HTChunkedParser::State::Malformed)
                return cut(std::string("the chunked framing is broken: ") + parser_.why());
            const long held = fill();
            if (held < 0) return -1;
            if (held == 0)
                return cut(parser_.inData() ? "the connection closed inside a chunk"
                                            : "the connection closed before the last chunk");
            const HTChunkedParser::Step step = parser_.feed(data(), static_cast<std::size_t>(held),
                                                            static_cast<char*>(buffer), size);
            take(static_cast<long>(step.consumed));
            if (step.produced > 0) return static_cast<long>(step.produced);
        }
    }

  private:
    HTChunkedParser parser_;
};

class CloseBody : public FramedBody {
  public:
    using FramedBody::FramedBody;
    long read(void* buffer, std::size_t size) override {
        const long held = fill();
        if (held <= 0) {
            finished_ = held == 0;
            return held;
        }
        const long got = std::min(held, static_cast<long>(size));
        std::memcpy(buffer, data(), static_cast<std::size_t>(got));
        take(got);
        return got;
    }
};

} // namespace

std::unique_ptr<HTTransport> HTFraming_open(HTReader& source, HTFramingKind kind, long long length,
                                            std::string& fault) {
    switch (kind) {
    case HTFramingKind::Length:
        return std::make_unique<LengthBody>(source, length, fault);
    case HTFramingKind::Chunked:
        return std::make_unique<ChunkedBody>(source, fault);
    case HTFramingKind::Close:
        break;
    }
    return std::make_unique<CloseBody>(source, fault);
}
