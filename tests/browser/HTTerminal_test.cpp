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
