// Finding and writing the lines of a text object. State: none. Holds: only
// the finished lines are read, and only through the text's line store.
#include "HTextLines.h"

#include "HTString.h"
#include "HText.h"
#include "HTextStore.h"

#include <cerrno>
#include <string>

namespace {

// Whether the line's characters hold `lowered` (already in lower case).
bool holds(const HTextLine& line, const std::string& lowered) {
    const long n = static_cast<long>(lowered.size());
    const char first = lowered[0];
    for (long at = 0; at + n <= line.size; ++at) {
        if (HTString_toLower(line.text[at]) != first) continue;
        long k = 1;
        while (k < n && HTString_toLower(line.text[at + k]) == lowered[static_cast<std::size_t>(k)])
            ++k;
        if (k == n) return true;
    }
    return false;
}

} // namespace

HTextFound HTextLines_find(HText* text, std::string_view what, long from) {
    HTextFound found;
    if (!text || what.empty()) return found;
    std::string lowered(what);
    for (char& c : lowered)
        c = HTString_toLower(c);
    HTextStore& lines = HText_store(text);
    const long count = lines.lines();
    if (from < 0 || from >= count) from = 0;
    for (long pass = 0, k = from; pass < count; ++pass, ++k) {
        if (k == count) k = 0;
        const HTextLine* line = lines.lineAt(k);
        if (!line) return found;
        if (holds(*line, lowered)) {
            found.line = k;
            found.wrapped = k < from;
            return found;
        }
    }
    return found;
}

bool HTextLines_write(HText* text, std::FILE* out) {
    if (!text) return false;
    HTextStore& lines = HText_store(text);
    if (lines.lines() > 0 && !lines.lineAt(0)) {
        errno = EINVAL;
        return false;
    }
    lines.write(0, lines.lines(), out);
    return std::fflush(out) == 0 && !std::ferror(out);
}
