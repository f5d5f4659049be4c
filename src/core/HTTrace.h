// The one funnel for trace lines (-v). Every module writes its trace through
// HTTrace_write, to the stream its traces go to (each module's comment says
// which); nothing is written while trace_on is clear. The compiler checks
// every format against its arguments.
#pragma once

#include "HTSettings.h"

#include <cstdio>
#include <string>
#include <string_view>

// Writes the formatted text to stream; for HTTrace_write.
[[gnu::format(printf, 2, 3)]] void HTTrace_print(std::FILE* stream, const char* format, ...);

// Writes the formatted text to stream when tracing is on, and nothing
// otherwise. The arguments are evaluated either way, so a trace never
// changes which code runs. Trace sites lie on paths taken for every tag and
// every anchor, so with GCC the flag is looked at inline, and only a trace
// pays for the call (the arguments are passed on as they are).
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::format(printf, 2, 3), gnu::always_inline, gnu::artificial]] inline void
HTTrace_write(std::FILE* stream, const char* format, ...) {
    if (trace_on) HTTrace_print(stream, format, __builtin_va_arg_pack());
}
#else
[[gnu::format(printf, 2, 3)]] void HTTrace_write(std::FILE* stream, const char* format, ...);
#endif

// Text that is never written to a trace, the access log or a failure
// message: the values a user typed into a form, which a form sent by GET
// carries in its address's query. Each hidden text is written as "..."
// wherever it would appear; the latest HTTRACE_HIDDEN_MAX are kept.
constexpr std::size_t HTTRACE_HIDDEN_MAX = 64;
void HTTrace_hide(std::string_view text);
// The text with every hidden text in it written as "...".
std::string HTTrace_withoutHidden(std::string_view text);
