// The one funnel for trace lines (-v). Every module writes its trace through
// HTTrace_write, to the stream its traces go to (each module's comment says
// which); nothing is written while trace_on is clear. The compiler checks
// every format against its arguments.
#pragma once

#include <cstdio>

// Writes the formatted text to stream when tracing is on, and nothing
// otherwise. The arguments are evaluated either way, so a trace never
// changes which code runs.
[[gnu::format(printf, 2, 3)]] void HTTrace_write(std::FILE* stream, const char* format, ...);
