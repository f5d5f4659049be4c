// The buffered reader. State: the buffer with its positions, the count of
// bytes received, and how the transfer ended once it has.
#include "HTReader.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <stdio_ext.h>

void HTReader::attach(HTTransport* transport) {
    transport_ = transport;
    position_ = end_ = 0;
    received_ = 0;
    ended_.how = HTReadEnd::Open;
    ended_.error = 0;
}

void HTReader::detach() {
    transport_ = nullptr;
    position_ = end_ = 0;
}

bool HTReader::readBlock() {
    assert(position_ == end_);
    if (ended()) return false;
    if (endAtTextLimit_ && HTLoad_textTooLarge()) {
        ended_.how = HTReadEnd::TooLarge;
        position_ = end_ = 0;
        return false;
    }
    if (flushOutputBeforeWaiting_ && __fpending(stdout) != 0 &&
        !(transport_ && transport_->readyToRead()))
        std::fflush(stdout);
    const long got = transport_ ? transport_->read(buffer_, sizeof buffer_) : 0;
    if (got <= 0) {
        if (got == 0) {
            ended_.how = HTReadEnd::EndOfData;
        } else {
            ended_.how = errno == ETIMEDOUT ? HTReadEnd::TimedOut : HTReadEnd::Failed;
            ended_.error = errno;
        }
        position_ = end_ = 0;
        return false;
    }
    assert(got <= HTREADER_BLOCK_SIZE);
    position_ = 0;
    end_ = got;
    received_ += got;
    return true;
}

long HTReader::fill() {
    if (position_ == end_ && !readBlock()) return 0;
    return end_ - position_;
}

namespace {

// Copies `count` bytes, carriage returns passed over when asked; the count
// stored.
long copyRun(char* into, const char* from, long count, bool dropCarriageReturns) {
    if (!dropCarriageReturns) {
        std::memcpy(into, from, static_cast<std::size_t>(count));
        return count;
    }
    long stored = 0;
    const char* end = from + count;
    while (from < end) {
        const char* cr =
            static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
        const long run = (cr ? cr : end) - from;
        std::memcpy(into + stored, from, static_cast<std::size_t>(run));
        stored += run;
        from += run + (cr ? 1 : 0);
    }
    return stored;
}

} // namespace

HTLine HTReader::readLine(char* line, long bound, HTLineOptions options) {
    long stored = 0;
    while (stored < bound) {
        if (position_ == end_ && !readBlock()) break;
        // No more bytes are looked at than there is room for: passing over
        // CRs can only store fewer.
        const char* run = buffer_ + position_;
        long span = end_ - position_;
        if (span > bound - stored) span = bound - stored;
        const char* feed =
            static_cast<const char*>(std::memchr(run, '\n', static_cast<std::size_t>(span)));
        const long before = (feed ? feed : run + span) - run;
        stored += copyRun(line + stored, run, before, options.dropCarriageReturns);
        position_ += before;
        if (!feed) continue;
        if (options.keepLineFeed) {
            if (stored == bound) break; // the line feed is the next line's
            line[stored++] = '\n';
        }
        ++position_;
        return HTLine{stored, true};
    }
    if (stored == 0) return HTLine{}; // the data ended before the line began
    return HTLine{stored, false};
}

bool HTReader::skipLine() {
    for (;;) {
        if (position_ == end_ && !readBlock()) return false;
        const char* run = buffer_ + position_;
        const auto span = static_cast<std::size_t>(end_ - position_);
        if (const char* feed = static_cast<const char*>(std::memchr(run, '\n', span))) {
            position_ += (feed - run) + 1;
            return true;
        }
        position_ = end_;
    }
}
