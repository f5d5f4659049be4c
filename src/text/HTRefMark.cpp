// The reference mark. State: the format last checked, what it was rewritten
// to, its split into literal text around one bare "%ld" when it is that
// simple, and the refused formats already reported. Holds: a written mark is
// never longer than HTREFMARK_LIMIT characters.
#include "HTRefMark.h"

#include "HTSettings.h"
#include "HTString.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Widths and precisions above this are lowered to it when a format is
// accepted. The mark is cut at HTREFMARK_LIMIT characters, so the visible
// mark is the same, but the formatting no longer pads to millions of columns.
constexpr long FIELD_LIMIT = 128;

constexpr const char* FALLBACK_FORMAT = "[%d]";

struct State {
    bool checked = false;
    std::string checkedFormat;
    bool accepted = false;
    std::string markFormat; // what marks are formatted with, for a long
    // When markFormat holds no conversion but a bare "%ld" (as the default
    // does), marks are put together from these without formatted output.
    bool simple = false;
    std::string prefix;               // the literal text before the number, "%%" undone
    std::string suffix;               // the literal text after it
    bool number = false;              // the format has its "%ld"
    std::vector<std::string> refused; // already reported once
    // The last mark written under the simple format, whole (not cut), and
    // where its digits lie: references are numbered one after another, so
    // the next mark is nearly always this one with its number counted up in
    // place. `counting` is clear when there is none to count up from.
    bool counting = false;
    long lastNumber = 0;
    char lastMark[HTREFMARK_LIMIT + 1] = {};
    std::size_t lastLength = 0;
    std::size_t digitsFrom = 0, digitsTo = 0;
};

State state;

// Reads the digits of a width or precision, lowered to FIELD_LIMIT.
long readField(const char*& p) {
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = std::min(value * 10 + (*p - '0'), FIELD_LIMIT);
        ++p;
    }
    return value;
}

// The accepted format rewritten for a long argument, since reference numbers
// are long; nothing when the format is refused.
std::optional<std::string> markFormatOf(const char* format) {
    if (!format) return std::nullopt;
    std::string out;
    int conversions = 0;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += "%%";
            p += 2;
            continue;
        }
        out += *p++;
        while (*p && std::strchr("-+ #0", *p))
            out += *p++;
        if (*p >= '0' && *p <= '9') out += std::to_string(readField(p));
        if (*p == '.') {
            out += *p++;
            if (*p >= '0' && *p <= '9') out += std::to_string(readField(p));
        }
        if ((*p != 'd' && *p != 'i') || ++conversions > 1) return std::nullopt;
        out += 'l';
        out += *p++;
    }
    return out;
}

// Works out whether markFormat is literal text around at most one bare
// "%ld", and if so its text before and after the number.
void split() {
    state.simple = false;
    state.number = false;
    state.prefix.clear();
    state.suffix.clear();
    std::string* into = &state.prefix;
    const std::string& f = state.markFormat;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            *into += f[i];
        } else if (f.compare(i, 2, "%%") == 0) {
            *into += '%';
            ++i;
        } else if (f.compare(i, 3, "%ld") == 0 && !state.number) {
            state.number = true;
            into = &state.suffix;
            i += 2;
        } else {
            return;
        }
    }
    state.simple = true;
}

// The digits of number, with a minus sign when it is negative, written
// backwards from the end of digits; returns where they begin.
char* writeDigits(char* end, long number) {
    unsigned long value =
        number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (number < 0) *--at = '-';
    return at;
}

// Whether this format is the one last checked. Asked for every mark with
// the same few characters, so compared inline.
bool alreadyChecked(const char* format) {
    return state.checked && format && HTString_equal(state.checkedFormat.c_str(), format);
}

} // namespace

int HTRefMark_check(const char* format) {
    if (alreadyChecked(format)) return state.accepted;
    std::optional<std::string> rewritten = markFormatOf(format);
    state.checked = format != nullptr;
    state.checkedFormat = format ? format : "";
    state.accepted = rewritten.has_value();
    state.markFormat = rewritten ? *rewritten : "[%ld]";
    split();
    state.counting = false;
    if (!rewritten) {
        std::string shown = format ? format : "(null)";
        auto& refused = state.refused;
        if (std::find(refused.begin(), refused.end(), shown) == refused.end()) {
            refused.push_back(shown);
            std::fprintf(stderr, "QAV: Reference format `%s' refused, using `%s'.\n", shown.c_str(),
                         FALLBACK_FORMAT);
        }
    }
    return state.accepted ? TRUE : FALSE;
}

namespace {

// The last mark with its number counted up by one, when it has one to count
// up from and the count keeps its number of digits ("9" to "10" does not).
bool countUp(long number, char (&mark)[HTREFMARK_LIMIT + 1], std::size_t& length) {
    if (!state.counting || number <= 0 || number - 1 != state.lastNumber) return false;
    std::size_t i = state.digitsTo;
    while (i > state.digitsFrom && state.lastMark[i - 1] == '9')
        --i;
    if (i == state.digitsFrom) return false;
    ++state.lastMark[i - 1];
    std::fill(state.lastMark + i, state.lastMark + state.digitsTo, '0');
    state.lastNumber = number;
    length = state.lastLength;
    std::memcpy(mark, state.lastMark, sizeof mark); // a fixed size: copied inline
    return true;
}

} // namespace

std::size_t HTRefMark_write(const char* format, long number, char (&mark)[HTREFMARK_LIMIT + 1]) {
    if (!alreadyChecked(format)) HTRefMark_check(format);
    if (!state.simple) {
        if (std::snprintf(mark, sizeof mark, state.markFormat.c_str(), number) < 0) mark[0] = '\0';
        return std::strlen(mark);
    }
    std::size_t length = 0;
    if (state.number && countUp(number, mark, length)) return length;
    char digits[24];
    char* first =
        state.number ? writeDigits(digits + sizeof digits, number) : digits + sizeof digits;
    // The pieces are a few characters each: copied in place, not through a
    // call.
    auto put = [&](std::string_view piece) {
        const std::size_t n = std::min(piece.size(), HTREFMARK_LIMIT - length);
        for (std::size_t i = 0; i < n; ++i)
            mark[length + i] = piece[i];
        length += n;
    };
    put(state.prefix);
    const std::size_t digitsFrom = length;
    put(std::string_view(first, static_cast<std::size_t>(digits + sizeof digits - first)));
    const std::size_t digitsTo = length;
    put(state.suffix);
    assert(length <= HTREFMARK_LIMIT);
    mark[length] = '\0';
    // Kept to count up from when it is whole: a cut mark may have lost
    // digits.
    const std::size_t whole = state.prefix.size() +
                              static_cast<std::size_t>(digits + sizeof digits - first) +
                              state.suffix.size();
    state.counting = state.number && whole == length;
    if (state.counting) {
        state.lastNumber = number;
        state.lastLength = length;
        state.digitsFrom = digitsFrom;
        state.digitsTo = digitsTo;
        std::memcpy(state.lastMark, mark, length + 1);
    }
    return length;
}

void HTRefMark_reset() {
    state = State{};
}
