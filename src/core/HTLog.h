// The access log: one line per fetch, "%24.24s %s %s %s\n" with the date,
// the remote host named with -h (or "local"), GET or FAIL, and the
// address, flushed at once; the same four fields on standard error when
// tracing. The access manager writes the line of every load; a client that
// fetches more than the address it was given (a redirect followed) writes
// one for each further fetch.
#pragma once

#include <string>

// A field as the log shows it: every control character (a line end in a
// reference or in the -h host name, say) is written as %XX, so that no
// field can end its log line early and forge another.
std::string HTLog_field(const char* text);
// The line for one fetch of `address`; `failed` writes FAIL instead of GET.
void HTLog_write(const char* address, bool failed);
