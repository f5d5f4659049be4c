// The terminal's size as the page size of interactive mode: the width and
// height that -w and -p leave to be chosen are taken from the terminal
// (TIOCGWINSZ), else from COLUMNS and LINES, else 79 and 24; a resized
// terminal (SIGWINCH) is measured again when the browser asks.
#pragma once

// The largest page qav lays out or accepts from -w and -p: a wider page
// only fills lines with spaces (a centred heading at a width of 2^31 writes
// gigabytes of them), and a taller one is no page a terminal can show.
constexpr long HTTERMINAL_MAX_WIDTH = 10000;    // columns
constexpr long HTTERMINAL_MAX_HEIGHT = 1000000; // lines

// The page when nothing tells the terminal's size: a character terminal's
// 80 columns less one, and its 24 lines, the prompt line included.
constexpr long HTTERMINAL_DEFAULT_WIDTH = 79;
constexpr long HTTERMINAL_DEFAULT_HEIGHT = 24;

// A terminal's own measure, or what COLUMNS and LINES say: 0 when unknown.
struct HTTerminalSize {
    long columns = 0;
    long rows = 0;
};

// The size the terminal on standard output reports; 0s when standard
// output is no terminal or it reports none.
HTTerminalSize HTTerminal_reported();
// The same for the terminal on another descriptor.
HTTerminalSize HTTerminal_reportedOn(int descriptor);

// The line editor keeps two images of the whole screen, a character cell
// of four bytes each, made again at every read from the size the terminal
// reports: a terminal that says it is 30000x30000 would cost gigabytes.
// The editor has no way to be given another size, so a line is read
// without it (by the terminal's own line editing: erase, kill) while the
// terminal is wider than the widest page (HTTERMINAL_MAX_WIDTH and its
// last column) or holds more cells than this, some 8 MB of images.
constexpr long HTTERMINAL_MAX_EDITOR_CELLS = 1000000;
// Whether the line editor may work in a terminal of that size (a measure
// not reported, 0, is the editor's own default of 80 by 24).
bool HTTerminal_fitsLineEditor(HTTerminalSize size);

// The page size for a terminal size and the values of COLUMNS and LINES
// (null when not set): each of width and height from the terminal when it
// reports that measure, else from the variable when it holds a whole
// number giving a page within the limits, else 79 columns and 24 lines.
// The width is the columns less one: a line that fills the last column
// makes many terminals wrap or scroll.
void HTTerminal_pageSizeFrom(HTTerminalSize reported, const char* columns, const char* lines,
                             long* width, long* height);

// Chooses page_width and page_height for interactive mode, each only when
// its option left it unset, and remembers which are the terminal's to set
// again after a resize. Installs the SIGWINCH handler.
void HTTerminal_choosePageSize(bool widthGiven, bool heightGiven);

// After a SIGWINCH since the last call: measures the terminal again and
// sets the measures it owns. True when page_width or page_height changed.
bool HTTerminal_applyResize();
