// A transport read ahead in a thread of its own: the thread reads the
// source (the connection with its TLS layer, the body's framing and
// decoding) into a few blocks while the caller parses and lays out what
// came before, so that a long document's reading, decryption and
// decompression cost little beside its layout.
//
// What holds: the source is touched only by the thread from HTPipe_open
// until the pipe is destroyed (the destructor stops the thread and waits
// for it); what the source's read gave last (0 or -1 with its errno) is
// what the pipe gives once the blocks before it are read; every signal
// stays the calling thread's, and a wait for a block ends at the user's
// interrupt (EINTR). At most HTPIPE_BLOCKS blocks of HTPIPE_BLOCK_SIZE
// bytes are held.
#pragma once

#include "HTTransport.h"

#include <memory>

constexpr int HTPIPE_BLOCKS = 4;
constexpr long HTPIPE_BLOCK_SIZE = 65536;

// The pipe over source, which must outlive it; null when no thread can be
// had (the caller then reads the source itself).
std::unique_ptr<HTTransport> HTPipe_open(HTTransport& source);
