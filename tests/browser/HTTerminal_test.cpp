#include "HTTerminal.h"

#include <gtest/gtest.h>

namespace {

struct SizeCase {
    HTTerminalSize reported;
    const char* columns; // COLUMNS, or null when not set
    const char* lines;   // LINES
    long width;
    long height;
};

TEST(HTTerminalPageSize, TerminalThenVariablesThenDefaults) {
    const SizeCase cases[] = {
        // The terminal's own size: one column less, every line.
        {{50, 15}, nullptr, nullptr, 49, 15},
        {{80, 24}, "132", "60", 79, 24},    // the terminal wins over the variables
        {{132, 0}, nullptr, "40", 131, 40}, // each measure on its own
        {{0, 50}, "41", nullptr, 40, 50},
        {{65535, 65535}, nullptr, nullptr, HTTERMINAL_MAX_WIDTH, 65535}, // held at the limit
        {{1, 1}, "30", nullptr, 29, 1}, // one column leaves no page: the variable
        // No terminal: the variables, then 79 and 24.
        {{}, "41", "12", 40, 12},
        {{}, nullptr, nullptr, 79, 24},
        {{}, "", "", 79, 24},
        {{}, "abc", "12x", 79, 24},
        {{}, " 41", "+12", 40, 12}, // as strtol reads a number
        {{}, "1", "0", 79, 24},     // no page
        {{}, "-5", "-5", 79, 24},
        {{}, "10001", "1000000", 10000, 1000000}, // at the limits
        {{}, "10002", "1000001", 79, 24},         // beyond them
        {{}, "99999999999999999999", nullptr, 79, 24},
    };
    for (const SizeCase& c : cases) {
        long width = 0;
        long height = 0;
        HTTerminal_pageSizeFrom(c.reported, c.columns, c.lines, &width, &height);
        EXPECT_EQ(width, c.width) << c.reported.columns << "x" << c.reported.rows
                                  << " COLUMNS=" << (c.columns ? c.columns : "(unset)");
        EXPECT_EQ(height, c.height) << c.reported.columns << "x" << c.reported.rows
                                    << " LINES=" << (c.lines ? c.lines : "(unset)");
    }
}

} // namespace

// The line editor works in a terminal up to the widest page (and its last
// column) and HTTERMINAL_MAX_EDITOR_CELLS cells; a measure not reported is
// its default of 80 by 24.
TEST(HTTerminalLineEditor, FitsUpToTheWidestPageAndTheCellLimit) {
    struct Case {
        HTTerminalSize size;
        bool fits;
    };
    const Case cases[] = {
        {{80, 24}, true},      {{0, 0}, true},          {{10001, 99}, true},
        {{10002, 10}, false},  {{10001, 100}, false},   {{1000, 1000}, true},
        {{1000, 1001}, false}, {{30000, 30000}, false}, {{65535, 65535}, false},
        {{0, 20000}, false},   {{20000, 0}, false},     {{1, 1000000}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTTerminal_fitsLineEditor(c.size), c.fits)
            << c.size.columns << "x" << c.size.rows;
}
