// The terminal's size. State: which of page_width and page_height follow
// the terminal (those no option set), and whether a SIGWINCH came since
// they were last set. What holds: a measure given on the command line is
// never changed, and a page set here stays within the limits.
#include "HTTerminal.h"

#include "HTSettings.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct TerminalState {
    bool followWidth = false;
    bool followHeight = false;
};
TerminalState state;

// Set by the handler, read and cleared by HTTerminal_applyResize.
volatile std::sig_atomic_t resized = 0;

extern "C" void onResize(int) {
    resized = 1;
}

// The whole number a variable holds, or 0 when it holds anything else.
long variableValue(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 ? value : 0;
}

// A page measure from the terminal's measure (less `less`), or from the
// variable, or the default: the first that gives a page of at least one
// column or line and within the limit. The terminal's own measure is held
// at the limit rather than dropped, since it is the true size.
long measure(long reported, const char* variable, long less, long limit, long fallback) {
    if (reported - less >= 1) return std::min(reported - less, limit);
    long fromVariable = variableValue(variable) - less;
    if (fromVariable >= 1 && fromVariable <= limit) return fromVariable;
    return fallback;
}

void setPageSize() {
    long width = 0;
    long height = 0;
    HTTerminal_pageSizeFrom(HTTerminal_reported(), std::getenv("COLUMNS"), std::getenv("LINES"),
                            &width, &height);
    if (state.followWidth) page_width = static_cast<int>(width);
    if (state.followHeight) page_height = static_cast<int>(height);
}

} // namespace

HTTerminalSize HTTerminal_reported() {
    return HTTerminal_reportedOn(STDOUT_FILENO);
}

HTTerminalSize HTTerminal_reportedOn(int descriptor) {
    HTTerminalSize size;
    struct winsize window {};
    if (::isatty(descriptor) && ::ioctl(descriptor, TIOCGWINSZ, &window) == 0) {
        size.columns = window.ws_col;
        size.rows = window.ws_row;
    }
    return size;
}

bool HTTerminal_fitsLineEditor(HTTerminalSize size) {
    const long columns = size.columns > 0 ? size.columns : 80;
    const long rows = size.rows > 0 ? size.rows : 24;
    // Both below 65536 (a window size's fields), so the product holds.
    return columns <= HTTERMINAL_MAX_WIDTH + 1 && columns * rows <= HTTERMINAL_MAX_EDITOR_CELLS;
}

void HTTerminal_pageSizeFrom(HTTerminalSize reported, const char* columns, const char* lines,
                             long* width, long* height) {
    *width = measure(reported.columns, columns, 1, HTTERMINAL_MAX_WIDTH, HTTERMINAL_DEFAULT_WIDTH);
    *height = measure(reported.rows, lines, 0, HTTERMINAL_MAX_HEIGHT, HTTERMINAL_DEFAULT_HEIGHT);
}

void HTTerminal_choosePageSize(bool widthGiven, bool heightGiven) {
    state.followWidth = !widthGiven;
    state.followHeight = !heightGiven;
    setPageSize();
    if (!state.followWidth && !state.followHeight) return;
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    // Restarted: a resize is no reason for a wait on the network or the
    // keyboard to end.
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

bool HTTerminal_applyResize() {
    if (!resized) return false;
    resized = 0;
    const int width = page_width;
    const int height = page_height;
    setPageSize();
    return page_width != width || page_height != height;
}
