// Content decoding: a transport that inflates the bytes of another (an HTTP
// body after its framing) with zlib as they arrive, so that the first page
// of a compressed document shows while the rest comes. gzip (RFC 1952; one
// member, as servers send) and deflate (the zlib format of RFC 1950, or the
// bare deflate data some servers send under that name).
//
// A read gives decoded bytes and 0 at the end of the compressed data; -1
// with errno when the source failed (its errno) or the data is corrupt or
// ends early (EPROTO, with one line in the caller's fault text), or -1 with
// EFBIG once it has decoded more than max_document bytes (the document's
// limit counts what the data decodes to). Bytes past the end of the
// compressed data are not read.
#pragma once

#include "HTTransport.h"

#include <memory>
#include <string>

enum class HTInflateFormat { Gzip, Deflate };

// Null when zlib cannot set up its state (no memory).
std::unique_ptr<HTTransport> HTInflate_open(HTTransport& source, HTInflateFormat format,
                                            std::string& fault);
