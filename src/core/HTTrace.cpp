// The trace funnel. State: none; trace_on (HTSettings) decides.
#include "HTTrace.h"

#include <cstdarg>

// Does not look at trace_on itself: the inline HTTrace_write tests it before calling.
void HTTrace_print(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stream, format, arguments);
    va_end(arguments);
}

#if !(defined(__GNUC__) && !defined(__clang__))
// Formats the text itself, since without __builtin_va_arg_pack the unnamed arguments cannot be
// passed on to HTTrace_print.
void HTTrace_write(std::FILE* stream, const char* format, ...) {
    if (!trace_on) return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stream, format, arguments);
    va_end(arguments);
}
#endif
