#include "HTBrowse.h"

#include "HTSettings.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* line;
    const char* keyword;
    int matches;
};

TEST(HTBrowseMatchWord, PrefixesWholeWordsAndRefusals) {
    const MatchCase cases[] = {
        {"b\n", "BACK", TRUE},          {"Ba\n", "BACK", TRUE},
        {"bAcK\n", "BACK", TRUE},       {"back to it\n", "BACK", TRUE},
        {"BACKWARDS\n", "BACK", TRUE}, // the keyword used up: whatever follows
        {"quite\n", "QUIT", TRUE},      {"quit", "QUIT", TRUE}, // a whole word needs no newline
        {"   h\n", "HELP", TRUE},       {"he me\n", "HELP", TRUE},
        {"ho\n", "HELP", FALSE},        {"ho\n", "HOME", TRUE},
        {"h\n", "HOME", TRUE}, // a prefix of both: the caller tries HELP first
        {"bob smith\n", "BACK", FALSE}, {"b\tx\n", "BACK", FALSE}, // a tab after the word
        {"\tb\n", "BACK", FALSE},                                  // a tab at the start of the line
        {"b", "BACK", FALSE},  // a prefix at the end of a line without newline
        {"\n", "BACK", FALSE}, // nothing matched
        {" \n", "BACK", FALSE},         {"", "BACK", FALSE},
        {"x\n", "EXIT", FALSE},         {"e\n", "EXIT", TRUE},
        {"recall 2\n", "RECALL", TRUE}, {"rec2\n", "RECALL", FALSE},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(HTBrowse_matchWord(c.line, c.keyword), c.matches)
            << "line '" << c.line << "' keyword " << c.keyword;
    }
}

} // namespace
