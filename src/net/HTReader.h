// The buffered reader every client reads a connection through: a block at a
// time into one buffer of HTREADER_BLOCK_SIZE bytes, handed out as blocks,
// as single bytes, or as lines up to a bound the caller names.
//
// What holds:
//   - position <= end <= HTREADER_BLOCK_SIZE; the bytes from position to
//     end are the ones read and not yet taken;
//   - once a read has given the end of the data or failed, the reader
//     reads no further until it is attached again: end() tells how the
//     transfer ended (the data's clean end, the time limit, an error with
//     its errno, or the document's text past its limit) and received() how
//     many bytes came before, so that a
//     caller can tell a whole document from a part of one, and a peer that
//     never answered (timedOutBeforeData) from an empty reply;
//   - a line never exceeds the caller's bound: the rest of a longer line is
//     left for the next call.
// The reader does not own its transport.
#pragma once

#include "HTLoad.h"
#include "HTTransport.h"

#include <cstring>

constexpr long HTREADER_BLOCK_SIZE = 4096;
// next() and peek() at the end of the data or after a failed read.
constexpr int HTREADER_END = -1;

enum class HTReadEnd {
    Open,      // no end seen yet
    EndOfData, // the peer closed the connection, or the file ended
    TimedOut,  // a read ran out of the network time limit
    Failed,    // a read failed otherwise (reset, interrupted, ...): error()
    TooLarge,  // the document's text passed its limit: the rest was not read
};

// How a transfer ended, for a caller that keeps it past the reader's next use.
struct HTTransferEnd {
    HTReadEnd how = HTReadEnd::Open;
    int error = 0;          // errno of the read that ended it; 0 at the end of data
    long long received = 0; // bytes read before it ended
    bool timedOutBeforeData() const { return how == HTReadEnd::TimedOut && received == 0; }
    // The document read up to here is not whole: a read failed (a reset
    // connection, say), or the peer fell silent for the network time limit.
    // A time-out after some data counts: the peer never said the document
    // was over, and a user reading a page that stops part way must be told
    // it is cut rather than take it for the whole. So does a document
    // whose text grew past its limit.
    bool cut() const {
        return how == HTReadEnd::Failed || how == HTReadEnd::TimedOut || how == HTReadEnd::TooLarge;
    }
    // The load's result for a document its client read to this end: Done,
    // or Partial with the errno of the read that cut it, or TooLarge.
    HTLoadResult loadResult() const {
        if (how == HTReadEnd::TooLarge) return HTLoadResult::tooLarge();
        return cut() ? HTLoadResult::partial(error) : HTLoadResult::done();
    }
};

// What a line read gave: its length (-1 when the data ended before any
// byte of it) and whether its line feed was taken.
struct HTLine {
    long length = -1;
    bool lineEnd = false;
};

struct HTLineOptions {
    bool dropCarriageReturns = false; // pass over every CR, wherever it stands
    bool keepLineFeed = false;        // store the line feed (it counts toward the bound)
};

class HTReader {
  public:
    // Reads from the transport (or from nothing: at its end at once) from now
    // on, with an empty buffer and no end seen.
    void attach(HTTransport* transport);
    // Lets go of the transport (which may then be closed and freed) and of
    // the bytes held, keeping how the transfer ended and what it received;
    // a later read gives the end at once.
    void detach();
    HTTransport* transport() const { return transport_; }
    // With `on`, what the program has written to standard output and not
    // yet sent reaches it before a read that would wait for the peer: a
    // full buffer is not the only reason to write, or the first page of a
    // slow document or listing would wait for kilobytes of output. A
    // transport with data ready is read at once, so the output still
    // collects many lines between writes. Kept across attach().
    void flushOutputBeforeWaiting(bool on) { flushOutputBeforeWaiting_ = on; }
    // With `on`, the reader gives the end (TooLarge) rather than read on
    // once the text of the document being loaded has passed its limit
    // (HTLoad_textTooLarge): the readers that carry a document's bytes are
    // the one place where every client's endless document stops. Kept
    // across attach().
    void endAtTextLimit(bool on) { endAtTextLimit_ = on; }

    // The bytes held and not yet taken, after reading a block when none are
    // held; 0 at the end of the data.
    long fill();
    const char* data() const { return buffer_ + position_; }
    long held() const { return end_ - position_; }
    void take(long count) { position_ += count; }

    int next() {
        if (position_ == end_ && !readBlock()) return HTREADER_END;
        return static_cast<unsigned char>(buffer_[position_++]);
    }
    int peek() {
        if (position_ == end_ && !readBlock()) return HTREADER_END;
        return static_cast<unsigned char>(buffer_[position_]);
    }
    // Stores the line's bytes into `line` (room for `bound` bytes, no NUL
    // added) up to its line feed, which is taken, or until `bound` bytes are
    // stored.
    HTLine readLine(char* line, long bound, HTLineOptions options);
    // Takes the rest of the line, its line feed included; false when the
    // data ended first.
    bool skipLine();

    HTReadEnd end() const { return ended_.how; }
    int error() const { return ended_.error; }
    long long received() const { return received_; }
    bool ended() const { return ended_.how != HTReadEnd::Open; }
    bool timedOutBeforeData() const { return transfer().timedOutBeforeData(); }
    HTTransferEnd transfer() const { return HTTransferEnd{ended_.how, ended_.error, received_}; }

  private:
    // Reads the next block into the empty buffer; false at the end.
    bool readBlock();

    HTTransport* transport_ = nullptr;
    bool flushOutputBeforeWaiting_ = false;
    bool endAtTextLimit_ = false;
    char buffer_[HTREADER_BLOCK_SIZE];
    long position_ = 0;
    long end_ = 0;
    long long received_ = 0;
    struct {
        HTReadEnd how = HTReadEnd::Open;
        int error = 0;
    } ended_;
};
