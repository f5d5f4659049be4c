// The trace funnel. State: the texts to hide (HTTrace_hide), oldest first;
// trace_on (HTSettings) decides whether anything is written.
#include "HTTrace.h"

#include <cstdarg>
#include <deque>

namespace {

// Formats trace lines and masks registered texts before they reach a stream. HTTrace_hide fills
// one list, which printWithoutHidden and HTTrace_withoutHidden read, so a text is masked only in
// what is written after it was registered.
std::deque<std::string>& hiddenTexts() {
    static std::deque<std::string> texts;
    return texts;
}

// Writes the formatted text, with any hidden text in it written as "...".
void printWithoutHidden(std::FILE* stream, const char* format, va_list arguments) {
    if (hiddenTexts().empty()) {
        std::vfprintf(stream, format, arguments);
        return;
    }
    va_list again;
    // Measuring uses up arguments, so the second formatting needs its own copy, ended on both
    // paths.
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, arguments);
    if (size < 0) {
        va_end(again);
        return;
    }
    // The extra byte holds vsnprintf's NUL: "abc" gives size 3, a buffer of 4, and 3 again after
    // pop_back.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    std::fputs(HTTrace_withoutHidden(text).c_str(), stream);
}

} // namespace

void HTTrace_hide(std::string_view text) {
    // An empty text would match everywhere, and the replacing loop would never end.
    if (text.empty()) return;
    auto& texts = hiddenTexts();
    if (texts.size() == HTTRACE_HIDDEN_MAX) texts.pop_front();
    texts.emplace_back(text);
}

std::string HTTrace_withoutHidden(std::string_view text) {
    std::string out(text);
    for (const std::string& hidden : hiddenTexts()) {
        // The search resumes past the inserted dots, so hiding "." ends too: "a.b" becomes
        // "a...b", searched on from 4.
        for (std::size_t at = out.find(hidden); at != std::string::npos;
             at = out.find(hidden, at + 3))
            out.replace(at, hidden.size(), "...");
    }
    return out;
}

void HTTrace_print(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    printWithoutHidden(stream, format, arguments);
    va_end(arguments);
}

#if !(defined(__GNUC__) && !defined(__clang__))
void HTTrace_write(std::FILE* stream, const char* format, ...) {
    if (!trace_on) return;
    va_list arguments;
    va_start(arguments, format);
    printWithoutHidden(stream, format, arguments);
    va_end(arguments);
}
#endif
