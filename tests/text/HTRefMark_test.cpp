// The reference mark: which formats are accepted, the mark each writes, and
// the bound on its length.
#include "HTRefMark.h"

#include "HTSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(HTRefMarkTest, FormatsAreCheckedSplitAndWrittenBounded) {
    const std::string longText = "%d" + std::string(150, 'y');
    const std::string longPrefix = std::string(120, 'p') + "%d";
    const struct {
        std::string format;
        long number;
        int accepted;
        std::string mark;
    } cases[] = {
        {"[%d]", 12, TRUE, "[12]"},
        {"[%i]", 3, TRUE, "[3]"},
        {"%5.3d", 1, TRUE, "  001"},
        {"<%-+4d>", 1, TRUE, "<+1  >"},
        {"% 05d", 1, TRUE, " 0001"},
        {"ref%%", 7, TRUE, "ref%"},
        {"%%d%d", 1, TRUE, "%d1"},
        {"plain", 9, TRUE, "plain"},
        {"", 9, TRUE, ""},
        {"[%d]", -42, TRUE, "[-42]"},
        {"%.d|", 0, TRUE, "|"},
        {"%.300d", 5, TRUE, std::string(100, '0')}, // lowered to 128 digits, then cut
        {longText, 1, TRUE, "1" + std::string(99, 'y')},
        {longPrefix, 1, TRUE, std::string(100, 'p')},
        {std::string(99, 'p') + "%d]", 12, TRUE, std::string(99, 'p') + "1"},
        {"%s", 4, FALSE, "[4]"},
        {"%n", 4, FALSE, "[4]"},
        {"%d%d", 4, FALSE, "[4]"},
        {"%*d", 4, FALSE, "[4]"},
        {"%ld", 4, FALSE, "[4]"},
        {"%x", 4, FALSE, "[4]"},
        {"100%", 4, FALSE, "[4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        HTRefMark_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(HTRefMark_check(c.format.c_str()), c.accepted);
        char mark[HTREFMARK_LIMIT + 1];
        EXPECT_EQ(HTRefMark_write(c.format.c_str(), c.number, mark), c.mark.size());
        EXPECT_EQ(std::string(mark), c.mark);
        HTRefMark_write(c.format.c_str(), c.number, mark); // reported once only
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.accepted ? ""
                                  : std::string("QAV: Reference format `")
                                        .append(c.format)
                                        .append("' refused, using `[%d]'.\n"));
    }
    HTRefMark_reset();
}

// Marks written one after another are counted up from the last one: every
// mark must still be the one its number and format make, across carries,
// gaps, a change of format and a mark cut at the limit.
TEST(HTRefMarkTest, MarksInSequenceAreThoseOfTheirNumbers) {
    const std::string cutAfterTwoDigits = std::string(97, 'p') + "[%d]";
    const struct {
        std::string format;
        std::vector<long> numbers;
    } cases[] = {
        {"[%d]", {1, 2, 3, 8, 9, 10, 11, 99, 100, 101, 999, 1000}},
        {"[%d]", {5, 4, 6, 6, 7, 0, 1, -2, -1, 0, 1}},
        {"<%d>%%", {9, 10, 19, 20, 21}},
        {"%d", {2147483647L, 2147483648L, 9223372036854775806L, 9223372036854775807L}},
        {cutAfterTwoDigits, {8, 9, 10, 11, 99, 100, 101}},
        {"plain", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        HTRefMark_reset();
        for (long number : c.numbers) {
            SCOPED_TRACE(number);
            char expected[HTREFMARK_LIMIT + 1];
            std::string format = c.format;
            // What the format writes for the number alone, cut at the limit.
            for (std::size_t at; (at = format.find("%d")) != std::string::npos;)
                format.replace(at, 2, "%ld");
            std::snprintf(expected, sizeof expected, format.c_str(), number);
            char mark[HTREFMARK_LIMIT + 1];
            EXPECT_EQ(HTRefMark_write(c.format.c_str(), number, mark), std::strlen(expected));
            EXPECT_STREQ(mark, expected);
        }
    }
    // A change of format in the middle of a sequence.
    HTRefMark_reset();
    char mark[HTREFMARK_LIMIT + 1];
    HTRefMark_write("[%d]", 41, mark);
    HTRefMark_write("(%d)", 42, mark);
    EXPECT_STREQ(mark, "(42)");
    HTRefMark_write("(%d)", 43, mark);
    EXPECT_STREQ(mark, "(43)");
    HTRefMark_reset();
}

} // namespace
